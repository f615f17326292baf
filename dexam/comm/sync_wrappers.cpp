/*
 * Builds the waiting primitives on the standard mutexes and condition variables. Semaphore guards
 * its count with mutex_ and signals returned permits through changed_, while the read-write lock
 * and the condition variable pass on to their standard counterparts. Where a limit in milliseconds
 * is taken, kWaitForever selects the untimed wait.
 */
#include "dexam/comm/sync_wrappers.h"

#include <cerrno>

#include "dexam/comm/dexam_comm_log.h"

namespace veyapi {
namespace {

bool hasName(const char* name) { return name && *name; }

} // namespace

bool Semaphore::create(const char* name, bool, uint32_t initialCount, uint32_t maximumCount) {
    if (hasName(name) || maximumCount == 0 || initialCount > maximumCount) {
        errno = EINVAL;
        dexamCommErrorAlways("Failed to create semaphore: %s", hasName(name) ? name : "NULL");
        return false;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    count_ = initialCount;
    maximum_ = maximumCount;
    created_ = true;
    return true;
}

bool Semaphore::open(const char* name) {
    errno = ENOENT;
    dexamCommErrorAlways("Failed to open semaphore: %s", hasName(name) ? name : "NULL");
    return false;
}

bool Semaphore::acquire(uint32_t timeoutMs, uint32_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!created_) return false;
    // One deadline covers all n permits, so later waits get only the time left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t taken = 0;
    while (taken < n) {
        auto available = [this] { return count_ > 0; };
        bool got = timeoutMs == kWaitForever ? (changed_.wait(hold, available), true)
                                             : changed_.wait_until(hold, deadline, available);
        if (!got) {
            // With 2 permits free and n = 3, both are taken before the third wait. On time-out
            // they go back, and waiters that saw a count of 0 meanwhile must be woken.
            count_ += taken;
            if (taken) changed_.notify_all();
            return false;
        }
        --count_;
        ++taken;
    }
    return true;
}

bool Semaphore::release(uint32_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Compared by subtraction so that a huge n cannot wrap the sum: with maximum 5 and count 3, n
    // = 2 passes and n = 3 fails.
    if (!created_ || n > maximum_ - count_) return false;
    count_ += n;
    changed_.notify_all();
    return true;
}

bool ReadWriteLock::lockRead(uint32_t timeoutMs) {
    if (timeoutMs == kWaitForever) {
        lock_.lock_shared();
        return true;
    }
    return lock_.try_lock_shared_for(std::chrono::milliseconds(timeoutMs));
}

bool ReadWriteLock::lockWrite(uint32_t timeoutMs) {
    if (timeoutMs == kWaitForever) {
        lock_.lock();
        return true;
    }
    return lock_.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

// The section is released while waiting and held again on return, even after a time-out. A
// spurious wake-up also gives 0, so callers must recheck their condition.
int ConditionVariable::wait(kestel::CriticalSectionMutex& section, uint32_t timeoutMs) {
    if (timeoutMs == kWaitForever) {
        cv_.wait(section);
        return 0;
    }
    return cv_.wait_for(section, std::chrono::milliseconds(timeoutMs)) == std::cv_status::timeout ? ETIMEDOUT : 0;
}

int ConditionVariable::waitUntil(kestel::CriticalSectionMutex& section,
                                 std::chrono::steady_clock::time_point deadline) {
    return cv_.wait_until(section, deadline) == std::cv_status::timeout ? ETIMEDOUT : 0;
}

} // namespace veyapi
