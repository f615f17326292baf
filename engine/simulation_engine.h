#pragma once
// The simulation engine: owns one simulation's component tree, its scheduler
// and the simulation thread, and carries requests of other host threads to
// that thread as events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/execution_control_ports.h"
#include "engine/kestel_async_event.h"
#include "engine/runnable.h"
#include "engine/standalone_scheduler_control_interface.h"
#include "framework/ca_interface_registry.h"
#include "framework/ca_ovren_interface.h"
#include "ovren/addons/ovren_instance_event.h"
#include "ovren/addons/ovren_instance_simulation_time.h"
#include "ovren/bridge/ovren_component_resources.h"
#include "ovren/instance/ovren_instance.h"
#include "framework/component_base.h"
#include "framework/component_factory.h"
#include "framework/dexam_broker.h"
#include "framework/host_os.h"
#include "framework/kestel_control_protocol.h"
#include "framework/parameters.h"
#include "framework/simulation_context.h"

class KestelTraceManager;

namespace kestel {

class SimulationEngine;

class VantaSimulationContext : public SimulationContext {
public:
    VantaSimulationContext(SimulationEngine* engine, veyapi::CAInterface* global) : engine_(engine), global_(global) {}
    SimulationEngine* getSimulationEngine() override { return engine_; }
    veyapi::CAInterface* getGlobalInterface() override { return global_; }
    SimExecutionControlProtocolWright* getSimulationControlPort() override;

private:
    SimulationEngine* engine_;
    veyapi::CAInterface* global_;
};

class KestelAsyncIdler : public AsyncIdler {
public:
    virtual void setPollIntervalMs(uint32_t ms) = 0;
};

class KestelSimEngineAsyncIdler : public KestelAsyncIdler {
public:
    explicit KestelSimEngineAsyncIdler(SimulationEngine* engine) : engine_(engine) {}
    void poll() override;
    // None while Ovren messages wait: a paused simulation serves them a turn at a time, and the
    // event loop takes a debugger's call between two turns.
    uint32_t pollIntervalMs() override;
    void setPollIntervalMs(uint32_t ms) override { intervalMs_.store(ms, std::memory_order_relaxed); }

private:
    SimulationEngine* engine_;
    std::atomic<uint32_t> intervalMs_{50};
};

// The completion of one waiting post. Set signals while it holds its lock, so
// the waiter, which owns it on its stack, cannot return and destroy it while
// the simulation thread is still inside set.
class PostCompletion {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// One posted event with its own arguments and, when its poster waits, the
// poster's own completion: concurrent posters never see each other's.
struct EngineEvent {
    uint32_t code = 0;
    int32_t resetLevel = 0;
    uint64_t stepCycleCount = 0;
    Runnable* runnable = nullptr;
    RunBound bound = {}; // of a RUN asked for with runIfStopped
    PostCompletion* completion = nullptr; // signalled by COMPLETION
};

class KestelSimEngineAsyncEvent : public KestelAsyncEvent {
public:
    KestelSimEngineAsyncEvent(SimulationEngine* engine, const EngineEvent& event, bool synchronous)
        : KestelAsyncEvent(synchronous), engine_(engine), event_(event) {}

protected:
    bool action() override;

private:
    SimulationEngine* engine_;
    EngineEvent event_;
};

class SimulationEngine : public ComponentWithPorts, public TxRunnable {
public:
    enum EventCode : uint32_t {
        INITIALISE = 0,
        DESTROY = 1,
        KESTEL_RESET = 2,
        STEP = 3,
        RUN = 4,
        STOP = 5,
        MODE_CHANGE_STOP = 6,
        SHUTDOWN = 7,
        COMPLETION = 10,
        RUN_RUNNABLE = 11,
    };
    enum MessageLevel : int32_t { FATAL_ERROR = -2, ERROR = -1, WARNING = 0, INFO = 1, DEBUG = 2 };

    // The engine's part of the Ovren debug interface: without the Ovren core
    // library there is no connection and nothing is registered.
    class OvrenInterface : public CAOvrenInterface {
    public:
        explicit OvrenInterface(veyapi::CAInterface* global);
        veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                             uint32_t* actualRevision) override;
        // Deletes the connection, which shuts the core down, when no other engine uses it.
        ~OvrenInterface() override;
        OvrenInterface(const OvrenInterface&) = delete;
        OvrenInterface& operator=(const OvrenInterface&) = delete;
        ovren::r0master::OvrenCoreConnection* getConnection() override { return connection_; }
        ovren::r0master::OvrenCoreConnection* obtainOvrenCoreConnection() { return connection_; }

    private:
        ovren::r0master::OvrenCoreConnection* connection_ = nullptr;
    };

    SimulationEngine(ComponentFactory* componentFactory, veyapi::CAInterface* globalInterface,
                     veyapi::CAInterfaceRegistryIF* simulationInterfaceRegistry, const std::string& instanceName,
                     veyapi::DexamSimulationCallback* simulationCallback,
                     veyapi::DexamErrorCallback* dexamErrorCallback);
    ~SimulationEngine() override;
    SimulationEngine(const SimulationEngine&) = delete;
    SimulationEngine& operator=(const SimulationEngine&) = delete;

    void setVerbose(uint32_t mask);
    // False when building the tree failed: errorState and lastErrorMessage tell why.
    bool initialize(const Params& parameterValues);
    bool hasComponent(const std::string& name) const;
    veyapi::CAInterface* connectToTarget(const std::string& name);
    // The maker of a connected target's information, called whenever it is asked for.
    using TargetInfoMaker = std::function<veyapi::DexamTargetInfo_t()>;
    void setTargetInfo(veyapi::CAInterface* target, TargetInfoMaker info);
    void addReference();
    // True when the count reached 0 and the engine was destroyed.
    bool simulationRelease(bool shutdown);
    // For a process that ends once its simulations are released: a tree that was terminated
    // (its files closed, its host threads told to stop) is then left to the process's exit
    // instead of being taken apart object by object. Off by default.
    static void leaveTerminatedTreesToExit(bool leave);
    void destroy();
    void stopAndFatalError(const std::string& text) { simExecPort_stopAndFatalError(text); }
    int32_t errorState() const { return errorState_.load(std::memory_order_acquire); }
    std::string lastErrorMessage() const;

    // Routes a component message by level.
    void message(const std::string& text, int32_t level);

    void pushEvent(uint32_t code, bool waitForCompletion) { pushEvent(EngineEvent{code}, waitForCompletion); }
    void pushEvent(const EngineEvent& event, bool waitForCompletion);
    bool processEvent(const EngineEvent& event);
    // The simulation thread's body.
    void run() override { runThread(); }
    void runThread();

    void stop();
    void modeChangeRun();
    void modeChangeStop();
    // Ovren: the engine's instance and server at INITIALISE, the plug-ins at its end.
    void createOvrenInstance();
    void startOvrenServer();
    void loadOvrenPlugins();
    void releaseOvrenInstance();
    void createOvrenComponents();
    void notifyOvrenRunState();
    void processOvrenMessages();
    // The bound's taker, when it has one, takes it first (runIfStopped).
    void simulationRun(const RunBound& bound);
    void simulationStepCycles(uint64_t count);
    void simulationStepSingleCycle();
    void simulationStoppedMessage(const std::string& text);
    void idlePoll();
    // The service of engine/simulation_thread.h.
    bool runOnSimulationThread(Runnable& work);

    DexamExecutionControlProtocolWright& dexamExecPort() { return dexamExec; }
    SimExecutionControlProtocolWright& simExecPort() { return simExec; }
    KestelControlProtocol& systemControlPort() { return systemControl; }
    StandaloneSchedulerControlInterface* schedulerControl() { return scheduler; }
    v1_scheduler::SchedulerInterfaceForComponents* schedulerInterfaceForComponents() {
        return schedulerInterfaceForComponents_;
    }
    SimulationContext* simulationContext() { return simulationContext_; }
    veyapi::CAInterfaceRegistry& syltRegistry() { return syltRegistryComponent; }
    uint32_t verbose() const { return verbose_.load(std::memory_order_relaxed); }
    bool isInitialised() const { return initialised_.load(std::memory_order_acquire); }
    bool isSingleStepped() const { return isSingleStepped_.load(std::memory_order_acquire); }
    bool usesSchedulerEventLoop() const { return useSchedulerEventLoop_; }
    bool isSingleThreaded() const { return singleThreaded_; }
    uint32_t simConnectCount();

private:
    // Behaviours of the three ports.
    veyapi::DexamReturn_t dexamExecPort_run();
    veyapi::DexamReturn_t dexamExecPort_runIfStopped(const RunBound& bound);
    // Queues a STOP event after the runs queued so far.
    void pushStopEvent();
    // Queues a RUN or STEP event, counted as on its way until the engine takes it up.
    void pushRunEvent(const EngineEvent& event);
    veyapi::DexamReturn_t dexamExecPort_stepCycle(uint64_t count);
    veyapi::DexamReturn_t dexamExecPort_stop();
    veyapi::DexamReturn_t dexamExecPort_reset(int32_t level);
    std::string dexamExecPort_getSystemProperty(const std::string& name);
    veyapi::DexamReturn_t dexamExecPort_getTargetInfo(veyapi::CAInterface* target, veyapi::DexamTargetInfo_t* out);
    uint32_t dexamExecPort_getExecMode();
    CriticalSectionMutex* dexamExecPort_lockSimState();
    void dexamExecPort_releaseSimState();
    veyapi::DexamReturn_t dexamExecPort_runRunnable(Runnable* runnable);
    bool dexamExecPort_getProxyingOK() { return useSchedulerEventLoop_; }
    void simExecPort_stop();
    void simExecPort_stopAndFatalError(const std::string& text);
    void simExecPort_shutdown();
    void simExecPort_simMessage(const char* text);
    void simExecPort_simKilled();
    veyapi::CAInterface* simExecPort_getGlobalInterface();
    void systemControlPort_quit();

    // The stop of "dexamExec" stop and reset: direct where events would wait for the run.
    void stopStep();
    void initialiseSequence();
    void destroySequence();
    void resetSequence(int32_t level);
    // Runs one event; failures become the error state instead of leaving the thread.
    bool processEventGuarded(const EngineEvent& event);
    void recordFailure(int32_t state, const std::string& text);
    void lockTraced(CriticalSectionMutex& mutex, const char* name, int site);
    void unlockTraced(CriticalSectionMutex& mutex, const char* name, int site);
    void openConsole();
    void drainBuiltInQueue();

    friend class KestelSimEngineAsyncEvent;
    friend class KestelSimEngineAsyncIdler;

    DexamExecutionControlProtocolWright dexamExec;
    SimExecutionControlProtocolWright simExec;
    KestelControlProtocol systemControl;
    StandaloneSchedulerControlInterface* scheduler = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* schedulerInterfaceForComponents_ = nullptr;
    VantaSimulationContext* simulationContext_ = nullptr;
    std::atomic<uint32_t> simulationThreadId_{0};
    ComponentBase* rootComponent_ = nullptr;
    veyapi::DexamSimulationCallback* simulationCallback_;
    veyapi::DexamErrorCallback* dexamErrorCallback_;
    veyapi::CAInterface* globalInterface_;
    veyapi::CAInterfaceRegistry syltRegistryComponent{"SimulationEngine::syltRegistryComponent"};
    std::deque<EngineEvent> eventQueue_;
    // The arguments of the event being processed.
    int32_t resetLevel_ = 0;
    uint64_t stepCycleCount_ = 0;
    Runnable* pendingRunnable_ = nullptr;
    Params parameterValues_;
    ComponentFactory* componentFactory_;
    std::string instanceName_;
    DexamInterfaceMap treeDexamMap_;
    CriticalSectionMutex eventQueueMutex;
    CriticalSectionMutex execModeMutex;
    CriticalSectionMutex simulationStateMutex;
    CriticalSectionMutex stopSimulationMutex;
    CriticalSectionMutex simConnectCountMutex;
    CriticalSectionMutex targetMapMutex;
    HostEvent newEvent_{false, false};
    ThreadRecord simulationThread_;
    bool threadStarted_ = false;
    std::atomic<bool> destroying_{false};
    std::atomic<bool> simulationDeleted_{false};
    std::atomic<bool> simulationRunning_{false};
    std::atomic<bool> stopRequested_{false};
    bool singleThreaded_ = false;
    mutable std::mutex lastErrorMutex_;
    std::string lastErrorMessage_;
    // Set by any thread, read by every trace.
    std::atomic<uint32_t> verbose_{0};
    std::atomic<bool> isSingleStepped_{false};
    uint32_t simConnectCount_ = 0;
    std::map<std::string, veyapi::CAInterface*> targetMap_;
    KestelTraceManager* traceManager_ = nullptr;
    std::atomic<bool> shutdownDone_{false};
    std::atomic<bool> initialised_{false};
    std::atomic<int32_t> errorState_{0};
    std::map<veyapi::CAInterface*, TargetInfoMaker> targetInfos_;
    uint32_t execMode_ = veyapi::DEXAM_EXECMODE_Stop;
    // RUN and STEP events queued and not yet taken up (under execModeMutex): a run is on its way.
    uint32_t runsQueued_ = 0;
    // RUN and STEP events queued so far (under execModeMutex): an Ovren run deferred by the
    // debugger gate is met by any run asked for after it.
    uint64_t runsAsked_ = 0;
    // A STOP event queued after the last RUN or STEP event (under execModeMutex): a run asked for
    // now comes after that stop, so a run under way or on its way is not this run.
    bool stopQueuedSinceRun_ = false;
    bool useSchedulerEventLoop_ = true;
    KestelSimEngineAsyncIdler* asyncIdler_ = nullptr;
    // Hands queued Ovren requests to the components' instances at a quantum
    // boundary while the simulation runs. It is posted once for all the
    // messages queued until it runs: each run serves one turn of them. The
    // simulation thread shares its time: after a turn the simulation runs at
    // least as long, in host time, before the next turn.
    class OvrenPump : public v0_scheduler::SchedulerCallback {
    public:
        explicit OvrenPump(SimulationEngine* engine) : engine_(engine) {}
        const char* name() const override { return "ovren_pump"; }
        void run() override;
        // True when it is not posted yet: the caller posts it.
        bool claim() { return !posted_.exchange(true, std::memory_order_acq_rel); }

    private:
        SimulationEngine* engine_;
        std::atomic<bool> posted_{false};
        // When the next turn may start (simulation thread only).
        std::chrono::steady_clock::time_point due_{};
    };
    OvrenPump ovrenPump_{this};
    // Set at each message queued for the components' instances, cleared as they are served.
    std::atomic<bool> ovrenQueued_{false};
    static void postOvrenPump(void* engine);
    void stopOvrenPump();
    OvrenInterface ovrenInterface_;
    ovren::r0master::OvrenCoreConnection* ovrenConnection_ = nullptr;
    std::unique_ptr<ovren::r0master::OvrenInstance> ovrenInstance_;
    std::unique_ptr<ovren::r0master::OvrenInstanceEvent> ovrenInstanceEvent_;
    std::unique_ptr<ovren::r0master::OvrenInstanceSimulationTime> simulationTimeAddOn_;
    // The targets' debug views as Ovren instances.
    std::vector<std::unique_ptr<ovren::r0master::OvrenComponentResources>> ovrenComponents_;
    // Runs and stops an Ovren client asked for while the debugger gate was closed.
    std::mutex deferredActionsMutex_;
    std::vector<uint64_t> deferredActions_;
    bool consoleOpened_ = false;
    // After the built-in loop has ended, a waiting poster is released at once.
    bool queueClosed_ = false;
    CriticalSectionMutex singleThreadMutex_;
    int singleThreadDepth_ = 0;
};

} // namespace kestel
