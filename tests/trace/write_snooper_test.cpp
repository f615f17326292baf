// Write snooper: configuration from the environment, guards that read as
// changed after a write, eviction, release, retargeting, foreign faults and
// a multi-threaded check that no write goes unseen.
//
// The snooper reads its environment once per process; ctest runs every test
// in its own process, so each test sets the environment it needs first and
// skips when another test in the same process configured the snooper.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/host_os.h"
#include "framework/singleton_registry.h"
#include "trace/write_snooper.h"

namespace {

using namespace kestel::WriteSnooper_MT_AS;

std::map<std::string, std::string> fakeEnvironment;

// False means unset and leaves value alone, while a variable set to an empty string gives true.
// The config test needs the difference: an unset mode passes silently, an empty one draws a
// warning.
bool fakeGet(const char* name, std::string& value) {
    auto it = fakeEnvironment.find(name);
    if (it == fakeEnvironment.end()) return false;
    value = it->second;
    return true;
}

TEST(WriteSnooperConfig, ReadsModeSizeAndWarningFromEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        uint32_t mode;
        uint64_t mask;
        bool warn;
        bool warned;
    };
    // The rows below fit a mask of 2^(n - 4) - 1 for a log2 size n: 4 gives 0, a single slot, and
    // 27 gives 2^23 - 1. This default is the mask that n = 24 would give.
    const uint64_t kDefault = 0xFFFFF;
    // Numbers follow C prefixes: 0x3 is hexadecimal, 02 is octal, and 08 is refused because 8 is
    // no octal digit. Trailing text, an empty value or a mode above 3 falls back to mode 0 with a
    // warning. A size outside 4..27, or a word instead of a number, falls back to the default mask
    // without one.
    const Case cases[] = {
        {{}, 0, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER", "1"}}, 1, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER", "0x3"}}, 3, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER", "02"}}, 2, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER", "0"}}, 0, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER", "4"}}, 0, kDefault, true, true},
        {{{"PELORUN_WRITE_SNOOPER", "on"}}, 0, kDefault, true, true},
        {{{"PELORUN_WRITE_SNOOPER", ""}}, 0, kDefault, true, true},
        {{{"PELORUN_WRITE_SNOOPER", "1x"}}, 0, kDefault, true, true},
        {{{"PELORUN_WRITE_SNOOPER", "08"}}, 0, kDefault, true, true},
        {{{"PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", "4"}}, 0, 0, true, false},
        {{{"PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", "27"}}, 0, (1u << 23) - 1, true, false},
        {{{"PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", "3"}}, 0, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", "28"}}, 0, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", "big"}}, 0, kDefault, true, false},
        {{{"PELORUN_WRITE_SNOOPER_NO_WARN", "1"}}, 0, kDefault, false, false},
        {{{"PELORUN_WRITE_SNOOPER_NO_WARN", "yes"}}, 0, kDefault, true, false},
    };
    for (const Case& c : cases) {
        fakeEnvironment = c.env;
        std::string warnings;
        SnooperConfig config = readSnooperConfig(fakeGet, warnings);
        std::string label = c.env.empty() ? "(none)" : c.env.begin()->first + "=" + c.env.begin()->second;
        EXPECT_EQ(config.mode, c.mode) << label;
        EXPECT_EQ(config.mask, c.mask) << label;
        EXPECT_EQ(config.warn, c.warn) << label;
        EXPECT_EQ(!warnings.empty(), c.warned) << label;
    }
    fakeEnvironment = {{"PELORUN_WRITE_SNOOPER", "4"}};
    std::string warnings;
    readSnooperConfig(fakeGet, warnings);
    EXPECT_EQ(warnings,
              "WARNING: Environment variable 'PELORUN_WRITE_SNOOPER' set to '4'\n"
              "This value is unsupported.  Values 0..3 are supported.\n");
}

// Sets the environment for this process's snooper; false when it is
// already configured (several tests in one process).
bool configureSnooper(const char* mode, const char* log2 = nullptr) {
    WriteSnooperSingleton& s = writeSnooperSingleton();
    if (s.configured || s.enabled) return false;
    kestel::setEnv("PELORUN_WRITE_SNOOPER", mode);
    kestel::setEnv("PELORUN_WRITE_SNOOPER_NO_WARN", "1");
    if (log2 != nullptr) kestel::setEnv("PELORUN_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", log2);
    return true;
}

// Owns a run of pages that can be guarded. The memset comes before a test can take a guard, so
// clearing the pages is not itself seen as a write; the destructor drops one guard per page before
// it gives the memory back.
struct Pages {
    explicit Pages(size_t count) : base(static_cast<char*>(allocateGuardablePages(count))), count(count) {
        std::memset(base, 0, count * 4096);
    }
    ~Pages() {
        for (size_t i = 0; i < count; ++i) releasePage(page(i));
        freeGuardablePages(base);
    }
    char* page(size_t i) const { return base + i * 4096; }
    char* base;
    size_t count;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave just the helper, and the test body would run on.
#define REQUIRE_SNOOPER(...)                                                                  \
    if (!configureSnooper(__VA_ARGS__)) GTEST_SKIP() << "snooper already configured in this process"

TEST(WriteSnooper, ExistsFromStartUpInTheSingletonRegistry) {
    // Looked up before this process asks for it: start-up made and registered it.
    const uint64_t registered = kestel::lookupSingleton(WriteSnooperSingleton::kRegistryName, false);
    ASSERT_NE(registered, 0u);
    EXPECT_EQ(registered, reinterpret_cast<uintptr_t>(&writeSnooperSingleton()));
}

TEST(WriteSnooper, OffGivesChangedGuardsAndProtectsNothing) {
    REQUIRE_SNOOPER("0");
    Pages pages(1);
    EXPECT_FALSE(isWriteSnooperEnabled());
    // An address inside the page is enough: the guard records the page start, here offset 100
    // rounded down to 0.
    WriteGuard guard = snoopPage(pages.page(0) + 100);
    EXPECT_TRUE(guardChanged(guard));
    EXPECT_EQ(guard.page, reinterpret_cast<uint64_t>(pages.page(0)));
    pages.page(0)[100] = 7; // not protected: no fault
    retargetGuard(guard, pages.page(0));
    EXPECT_TRUE(guardChanged(guard));
    EXPECT_FALSE(writeSnooperSingleton().handlerInstalled);
    EXPECT_EQ(writeSnooperSingleton().table, nullptr);
}

TEST(WriteSnooper, GuardsReadAsChangedAfterTheFirstWrite) {
    REQUIRE_SNOOPER("1");
    Pages pages(2);
    char* a = pages.page(0);
    char* b = pages.page(1);
    ASSERT_TRUE(isWriteSnooperEnabled());
    // Two pages in one slot would evict each other, and the check below that b's guard outlives a
    // write to a would fail for that reason alone.
    ASSERT_NE(slotIndexOf(reinterpret_cast<uint64_t>(a), writeSnooperSingleton().mask),
              slotIndexOf(reinterpret_cast<uint64_t>(b), writeSnooperSingleton().mask));

    WriteGuard first = snoopPage(a + 5);
    WriteGuard second = snoopPage(a);
    WriteGuard other = snoopPage(b);
    EXPECT_FALSE(guardChanged(first));
    EXPECT_FALSE(guardChanged(second));
    EXPECT_EQ(a[5], 0); // reads never fault

    // The store faults on the protected page, the handler invalidates the guards and makes the
    // page writable, and the store then runs again; the next line checks that its value was not
    // lost.
    a[17] = 42;
    EXPECT_EQ(a[17], 42);
    EXPECT_TRUE(guardChanged(first));
    EXPECT_TRUE(guardChanged(second));
    EXPECT_FALSE(guardChanged(other)) << "a write to one page leaves the other's guard valid";

    a[18] = 43; // the page is no longer watched: a plain store
    WriteGuard again = snoopPage(a);
    EXPECT_FALSE(guardChanged(again));
    a[19] = 44;
    EXPECT_TRUE(guardChanged(again));

    b[0] = 1;
    EXPECT_TRUE(guardChanged(other));
}

TEST(WriteSnooper, ReleaseDropsOneGuardAndTheLastUnprotects) {
    REQUIRE_SNOOPER("1");
    Pages pages(1);
    char* a = pages.page(0);
    WriteGuard kept = snoopPage(a);
    WriteGuard dropped = snoopPage(a);
    // Release names the page, not a guard: the two guards are interchangeable, and both stay valid
    // until the page's count of holders reaches zero.
    releasePage(a);
    EXPECT_FALSE(guardChanged(kept)) << "one guard is still held";
    releasePage(a);
    EXPECT_TRUE(guardChanged(kept)) << "releasing the last guard ends the watch";
    EXPECT_TRUE(guardChanged(dropped));
    const uint64_t generation = static_cast<uint64_t>(kestel::loadWide(&kept.slot->word));
    a[0] = 1; // writable again, and the slot is not touched by the write
    EXPECT_EQ(static_cast<uint64_t>(kestel::loadWide(&kept.slot->word)), generation);
}

TEST(WriteSnooper, RetargetMovesTheGuardAndNullGuardsKeepTheirAnswer) {
    REQUIRE_SNOOPER("1");
    Pages pages(2);
    char* a = pages.page(0);
    char* b = pages.page(1);

    WriteGuard guard = snoopPage(a);
    const WriteGuard before = guard;
    // Offset 64 is still in a's page, so the guard is kept as it is; the equal counter shows that
    // it was not taken afresh.
    retargetGuard(guard, a + 64);
    EXPECT_EQ(guard.counter, before.counter) << "same page, still valid: unchanged";

    retargetGuard(guard, b);
    EXPECT_EQ(guard.page, reinterpret_cast<uint64_t>(b));
    a[0] = 1; // a's watch was released with the move
    EXPECT_FALSE(guardChanged(guard));
    b[0] = 1;
    EXPECT_TRUE(guardChanged(guard));
    retargetGuard(guard, b); // changed: taken again
    EXPECT_FALSE(guardChanged(guard));

    // A null target gives up b and leaves a guard that reads as unchanged with no page behind it,
    // which is why the store to b goes unnoticed.
    retargetGuard(guard, nullptr);
    EXPECT_FALSE(guardChanged(guard));
    b[1] = 1; // released: no fault bookkeeping left on b
    EXPECT_FALSE(guardChanged(guard));

    // Null guards hold no page whatever address they are given, and their answer is fixed when
    // they are made: one kind starts as changed, the other as unchanged.
    WriteGuard stale = makeStaleNullGuard(0x5000);
    WriteGuard valid = makeValidNullGuard(0x5000);
    EXPECT_TRUE(guardChanged(stale));
    EXPECT_FALSE(guardChanged(valid));
    retargetGuard(stale, a);
    EXPECT_FALSE(guardChanged(stale)) << "a null guard holds no page: retarget acquires";
    a[2] = 1;
    EXPECT_TRUE(guardChanged(stale));
}

TEST(WriteSnooper, PagesSharingTheOnlySlotEvictEachOther) {
    REQUIRE_SNOOPER("1", "4");
    ASSERT_TRUE(isWriteSnooperEnabled());
    // A mask of 0 sends every page to slot 0, so each new watch pushes out the one before.
    ASSERT_EQ(writeSnooperSingleton().mask, 0u);
    Pages pages(2);
    char* a = pages.page(0);
    char* b = pages.page(1);

    WriteGuard onA = snoopPage(a);
    WriteGuard onB = snoopPage(b);
    EXPECT_TRUE(guardChanged(onA)) << "the evicted page's guards read as changed";
    EXPECT_FALSE(guardChanged(onB));
    a[0] = 1; // evicted page is writable again and the write is not b's
    EXPECT_FALSE(guardChanged(onB));

    // A still-valid guard moved to a page of the same slot must watch the
    // new page, not keep its old answer.
    WriteGuard moved = snoopPage(a);
    EXPECT_TRUE(guardChanged(onB));
    retargetGuard(moved, b);
    EXPECT_EQ(moved.page, reinterpret_cast<uint64_t>(b));
    EXPECT_FALSE(guardChanged(moved));
    b[0] = 1;
    EXPECT_TRUE(guardChanged(moved)) << "the write to the new page is seen";
}

std::atomic<int> previousHandlerCalls{0};

// Makes the faulting page writable so that the interrupted store succeeds when the handler
// returns; without the mprotect it would fault again without end. The mask clears the low 12 bits:
// an address ending in 0x5003 becomes one ending in 0x5000.
void previousHandler(int, siginfo_t* info, void*) {
    previousHandlerCalls.fetch_add(1);
    uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
    mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE);
}

TEST(WriteSnooper, FaultsThatAreNotOursReachThePreviousHandler) {
    REQUIRE_SNOOPER("1");
    struct sigaction action, saved;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = previousHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &action, &saved), 0);

    Pages pages(2);
    WriteGuard guard = snoopPage(pages.page(0)); // installs the snooper's handler after ours
    char* foreign = pages.page(1);
    // The test protects this page itself and holds no guard on it, so the snooper has no slot to
    // match the fault against.
    ASSERT_EQ(mprotect(foreign, 4096, PROT_READ), 0);
    foreign[3] = 9;
    EXPECT_EQ(foreign[3], 9);
    EXPECT_EQ(previousHandlerCalls.load(), 1) << "retried, then passed on exactly once";
    EXPECT_FALSE(guardChanged(guard));

    pages.page(0)[0] = 1; // the snooper's own fault stays with the snooper
    EXPECT_TRUE(guardChanged(guard));
    EXPECT_EQ(previousHandlerCalls.load(), 1);
}

// Writers keep storing rising values into guarded pages while checkers hold
// guards: a checker that sees its guard still valid must still see the
// value it read when it took the guard.
TEST(WriteSnooper, EveryWriteIsSeenBeforeItsValueIsObservable) {
    REQUIRE_SNOOPER("1");
    constexpr size_t kPages = 4;
    constexpr int kWriters = 3;
    constexpr int kCheckers = 3;
    Pages pages(kPages);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> missed{0};
    std::atomic<uint64_t> checks{0};
    auto word = [&](size_t i) { return reinterpret_cast<uint64_t*>(pages.page(i)); };

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // Each writer counts up from its own base: writer 1 starts at 2^40 + 1, writer 2 at
            // 2^41 + 1. Two million steps cannot reach the next base, so no value is written
            // twice, and an unchanged word really means that no store came in between.
            uint64_t value = static_cast<uint64_t>(w) << 40;
            for (int n = 0; n < 2000000 && !stop.load(std::memory_order_relaxed); ++n) {
                __atomic_store_n(word(static_cast<size_t>(n) % kPages), ++value, __ATOMIC_RELAXED);
                if (n % 16 == 0) std::this_thread::yield();
            }
        });
    }
    // Sized before the checkers start, so the references they take stay valid; it also outlives
    // them, so guards still held can be released after the joins.
    std::vector<std::vector<WriteGuard>> held(kCheckers);
    for (int c = 0; c < kCheckers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<WriteGuard>& guards = held[static_cast<size_t>(c)];
            std::vector<uint64_t> seen(kPages);
            for (size_t i = 0; i < kPages; ++i) {
                // Guard first, value second. The other way round, a store between the two would be
                // older than the guard, and the checker would report a miss that never was.
                guards.push_back(snoopPage(word(i)));
                seen[i] = __atomic_load_n(word(i), __ATOMIC_RELAXED);
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
            while (std::chrono::steady_clock::now() < end) {
                for (size_t i = 0; i < kPages; ++i) {
                    // The word is loaded before the guard is checked: a guard still valid
                    // afterwards vouches for the value already loaded. Checking first would leave
                    // room for a store in between and a false miss.
                    const uint64_t now = __atomic_load_n(word(i), __ATOMIC_RELAXED);
                    if (!guardChanged(guards[i])) {
                        if (now != seen[i]) missed.fetch_add(1);
                        checks.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        retargetGuard(guards[i], word(i));
                        seen[i] = __atomic_load_n(word(i), __ATOMIC_RELAXED);
                    }
                }
            }
        });
    }
    // The checkers sit after the writers in the vector, at indices 3 to 5. They end by the clock
    // and are joined first, so the writers are not told to stop while a checker still needs them.
    for (int c = 0; c < kCheckers; ++c) threads[static_cast<size_t>(kWriters + c)].join();
    stop = true;
    for (int w = 0; w < kWriters; ++w) threads[static_cast<size_t>(w)].join();
    EXPECT_EQ(missed.load(), 0u);
    // Without one check on a valid guard, zero misses would prove nothing.
    EXPECT_GT(checks.load(), 0u);
    for (auto& guards : held)
        for (auto& guard : guards)
            if (!guardChanged(guard)) retargetGuard(guard, nullptr);
}

} // namespace
