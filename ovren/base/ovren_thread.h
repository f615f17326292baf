// Portable services: threads, mutexes and condition variables behind an
// abstract factory, a named logger under one process-wide lock, numeric
// environment settings, and shared-library loading.
#pragma once

#include "ovren/base/ovren_error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ovren::r0master {

// A named source of error and warning lines on standard output.
class OvrenLogger {
public:
    explicit OvrenLogger(std::string name);
    const std::string& getName() const { return name; }

private:
    std::string name;
};

// "ovrenLogError: <name> " then the message (printf rules, no newline added).
void ovrenLogError(const OvrenLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ovrenLogWarning(const OvrenLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The variable read as an unsigned number in C notation (0x hexadecimal,
// leading 0 octal, else decimal; text without digits gives 0), or the
// default when it is not set.
uint64_t ovrenGetEnvU64(const char* name, uint64_t defaultValue);

// The body a thread runs.
class OvrenThreadAbstractionRunnable {
public:
    virtual ~OvrenThreadAbstractionRunnable() = default;
    virtual void run() = 0;
};

class OvrenThreadAbstractionMutex {
public:
    virtual ~OvrenThreadAbstractionMutex() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class OvrenThreadAbstractionThread {
public:
    virtual ~OvrenThreadAbstractionThread() = default;
    virtual void start() = 0;
    virtual void join() = 0;
    virtual void close() = 0;
    virtual bool isRunning() const = 0;
};

class OvrenThreadAbstractionConditionVariable {
public:
    virtual ~OvrenThreadAbstractionConditionVariable() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // The caller holds the lock; it is released while waiting.
    virtual void wait() = 0;
    // As wait, for at most `milliseconds`; false when the time ran out.
    virtual bool waitFor(uint64_t milliseconds) = 0;
    virtual void notifyOne() = 0;
    virtual void notifyAll() = 0;
};

class OvrenThreadAbstraction {
public:
    virtual ~OvrenThreadAbstraction() = default;
    // The thread shares ownership of the runnable, which outlives an object destroyed while it runs.
    virtual std::unique_ptr<OvrenThreadAbstractionThread>
    newThread(std::shared_ptr<OvrenThreadAbstractionRunnable> runnable) = 0;
    // Waits with `mutex`, or with a mutex of its own when it is null.
    virtual std::unique_ptr<OvrenThreadAbstractionConditionVariable>
    newConditionVariable(OvrenThreadAbstractionMutex* mutex) = 0;
    virtual std::unique_ptr<OvrenThreadAbstractionMutex> newMutex() = 0;
};

// Re-entrant: a thread that holds it may lock it again.
class OvrenThreadAbstractionMutexDefault : public OvrenThreadAbstractionMutex {
public:
    void lock() override { mutex.lock(); }
    void unlock() override { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

class OvrenThreadAbstractionThreadDefault : public OvrenThreadAbstractionThread {
public:
    OvrenThreadAbstractionThreadDefault(std::shared_ptr<OvrenThreadAbstractionRunnable> runnable,
                                        const OvrenLogger& logger);
    // A thread still running is left to finish on its own, with a warning.
    ~OvrenThreadAbstractionThreadDefault() override;

    void start() override;
    void join() override;
    void close() override;
    bool isRunning() const override { return state->running.load(std::memory_order_acquire); }

private:
    // Shared with the thread so that it stays valid if this object goes first.
    struct State {
        std::shared_ptr<OvrenThreadAbstractionRunnable> runnable;
        std::atomic<bool> running{false};
    };
    std::shared_ptr<State> state;
    std::thread thread;
    OvrenLogger logger;
};

class OvrenThreadAbstractionConditionVariableDefault : public OvrenThreadAbstractionConditionVariable {
public:
    OvrenThreadAbstractionConditionVariableDefault(OvrenThreadAbstraction& abstraction,
                                                   OvrenThreadAbstractionMutex* mutex);

    void lock() override { mutex->lock(); }
    void unlock() override { mutex->unlock(); }
    void wait() override { condition.wait(*mutex); }
    bool waitFor(uint64_t milliseconds) override {
        return condition.wait_for(*mutex, std::chrono::milliseconds(milliseconds)) == std::cv_status::no_timeout;
    }
    void notifyOne() override { condition.notify_one(); }
    void notifyAll() override { condition.notify_all(); }

    bool ownsMutex() const { return ownMutex != nullptr; }

private:
    std::unique_ptr<OvrenThreadAbstractionMutex> ownMutex;
    OvrenThreadAbstractionMutex* mutex;
    std::condition_variable_any condition;
};

class OvrenThreadAbstractionDefault : public OvrenThreadAbstraction {
public:
    explicit OvrenThreadAbstractionDefault(const OvrenLogger& logger) : logger(logger) {}

    std::unique_ptr<OvrenThreadAbstractionThread>
    newThread(std::shared_ptr<OvrenThreadAbstractionRunnable> runnable) override;
    std::unique_ptr<OvrenThreadAbstractionConditionVariable>
    newConditionVariable(OvrenThreadAbstractionMutex* mutex) override;
    std::unique_ptr<OvrenThreadAbstractionMutex> newMutex() override;

private:
    OvrenLogger logger;
};

// An owned handle of a loaded shared library; empty until opened.
class OvrenSharedLibrary {
public:
    OvrenSharedLibrary() = default;
    OvrenSharedLibrary(const OvrenSharedLibrary&) = delete;
    OvrenSharedLibrary& operator=(const OvrenSharedLibrary&) = delete;
    OvrenSharedLibrary(OvrenSharedLibrary&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    ~OvrenSharedLibrary() { close(); }

    // Raises OvrenErrorExceptionString (E_error_loading_dso) when it does not load.
    void open(const std::string& fileName);
    bool isOpen() const { return handle != nullptr; }
    // The exported symbol's address; none when the handle is empty. A symbol
    // that is missing raises OvrenInternalError with the loader's reason.
    void* symbol(const char* name) const;
    void close();

private:
    void* handle = nullptr;
};

} // namespace ovren::r0master
