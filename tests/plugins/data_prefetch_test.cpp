// The example data prefetcher against a scripted data cache.
#include "plugins/prefetch/data_prefetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

// Hits the addresses it holds; a prefetch makes its address present. Records every prefetch
// with its level.
struct ScriptedCache : DataPrefetchCacheInterface {
    std::uint32_t cacheLevelCount() override { return levels; }
    bool lookup(std::uint64_t address, std::uint64_t attribute, std::uint32_t level) override {
        EXPECT_EQ(level, 0xFFFFu);
        EXPECT_EQ(attribute, 0xA5u);
        return present.count(address) != 0;
    }
    void prefetch(std::uint64_t address, std::uint64_t attribute, std::uint32_t level) override {
        EXPECT_EQ(attribute, 0xA5u);
        prefetched.emplace_back(address, level);
        if (fill) present.insert(address);
    }
    std::vector<std::uint64_t> addresses() const {
        std::vector<std::uint64_t> a;
        for (const auto& p : prefetched) a.push_back(p.first);
        return a;
    }
    std::uint32_t levels = 1;
    bool fill = false;
    std::set<std::uint64_t> present;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> prefetched;
};

veyapi::DexamParameterValue_t intValue(std::uint32_t id, std::int64_t v) {
    veyapi::DexamParameterValue_t value{};
    value.parameterID = id;
    value.intValue = v;
    return value;
}

// A prefetcher as the core gets it: through the factory plug-in with the given values.
struct Prefetcher {
    explicit Prefetcher(ScriptedCache& cache, std::vector<veyapi::DexamParameterValue_t> values = {})
        : factory("DP", static_cast<uint32_t>(values.size()), values.data()), plugin(factory.create()),
          handler(plugin->createHandler(&cache)) {
        handler->initialise();
    }
    ~Prefetcher() {
        if (handler) handler->release();
    }
    void access(std::uint64_t address) { handler->dataAccess(0, 0, address, 0xA5); }
    DataPrefetchFactoryPlugin factory;
    std::unique_ptr<DataPrefetchPluginInterface> plugin;
    DataPrefetchHandlerInterface* handler;
};

} // namespace

TEST(DataPrefetch, AConstantStrideInOnePageBecomesAStream) {
    ScriptedCache cache;
    Prefetcher p(cache);
    const std::uint64_t L = 0x10000;
    // The third miss confirms the stride of 64; the next issue step prefetches L+192.
    p.access(L);
    p.access(L + 64);
    p.access(L + 128);
    EXPECT_TRUE(cache.prefetched.empty());
    p.access(0x90000);  // an unrelated miss: the issue step still runs (four misses of twelve is too many)
    EXPECT_TRUE(cache.prefetched.empty()) << "four recent misses exceed the threshold of three";

    ScriptedCache quiet;
    Prefetcher q(quiet);
    q.access(L);
    q.access(L + 64);
    q.access(L + 128);
    quiet.present = {0x50000};
    q.access(0x50000);  // a hit: three misses of the last twelve, so the stream issues
    EXPECT_EQ(quiet.addresses(), (std::vector<std::uint64_t>{L + 192}));
    for (int i = 0; i < 6; ++i) q.access(0x50000);
    // pf_initial_number (4) prefetches in all, one per access.
    EXPECT_EQ(quiet.addresses(), (std::vector<std::uint64_t>{L + 192, L + 256, L + 320, L + 384}));
}

TEST(DataPrefetch, StridesOutsideThreeLinesOrAcrossAPageNeverMatch) {
    ScriptedCache cache;
    cache.present = {0x70000};
    Prefetcher p(cache);
    for (std::uint64_t a : {0x10000ull, 0x10100ull, 0x10200ull}) p.access(a);  // 256 apart: no match
    for (int i = 0; i < 12; ++i) p.access(0x70000);
    EXPECT_TRUE(cache.prefetched.empty());

    // A stream stops where it leaves the page of its base.
    ScriptedCache edge;
    edge.present = {0x70000};
    Prefetcher e(edge);
    for (std::uint64_t a : {0x10F00ull, 0x10F40ull, 0x10F80ull}) e.access(a);
    for (int i = 0; i < 12; ++i) e.access(0x70000);
    EXPECT_EQ(edge.addresses(), (std::vector<std::uint64_t>{0x10FC0}));
}

TEST(DataPrefetch, AHitOnARecentPrefetchLengthensItsStream) {
    ScriptedCache cache;
    cache.present = {0x70000};
    Prefetcher p(cache);
    const std::uint64_t L = 0x20000;
    p.access(L);
    p.access(L + 64);
    p.access(L + 128);
    p.access(0x70000);  // issues L+192
    cache.present.insert(L + 192);
    p.access(L + 192);  // a hit on it: one more prefetch for the stream, one hit counted
    for (int i = 0; i < 10; ++i) p.access(0x70000);
    EXPECT_EQ(cache.addresses().size(), 5u);
    auto* example = dynamic_cast<ExampleDataPrefetcher*>(p.handler);
    ASSERT_NE(example, nullptr);
    EXPECT_EQ(example->hits(), 1u);
    EXPECT_EQ(example->issued(), 5u);
    // Inside a prefetched line but not its first byte: no hit.
    cache.present.insert(L + 256 + 8);
    p.access(L + 256 + 8);
    EXPECT_EQ(example->hits(), 1u);
}

TEST(DataPrefetch, ParametersChangeThresholdLevelsAndCounts) {
    // All levels: each prefetch reaches the core once per level and counts once.
    ScriptedCache cache;
    cache.levels = 3;
    cache.present = {0x70000};
    Prefetcher p(cache, {intValue(9978, 1), intValue(9980, 1)});
    for (std::uint64_t a : {0x30000ull, 0x30040ull, 0x30080ull, 0x70000ull}) p.access(a);
    EXPECT_EQ(cache.prefetched, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                                    {0x300C0, 0}, {0x300C0, 1}, {0x300C0, 2}}));
    EXPECT_EQ(dynamic_cast<ExampleDataPrefetcher*>(p.handler)->issued(), 1u);

    // A higher threshold lets the stream issue while the misses go on.
    ScriptedCache busy;
    Prefetcher b(busy, {intValue(9976, 12)});
    for (std::uint64_t a : {0x30000ull, 0x30040ull, 0x30080ull, 0x90000ull}) b.access(a);
    EXPECT_EQ(busy.addresses(), (std::vector<std::uint64_t>{0x300C0}));
}

TEST(DataPrefetch, ReleasePrintsTheTwoCounts) {
    ScriptedCache cache;
    cache.present = {0x70000};
    auto* p = new Prefetcher(cache);
    for (std::uint64_t a : {0x40000ull, 0x40040ull, 0x40080ull, 0x70000ull}) p->access(a);
    testing::internal::CaptureStdout();
    p->handler->release();
    p->handler = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DP: 1 prefetches issued\nDP: 0 hits detected on recent prefetches\n");
    delete p;
}

TEST(DataPrefetch, BeforeInitialiseAndWithEmptyTablesNothingHappens) {
    ScriptedCache cache;
    DataPrefetchFactoryPlugin factory("DP", 0, nullptr);
    std::unique_ptr<DataPrefetchPluginInterface> plugin(factory.create());
    DataPrefetchHandlerInterface* h = plugin->createHandler(&cache);
    for (std::uint64_t a : {0x40000ull, 0x40040ull, 0x40080ull, 0x40100ull}) h->dataAccess(0, 0, a, 0xA5);
    EXPECT_TRUE(cache.prefetched.empty());
    testing::internal::CaptureStdout();
    h->release();
    testing::internal::GetCapturedStdout();

    // No tracker ring configured (below its range): prefetches are issued, nothing tracked.
    ScriptedCache none;
    none.present = {0x70000};
    Prefetcher p(none, {intValue(9979, 0)});
    for (std::uint64_t a : {0x40000ull, 0x40040ull, 0x40080ull, 0x70000ull}) p.access(a);
    EXPECT_EQ(none.addresses(), (std::vector<std::uint64_t>{0x400C0}));
    testing::internal::CaptureStdout();
    p.handler->release();
    p.handler = nullptr;
    testing::internal::GetCapturedStdout();
}

TEST(DataPrefetch, BindsToClusterSubclusterAndCoreBits) {
    const struct {
        std::vector<veyapi::DexamParameterValue_t> values;
        std::uint32_t cluster, subcluster, core;
        bool binds;
    } cases[] = {
        {{intValue(0, 0), intValue(1, 0), intValue(2, 1 << 5)}, 0, 0, 5, true},
        {{intValue(0, 0), intValue(1, 0), intValue(2, 1 << 5)}, 0, 0, 4, false},
        {{intValue(2, 0xFFFF)}, 0, 0, 15, true},
        {{intValue(2, 0xFFFF)}, 0, 0, 16, false},
        {{intValue(2, 0xFFFF)}, 0, 0, 64, true},  // the index is taken modulo 64
        {{intValue(0, 1), intValue(2, 0xFFFF)}, 0, 0, 0, false},
        {{intValue(1, 2), intValue(2, 1)}, 0, 2, 0, true},
        {{}, 0, 0, 0, false},  // no "cores" value binds to no core
        // A later value of the same id replaces the earlier.
        {{intValue(2, 0), intValue(2, 1)}, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        DataPrefetchFactoryPlugin factory("DP", static_cast<uint32_t>(c.values.size()), c.values.data());
        std::unique_ptr<DataPrefetchPluginInterface> plugin(factory.create());
        EXPECT_EQ(plugin->bindsTo(c.cluster, c.subcluster, c.core), c.binds)
            << c.cluster << "/" << c.subcluster << "/" << c.core;
    }
}
