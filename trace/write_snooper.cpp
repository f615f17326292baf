/*
 * Watches pages by making them read-only and recording each in a hash table where a page has
 * exactly one possible slot. acquirePage protects a page and counts its guards; a write fault, the
 * last release or eviction by a colliding page lifts the protection and advances the slot's
 * generation, so older guards compare as changed. Both happen under the slot's lock bit, which
 * ordinary threads and the SIGSEGV handler share. The singleton is created or found first, then
 * configured from the environment, and the handler is installed before the first page is
 * protected.
 */
#include "trace/write_snooper.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

#include "framework/host_os.h"
#include "framework/singleton_registry.h"

namespace kestel {
namespace WriteSnooper_MT_AS {
namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kPageMask = ~(kPageSize - 1);
constexpr uint64_t kLockBit = 1ull << 63;
constexpr uint64_t kGenerationMask = kLockBit - 1;
// Page addresses are 4096-aligned, so their low 12 bits are free for a count. Slot high halves and
// recentFaults entries both pack one there.
constexpr uint64_t kCountMask = 0xFFF;
constexpr uint64_t kValidNullCounter = 0x7FFFFFFFFFFFFFFFull;
constexpr int kRecentFaults = 20;
constexpr uint64_t kRetriesBeforePassingOn = 25;

// Slots outside the table with no page behind them. Null guards carry kValidNullCounter, which
// equals the low half of validNullSlot and never that of staleNullSlot, so guardChanged needs no
// special case for unwatched pages.
Slot validNullSlot{static_cast<Wide>(kValidNullCounter)};
Slot staleNullSlot{0};

// Faults that no slot accounted for: page address plus the number of retries granted so far, 0 for
// a free entry. Pages with different slots use the array at the same time, so entries are changed
// atomically.
volatile uint64_t recentFaults[kRecentFaults];

// Lets the fault handler reach the snooper with one atomic load, without setupMutex or a registry
// lookup.
std::atomic<WriteSnooperSingleton*> cachedSnooper{nullptr};
// Creation, configuration and handler installation only; never taken by
// guard checks or the fault handler.
std::mutex setupMutex;
struct sigaction previousAction;

inline Wide makeWord(uint64_t low, uint64_t high) { return (static_cast<Wide>(high) << 64) | low; }
inline uint64_t lowOf(Wide w) { return static_cast<uint64_t>(w); }
inline uint64_t highOf(Wide w) { return static_cast<uint64_t>(w >> 64); }

// Async-signal-safe: formats with no allocation and writes with write(2). A failure the user
// can mend (a table size chosen in the environment) ends with status 1 instead of a core dump.
[[noreturn]] void fatal(const char* message, bool userCanMend = false) {
    // Saved first, because the write calls below can change errno.
    const int code = errno;
    char digits[16];
    int n = 0;
    unsigned value = static_cast<unsigned>(code);
    do {
        // Digits come out lowest first: 12 gives '2' then '1', and a later loop turns them round.
        // A 32-bit value needs at most 10 of the 16 places.
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 16);
    auto put = [](const char* text, size_t length) {
        while (length != 0) {
            ssize_t done = ::write(STDERR_FILENO, text, length);
            // write may take only part of the text, so the loop goes on from where it stopped. On
            // an error the rest is dropped, as the process is ending anyway.
            if (done <= 0) return;
            text += done;
            length -= static_cast<size_t>(done);
        }
    };
    static const char prefix[] = "ERROR - WriteSnooper: ";
    static const char errnoText[] = " [errno=";
    put(prefix, sizeof(prefix) - 1);
    put(message, std::strlen(message));
    put(errnoText, sizeof(errnoText) - 1);
    char reversed[16];
    for (int i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
    put(reversed, static_cast<size_t>(n));
    put("]\n", 2);
    if (userCanMend) {  // never from the fault handler: stdio may be flushed
        // _exit does not flush stdio, so buffered output has to go out here.
        std::fflush(nullptr);
        ::_exit(1);
    }
    std::abort();
}

void makeReadOnly(uint64_t page) {
    if (::mprotect(reinterpret_cast<void*>(page), kPageSize, PROT_READ) != 0)
        fatal("mprotect(PROT_READ) failed");
}

void makeWritable(uint64_t page) {
    if (::mprotect(reinterpret_cast<void*>(page), kPageSize, PROT_READ | PROT_WRITE) != 0)
        fatal("mprotect(PROT_READ|PROT_WRITE) failed");
}

// Only the lock holder changes a locked slot, so this exchange cannot fail
// for long; it loops only to stay a plain compare-exchange.
void storeSlot(Slot* slot, Wide value) {
    Wide current = loadWide(&slot->word);
    while (!casWideUpdate(&slot->word, current, value)) {
    }
}

// The slot's word once no holder has it locked.
Wide loadUnlocked(Slot* slot) {
    for (;;) {
        const Wide word = loadWide(&slot->word);
        if (!(lowOf(word) & kLockBit)) return word;
        // The holder may be inside mprotect, so give up the processor instead of spinning hot.
        sched_yield();
    }
}

// Returns the unlocked word that was locked, spinning while another holder
// has it.
Wide lockSlot(Slot* slot) {
    for (;;) {
        const Wide word = loadUnlocked(slot);
        // The exchange compares all 16 bytes, so it fails if generation, page or count moved since
        // the load. The holder unlocks by storing a word with bit 63 clear.
        if (casWide(&slot->word, word, makeWord(lowOf(word) | kLockBit, highOf(word)))) return word;
    }
}

void clearRecentFault(uint64_t page) {
    for (auto& entry : recentFaults) {
        uint64_t value = load64(&entry);
        // Cleared only if still the value just read, so an entry that another thread has meanwhile
        // reused for a different page survives.
        if (value != 0 && (value & kPageMask) == page) cas64(&entry, value, 0);
    }
}

// Parses the whole text with C prefixes: "0x1F" is 31, "010" is 8, "25" is 25. Empty text, a bare
// "0x", signs, spaces, a digit outside the base ("08") and overflow return false and leave value
// untouched.
bool readUnsigned(const std::string& text, uint64_t& value) {
    const char* p = text.c_str();
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    if (*p == '\0') return false;
    uint64_t result = 0;
    for (; *p != '\0'; ++p) {
        unsigned digit;
        const char c = *p;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (digit >= base) return false;
        // Tested before multiplying: result * base + digit fits exactly when result is at most
        // this quotient, so the next step cannot wrap.
        if (result > (UINT64_MAX - digit) / base) return false;
        result = result * base + digit;
    }
    value = result;
    return true;
}

bool debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field holds the tracing process's id, 0 for none. The 10 characters skipped are the
        // label, and strtol passes over the whitespace after it.
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

// mask is the last valid index, hence the inclusive upper bound. Default-built guards and null
// guards fail this test, which tells retargetGuard that they hold no page to release.
bool isTableSlot(const WriteSnooperSingleton& s, const Slot* slot) {
    return slot != nullptr && slot >= s.table && slot <= s.table + s.mask;
}

// Callers must rule out page 0 first: it would match an empty slot, whose page bits are also 0.
WriteGuard acquirePage(WriteSnooperSingleton& s, uint64_t page) {
    Slot* slot = &s.table[slotIndexOf(page, s.mask)];
    for (;;) {
        const Wide word = loadUnlocked(slot);
        const uint64_t low = lowOf(word);
        const uint64_t high = highOf(word);
        if ((high & kPageMask) == page) {
            // A further guard shares the current generation and only raises the count, so earlier
            // guards stay valid. At 4095 the count stays put, since one more would carry into the
            // page address at bit 12.
            if ((high & kCountMask) != kCountMask && !casWide(&slot->word, word, makeWord(low, high + 1)))
                continue;
            return {low, page, slot};
        }
        // On failure start over from a fresh word, as another thread may just have put this very
        // page in the slot.
        if (!casWide(&slot->word, word, makeWord(low | kLockBit, high))) continue;
        clearRecentFault(page);
        const uint64_t evicted = high & kPageMask;
        // The evicted page must become writable before its address is overwritten; afterwards no
        // slot would record that it was protected by the snooper.
        if (evicted != 0) makeWritable(evicted);
        // Protect before the slot is unlocked, so no guard is handed out while writes could still
        // pass unnoticed. A writer that faults in between waits in the handler for the lock, then
        // finds the page.
        makeReadOnly(page);
        const uint64_t counter = (low + 1) & kGenerationMask;
        storeSlot(slot, makeWord(counter, page | 1));
        return {counter, page, slot};
    }
}

// Drops one guard: page|3 becomes page|2 with the generation unchanged, while page|1 goes through
// the lock, loses its protection and leaves an empty slot with a new generation.
void releaseGuardedPage(WriteSnooperSingleton& s, uint64_t page) {
    Slot* slot = &s.table[slotIndexOf(page, s.mask)];
    for (;;) {
        const Wide word = loadUnlocked(slot);
        const uint64_t low = lowOf(word);
        const uint64_t high = highOf(word);
        // Already written to, evicted or released, so there is no count left to drop.
        if ((high & kPageMask) != page) return;
        if ((high & kCountMask) > 1) {
            if (casWide(&slot->word, word, makeWord(low, high - 1))) return;
            continue;
        }
        if (!casWide(&slot->word, word, makeWord(low | kLockBit, high))) continue;
        // The page stays guarded no longer, so a failure here only leaves
        // it read-only for whoever frees it; nothing to report.
        ::mprotect(reinterpret_cast<void*>(page), kPageSize, PROT_READ | PROT_WRITE);
        storeSlot(slot, makeWord((low + 1) & kGenerationMask, 0));
        return;
    }
}

// Chains to the handler that was active before installHandler, using the signature its SA_SIGINFO
// flag calls for.
void passOn(int signal, siginfo_t* info, void* context) {
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction != nullptr) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // Nobody else handles it: restore the default so that the faulting
    // instruction, run again, ends the process as it would without us.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGSEGV, &fallback, nullptr);
}

// True when the fault was the snooper's (or may be retried).
bool handleWriteFault(WriteSnooperSingleton& s, uint64_t page) {
    Slot* slot = &s.table[slotIndexOf(page, s.mask)];
    const Wide word = lockSlot(slot);
    const uint64_t low = lowOf(word);
    if ((highOf(word) & kPageMask) == page) {
        // Once this returns, other threads can write to the page too. The slot is still locked at
        // that point, so guards already read as changed, and the store below keeps them so through
        // the new generation.
        makeWritable(page);
        storeSlot(slot, makeWord((low + 1) & kGenerationMask, 0));
        return true;
    }
    // Released or evicted while the write was under way, or not ours: retry
    // a few times before the fault goes to the other handlers.
    bool retry = true;
    bool found = false;
    for (auto& entry : recentFaults) {
        uint64_t value = load64(&entry);
        if (value == 0 || (value & kPageMask) != page) continue;
        found = true;
        // The first unexplained fault stores 1 and each later one adds 1 up to 25. The 26th finds
        // 25, clears the entry and is passed on, unless the entry was replaced or cleared in
        // between.
        if ((value & kCountMask) < kRetriesBeforePassingOn) {
            cas64(&entry, value, value + 1);
        } else {
            cas64(&entry, value, 0);
            retry = false;
        }
        break;
    }
    if (!found) {
        // A random entry is overwritten, possibly one in use; the page that loses it merely starts
        // its retry count again.
        const uint64_t index = nextRandom(&s.rngState) % kRecentFaults;
        __atomic_store_n(&recentFaults[index], page | 1, __ATOMIC_SEQ_CST);
    }
    // Unlocks with the word exactly as found, so guards on another page in this slot become valid
    // again.
    storeSlot(slot, word);
    return retry;
}

void faultHandler(int signal, siginfo_t* info, void* context) {
    // The interrupted code may be about to read errno, which mprotect and other calls here can
    // overwrite.
    const int savedErrno = errno;
    WriteSnooperSingleton* s = cachedSnooper.load(std::memory_order_acquire);
    const auto* uc = static_cast<const ucontext_t*>(context);
    const uint64_t address = reinterpret_cast<uint64_t>(info->si_addr);
    // Page-fault error code bit 1: the access was a write.
    const bool write = uc != nullptr && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    // SEGV_ACCERR means the page is mapped but the access was not permitted, as with a write to a
    // watched page. Unmapped addresses and reads go straight to passOn.
    if (s != nullptr && __atomic_load_n(&s->table, __ATOMIC_ACQUIRE) != nullptr && info->si_code == SEGV_ACCERR && write &&
        address >= kPageSize && handleWriteFault(*s, address & kPageMask)) {
        errno = savedErrno;
        return;
    }
    errno = savedErrno;
    passOn(signal, info, context);
}

// Runs under setupMutex, called from configuredSnooper. With mode 0 no table is mapped and enabled
// stays false.
void configure(WriteSnooperSingleton& s) {
    std::string warnings;
    const SnooperConfig config = readSnooperConfig(
        [](const char* name, std::string& value) { return getEnv(name, value); }, warnings);
    if (!warnings.empty()) std::cerr << warnings << std::flush;
    s.warn = config.warn;
    s.mask = config.mask;
    if (config.mode != 0) {
        s.mode = config.mode;
        if (s.table == nullptr) {
            // Rounded up to whole pages: the default mask 0xFFFFF gives 1048576 slots of 16 bytes,
            // 16 MiB, while a one-slot table still takes 4096 bytes.
            const uint64_t bytes = ((s.mask + 1) * sizeof(Slot) + kPageSize - 1) & kPageMask;
            void* table = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (table == MAP_FAILED)
                fatal("Failed to allocate enough memory for WriteSnooper.\n"
                      "You can control the size through the environment variable:-\n"
                      "    PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES\n",
                      true);
            // Anonymous memory: every slot starts empty. Published last, with
            // release order: a fault handler that sees the table on another
            // thread also sees the mask and mode written before it.
            __atomic_store_n(&s.table, static_cast<Slot*>(table), __ATOMIC_RELEASE);
        }
        if (debuggerAttached() && s.warn) {
            std::cerr << "\n"
                         "WARNING: The WriteSnooper signal handler is enabled. It is recommended\n"
                         "         that signal handling in the attached debugger is reconfigured.\n"
                         "         Make sure that your debugger does not stop on the memory\n"
                         "         access fault signal that the snooper uses (SIGSEGV)\n"
                         "         each time it is raised.\n"
                         "\n"
                         "         NOTE: The WriteSnooper can be disabled by setting the environment\n"
                         "         variable PELORUN_WRITE_SNOOPER=0. This warning can be hidden\n"
                         "         by setting the environment variable PELORUN_WRITE_SNOOPER_NO_WARN=1\n"
                         "\n"
                      << std::flush;
        }
        // Set only after the table exists, because snoopPage and retargetGuard index it as soon as
        // they see this flag.
        __atomic_store_n(&s.enabled, true, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&s.configured, true, __ATOMIC_RELEASE);
}

WriteSnooperSingleton& configuredSnooper() {
    // Must come before the lock below: this call may take setupMutex itself, and a std::mutex
    // cannot be locked twice by one thread.
    WriteSnooperSingleton& s = writeSnooperSingleton();
    if (!__atomic_load_n(&s.configured, __ATOMIC_ACQUIRE) && !__atomic_load_n(&s.enabled, __ATOMIC_ACQUIRE)) {
        std::lock_guard<std::mutex> lock(setupMutex);
        if (!s.configured && !s.enabled) configure(s);
    }
    return s;
}

void installHandler(WriteSnooperSingleton& s) {
    if (__atomic_load_n(&s.handlerInstalled, __ATOMIC_ACQUIRE)) return;
    std::lock_guard<std::mutex> lock(setupMutex);
    // Checked again under the lock. A second installation would save faultHandler as
    // previousAction, and passOn would then call it without end.
    if (s.handlerInstalled) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = faultHandler;
    // SA_ONSTACK runs the handler on a thread's alternate signal stack if it has set one up.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGSEGV, &action, &previousAction) != 0) fatal("sigaction(SIGSEGV) failed");
    __atomic_store_n(&s.handlerInstalled, true, __ATOMIC_RELEASE);
}

} // namespace

SnooperConfig readSnooperConfig(bool (*getVariable)(const char* name, std::string& value),
                                std::string& warnings) {
    SnooperConfig config;
    std::string value;
    if (getVariable("PELORUN_WRITE_SNOOPER_NO_WARN", value)) config.warn = value != "1";
    if (getVariable("PELORUN_WRITE_SNOOPER", value)) {
        uint64_t mode = 0;
        if (readUnsigned(value, mode) && mode <= 3) {
            config.mode = static_cast<uint32_t>(mode);
        } else {
            warnings += "WARNING: Environment variable 'PELORUN_WRITE_SNOOPER' set to '" + value +
                        "'\nThis value is unsupported.  Values 0..3 are supported.\n";
        }
    }
    if (getVariable("PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", value) && !value.empty()) {
        uint64_t log2 = 0;
        // The text is log2 of the table size in bytes: 24 gives 16777216 / 16 - 1 = 0xFFFFF, and 4
        // gives one slot with mask 0. Other values keep the default without a warning.
        if (readUnsigned(value, log2) && log2 >= 4 && log2 <= 27) config.mask = (1ull << log2) / 16 - 1;
    }
    return config;
}

// mask must be a power of two minus one, and must not change while the table is in use, or a page
// would be looked up in a different slot from the one that recorded it.
uint64_t slotIndexOf(uint64_t page, uint64_t mask) {
    // The low 12 bits of a page address are 0 and carry nothing, so they are shifted out before
    // mixing.
    uint64_t x = (page >> 12) ^ (page >> 29);
    x *= 0x1870FF448B6FB45Dull;
    x ^= x >> 23;
    x ^= __builtin_bswap64(x);
    x ^= x >> 37;
    x *= 0xD3E855CF4C8B1CD9ull;
    return x & mask;
}

WriteSnooperSingleton& writeSnooperSingleton() {
    WriteSnooperSingleton* s = cachedSnooper.load(std::memory_order_acquire);
    if (s != nullptr) return *s;
    std::lock_guard<std::mutex> lock(setupMutex);
    s = cachedSnooper.load(std::memory_order_acquire);
    if (s != nullptr) return *s;
    // Modules that each have their own cachedSnooper still end up with one object, because its
    // address is shared through the registry under this name.
    const uint64_t found = lookupSingleton(WriteSnooperSingleton::kRegistryName, false);
    if (found != 0) {
        s = reinterpret_cast<WriteSnooperSingleton*>(found);
    } else {
        s = new WriteSnooperSingleton; // lives as long as the process
        registerSingleton(WriteSnooperSingleton::kRegistryName, reinterpret_cast<uint64_t>(s));
    }
    cachedSnooper.store(s, std::memory_order_release);
    return *s;
}

bool isWriteSnooperEnabled() { return configuredSnooper().enabled; }

WriteGuard snoopPage(const void* address) {
    WriteSnooperSingleton& s = configuredSnooper();
    const uint64_t page = reinterpret_cast<uint64_t>(address) & kPageMask;
    // The first host page is never mapped; it cannot be watched.
    if (!s.enabled || page == 0) return makeStaleNullGuard(page);
    installHandler(s);
    return acquirePage(s, page);
}

void retargetGuard(WriteGuard& guard, const void* address) {
    WriteSnooperSingleton& s = configuredSnooper();
    const uint64_t page = reinterpret_cast<uint64_t>(address) & kPageMask;
    if (!s.enabled) {
        guard = makeStaleNullGuard(page);
        return;
    }
    installHandler(s);
    if (!isTableSlot(s, guard.slot)) {
        // Unlike snoopPage, a null address gives a guard that reads as unchanged here.
        guard = page != 0 ? acquirePage(s, page) : makeValidNullGuard(0);
        return;
    }
    if (page == 0) {
        releaseGuardedPage(s, guard.page);
        guard = makeValidNullGuard(0);
        return;
    }
    Slot* target = &s.table[slotIndexOf(page, s.mask)];
    // Two pages can share a slot: a still-valid guard on the other page
    // must not pass for a guard on this one.
    if (target != guard.slot || page != guard.page) {
        // A changed guard no longer owns a count. The slot may since have been taken again by
        // others, and releasing would drop one of theirs.
        if (!guardChanged(guard)) releaseGuardedPage(s, guard.page);
        guard = acquirePage(s, page);
        return;
    }
    // An unchanged guard on the same page is kept as it is, so repeated calls do not raise the
    // count.
    if (guardChanged(guard)) guard = acquirePage(s, page);
}

void releasePage(const void* address) {
    // Does not trigger configuration: before the first configured use there is nothing to release.
    WriteSnooperSingleton& s = writeSnooperSingleton();
    if (!s.enabled || s.table == nullptr) return;
    releaseGuardedPage(s, reinterpret_cast<uint64_t>(address) & kPageMask);
}

WriteGuard makeValidNullGuard(uint64_t page) { return {kValidNullCounter, page, &validNullSlot}; }
WriteGuard makeStaleNullGuard(uint64_t page) { return {kValidNullCounter, page, &staleNullSlot}; }

void* allocateGuardablePages(size_t count) {
    // Keeps count * 4096 from overflowing size_t. The product is also a multiple of the alignment,
    // as aligned_alloc expects.
    if (count == 0 || count > SIZE_MAX / kPageSize) return nullptr;
    return std::aligned_alloc(kPageSize, count * kPageSize);
}

void freeGuardablePages(void* pages) { std::free(pages); }

namespace {
// The snooper exists from start-up on, like the bus map and the null port, so that every
// module finds the same one in the singleton registry.
[[maybe_unused]] const bool kSnooperAtStartUp = (writeSnooperSingleton(), true);
} // namespace

} // namespace WriteSnooper_MT_AS
} // namespace kestel
