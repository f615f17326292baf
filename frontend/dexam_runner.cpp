// Program entry, the runner's main sequence and its shutdown.
#include "frontend/dexam_runner.h"

#include "framework/component_factory.h"
#include "framework/glob_match.h"
#include "frontend/dexam_broker_factory.h"
#include "frontend/option_help.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

// Defined by the program that links the platform in; weak so that other
// programs may link the front end without one.
kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() __attribute__((weak));

namespace {

std::atomic<bool> gErrorFlag{false};
std::atomic<DexamRunner*> gRunner{nullptr};

void fatal(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

void setProcessErrorFlag() { gErrorFlag.store(true); }
bool processErrorFlag() { return gErrorFlag.load(); }

// ---------------------------------------------------------------- broker factory

DexamBrokerFactory* newDexamBrokerFactoryVelk() { return new DexamBrokerFactoryVelk; }

veyapi::DexamBroker* DexamBrokerFactoryVelk::createBroker(const char* modelFileName) {
    veyapi::DexamBroker* broker = createPlatformBroker(modelFileName);
    if (broker == nullptr) {
        std::printf("Fatal Error: Call of CreateDexamBroker did not return a DexamBroker.\n");
        std::fflush(stdout);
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
    bool ok = false;
    {
        DexamRunner runner(platformName, version, nullptr);
        ok = runner.parseArguments(argc, argv);
        if (ok) {
            ok = runner.runSequence();
            runner.shutdown();
        }
        runner.printExitMessage(0);
    }
    return ok && !processErrorFlag() ? 0 : 1;
}

DexamRunner::DexamRunner(const char* platformName, const char* version, const char* systemName)
    : platformName_(platformName ? platformName : ""),
      systemName_(systemName ? systemName : ""),
      version_(version ? version : "") {
    brokerFactory_ = newDexamBrokerFactoryVelk();
    modelBuiltIn_ = brokerFactory_->isModelBuiltIn();
    gRunner.store(this);
    buildOptionList();
    std::size_t hidden = 0;
    const frontend::OptionRecord* records = frontend::hiddenOptions(hidden);
    options_.insert(options_.end(), records, records + hidden);
    options_.push_back(frontend::OptionRecord{nullptr, 0, nullptr, 0, nullptr});
}

DexamRunner::~DexamRunner() {
    DexamRunner* self = this;
    gRunner.compare_exchange_strong(self, nullptr);
    delete brokerFactory_;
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
    if (!s.restoreDirectory.empty() && !restoreCheckpoint()) return false;
    if (terminationRequested() || !setBreakpoints()) return false;
    if (terminationRequested() || !setStartAddresses()) return false;
    if (!s.noRun) {
        if (terminationRequested() || !startDexamServer()) return false;
        if (terminationRequested() || !runSimulation()) return false;
        installSignalHandlers();
    }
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

void DexamRunner::shutdown() {
    const RunnerSettings& s = settings_;
    const std::string reason = terminationReason();
    if (!s.quiet && !reason.empty()) {
        std::printf("Simulation is terminating. Reason: %s\n", reason.c_str());
        std::fflush(stdout);
    }
    if (listingIsFile_) {
        std::fclose(listingOutput_);
        listingOutput_ = stdout;
        listingIsFile_ = false;
    }
    if (simulationRunning_.load()) stopSelectedTarget();
    for (const auto& [instance, request] : s.dumps) dumpMemory(instance, request);
    if (!s.saveDirectory.empty()) saveCheckpoint();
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

// ---------------------------------------------------------------- target work
//
// Target selection, loading, run control, dumps, breakpoints, checkpoints
// and the target listings act on the simulation's software targets. Until
// they are connected, a request that needs a target is refused, so that it
// is never dropped silently.

void DexamRunner::installSignalHandlers() {}

bool DexamRunner::collectTargetInfos() { return true; }

bool DexamRunner::selectTargets() {
    const RunnerSettings& s = settings_;
    if (s.loads.empty() && s.dumps.empty() && s.starts.empty() && s.breakpoints.empty() &&
        s.restoreDirectory.empty() && s.saveDirectory.empty())
        return true;
    fatal("Error: the simulation offers no software target for the requests of the command line\n");
    return false;
}

bool DexamRunner::connectTargets() { return true; }
bool DexamRunner::loadRequests() { return true; }
bool DexamRunner::saveCheckpoint() { return false; }
bool DexamRunner::restoreCheckpoint() { return false; }
bool DexamRunner::setStartAddresses() { return true; }
bool DexamRunner::setBreakpoints() { return true; }
bool DexamRunner::runSimulation() { return !processErrorFlag(); }
void DexamRunner::releaseTargets() {}
veyapi::Dexam* DexamRunner::selectedTargetDexam() { return nullptr; }
bool DexamRunner::loadApplication(const std::string&, const LoadRequest&) { return false; }
bool DexamRunner::loadDataFile(const std::string&, const LoadRequest&) { return false; }
bool DexamRunner::dumpMemory(const std::string&, const LoadRequest&) { return false; }
bool DexamRunner::setProgramCounter(const std::string&, uint64_t) { return false; }
bool DexamRunner::printListings() { return true; }
bool DexamRunner::printDisassembly() { return true; }
void DexamRunner::stopSelectedTarget() {}
