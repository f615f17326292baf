#pragma once
// What components, the engine and tools see of the scheduler: scheduler objects,
// callbacks, runnables, the component interface and the run-control view.

#include "framework/ca_interface_registry.h"

#include <cerrno>
#include <cstdint>

namespace kestel {

class AsyncEvent;
class AsyncIdler;

namespace v0_scheduler {

class FrequencySource;

// Base of every object handed to the scheduler.
class SchedulerObject {
public:
    virtual const char* name() const = 0;
    virtual ~SchedulerObject() = default;
};

class FrequencyObserver : public SchedulerObject {
public:
    virtual void frequencyChanged(FrequencySource* source) = 0;
    virtual void frequencySourceDestroyed(FrequencySource* source) = 0;
};

class FrequencySource : public SchedulerObject {
public:
    virtual void addFrequencyObserver(FrequencyObserver* observer) = 0;
    virtual void removeFrequencyObserver(FrequencyObserver* observer) = 0;
    virtual double getFrequency() const = 0;
};

class TimerCallback : public SchedulerObject {
public:
    // Answers the next interval in ticks; 0 leaves the timer unarmed.
    virtual uint64_t timerExpired() = 0;
};

// Runs once on the simulation thread after postCallback.
class SchedulerCallback : public SchedulerObject {
public:
    virtual void run() = 0;
};

// Property id of queryProperty: the stack size in bytes.
constexpr uint32_t kSchedulerRunnablePropertyStackSize = 128;
// The stack size of a thread whose runnable names none.
constexpr uint32_t kDefaultThreadStackSize = 0x200000;

// The work a scheduler thread runs.
class SchedulerRunnable : public SchedulerObject {
public:
    virtual void threadProc() = 0;
    // True when the runnable takes a stop request over and acknowledges it itself.
    virtual bool stopRequest() = 0;
    virtual void clearStopRequest() = 0;
    virtual bool queryProperty(uint32_t id, uint64_t* value) {
        (void)id;
        (void)value;
        return false;
    }
};

class Timer : public SchedulerObject {
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void cancel() = 0;
    virtual bool schedule(uint64_t ticks) = 0;
    virtual bool isArmed() const = 0;
    virtual uint64_t remainingTicks() const = 0;
};

class ThreadSignal : public SchedulerObject {
public:
    virtual void notify() = 0;
};

class SchedulerThread : public SchedulerObject {
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void start() = 0;
    virtual SchedulerRunnable* runnable() const = 0;
};

// "kestel.SchedulerInterfaceForComponents", revision 1 (the v1 form).
class SchedulerInterfaceForComponents : public veyapi::CAInterface {
public:
    virtual Timer* newTimer(const char* name, TimerCallback* callback) = 0;
    virtual SchedulerThread* newThread(const char* name, SchedulerRunnable* runnable) = 0;
    virtual ThreadSignal* newThreadSignal(const char* name) = 0;
    virtual void waitForSignal(ThreadSignal* signal) = 0;
    virtual void waitInClockTicks(uint64_t ticks, FrequencySource* source) = 0;
    virtual void setGlobalQuantumInClockTicks(uint64_t ticks, FrequencySource* source) = 0;
    virtual double globalQuantumSeconds() const = 0;
    virtual void setMinSyncLatencyInClockTicks(uint64_t ticks, FrequencySource* source) = 0;
    virtual double minSyncLatencySeconds() const = 0;
    virtual void addSynchronisationPointInClockTicks(uint64_t ticks, FrequencySource* source) = 0;
    virtual double nextSyncPointSeconds() = 0;
    virtual void syncStateSeconds(double* minSyncLatency, double* nextSyncPoint) = 0;
    // Thread-safe.
    virtual void postCallback(SchedulerCallback* callback) = 0;
    // Thread-safe: removes every queued occurrence.
    virtual void withdrawCallback(SchedulerCallback* callback) = 0;
    virtual double currentTimeSeconds() const = 0;
    // Thread-safe.
    virtual void stopRequest() = 0;
    virtual void stopAcknowledge(SchedulerRunnable* runnable) = 0;
};

} // namespace v0_scheduler

// Told when the simulation pauses and when it runs again.
class RunStateObserver {
public:
    virtual ~RunStateObserver() = default;
    virtual void notify_running() = 0;
    virtual void notify_stopped() = 0;
};

namespace v1_scheduler {

using v0_scheduler::SchedulerThread;

class SchedulerInterfaceForComponents : public v0_scheduler::SchedulerInterfaceForComponents {
public:
    virtual void wait(uint64_t ticks) = 0;
    virtual void setGlobalQuantum(uint64_t ticks) = 0;
    virtual uint64_t globalQuantum() const = 0;
    virtual void setMinSyncLatency(uint64_t ticks) = 0;
    virtual uint64_t minSyncLatency() const = 0;
    virtual void addSynchronisationPoint(uint64_t ticks) = 0;
    // The frequency source argument is ignored: results are scheduler ticks.
    virtual uint64_t getNextSyncPoint(v0_scheduler::FrequencySource* ignored = nullptr) = 0;
    virtual void syncState(uint64_t* minSyncLatency, uint64_t* nextSyncPoint) = 0;
    // Ticks from now to the earliest scheduled event (a timer's expiry, a waiting thread's
    // wake-up); kNoEvent when nothing is scheduled. A thread that runs ahead of time ends
    // its slice there, so that what the event changes reaches it at the event's time.
    static constexpr uint64_t kNoEvent = ~uint64_t{0};
    virtual uint64_t ticksToNextEvent() const { return kNoEvent; }
    // Told once when an event is scheduled before the watched time, which a thread running a
    // slice ahead of time sets to its slice's end: an event a device schedules during the
    // slice then ends it too. A null watcher ends the watch.
    class EventWatcher {
    public:
        virtual ~EventWatcher() = default;
        virtual void eventScheduledBefore() = 0;
    };
    virtual void watchEvents(EventWatcher* watcher, uint64_t until) {
        (void)watcher;
        (void)until;
    }
    // Makes `call(context)`, a host system call that may hold the simulation thread for good (an
    // open of a FIFO nobody writes, a read of a pipe that never speaks), so that the work another
    // thread hands the simulation thread meanwhile (a stop, a debugger's call) lets it go: answers
    // the call's result, or -1 with errno EINTR when such work came before the call or while it
    // waited, and the call did nothing. The caller then gives up its turn, for the work to be done,
    // and makes the call again when it runs on.
    virtual long hostCall(long (*call)(void* context), void* context) {
        for (;;) {
            const long result = call(context);
            if (result >= 0 || errno != EINTR) return result;
        }
    }
    virtual uint64_t currentTime(v0_scheduler::FrequencySource* ignored = nullptr) const = 0;
    virtual double simulatedTimeResolution() const = 0;
    virtual void setSimulatedTimeResolution(double seconds) = 0;
    virtual SchedulerThread* currentThread() const = 0;
    // Thread-safe.
    virtual void requestShutdown() = 0;
    virtual void mainEventLoop() = 0;
    // Thread-safe.
    virtual void setIdleHandler(AsyncIdler* handler) = 0;
    // Thread-safe.
    virtual void pushAsyncEvent(AsyncEvent* event) = 0;
    virtual void processAsyncEvents() = 0;
    virtual bool shutdownRequested() const = 0;
    virtual bool go() = 0;
    virtual void stop() = 0;
    virtual void addRunStateObserver(RunStateObserver* observer) = 0;
    virtual void removeRunStateObserver(RunStateObserver* observer) = 0;
};

} // namespace v1_scheduler

// A view for tests and tools: "kestel.SchedulerTestInterface", revision 0.
class SchedulerTestInterface : public veyapi::CAInterface {
public:
    virtual uint64_t currentTime(v0_scheduler::FrequencySource* ignored = nullptr) const = 0;
    virtual bool isRunning() const = 0;
    virtual bool hasPendingTimers() const = 0;
    // Moves time back to 0, keeping every armed timer's distance; answers the old time.
    virtual uint64_t rebaseTime() = 0;
};

// Work handed to the simulation thread by another host thread.
class AsyncEvent {
public:
    virtual ~AsyncEvent() = default;
    // On the simulation thread; true when the event loop must be left.
    virtual bool execute() = 0;
    // On the simulation thread, when the event loop shuts down with the event queued.
    virtual void cancel() = 0;
};

// Polled by the event loop while the simulation is paused.
class AsyncIdler {
public:
    virtual ~AsyncIdler() = default;
    virtual void poll() = 0;
    virtual uint32_t pollIntervalMs() = 0;
};

} // namespace kestel
