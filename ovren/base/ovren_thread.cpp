#include "ovren/base/ovren_thread.h"

#include "framework/host_os.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace ovren::r0master {

// ---- logging ------------------------------------------------------------------

namespace {

// Made with the first logger and never freed, so that loggers in static
// objects can still write while the process ends.
OvrenThreadAbstractionMutexDefault& logLock() {
    static auto* lock = new OvrenThreadAbstractionMutexDefault;
    return *lock;
}

void logLine(const char* kind, const OvrenLogger& logger, const char* format, va_list args) {
    OvrenThreadAbstractionMutex& lock = logLock();
    lock.lock();
    std::printf("%s: %s ", kind, logger.getName().c_str());
    std::vprintf(format, args);
    std::fflush(stdout);
    lock.unlock();
}

} // namespace

OvrenLogger::OvrenLogger(std::string name) : name(std::move(name)) { logLock(); }

void ovrenLogError(const OvrenLogger& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("ovrenLogError", logger, format, args);
    va_end(args);
}

void ovrenLogWarning(const OvrenLogger& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("ovrenLogWarning", logger, format, args);
    va_end(args);
}

uint64_t ovrenGetEnvU64(const char* name, uint64_t defaultValue) {
    std::string value;
    if (!kestel::getEnv(name, value)) return defaultValue;
    return std::strtoull(value.c_str(), nullptr, 0);
}

// ---- threads --------------------------------------------------------------------

OvrenThreadAbstractionThreadDefault::OvrenThreadAbstractionThreadDefault(
    std::shared_ptr<OvrenThreadAbstractionRunnable> runnable, const OvrenLogger& logger)
    : state(std::make_shared<State>()), logger(logger) {
    state->runnable = std::move(runnable);
}

OvrenThreadAbstractionThreadDefault::~OvrenThreadAbstractionThreadDefault() {
    if (isRunning()) {
        ovrenLogWarning(logger, "deleting OvrenThreadAbstractionThread instance before thread ended, killing thread\n");
        if (thread.joinable()) thread.detach();
        return;
    }
    // Ended already: joining only reclaims it.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    else if (thread.joinable()) thread.detach();
}

void OvrenThreadAbstractionThreadDefault::start() {
    // A thread started earlier keeps running on its own, as a handle overwritten
    // would, with its own running flag.
    if (thread.joinable()) {
        close();
        auto fresh = std::make_shared<State>();
        fresh->runnable = state->runnable;
        state = std::move(fresh);
    }
    // Set before the thread exists so that isRunning() is true from the moment start() returns.
    state->running.store(true, std::memory_order_release);
    try {
        thread = std::thread([s = state] {
            s->running.store(true, std::memory_order_release);
            try {
                if (s->runnable) s->runnable->run();
            } catch (...) {
                // An escaping exception would end the process.
            }
            s->running.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        state->running.store(false, std::memory_order_release);
        throw OvrenErrorExceptionCString(E_thread_error, "CreateThread() failed");
    }
}

void OvrenThreadAbstractionThreadDefault::join() {
    if (!thread.joinable()) return;
    try {
        thread.join();
    } catch (const std::system_error&) {
        throw OvrenErrorExceptionCString(E_thread_error, "WaitForSingleObject() failed");
    }
}

void OvrenThreadAbstractionThreadDefault::close() {
    if (!thread.joinable()) return;
    try {
        if (isRunning() || thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    } catch (const std::system_error&) {
        throw OvrenErrorExceptionCString(E_thread_error, "CloseHandle() failed");
    }
}

OvrenThreadAbstractionConditionVariableDefault::OvrenThreadAbstractionConditionVariableDefault(
    OvrenThreadAbstraction& abstraction, OvrenThreadAbstractionMutex* given)
    : mutex(given) {
    if (!mutex) {
        ownMutex = abstraction.newMutex();
        mutex = ownMutex.get();
    }
}

std::unique_ptr<OvrenThreadAbstractionThread>
OvrenThreadAbstractionDefault::newThread(std::shared_ptr<OvrenThreadAbstractionRunnable> runnable) {
    return std::make_unique<OvrenThreadAbstractionThreadDefault>(std::move(runnable), logger);
}

std::unique_ptr<OvrenThreadAbstractionConditionVariable>
OvrenThreadAbstractionDefault::newConditionVariable(OvrenThreadAbstractionMutex* mutex) {
    return std::make_unique<OvrenThreadAbstractionConditionVariableDefault>(*this, mutex);
}

std::unique_ptr<OvrenThreadAbstractionMutex> OvrenThreadAbstractionDefault::newMutex() {
    return std::make_unique<OvrenThreadAbstractionMutexDefault>();
}

// ---- shared libraries -------------------------------------------------------------

void OvrenSharedLibrary::open(const std::string& fileName) {
    close();
    handle = kestel::loadLibrary(fileName);
    if (!handle) throw OvrenErrorExceptionString(E_error_loading_dso, "Failed to open DSO \"" + fileName + "\"");
}

void* OvrenSharedLibrary::symbol(const char* name) const {
    if (!handle || !name) return nullptr;
    void* address = kestel::getProcAddressByName(handle, name);
    if (address) return address;
    const std::string reason = kestel::lastErrorText();
    if (!reason.empty())
        throw OvrenInternalError("Failed to find symbol \"" + std::string(name) + "\": " + reason);
    return nullptr;
}

void OvrenSharedLibrary::close() {
    if (handle) kestel::freeLibrary(handle);
    handle = nullptr;
}

} // namespace ovren::r0master
