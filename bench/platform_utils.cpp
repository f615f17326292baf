// Cost of the shared atomic helpers next to their plain baselines.
#include "framework/platform_utils.h"

#include <benchmark/benchmark.h>

using namespace kestel;

// Times each operation in a single-threaded loop on a local variable, so the figures are costs
// without contention. A volatile store stands beside the wide update and load helpers, and a
// xorshift generator written out in place stands beside nextRandom, started from the same seed.
static void BM_PlainWideStore(benchmark::State& state) {
    alignas(16) volatile Wide target = 0;
    Wide v = 0;
    for (auto _ : state) {
        target = ++v;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target);
}
BENCHMARK(BM_PlainWideStore);

static void BM_CasWide(benchmark::State& state) {
    alignas(16) volatile Wide target = 0;
    Wide expected = 0;
    for (auto _ : state) casWideUpdate(&target, expected, expected + 1);
}
BENCHMARK(BM_CasWide);

static void BM_LoadWide(benchmark::State& state) {
    alignas(16) volatile Wide target = 5;
    for (auto _ : state) benchmark::DoNotOptimize(loadWide(&target));
}
BENCHMARK(BM_LoadWide);

static void BM_PlainXorshift(benchmark::State& state) {
    // The state must not be zero, since shifts and xors would keep it there; the multiplication
    // below shapes only the output and is not fed back.
    uint64_t x = 88172645463325252ULL;
    for (auto _ : state) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        benchmark::DoNotOptimize(x * 0x2545F4914F6CDD1DULL);
    }
}
BENCHMARK(BM_PlainXorshift);

static void BM_NextRandom(benchmark::State& state) {
    volatile uint64_t s = 88172645463325252ULL;
    for (auto _ : state) benchmark::DoNotOptimize(nextRandom(&s));
}
BENCHMARK(BM_NextRandom);
