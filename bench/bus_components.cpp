// Write-snooper guard checks and streaming reads, each next to a host
// baseline in the same binary (a plain load, a memcpy of the same blocks);
// accesses through the bus logger switched off and on, and exclusive
// load/store pairs through the monitor, next to the same accesses through a
// bare bus modifier.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"
#include "bus/bus_logger.h"
#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "bus/exclusive_monitor.h"
#include "bus/streaming_transaction_generator.h"
#include "trace/write_snooper.h"

using namespace pv;
namespace ws = kestel::WriteSnooper_MT_AS;

namespace {

constexpr uint64_t kStreamBytes = 1u << 20;

// Page-aligned memory that grants each 4 KiB page whole, or, with grants
// off, answers reads by copying.
struct GrantingMemory : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    explicit GrantingMemory(bool grants)
        : mem(static_cast<uint8_t*>(ws::allocateGuardablePages(kStreamBytes / 4096))), grants(grants) {
        std::memset(mem, 0x5A, kStreamBytes);
        pvbus_s.doReadAccess.bindMember<&GrantingMemory::build<AccessRead>>(this);
        pvbus_s.doWriteAccess.bindMember<&GrantingMemory::build<AccessWrite>>(this);
    }
    ~GrantingMemory() override { ws::freeGuardablePages(mem); }

    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        const uint64_t base = r->address & ~uint64_t(0xFFF);
        r->channel->narrow(base, base + 0xFFF, base, base + 0xFFF);
        r->channel->addHandler(this);
        return serve(r->address, r->payload);
    }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return serve(r->address, r->payload); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return serve(r->address, r->payload); }
    Tx_Result serve(uint64_t address, TransactionPayload* p) {
        if (address >= kStreamBytes) return Tx_Result(tx::Error);
        if (p->grant_requested && grants) {
            const uint64_t base = address & ~uint64_t(0xFFF);
            p->granted_low = base;
            p->granted_high = base + 0xFFF;
            p->granted_read = mem + base;
        }
        if (p->log2_beat_size >= 0) std::memcpy(p->data, mem + address, p->totalBytes());
        return Tx_Result(tx::Success);
    }

    uint8_t* mem;
    bool grants;
    Bus pvbus_s;
};

void BM_HostLoadBaseline(benchmark::State& state) {
    static uint64_t word = 1;
    for (auto _ : state) benchmark::DoNotOptimize(__atomic_load_n(&word, __ATOMIC_ACQUIRE));
}
BENCHMARK(BM_HostLoadBaseline)->Threads(1)->Threads(4);

// The check a prefetch buffer makes before each use of a granted page.
void BM_GuardChanged(benchmark::State& state) {
    static uint8_t* page = nullptr;
    static ws::WriteGuard guard;
    if (state.thread_index() == 0 && page == nullptr) {
        setenv("PELORUN_WRITE_SNOOPER", "1", 1);
        setenv("PELORUN_WRITE_SNOOPER_NO_WARN", "1", 1);
        page = static_cast<uint8_t*>(ws::allocateGuardablePages(1));
        guard = ws::snoopPage(page);
    }
    for (auto _ : state) benchmark::DoNotOptimize(ws::guardChanged(guard));
}
BENCHMARK(BM_GuardChanged)->Threads(1)->Threads(4);

void BM_MemcpyBlocksBaseline(benchmark::State& state) {
    std::vector<uint8_t> source(kStreamBytes, 0x5A), sink(4096);
    for (auto _ : state) {
        for (uint64_t a = 0; a < kStreamBytes; a += 4096) std::memcpy(sink.data(), source.data() + a, 4096);
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_MemcpyBlocksBaseline);

// A streaming read of the whole window in 4 KiB blocks, copied out as the
// baseline copies: from granted pages (arg 1) or from own copies (arg 0).
void BM_StreamingRead(benchmark::State& state) {
    BusMapSingleton::instance().forgetTopology();
    GrantingMemory memory(state.range(0) != 0);
    BusMaster master("bench.pvbusmaster");
    master.pvbus_m().connectTo(&memory.pvbus_s);
    StreamingTransactionGenerator* stream = master.createStreamingTransactionGenerator();
    stream->setWindow(0, kStreamBytes);
    std::vector<uint8_t> sink(4096);
    for (auto _ : state) {
        stream->seek(0);
        for (;;) {
            const uint8_t* block = nullptr;
            uint64_t length = 4096;
            stream->nextBlock(&block, &length);
            if (block == nullptr) break;
            std::memcpy(sink.data(), block, length);
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_StreamingRead)->Arg(1)->Arg(0);

// A master, one component in front of a RAM, and a generator on the route.
template <class Middle>
struct Chain {
    explicit Chain(Middle& m) : master("bench.pvbusmaster"), ram("bench.ram", nullptr, 0x10000, 3) {
        BusMapSingleton::instance().forgetTopology();
        ram.setAccess(0, 0xFFFF, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        master.pvbus_m().connectTo(&m.pvbus_s());
        m.pvbus_m().connectTo(&ram.pvbus_s());
        gen = master.createTransactionGenerator();
    }
    BusMaster master;
    BusSlave ram;
    TransactionGenerator* gen;
};

void countEvent(void* u, const Sylt::v1::EventClass*, const void*) { ++*static_cast<uint64_t*>(u); }

// Baseline: a cached 4-byte read through a bus modifier that sees no access.
void BM_ReadThroughModifier(benchmark::State& state) {
    PVBusMapper<1, 1> modifier("bench.modifier", nullptr);
    Chain<PVBusMapper<1, 1>> c(modifier);
    warmReadLoop(state, c.gen, 0x100);
}
BENCHMARK(BM_ReadThroughModifier);

// The same read through the logger: switched off (arg 0), or on with one
// counting consumer of READ_ACCESS (arg 1).
void BM_ReadThroughLogger(benchmark::State& state) {
    PVBusLogger logger("bench.logger", nullptr);
    Chain<PVBusLogger> c(logger);
    uint64_t events = 0;
    if (state.range(0)) logger.read_access.createEventClass(0x3FF)->addCallback(&countEvent, &events);
    warmReadLoop(state, c.gen, 0x100);
    if (state.range(0) && events != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("the logger missed accesses");
}
BENCHMARK(BM_ReadThroughLogger)->Arg(0)->Arg(1);

// Baseline: a plain load and store pair through a bus modifier.
void BM_PlainPairThroughModifier(benchmark::State& state) {
    PVBusMapper<1, 1> modifier("bench.modifier", nullptr);
    Chain<PVBusMapper<1, 1>> c(modifier);
    uint32_t v = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        c.gen->read32(0x100, &v);
        c.gen->write32(0x100, v + 1);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_PlainPairThroughModifier);

// An exclusive load and store pair through the monitor; every store succeeds.
void BM_ExclusivePair(benchmark::State& state) {
    PVBusExclusiveMonitor monitor("bench.monitor", nullptr);
    Chain<PVBusExclusiveMonitor> c(monitor);
    c.gen->setExclusive(true);
    uint32_t v = 0;
    bool ok = true;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        c.gen->read32(0x100, &v);
        ok &= c.gen->write32(0x100, v + 1);
    }
    reportAllocations(state, before);
    if (!ok) state.SkipWithError("an exclusive store failed");
}
BENCHMARK(BM_ExclusivePair);

} // namespace
