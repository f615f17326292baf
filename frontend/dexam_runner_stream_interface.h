// The streams a checkpointed object reads and writes: files named
// DIR/OWNER-STREAM, opened by name and used by id.
#pragma once

#include "framework/ca_interface_registry.h"
#include "trace/checkpoint_interfaces.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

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
        // The name becomes part of a file name after the owner's: only these
        // characters keep it there.
        for (char c : streamName)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) {
                if (verbose_) std::printf("openStream: streamName '%s' contains invalid characters\n", streamName.c_str());
                return kInvalidHandle;
            }
        const std::string path = directory_ + "/" + owner_ + "-" + streamName;
        static const char* const kModes[] = {"rb", "wb", "ab"};
        std::FILE* file = mode >= 0 && mode <= 2 ? std::fopen(path.c_str(), kModes[mode]) : nullptr;
        if (file == nullptr) {
            if (verbose_) std::printf("openStream: failed to open file '%s'\n", path.c_str());
            return kInvalidHandle;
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

