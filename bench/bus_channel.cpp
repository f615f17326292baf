// Cost of a bus access on a cached route, of building a route, and of two
// pages alternating through one generator, next to a host-memory baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bus/bus_master.h"

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"

using namespace pv;

namespace {

// The least a terminal node can do: narrow the route to a page, put itself
// first in it, and copy the beat.
struct TrivialTerminal : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    std::vector<uint8_t> mem = std::vector<uint8_t>(64u << 20);
    Bus pvbus_s;
    TrivialTerminal() {
        pvbus_s.doReadAccess.bindMember<&TrivialTerminal::doReadAccess>(this);
        pvbus_s.doWriteAccess.bindMember<&TrivialTerminal::doWriteAccess>(this);
    }

    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        uint64_t base = r->address & ~uint64_t(0xFFF);
        r->channel->narrow(base, base + 0xFFF, base, base + 0xFFF);
        r->channel->addHandler(this);
        return serve(r, std::is_same_v<A, AccessWrite>);
    }
    template <class A>
    Tx_Result serve(DownstreamRequest<A>* r, bool isWrite) {
        TransactionPayload* p = r->payload;
        uint8_t* at = &mem[r->address & (mem.size() - 1)]; // size is a power of two
        if (isWrite)
            std::memcpy(at, p->data, 4);
        else
            std::memcpy(p->data, at, 4);
        return Tx_Result(tx::Success);
    }
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) { return build(r); }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return build(r); }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return serve(r, false); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return serve(r, true); }
};

struct Rig {
    Rig() : master("bench.cpu.pvbusmaster") { master.pvbus_m().connectTo(&terminal.pvbus_s); }
    TrivialTerminal terminal;
    BusMaster master;
};

} // namespace

// Baseline: the same 4-byte load straight from host memory.
static void BM_HostLoad32(benchmark::State& state) {
    std::vector<uint8_t> mem(0x2000);
    uint8_t* p = mem.data();
    benchmark::DoNotOptimize(p);
    uint32_t v = 0;
    for (auto _ : state) {
        std::memcpy(&v, p + 0x1000, 4);
        benchmark::DoNotOptimize(v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostLoad32);

// Baseline: one virtual call to the same terminal handler, the floor of any
// access that reaches a node.
static void BM_HandlerCallOnly(benchmark::State& state) {
    TrivialTerminal terminal;
    Channel<AccessRead>::Handler* h = &terminal;
    uint32_t v = 0;
    TransactionPayload p;
    p.data = reinterpret_cast<uint8_t*>(&v);
    DownstreamRequest<AccessRead> r{0x1000, &p, nullptr, false};
    for (auto _ : state) {
        benchmark::DoNotOptimize(h);
        h->access(&r, false);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_HandlerCallOnly);

static void BM_CachedRead32(benchmark::State& state) {
    Rig rig;
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    uint32_t v = 0;
    g->read32(0x1000, &v);
    warmReadLoop(state, g, 0x1000);
}
BENCHMARK(BM_CachedRead32);

static void BM_CachedWrite32(benchmark::State& state) {
    Rig rig;
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    uint32_t v = 0;
    g->write32(0x1000, v);
    std::size_t before = g_allocations;
    for (auto _ : state) g->write32(0x1000, ++v);
    reportAllocations(state, before);
}
BENCHMARK(BM_CachedWrite32);

// Every access goes to a new page, so every access builds a route; the map
// is emptied by a bus-map change every `range` pages, which stays inside the
// measurement (amortised over the pages).
static void BM_RouteBuild(benchmark::State& state) {
    Rig rig;
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    const uint64_t pages = static_cast<uint64_t>(state.range(0));
    uint64_t page = 0;
    uint32_t v = 0;
    std::size_t before = g_allocations;
    for (auto _ : state) {
        g->read32(page << 12, &v);
        if (++page == pages) {
            page = 0;
            rig.terminal.pvbus_s.announceBusMapChanged(0, ~uint64_t(0));
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_RouteBuild)->Arg(64)->Arg(4096);

// Two pages alternating: one generator misses its stored channel every time
// and finds the route in the master's map; two generators keep one each.
static void BM_PingPongOneGenerator(benchmark::State& state) {
    Rig rig;
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    uint32_t v = 0;
    g->read32(0x1000, &v);
    g->read32(0x8000, &v);
    std::size_t before = g_allocations;
    for (auto _ : state) {
        g->read32(0x1000, &v);
        g->read32(0x8000, &v);
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_PingPongOneGenerator);

static void BM_PingPongTwoGenerators(benchmark::State& state) {
    Rig rig;
    TransactionGenerator* code = rig.master.createTransactionGenerator();
    TransactionGenerator* data = rig.master.createTransactionGenerator();
    uint32_t v = 0;
    code->read32(0x1000, &v);
    data->read32(0x8000, &v);
    std::size_t before = g_allocations;
    for (auto _ : state) {
        code->read32(0x1000, &v);
        data->read32(0x8000, &v);
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_PingPongTwoGenerators);

// The random-context generator looks its route up on every call.
static void BM_RandomContextRead32(benchmark::State& state) {
    Rig rig;
    RandomContextTransactionGenerator* g = rig.master.createRandomContextTransactionGenerator();
    uint32_t v = 0;
    AccessDescriptor d;
    d.log2_beat_size = 2;
    d.data = reinterpret_cast<uint8_t*>(&v);
    TransactionAttributes a;
    g->read(a, nullptr, 0x1000, &d);
    std::size_t before = g_allocations;
    for (auto _ : state) {
        g->read(a, nullptr, 0x1000, &d);
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_RandomContextRead32);
