#include "dexam/comm/dexam_comm_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace veyapi {
namespace {

std::atomic<int> logLevel{0};

std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

void writeError(const char* format, va_list args) {
    int savedErrno = errno;
    std::lock_guard<std::mutex> hold(logLock());
    std::fputs("server:DexamComm: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, ", GetLastError = %d\n", savedErrno);
    std::fflush(stderr);
    errno = savedErrno;
}

} // namespace

int dexamCommLogLevel() { return logLevel.load(std::memory_order_relaxed); }
void setDexamCommLogLevel(int level) { logLevel.store(level, std::memory_order_relaxed); }

void dexamCommErrorAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeError(format, args);
    va_end(args);
}

void dexamCommError(int minimumLevel, const char* format, ...) {
    if (dexamCommLogLevel() < minimumLevel) return;
    va_list args;
    va_start(args, format);
    writeError(format, args);
    va_end(args);
}

void dexamCommProgress(int minimumLevel, const char* format, ...) {
    if (dexamCommLogLevel() < minimumLevel) return;
    std::lock_guard<std::mutex> hold(logLock());
    va_list args;
    va_start(args, format);
    std::fputs("server:DexamComm: ", stdout);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void dexamPrint(bool toError, const char* format, ...) {
    std::lock_guard<std::mutex> hold(logLock());
    FILE* out = toError ? stderr : stdout;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}

} // namespace veyapi
