// Saving and restoring checkpoints: every target with a checkpoint
// interface, then the simulation itself, each through its own set of
// streams named DIR/OWNER-STREAM.
#include "frontend/dexam_runner.h"
#include "engine/simulation_thread.h"
#include "frontend/dexam_runner_stream_interface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
        std::fprintf(stderr,
                     save ? "Error: Cannot access checkpoint directory '%s'. Unable to save.\n"
                          : "Error: Cannot access checkpoint directory '%s'. Unable to restore.\n",
                     directory.c_str());
        std::fflush(stderr);
        return false;
    }
    if (simulation_ == nullptr) {
        std::fprintf(stderr, "Error: No simulation to checkpoint.\n");
        std::fflush(stderr);
        return false;
    }
    // A save writes beside the directory's files and replaces them only when every owner's
    // streams are complete. A restore that fails leaves a half-restored state: the run must
    // not go on from it.
    CheckpointFileSet files(directory);
    if (save) files.removeLeftovers();
    // A set whose moves were cut off is completed first, so that a restore never reads a mix.
    if (!CheckpointFileSet::finishPending(directory)) {
        std::fprintf(stderr, "Error: Cannot write checkpoint directory '%s': %s.\n", directory.c_str(),
                     std::strerror(errno));
        std::fflush(stderr);
        return false;
    }
    // Every owner with a checkpoint, the simulation itself last.
    struct Owner {
        cp::CheckpointInterface* checkpoint;
        std::string name;
        std::string label;
    };
    std::vector<Owner> owners;
    auto add = [&](veyapi::CAInterface* owner, const std::string& name, const std::string& label) {
        if (owner == nullptr) return;
        if (auto* cpi = static_cast<cp::CheckpointInterface*>(owner->ObtainInterface("CheckpointInterface0", 0, nullptr)))
            owners.push_back({cpi, name, label});
    };
    for (const veyapi::DexamTargetInfo_t& t : targets_)
        add(simulation_->GetTarget(t.id), t.instanceName, std::string("Target ") + t.instanceName);
    add(simulation_, "SIMULATIONENGINE", "Simulation engine");

    bool ok = true;
    std::vector<std::string> leftOut;
    auto runAll = [&] {
        for (const Owner& o : owners) {
            DexamRunnerStreamInterface streams(directory, o.name, s.verbose, save ? &files : nullptr);
            bool done = save ? o.checkpoint->save(&streams) : o.checkpoint->restore(&streams);
            done = streams.finish() && done;
            if (save && o.checkpoint->leavesStateOut()) leftOut.push_back(o.name);
            if (done) continue;
            ok = false;
            if (save) {
                std::printf("Warning: %s checkpoint did not save correctly.\n", o.label.c_str());
                continue;
            }
            std::fprintf(stderr, "Error: %s checkpoint did not restore correctly.\n", o.label.c_str());
            break;
        }
    };
    // The owners' state is read and written on the simulation thread, between the work it does
    // while stopped: a display's poll, a debugger's call.
    if (!onSimulationThread(runAll)) {
        std::fprintf(stderr, "Error: The simulation could not take up the checkpoint.\n");
        ok = false;
    }
    if (save) {
        if (ok && !files.commit()) {
            std::fprintf(stderr, "Error: Cannot write checkpoint directory '%s': %s.\n", directory.c_str(),
                     std::strerror(errno));
            ok = false;
        } else if (!ok) {
            std::fprintf(stderr, "Error: Checkpoint was not saved; '%s' keeps the checkpoint it held before.\n",
                         directory.c_str());
        }
        files.discard();
        if (ok && !leftOut.empty()) {
            std::printf("Checkpoint: %zu target%s with state not in the checkpoint; a restore leaves %s at %s reset "
                        "values%s\n",
                        leftOut.size(), leftOut.size() == 1 ? "" : "s", leftOut.size() == 1 ? "it" : "them",
                        leftOut.size() == 1 ? "its" : "their", s.verbose ? ":" : " (-V lists them).");
            if (s.verbose)
                for (const std::string& name : leftOut) std::printf("    %s\n", name.c_str());
        }
    }
    std::fflush(stdout);
    return ok;
}

bool DexamRunner::onSimulationThread(const std::function<void()>& work) {
    struct Work final : kestel::Runnable {
        explicit Work(const std::function<void()>& w) : work(w) {}
        void run() override {
            try {
                work();
                done = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Error: %s\n", e.what());
            } catch (...) {
            }
        }
        const std::function<void()>& work;
        bool done = false;
    } request(work);
    auto* thread = static_cast<kestel::SimulationThread*>(
        simulation_->ObtainInterface(kestel::SimulationThread::kInterfaceName, 0, nullptr));
    if (thread == nullptr)
        request.run();
    else if (!thread->runOnSimulationThread(request))
        return false;
    return request.done;
}

bool DexamRunner::saveDirectoryUsable() {
    const std::string& directory = settings_.saveDirectory;
    if (isDirectory(directory) && ::access(directory.c_str(), W_OK | X_OK) == 0) return true;
    std::fprintf(stderr, "Error: Cannot access checkpoint directory '%s'. Unable to save.\n", directory.c_str());
    std::fflush(stderr);
    saveRefused_ = true;
    return false;
}

bool DexamRunner::saveCheckpoint() { return checkpoint(true); }
bool DexamRunner::restoreCheckpoint() { return checkpoint(false); }
