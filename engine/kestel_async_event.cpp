#include "engine/kestel_async_event.h"

#include <mutex>

KestelAsyncEvent::KestelAsyncEvent(bool synchronous) : synchronous_(synchronous) {}

KestelAsyncEvent::~KestelAsyncEvent() = default;

bool KestelAsyncEvent::execute() {
    if (!synchronous_) {
        bool result = false;
        try {
            if (state_ == Pending) {
                result = action();
                state_ = Done;
            }
        } catch (...) {
            delete this;
            throw;
        }
        delete this;
        return result;
    }
    std::unique_lock<kestel::CriticalSectionMutex> lock(lock_);
    if (state_ == Abandoned) {
        lock.unlock();
        delete this;
        return false;
    }
    bool result = false;
    try {
        result = action();
    } catch (...) {
        // The poster must not wait for ever on an action that failed; the
        // failure itself goes on to the simulation thread's handler.
        state_ = Done;
        completion_.set();
        throw;
    }
    state_ = Done;
    completion_.set();
    return result;
}

void KestelAsyncEvent::cancel() {
    if (!synchronous_) {
        delete this;
        return;
    }
    std::unique_lock<kestel::CriticalSectionMutex> lock(lock_);
    if (state_ == Abandoned) {
        lock.unlock();
        delete this;
        return;
    }
    state_ = Cancelled;
    completion_.set();
}

bool KestelAsyncEvent::waitForCompletion(int timeoutMs) {
    if (!synchronous_) return false;
    bool seen = false;
    if (timeoutMs == 0) {
        completion_.waitForever();
        seen = true;
    } else if (timeoutMs > 0) {
        seen = completion_.waitFor(static_cast<uint32_t>(timeoutMs));
    }
    std::unique_lock<kestel::CriticalSectionMutex> lock(lock_);
    if (seen || state_ == Done || state_ == Cancelled) {
        lock.unlock();
        delete this;
        return false;
    }
    state_ = Abandoned;
    return true;
}

bool KestelRunnableDexamEvent::action() {
    if (runnable_) runnable_->run();
    return false;
}
