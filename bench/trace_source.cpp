// Cost of firing a typed trace source. The baseline is the same loop around a
// bare test of a flag, so the ratio holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>

#include "trace/ostream_bypass_trace_consumer.h"
#include "trace/trace_source.h"

namespace {

struct Access : trace_source_t<void(uint64_t, uint32_t, bool)> {
    Access() { defineFields(); }
    void defineFields() override {
        setNameIfEmpty("ACCESS");
        declareField("ADDR", "", kestel::FIELD_UNSIGNED, 8);
        declareField("VALUE", "", kestel::FIELD_UNSIGNED, 4);
        declareField("READ", "", kestel::FIELD_BOOL, 1);
    }
};

// Makes the source's bypass decision outside the timed loop.
void settle(Access& a) { a.decideBypass(); }

struct Flag {
    bool on = false;
    uint64_t hits = 0;
    [[gnu::noinline]] void slow(uint64_t, uint32_t, bool) { ++hits; }
    void fire(uint64_t a, uint32_t v, bool r) {
        if (__builtin_expect(on, 0)) slow(a, v, r);
    }
};

void BM_BaselineFlagTest(benchmark::State& state) {
    Flag f;
    benchmark::DoNotOptimize(&f);
    uint64_t addr = 0;
    for (auto _ : state) {
        f.fire(addr, 7, true);
        benchmark::ClobberMemory();
        ++addr;
    }
}
BENCHMARK(BM_BaselineFlagTest);

void BM_FireNoSubscriber(benchmark::State& state) {
    Access a;
    settle(a);
    uint64_t addr = 0;
    for (auto _ : state) {
        a.fire(addr, 7, true);
        benchmark::ClobberMemory();
        ++addr;
    }
    if (a.bypassState() != kestel::EventSourceBase::BYPASS_NONE) state.SkipWithError("bypass is on");
}
BENCHMARK(BM_FireNoSubscriber);

void BM_FireCounter64(benchmark::State& state) {
    Access a;
    uint64_t counter = 0;
    a.registerCounter64(&counter);
    settle(a);
    uint64_t addr = 0;
    for (auto _ : state) a.fire(addr++, 7, true);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_FireCounter64);

void BM_FireOneCallback(benchmark::State& state) {
    Access a;
    uint64_t sum = 0;
    kestel::KestelEventClass* c = a.createEventClass(0x7);
    c->addCallback(
        [](void* u, const Sylt::v1::EventClass*, const void* rec) {
            *static_cast<uint64_t*>(u) += static_cast<const uint8_t*>(rec)[2];
        },
        &sum);
    settle(a);
    uint64_t addr = 0;
    for (auto _ : state) a.fire(addr++, 7, true);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FireOneCallback);

void BM_FireThreeClassesAndWatcher(benchmark::State& state) {
    Access a;
    uint64_t sum = 0;
    auto add = [](void* u, const Sylt::v1::EventClass* ec, const void*) { *static_cast<uint64_t*>(u) += ec->eventClassId(); };
    for (uint32_t mask : {0x1u, 0x3u, 0x7u}) a.createEventClass(mask)->addCallback(add, &sum);
    kestel::EventCounter w;
    a.addWatcher(&w, 0xFFFFFFF0u);
    settle(a);
    uint64_t addr = 0;
    for (auto _ : state) a.fire(addr++, 7, true);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FireThreeClassesAndWatcher);

void BM_FirePrintedToStringStream(benchmark::State& state) {
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {false, 0});
    Access a;
    printer->attachSource(&a);
    uint64_t addr = 0;
    for (auto _ : state) {
        a.fire(addr++, 7, true);
        if ((addr & 1023) == 0) os.str({});
    }
}
BENCHMARK(BM_FirePrintedToStringStream);

} // namespace
