// Synchronisation pieces the Dexam transport needs beyond the framework's
// mutexes, critical sections and threads (framework/host_os.h): a counting
// semaphore with a maximum, a read-write lock with a wait limit, and a
// condition variable that waits on a critical section for a time in ms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "framework/host_os.h"

namespace veyapi {

// Waits of this length never end on their own.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Semaphore {
public:
    Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Only unnamed semaphores exist in this process; a name fails with a log line.
    bool create(const char* name, bool initialOwner, uint32_t initialCount, uint32_t maximumCount);
    bool open(const char* name);
    // Takes n permits one by one; when one wait fails, gives back those taken.
    bool acquire(uint32_t timeoutMs, uint32_t n = 1);
    // Fails (and gives nothing back) when the count would pass the maximum.
    bool release(uint32_t n = 1);
    bool isCreated() const { return created_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t count_ = 0;
    uint32_t maximum_ = 0;
    bool created_ = false;
};

// Readers share, a writer excludes; a waiting writer is not starved by readers
// arriving after it (the standard shared mutex on this host prefers writers).
class ReadWriteLock {
public:
    bool lockRead(uint32_t timeoutMs = kWaitForever);
    bool lockWrite(uint32_t timeoutMs = kWaitForever);
    void unlockRead() { lock_.unlock_shared(); }
    void unlockWrite() { lock_.unlock(); }

private:
    std::shared_timed_mutex lock_;
};

struct ReadLocked {
    explicit ReadLocked(ReadWriteLock& lock) : lock_(lock) { lock_.lockRead(); }
    ~ReadLocked() { lock_.unlockRead(); }
    ReadWriteLock& lock_;
};

struct WriteLocked {
    explicit WriteLocked(ReadWriteLock& lock) : lock_(lock) { lock_.lockWrite(); }
    ~WriteLocked() { lock_.unlockWrite(); }
    WriteLocked(const WriteLocked&) = delete;
    ReadWriteLock& lock_;
};

class ConditionVariable {
public:
    void wakeOne() { cv_.notify_one(); }
    void wakeAll() { cv_.notify_all(); }
    // The caller holds `section` once. 0 when woken, ETIMEDOUT when the time ran out.
    int wait(kestel::CriticalSectionMutex& section, uint32_t timeoutMs);
    // Waits until the deadline; 0 when woken before it.
    int waitUntil(kestel::CriticalSectionMutex& section, std::chrono::steady_clock::time_point deadline);

private:
    std::condition_variable_any cv_;
};

} // namespace veyapi
