// Saving and restoring checkpoints: every target with a checkpoint
// interface, then the simulation itself, each through its own set of
// streams named DIR/OWNER-STREAM.
#include "frontend/dexam_runner.h"
#include "frontend/dexam_runner_stream_interface.h"

#include <cstdio>

#include <sys/stat.h>

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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
