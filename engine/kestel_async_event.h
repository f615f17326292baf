#pragma once
// Events through which other host threads hand work to the simulation thread
// and, when they need to, wait for it to be done.

#include "engine/runnable.h"
#include "engine/scheduler_interface.h"
#include "framework/host_os.h"

// Whichever side comes to a synchronous event last destroys it; an
// asynchronous event is always destroyed by the simulation side. So every
// event is created with new and never touched by the poster once it is over.
class KestelAsyncEvent : public kestel::AsyncEvent {
public:
    explicit KestelAsyncEvent(bool synchronous);
    ~KestelAsyncEvent() override;

    bool execute() override;
    void cancel() override;

    // Positive: wait at most that many milliseconds; 0: without limit;
    // negative: not at all. Answers true when the wait was given up: the
    // action may still run later and the simulation side then destroys the
    // event. On false the event is gone (or was never synchronous).
    bool waitForCompletion(int timeoutMs);

protected:
    // The work itself; true when the scheduler's event loop must be left.
    virtual bool action() = 0;

private:
    enum State { Pending = 0, Done = 1, Cancelled = 2, Abandoned = 3 };

    const bool synchronous_;
    int state_ = Pending;
    kestel::CriticalSectionMutex lock_;
    kestel::HostEvent completion_{false, false}; // auto-reset
};

// Runs a runnable on the simulation thread; the poster always waits.
class KestelRunnableDexamEvent : public KestelAsyncEvent {
public:
    explicit KestelRunnableDexamEvent(kestel::Runnable* runnable) : KestelAsyncEvent(true), runnable_(runnable) {}

protected:
    bool action() override;

private:
    kestel::Runnable* runnable_;
};
