#include "framework/platform_utils.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kestel {

uint64_t nextRandom(volatile uint64_t* state) {
    for (;;) {
        uint64_t current = load64(state);
        uint64_t x = current;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        if (cas64(state, current, x)) return x * 0x2545F4914F6CDD1DULL;
    }
}

bool protectPages(void* address, size_t size, int kind) {
    int protection;
    switch (kind) {
    case 1: protection = PROT_READ; break;
    case 2: protection = PROT_READ | PROT_WRITE; break;
    case 3: protection = PROT_READ | PROT_EXEC; break;
    case 4: protection = PROT_READ | PROT_WRITE | PROT_EXEC; break;
    default: protection = PROT_NONE; break;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, protection) != 0) return false;
    // The previous protection cannot be read cheaply here, so any change to
    // an executable kind flushes (a no-op on x86-64, needed elsewhere).
    if (kind == 3 || kind == 4)
        __builtin___clear_cache(reinterpret_cast<char*>(begin), reinterpret_cast<char*>(end));
    return true;
}

} // namespace kestel
