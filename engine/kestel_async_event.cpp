#include "engine/kestel_async_event.h"

#include <chrono>

KestelAsyncEvent::KestelAsyncEvent(bool synchronous) : synchronous_(synchronous) {}

KestelAsyncEvent::~KestelAsyncEvent() = default;

void KestelAsyncEvent::signalCompletion() {
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        completed_ = true;
    }
    completionCv_.notify_one();
}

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
    std::unique_lock<std::recursive_mutex> lock(lock_);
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
        signalCompletion();
        throw;
    }
    state_ = Done;
    signalCompletion();
    return result;
}

void KestelAsyncEvent::cancel() {
    if (!synchronous_) {
        delete this;
        return;
    }
    std::unique_lock<std::recursive_mutex> lock(lock_);
    if (state_ == Abandoned) {
        lock.unlock();
        delete this;
        return;
    }
    state_ = Cancelled;
    signalCompletion();
}

bool KestelAsyncEvent::waitForCompletion(int timeoutMs) {
    if (!synchronous_) return false;
    bool seen = false;
    if (timeoutMs >= 0) {
        std::unique_lock<std::mutex> wait(completionMutex_);
        if (timeoutMs == 0) {
            completionCv_.wait(wait, [this] { return completed_; });
            seen = true;
        } else {
            seen = completionCv_.wait_for(wait, std::chrono::milliseconds(timeoutMs), [this] { return completed_; });
        }
        if (seen) completed_ = false;
    }
    std::unique_lock<std::recursive_mutex> lock(lock_);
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
