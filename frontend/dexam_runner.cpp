// Program entry, the runner's main sequence and its shutdown.
#include "frontend/dexam_runner.h"

#include "dexam/server/remote_connection_plugin.h"
#include "engine/simulation_engine.h"
#include "framework/component_factory.h"
#include "framework/debugger_gate.h"
#include "framework/glob_match.h"
#include "framework/host_os.h"
#include "framework/target_exit_status.h"
#include "frontend/dexam_broker_factory.h"
#include "frontend/option_help.h"
#include "plugins/core_plugins.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

// Defined by the program that links the platform in; weak so that other
// programs may link the front end without one.
kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() __attribute__((weak));

namespace {

std::atomic<bool> gErrorFlag{false};
std::atomic<DexamRunner*> gRunner{nullptr};
// Held by the signal thread while it uses the runner and by the runner's
// destructor, so that a signal never reaches a runner being destroyed.
std::mutex gRunnerLock;

void fatal(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// The process ends before the run has (a stop that never came, a second signal) with status 1 and
// `lastLine` (if any) as its last line on `stream`. What the firmware already wrote is data: every
// output stream (UART files, standard output and what it carries) is written out first, the files
// before the standard streams, which are the oldest and so the last that fflush(nullptr) reaches.
// A stream that another thread holds for good (a write blocked on a pipe nobody reads) must not
// hold the end up: past a bound the line goes straight to its descriptor if that takes it at once,
// and the process ends either way.
// Runs `work` on a thread of its own and waits for it no longer than `bound`: a stream that another
// thread holds for good (a write blocked on a pipe nobody reads) must not hold the caller up. With
// no thread to spare, `work` runs here, unbounded.
void runWithin(std::function<void()> work, std::chrono::milliseconds bound) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    const auto done = std::make_shared<Done>();
    const auto job = [work = std::move(work), done] {
        work();
        std::lock_guard<std::mutex> lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    };
    try {
        std::thread(job).detach();
    } catch (const std::system_error&) {
        job();
        return;
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    done->cv.wait_for(lock, bound, [&] { return done->done; });
}

[[noreturn]] void endProcessEarly(std::FILE* stream, const char* lastLine) {
    static std::atomic<bool> lineTaken{false};  // the line is written once, by whoever comes first
    runWithin(
        [stream, lastLine] {
            std::fflush(nullptr);
            // The stream stays locked until the end, so that the line is the last whatever the
            // other threads were printing; what they wrote meanwhile is flushed with it.
            flockfile(stream);
            if (*lastLine != '\0' && !lineTaken.exchange(true)) std::fputs(lastLine, stream);
            std::fflush(nullptr);
            std::_Exit(1);
        },
        std::chrono::seconds(2));
    if (*lastLine != '\0' && !lineTaken.exchange(true)) {
        pollfd ready{fileno(stream), POLLOUT, 0};
        if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
            [[maybe_unused]] const ssize_t written = ::write(ready.fd, lastLine, std::strlen(lastLine));
        }
    }
    std::_Exit(1);
}

// Once a stop has failed, the release that follows may wait for a simulation thread that never
// answers: past the deadline the process ends on its own, with a message and a failure status.
class ReleaseDeadline {
public:
    ~ReleaseDeadline() { disarm(); }
    void arm(double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (watcher_.joinable()) return;
        disarmed_ = false;
        watcher_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> hold(mutex_);
            if (cv_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return disarmed_; })) return;
            char text[160];
            const int n = std::snprintf(text, sizeof text,
                                        "Error: the simulation could not be released within %g seconds; "
                                        "ending the process\n",
                                        seconds);
            endProcessEarly(stderr, n > 0 ? text : "");
        });
    }
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        cv_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    std::thread watcher_;
};

ReleaseDeadline gReleaseDeadline;

}  // namespace

void setProcessErrorFlag() { gErrorFlag.store(true); }
bool processErrorFlag() { return gErrorFlag.load(); }

// ---------------------------------------------------------------- broker factory

DexamBrokerFactory* newDexamBrokerFactoryVelk() { return new DexamBrokerFactoryVelk; }

veyapi::DexamBroker* DexamBrokerFactoryVelk::createBroker(const char* modelFileName) {
    veyapi::DexamBroker* broker = createPlatformBroker(modelFileName);
    if (broker == nullptr) {
        std::fprintf(stderr, "Fatal Error: Call of CreateDexamBroker did not return a DexamBroker.\n");
        std::fflush(stderr);
    }
    return broker;
}

veyapi::DexamBroker* createPlatformBroker(const char* modelFileName) {
    try {
        if (kestel::GlobalSystemAttributes* attributes = kestel::getGlobalSystemAttributes())
            attributes->setUp(modelFileName ? modelFileName : "");
        kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory ? newTolv_Brisa_Orvel_Q5Factory() : nullptr;
        if (factory == nullptr) return nullptr;
        return kestel::createDexamBroker(factory, "Tolv_Brisa_Orvel_Q5");
    } catch (const std::exception& e) {
        const std::string what = e.what();
        std::fprintf(stderr, "%s%s", what.c_str(), !what.empty() && what.back() == '\n' ? "" : "\n");
    } catch (...) {
        std::fprintf(stderr, "Caught unknown exception\n");
    }
    std::fflush(stderr);
    return nullptr;
}

// ---------------------------------------------------------------- entry

int runModel(int argc, char** argv, const char* platformName, const char* version) {
    kestel::prepareHeapForPlatform();
    bool ok = false;
    {
        DexamRunner runner(platformName, version, nullptr);
        ok = runner.parseArguments(argc, argv);
        if (ok && runner.settings().verbose) kestel::setLibraryLoadReporting(true);
        if (ok) {
            ok = runner.runSequence();
            runner.shutdown();
        }
        runner.printExitMessage(0);
    }
    gReleaseDeadline.disarm();
    if (!ok || processErrorFlag()) return 1;
    // A program that exited on the platform gives the run its status.
    int status = 0;
    return kestel::targetExitStatus(status) ? kestel::processExitCodeFor(status) : 0;
}

DexamRunner::DexamRunner(const char* platformName, const char* version, const char* systemName)
    : platformName_(platformName ? platformName : ""),
      systemName_(systemName ? systemName : ""),
      version_(version ? version : "") {
    brokerFactory_ = newDexamBrokerFactoryVelk();
    // The server option names this plug-in as built in; the core's plug-ins are too.
    DexamIPCRemoteConnection::registerBuiltin();
    kestel::registerCorePlugins();
    modelBuiltIn_ = brokerFactory_->isModelBuiltIn();
    gRunner.store(this);
    consoleWakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    buildOptionList();
    std::size_t hidden = 0;
    const frontend::OptionRecord* records = frontend::hiddenOptions(hidden);
    options_.insert(options_.end(), records, records + hidden);
    options_.push_back(frontend::OptionRecord{nullptr, 0, nullptr, 0, nullptr});
}

DexamRunner::~DexamRunner() {
    releaseTargets();
    DexamRunner* self = this;
    {
        std::lock_guard<std::mutex> g(gRunnerLock);
        gRunner.compare_exchange_strong(self, nullptr);
    }
    delete brokerFactory_;
    if (consoleWakeFd_ >= 0) ::close(consoleWakeFd_);
}

// ---------------------------------------------------------------- main sequence

bool DexamRunner::runSequence() {
    const RunnerSettings& s = settings_;
    if (s.dexamTrace) std::printf("Creating DexamBroker\n");
    broker_ = brokerFactory_->createBroker(s.modelFile.c_str());
    installSignalHandlers();
    if (terminationRequested() || broker_ == nullptr) return false;
    if (!obtainSimulationFactory() || terminationRequested()) return false;
    if (!collectParameterInfos() || terminationRequested()) return false;
    if (!applyParameterValues()) return false;

    if (s.listParameters || s.listInstances || s.listMemory || s.listRegisters || s.marnParameters) {
        if (!s.outputFile.empty()) {
            std::FILE* f = std::fopen(s.outputFile.c_str(), "wb");
            if (f == nullptr) {
                std::fprintf(stderr, "Fatal Error: cannot open file for writing '%s'\n", s.outputFile.c_str());
                std::fflush(stderr);
                return false;
            }
            listingOutput_ = f;
            listingIsFile_ = true;
        }
    }
    if (terminationRequested()) return false;
    if (s.marnParameters) return printMarnParameters();
    if (terminationRequested()) return false;
    if (s.listParameters && !s.listInstances) return listParameters();
    // The debuggers' servers start with the simulation; they serve no call on
    // a target until the set-up below is done (framework/debugger_gate.h).
    kestel::debugger_gate::Closed debuggersWait;
    if (terminationRequested() || !instantiateSimulation()) return false;
    installSignalHandlers();
    if (terminationRequested() || !collectTargetInfos()) return false;
    if (terminationRequested()) return false;
    if (s.listInstances && !s.listMemory && !s.listRegisters) return printListings();
    if (terminationRequested() || !selectTargets() || terminationRequested() || !connectTargets()) return false;
    if (terminationRequested()) return false;
    if (s.listMemory || s.listRegisters) return printListings();
    if (terminationRequested() || !loadRequests()) return false;
    if (terminationRequested()) return false;
    if (s.disassemble) return printDisassembly();
    if (terminationRequested()) return false;
    if (!s.saveDirectory.empty() && !saveDirectoryUsable()) return false;
    if (!s.restoreDirectory.empty() && !restoreCheckpoint()) {
        restoreRefused_ = true;
        return false;
    }
    if (terminationRequested() || !setBreakpoints()) return false;
    if (terminationRequested() || !setStartAddresses()) return false;
    if (!s.noRun) {
        if (terminationRequested() || !startDexamServer()) return false;
        // A board without firmware, a debugger to bring some, a checkpoint or a time or CPU limit may
        // never end (nor reach a cycle limit, running nothing): the person who started it is told once
        // how to end it.
        if (s.loads.empty() && !s.serverMode && s.restoreDirectory.empty() && s.timeLimit < 0.0 &&
            s.cpuLimit < 0.0) {
            std::fprintf(stderr, "Warning: no application was loaded (-a FILE); Control+C ends the run, as does a "
                                 "time limit (-T SECONDS)\n");
            std::fflush(stderr);
        }
        // The run starts before the gate opens: a run a client asked for meanwhile joins it.
        if (terminationRequested() || !runSimulation(debuggersWait)) return false;
        installSignalHandlers();
    }
    debuggersWait.openNow();
    return !processErrorFlag();
}

bool DexamRunner::obtainSimulationFactory() {
    if (settings_.dexamTrace) std::printf("Obtaining DexamSimulationFactory\n");
    uint32_t count = 0;
    const veyapi::DexamReturn_t status = broker_->GetSimulationFactories(0, 1, &simulationFactory_, &count);
    if (status != veyapi::DEXAM_STATUS_OK) {
        fatal("Fatal Error: DexamBroker::GetSimulationFactories(..) returned error.\n");
        return false;
    }
    if (count == 0) {
        fatal("Fatal Error: Call of DexamBroker::GetSimulationFactories(..) returned actualNumberOfFactories = 0.\n");
        return false;
    }
    if (simulationFactory_ == nullptr) {
        fatal("Fatal Error: Call of DexamBroker::GetSimulationFactories(..) did not return a valid "
              "dexam2SimulationFactory (=0).\n");
        return false;
    }
    return true;
}

bool DexamRunner::instantiateSimulation() {
    if (settings_.dexamTrace) std::printf("Instantiating simulation\n");
    simulationCallback_ = createSimulationCallback();
    errorCallback_ = createErrorCallback();
    static const uint8_t kAllEnabled[veyapi::kSimulationCallbackKinds] = {1, 1, 1};
    simulation_ = simulationFactory_->Instantiate(parameterValues_.empty() ? nullptr : parameterValues_.data(),
                                                  errorCallback_, simulationCallback_, kAllEnabled);
    if (simulation_ == nullptr) {
        fatal("Fatal Error: Call of DexamSimulationFactory::Instantiate(..) did not return a DexamSimulation.\n");
        return false;
    }
    simulationFactory_->Release();
    simulationFactory_ = nullptr;
    return true;
}

bool DexamRunner::startDexamServer() {
    // The remote server comes in as a plug-in of a linked model.
    return true;
}

// A write that failed anywhere in a listing leaves the stream's error flag
// set; the flush and the close catch what was still buffered. A listing that
// did not reach its file fails the command.
void DexamRunner::finishListing() {
    const RunnerSettings& s = settings_;
    if (!(s.listParameters || s.listInstances || s.listMemory || s.listRegisters || s.marnParameters)) return;
    bool written = std::fflush(listingOutput_) == 0 && !std::ferror(listingOutput_);
    if (listingIsFile_) {
        written = std::fclose(listingOutput_) == 0 && written;
        listingOutput_ = stdout;
        listingIsFile_ = false;
    }
    if (written) return;
    const int error = errno;
    // A reader that stopped reading (`| head`) took what it wanted: the listing is not whole, but
    // there is nothing to tell.
    if (error != EPIPE) {
        std::fprintf(stderr, "Error: cannot write the listing to '%s': %s\n",
                     s.outputFile.empty() ? "standard output" : s.outputFile.c_str(), std::strerror(error));
        std::fflush(stderr);
    }
    setProcessErrorFlag();
}

void DexamRunner::shutdown() {
    const RunnerSettings& s = settings_;
    const std::string reason = terminationReason();
    if (!s.quiet && !reason.empty()) {
        std::printf("Simulation is terminating. Reason: %s\n", reason.c_str());
        std::fflush(stdout);
    }
    finishListing();
    // A target waiting for a console line has its read woken instead of the process ended, so
    // that the dumps and the checkpoint below are still written.
    const bool inputPending = isInputPending();
    if (inputPending && s.verbose) std::printf("terminating pending input...\n");
    if (simulationRunning_.load()) {
        stopSelectedTarget(inputPending);
    } else {
        if (inputPending) interruptConsoleInput();
        waitForReportedStop();
    }
    // A run that ended before its targets were connected has nothing to
    // dump or save; its own failure is already reported.
    // A dump or checkpoint that was asked for and not written fails the program.
    // A board whose restore was refused holds part of the checkpoint and part of its reset state,
    // and one that did not stop is still running (its simulation thread held, say): nothing is
    // written from either, so that a save cannot replace the checkpoint with what it refused or
    // with a state that moves under it, nor wait for a thread that does not come back.
    const char* unwritten = restoreRefused_                                     ? "the checkpoint was not restored"
                            : !callbackMap_.empty() && simulationRunning_.load() ? "the simulation did not stop"
                                                                                 : nullptr;
    if (unwritten != nullptr) {
        for (const auto& [instance, request] : s.dumps)
            std::fprintf(stderr, "Error: Memory was not dumped to '%s': %s.\n", request.file.c_str(), unwritten);
        if (!s.saveDirectory.empty() && !saveRefused_)
            std::fprintf(stderr, "Error: Checkpoint was not saved; '%s' keeps what it held before: %s.\n",
                         s.saveDirectory.c_str(), unwritten);
        std::fflush(stderr);
        setProcessErrorFlag();
    } else if (!callbackMap_.empty()) {
        for (const auto& [instance, request] : s.dumps)
            if (!dumpMemory(instance, request)) setProcessErrorFlag();
        if (!s.saveDirectory.empty() && !saveRefused_ && !saveCheckpoint()) setProcessErrorFlag();
    }
    // Traced at every shutdown, with or without connected targets.
    if (s.dexamTrace) std::printf("Removing and deleting Dexam callback objects\n");
    releaseTargets();
    freeParameterArrays();

    if (simulation_ != nullptr) {
        if (s.dexamTrace) std::printf("Removing callback objects from DexamSimulation\n");
        if (simulationCallback_ != nullptr) {
            simulation_->RemoveSimulationCallback(simulationCallback_);
            delete simulationCallback_;
            simulationCallback_ = nullptr;
        }
        if (s.dexamTrace) std::printf("Releasing DexamSimulation\n");
        simulation_->Release(false);
        simulation_ = nullptr;
        delete errorCallback_;
        errorCallback_ = nullptr;
    }
    // A failed instantiation leaves the callback objects with no simulation.
    delete simulationCallback_;
    simulationCallback_ = nullptr;
    delete errorCallback_;
    errorCallback_ = nullptr;
    if (simulationFactory_ != nullptr) {
        if (s.dexamTrace) std::printf("Releasing DexamSimulationFactory\n");
        simulationFactory_->Release();
        simulationFactory_ = nullptr;
    }
    if (broker_ != nullptr) {
        if (s.dexamTrace) std::printf("Releasing DexamBroker\n");
        broker_->Release();
        broker_ = nullptr;
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- run state

void DexamRunner::requestTermination(const std::string& reason) {
    bool expected = false;
    {
        std::lock_guard<std::mutex> g(reasonLock_);
        if (terminationRequested_.compare_exchange_strong(expected, true)) terminationReason_ = reason;
    }
    terminationEvent_.set();
}

void DexamRunner::recordTerminationReason(const std::string& reason) {
    std::lock_guard<std::mutex> g(reasonLock_);
    terminationReason_ = reason;
}

std::string DexamRunner::terminationReason() const {
    std::lock_guard<std::mutex> g(reasonLock_);
    return terminationReason_;
}

void DexamRunner::setSimulationRunning(bool running) {
    simulationRunning_.store(running);
    if (running)
        stoppedEvent_.reset();
    else
        stoppedEvent_.set();
}

bool DexamRunner::setInputPending(bool pending) {
    if (terminationRequested()) pending = false;
    inputPending_.store(pending);
    return pending;
}

bool DexamRunner::isInputPending() { return inputPending_.load(); }

// ---------------------------------------------------------------- callbacks

DexamRunnerSimulationCallback* DexamRunner::createSimulationCallback() {
    return new DexamRunnerSimulationCallback(*this);
}

DexamRunnerErrorCallback* DexamRunner::createErrorCallback() { return new DexamRunnerErrorCallback(*this); }

DexamRunnerSimulationCallback::DexamRunnerSimulationCallback(DexamRunner& runner) : runner_(runner) {
    registry_.RegisterInterface(veyapi::kDexamSimulationCallbackInterfaceName, 0, this);
}

DexamRunnerErrorCallback::DexamRunnerErrorCallback(DexamRunner& runner) : runner_(runner) {
    registry_.RegisterInterface(veyapi::kDexamErrorCallbackInterfaceName, 0, this);
}

void DexamRunnerSimulationCallback::simMessage(const char* text) {
    const RunnerSettings& s = runner_.settings();
    if (s.dexamTrace) std::printf("start: DexamRunnerSimulationCallback::simMessage()\n");
    if (!s.quiet && text != nullptr) {
        if (s.prefixTargetOutput) std::printf("Simulation message: ");
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    if (s.dexamTrace) std::printf("end: DexamRunnerSimulationCallback::simMessage()\n");
    std::fflush(stdout);
}

void DexamRunnerSimulationCallback::simShutdown() {
    const bool trace = runner_.settings().dexamTrace;
    if (trace) std::printf("start: DexamRunnerSimulationCallback::simShutdown()\n");
    runner_.requestTermination("Simulation requested shutdown");
    if (trace) std::printf("end: DexamRunnerSimulationCallback::simShutdown()\n");
    std::fflush(stdout);
}

void DexamRunnerSimulationCallback::simKilled() {
    const bool trace = runner_.settings().dexamTrace;
    if (trace) std::printf("start: DexamRunnerSimulationCallback::simKilled()\n");
    runner_.setSimulationRunning(false);
    runner_.requestTermination("Simulation is killed");
    if (trace) std::printf("end: DexamRunnerSimulationCallback::simKilled()\n");
    std::fflush(stdout);
}

namespace {

// Indexed by factory error code.
const char* const kFactoryErrorTexts[] = {
    "No error",
    "General error",
    "Unknown parameter",
    "Parameter type mismatch",
    "Parameter value out of range",
    "Parameter cannot be changed at run time",
    "Parameter missing",
    "Invalid parameter id",
    "Value too long",
    "Insufficient resources",
    "Plugin failed",
    "Instantiation refused",
    "Instantiation failed",
    "Invalid callback enable value",
};

}  // namespace

void DexamRunnerErrorCallback::Error(uint32_t severity, uint32_t errorCode, uint32_t, const char* message) {
    static const char* const kSeverities[] = {"OK: ", "Warning: ", "Error: "};
    std::string text = severity < 3 ? kSeverities[severity] : "Unknown Severity:";
    constexpr std::size_t kCodes = sizeof(kFactoryErrorTexts) / sizeof(kFactoryErrorTexts[0]);
    text += errorCode < kCodes ? kFactoryErrorTexts[errorCode] : "Unknown error code";
    text += message != nullptr ? std::string(":\n") + message : std::string(".");
    if (severity == veyapi::DEXAMFACT_SEVERITY_ERROR) setProcessErrorFlag();
    const std::string m = message ? message : "";
    if (severity == veyapi::DEXAMFACT_SEVERITY_ERROR && errorCode == veyapi::DEXAMFACT_ERROR_InstantiationFailed &&
        (m.rfind("FATAL ERROR:", 0) == 0 || m.rfind("ERROR:", 0) == 0)) {
        std::fputs(m.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// ---------------------------------------------------------------- banner

void DexamRunner::printBanner(const std::string& programName, bool versionOnly, bool extended) {
    std::string banner;
    if (settings_.quiet)
        banner = "Ambrith";
    else
        banner = "Pelorun [" + version_ + " (" + frontend::kBuildDate + ")]\n" + frontend::rightsNotice() + "\n" +
                 "Top component name: " + platformName_ + "\n";
    std::printf("%s\n", banner.c_str());
    if (!versionOnly) {
        const std::string usage = "Usage: " + programName + " [OPTIONS...]" + " [application(s)]\n";
        frontend::printOptionHelp(stdout, usage.c_str(), options_, "\nTo terminate running simulation press 'Ctrl+C'\n",
                                  extended, nullptr);
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- signals
//
// Interrupt and termination signals are blocked in every thread and taken
// by one thread in sigwait, where printing and locking are safe.

namespace {

// A request delivered twice is one request: timeout(1) sends its signal to the program and then
// to the program's process group, so the program sees it twice within microseconds (a busy host
// makes that milliseconds). The same signal again within this time is taken as the first; a
// second request after it forces the end.
constexpr std::chrono::milliseconds kSameRequest{500};

int gFirstSignal = 0;  // the signal of the first request; the signal thread's alone
std::chrono::steady_clock::time_point gFirstSignalAt;

// Prints the signal thread's line, waiting for it no longer than a person would: standard output
// that another thread holds for good (the firmware's write blocked on a pipe nobody reads) must
// not keep this thread from the request, nor from the next signal, which then forces the end.
void sayWithin(const char* line, std::chrono::milliseconds bound) {
    runWithin(
        [line] {
            std::fputs(line, stdout);
            std::fflush(stdout);
        },
        bound);
}

void onTerminationSignal(int signal) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(gRunnerLock);
    DexamRunner* runner = gRunner.load();
    const bool quiet = runner != nullptr && runner->settings().quiet;
    if (gFirstSignal != 0) {
        if (signal == gFirstSignal && now - gFirstSignalAt < kSameRequest) return;
        endProcessEarly(stdout, quiet ? "" : "forced simulation termination\n");
    }
    gFirstSignal = signal;
    gFirstSignalAt = now;
    if (!quiet) sayWithin("simulation is shutting down, please wait ...\n", std::chrono::seconds(1));
    if (runner != nullptr)
        runner->requestTermination(signal == SIGINT ? "Control+C has been pressed" : "termination request");
}

}  // namespace

void DexamRunner::installSignalHandlers() {
    // The handling thread and the mask are set up once; the later calls of
    // the run sequence find them in place.
    static std::once_flag once;
    const bool withInterrupt = !settings_.noInterruptHandler;
    std::call_once(once, [withInterrupt] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        // A closed terminal or a dropped remote session: the run ends as on
        // a termination request, with every output file written. A hang-up
        // that the parent ignores, as under nohup, stays ignored: a blocked
        // signal reaches sigwait whatever its disposition, so it is left out.
        struct sigaction hangUp {};
        if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
        if (withInterrupt) sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // An ignored signal never reaches sigwait: taking the signal over
        // means undoing an ignore inherited from the parent.
        std::signal(SIGTERM, SIG_DFL);
        if (withInterrupt) std::signal(SIGINT, SIG_DFL);
        // A write to a pipe whose reader has gone (a tee that ended, a closed
        // terminal's reader) fails instead of ending the program: an ended
        // reader is not an end of the run, whose files are still to be written.
        std::signal(SIGPIPE, SIG_IGN);
        std::thread([set] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) == 0) onTerminationSignal(signal);
            }
        }).detach();
    });
}

// ---------------------------------------------------------------- run control

namespace {

struct ProcessTimes {
    double user = 0.0;
    double kernel = 0.0;
    double cpu() const { return user + kernel; }
};

ProcessTimes processTimes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    ProcessTimes t;
    t.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
    t.kernel = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    return t;
}

uint32_t toMilliseconds(double seconds) {
    if (seconds <= 0.0) return 0;
    const double ms = seconds * 1000.0;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

constexpr uint64_t kLargestSingleStep = 0xFFFFFFFFull;

}  // namespace

bool DexamRunner::runSimulation(kestel::debugger_gate::Closed& debuggersWait) {
    const RunnerSettings& s = settings_;
    const ProcessTimes start = processTimes();
    // The wall clock of the run, to a fraction of a second.
    const auto clockStart = std::chrono::steady_clock::now();
    const auto clockElapsed = [clockStart] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
    };
    veyapi::Dexam* dexam = selectedTargetDexam();
    if (dexam == nullptr) {
        fatal("Error: the simulation has no target to run\n");
        return false;
    }
    // A cycle limit counts from here: from the restored counts after a restore.
    uint64_t cyclesAtStart = 0;
    uint64_t instructionsAtStart = 0;
    if (s.cycleLimit != 0) {
        if (dexam->DexamGetCycleCount(1, &cyclesAtStart) != veyapi::DEXAM_STATUS_OK) cyclesAtStart = 0;
        if (dexam->DexamGetInstructionCount(&instructionsAtStart) != veyapi::DEXAM_STATUS_OK) instructionsAtStart = 0;
    }

    bool stepping = true;
    bool endedByEvent = true;
    std::string limitReason;  // of a time or CPU limit that expired
    for (;;) {
        if (terminationRequested()) break;
        if (s.serverMode && !s.runAtOnce) {
            stepping = false;
        } else {
            if (s.cycleLimit != 0) {
                if (s.verbose) std::printf("Running for %llu cycles\n", static_cast<unsigned long long>(s.cycleLimit));
                if (s.cycleLimit <= kLargestSingleStep) {
                    if (s.dexamTrace)
                        std::printf("Calling DexamExecSingleStep(%llu, 1, 0)\n",
                                    static_cast<unsigned long long>(s.cycleLimit));
                    if (dexam->DexamExecSingleStep(static_cast<uint32_t>(s.cycleLimit), 1, 0) !=
                        veyapi::DEXAM_STATUS_OK) {
                        fatal("Fatal Error: DexamExecSingleStep(..) returned error.\n");
                        return false;
                    }
                } else {
                    const std::string command = "Pelorun-Step64:" + std::to_string(s.cycleLimit);
                    if (s.dexamTrace)
                        std::printf("Calling DexamXfaceBypass(%u, \"%s\", 0, 0)\n",
                                    static_cast<unsigned>(command.size()), command.c_str());
                    const veyapi::DexamReturn_t status = dexam->DexamXfaceBypass(
                        static_cast<uint32_t>(command.size()), command.c_str(), 0, nullptr);
                    if (status != veyapi::DEXAM_STATUS_OK) {
                        if (status == veyapi::DEXAM_STATUS_UnknownCommand)
                            fatal("Model does not support cyclelimit >= 2^32.\n");
                        fatal("Fatal Error: DexamXfaceBypass(..) returned error.\n");
                        return false;
                    }
                }
            } else {
                if (s.dexamTrace) std::printf("Calling DexamExecContinue()\n");
                const veyapi::DexamReturn_t status = dexam->DexamExecContinue();
                // A run already under way or on its way (a plug-in's) is the run asked for.
                if (status != veyapi::DEXAM_STATUS_OK && status != veyapi::DEXAM_STATUS_TargetBusy) {
                    fatal("Fatal Error: DexamExecContinue(..) returned error.\n");
                    return false;
                }
                stepping = false;
            }
            if (!s.quiet) std::printf("Simulation is started\n");
        }
        std::fflush(stdout);
        // The run is under way or on its way: the debuggers' requests queued meanwhile meet it.
        debuggersWait.openNow();
        installSignalHandlers();

        if (s.timeLimit < 0.0 && s.cpuLimit < 0.0) {
            terminationEvent_.waitForever();
            if (stepping && !terminationRequested()) continue;
            break;
        }

        uint32_t wait = toMilliseconds(s.cpuLimit >= 0.0 ? s.cpuLimit : s.timeLimit);
        while (!terminationRequested()) {
            if (s.verbose) std::printf("Waiting for %u msec ...\n", wait);
            if (terminationEvent_.waitFor(wait) || terminationRequested()) break;
            if (s.cpuLimit <= 0.0) {
                recordTerminationReason(limitReason = "Time limit has been exceeded");
                endedByEvent = false;
                break;
            }
            // CPU time is compared with the CPU limit only; the wall clock
            // with the time limit below.
            const double cpuUsed = processTimes().cpu() - start.cpu();
            if (cpuUsed >= s.cpuLimit) {
                recordTerminationReason(limitReason = "CPU time limit has been exceeded");
                endedByEvent = false;
                break;
            }
            const double cpuLeft = s.cpuLimit - cpuUsed;
            wait = toMilliseconds(cpuLeft);
            if (s.timeLimit > 0.0) {
                const double elapsed = clockElapsed();
                if (elapsed >= s.timeLimit) {
                    recordTerminationReason(limitReason = "Time limit has been exceeded");
                    endedByEvent = false;
                    break;
                }
                if (s.verbose) std::printf("CPU elapsed = %g; clock = %g\n", cpuUsed, elapsed);
                const double wallLeft = s.timeLimit - elapsed;
                if (cpuLeft > wallLeft) wait = toMilliseconds(wallLeft);
            }
            if (wait < 100) wait = 100;
        }
        break;
    }

    const ProcessTimes end = processTimes();
    const double elapsed = clockElapsed();
    // The counts are read once the target has stopped: a core still running would move them
    // between the two reads, and on past what a checkpoint saved at the end holds. A target that
    // waits for a console line counts nothing meanwhile: the shutdown wakes its read, then stops it.
    if (simulationRunning_.load() && !isInputPending()) {
        stopSelectedTarget();
        // The limit, not the stop it made, ended the run.
        if (!limitReason.empty()) recordTerminationReason(limitReason);
    }
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    const bool cyclesCount = dexam->DexamGetCycleCount(1, &cycles) == veyapi::DEXAM_STATUS_OK;
    const bool instructionsCount = dexam->DexamGetInstructionCount(&instructions) == veyapi::DEXAM_STATUS_OK;
    if (s.statistics) {
        std::printf("\n");
        if (instructionsCount)
            std::printf("Total instructions executed: %10llu\n", static_cast<unsigned long long>(instructions));
        if (cyclesCount) std::printf("Total cycles executed:       %10llu\n", static_cast<unsigned long long>(cycles));
        if (!s.regressionTest) {
            std::printf("User time:   %.2f sec\n", end.user - start.user);
            std::printf("Kernel time: %.2f sec\n", end.kernel - start.kernel);
            std::printf("CPU time:    %.2f sec\n", end.cpu() - start.cpu());
            std::printf("Elapsed clock: %.2f sec\n", elapsed);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    // Counts below the start's have restarted from the board's reset (a debugger's): all of them are the run's.
    const auto ranSinceStart = [](uint64_t now, uint64_t atStart) { return now >= atStart ? now - atStart : now; };
    // The limit's step counts cycles: instructions stand in only for a target that counts no cycles
    // (under a CPI other than one, instructions past the limit say nothing of the cycles).
    const bool limitReached = cyclesCount ? ranSinceStart(cycles, cyclesAtStart) >= s.cycleLimit
                                          : instructionsCount && ranSinceStart(instructions, instructionsAtStart) >= s.cycleLimit;
    if (s.cycleLimit != 0 && limitReached) recordTerminationReason("Cycle limit has been exceeded");
    return endedByEvent && !processErrorFlag();
}

// A stop callback still on its way out must finish before the callback
// objects go; a target that never finishes must not hang the program.
void DexamRunner::waitForReportedStop() {
    const double timeout = settings_.disconnectTimeout > 0.0 ? settings_.disconnectTimeout : 5.0;
    if (!stoppedEvent_.waitFor(toMilliseconds(timeout))) {
        std::fprintf(stderr, "Error: the simulation did not stop within %g seconds\n", timeout);
        std::fflush(stderr);
        setProcessErrorFlag();
        // A core that answers late still gets the usual release; one that never does ends it.
        gReleaseDeadline.arm(std::max(timeout, 5.0));
    }
}

void DexamRunner::stopSelectedTarget(bool wakeConsoleInput) {
    const RunnerSettings& s = settings_;
    veyapi::Dexam* dexam = selectedTargetDexam();
    // A stop that went unanswered is reported once; asking again would only wait again.
    if (dexam == nullptr || stopUnanswered_) {
        if (wakeConsoleInput) interruptConsoleInput();
        return;
    }
    if (s.dexamTrace) std::printf("simulation is still running, calling DexamExecStop()\n");
    const veyapi::DexamReturn_t status = dexam->DexamExecStop();
    if (status != veyapi::DEXAM_STATUS_OK && s.dexamTrace)
        reportDexamFailure(dexam, "DexamExecStop", status, "Failed stopping simulation");
    // Woken after the stop is asked for, the read finds the stop waiting: the core stands before
    // the read, not past an end of input that never came.
    if (wakeConsoleInput) interruptConsoleInput();
    waitForReportedStop();
    stopUnanswered_ = simulationRunning_.load();
}

// ---------------------------------------------------------------- console input

void DexamRunner::interruptConsoleInput() {
    if (consoleWakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(consoleWakeFd_, &one, sizeof one);
    }
}

bool DexamRunner::waitConsoleInput() {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {consoleWakeFd_, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, consoleWakeFd_ >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // the read itself reports the error
        if (fds[1].revents != 0) return false;
        return true;
    }
}
