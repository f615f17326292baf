// Process-wide write snooper: tells the holder of a direct pointer into host
// memory whether anybody wrote to that 4 KiB page since the holder looked,
// without the writers' cooperation. A watched page is made read-only; the
// first write faults into a SIGSEGV handler that lifts the protection and
// bumps the page's generation, so every guard on it reads as changed before
// the write's value can be seen.
//
// Off unless PELORUN_WRITE_SNOOPER is 1..3. Guarded memory must never be the
// destination of a system call (read, recv, unbuffered fread ...): the kernel
// answers EFAULT instead of faulting, so copy through a user buffer or
// release the guards first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/platform_utils.h"

namespace kestel {
namespace WriteSnooper_MT_AS {

// One table slot: a single 16-byte word changed only by 16-byte
// compare-exchange. Low half: bit 63 locked, bits 0..62 generation. High
// half: bits 12..63 page address (0 = empty), bits 0..11 guard count.
struct alignas(16) Slot {
    volatile Wide word;
};

struct WriteGuard {
    uint64_t counter = 0;
    uint64_t page = 0;
    Slot* slot = nullptr;
};

// What the environment selects; read once per process.
struct SnooperConfig {
    bool warn = true;
    uint32_t mode = 0;
    uint64_t mask = 0xFFFFF;
};

// Reads the snooper's environment variables through `getVariable` (true and
// the value when set). Warnings about unusable values go to `warnings`.
SnooperConfig readSnooperConfig(bool (*getVariable)(const char* name, std::string& value),
                                std::string& warnings);

class WriteSnooperSingleton {
public:
    static constexpr const char* kRegistryName = "kestel::WriteSnooper_MT_AS::WriteSnooperSingleton";

    bool warn = true;
    bool enabled = false;
    bool configured = false;
    bool handlerInstalled = false;
    uint32_t mode = 0;
    volatile uint64_t rngState = 0x1CAF6809FD6CD5C2ull;
    Slot* table = nullptr;
    uint64_t mask = 0xFFFFF;
};

// The process's snooper, found in (or added to) the singleton registry.
WriteSnooperSingleton& writeSnooperSingleton();

bool isWriteSnooperEnabled();
WriteGuard snoopPage(const void* address);
void retargetGuard(WriteGuard& guard, const void* address);
// One atomic read of the slot's low half (bit 63 lock plus generation) and
// a compare; a locked slot therefore reads as changed. The fence keeps the
// caller's reads of guarded memory on both sides of the check in order, so
// "copy, then confirm" and "confirm, then read" both hold.
inline bool guardChanged(const WriteGuard& guard) {
#if !defined(VP_TSAN) // the thread sanitizer neither models nor accepts a bare fence
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
#endif
    const volatile uint64_t* low = reinterpret_cast<const volatile uint64_t*>(&guard.slot->word);
    return __atomic_load_n(low, __ATOMIC_ACQUIRE) != guard.counter;
}
void releasePage(const void* address);
WriteGuard makeValidNullGuard(uint64_t page);
WriteGuard makeStaleNullGuard(uint64_t page);

// count x 4096 bytes aligned to 4096, so guarded memory owns whole pages.
void* allocateGuardablePages(size_t count);
void freeGuardablePages(void* pages);

// Slot index of a page address under `mask`.
uint64_t slotIndexOf(uint64_t page, uint64_t mask);

} // namespace WriteSnooper_MT_AS
} // namespace kestel
