// Processor and host helpers: 64- and 128-bit compare-and-swap, a shared
// pseudo-random generator, page protection and a scoped lock.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "framework/host_os.h"

namespace kestel {

__extension__ typedef unsigned __int128 Wide;

// All compare-and-swap operations are full barriers. 128-bit targets must be
// 16-byte aligned. The 16-byte exchange is issued inline (cmpxchg16b), never
// through a library call.
inline bool casWideUpdate(volatile Wide* target, Wide& expected, Wide desired) {
    assert((reinterpret_cast<uintptr_t>(target) & 15) == 0);
    uint64_t lo = static_cast<uint64_t>(expected);
    uint64_t hi = static_cast<uint64_t>(expected >> 64);
    bool swapped;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(swapped), "+m"(*target), "+a"(lo), "+d"(hi)
                 : "b"(static_cast<uint64_t>(desired)), "c"(static_cast<uint64_t>(desired >> 64))
                 : "memory");
    expected = (static_cast<Wide>(hi) << 64) | lo;
    return swapped;
}

inline bool casWide(volatile Wide* target, Wide expected, Wide desired) {
    return casWideUpdate(target, expected, desired);
}

// An exchange of 0 against 0, so the target must be writable.
inline Wide loadWide(volatile Wide* target) {
    Wide value = 0;
    casWideUpdate(target, value, 0);
    return value;
}

inline bool cas64(volatile uint64_t* target, uint64_t expected, uint64_t desired) {
    return __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// The value found is always written back to `expected`.
template <typename T>
inline bool casPointerUpdate(T* volatile* target, T*& expected, T* desired) {
    T* found = expected;
    bool swapped = __atomic_compare_exchange_n(target, &found, desired, false, __ATOMIC_SEQ_CST,
                                               __ATOMIC_SEQ_CST);
    expected = swapped ? expected : found;
    return swapped;
}

inline uint64_t load64(const volatile uint64_t* target) {
    return __atomic_load_n(target, __ATOMIC_RELAXED);
}

// xorshift64*: advances the shared state (safe from several threads; each
// call gets a distinct successor) and returns the next number. 0 stays 0.
uint64_t nextRandom(volatile uint64_t* state);

// Protection kinds: 0 none, 1 read, 2 read/write, 3 execute/read,
// 4 execute/read/write; any other kind means no access. The range is
// widened to whole pages. True on success.
bool protectPages(void* address, size_t size, int kind);

class ScopedLock {
public:
    explicit ScopedLock(CriticalSectionMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ScopedLock() { mutex_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSectionMutex& mutex_;
};

} // namespace kestel
