// The front end's runner: parses the command line, obtains the linked
// platform through the Dexam broker, applies parameters, instantiates the
// simulation, runs it and shuts it down.
#pragma once

#include "framework/ca_interface_registry.h"
#include "framework/debugger_gate.h"
#include "framework/dexam.h"
#include "framework/dexam_broker.h"
#include "framework/dexam_types.h"
#include "framework/host_os.h"
#include "frontend/option_parser.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <type_traits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DexamBrokerFactory;
class DexamRunner;

// Room for the large, plain Dexam records the runner asks for in blocks: handed out zeroed by
// calloc, which leaves fresh pages untouched, and records a resize adds are not written again.
// Only the records filled become resident; the rest of a block read as zeros, as before.
template <class T>
struct ZeroedRecordAllocator {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    using value_type = T;
    ZeroedRecordAllocator() = default;
    template <class U>
    ZeroedRecordAllocator(const ZeroedRecordAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (void* room = std::calloc(n, sizeof(T))) return static_cast<T*>(room);
        throw std::bad_alloc();
    }
    void deallocate(T* room, std::size_t) noexcept { std::free(room); }
    // Records are only ever added to fresh room (see the collecting calls), which is zero.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedRecordAllocator&, const ZeroedRecordAllocator&) { return true; }
};
template <class T>
using DexamRecords = std::vector<T, ZeroedRecordAllocator<T>>;

// The program's entry: 0 for a successful run, 1 otherwise.
int runModel(int argc, char** argv, const char* platformName, const char* version);

// Set when the simulation reports an error; the exit status is then 1.
void setProcessErrorFlag();
bool processErrorFlag();

// One application, raw-data or dump request.
struct LoadRequest {
    static constexpr uint8_t kApplication = 'a';
    static constexpr uint8_t kData = 4;
    static constexpr uint8_t kDump = 5;

    std::string file;
    std::string memorySpace;  // empty: not given
    uint64_t address = 0;
    uint64_t size = 0;  // dumps only
    uint8_t kind = kApplication;
    bool isApplication = true;
};

struct BreakpointRequest {
    uint64_t address = 0;
    bool threadIdGiven = false;
    uint32_t threadId = 0;
};

// Each request is paired with its instance selector: the text before the
// first "=" of the option's value, empty when it has none.
template <typename Request>
using SelectedRequests = std::vector<std::pair<std::string, Request>>;

struct RunnerSettings {
    bool verbose = false;
    bool quiet = false;
    bool keepConsole = false;
    bool noInterruptHandler = false;
    bool listParameters = false;
    bool listInstances = false;
    bool listMemory = false;
    bool listRegisters = false;
    bool checkRegisters = false;
    bool marnParameters = false;
    bool serverMode = false;
    bool dexamServer = false;
    bool ovrenServer = false;
    bool dexamTrace = false;
    bool dexamLog = false;
    bool noRun = false;
    bool runAtOnce = false;
    bool prefixTargetOutput = false;
    bool disassemble = false;
    bool regressionTest = false;
    bool statistics = false;
    bool printPortNumber = false;
    bool deprecationWarned = false;
    int ovrenLogLevel = 0;
    double timeLimit = -1.0;  // seconds; negative: unlimited
    double cpuLimit = -1.0;
    uint64_t cycleLimit = 0;  // 0: unlimited
    double disconnectTimeout = 5.0;
    double disconnectDelay = 0.0;
    std::string modelFile;
    std::string configFile;
    std::string outputFile;
    std::string restoreDirectory;
    std::string saveDirectory;
    SelectedRequests<LoadRequest> loads;
    SelectedRequests<LoadRequest> dumps;
    SelectedRequests<uint64_t> starts;
    SelectedRequests<BreakpointRequest> breakpoints;
    std::map<std::string, std::string> parameterSettings;  // full name -> value
};

// Reports the simulation's messages to the console and ends the run when
// the simulation shuts down or is killed.
class DexamRunnerSimulationCallback : public veyapi::DexamSimulationCallback {
public:
    explicit DexamRunnerSimulationCallback(DexamRunner& runner);
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override {
        return registry_.ObtainInterface(name, minimumRevision, actualRevision);
    }
    void simMessage(const char* text) override;
    void simShutdown() override;
    void simKilled() override;

private:
    DexamRunner& runner_;
    veyapi::CAInterfaceRegistry registry_{"DexamRunnerSimulationCallback"};
};

// Prints factory and simulation errors; an error marks the run as failed.
class DexamRunnerErrorCallback : public veyapi::DexamErrorCallback {
public:
    explicit DexamRunnerErrorCallback(DexamRunner& runner);
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override {
        return registry_.ObtainInterface(name, minimumRevision, actualRevision);
    }
    void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) override;

private:
    DexamRunner& runner_;
    veyapi::CAInterfaceRegistry registry_{"DexamRunnerErrorCallback"};
};

// One target's callbacks: the console traffic of its software and, for the
// selected target, the mode changes that end the run.
class DexamRunnerCallbackObj : public veyapi::DexamCallbackObj {
public:
    DexamRunnerCallbackObj(DexamRunner& runner, veyapi::Dexam* dexam, const veyapi::DexamTargetInfo_t* target);
    ~DexamRunnerCallbackObj() override;
    DexamRunnerCallbackObj(const DexamRunnerCallbackObj&) = delete;
    DexamRunnerCallbackObj& operator=(const DexamRunnerCallbackObj&) = delete;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override {
        return registry_.ObtainInterface(name, minimumRevision, actualRevision);
    }
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    veyapi::DexamReturn_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    veyapi::DexamReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) override;
    veyapi::DexamReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                       char* response) override;
    void refresh(uint32_t refreshReason) override;

    veyapi::Dexam* dexam() const { return dexam_; }
    const veyapi::DexamTargetInfo_t* target() const { return target_; }

private:
    const char* instance() const { return target_->instanceName; }
    void traceLine(const std::string& text) const;
    void errorLine(const std::string& text) const;
    void warningLine(const std::string& text) const;
    bool writeOutput(uint32_t stream, const char* bytes, std::size_t length) const;

    DexamRunner& runner_;
    veyapi::Dexam* dexam_;
    const veyapi::DexamTargetInfo_t* target_;
    bool stopMessagesSuppressed_ = true;
    veyapi::CAInterfaceRegistry registry_{"DexamRunnerCallbackObj"};
};

// Prints the status line of a failing Dexam call: the caller's text on
// standard output, the call and its status on standard error, and the
// target's own error text when it has one.
void reportDexamFailure(veyapi::Dexam* dexam, const char* call, veyapi::DexamReturn_t status, const char* format,
                        ...) __attribute__((format(printf, 4, 5)));

class DexamRunner {
public:
    DexamRunner(const char* platformName, const char* version, const char* systemName);
    virtual ~DexamRunner();
    DexamRunner(const DexamRunner&) = delete;
    DexamRunner& operator=(const DexamRunner&) = delete;

    // Inserts a record before the end record; code 0 takes the lowest free
    // code from 1 to 64 (65 when all are taken). Returns the code.
    virtual int addOption(const char* name, int argument, int code, const char* help);
    virtual bool handleExtraOption(int code, const std::string& argument);
    virtual void buildOptionList();
    // False for a bad option value or a failed file check. Help, version and
    // parser errors end the process.
    virtual bool parseArguments(int argc, char** argv);
    virtual bool runSequence();
    virtual void requestTermination(const std::string& reason);
    virtual void setSimulationRunning(bool running);
    // The target reported its stop and is still telling this runner about it:
    // not running any more, but the stopped event comes when it is done.
    void noteSimulationStopping() { simulationRunning_.store(false); }
    virtual bool setInputPending(bool pending);
    virtual bool isInputPending();
    virtual void shutdown();
    virtual void printExitMessage(int unused);
    virtual void installSignalHandlers();
    virtual bool obtainSimulationFactory();
    virtual bool collectParameterInfos();
    virtual bool applyParameterValues();
    virtual bool instantiateSimulation();
    virtual bool collectTargetInfos();
    virtual bool selectTargets();
    virtual bool connectTargets();
    virtual bool loadRequests();
    virtual bool saveCheckpoint();
    virtual bool restoreCheckpoint();
    virtual bool setStartAddresses();
    virtual bool setBreakpoints();
    virtual bool startDexamServer();
    // Starts the run (with -R, or without a server) and opens the debuggers' gate once it is
    // on its way, then waits for its end.
    virtual bool runSimulation(kestel::debugger_gate::Closed& debuggersWait);
    virtual void freeParameterArrays();
    virtual void releaseTargets();
    virtual veyapi::Dexam* selectedTargetDexam();
    virtual DexamRunnerSimulationCallback* createSimulationCallback();
    virtual DexamRunnerErrorCallback* createErrorCallback();
    virtual DexamRunnerCallbackObj* createTargetCallback(veyapi::Dexam* dexam, const veyapi::DexamTargetInfo_t* target);
    virtual bool loadConfigFile(std::map<std::string, std::string>& settings);
    virtual bool loadApplication(const std::string& instance, const LoadRequest& request);
    virtual bool loadDataFile(const std::string& instance, const LoadRequest& request);
    virtual bool dumpMemory(const std::string& instance, const LoadRequest& request);
    virtual bool setProgramCounter(const std::string& instance, uint64_t address);
    virtual std::string checkParameterValue(const std::string& name, const std::string& value);
    virtual void printBanner(const std::string& programName, bool versionOnly, bool extended);

    // Listings of the parameters published by the simulation factory.
    bool listParameters();
    void finishListing();
    bool printMarnParameters();

    // Index of the first description of that exact name, or -1.
    int findParameter(const std::string& name) const;

    // The software targets a selector names, in target-list order; an empty
    // selector names the first core group. Throws std::runtime_error for a
    // malformed pattern.
    std::vector<std::string> resolveCoreSelector(const std::string& selector);
    // A selector ending in its only "*" names the first software target
    // whose name starts with the rest; any other names a target exactly.
    int findTargetIndex(const std::string& selector) const;
    // The address text of a breakpoint number, empty when unknown.
    std::string breakpointName(uint32_t number) const;
    static bool supportsThreadBreakpoints(veyapi::Dexam* dexam, const veyapi::DexamTargetFeatures_t& features);
    static bool readStringRegister(veyapi::Dexam* dexam, uint32_t regNumber, std::string& text);
    // Unblocks a console read of the target so that shutdown can go on.
    void interruptConsoleInput();
    // Waits for standard input to be readable; false once the read is interrupted.
    bool waitConsoleInput();

    const RunnerSettings& settings() const { return settings_; }
    const frontend::OptionList& optionList() const { return options_; }
    const std::string& programName() const { return programName_; }
    bool terminationRequested() const { return terminationRequested_.load(); }
    std::string terminationReason() const;

protected:
    // Ends the process after help, version and usage errors.
    [[noreturn]] void endProcess(int status);
    // Acts on one parsed option; false after a bad value (already reported).
    bool applyOption(int code, const std::string& argument);
    // The instance, memory and register listings and the disassembly.
    virtual bool printListings();
    virtual bool printDisassembly();
    // Stops the selected target when it still runs at shutdown.
    // Stops the selected target; `wakeConsoleInput` wakes a console read it waits in once the
    // stop is asked for, so that the read finds the stop and is made again after it.
    virtual void stopSelectedTarget(bool wakeConsoleInput = false);
    void waitForReportedStop();
    // A limit that expires records its reason without requesting termination.
    void recordTerminationReason(const std::string& reason);
    // The callback object's interface of the target of that exact name, or null.
    veyapi::Dexam* targetDexam(const std::string& instance) const;
    void buildCoreGroups();
    // Memory space id for a space text: empty gives 0, else a name or a number.
    bool findMemorySpace(veyapi::Dexam* dexam, const std::string& text, const std::string& what, uint32_t& spaceId);
    // The target's features and memory spaces; a failure is reported with
    // `what` first. With requireMemory a target without spaces fails too.
    bool readMemorySpaces(veyapi::Dexam* dexam, const std::string& what, bool requireMemory,
                          veyapi::DexamTargetFeatures_t& features, std::vector<veyapi::DexamMemSpaceInfo_t>& spaces);
    bool printMemorySpaces(const std::string& instance);
    bool printRegisters(const veyapi::DexamTargetInfo_t& target);
    void printRegisterMap(uint32_t groupId, uint32_t count, veyapi::Dexam* dexam, const std::string& instance);
    void printRegister(const veyapi::DexamRegInfo_t& reg, const std::string& indentation, veyapi::Dexam* dexam,
                       const std::string& instance);
    bool checkpoint(bool save);
    // Runs `work` on the simulation thread (at once when the simulation offers no such service);
    // false when it did not run to its end there.
    bool onSimulationThread(const std::function<void()>& work);
    // The --save directory exists and can be written; checked before the run, so that the
    // run's state is not lost to a save that cannot happen.
    bool saveDirectoryUsable();
    bool saveRefused_ = false;
    bool restoreRefused_ = false;  // the board holds a part of the checkpoint at most
    bool stopUnanswered_ = false;  // a stop asked for was not reported in time

    frontend::OptionList options_;
    bool modelBuiltIn_ = false;
    std::string programName_;
    RunnerSettings settings_;

    DexamBrokerFactory* brokerFactory_ = nullptr;
    veyapi::DexamBroker* broker_ = nullptr;
    veyapi::DexamSimulationFactory* simulationFactory_ = nullptr;
    veyapi::DexamSimulation* simulation_ = nullptr;
    DexamRunnerSimulationCallback* simulationCallback_ = nullptr;
    DexamRunnerErrorCallback* errorCallback_ = nullptr;

    DexamRecords<veyapi::DexamParameterInfo_t> parameterInfos_;
    std::vector<veyapi::DexamParameterValue_t> parameterValues_;  // one more than the infos: the end entry

    kestel::HostEvent terminationEvent_{true, false};
    kestel::HostEvent stoppedEvent_{true, true}; // set while no run is in progress
    std::atomic<bool> simulationRunning_{false};
    std::atomic<bool> terminationRequested_{false};
    std::atomic<bool> inputPending_{false};
    mutable std::mutex reasonLock_;
    std::string terminationReason_;

    DexamRecords<veyapi::DexamTargetInfo_t> targets_;
    std::vector<std::string> softwareTargets_;
    std::set<std::string> coreGroups_;
    std::string selectedTarget_;
    std::map<std::string, DexamRunnerCallbackObj*> callbackMap_;
    std::map<uint32_t, std::string> breakpointNames_;
    std::vector<veyapi::DexamRegInfo_t> allRegisters_;
    std::set<uint32_t> compoundMembers_;
    // The compound registers being printed, outermost first.
    std::vector<uint32_t> compoundPath_;
    int consoleWakeFd_ = -1;

    std::FILE* listingOutput_ = stdout;
    bool listingIsFile_ = false;

    std::string platformName_;
    std::string systemName_;
    std::string version_;
};
