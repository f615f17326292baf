/*
 * Runs simulated threads as coroutines on one host thread and moves simulated time from timer to
 * timer. go() leaves the caller's context through yieldCurrent(), which resumes the head of the
 * ready queue. While that queue is empty, the yielding coroutine does the idle work itself: it
 * acknowledges a stop, runs posted callbacks and events, then fires one timer, which may make a
 * thread ready. stopAcknowledge() switches back to main_, so that go() returns, and the next go()
 * resumes from there. Other host threads hand in work through mutex-guarded queues whose atomic
 * flags the idle work tests.
 */
#include "engine/standalone_scheduler.h"

#include "engine/component_with_scheduler_access.h"
#include "engine/tick_rounding.h"
#include "trace/checkpoint_fields.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>


namespace kestel {

namespace {

// Orders two instants by the sign of their wrapped difference, so the order survives the counter
// passing 2^64: for a = 2^64 - 1 and b = 1, a - b is -2 and a comes first. It holds while the two
// are less than 2^63 ticks apart.
bool signedBefore(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b) < 0; }

// Base 0 lets the variable be decimal, 0x hexadecimal or 0 octal. Unset or non-numeric text gives
// 0, which is silent. Any non-zero value turns on the general messages; bit 0x2000 adds the event
// trace in processAsyncEvents().
int verboseFromEnvironment() {
    const char* text = std::getenv("KESTEL_SIMULATION_ENGINE_VERBOSE");
    if (!text) return 0;
    return static_cast<int>(std::strtol(text, nullptr, 0));
}

} // namespace

// ---------------------------------------------------------------- construction

StandaloneScheduler::StandaloneScheduler(veyapi::CAInterface* parent)
    : parent_(parent), clearStopProxy_(this), verbose_(verboseFromEnvironment()) {
    if (verbose_) {
        std::printf("StandaloneScheduler::StandaloneScheduler(): enabling verbose messages because "
                    "KESTEL_SIMULATION_ENGINE_VERBOSE is set to 0x%08X\n",
                    static_cast<unsigned>(verbose_));
        std::printf("StandaloneScheduler::StandaloneScheduler(): simulatedTimeResolution: %.12fs (%.12fHz)\n",
                    secondsPerTick_, ticksPerSecond_);
    }
    pending_.reserve(64);
    if (verbose_)
        for (int i = 0; i < 3; ++i)
            std::printf("StandaloneScheduler::Thread::GetStackSize(): using stack size %llukB\n",
                        static_cast<unsigned long long>(v0_scheduler::kDefaultThreadStackSize / 1024));
    main_ = std::make_unique<Thread>("Main", 0, this, nullptr, nullptr); // the host thread's own context
    goThread_ = std::make_unique<GoThread>(this);
    abort_ = std::make_unique<AbortThread>(this);
    current_ = main_.get();
    // Each built-in starts, finds the main coroutine ready and hands control back.
    for (Thread* t : {static_cast<Thread*>(abort_.get()), static_cast<Thread*>(goThread_.get())}) {
        // The main coroutine must be queued before each start, because it is what the new
        // coroutine finds ready and hands control back to.
        ready_.append(main_.get());
        current_ = t;
        Coroutine::start(main_.get(), t);
    }
    // With the go coroutine at the head, the first go() has something to switch to and the idle
    // work runs there, not on the caller's context.
    ready_.prepend(goThread_.get());
}

// Timers and signals may outlive the scheduler, so they are detached before anything is torn down.
// A timer's destructor tests armed_ and scheduler_, and with both cleared it does not reach back
// into the heap.
StandaloneScheduler::~StandaloneScheduler() {
    if (verbose_) std::printf("StandaloneScheduler::~StandaloneScheduler() enter\n");
    detail::forgetSchedulerForSecondsToTicks(this);
    for (StandaloneSchedulerTimer* t : pending_) t->armed_ = false, t->scheduler_ = nullptr;
    for (StandaloneSchedulerThreadSignal* s : signals_) s->scheduler_ = nullptr, s->waiting_ = ThreadQueue{};
    goThread_.reset();
    abort_.reset();
    main_.reset();
    if (verbose_) std::printf("StandaloneScheduler::~StandaloneScheduler() leave\n");
}

// Interfaces are looked up in the parent alone. Without a parent the result is null and
// actualRevision is left unwritten.
veyapi::CAInterface* StandaloneScheduler::ObtainInterface(const char* name, uint32_t minRevision,
                                                          uint32_t* actualRevision) {
    return parent_ ? parent_->ObtainInterface(name, minRevision, actualRevision) : nullptr;
}

// ---------------------------------------------------------------- objects

v0_scheduler::Timer* StandaloneScheduler::newTimer(const char* name, v0_scheduler::TimerCallback* callback) {
    // The new timer is not in the heap until it is scheduled; the scheduler holds no pointer to it
    // before that.
    return new StandaloneSchedulerTimer(this, name, callback);
}

v1_scheduler::SchedulerThread* StandaloneScheduler::newThread(const char* name,
                                                              v0_scheduler::SchedulerRunnable* runnable) {
    return new StandaloneSchedulerThread(this, name, runnable);
}

v0_scheduler::ThreadSignal* StandaloneScheduler::newThreadSignal(const char* name) {
    auto* s = new StandaloneSchedulerThreadSignal(this, name);
    // Remembered so that the destructor can clear the signal's back pointer and its queue of
    // waiting threads.
    signals_.push_back(s);
    return s;
}

// ---------------------------------------------------------------- clock ticks and time

uint64_t StandaloneScheduler::clockTicksToTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) const {
    // Converts by way of seconds: 100 clock ticks at 1 MHz are 0.0001 s, which is 100000 ticks at
    // a resolution of 1 ns. A null source gives 0.
    if (!source) return 0;
    const double f = source->getFrequency();
    // Written as a negation so that a NaN frequency also gives 0, along with zero and negative
    // ones. For the callers, 0 means no quantum, no minimum latency or an ignored synchronisation
    // point.
    if (!(f > 0.0)) return 0;
    return roundedTicks(static_cast<double>(ticks) / f / secondsPerTick_);
}

void StandaloneScheduler::waitInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) {
    wait(clockTicksToTicks(ticks, source));
}

void StandaloneScheduler::setGlobalQuantumInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) {
    setGlobalQuantum(clockTicksToTicks(ticks, source));
}

void StandaloneScheduler::setMinSyncLatencyInClockTicks(uint64_t ticks, v0_scheduler::FrequencySource* source) {
    setMinSyncLatency(clockTicksToTicks(ticks, source));
}

void StandaloneScheduler::addSynchronisationPointInClockTicks(uint64_t ticks,
                                                              v0_scheduler::FrequencySource* source) {
    addSynchronisationPoint(clockTicksToTicks(ticks, source));
}

double StandaloneScheduler::globalQuantumSeconds() const {
    return static_cast<double>(globalQuantum_) * secondsPerTick_;
}

double StandaloneScheduler::minSyncLatencySeconds() const {
    return static_cast<double>(minSyncLatency_) * secondsPerTick_;
}

double StandaloneScheduler::nextSyncPointSeconds() {
    // getNextSyncPoint() counts from now, so this is a duration and not an absolute time. The call
    // also discards points that have passed, which is why it is not const.
    return static_cast<double>(getNextSyncPoint()) * secondsPerTick_;
}

void StandaloneScheduler::syncStateSeconds(double* minSyncLatency, double* nextSyncPoint) {
    *minSyncLatency = minSyncLatencySeconds();
    *nextSyncPoint = nextSyncPointSeconds();
}

// The time is read from other threads too (a debugger asking for it while the simulation runs):
// only the scheduler's thread moves it, and it publishes each move as one atomic store.
uint64_t StandaloneScheduler::loadNow() const {
    // atomic_ref needs a non-const object, hence the cast in this const method. Relaxed order
    // makes the value itself whole but orders nothing else: a reader on another thread can't infer
    // from it that other state is up to date.
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(now_)).load(std::memory_order_relaxed);
}

void StandaloneScheduler::storeNow(uint64_t ticks) {
    std::atomic_ref<uint64_t>(now_).store(ticks, std::memory_order_relaxed);
}

double StandaloneScheduler::currentTimeSeconds() const { return static_cast<double>(loadNow()) * secondsPerTick_; }

// The frequency source is ignored: the result is in the scheduler's own ticks.
uint64_t StandaloneScheduler::currentTime(v0_scheduler::FrequencySource*) const { return loadNow(); }

// Expiries are held in ticks, so a new tick length would move every armed timer in seconds; that
// is why pending timers forbid the change. The clock, quantum and latency keep their tick counts
// and stand for a different number of seconds afterwards.
void StandaloneScheduler::setSimulatedTimeResolution(double seconds) {
    // The negated test rejects NaN too.
    if (!(seconds > 0.0))
        throw std::runtime_error("StandaloneScheduler::setSimulatedTimeResolution(): value not positive");
    if (isRunning())
        throw std::runtime_error("StandaloneScheduler::setSimulatedTimeResolution(): simulation is running");
    if (hasPendingTimers())
        throw std::runtime_error("StandaloneScheduler::setSimulatedTimeResolution(): timer exists");
    ticksPerSecond_ = 1.0 / seconds;
    secondsPerTick_ = seconds;
    if (verbose_)
        std::printf("StandaloneScheduler::setSimulatedTimeResolution(%.12fs): %.12fHz\n", seconds, ticksPerSecond_);
}

void StandaloneScheduler::serialize(const char* name, cp::SerializationInterface& s) {
    // Read into copies first: a damaged checkpoint must leave the scheduler as it was.
    uint64_t now = now_, quantum = globalQuantum_, latency = minSyncLatency_;
    double frequency = ticksPerSecond_, period = secondsPerTick_;
    s.start_object(name);
    s.field("monotonic_clock", now);
    // Time converts to seconds and back through these: zero, negative or infinite has no time.
    auto positive = [](double v) { return v > 0.0 && std::isfinite(v); };
    cp::checkedField(s, "monotonic_clock_frequency", frequency, positive, "a positive finite frequency");
    cp::checkedField(s, "monotonic_clock_period", period, positive, "a positive finite period");
    // The two are one rate: a period that is not the frequency's inverse would run the restored
    // board's clocks at another speed. A document may hold them in as few as six digits each.
    if (!s.isWriting() && !(std::fabs(frequency * period - 1.0) <= 1e-5))
        s.refuse("monotonic_clock_period", "holds " + cp::shown(period) + ", not 1 / " + cp::shown(frequency) +
                                               ", the inverse of monotonic_clock_frequency");
    s.field("global_quantum", quantum);
    s.field("min_sync_latency", latency);
    s.end_object(name);
    if (s.isWriting()) return;
    // Armed timers and synchronisation points keep the time they had left: they were set
    // against the clock the restore replaces, and would otherwise all fall due at once.
    const uint64_t shift = now - now_;
    // Unsigned wrap makes this work in both directions. With the clock at 1000, a timer due at
    // 1500 and a restored clock of 200, shift is -800 modulo 2^64 and the timer becomes due at
    // 700, still 500 ticks away. Adding one amount to every entry leaves both heaps in order. The
    // shift is taken from the old clock, so it must be computed before storeNow().
    for (StandaloneSchedulerTimer* t : pending_) t->expiry_ += shift;
    for (uint64_t& point : syncPoints_) point += shift;
    storeNow(now);
    ticksPerSecond_ = frequency;
    secondsPerTick_ = period;
    globalQuantum_ = quantum;
    minSyncLatency_ = latency;
}

// Sets the clock to zero and returns the time it showed. Pending timers keep their remaining time
// and their heap order: clock 1000 and expiry 1500 become 0 and 500.
uint64_t StandaloneScheduler::rebaseTime() {
    const uint64_t old = now_;
    for (StandaloneSchedulerTimer* t : pending_) t->expiry_ -= old;
    storeNow(0);
    return old;
}

// ---------------------------------------------------------------- quantum and synchronisation points

void StandaloneScheduler::setGlobalQuantum(uint64_t ticks) {
    if (verbose_) std::printf("StandaloneScheduler::setGlobalQuantum(%llu)\n", static_cast<unsigned long long>(ticks));
    globalQuantum_ = ticks;
}

void StandaloneScheduler::setMinSyncLatency(uint64_t ticks) {
    if (verbose_) std::printf("StandaloneScheduler::setMinSyncLatency(%llu)\n", static_cast<unsigned long long>(ticks));
    minSyncLatency_ = ticks;
}

namespace {
// Min-heap order of absolute instants by their signed difference.
struct LaterPoint {
    // The standard heap functions keep the largest element in front, so the arguments are swapped
    // to put the earliest point there. Each push and pop must use this same comparator.
    bool operator()(uint64_t a, uint64_t b) const { return signedBefore(b, a); }
};
} // namespace

void StandaloneScheduler::addSynchronisationPoint(uint64_t ticks) {
    if (verbose_)
        std::printf("StandaloneScheduler::addSynchronisationPoint(%llu)\n", static_cast<unsigned long long>(ticks));
    // A zero distance, or one shorter than the minimum latency, is dropped silently. The latency
    // tested is the one in force now; getNextSyncPoint() tests again with the one in force then.
    if (ticks == 0 || ticks < minSyncLatency_) return;
    syncPoints_.push_back(now_ + ticks);
    std::push_heap(syncPoints_.begin(), syncPoints_.end(), LaterPoint{});
}

uint64_t StandaloneScheduler::getNextSyncPoint(v0_scheduler::FrequencySource*) {
    const uint64_t q = globalQuantum_;
    const uint64_t latency = minSyncLatency_;
    // Distance to the next multiple of the quantum. With q = 100 and now_ = 250 it is 100 * 3 -
    // 250 = 50; exactly on a multiple, at 300, it is a full 100. With no quantum it is 0, and the
    // result stays 0, since neither candidate below can fit into it.
    uint64_t r = q ? q * (now_ / q + 1) - now_ : 0;
    if (!pending_.empty()) {
        const uint64_t t = pending_.front()->interval_;
        if (t != 0 && t >= latency && t + latency <= r) r = t;
    }
    // Points at or before the current time are used up. Removing them first guarantees that the
    // subtraction below gives a positive distance.
    while (!syncPoints_.empty() && !signedBefore(now_, syncPoints_.front())) {
        std::pop_heap(syncPoints_.begin(), syncPoints_.end(), LaterPoint{});
        syncPoints_.pop_back();
    }
    if (!syncPoints_.empty()) {
        const uint64_t d = syncPoints_.front() - now_;
        // A point replaces r if it leaves at least the minimum latency both before it and between
        // it and r. With r = 50 and latency 10, a distance of 30 is taken, while 5 is too near and
        // 45 is too close to the boundary.
        if (d >= latency && d + latency <= r) r = d;
    }
    if (verbose_) std::printf("StandaloneScheduler::getNextSyncPoint(): %llu\n", static_cast<unsigned long long>(r));
    return r;
}

// kNoEvent means that no timer is armed; 0 means that the first one is already due.
uint64_t StandaloneScheduler::ticksToNextEvent() const {
    if (pending_.empty()) return kNoEvent;
    const uint64_t at = pending_.front()->expiry_;
    return signedBefore(now_, at) ? at - now_ : 0;
}

void StandaloneScheduler::syncState(uint64_t* minSyncLatency, uint64_t* nextSyncPoint) {
    *minSyncLatency = minSyncLatency_;
    *nextSyncPoint = getNextSyncPoint();
}

// ---------------------------------------------------------------- pending timers

bool StandaloneScheduler::earlier(const StandaloneSchedulerTimer* a, const StandaloneSchedulerTimer* b) {
    const int64_t d = static_cast<int64_t>(a->expiry_ - b->expiry_);
    // Timers due at the same instant fire in the order they were armed, which keeps a run
    // repeatable. Without the sequence number their order would depend on the heap's layout.
    return d < 0 || (d == 0 && a->sequence_ < b->sequence_);
}

// All moves within the heap go through here, so that heapIndex_ stays true for each armed timer.
// removeTimer() relies on it to find its entry without a search.
void StandaloneScheduler::placeAt(size_t i, StandaloneSchedulerTimer* t) {
    pending_[i] = t;
    t->heapIndex_ = i;
}

// Holds the timer aside, moves later parents down into the gap and writes the timer once, where
// the gap ends up.
void StandaloneScheduler::siftUp(size_t i) {
    StandaloneSchedulerTimer* t = pending_[i];
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!earlier(t, pending_[parent])) break;
        placeAt(i, pending_[parent]);
        i = parent;
    }
    placeAt(i, t);
}

void StandaloneScheduler::siftDown(size_t i) {
    StandaloneSchedulerTimer* t = pending_[i];
    const size_t n = pending_.size();
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        // Takes the earlier of the two children. Lifting the later one would place it above its
        // earlier sibling and break the heap.
        if (child + 1 < n && earlier(pending_[child + 1], pending_[child])) ++child;
        if (!earlier(pending_[child], t)) break;
        placeAt(i, pending_[child]);
        i = child;
    }
    placeAt(i, t);
}

void StandaloneScheduler::insertTimer(StandaloneSchedulerTimer* t) {
    if (t->armed_) removeTimer(t);
    // Inside fireOneTimer() the clock already stands at the expiry just reached, so a periodic
    // timer does not drift: fired at 500 with an interval of 100, it is next due at 600.
    t->expiry_ = now_ + t->interval_;
    // Re-arming takes a new number, which puts the timer behind others already set for the same
    // instant.
    t->sequence_ = timerSequence_++;
    t->armed_ = true;
    pending_.push_back(t);
    siftUp(pending_.size() - 1);
    if (watcher_ != nullptr && signedBefore(t->expiry_, watchUntil_)) {
        EventWatcher* w = watcher_;
        // The watch fires once. It is cleared before the call so that a timer armed by the watcher
        // does not notify it again, and a new watch set during the call is not wiped out.
        watcher_ = nullptr;
        w->eventScheduledBefore();
    }
}

// The timer must be armed, since heapIndex_ has meaning only then. The last entry fills the gap it
// leaves.
void StandaloneScheduler::removeTimer(StandaloneSchedulerTimer* t) {
    const size_t i = t->heapIndex_;
    StandaloneSchedulerTimer* last = pending_.back();
    pending_.pop_back();
    t->armed_ = false;
    if (last == t) return;
    placeAt(i, last);
    // The filler may come from another branch of the heap, so it can be earlier than its new
    // parent as well as later than its new children; one direction is enough to restore the order.
    if (i > 0 && earlier(last, pending_[(i - 1) / 2]))
        siftUp(i);
    else
        siftDown(i);
}

void StandaloneScheduler::fireOneTimer() {
    if (pending_.empty()) {
        // Nothing left to wait for: the simulation stops itself.
        stopRequest();
        return;
    }
    StandaloneSchedulerTimer* t = pending_.front();
    // Taken out before the callback runs, so that the callback may schedule or cancel this same
    // timer.
    removeTimer(t);
    // Time jumps straight to the expiry; nothing happens in between.
    storeNow(t->expiry_);
    // A waiting thread is only made ready here. It runs once the idle pass has returned and
    // dispatch() finds it in the queue.
    if (Thread* w = t->waiting_) {
        t->waiting_ = nullptr;
        ready_.append(w);
    } else if (t->callback_) {
        // The callback returns the ticks until its next expiry, or 0 to end. The timer is used
        // again after the call, so the callback must not delete it.
        const uint64_t next = t->callback_->timerExpired();
        t->interval_ = next;
        if (next) insertTimer(t);
    }
}

// ---------------------------------------------------------------- ready queue and dispatch

Thread* StandaloneScheduler::dispatch() {
    while (ready_.empty()) idlePass();
    return ready_.popFront();
}

// Runs on whichever coroutine found the ready queue empty. With inThread_ down, a stop requested
// meanwhile goes to the scheduler and not to that coroutine's runnable. A pending stop is handled
// first, before time can move, and one timer is fired per pass so that the threads it wakes run
// before the next.
void StandaloneScheduler::idlePass() {
    inThread_ = false;
    if (stopRequest_.load(std::memory_order_acquire)) stopAcknowledge(&clearStopProxy_);
    if (callbacksPending_.load(std::memory_order_acquire)) runPostedCallbacks();
    if (eventsPending_.load(std::memory_order_acquire)) processAsyncEvents();
    fireOneTimer();
    inThread_ = true;
}

// The caller is not put back in the ready queue here. It must have queued itself or arranged to be
// woken, or it won't resume.
void StandaloneScheduler::yieldCurrent() {
    Thread* self = current_;
    Thread* next = dispatch();
    // The idle work may have made the caller ready again, in which case it simply carries on.
    if (next == self) return;
    current_ = next;
    Coroutine::switchTo(self, next);
}

// ---------------------------------------------------------------- posted callbacks

void StandaloneScheduler::postCallback(v0_scheduler::SchedulerCallback* callback) {
    {
        std::lock_guard<HostMutex> lock(callbackMutex_);
        posted_.push_back(callback);
        callbacksPending_.store(true, std::memory_order_release);
    }
    hostCalls_.interrupt();
}

// Removes every posted occurrence of the callback. Those in the batch being run are set to null
// and not erased, because runPostedCallbacks() walks that batch by index and would skip an entry
// if it shrank.
void StandaloneScheduler::withdrawCallback(v0_scheduler::SchedulerCallback* callback) {
    std::lock_guard<HostMutex> lock(callbackMutex_);
    posted_.erase(std::remove(posted_.begin(), posted_.end(), callback), posted_.end());
    callbacksPending_.store(!posted_.empty(), std::memory_order_release);
    // Occurrences already taken for running must not run after their owner is gone.
    std::replace(runningCallbacks_.begin(), runningCallbacks_.end(), callback,
                 static_cast<v0_scheduler::SchedulerCallback*>(nullptr));
}

void StandaloneScheduler::runPostedCallbacks() {
    {
        std::lock_guard<HostMutex> lock(callbackMutex_);
        // The running list is empty at this point, so the swap takes the whole batch and leaves
        // posted_ empty. Callbacks posted during the run wait for the next pass, so one that
        // reposts itself can't hold up the timers.
        runningCallbacks_.swap(posted_);
        callbacksPending_.store(false, std::memory_order_release);
    }
    for (size_t i = 0;; ++i) {
        v0_scheduler::SchedulerCallback* cb;
        {
            std::lock_guard<HostMutex> lock(callbackMutex_);
            if (i >= runningCallbacks_.size()) {
                runningCallbacks_.clear();
                break;
            }
            // Each entry is read under the lock but run without it, so that a callback may post or
            // withdraw others, and a withdrawal is seen up to the moment of reading.
            cb = runningCallbacks_[i];
        }
        if (cb) cb->run();
    }
}

// ---------------------------------------------------------------- run control

bool StandaloneScheduler::onSimulationThread() const {
    return simulationThreadId_.load(std::memory_order_acquire) == currentThreadId();
}

// Returns when stopAcknowledge() switches back to main_. The result is true if timers are still
// pending, and false if there is nothing left to simulate.
bool StandaloneScheduler::go() {
    if (verbose_) std::printf("StandaloneScheduler::go() enter\n");
    simulationThreadId_.store(currentThreadId(), std::memory_order_release);
    running_.store(true, std::memory_order_release);
    // Discards a stop left over from before this run, which would otherwise end it at the first
    // idle pass.
    stopRequest_.store(false, std::memory_order_release);
    // The coroutine that acknowledged the last stop heads the queue, unless it
    // has been destroyed since: then the go coroutine dispatches, so that the
    // idle work never runs on the caller's own context, where no stop could
    // be acknowledged.
    if (ready_.empty()) ready_.prepend(goThread_.get());
    yieldCurrent();
    running_.store(false, std::memory_order_release);
    if (verbose_) std::printf("StandaloneScheduler::go() leave\n");
    return hasPendingTimers();
}

void StandaloneScheduler::stop() {
    if (verbose_) std::printf("StandaloneScheduler::stop() enter\n");
    if (isRunning()) stopRequest();
    if (verbose_) std::printf("StandaloneScheduler::stop() leave\n");
}

void StandaloneScheduler::stopRequest() {
    if (onSimulationThread()) {
        // Inside a component's thread, its runnable is asked first. If it accepts, the scheduler's
        // own flag stays down and the runnable is the one to acknowledge the stop. The built-in
        // coroutines have no owner, so for them the flag is raised.
        v0_scheduler::SchedulerRunnable* r = (inThread_ && current_->owner) ? current_->runnable : nullptr;
        if (verbose_)
            std::printf("StandaloneScheduler::stopRequest() from simulation thread (sending stop request to %s)\n",
                        r ? "current runnable" : "scheduler itself");
        if (r && r->stopRequest()) return;
    } else if (verbose_) {
        std::printf("StandaloneScheduler::stopRequest() from non-simulation thread\n");
    }
    stopRequest_.store(true, std::memory_order_release);
    hostCalls_.interrupt();
}

template <typename Fn>
void StandaloneScheduler::forEachObserver(Fn fn) {
    if (observers_.empty()) return;
    // An observer may add or remove observers while it is told.
    const std::vector<RunStateObserver*> snapshot(observers_.begin(), observers_.end());
    // The membership test skips an observer that an earlier one has just removed, whose pointer
    // may no longer be valid. One added during the round is not told until the next.
    for (RunStateObserver* o : snapshot)
        if (observers_.count(o)) fn(o);
}

// Pauses the simulation from inside the coroutine that calls it. The call returns in the next
// go(), so whatever follows the switch runs at the start of that run.
void StandaloneScheduler::stopAcknowledge(v0_scheduler::SchedulerRunnable* runnable) {
    if (verbose_)
        std::printf("StandaloneScheduler::stopAcknowledge(runnable=%s): calling notify_stopped(); for all simcallbacks\n",
                    runnable ? runnable->name() : "(NULL)");
    forEachObserver([](RunStateObserver* o) { o->notify_stopped(); });
    if (runnable) {
        if (verbose_) std::printf("StandaloneScheduler::stopAcknowledge(): runnable->clearStopRequest()\n");
        runnable->clearStopRequest();
    }
    Thread* self = current_;
    if (self == main_.get()) return; // not inside go: nothing to pause
    // At the head of the queue, this coroutine is the first that the next go() resumes, so the run
    // continues exactly where it paused. The test keeps it from being queued twice.
    if (!ready_.contains(self)) ready_.prepend(self);
    if (verbose_)
        std::printf("StandaloneScheduler::stopAcknowledge(): pausing simulation (switching to scheduler_thread "
                    "(returning from yield() in go()))\n");
    current_ = main_.get();
    Coroutine::switchTo(self, main_.get());
    if (verbose_) {
        std::printf("StandaloneScheduler::stopAcknowledge(): resuming simulation (switching from scheduler_thread)\n");
        std::printf("StandaloneScheduler::stopAcknowledge(): calling notify_running(); for all simcallbacks\n");
    }
    forEachObserver([](RunStateObserver* o) { o->notify_running(); });
}

void StandaloneScheduler::addRunStateObserver(RunStateObserver* observer) {
    if (observer) observers_.insert(observer);
}

void StandaloneScheduler::removeRunStateObserver(RunStateObserver* observer) { observers_.erase(observer); }

// ---------------------------------------------------------------- event loop

void StandaloneScheduler::requestShutdown() {
    // The exchange lets the first request alone signal the loop; repeated ones change nothing.
    if (!shutdownFlag_.exchange(true, std::memory_order_acq_rel)) wakeUp_.set();
}

void StandaloneScheduler::setIdleHandler(AsyncIdler* handler) {
    std::lock_guard<HostMutex> lock(eventMutex_);
    idleHandler_ = handler;
}

void StandaloneScheduler::pushAsyncEvent(AsyncEvent* event) {
    if (!event) return;
    bool drained;
    {
        std::lock_guard<HostMutex> lock(eventMutex_);
        // Read under the mutex that mainEventLoop() holds for its final drain. An event is
        // therefore either queued in time to be cancelled there, or sees the flag and is cancelled
        // here; none is left waiting.
        drained = eventsDrained_;
        if (!drained) {
            events_.push_back(event);
            eventsPending_.store(true, std::memory_order_release);
        }
    }
    // The loop has ended for good: nothing would run the event, and a poster
    // waiting for it would wait for ever.
    if (drained) {
        event->cancel();
        return;
    }
    wakeUp_.set();
    hostCalls_.interrupt();
}

void StandaloneScheduler::mainEventLoop() {
    if (verbose_) std::printf("StandaloneScheduler::mainEventLoop() enter\n");
    while (!shutdownRequested()) {
        if (eventsPending_.load(std::memory_order_acquire)) {
            processAsyncEvents();
            continue;
        }
        AsyncIdler* handler;
        {
            std::lock_guard<HostMutex> lock(eventMutex_);
            handler = idleHandler_;
        }
        if (handler) {
            // Polled without the lock, once per round. The wait ends early if an event or a
            // shutdown request sets wakeUp_.
            handler->poll();
            wakeUp_.waitFor(handler->pollIntervalMs());
        } else {
            wakeUp_.waitForever();
        }
    }
    {
        std::lock_guard<HostMutex> lock(eventMutex_);
        while (!events_.empty()) {
            AsyncEvent* e = events_.front();
            events_.pop_front();
            e->cancel();
        }
        // Stays set: later events are cancelled at once by pushAsyncEvent().
        eventsDrained_ = true;
        eventsPending_.store(false, std::memory_order_release);
        wakeUp_.reset();
    }
    if (verbose_) std::printf("StandaloneScheduler::mainEventLoop() leave\n");
}

void StandaloneScheduler::processAsyncEvents() {
    const bool trace = verbose_ & 0x2000;
    if (trace)
        std::printf("StandaloneScheduler::processAsyncEvents() enter (shutdown_flag=%d)\n", shutdownRequested() ? 1 : 0);
    while (!shutdownRequested()) {
        AsyncEvent* e = nullptr;
        {
            std::lock_guard<HostMutex> lock(eventMutex_);
            if (!events_.empty()) {
                e = events_.front();
                events_.pop_front();
            }
            eventsPending_.store(!events_.empty(), std::memory_order_release);
            // Reset under the lock and only when the queue is empty. A poster that queues
            // afterwards calls set() after this reset, so its wake-up is not lost.
            if (events_.empty()) wakeUp_.reset();
        }
        if (!e) {
            if (trace) std::printf("StandaloneScheduler::processAsyncEvents() leave (because no more async events)\n");
            return;
        }
        const bool stopBefore = stopRequest_.load(std::memory_order_acquire);
        // The event is already off the queue and the lock is free, so it may post further events.
        // When it returns true, the rest stay queued with eventsPending_ still raised.
        if (e->execute()) {
            if (trace)
                std::printf("StandaloneScheduler::processAsyncEvents() leave (because event told us to terminate loop)\n");
            return;
        }
        // Leaves early only if the stop came up while this event ran, so that the idle work can
        // soon acknowledge it. A stop that was pending beforehand does not keep the remaining
        // events from running.
        if (!stopBefore && stopRequest_.load(std::memory_order_acquire)) {
            if (trace) std::printf("StandaloneScheduler::processAsyncEvents() leave (because event set the stop_request)\n");
            return;
        }
    }
    if (trace)
        std::printf("StandaloneScheduler::processAsyncEvents() leave (because of shutdown_flag=%d)\n",
                    shutdownRequested() ? 1 : 0);
}

// ---------------------------------------------------------------- timers

StandaloneSchedulerTimer::StandaloneSchedulerTimer(StandaloneScheduler* scheduler, const char* name,
                                                   v0_scheduler::TimerCallback* callback)
    : scheduler_(scheduler), callback_(callback), name_(name ? name : "") {}

StandaloneSchedulerTimer::~StandaloneSchedulerTimer() {
    if (armed_ && scheduler_) scheduler_->removeTimer(this);
}

void StandaloneSchedulerTimer::setFrequency(v0_scheduler::FrequencySource*) {
    if (scheduler_ && scheduler_->verboseFlags())
        std::printf("StandaloneSchedulerTimer::setFrequency(): unsupported\n");
}

// Harmless on a timer that is not armed. A timer detached by the scheduler's destructor has armed_
// down, so its null scheduler_ is not used here.
void StandaloneSchedulerTimer::cancel() {
    if (armed_) scheduler_->removeTimer(this);
    interval_ = 0;
    armed_ = false;
}

// Replaces an earlier schedule. Zero ticks still arms the timer, due at the current instant and
// fired by a coming idle pass, unlike a 0 returned from timerExpired(), which ends it.
bool StandaloneSchedulerTimer::schedule(uint64_t ticks) {
    cancel();
    interval_ = ticks;
    scheduler_->insertTimer(this);
    return true;
}

uint64_t StandaloneSchedulerTimer::remainingTicks() const {
    // 0 is returned both for an unarmed timer and for one already due.
    if (!armed_) return 0;
    const uint64_t now = scheduler_->now_;
    return signedBefore(now, expiry_) ? expiry_ - now : 0;
}

void ClearStopRequestProxy::clearStopRequest() {
    // Lets the scheduler pass through stopAcknowledge() like any runnable: idlePass() hands this
    // proxy in, and clearing "its" request lowers the scheduler's own flag.
    scheduler_->stopRequest_.store(false, std::memory_order_release);
}

} // namespace kestel
