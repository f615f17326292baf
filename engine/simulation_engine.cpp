/*
 * Takes requests that arrive through three published ports, or through direct calls from host
 * threads, and turns them into events for the engine's simulation thread or into a direct stop of
 * the scheduler. The constructor binds and publishes the ports, builds the scheduler and then
 * starts the thread; destroy() stops the run, posts DESTROY, waits and joins. Runs and queued
 * stops are counted under execModeMutex, so that a conditional run can tell whether another run is
 * ahead of it. Waiting posts serve callers that need a result, while posts that may come from the
 * simulation thread itself do not wait.
 */
#include "engine/simulation_engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/kestel_trace_manager.h"
#include "framework/component_registry.h"
#include "ovren/core/ovren_core_connection.h"

namespace kestel {

namespace {

// A C-base integer from the environment; a text without leading digits reads as 0.
bool readEnvNumber(const char* name, long long& value) {
    std::string text;
    if (!getEnv(name, text)) return false;
    // Base 0 lets the text choose its own base: "0x1000" gives 4096, "010" gives 8 and "10" gives
    // 10.
    value = std::strtoll(text.c_str(), nullptr, 0);
    return true;
}

} // namespace

// The arguments are evaluated only when verbose_ is nonzero, so they must have no side effects the
// engine relies on. The macro reads a member and therefore works only inside SimulationEngine's
// methods.
#define ENGINE_TRACE(...)                  \
    do {                                   \
        if (verbose_) std::printf(__VA_ARGS__); \
    } while (0)

// ---------------------------------------------------------------- Ovren face

namespace {
// Engines of one process share its core connection; the last one deletes it.
std::mutex ovrenUsersMutex;
// Counts only the engines that did obtain a connection, and is read and changed under
// ovrenUsersMutex.
int ovrenUsers = 0;
} // namespace

SimulationEngine::OvrenInterface::OvrenInterface(veyapi::CAInterface*) {
    std::lock_guard<std::mutex> lock(ovrenUsersMutex);
    // Obtaining and counting happen under one lock: otherwise the last other engine could delete
    // the shared connection between the two steps.
    connection_ = ovren::r0master::obtainOvrenCoreConnection();
    if (connection_) ++ovrenUsers;
}

SimulationEngine::OvrenInterface::~OvrenInterface() {
    std::lock_guard<std::mutex> lock(ovrenUsersMutex);
    // The count drops only for an engine that holds a connection. With two users the first
    // destructor goes from 2 to 1 and keeps the connection, the second from 1 to 0 and deletes it.
    if (connection_ && --ovrenUsers == 0) delete connection_;
    connection_ = nullptr;
}

veyapi::CAInterface* SimulationEngine::OvrenInterface::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                                       uint32_t* actualRevision) {
    // Answers to exactly one name at revision 0; a null name, another name or a higher minimum
    // revision gives null. On a refusal actualRevision is left untouched.
    if (name && std::string(name) == "kestel.CAOvrenInterface" && minimumRevision == 0) {
        if (actualRevision) *actualRevision = 0;
        return this;
    }
    return nullptr;
}

SimExecutionControlProtocolWright* VantaSimulationContext::getSimulationControlPort() {
    return engine_ != nullptr ? &engine_->simExecPort() : nullptr;
}

// ---------------------------------------------------------------- construction

SimulationEngine::SimulationEngine(ComponentFactory* componentFactory, veyapi::CAInterface* globalInterface,
                                   veyapi::CAInterfaceRegistryIF* simulationInterfaceRegistry,
                                   const std::string& instanceName,
                                   veyapi::DexamSimulationCallback* simulationCallback,
                                   veyapi::DexamErrorCallback* dexamErrorCallback)
    : ComponentWithPorts("SimulationEngine"),
      simulationCallback_(simulationCallback),
      dexamErrorCallback_(dexamErrorCallback),
      globalInterface_(globalInterface),
      componentFactory_(componentFactory),
      instanceName_(instanceName),
      ovrenInterface_(globalInterface) {
    long long value = 0;
    if (readEnvNumber("KESTEL_SIMULATION_ENGINE_VERBOSE", value)) {
        // The number is cut to 32 bits before it is tested: 0x3000 turns tracing on, while
        // 0x100000000 becomes 0 and leaves it off.
        verbose_.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
        if (verbose_) {
            openConsole();
            std::printf("SimulationEngine::SimulationEngine(): enabling verbose messages because "
                        "KESTEL_SIMULATION_ENGINE_VERBOSE is set to 0x%08X\n",
                        verbose_.load(std::memory_order_relaxed));
        }
    }
    // Only a value that reads as 0 selects the built-in loop. If the variable is unset the read
    // fails first, so the value left over from the variable above is never tested.
    if (readEnvNumber("KESTEL_USE_SCHEDULER_EVENT_LOOP", value) && value == 0) {
        useSchedulerEventLoop_ = false;
        ENGINE_TRACE("SimulationEngine::SimulationEngine(): Using internal event loop.\n");
    }
    // Single-threaded mode has no simulation thread to serve the scheduler's event loop, so it
    // forces the built-in loop whatever the variable above chose.
    if (hasEnv("KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM")) {
        singleThreaded_ = true;
        useSchedulerEventLoop_ = false;
        ENGINE_TRACE("SimulationEngine::SimulationEngine(): Enabling single-threaded mode. Undefine "
                     "KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM in your environment for normal "
                     "operation.\n");
        ENGINE_TRACE("SimulationEngine::SimulationEngine(): Using internal event loop because of single "
                     "threaded mode.\n");
    }

    // With a simulation thread, only that thread's own id may count as the
    // simulation thread: a poster that took the constructing thread for it
    // would neither wait for its event nor run its runnable on the right thread.
    simulationThreadId_.store(singleThreaded_ ? currentThreadId() : 0, std::memory_order_release);
    simulationContext_ = new VantaSimulationContext(this, globalInterface);

    // Binding comes before publishing and before the thread starts, so neither a peer nor the
    // simulation thread meets a port without its behaviour.
    dexamExec.run.bindMember<&SimulationEngine::dexamExecPort_run>(this);
    dexamExec.runIfStopped.bindMember<&SimulationEngine::dexamExecPort_runIfStopped>(this);
    dexamExec.stepCycle.bindMember<&SimulationEngine::dexamExecPort_stepCycle>(this);
    dexamExec.stop.bindMember<&SimulationEngine::dexamExecPort_stop>(this);
    dexamExec.reset.bindMember<&SimulationEngine::dexamExecPort_reset>(this);
    dexamExec.getSystemProperty.bindMember<&SimulationEngine::dexamExecPort_getSystemProperty>(this);
    dexamExec.getTargetInfo.bindMember<&SimulationEngine::dexamExecPort_getTargetInfo>(this);
    dexamExec.getExecMode.bindMember<&SimulationEngine::dexamExecPort_getExecMode>(this);
    dexamExec.lockSimState.bindMember<&SimulationEngine::dexamExecPort_lockSimState>(this);
    dexamExec.releaseSimState.bindMember<&SimulationEngine::dexamExecPort_releaseSimState>(this);
    dexamExec.runRunnable.bindMember<&SimulationEngine::dexamExecPort_runRunnable>(this);
    dexamExec.getProxyingOK.bindMember<&SimulationEngine::dexamExecPort_getProxyingOK>(this);
    simExec.stop.bindMember<&SimulationEngine::simExecPort_stop>(this);
    simExec.stopAndFatalError.bindMember<&SimulationEngine::simExecPort_stopAndFatalError>(this);
    simExec.simShutdown.bindMember<&SimulationEngine::simExecPort_shutdown>(this);
    simExec.simMessage.bindMember<&SimulationEngine::simExecPort_simMessage>(this);
    simExec.simKilled.bindMember<&SimulationEngine::simExecPort_simKilled>(this);
    simExec.getGlobalInterface.bindMember<&SimulationEngine::simExecPort_getGlobalInterface>(this);
    systemControl.quit.bindMember<&SimulationEngine::systemControlPort_quit>(this);

    scheduler = newStandaloneSchedulerControlInterface(globalInterface, simulationInterfaceRegistry);
    schedulerInterfaceForComponents_ = static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(
        scheduler->ObtainInterface("kestel.SchedulerInterfaceForComponents", 1, nullptr));

    auto* components = globalInterface ? static_cast<ComponentRegistry*>(
                                             globalInterface->ObtainInterface("kestel.ComponentRegistry", 0, nullptr))
                                       : nullptr;
    // A missing registry is no failure: the engine goes on without registering its Sylt registry
    // and says so even when tracing is off.
    if (components) {
        components->registerComponent("syltRegistry", &syltRegistryComponent);
    } else {
        std::printf("SimulationEngine::SimulationEngine(): cannot get hold of global ComponentRegistry: not "
                    "registering Sylt SystemTraceInterface!\n");
    }

    systemControl.message.bindMember<&SimulationEngine::message>(this);
    publishPeerPort("dexamExec", &dexamExec);
    publishPeerPort("simExec", &simExec);
    publishPeerPort("systemControl", &systemControl);

    // The thread starts after the ports and the scheduler are in place. threadStarted_ becomes
    // true only when startThread returns 0, and destroy() joins only then, so a thread that never
    // started is never waited for.
    if (!singleThreaded_) {
        if (startThread(simulationThread_, this) == 0) threadStarted_ = true;
    }
    // The level is set once per process: an unprivileged thread could never raise it again.
    static std::once_flag lowered;
    std::call_once(lowered, [] { lowerCurrentThreadPriority(); });
}

// The order matters: the stop is requested first, destroy() then ends and joins the simulation
// thread, and only after that do the objects the thread works with go. Deleting the scheduler or
// the context earlier would pull them from under a running thread.
SimulationEngine::~SimulationEngine() {
    ENGINE_TRACE("SimulationEngine::~SimulationEngine(); enter\n");
    destroying_.store(true, std::memory_order_release);
    lockTraced(stopSimulationMutex, "stopSimulationMutex", 353);
    stopRequested_.store(true, std::memory_order_release);
    unlockTraced(stopSimulationMutex, "stopSimulationMutex", 355);
    {
        std::lock_guard<CriticalSectionMutex> lock(simConnectCountMutex);
        simConnectCount_ = 0;
    }
    destroy();
    releaseOvrenInstance();
    // The idle handler goes only once the thread that calls it has ended.
    if (scheduler) scheduler->setIdleHandler(nullptr);
    delete traceManager_;
    traceManager_ = nullptr;
    delete scheduler;
    scheduler = nullptr;
    delete asyncIdler_;
    asyncIdler_ = nullptr;
    delete simulationContext_;
    simulationContext_ = nullptr;
    if (verbose_) std::printf("SimulationEngine::~SimulationEngine(); leave\n");
    std::fflush(stdout);
}

// ---------------------------------------------------------------- public operations

void SimulationEngine::setVerbose(uint32_t mask) {
    // Bits are only ever added, so a zero mask changes nothing and cannot switch tracing off.
    // After setVerbose(0x1000), setVerbose(0x2000) leaves 0x3000.
    if (mask == 0) return;
    // fetch_or returns the mask from before the change; or-ing the new bits in again gives the
    // value to print without a second read that another thread could have altered.
    const uint32_t now = verbose_.fetch_or(mask, std::memory_order_relaxed) | mask;
    std::printf("SimulationEngine::setVerbose(): verbose messages enabled by calling setVerbose(0x%08X): 0x%08X\n",
                mask, now);
}

bool SimulationEngine::initialize(const Params& parameterValues) {
    ENGINE_TRACE("SimulationEngine::initialize(...); enter\n");
    // A caller may pass the engine's own stored parameters, which then need no copy. They must be
    // in place before the event is posted, since the simulation thread works from the stored ones.
    if (&parameterValues != &parameterValues_) parameterValues_ = parameterValues;
    pushEvent(INITIALISE, true);
    ENGINE_TRACE("SimulationEngine::initialize(...); leave\n");
    // The post above waited, so both flags now describe the finished attempt; the result needs no
    // error as well as a completed initialisation.
    return errorState() == 0 && isInitialised();
}

bool SimulationEngine::hasComponent(const std::string& name) const { return treeDexamMap_.count(name) != 0; }

// Gives null both in the error state and for an unknown name. Finding a target does not count as a
// connection: the caller's reference is taken separately with addReference().
veyapi::CAInterface* SimulationEngine::connectToTarget(const std::string& name) {
    ENGINE_TRACE("SimulationEngine::connectToTarget; enter\n");
    if (errorState() != 0) return nullptr;
    lockTraced(targetMapMutex, "targetMapMutex", 427);
    auto it = targetMap_.find(name);
    veyapi::CAInterface* found = it == targetMap_.end() ? nullptr : it->second;
    unlockTraced(targetMapMutex, "targetMapMutex", 433);
    ENGINE_TRACE("SimulationEngine::connectToTarget; leave\n");
    return found;
}

void SimulationEngine::setTargetInfo(veyapi::CAInterface* target, TargetInfoMaker info) {
    // Clients on several threads record targets while adapters read them.
    std::lock_guard<CriticalSectionMutex> lock(targetMapMutex);
    // A second call for the same target replaces the earlier maker. What is stored is the maker
    // and not its result, so each request gets information built at that moment.
    targetInfos_[target] = std::move(info);
}

void SimulationEngine::addReference() {
    ENGINE_TRACE("SimulationEngine::addReference(); enter\n");
    lockTraced(simConnectCountMutex, "simConnectCountMutex", 569);
    ++simConnectCount_;
    unlockTraced(simConnectCountMutex, "simConnectCountMutex", 573);
    ENGINE_TRACE("SimulationEngine::addReference(); leave\n");
}

uint32_t SimulationEngine::simConnectCount() {
    std::lock_guard<CriticalSectionMutex> lock(simConnectCountMutex);
    return simConnectCount_;
}

// Gives back one reference, or all of them on shutdown, and destroys the engine at 0. From 2 a
// plain release leaves 1 and returns false; from 1 it reaches 0, destroys and returns true. A
// count already at 0 stays there instead of wrapping round, and destroy() runs again.
bool SimulationEngine::simulationRelease(bool shutdown) {
    ENGINE_TRACE("SimulationEngine::simulationRelease(); enter\n");
    lockTraced(simConnectCountMutex, "simConnectCountMutex", 584);
    if (shutdown)
        simConnectCount_ = 0;
    else if (simConnectCount_ != 0)
        --simConnectCount_;
    // The decision rests on a copy taken under the lock, so a change by another thread after the
    // unlock does not alter it. destroy() is called with the lock released because it waits for
    // the simulation thread.
    const uint32_t count = simConnectCount_;
    ENGINE_TRACE("    sim connect count now %d\n", static_cast<int>(count));
    unlockTraced(simConnectCountMutex, "simConnectCountMutex", 594);
    const bool destroyed = count == 0;
    if (destroyed) destroy();
    ENGINE_TRACE("SimulationEngine::simulationRelease(); leave\n");
    return destroyed;
}

void SimulationEngine::destroy() {
    ENGINE_TRACE("SimulationEngine::destroy(); enter\n");
    ENGINE_TRACE("SimulationEngine::dexamExecPort_stop();\n");
    // The stop comes first because the waiting DESTROY post would otherwise have to sit out a run
    // that may have no end.
    stopStep();
    pushEvent(DESTROY, true);
    ENGINE_TRACE("SimulationEngine::destroy(); wait for thread to die\n");
    // A thread cannot join itself, so a call made on the simulation thread, as simKilled may be,
    // skips the join. Clearing the record and the flag afterwards lets a later call, such as the
    // destructor's after simulationRelease(), pass without joining twice.
    if (!singleThreaded_ && threadStarted_ && simulationThread_.entry && currentThreadId() != simulationThreadId_) {
        joinThread(simulationThread_, nullptr);
        closeThread(simulationThread_);
        simulationThread_ = ThreadRecord{};
        threadStarted_ = false;
    }
    ENGINE_TRACE("SimulationEngine::destroy(); leave\n");
}

std::string SimulationEngine::lastErrorMessage() const {
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    return lastErrorMessage_;
}

// The text is stored before the state is released: a reader that sees the new errorState() then
// finds the matching message and not an older one.
void SimulationEngine::recordFailure(int32_t state, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(lastErrorMutex_);
        lastErrorMessage_ = text;
    }
    errorState_.store(state, std::memory_order_release);
}

// Bit 0x1000 of the verbose mask turns on lock tracing, and site is merely a label for the output.
// The line is printed before the lock is taken, so a thread stuck waiting still shows where.
void SimulationEngine::lockTraced(CriticalSectionMutex& mutex, const char* name, int site) {
    if (verbose_ & 0x1000) std::printf("    %s->lock() %d threadId=%d \n", name, site, static_cast<int>(currentThreadId()));
    mutex.lock();
}

void SimulationEngine::unlockTraced(CriticalSectionMutex& mutex, const char* name, int site) {
    if (verbose_ & 0x1000)
        std::printf("    %s->unlock() %d threadId=%d \n", name, site, static_cast<int>(currentThreadId()));
    mutex.unlock();
}

// The standard streams already reach the terminal or their redirection: there
// is no console to allocate.
void SimulationEngine::openConsole() {}

// ---------------------------------------------------------------- "dexamExec"

void SimulationEngine::pushRunEvent(const EngineEvent& event) {
    {
        std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
        // The run is counted before its event is queued, so dexamExecPort_runIfStopped() sees it
        // as on its way from this point. Clearing the stop mark records that this run is now the
        // latest request.
        ++runsQueued_;
        ++runsAsked_;
        stopQueuedSinceRun_ = false;
    }
    pushEvent(event, false);
}

void SimulationEngine::pushStopEvent() {
    {
        std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
        // Marked before the event goes out, so that a run asked for from now on is treated as
        // following this stop.
        stopQueuedSinceRun_ = true;
    }
    pushEvent(STOP, false);
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_run() {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_run();\n");
    // Returning OK means that the run is queued, not that it has begun.
    pushRunEvent(EngineEvent{RUN});
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_runIfStopped(const RunBound& bound) {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_runIfStopped();\n");
    // The bound goes with the run queued here: asked for behind a stop, this run starts only
    // once the run that stop ends has ended, and that run must not meet it.
    EngineEvent event{RUN};
    event.bound = bound;
    {
        // Under the lock that the start of a run takes: no run can begin between the test
        // and the count.
        std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
        // While a run is active or queued, a further one is refused unless a stop was queued
        // behind it. For example, during a run the sequence stop, runIfStopped, runIfStopped gives
        // OK for the first request, which clears the mark and counts one queued run, and
        // TargetBusy for the second.
        if ((execMode_ == veyapi::DEXAM_EXECMODE_Run || runsQueued_ != 0) && !stopQueuedSinceRun_)
            return veyapi::DEXAM_STATUS_TargetBusy;
        // The same bookkeeping as in pushRunEvent(), done here because the test and the count must
        // share one hold of the lock.
        ++runsQueued_;
        ++runsAsked_;
        stopQueuedSinceRun_ = false;
    }
    pushEvent(event, false);
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_stepCycle(uint64_t count) {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_stepCycle(0x%08llxX);\n", static_cast<unsigned long long>(count));
    EngineEvent event{STEP};
    event.stepCycleCount = count;
    pushRunEvent(event);
    return veyapi::DEXAM_STATUS_OK;
}

// The queued form keeps a stop in order behind the runs already asked for; the direct form acts at
// once and does not set the mark that runIfStopped looks at.
void SimulationEngine::stopStep() {
    if (!useSchedulerEventLoop_ || isSingleStepped())
        stop();
    else
        pushStopEvent();
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_stop() {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_stop();\n");
    stopStep();
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_reset(int32_t level) {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_reset(%d); enter\n", level);
    ENGINE_TRACE("SimulationEngine::dexamExecPort_stop();\n");
    stopStep();
    EngineEvent event{KESTEL_RESET};
    event.resetLevel = level;
    // The wait means that the caller gets control back only once the reset event has been dealt
    // with.
    pushEvent(event, true);
    ENGINE_TRACE("SimulationEngine::dexamExecPort_reset(%d); leave\n", level);
    return veyapi::DEXAM_STATUS_OK;
}

std::string SimulationEngine::dexamExecPort_getSystemProperty(const std::string& name) {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_getProperty: %s\n", name.c_str());
    if (systemControl.getProperty.isUnbound()) return std::string();
    return systemControl.getProperty(name);
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_getTargetInfo(veyapi::CAInterface* target,
                                                                    veyapi::DexamTargetInfo_t* out) {
    if (!target || !out) return veyapi::DEXAM_STATUS_IllegalArgument;
    // The maker runs while this lock is held, so it must not wait for another thread that calls
    // connectToTarget() or setTargetInfo(): those need the same lock.
    std::lock_guard<CriticalSectionMutex> lock(targetMapMutex);
    auto it = targetInfos_.find(target);
    if (it == targetInfos_.end() || !it->second) return veyapi::DEXAM_STATUS_IllegalArgument;
    *out = it->second();
    return veyapi::DEXAM_STATUS_OK;
}

uint32_t SimulationEngine::dexamExecPort_getExecMode() {
    lockTraced(execModeMutex, "execModeMutex", 716);
    const uint32_t mode = execMode_;
    unlockTraced(execModeMutex, "execModeMutex", 718);
    return mode;
}

// Returns with simulationStateMutex held, and the caller must give it back through
// dexamExecPort_releaseSimState(). An active run is first asked to stop, by the flag when
// single-stepped and otherwise through the scheduler, so that the lock need not wait for the run's
// natural end.
CriticalSectionMutex* SimulationEngine::dexamExecPort_lockSimState() {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_lockSimState\n");
    if (simulationRunning_.load(std::memory_order_acquire)) {
        if (isSingleStepped()) {
            lockTraced(stopSimulationMutex, "stopSimulationMutex", 733);
            stopRequested_.store(true, std::memory_order_release);
            unlockTraced(stopSimulationMutex, "stopSimulationMutex", 735);
        } else {
            scheduler->stop();
        }
    }
    lockTraced(simulationStateMutex, "simulationStateMutex", 743);
    return &simulationStateMutex;
}

// Only unlocks: a run that lockSimState stopped is not resumed here and has to be asked for again.
void SimulationEngine::dexamExecPort_releaseSimState() {
    ENGINE_TRACE("SimulationEngine::dexamExecPort_releaseSimState\n");
    unlockTraced(simulationStateMutex, "simulationStateMutex", 754);
}

veyapi::DexamReturn_t SimulationEngine::dexamExecPort_runRunnable(Runnable* runnable) {
    const bool trace = verbose_ & 0x2000;
    if (trace) std::printf("SimulationEngine::dexamExecPort_runRunnable(): enter\n");
    // On the simulation thread the work runs in place, since posting it and waiting would make the
    // thread wait for itself. In single-threaded mode the constructing thread's id is stored, so
    // calls from that thread take this path too.
    if (currentThreadId() == simulationThreadId_.load(std::memory_order_acquire)) {
        if (runnable) runnable->run();
    } else if (useSchedulerEventLoop_) {
        auto* event = new KestelRunnableDexamEvent(runnable);
        scheduler->pushAsyncEvent(event);
        if (event->waitForCompletion(0)) return veyapi::DEXAM_STATUS_TargetBusy;
    } else {
        // The built-in loop takes no events while a run is going on, so a waiting post would hang
        // until the run ended; the caller gets TargetBusy instead.
        if (dexamExecPort_getExecMode() == veyapi::DEXAM_EXECMODE_Run) return veyapi::DEXAM_STATUS_TargetBusy;
        EngineEvent event{RUN_RUNNABLE};
        event.runnable = runnable;
        // Only a pointer travels with the event. Waiting keeps the caller's object alive until it
        // has been used, which lets runOnSimulationThread() keep its wrapper on the stack.
        pushEvent(event, true);
    }
    if (trace) std::printf("SimulationEngine::dexamExecPort_runRunnable(): leave\n");
    return veyapi::DEXAM_STATUS_OK;
}

bool SimulationEngine::runOnSimulationThread(Runnable& work) {
    // An event the loop cancels, as it ends, reports no failure: only the work tells that it ran.
    struct Marked final : Runnable {
        explicit Marked(Runnable& w) : work(w) {}
        void run() override {
            // Set before the work is called, so it tells that the work was entered, not that it
            // finished.
            ran = true;
            work.run();
        }
        Runnable& work;
        bool ran = false;
    } marked(work);
    return dexamExecPort_runRunnable(&marked) == veyapi::DEXAM_STATUS_OK && marked.ran;
}

// ---------------------------------------------------------------- "simExec" and "systemControl"

void SimulationEngine::simExecPort_stop() {
    ENGINE_TRACE("SimulationEngine::simExecPort_stop();\n");
    // Acts directly and queues nothing: a component calling from inside a run needs the stop to
    // take effect during that run, not after it.
    if (!isSingleStepped()) {
        scheduler->stop();
    } else {
        lockTraced(stopSimulationMutex, "stopSimulationMutex", 836);
        stopRequested_.store(true, std::memory_order_release);
        unlockTraced(stopSimulationMutex, "stopSimulationMutex", 838);
    }
}

void SimulationEngine::simExecPort_stopAndFatalError(const std::string& text) {
    openConsole();
    std::printf("SimulationEngine::simExecPort_stopAndFatalError(%s);\n", text.c_str());
    std::fflush(stdout);
    // The text is printed and flushed whatever the verbose mask, before the shutdown begins. The
    // call then returns to its caller; it does not end the process.
    simExecPort_shutdown();
}

void SimulationEngine::simExecPort_shutdown() {
    ENGINE_TRACE("SimulationEngine::simExecPort_shutdown();\n");
    // Without the stop the SHUTDOWN event could be left behind a run that goes on. It is posted
    // without waiting because the caller may be the simulation thread, which would have to process
    // the event itself.
    simExecPort_stop();
    pushEvent(SHUTDOWN, false);
}

void SimulationEngine::simExecPort_simMessage(const char* text) {
    ENGINE_TRACE("SimulationEngine::simExecPort_simMessage(%s);\n", text ? text : "");
}

void SimulationEngine::simExecPort_simKilled() {
    ENGINE_TRACE("SimulationEngine::simExecPort_simKilled();\n");
    destroy();
}

veyapi::CAInterface* SimulationEngine::simExecPort_getGlobalInterface() {
    ENGINE_TRACE("SimulationEngine::simExecPort_getGlobalInterface();\n");
    return globalInterface_;
}

void SimulationEngine::systemControlPort_quit() {
    ENGINE_TRACE("SimulationEngine::systemControlPort_quit;\n");
    // Takes the same two steps as simExecPort_shutdown(), again without waiting for the event.
    simExecPort_stop();
    pushEvent(SHUTDOWN, false);
}

// ---------------------------------------------------------------- messages

void SimulationEngine::message(const std::string& text, int32_t level) {
    // A level outside the five known ones keeps an empty prefix, and its text is still delivered.
    const char* prefix = "";
    switch (level) {
    case WARNING: prefix = "WARNING: "; break;
    case INFO: prefix = "INFO: "; break;
    case DEBUG: prefix = "DEBUG: "; break;
    case ERROR: prefix = "ERROR: "; break;
    case FATAL_ERROR: prefix = "FATAL ERROR: "; break;
    default: break;
    }
    std::string built = prefix + text;
    ENGINE_TRACE("SimulationEngine::message(msg=%s, msgType=%d);\n", built.c_str(), level);
    // Flushing both streams first keeps earlier output ahead of whatever the receiver of the
    // message prints.
    std::fflush(stdout);
    std::fflush(stderr);
    const bool error = level == ERROR || level == FATAL_ERROR;
    // One receiver gets each message. With a simulation callback, errors go to the error callback
    // if there is one and the rest to simMessage. Without it the error callback is not consulted:
    // the text goes to the port if bound, else to standard output. So "bad" at ERROR arrives as
    // "ERROR: bad" in Error() in the first case and as "ERROR: bad" plus a newline at the port in
    // the second.
    if (simulationCallback_) {
        if (dexamErrorCallback_ && error) {
            ENGINE_TRACE("SimulationEngine::message(): calling dexamErrorCallback->Error()\n");
            dexamErrorCallback_->Error(veyapi::DEXAMFACT_SEVERITY_ERROR, veyapi::DEXAMFACT_ERROR_InstantiationFailed, 0,
                                       built.c_str());
        } else {
            simulationCallback_->simMessage(built.c_str());
        }
    } else if (dexamExec.callbackMessage.isUnbound()) {
        std::printf("%s\n", built.c_str());
        std::fflush(stdout);
    } else {
        // The port receives whole lines, so a newline is added unless one is there. The empty test
        // must come first, because back() on an empty string is undefined; an empty text with no
        // prefix gets that far.
        if (built.empty() || built.back() != '\n') built += '\n';
        dexamExec.callbackMessage(built);
    }
    // Only FATAL_ERROR ends the simulation, and only after the message has been delivered; ERROR
    // is reported and the run goes on.
    if (level == FATAL_ERROR) {
        ENGINE_TRACE("SimulationEngine::simExecPort_shutdown();\n");
        simExecPort_stop();
        pushEvent(SHUTDOWN, false);
    }
}

} // namespace kestel
