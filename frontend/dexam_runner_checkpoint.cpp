// Saving and restoring checkpoints: every target with a checkpoint
// interface, then the simulation itself, each through its own set of
// streams named DIR/OWNER-STREAM.
#include "frontend/dexam_runner.h"

#include "trace/checkpoint_interfaces.h"

#include <cstdio>
#include <map>
#include <memory>

#include <sys/stat.h>

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr uint32_t kFailed = 0xFFFFFFFFu;

}  // namespace

class DexamRunnerStreamInterface : public cp::StreamInterface {
public:
    DexamRunnerStreamInterface(std::string directory, std::string owner, bool verbose)
        : directory_(std::move(directory)), owner_(std::move(owner)), verbose_(verbose) {
        registry_.RegisterInterface("StreamInterface0", 0, this);
    }
    ~DexamRunnerStreamInterface() override {
        for (auto& [id, file] : streams_) std::fclose(file);
    }
    DexamRunnerStreamInterface(const DexamRunnerStreamInterface&) = delete;
    DexamRunnerStreamInterface& operator=(const DexamRunnerStreamInterface&) = delete;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }

    uint32_t openStream(const char* name, int32_t mode) override {
        const std::string streamName = name ? name : "";
        // The name becomes part of a path: only these characters keep it
        // inside the directory.
        for (char c : streamName)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) {
                if (verbose_) std::printf("openStream: streamName '%s' contains invalid characters\n", streamName.c_str());
                return kFailed;
            }
        const std::string path = directory_ + "/" + owner_ + "-" + streamName;
        static const char* const kModes[] = {"rb", "wb", "ab"};
        std::FILE* file = mode >= 0 && mode <= 2 && !streamName.empty() && streamName != "." && streamName != ".."
                              ? std::fopen(path.c_str(), kModes[mode])
                              : nullptr;
        if (file == nullptr) {
            if (verbose_) std::printf("openStream: failed to open file '%s'\n", path.c_str());
            return kFailed;
        }
        const int32_t id = nextId_++;
        streams_[id] = file;
        return static_cast<uint32_t>(id);
    }

    void closeStream(uint32_t handle) override {
        auto it = streams_.find(static_cast<int32_t>(handle));
        if (it == streams_.end()) {
            if (verbose_) std::printf("closeStream: Invalid stream %d\n", static_cast<int32_t>(handle));
            return;
        }
        std::fclose(it->second);
        streams_.erase(it);
    }

    int32_t readBuf(uint32_t handle, void* buffer, uint32_t count) override {
        std::FILE* file = check("readBuf", handle, count);
        if (file == nullptr) return -1;
        const std::size_t n = std::fread(buffer, 1, count, file);
        if (n > 0) return static_cast<int32_t>(n);
        if (std::ferror(file)) {
            if (verbose_) std::printf("readBuf: filesystem error occurred reading stream %d.\n", static_cast<int32_t>(handle));
            return -1;
        }
        return 0;
    }

    int32_t writeBuf(uint32_t handle, const void* buffer, uint32_t count) override {
        std::FILE* file = check("writeBuf", handle, count);
        if (file == nullptr) return -1;
        const std::size_t n = std::fwrite(buffer, 1, count, file);
        if (n > 0) return static_cast<int32_t>(n);
        if (std::ferror(file)) {
            if (verbose_)
                std::printf("writeBuf: filesystem error occurred reading stream %d.\n", static_cast<int32_t>(handle));
            return -1;
        }
        return 0;
    }

private:
    std::FILE* check(const char* op, uint32_t handle, uint32_t count) {
        auto it = streams_.find(static_cast<int32_t>(handle));
        if (it == streams_.end()) {
            if (verbose_) std::printf("%s: Invalid stream %d\n", op, static_cast<int32_t>(handle));
            return nullptr;
        }
        if (count >= 0x7FFFFFFFu) {
            if (verbose_) std::printf("%s: count %d is too large.\n", op, static_cast<int32_t>(count));
            return nullptr;
        }
        return it->second;
    }

    std::string directory_;
    std::string owner_;
    bool verbose_;
    std::map<int32_t, std::FILE*> streams_;
    int32_t nextId_ = 0;
    veyapi::CAInterfaceRegistry registry_{"DexamRunnerStreamInterface"};
};

bool DexamRunner::checkpoint(bool save) {
    const RunnerSettings& s = settings_;
    const std::string& directory = save ? s.saveDirectory : s.restoreDirectory;
    if (s.verbose)
        std::printf(save ? "Saving checkpoint to '%s'\n" : "Restoring checkpoint from '%s'\n", directory.c_str());
    if (!isDirectory(directory)) {
        std::printf(save ? "Error: Cannot access checkpoint directory '%s'. Unable to save.\n"
                         : "Error: Cannot access checkpoint directory '%s'. Unable to restore.\n",
                    directory.c_str());
        std::fflush(stdout);
        return false;
    }
    if (simulation_ == nullptr) {
        std::printf("Error: No simulation to checkpoint.\n");
        std::fflush(stdout);
        return false;
    }
    // A restore that fails leaves a half-restored state: the run must not go on from it.
    bool ok = true;
    auto run = [&](veyapi::CAInterface* owner, const std::string& name, const char* label) {
        auto* cpi = owner ? static_cast<cp::CheckpointInterface*>(owner->ObtainInterface("CheckpointInterface0", 0, nullptr))
                          : nullptr;
        if (cpi == nullptr) return;
        DexamRunnerStreamInterface streams(directory, name, s.verbose);
        const bool done = save ? cpi->save(&streams) : cpi->restore(&streams);
        if (done) return;
        if (save) {
            std::printf("Warning: %s checkpoint did not save correctly.\n", label);
        } else {
            std::printf("Error: %s checkpoint did not restore correctly.\n", label);
            ok = false;
        }
    };
    for (const veyapi::DexamTargetInfo_t& t : targets_) {
        const std::string label = std::string("Target ") + t.instanceName;
        run(simulation_->GetTarget(t.id), t.instanceName, label.c_str());
        if (!ok) break;
    }
    if (ok) run(simulation_, "SIMULATIONENGINE", "Simulation engine");
    std::fflush(stdout);
    return ok;
}

bool DexamRunner::saveCheckpoint() { return checkpoint(true); }
bool DexamRunner::restoreCheckpoint() { return checkpoint(false); }
