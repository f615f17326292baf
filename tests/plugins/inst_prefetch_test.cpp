// The example instruction prefetcher against a scripted instruction cache.
#include "plugins/prefetch/inst_prefetch.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Answers lookups from a set of present lines (or always); records every prefetch.
struct ScriptedCache : InstPrefetchCacheInterface {
    bool lookup(std::uint64_t address, std::int32_t pass) override {
        ++lookups;
        EXPECT_EQ(pass, 7);
        return always || present.count(address) != 0;
    }
    void prefetch(std::uint64_t address, std::int32_t pass) override {
        EXPECT_EQ(pass, 7);
        prefetched.push_back(address);
    }
    bool always = false;
    std::set<std::uint64_t> present;
    std::vector<std::uint64_t> prefetched;
    std::size_t lookups = 0;
};

struct Handler {
    Handler(ScriptedCache& cache, std::uint32_t depth, std::uint32_t lineSize)
        : h(dynamic_cast<InstPrefetchHandler*>(plugin.createHandler(&cache, depth, 7, lineSize))) {}
    ~Handler() { h->release(); }
    InstPrefetchPlugin plugin;
    InstPrefetchHandler* h;
};

} // namespace

TEST(InstPrefetch, RunsAndCatchUpWalks) {
    ScriptedCache cache;
    Handler p(cache, 2, 32);
    // Expect 0x1000 next: the run from it prefetches three lines.
    p.h->instructionFetch(0x0FFC, 0, 0x1000, 0, true, false, 0);
    EXPECT_EQ(cache.prefetched, (std::vector<std::uint64_t>{0x1000, 0x1020, 0x1040}));
    cache.prefetched.clear();
    // The program lands at 0x1100: the walk from 0x1000 runs from 0x1000, 0x1080 and 0x1100.
    cache.present = {0x1104};
    p.h->instructionFetch(0x1100, 0, 0, 0, false, false, 0);
    EXPECT_EQ(cache.prefetched, (std::vector<std::uint64_t>{0x1000, 0x1020, 0x1040, 0x1080, 0x10A0, 0x10C0, 0x1100,
                                                            0x1120, 0x1140}));
    EXPECT_EQ(p.h->expected(), 0x1104u);
    cache.prefetched.clear();
    // A fetch below the expected address walks nothing; the next line is present.
    cache.present = {0x0804};
    p.h->instructionFetch(0x0800, 0, 0, 0, false, false, 0);
    EXPECT_TRUE(cache.prefetched.empty());
}

TEST(InstPrefetch, AlignmentByCodeType) {
    const struct {
        std::uint64_t address;
        std::int32_t codeType;
        std::uint64_t aligned;
    } rows[] = {
        {0x2002, 1, 0x2002}, {0x2002, 0, 0x2000}, {0x2003, 2, 0x2003}, {0x2003, 5, 0x2002},
        {0x1234'5678'9ABCull, 9, 0x1234'0000'0000ull}, {0x2006, 4, 0x2004},
    };
    for (const auto& r : rows) EXPECT_EQ(InstPrefetchHandler::align(r.address, r.codeType), r.aligned) << r.codeType;

    ScriptedCache cache;
    cache.always = true;
    Handler p(cache, 2, 32);
    p.h->instructionFetch(0x1FFC, 0, 0x2002, 1, true, false, 0);
    EXPECT_EQ(p.h->expected(), 0x2002u);
    p.h->instructionFetch(0x1FFC, 0, 0x2002, 0, true, false, 0);
    EXPECT_EQ(p.h->expected(), 0x2000u);
    EXPECT_TRUE(cache.prefetched.empty()) << "a cache that holds everything gets no prefetch";
}

TEST(InstPrefetch, DepthZeroZeroLineSizeAndFarJumpsStayBounded) {
    {
        ScriptedCache cache;
        Handler p(cache, 0, 32);
        p.h->instructionFetch(0x0FFC, 0, 0x1000, 0, true, false, 0);
        EXPECT_EQ(cache.prefetched, (std::vector<std::uint64_t>{0x1000}));
    }
    {
        // A line size of 0 never advances: only the expected line is prefetched.
        ScriptedCache cache;
        Handler p(cache, 4, 0);
        p.h->instructionFetch(0x4000, 0, 0, 0, false, false, 0);
        EXPECT_EQ(cache.prefetched, (std::vector<std::uint64_t>{0x4004}));
    }
    {
        // The first fetch and a jump near the top of the address space walk a bounded number of lines.
        ScriptedCache cache;
        cache.always = true;
        Handler p(cache, 4, 64);
        p.h->instructionFetch(0x8000'0000'0000ull, 0, 0, 0, false, false, 0);
        p.h->instructionFetch(0xFFFF'FFFF'FFFF'FFFCull, 0, 0, 0, false, false, 0);
        EXPECT_LE(cache.lookups, 2 * (InstPrefetchHandler::kMaxCatchUpLines + 2));
    }
    {
        ScriptedCache cache;
        Handler p(cache, 8, 64);
        p.h->instructionFetch(0xFFFF'FFFF'FFFF'FFC0ull, 0, 0xFFFF'FFFF'FFFF'FFC0ull, 0, true, false, 0);
        ASSERT_FALSE(cache.prefetched.empty());
        for (std::uint64_t a : cache.prefetched) EXPECT_GE(a, 0xFFFF'FFFF'FFFF'0000ull) << "a run wrapped past the top";
    }
}
