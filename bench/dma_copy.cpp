// A 64 KiB memory-to-memory copy through the DMA controller, warm (routes cached after the
// first copy), measured in simulated bytes moved per host second: sixteen linked items of
// 1024 words, bursts of 256 words, a 1028-byte FIFO, the controller on a 25 MHz clock. The
// run includes the scheduler and the timer's coroutine switch of every quantum. The baseline
// is a host memcpy of the same size in the same binary.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include <cstring>
#include <memory>
#include <vector>

#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "peripherals/dma/qd634_dmac.h"
#include "protocols/signal.h"
#include "tests/engine/fake_simulation.h"

#include "bench/allocation_counter.h"

namespace {

using Dmac = Tolv_Brisa_Orvel_Q5_NMS::Component__QD634_DMAC;
constexpr uint32_t kCopy = 64 * 1024;
constexpr uint32_t kRam = 0x40000, kFrom = 0, kTo = 0x10000, kList = 0x30000;
constexpr uint32_t kItems = 16, kItemWords = kCopy / 4 / kItems;

struct CopyBench {
    kestel::FakeSimulation sim;
    kestel::MasterClock master{"bench:master", &sim};
    kestel::ClockDivider div{"bench:div", &sim, 25000000, 1};
    std::unique_ptr<Dmac> dma;
    std::unique_ptr<pv::BusSlave> ram;
    std::vector<uint8_t> mem = std::vector<uint8_t>(kRam);
    pv::BusMaster cpu{"bench.cpu"};
    pv::TransactionGenerator* gen = nullptr;
    kestel::Signal done;

    explicit CopyBench(int64_t maxTransfer) {
        pv::BusMapSingleton::instance().forgetTopology();
        kestel::Params values;
        values.set("fifo_size", int64_t{Dmac::kFifoBytes});
        values.set("max_transfer", maxTransfer);
        dma.reset(benchComponent<Dmac>("QD634_DMAC", "bench:dma", &sim, values));
        kestel::Params size;
        size.set("size", uint64_t{kRam});
        ram = pv::BusSlaveFactory::instantiate("bench:ram", &sim, size);
        ram->setAccess(0, kRam, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
        ram->provideReadWriteStorage(0, kRam, mem.data());
        dma->findPort("pvbus0_m")->connectTo(&ram->pvbus_s());
        master.clk_out.connectTo(&div.clk_in);
        div.clk_out.connectTo(dma->findPort("clk_in"));
        done.setValue.bindMember<&CopyBench::finished>(this);
        dma->findPort("inttc")->connectTo(&done);
        cpu.pvbus_m().connectTo(dma->findPort("pvbus_s"));
        gen = cpu.createTransactionGenerator();
        auto& c = static_cast<kestel::KestelControlProtocol&>(*dma->findPort("$control"));
        c.configure({});
        c.init();
        c.reset(0);
        // Word width, bursts of 256, both addresses increment; the last item raises the
        // terminal count.
        for (uint32_t i = 0; i < kItems; ++i) {
            const uint32_t control = kItemWords | 7u << 12 | 7u << 15 | 2u << 18 | 2u << 21 | 3u << 26 |
                                     (i + 1 == kItems ? 1u << 31 : 0);
            const uint32_t words[4] = {kFrom + i * kItemWords * 4, kTo + i * kItemWords * 4,
                                       i + 1 == kItems ? 0 : kList + (i + 1) * 16, control};
            std::memcpy(&mem[kList + i * 16], words, sizeof words);
        }
        for (uint32_t i = 0; i < kCopy; ++i) mem[kFrom + i] = static_cast<uint8_t>(i * 7);
        gen->write32(0x30, 1);  // the controller on
    }
    void finished(kestel::Signal::State s) {
        if (s == kestel::Signal::Set) sim.control->scheduler().stopRequest();
    }
    void copy() {
        uint32_t first[4];
        std::memcpy(first, &mem[kList], sizeof first);
        gen->write32(0x100, first[0]);
        gen->write32(0x104, first[1]);
        gen->write32(0x108, first[2]);
        gen->write32(0x10C, first[3] & ~(1u << 31));
        gen->write32(0x110, 1);  // memory to memory, enabled: the first quantum runs here
        sim.control->scheduler().go();
        gen->write32(0x08, 1);   // clears the terminal count
    }
};

// Arg: "max_transfer", the units of one quantum.
void BM_DmaCopy64KiB(benchmark::State& state) {
    auto b = std::make_unique<CopyBench>(state.range(0));
    b->copy();  // warm
    if (std::memcmp(&b->mem[kFrom], &b->mem[kTo], kCopy) != 0) state.SkipWithError("the copy differs");
    const std::size_t before = g_allocations;
    for (auto _ : state) b->copy();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopy);
    reportAllocations(state, before);
}
BENCHMARK(BM_DmaCopy64KiB)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Baseline: the host copying the same 64 KiB.
void BM_Memcpy64KiB(benchmark::State& state) {
    std::vector<uint8_t> from(kCopy, 0x5A), to(kCopy);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kCopy);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopy);
}
BENCHMARK(BM_Memcpy64KiB)->Unit(benchmark::kMicrosecond);

} // namespace
