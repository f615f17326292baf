#pragma once
// The one scheduler of a simulation: simulated time, timers, the coroutine
// threads of the components, run control, the quantum and synchronisation
// points, and the event loop through which other host threads reach the
// simulation thread.

#include "engine/coroutine.h"
#include "engine/host_call_gate.h"
#include "engine/scheduler_interface.h"
#include "framework/host_os.h"
#include "trace/checkpoint_interfaces.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestel {

class StandaloneScheduler;
class StandaloneSchedulerThread;
class StandaloneSchedulerThreadSignal;

// A coroutine thread of the scheduler.
class Thread : public Coroutine {
public:
    Thread(const char* name, uint32_t stackSize, StandaloneScheduler* scheduler,
           StandaloneSchedulerThread* owner, v0_scheduler::SchedulerRunnable* runnable);
    void run() override;

    StandaloneScheduler* scheduler;
    StandaloneSchedulerThread* owner;             // null for the built-in coroutines
    v0_scheduler::SchedulerRunnable* runnable;    // null for the built-in coroutines
    Thread* next = nullptr;                       // link in the ready queue or one signal's wait list
    int references = 1;
};

// A first-in first-out list of threads linked through Thread::next; a thread
// is in at most one such list at a time.
struct ThreadQueue {
    Thread* head = nullptr;
    Thread* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void append(Thread* t) {
        t->next = nullptr;
        (tail ? tail->next : head) = t;
        tail = t;
    }
    void prepend(Thread* t) {
        t->next = head;
        head = t;
        if (!tail) tail = t;
    }
    // The first thread, taken out; null when empty.
    Thread* popFront() {
        Thread* t = head;
        if (!t) return nullptr;
        head = t->next;
        if (!head) tail = nullptr;
        t->next = nullptr;
        return t;
    }
    bool contains(const Thread* t) const {
        for (const Thread* p = head; p; p = p->next)
            if (p == t) return true;
        return false;
    }
    // Takes `t` out when it is in the list.
    void remove(Thread* t) {
        Thread* prev = nullptr;
        for (Thread* p = head; p; prev = p, p = p->next) {
            if (p != t) continue;
            (prev ? prev->next : head) = p->next;
            if (tail == p) tail = prev;
            p->next = nullptr;
            return;
        }
    }
    // Moves every thread of `other`, in order, to the end of this list.
    void appendAll(ThreadQueue& other) {
        if (!other.head) return;
        (tail ? tail->next : head) = other.head;
        tail = other.tail;
        other.head = other.tail = nullptr;
    }
};

// Heads the ready queue after construction and dispatches for ever.
class GoThread : public Thread {
public:
    explicit GoThread(StandaloneScheduler* scheduler);
    void run() override;
};

// Receives control from every thread that ends and reaps it.
class AbortThread : public Thread {
public:
    explicit AbortThread(StandaloneScheduler* scheduler);
    void run() override;
};

class StandaloneSchedulerTimer : public v0_scheduler::Timer {
public:
    StandaloneSchedulerTimer(StandaloneScheduler* scheduler, const char* name,
                             v0_scheduler::TimerCallback* callback);
    ~StandaloneSchedulerTimer() override;

    const char* name() const override { return name_.c_str(); }
    void setFrequency(v0_scheduler::FrequencySource* source) override;
    void cancel() override;
    bool schedule(uint64_t ticks) override;
    bool isArmed() const override { return armed_; }
    uint64_t remainingTicks() const override;

private:
    friend class StandaloneScheduler;
    StandaloneScheduler* scheduler_;
    uint64_t interval_ = 0;
    uint64_t expiry_ = 0;
    bool armed_ = false;
    v0_scheduler::TimerCallback* callback_;
    std::string name_;
    size_t heapIndex_ = 0;   // position in the pending heap while armed
    uint64_t sequence_ = 0;  // insertion order among equal expiries
    Thread* waiting_ = nullptr;
};

// The runnable with which the dispatcher acknowledges a stop request itself.
class ClearStopRequestProxy : public v0_scheduler::SchedulerRunnable {
public:
    explicit ClearStopRequestProxy(StandaloneScheduler* scheduler) : scheduler_(scheduler) {}
    const char* name() const override { return "StandloneScheduler/ClearStopRequestProxy"; }
    void threadProc() override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override;

private:
    StandaloneScheduler* scheduler_;
};

class StandaloneSchedulerThread : public v1_scheduler::SchedulerThread {
public:
    StandaloneSchedulerThread(StandaloneScheduler* scheduler, const char* name,
                              v0_scheduler::SchedulerRunnable* runnable);
    ~StandaloneSchedulerThread() override;

    const char* name() const override { return name_.c_str(); }
    void setFrequency(v0_scheduler::FrequencySource* source) override;
    void start() override;
    v0_scheduler::SchedulerRunnable* runnable() const override { return runnable_; }

private:
    friend class StandaloneScheduler;
    std::string name_;
    v0_scheduler::SchedulerRunnable* runnable_;
    Thread* coroutine_ = nullptr;
    StandaloneScheduler* scheduler_;
    std::unique_ptr<StandaloneSchedulerTimer> timer_;
};

class StandaloneSchedulerThreadSignal : public v0_scheduler::ThreadSignal {
public:
    StandaloneSchedulerThreadSignal(StandaloneScheduler* scheduler, const char* name);
    ~StandaloneSchedulerThreadSignal() override;

    const char* name() const override { return name_.c_str(); }
    void notify() override;

private:
    friend class StandaloneScheduler;
    ThreadQueue waiting_;
    StandaloneScheduler* scheduler_;
    std::string name_;
};

class StandaloneScheduler : public v1_scheduler::SchedulerInterfaceForComponents,
                            public SchedulerTestInterface,
                            public cp::Serializable {
public:
    // `parent` answers every ObtainInterface request (may be null).
    explicit StandaloneScheduler(veyapi::CAInterface* parent);
    ~StandaloneScheduler() override;

    StandaloneScheduler(const StandaloneScheduler&) = delete;
    StandaloneScheduler& operator=(const StandaloneScheduler&) = delete;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision,
                                         uint32_t* actualRevision) override;

    // Component interface.
    v0_scheduler::Timer* newTimer(const char* name, v0_scheduler::TimerCallback* callback) override;
    v1_scheduler::SchedulerThread* newThread(const char* name, v0_scheduler::SchedulerRunnable* runnable) override;
    v0_scheduler::ThreadSignal* newThreadSignal(const char* name) override;
    void waitForSignal(v0_scheduler::ThreadSignal* signal) override;
    void waitInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) override;
    void setGlobalQuantumInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) override;
    double globalQuantumSeconds() const override;
    void setMinSyncLatencyInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) override;
    double minSyncLatencySeconds() const override;
    void addSynchronisationPointInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) override;
    double nextSyncPointSeconds() override;
    void syncStateSeconds(double* minSyncLatency, double* nextSyncPoint) override;
    void postCallback(v0_scheduler::SchedulerCallback* callback) override;
    void withdrawCallback(v0_scheduler::SchedulerCallback* callback) override;
    double currentTimeSeconds() const override;
    void stopRequest() override;
    void stopAcknowledge(v0_scheduler::SchedulerRunnable* runnable) override;
    void wait(uint64_t ticks) override;
    void setGlobalQuantum(uint64_t ticks) override;
    uint64_t globalQuantum() const override { return globalQuantum_; }
    void setMinSyncLatency(uint64_t ticks) override;
    uint64_t minSyncLatency() const override { return minSyncLatency_; }
    void addSynchronisationPoint(uint64_t ticks) override;
    uint64_t getNextSyncPoint(v0_scheduler::FrequencySource* ignored = nullptr) override;
    void syncState(uint64_t* minSyncLatency, uint64_t* nextSyncPoint) override;
    uint64_t ticksToNextEvent() const override;
    void watchEvents(EventWatcher* watcher, uint64_t until) override {
        watcher_ = watcher;
        watchUntil_ = until;
    }
    long hostCall(long (*call)(void* context), void* context) override { return hostCalls_.make(call, context); }
    uint64_t currentTime(v0_scheduler::FrequencySource* ignored = nullptr) const override;
    double simulatedTimeResolution() const override { return secondsPerTick_; }
    void setSimulatedTimeResolution(double seconds) override;
    v1_scheduler::SchedulerThread* currentThread() const override;
    void requestShutdown() override;
    void mainEventLoop() override;
    void setIdleHandler(AsyncIdler* handler) override;
    void pushAsyncEvent(AsyncEvent* event) override;
    void processAsyncEvents() override;
    bool shutdownRequested() const override { return shutdownFlag_.load(std::memory_order_acquire); }
    bool go() override;
    void stop() override;
    void addRunStateObserver(RunStateObserver* observer) override;
    void removeRunStateObserver(RunStateObserver* observer) override;

    // Test view.
    bool isRunning() const override { return running_.load(std::memory_order_acquire); }
    bool hasPendingTimers() const override { return !pending_.empty(); }
    uint64_t rebaseTime() override;

    // Time, the clock rate, the quantum and the minimum latency, in the group
    // `name`; timers, synchronisation points and threads are not saved.
    void serialize(const char* name, cp::SerializationInterface& s) override;

    // Clock ticks of `source` to scheduler ticks, rounded to the nearest tick;
    // 0 without a source or a positive frequency, saturated when too large.
    uint64_t clockTicksToTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) const;

    int verboseFlags() const { return verbose_; }

private:
    friend class Thread;
    friend class GoThread;
    friend class AbortThread;
    friend class StandaloneSchedulerTimer;
    friend class StandaloneSchedulerThread;
    friend class StandaloneSchedulerThreadSignal;
    friend class ClearStopRequestProxy;

    uint32_t stackSizeFor(v0_scheduler::SchedulerRunnable* runnable) const;
    Thread* spawn(const char* name, StandaloneSchedulerThread* owner, v0_scheduler::SchedulerRunnable* runnable);
    Thread* dispatch();
    void idlePass();
    // Gives up the processor: switches from the current coroutine to the next ready one.
    void yieldCurrent();
    void fireOneTimer();
    void runPostedCallbacks();
    // Takes an ended or discarded thread out of the ready queue, timers and signals.
    void detach(Thread* t);
    void release(Thread* t);
    bool onSimulationThread() const;

    // Pending timers: a binary heap ordered by expiry, then by insertion.
    void insertTimer(StandaloneSchedulerTimer* t);
    void removeTimer(StandaloneSchedulerTimer* t);
    static bool earlier(const StandaloneSchedulerTimer* a, const StandaloneSchedulerTimer* b);
    void siftUp(size_t i);
    void siftDown(size_t i);
    void placeAt(size_t i, StandaloneSchedulerTimer* t);

    template <typename Fn>
    void forEachObserver(Fn fn);

    veyapi::CAInterface* parent_;
    uint64_t loadNow() const;
    void storeNow(uint64_t ticks);
    alignas(8) uint64_t now_ = 0;  // written by the scheduler thread only, through storeNow
    double ticksPerSecond_ = 1e12;
    double secondsPerTick_ = 1e-12;
    std::set<RunStateObserver*> observers_;
    std::atomic<bool> stopRequest_{false};
    ClearStopRequestProxy clearStopProxy_;
    std::atomic<uint32_t> simulationThreadId_{0};
    std::atomic<bool> running_{false};
    bool inThread_ = true;
    std::vector<StandaloneSchedulerTimer*> pending_;
    EventWatcher* watcher_ = nullptr;
    uint64_t watchUntil_ = 0;
    uint64_t timerSequence_ = 0;
    std::atomic<bool> shutdownFlag_{false};

    std::vector<v0_scheduler::SchedulerCallback*> posted_;
    std::vector<v0_scheduler::SchedulerCallback*> runningCallbacks_;
    std::atomic<bool> callbacksPending_{false};
    HostMutex callbackMutex_;

    ThreadQueue ready_;
    Thread* current_ = nullptr;
    std::unique_ptr<AbortThread> abort_;
    std::unique_ptr<Thread> main_;
    std::unique_ptr<GoThread> goThread_;
    std::vector<StandaloneSchedulerThreadSignal*> signals_;

    std::deque<AsyncEvent*> events_;
    std::atomic<bool> eventsPending_{false};
    bool eventsDrained_ = false; // the event loop has shut down; guarded by eventMutex_
    AsyncIdler* idleHandler_ = nullptr;
    HostMutex eventMutex_;
    HostEvent wakeUp_{false, false}; // auto-reset
    // A stop, a posted callback or an event lets a host call in progress go.
    HostCallGate hostCalls_{[this] {
        return stopRequest_.load(std::memory_order_acquire) || callbacksPending_.load(std::memory_order_acquire) ||
               eventsPending_.load(std::memory_order_acquire);
    }};

    int verbose_ = 0;
    uint64_t globalQuantum_ = 0;
    uint64_t minSyncLatency_ = 0;
    std::vector<uint64_t> syncPoints_; // min-heap by signed difference
};

} // namespace kestel
