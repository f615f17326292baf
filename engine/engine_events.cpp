// Engine events, the simulation thread and the handlers that change the simulation.
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "engine/kestel_trace_manager.h"
#include "engine/simulation_engine.h"
#include "framework/simulation_singleton_registry.h"

namespace kestel {

// The do/while form makes a trace one statement, usable in an unbraced if. It reads verbose_, so
// it works only inside members of the engine, and its arguments are not evaluated while tracing is
// off; they must have no side effects.
#define ENGINE_TRACE(...)                       \
    do {                                        \
        if (verbose_) std::printf(__VA_ARGS__); \
    } while (0)

namespace {
// The sequences report the first text and the event guard and thread loop the second, so a message
// tells at which level an exception of unknown type was caught.
const char* const kUnknownModelError = "an unknown error has occurred inside the model";
const char* const kUnexpectedModelError = "an unexpected exception error has occurred inside the model\n";
} // namespace

// The result goes back to the scheduler's event loop, where true means leave the loop. An event
// without an engine does nothing and keeps the loop going.
bool KestelSimEngineAsyncEvent::action() { return engine_ ? engine_->processEventGuarded(event_) : false; }

void KestelSimEngineAsyncIdler::poll() { engine_->idlePoll(); }

uint32_t KestelSimEngineAsyncIdler::pollIntervalMs() {
    // Queued Ovren requests bring the interval down to 0, so the next poll follows at once and
    // does not wait out the normal idle interval.
    return engine_->ovrenQueued_.load(std::memory_order_acquire) ? 0 : intervalMs_.load(std::memory_order_relaxed);
}

void SimulationEngine::idlePoll() {
    if (!systemControl.idle.isUnbound()) systemControl.idle();
    processOvrenMessages();
}

// ---------------------------------------------------------------- posting

void SimulationEngine::pushEvent(const EngineEvent& event, bool wait) {
    const int code = static_cast<int>(event.code);
    ENGINE_TRACE("SimulationEngine::pushEvent(event=%d, waitForCompletion=%d); enter\n", code, wait ? 1 : 0);
    // Once the simulation is deleted no thread would run the event, so its completion is set here;
    // otherwise its poster would wait forever.
    if (simulationDeleted_.load(std::memory_order_acquire)) {
        ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): event ignored as simulation is deleted;\n", code);
        if (event.completion) event.completion->set();
        return;
    }
    // The simulation thread cannot wait for an event that only it can run.
    if (wait && !singleThreaded_ && currentThreadId() == simulationThreadId_.load(std::memory_order_acquire))
        wait = false;
    // With the scheduler's loop the event travels as an async event, and the built-in queue, its
    // closed flag and newEvent_ are not used.
    if (useSchedulerEventLoop_) {
        ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): using scheduler->pushAsyncEvent(KestelSimEngineAsyncEvent());\n",
                     code);
        auto* asyncEvent = new KestelSimEngineAsyncEvent(this, event, wait);
        scheduler->pushAsyncEvent(asyncEvent);
        if (wait) {
            ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): waiting for asyncEvent to complete ...\n", code);
            asyncEvent->waitForCompletion(0);
            ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): asyncEvent completed\n", code);
        }
    } else {
        bool closed;
        if (singleThreaded_) {
            ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): using single threaded mode, processing event "
                         "synchronously now\n",
                         code);
        } else {
            ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): using built-in evel loop: pushing event\n", code);
        }
        lockTraced(eventQueueMutex, "eventQueueMutex", 1842);
        // The closed flag is read under the same lock as the push. An event therefore either lands
        // before drainBuiltInQueue swaps the queue out, and is released there, or finds the queue
        // closed and is released below.
        closed = queueClosed_;
        if (!closed) eventQueue_.push_back(event);
        unlockTraced(eventQueueMutex, "eventQueueMutex", 1844);
        if (closed) {
            if (event.completion) event.completion->set();
        } else if (singleThreaded_) {
            // Without a simulation thread the poster drains the queue itself. When the post comes
            // from inside a running drain, runThread returns at once and the outer loop picks the
            // event up later.
            runThread();
        } else {
            ENGINE_TRACE("SimulationEngine::pushEvent(event=%d): newEvent->SetEvent\n", code);
            // The signal comes after the event is in the queue and the lock is free, so the woken
            // thread finds the event.
            newEvent_.set();
        }
        if (wait) {
            if (singleThreaded_) {
                pushEvent(COMPLETION, false);
            } else {
                // Each waiting poster has its own completion, queued behind its event.
                PostCompletion done;
                // The queue is first in, first out, so this completion is reached only after the
                // event before it has been handled. It points to a local object, which stays valid
                // because this thread does not leave the block until it is set. If the queue
                // closes meanwhile, the closing path sets it.
                EngineEvent completion{COMPLETION};
                completion.completion = &done;
                pushEvent(completion, false);
                done.wait();
            }
        }
    }
    ENGINE_TRACE("SimulationEngine::pushEvent(event=%d, waitForCompletion=%d); leave\n", code, wait ? 1 : 0);
}

// ---------------------------------------------------------------- the simulation thread

void SimulationEngine::drainBuiltInQueue() {
    std::deque<EngineEvent> left;
    {
        std::lock_guard<CriticalSectionMutex> lock(eventQueueMutex);
        // Closing and emptying happen in one critical section, so no event can slip in between and
        // be left behind. The completions are set after the lock is released, because a woken
        // poster may post again.
        queueClosed_ = true;
        left.swap(eventQueue_);
    }
    for (const EngineEvent& e : left)
        if (e.completion) e.completion->set();
}

void SimulationEngine::runThread() {
    // Single-threaded: one poster drains at a time and the others wait for it;
    // a post made by the drain itself is left to the loop already under way.
    std::unique_lock<CriticalSectionMutex> drain(singleThreadMutex_, std::defer_lock);
    // The depth test is what tells a nested call from a new poster: the thread that already drains
    // gets through the lock again and sees a depth above 0, while another thread is held at the
    // lock until the drain ends.
    if (singleThreaded_) {
        drain.lock();
        if (singleThreadDepth_ > 0) return;
        ++singleThreadDepth_;
    }
    ENGINE_TRACE("SimulationEngine::runThread(); enter\n");
    // pushEvent compares against this id to drop a wait that the simulation thread would make on
    // itself, so it has to be stored before the first event runs.
    simulationThreadId_.store(currentThreadId(), std::memory_order_release);
    ovrenConnection_ = ovrenInterface_.obtainOvrenCoreConnection();
    try {
        // The scheduler's loop replaces the one below; its events come back through
        // KestelSimEngineAsyncEvent::action and processEventGuarded.
        if (useSchedulerEventLoop_) {
            ENGINE_TRACE("SimulationEngine::runThread(): scheduler->mainEventLoop();\n");
            scheduler->mainEventLoop();
            ENGINE_TRACE("SimulationEngine::runThread(); leave (after scheduler->mainEventLoop())\n");
            return;
        }
        while (!simulationDeleted_.load(std::memory_order_acquire)) {
            try {
                lockTraced(stopSimulationMutex, "stopSimulationMutex", 996);
                // A stop request left over from an earlier event must not end the next run before
                // it begins. The flag is changed under stopSimulationMutex, as in stop and the
                // mode changes.
                stopRequested_.store(false, std::memory_order_release);
                unlockTraced(stopSimulationMutex, "stopSimulationMutex", 998);
                lockTraced(eventQueueMutex, "eventQueueMutex", 1001);
                if (!eventQueue_.empty()) {
                    // The event is copied and removed, and the lock released, before it is
                    // handled: handlers post events themselves and would otherwise need the queue
                    // lock while it is held.
                    EngineEvent event = eventQueue_.front();
                    eventQueue_.pop_front();
                    unlockTraced(eventQueueMutex, "eventQueueMutex", 1008);
                    processEventGuarded(event);
                    if (simulationDeleted_.load(std::memory_order_acquire)) break;
                } else {
                    unlockTraced(eventQueueMutex, "eventQueueMutex", 1016);
                    // A drain ends when the queue is empty; in single-threaded mode the poster has
                    // to get its thread back.
                    if (singleThreaded_) break;
                    processOvrenMessages();
                    if (!systemControl.idle.isUnbound()) {
                        systemControl.idle();
                        // With an idle hook the thread wakes at least every 50 ms to call it
                        // again, and at once when Ovren requests are queued. Without a hook it
                        // sleeps until pushEvent signals newEvent_.
                        newEvent_.waitFor(ovrenQueued_.load(std::memory_order_acquire) ? 0 : 50);
                    } else {
                        newEvent_.waitForever();
                    }
                }
            } catch (const std::exception& e) {
                // An exception ends only this pass of the loop. The failure is recorded and the
                // thread goes on to the next event, so later posters are still served.
                recordFailure(2, e.what());
            } catch (...) {
                recordFailure(3, kUnexpectedModelError);
                message(kUnexpectedModelError, ERROR);
                rootComponent_ = nullptr;
            }
        }
        // The loop has ended for good, so the events still queued are discarded and their waiting
        // posters released.
        if (simulationDeleted_.load(std::memory_order_acquire)) drainBuiltInQueue();
    } catch (...) {
        // Nothing may leave the simulation thread: record it and release every poster.
        std::string text = kUnexpectedModelError;
        // Rethrowing inside the handler recovers the type of the exception, so that its what() can
        // be added to the text when it has one.
        try {
            throw;
        } catch (const std::exception& e) {
            text += std::string("  what: ") + e.what() + "\n";
        } catch (...) {
        }
        recordFailure(3, text);
        message(text, ERROR);
        // The scheduler's loop has no queue to close here. Marking the simulation deleted makes
        // pushEvent complete later posts itself, and the scheduler is asked to shut down.
        if (useSchedulerEventLoop_) {
            simulationDeleted_.store(true, std::memory_order_release);
            scheduler->requestShutdown();
        } else {
            drainBuiltInQueue();
        }
    }
    if (singleThreaded_) --singleThreadDepth_;
}

// Runs one event and keeps its exceptions from reaching the event loop. The outcome of a failed
// event is false, so the scheduler stays in its loop. Failures are recorded with 2 when the
// exception carries a text and with 3 when its type is unknown.
bool SimulationEngine::processEventGuarded(const EngineEvent& event) {
    try {
        return processEvent(event);
    } catch (const std::exception& e) {
        recordFailure(2, e.what());
    } catch (...) {
        recordFailure(3, kUnexpectedModelError);
        message(kUnexpectedModelError, ERROR);
    }
    // A failed event still releases the one who waits for it.
    if (event.code == COMPLETION && event.completion) event.completion->set();
    return false;
}

// Carries out one event on the thread that runs the loop. True tells the scheduler to leave its
// event loop, which DESTROY and STOP need; the built-in loop ignores the result and watches
// simulationDeleted_ instead.
bool SimulationEngine::processEvent(const EngineEvent& event) {
    const int code = static_cast<int>(event.code);
    ENGINE_TRACE("SimulationEngine::processEvent(%d); enter\n", code);
    switch (event.code) {
    case INITIALISE: initialiseSequence(); break;
    case KESTEL_RESET:
        // The level is stored as well as used, so the engine keeps the level of the latest reset.
        resetLevel_ = event.resetLevel;
        resetSequence(resetLevel_);
        break;
    case STEP:
        stepCycleCount_ = event.stepCycleCount;
        simulationStepCycles(stepCycleCount_);
        break;
    case RUN: simulationRun(event.bound); break;
    case MODE_CHANGE_STOP: modeChangeStop(); break;
    case DESTROY:
        // This event can arrive in the middle of a run, since a long step handles async events
        // between cycles. Deleting the tree now would pull it from under the model code still on
        // the stack, so DESTROY is posted again and the run asked to stop.
        if (simulationRunning_.load(std::memory_order_acquire)) {
            ENGINE_TRACE("SimulationEngine::processEvent(DESTROY): simulation is still running, waiting for it to "
                         "stop, re-injecting DESTROY event until DERSTROY gets scheduled by "
                         "StandaloneScheduler::mainEventLoop()\n");
            pushEvent(DESTROY, false);
            scheduler->stop();
            return true;
        }
        destroySequence();
        // The flag goes up only after the tree is gone. From then on pushEvent drops events, and
        // the built-in loop ends and drains its queue.
        simulationDeleted_.store(true, std::memory_order_release);
        if (useSchedulerEventLoop_) scheduler->requestShutdown();
        ENGINE_TRACE("SimulationEngine::processEvent(%d); leave (terminated simulation thread) (return true: "
                     "scheduler will leave event loop)\n",
                     code);
        return true;
    case STOP:
        stop();
        ENGINE_TRACE("SimulationEngine::processEvent(%d); STOP: leave (return true: scheduler will leave event loop)\n",
                     code);
        return true;
    case SHUTDOWN:
        // The exchange lets only the first SHUTDOWN reach the callback; initialiseSequence clears
        // the flag again for a new simulation.
        if (!shutdownDone_.exchange(true, std::memory_order_acq_rel)) {
            ENGINE_TRACE("SimulationEngine::processEvent(%d): SHUTDOWN;\n", code);
            if (simulationCallback_) simulationCallback_->simShutdown();
        }
        break;
    case COMPLETION:
        // The event does no work of its own. Its place in the queue is what matters, since
        // everything posted before it has been handled by now.
        if (event.completion) event.completion->set();
        break;
    case RUN_RUNNABLE:
        pendingRunnable_ = event.runnable;
        if (pendingRunnable_) pendingRunnable_->run();
        break;
    default: break;
    }
    ENGINE_TRACE("SimulationEngine::processEvent(%d); leave (return false: scheduler will stay in event loop)\n", code);
    return false;
}

// ---------------------------------------------------------------- the sequences

void SimulationEngine::initialiseSequence() {
    shutdownDone_.store(false, std::memory_order_release);
    // The flag stays false until the whole sequence has succeeded. After a failure halfway,
    // destroySequence sees it false and deletes the tree without disconnect or terminate.
    initialised_.store(false, std::memory_order_release);
    // With a tree already built, INITIALISE only adds to the connection count: two in a row build
    // one tree and leave the count 2 higher.
    if (!rootComponent_) {
        try {
            createOvrenInstance();
            startOvrenServer();
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALISE: instantiate(...);\n");
            rootComponent_ = componentFactory_
                                 ? componentFactory_->instantiate(instanceName_, simulationContext_, parameterValues_)
                                 : nullptr;
            // A factory that builds nothing gives a simulation without components.
            if (rootComponent_) systemControl.connectTo(rootComponent_->findPort("$control"));
            // The idle pass also hands queued Ovren requests to the components' instances.
            if (useSchedulerEventLoop_ && (!systemControl.idle.isUnbound() || ovrenConnection_)) {
                asyncIdler_ = new KestelSimEngineAsyncIdler(this);
                scheduler->setIdleHandler(asyncIdler_);
            }
            isSingleStepped_.store(!systemControl.getProperty.isUnbound() &&
                                       systemControl.getProperty("is_single_stepped") == "1",
                                   std::memory_order_release);
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALIZE: configure(...);\n");
            // The order matters to the components: they get their parameters first, then set
            // themselves up, then connect, and only then publish their debug views. The reset
            // comes after all of these, so it can already act across connections.
            if (!systemControl.configure.isUnbound()) systemControl.configure(parameterValues_);
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALIZE: init();\n");
            if (!systemControl.init.isUnbound()) systemControl.init();
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALIZE: interconnect();\n");
            if (!systemControl.interconnect.isUnbound()) systemControl.interconnect();
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALIZE: populateDexamMap();\n");
            if (!systemControl.populateDexamMap.isUnbound()) systemControl.populateDexamMap(treeDexamMap_, std::string());
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALIZE: creating KESTELTraceManager\n");
            // The trace manager is built from the map that populateDexamMap has just filled, so it
            // cannot be created earlier.
            traceManager_ = new KestelTraceManager(treeDexamMap_);
            syltRegistryComponent.RegisterInterface("SystemTraceInterface1", 0, traceManager_);
            for (const auto& [name, object] : treeDexamMap_) {
                veyapi::CAInterface* dexam = object ? object->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr)
                                                    : nullptr;
                // Null objects and those without the interface stay out of targetMap_, so a lookup
                // there never yields a null target.
                if (!dexam) continue;
                lockTraced(targetMapMutex, "targetMapMutex", 1491);
                targetMap_[name] = dexam;
                unlockTraced(targetMapMutex, "targetMapMutex", 1493);
            }
            createOvrenComponents();
            ENGINE_TRACE("SimulationEngine::runThread(): INITIALIZE: reset(HARD);\n");
            if (!systemControl.reset.isUnbound()) systemControl.reset(0);
            loadOvrenPlugins();
        } catch (const std::exception& e) {
            recordFailure(2, e.what());
            // The count below is not raised, and initialised_ stays false.
            return;
        } catch (...) {
            recordFailure(3, kUnknownModelError);
            std::printf("ERROR (initialize): %s\n", kUnknownModelError);
            message(kUnknownModelError, ERROR);
            return;
        }
    }
    initialised_.store(true, std::memory_order_release);
    std::lock_guard<CriticalSectionMutex> lock(simConnectCountMutex);
    ++simConnectCount_;
}

namespace {

// Atomic because it is shared by the simulations of the process, and each reads it on its own
// simulation thread while another thread may set it.
std::atomic<bool> gLeaveTreesToExit{false};

// The trees left to the exit stay reachable, so that a leak checker sees them as kept.
void keepUntilExit(ComponentBase* tree) {
    static std::mutex lock;
    // The vector is allocated and never deleted, so no static destructor takes it away and the
    // trees in it are still reachable while the process exits.
    static auto* kept = new std::vector<ComponentBase*>;
    std::lock_guard<std::mutex> hold(lock);
    kept->push_back(tree);
}

} // namespace

void SimulationEngine::leaveTerminatedTreesToExit(bool leave) { gLeaveTreesToExit.store(leave); }

// Takes the tree down in reverse dependency order: the debug views and maps that point into it go
// first, then the idle handler, then the tree itself, and the trace manager last. Without a tree
// it does nothing, so a second DESTROY is harmless.
void SimulationEngine::destroySequence() {
    ENGINE_TRACE("SimulationEngine::runThread(): DESTROY;\n");
    if (!rootComponent_) return;
    // Their debug views go with the tree.
    stopOvrenPump();
    ovrenComponents_.clear();
    lockTraced(targetMapMutex, "targetMapMutex", 1519);
    targetMap_.clear();
    unlockTraced(targetMapMutex, "targetMapMutex", 1521);
    treeDexamMap_.clear();
    // The tree's idle work ends with the tree.
    if (scheduler) scheduler->setIdleHandler(nullptr);
    bool terminated = false;
    try {
        if (initialised_.load(std::memory_order_acquire)) {
            ENGINE_TRACE("SimulationEngine::runThread(): DESTROY: disconnect;\n");
            if (!systemControl.disconnect.isUnbound()) systemControl.disconnect();
            ENGINE_TRACE("SimulationEngine::runThread(): DESTROY: terminate;\n");
            if (!systemControl.terminate.isUnbound()) {
                systemControl.terminate();
                releaseSimulationSingletonRegistry(simulationContext_);
                // Set only after terminate has returned. A tree that was never initialised, or has
                // no terminate bound, is therefore deleted even when trees are to be left to the
                // exit.
                terminated = true;
            }
        }
        if (terminated && gLeaveTreesToExit.load())
            keepUntilExit(rootComponent_);
        else
            delete rootComponent_;
    } catch (const std::exception& e) {
        recordFailure(2, e.what());
        std::printf("SimulationEngine::RuntThread(): DESTROY: Exception has occurred: %s\n", e.what());
    } catch (...) {
        recordFailure(3, kUnknownModelError);
        std::printf("ERROR (destroy): %s\n", kUnknownModelError);
        message(kUnknownModelError, ERROR);
    }
    // Cleared after a failure too, so that a later INITIALISE builds a new tree and does not take
    // up a half-destroyed one.
    rootComponent_ = nullptr;
    syltRegistryComponent.UnregisterInterface("SystemTraceInterface1");
    // The manager is unregistered first, so nobody can look it up in the registry once it is
    // deleted.
    delete traceManager_;
    traceManager_ = nullptr;
}

void SimulationEngine::resetSequence(int32_t level) {
    ENGINE_TRACE("SimulationEngine::runThread(): KESTEL_RESET;\n");
    try {
        if (!systemControl.reset.isUnbound()) systemControl.reset(level);
    } catch (const std::exception& e) {
        recordFailure(2, e.what());
        std::printf("SimulationEngine::RuntThread(): RESET: Exception has occurred: %s\n", e.what());
    } catch (...) {
        recordFailure(3, kUnknownModelError);
        std::printf("ERROR (reset): %s\n", kUnknownModelError);
        message(kUnknownModelError, ERROR);
    }
    // The debuggers are told even when the model's reset threw. The stop callback follows without
    // a look at execMode_, so that they refresh their state after a reset.
    if (!dexamExec.callbackReset.isUnbound()) dexamExec.callbackReset(level);
    if (!dexamExec.callbackModeChangeStop.isUnbound()) dexamExec.callbackModeChangeStop();
}

// ---------------------------------------------------------------- run, step and stop

void SimulationEngine::simulationRun(const RunBound& bound) {
    ENGINE_TRACE("SimulationEngine::simulationRun(); enter\n");
    {
        std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
        // This RUN is handled inside a run already under way, so there is nothing to start. It
        // still counted as queued and has to be taken off, or runsQueued_ would stay too high; its
        // bound is not applied.
        if (execMode_ == veyapi::DEXAM_EXECMODE_Run) {
            if (runsQueued_ != 0) --runsQueued_;
            return;
        }
    }
    // The bound must be in place before the scheduler starts, as the run could otherwise pass it.
    if (bound.taker) bound.taker->takeBound(bound.count, bound.inCycles);
    modeChangeRun();
    try {
        // modeChangeRun has just cleared the flag unless the engine is being destroyed, so this
        // catches a destruction in progress or a stop that came since.
        if (!stopRequested_.load(std::memory_order_acquire)) {
            if (isSingleStepped()) {
                while (!stopRequested_.load(std::memory_order_acquire)) simulationStepSingleCycle();
            } else {
                lockTraced(simulationStateMutex, "simulationStateMutex", 1692);
                try {
                    scheduler->go();
                } catch (...) {
                    // The mutex is locked by hand and not by a guard, so it has to be released
                    // here before the exception moves on.
                    unlockTraced(simulationStateMutex, "simulationStateMutex", 1700);
                    throw;
                }
                unlockTraced(simulationStateMutex, "simulationStateMutex", 1704);
            }
        }
    } catch (const std::exception& e) {
        ENGINE_TRACE("SimulationEngine::simulationRun(); caught exception (what=%s)\n", e.what());
        simulationStoppedMessage(e.what());
    } catch (...) {
        ENGINE_TRACE("SimulationEngine::simulationRun(); caught ... exception\n");
        simulationStoppedMessage("(unknown exception)");
    }
    // Reached after a normal end and after an exception alike, so the mode never stays at Run once
    // the run is over.
    modeChangeStop();
    ENGINE_TRACE("SimulationEngine::simulationRun(); leave\n");
}

void SimulationEngine::simulationStepCycles(uint64_t count) {
    ENGINE_TRACE("SimulationEngine::simulationStepCycles(%llxd); enter\n", static_cast<unsigned long long>(count));
    modeChangeRun();
    try {
        uint32_t counter = 0;
        // A count of 0 steps nothing but still passes through both mode changes. A stop request
        // ends the loop between two cycles and drops the cycles left.
        while (!stopRequested_.load(std::memory_order_acquire) && count != 0) {
            simulationStepSingleCycle();
            --count;
            // Without this, events such as STOP would wait until a long step is over. The counter
            // starts at 0 and is compared before it is raised, so events are handled after cycle
            // 10001, then after cycle 20001, and so on every 10000 cycles.
            if (useSchedulerEventLoop_ && counter == 10000) {
                scheduler->processAsyncEvents();
                counter = 0;
            }
            ++counter;
        }
    } catch (const std::exception& e) {
        ENGINE_TRACE("SimulationEngine::simulationStepCycles(...); caught exception (what=%s)\n", e.what());
        simulationStoppedMessage(e.what());
    } catch (...) {
        ENGINE_TRACE("SimulationEngine::simulationStepCycles(...); caught ... exception\n");
        simulationStoppedMessage("(unknown exception)");
    }
    modeChangeStop();
    ENGINE_TRACE("SimulationEngine::simulationStepCycles(...); leave\n");
}

void SimulationEngine::simulationStepSingleCycle() {
    ENGINE_TRACE("SimulationEngine::simulationStepSingleCycle(); enter\n");
    lockTraced(simulationStateMutex, "simulationStateMutex", 1733);
    try {
        if (!systemControl.step.isUnbound()) systemControl.step();
    } catch (...) {
        unlockTraced(simulationStateMutex, "simulationStateMutex", 1743);
        throw;
    }
    unlockTraced(simulationStateMutex, "simulationStateMutex", 1748);
    ENGINE_TRACE("SimulationEngine::simulationStepSingleCycle(); leave\n");
}

void SimulationEngine::stop() {
    if (simulationRunning_.load(std::memory_order_acquire)) {
        ENGINE_TRACE("SimulationEngine::dexamExecPort_stop(): simulator is running, stopping it\n");
        // A single-stepped run does not go through scheduler->go(), so the flag set below is what
        // ends its loop. In the other case the scheduler has to be stopped as well.
        if (!isSingleStepped()) scheduler->stop();
        lockTraced(stopSimulationMutex, "stopSimulationMutex", 1628);
        stopRequested_.store(true, std::memory_order_release);
        unlockTraced(stopSimulationMutex, "stopSimulationMutex", 1630);
    } else {
        ENGINE_TRACE("SimulationEngine::dexamExecPort_stop(): simulator is not running, only sending STOP callback to "
                     "update debuggers\n");
        // The mode change belongs on the simulation thread. With the scheduler's loop it is made
        // directly; with the built-in loop it is posted.
        if (useSchedulerEventLoop_)
            modeChangeStop();
        else
            pushEvent(MODE_CHANGE_STOP, false);
    }
}

void SimulationEngine::modeChangeRun() {
    ENGINE_TRACE("SimulationEngine::modeChangeRun();\n");
    // Remembers the outcome until the locks are free. The callbacks run outside execModeMutex, so
    // a debugger may call back into the engine from them, and a mode that was already Run is not
    // announced twice.
    bool changed = false;
    lockTraced(execModeMutex, "execModeMutex", 1212);
    if (execMode_ != veyapi::DEXAM_EXECMODE_Run) {
        execMode_ = veyapi::DEXAM_EXECMODE_Run;
        changed = true;
    }
    // The RUN or STEP event that starts the run is no longer on its way: it is under way, in
    // one step with the mode, so that a runIfStopped between the two finds it busy.
    if (runsQueued_ != 0) --runsQueued_;
    unlockTraced(execModeMutex, "execModeMutex", 1218);
    lockTraced(stopSimulationMutex, "stopSimulationMutex", 1222);
    simulationRunning_.store(true, std::memory_order_release);
    // During destruction the request has to survive, or the run that is just starting would ignore
    // it and hold the destruction up.
    if (!destroying_.load(std::memory_order_acquire)) stopRequested_.store(false, std::memory_order_release);
    unlockTraced(stopSimulationMutex, "stopSimulationMutex", 1226);
    if (changed && !dexamExec.callbackModeChangeRun.isUnbound()) dexamExec.callbackModeChangeRun();
    if (changed) notifyOvrenRunState();
}

void SimulationEngine::modeChangeStop() {
    ENGINE_TRACE("SimulationEngine::modeChangeStop(); enter\n");
    bool changed = false;
    lockTraced(execModeMutex, "execModeMutex", 1245);
    if (execMode_ != veyapi::DEXAM_EXECMODE_Stop) {
        execMode_ = veyapi::DEXAM_EXECMODE_Stop;
        changed = true;
    }
    unlockTraced(execModeMutex, "execModeMutex", 1251);
    // Listeners hear of the stop while simulationRunning_ is still true; a stop they ask for in
    // the callback takes the running branch and its request is cleared again below.
    if (changed && !dexamExec.callbackModeChangeStop.isUnbound()) dexamExec.callbackModeChangeStop();
    if (changed) notifyOvrenRunState();
    lockTraced(stopSimulationMutex, "stopSimulationMutex", 1261);
    simulationRunning_.store(false, std::memory_order_release);
    if (!destroying_.load(std::memory_order_acquire)) stopRequested_.store(false, std::memory_order_release);
    unlockTraced(stopSimulationMutex, "stopSimulationMutex", 1265);
    ENGINE_TRACE("SimulationEngine::modeChangeStop(); leave\n");
}

// Tells why a run ended with an exception. The text goes to the connected debugger, or to standard
// output when no one listens to messages.
void SimulationEngine::simulationStoppedMessage(const std::string& text) {
    ENGINE_TRACE("SimulationEngine::simulationStoppedMessage(%s);\n", text.c_str());
    const std::string built = "Simulation stopped: " + text + "\n";
    if (dexamExec.callbackMessage.isUnbound())
        std::printf("%s\n", built.c_str());
    else
        dexamExec.callbackMessage(built);
}

} // namespace kestel
