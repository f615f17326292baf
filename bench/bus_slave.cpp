// Cost of accesses to bus slaves: warm cached RAM reads and writes on one
// page, a generator's route table under page and attribute alternation, a
// device register, a direct-memory access, route builds and 4 KiB bursts,
// next to host loads and memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bus/bus_decoder.h"
#include "bus/bus_master.h"
#include "bus/bus_slave.h"

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"

using namespace pv;

namespace {

// A register file: one word per access.
struct Registers {
    Device port;
    uint32_t value = 0x12345678;
    Registers() {
        port.read.bindMember<&Registers::read>(this);
        port.write.bindMember<&Registers::write>(this);
    }
    Tx_Result read(ReadTransaction t) { return t.storeTransactionData32(value); }
    Tx_Result write(WriteTransaction t) {
        std::memcpy(&value, t.payload->data, 4);
        return Tx_Result(tx::Success);
    }
};

// A master, optionally a decoder with `mappings` ranges of 1 MiB each, and
// RAM slaves behind them; accesses go to the RAM behind the first mapping,
// the one a linear lookup from the end finds last.
struct Platform {
    explicit Platform(int mappings) : master("bench.cpu.pvbusmaster") {
        BusMapSingleton::instance().forgetTopology();
        if (mappings == 0) {
            slaves.push_back(makeRam());
            master.pvbus_m().connectTo(&slaves[0]->pvbus_s());
        } else {
            decoder = std::make_unique<BusDecoder>("bench.bus");
            master.pvbus_m().connectTo(&decoder->pvbus_s());
            for (int i = 0; i < mappings; ++i) {
                slaves.push_back(makeRam());
                const uint64_t base = uint64_t(i) << 20;
                decoder->mapRange(base, base + 0xFFFFF, 0, 0)->connectTo(&slaves.back()->pvbus_s());
            }
        }
        gen = direct = master.createTransactionGenerator();
        // Warm the page and its route.
        uint8_t buf[8] = {};
        gen->write(0x1000, 3, buf, false, nullptr);
        gen->read(0x1000, 3, buf, false, nullptr);
    }
    std::unique_ptr<BusSlave> makeRam() {
        auto s = std::make_unique<BusSlave>("bench.ram", nullptr, 0x100000, 3);
        s->setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        return s;
    }
    BusMaster master;
    std::unique_ptr<BusDecoder> decoder;
    std::vector<std::unique_ptr<BusSlave>> slaves;
    TransactionGenerator* gen;           // as a user of the control protocol holds it
    TransactionGeneratorImpl* direct;    // as a core that made it holds it
};

void BM_HostMemcpy(benchmark::State& state) {
    const std::size_t n = std::size_t(1) << state.range(0);
    alignas(64) static uint8_t src[4096], dst[8];
    uint64_t i = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        std::memcpy(dst, src + ((i++ * 8) & 0xFF8), n);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_HostMemcpy)->DenseRange(0, 3);

// Warm, one page: after the first access no decoder code runs at all, so the
// mapping count (second argument) must not change the figure.
void BM_CachedReadWarmSinglePage(benchmark::State& state) {
    Platform p(static_cast<int>(state.range(1)));
    const int32_t log2 = static_cast<int32_t>(state.range(0));
    uint8_t buf[8];
    uint64_t i = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        bool ok = p.gen->read(0x1000 + ((i++ * 8) & 0xFF8), log2, buf, false, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(buf);
    }
    reportAllocations(state, before);
}
// Second argument: 0 master straight to the slave, else the decoder's mapping count.
BENCHMARK(BM_CachedReadWarmSinglePage)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 4, 16, 64}});

// Warm, one page, as BM_CachedReadWarmSinglePage but for writes.
void BM_CachedWriteWarmSinglePage(benchmark::State& state) {
    Platform p(static_cast<int>(state.range(1)));
    const int32_t log2 = static_cast<int32_t>(state.range(0));
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t i = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        bool ok = p.gen->write(0x1000 + ((i++ * 8) & 0xFF8), log2, buf, false, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_CachedWriteWarmSinglePage)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 4, 16, 64}});

// The generator's route table, warm, behind a decoder of 16 mappings: 4-byte
// reads by a master holding the generator's final type (argument 1) or the
// protocol's interface (argument 0), on one page, round robin over four
// pages, and alternating secure and non-secure on one page (each access
// changes the attributes first). Compare with BM_HostLoad32.
template <class G>
void readLoop(benchmark::State& state, G* gen, const uint64_t* pages, unsigned count, bool alternateSecurity) {
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        gen->setNonSecure(false);
        gen->read32(pages[i], &v);
        gen->setNonSecure(true);
        gen->read32(pages[i], &v);
    }
    gen->setNonSecure(false);
    unsigned i = 0;
    bool ns = false;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        if (alternateSecurity) gen->setNonSecure(ns = !ns);
        bool ok = gen->read32(pages[i] + 0x10, &v);
        i = (i + 1) & (count - 1);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
void routeTable(benchmark::State& state, unsigned pages, bool alternateSecurity) {
    Platform p(16);
    static constexpr uint64_t kPages[4] = {0x1000, 0x2000, 0x3000, 0x4000};
    if (state.range(0))
        readLoop(state, p.direct, kPages, pages, alternateSecurity);
    else
        readLoop(state, p.gen, kPages, pages, alternateSecurity);
}
void BM_RouteTableOnePage(benchmark::State& state) { routeTable(state, 1, false); }
BENCHMARK(BM_RouteTableOnePage)->Arg(1)->Arg(0);
void BM_RouteTableFourPages(benchmark::State& state) { routeTable(state, 4, false); }
BENCHMARK(BM_RouteTableFourPages)->Arg(1)->Arg(0);
void BM_RouteTableSecureAlternation(benchmark::State& state) { routeTable(state, 1, true); }
BENCHMARK(BM_RouteTableSecureAlternation)->Arg(1)->Arg(0);

// Baseline of the direct-memory access: the same 4-byte loads from host memory.
void BM_HostLoad32(benchmark::State& state) {
    alignas(4096) static uint8_t page[4096];
    uint8_t* base = page;
    benchmark::DoNotOptimize(base);
    uint64_t i = 0;
    uint32_t v;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        std::memcpy(&v, base + ((i++ * 8) & 0xFF8), 4);
        benchmark::DoNotOptimize(v);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_HostLoad32);

// The access a master makes once it holds a direct-memory grant: the host load.
void BM_DirectMemoryRead(benchmark::State& state) {
    Platform p(16);
    MemoryRegionGrant g;
    p.gen->probe(false, static_cast<TransactionGeneratorImpl*>(p.gen)->attributes(), nullptr, 0x1000, &g);
    if (!g.valid()) {
        state.SkipWithError("no grant");
        return;
    }
    uint64_t i = 0;
    uint32_t v;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        std::memcpy(&v, g.pointer + ((i++ * 8) & 0xFF8), 4);
        benchmark::DoNotOptimize(v);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_DirectMemoryRead);

void BM_DeviceRegisterRead(benchmark::State& state) {
    BusMapSingleton::instance().forgetTopology();
    BusMaster master("bench.cpu.pvbusmaster");
    BusSlave slave("bench.regs", nullptr, 0x1000, 2);
    Registers regs;
    slave.device().connectTo(&regs.port);
    master.pvbus_m().connectTo(&slave.pvbus_s());
    TransactionGenerator* gen = master.createTransactionGenerator();
    uint32_t v = 0;
    gen->read32(0x10, &v);
    warmReadLoop(state, gen, 0x10);
}
BENCHMARK(BM_DeviceRegisterRead);

// Every access builds a new route: a 4 KiB stride over fresh routes, with the
// decoder's mapping count as argument. Routes are dropped between rounds.
void BM_RouteBuild(benchmark::State& state) {
    Platform p(static_cast<int>(state.range(0)));
    uint8_t buf[4];
    uint64_t page = 0;
    // Pages come into being once, outside the timing.
    for (uint64_t a = 0; a < 0x100000; a += 0x1000) p.gen->read(a, 2, buf, false, nullptr);
    p.master.channelBusMaster().busMapChanged(0, ~uint64_t(0));
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        p.gen->read((page++ & 0xFF) << 12, 2, buf, false, nullptr);
        if ((page & 0xFF) == 0) {
            state.PauseTiming();
            p.master.channelBusMaster().busMapChanged(0, ~uint64_t(0));
            state.ResumeTiming();
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_RouteBuild)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// 4 KiB bursts use page-aligned buffers, as the slave's storage is: a
// destination a little past its source modulo 4 KiB makes the host's own copy
// several times slower, which would hide what the bus costs.
struct PageBuffer {
    uint8_t* data = nullptr;
    explicit PageBuffer(uint8_t fill) {
        void* p = nullptr;
        if (posix_memalign(&p, 4096, 4096) != 0) throw std::bad_alloc();
        data = static_cast<uint8_t*>(p);
        std::memset(data, fill, 4096);
    }
    ~PageBuffer() { std::free(data); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
};

void BM_HostMemcpy4KiB(benchmark::State& state) {
    PageBuffer src(1), dst(0);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        std::memcpy(dst.data, src.data, 4096);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
    reportAllocations(state, before);
}
BENCHMARK(BM_HostMemcpy4KiB);

void BM_Burst4KiB(benchmark::State& state) {
    Platform p(16);
    PageBuffer buf(3);
    const bool isWrite = state.range(0) != 0;
    // The page, its storage and its routes come into being outside the timing.
    p.gen->burstWrite(0x2000, buf.data, 3, 512, false, nullptr);
    p.gen->burstRead(0x2000, buf.data, 3, 512, false, nullptr);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        bool ok = isWrite ? p.gen->burstWrite(0x2000, buf.data, 3, 512, false, nullptr)
                          : p.gen->burstRead(0x2000, buf.data, 3, 512, false, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
    reportAllocations(state, before);
}
// 0 read, 1 write.
BENCHMARK(BM_Burst4KiB)->Arg(0)->Arg(1);

} // namespace
