#include "framework/platform_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace kestel;

namespace {
Wide wide(uint64_t hi, uint64_t lo) { return (static_cast<Wide>(hi) << 64) | lo; }
} // namespace

TEST(WideCompareExchange, SwapsOnlyOnAMatchOfBothHalves) {
    alignas(16) volatile Wide target = wide(1, 2);
    EXPECT_FALSE(casWide(&target, wide(1, 3), wide(7, 7))) << "low half differs";
    EXPECT_FALSE(casWide(&target, wide(0, 2), wide(7, 7))) << "high half differs";
    EXPECT_EQ(loadWide(&target), wide(1, 2));
    EXPECT_TRUE(casWide(&target, wide(1, 2), wide(~0ULL, 5)));
    EXPECT_EQ(loadWide(&target), wide(~0ULL, 5));

    Wide stale = wide(1, 2);
    EXPECT_FALSE(casWideUpdate(&target, stale, wide(9, 9)));
    EXPECT_EQ(stale, wide(~0ULL, 5)) << "the value found is written back";
    EXPECT_TRUE(casWideUpdate(&target, stale, wide(9, 9)));
    EXPECT_EQ(loadWide(&target), wide(9, 9));
}

TEST(WideCompareExchange, ConcurrentUpdatesKeepBothHalvesConsistent) {
    alignas(16) volatile Wide counter = 0;
    constexpr int kThreads = 4, kPerThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            Wide seen = loadWide(&counter);
            for (int i = 0; i < kPerThread; ++i) {
                // The high half mirrors the low one: a torn update would split them.
                while (!casWideUpdate(&counter, seen,
                                      wide(static_cast<uint64_t>(seen) + 1, static_cast<uint64_t>(seen) + 1))) {
                }
                seen = wide(static_cast<uint64_t>(seen) + 1, static_cast<uint64_t>(seen) + 1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(loadWide(&counter), wide(kThreads * kPerThread, kThreads * kPerThread));
}

TEST(CompareExchange64, ValueAndPointerForms) {
    volatile uint64_t v = 5;
    EXPECT_FALSE(cas64(&v, 4, 6));
    EXPECT_TRUE(cas64(&v, 5, 6));
    EXPECT_EQ(load64(&v), 6u);

    int a = 0, b = 0;
    int* volatile p = &a;
    int* expected = &b;
    EXPECT_FALSE(casPointerUpdate(&p, expected, &b));
    EXPECT_EQ(expected, &a);
    EXPECT_TRUE(casPointerUpdate(&p, expected, &b));
    EXPECT_EQ(expected, &a);
    EXPECT_EQ(p, &b);
}

TEST(NextRandom, KnownValuesAndZeroState) {
    volatile uint64_t state = 0;
    EXPECT_EQ(nextRandom(&state), 0u);
    EXPECT_EQ(state, 0u);
    state = 1;
    EXPECT_EQ(nextRandom(&state), 0x47e4ce4b896cdd1dULL);
    EXPECT_EQ(state, 0x2000001u);
}

TEST(NextRandom, SharedStateGivesEachCallADistinctSuccessor) {
    constexpr int kThreads = 4, kPerThread = 5000;
    volatile uint64_t reference = 12345;
    std::set<uint64_t> expected;
    for (int i = 0; i < kThreads * kPerThread; ++i) expected.insert(nextRandom(&reference));

    volatile uint64_t shared = 12345;
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) got[t].push_back(nextRandom(&shared));
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(shared, reference);
}

namespace {
// The permissions column of /proc/self/maps for the mapping holding `address`.
std::string permissionsOf(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        uintptr_t lo, hi;
        char dash;
        std::string perms;
        in >> std::hex >> lo >> dash >> hi >> perms;
        if (a >= lo && a < hi) return perms.substr(0, 3);
    }
    return "?";
}
} // namespace

TEST(ProtectPages, KindsMapToHostProtections) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* region = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    char* middle = static_cast<char*>(region) + page;
    struct {
        int kind;
        const char* perms;
    } cases[] = {{0, "---"}, {1, "r--"}, {2, "rw-"}, {3, "r-x"}, {4, "rwx"}, {7, "---"}, {-1, "---"}};
    for (auto& c : cases) {
        // An unaligned range inside the middle page widens to that page only.
        ASSERT_TRUE(protectPages(middle + 10, 100, c.kind)) << c.kind;
        EXPECT_EQ(permissionsOf(middle), c.perms) << "kind " << c.kind;
        EXPECT_EQ(permissionsOf(region), "rw-") << "kind " << c.kind;
    }
    EXPECT_FALSE(protectPages(reinterpret_cast<void*>(8), 1, 2)) << "nothing is mapped there";
    munmap(region, 3 * page);
}

TEST(ScopedLock, HoldsTheMutexForItsScope) {
    CriticalSectionMutex m;
    std::atomic<bool> acquired{false};
    std::thread other;
    {
        ScopedLock outer(m);
        ScopedLock inner(m); // the mutex is recursive
        other = std::thread([&] {
            ScopedLock l(m);
            acquired = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(acquired);
    }
    other.join();
    EXPECT_TRUE(acquired);
}
