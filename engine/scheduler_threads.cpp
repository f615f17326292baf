// The scheduler's coroutine threads: spawning, waiting on time and on
// signals, and reaping threads that have ended.

#include "engine/standalone_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kestel {

namespace {
constexpr uint64_t kMinStackSize = 4096;
// The largest multiple of 4096 a coroutine stack size can hold.
constexpr uint64_t kMaxStackSize = 0xFFFFF000u;
} // namespace

Thread::Thread(const char* name, uint32_t stackSize, StandaloneScheduler* s, StandaloneSchedulerThread* o,
               v0_scheduler::SchedulerRunnable* r)
    : Coroutine(name, stackSize), scheduler(s), owner(o), runnable(r) {}

void Thread::run() {
    ++references; // the running body holds itself
    if (runnable) {
        // An exception ends this thread alone: it is printed, and the thread goes on to the reaper
        // as after a normal return.
        try {
            runnable->threadProc();
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "%s", e.what());
        } catch (...) {
            std::fprintf(stderr, "Caught unknown exception\n");
        }
    }
    // A thread cannot free the stack it stands on, so it leaves for the reaper, which releases it
    // from another stack.
    AbortThread* reaper = scheduler->abort_.get();
    scheduler->current_ = reaper;
    Coroutine::leaveFor(this, reaper);
}

// The built-ins run on stacks of their own except "Main", which is the host
// thread's context and is never started.
GoThread::GoThread(StandaloneScheduler* s)
    : Thread("StandaloneScheduler GoThread", v0_scheduler::kDefaultThreadStackSize, s, nullptr, nullptr) {}

void GoThread::run() {
    for (;;) scheduler->yieldCurrent();
}

AbortThread::AbortThread(StandaloneScheduler* s)
    : Thread("StandaloneScheduler Abort Thread", v0_scheduler::kDefaultThreadStackSize, s, nullptr, nullptr) {}

void AbortThread::run() {
    for (;;) {
        Thread* next = scheduler->dispatch();
        // The reaper cannot switch to itself, so it asks again until another thread is ready.
        if (next == this) continue;
        scheduler->current_ = next;
        // Only a thread that has just ended switches here.
        auto* ended = static_cast<Thread*>(Coroutine::switchTo(this, next));
        scheduler->detach(ended);
        scheduler->release(ended);
    }
}

uint32_t StandaloneScheduler::stackSizeFor(v0_scheduler::SchedulerRunnable* runnable) const {
    uint64_t size = v0_scheduler::kDefaultThreadStackSize;
    uint64_t asked = 0;
    if (runnable && runnable->queryProperty(v0_scheduler::kSchedulerRunnablePropertyStackSize, &asked))
        size = std::max(asked, kMinStackSize);
    // Capped before rounding, so the addition cannot overflow; the cap is a multiple of 4096, so
    // rounding does not pass it. Asked for 5000, a thread gets 9095 / 4096 = 2 pages, 8192 bytes;
    // asked for 0, it gets 4096.
    size = std::min(size, kMaxStackSize);
    size = (size + 4095) / 4096 * 4096;
    if (verbose_)
        std::printf("StandaloneScheduler::Thread::GetStackSize(): using stack size %llukB\n",
                    static_cast<unsigned long long>(size / 1024));
    return static_cast<uint32_t>(size);
}

Thread* StandaloneScheduler::spawn(const char* name, StandaloneSchedulerThread* owner,
                                   v0_scheduler::SchedulerRunnable* runnable) {
    auto* t = new Thread(name, stackSizeFor(runnable), this, owner, runnable);
    if (verbose_) std::printf("StandaloneScheduler::spawn(name=%s): thread=%p\n", name, static_cast<void*>(t));
    Thread* spawner = current_;
    // The spawner must be in the ready list before the switch, or nothing would bring it back once
    // the new thread waits or ends.
    ready_.append(spawner);
    current_ = t;
    const bool wasInThread = inThread_;
    inThread_ = true;
    Coroutine::start(spawner, t);
    // Reached when the spawner runs again; a spawn made from inside a thread leaves the flag true.
    inThread_ = wasInThread;
    // A live thread keeps the reference its body took in run: 2 - 1 = 1. One that has ended lost
    // that to the reaper, so this drop reaches 0.
    if (--t->references == 0) {
        delete t; // ended and reaped before the spawner got back
        return nullptr;
    }
    return t;
}

// Must come before release, which may free the thread while these lists still point to it. A timer
// stays in pending_ and only forgets its thread. Clearing the owner's coroutine_ keeps its
// destructor from releasing the thread again.
void StandaloneScheduler::detach(Thread* t) {
    ready_.remove(t);
    for (StandaloneSchedulerTimer* timer : pending_)
        if (timer->waiting_ == t) timer->waiting_ = nullptr;
    for (StandaloneSchedulerThreadSignal* s : signals_) s->waiting_.remove(t);
    if (t->owner) t->owner->coroutine_ = nullptr;
}

void StandaloneScheduler::release(Thread* t) {
    if (--t->references == 0) delete t;
}

v1_scheduler::SchedulerThread* StandaloneScheduler::currentThread() const {
    return current_->runnable ? current_->owner : nullptr;
}

void StandaloneScheduler::wait(uint64_t ticks) {
    Thread* self = current_;
    StandaloneSchedulerThread* owner = self->owner;
    if (!owner) throw std::runtime_error("StandaloneScheduler::wait can only be called from a thread");
    if (verbose_)
        std::printf("StandaloneSchedulerThread::wait(ticks=%lld, runnable=%s)\n", static_cast<long long>(ticks),
                    self->runnable ? self->runnable->name() : "NULL");
    // One timer per thread is enough, as a thread sleeps in one wait at a time. Even 0 ticks goes
    // through the timer and yields, which a new SchedulerThread uses to hand control back.
    StandaloneSchedulerTimer* timer = owner->timer_.get();
    timer->interval_ = ticks;
    timer->waiting_ = self;
    insertTimer(timer);
    yieldCurrent();
}

void StandaloneScheduler::waitForSignal(v0_scheduler::ThreadSignal* signal) {
    if (!signal) return;
    auto* s = static_cast<StandaloneSchedulerThreadSignal*>(signal);
    // Queued before yielding, as notify wakes only what is on the list.
    s->waiting_.append(current_);
    yieldCurrent();
}

// ---------------------------------------------------------------- scheduler thread objects

StandaloneSchedulerThread::StandaloneSchedulerThread(StandaloneScheduler* scheduler, const char* name,
                                                     v0_scheduler::SchedulerRunnable* runnable)
    : name_(name ? name : ""), runnable_(runnable), scheduler_(scheduler),
      timer_(std::make_unique<StandaloneSchedulerTimer>(scheduler, name_.c_str(), nullptr)) {}

StandaloneSchedulerThread::~StandaloneSchedulerThread() {
    // A local copy, because detach clears coroutine_ before release needs the pointer.
    if (Thread* t = coroutine_) {
        // Discarded without unwinding its stack.
        scheduler_->detach(t);
        scheduler_->release(t);
    }
    timer_.reset();
}

void StandaloneSchedulerThread::setFrequency(v0_scheduler::FrequencySource*) {
    // Waits count scheduler ticks whatever the source, so callers convert first, as
    // SchedulerThread's waitTicks does.
    if (scheduler_->verboseFlags()) std::printf("StandaloneSchedulerThread::setFrequency(): unsupported\n");
}

void StandaloneSchedulerThread::start() {
    // Does nothing while the thread lives. For one that ended at once spawn answers null, so no
    // dangling pointer is kept.
    if (!coroutine_) coroutine_ = scheduler_->spawn(name_.c_str(), this, runnable_);
}

StandaloneSchedulerThreadSignal::StandaloneSchedulerThreadSignal(StandaloneScheduler* scheduler, const char* name)
    : scheduler_(scheduler), name_(name ? name : "") {}

StandaloneSchedulerThreadSignal::~StandaloneSchedulerThreadSignal() {
    if (!scheduler_) return;
    auto& list = scheduler_->signals_;
    // detach goes through signals_, so a destroyed signal must not stay there.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void StandaloneSchedulerThreadSignal::notify() {
    // The waiters join the ready list and run when dispatched; notify itself does not switch
    // threads.
    if (!waiting_.empty()) scheduler_->ready_.appendAll(waiting_);
}

} // namespace kestel
