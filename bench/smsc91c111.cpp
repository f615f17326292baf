// The Ethernet controller through its bus slave, warm (the route cached), with no host network:
// a 32-bit read of a plain register (TCR and EPH) as the baseline of the window's own cost, then
// 32-bit DATA reads and writes (four byte accesses of packet memory with their page look-ups and
// pointer steps), and whole frames sent and received through internal loopback.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"
#include "bus/bus_master.h"
#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "host/smsc91c111/smsc_91c111.h"
#include "tests/engine/fake_simulation.h"

namespace {

struct Controller {
    Controller() {
        setenv("PELORUN_SMSC_INTERFACE", "none", 1);
        pv::BusMapSingleton::instance().forgetTopology();
        clock.clk_out.connectTo(&div.clk_in);
        smsc.reset(benchComponent<kestel::SMSC>("SMSC_91C111", "bench:smsc", &sim, {{"enabled", "1"}}));
        div.clk_out.connectTo(smsc->findPort("clock"));
        master.pvbus_m().connectTo(smsc->findPort("pvbus"));
        auto& control = static_cast<kestel::KestelControlProtocol&>(*smsc->findPort("$control"));
        control.init();
        control.reset(0);
        gen = master.createTransactionGenerator();
    }
    void w8(uint32_t off, uint8_t v) { gen->write(off, 0, &v, false, nullptr); }
    void w16(uint32_t off, uint16_t v) { gen->write(off, 1, reinterpret_cast<const uint8_t*>(&v), false, nullptr); }
    void w32(uint32_t off, uint32_t v) { gen->write32(off, v); }
    uint8_t r8(uint32_t off) {
        uint8_t v = 0;
        gen->read(off, 0, &v, false, nullptr);
        return v;
    }
    uint32_t r32(uint32_t off) {
        uint32_t v = 0;
        gen->read32(off, &v);
        return v;
    }
    void bank(uint8_t b) { w8(14, b); }
    // A command run to completion without the scheduler: the clock's part is the timer's, not the frame's.
    void command(unsigned code) {
        w8(0, uint8_t(code << 5));
        smsc->core().advance(smsc->core().busyTicks());
    }

    kestel::FakeSimulation sim;
    kestel::MasterClock clock{"bench:clock", &sim};
    kestel::ClockDivider div{"bench:div", &sim, 25000000, 1};
    pv::BusMaster master{"bench.cpu"};
    std::unique_ptr<kestel::SMSC> smsc;
    pv::TransactionGenerator* gen = nullptr;
};

void BM_SmscPlainRegisterRead32(benchmark::State& state) {
    Controller c;
    c.bank(0);
    warmReadLoop(state, c.gen, 0);
}
BENCHMARK(BM_SmscPlainRegisterRead32);

// A received 2000-byte frame fills all eight pages of a packet; the pointer wraps inside it.
void BM_SmscDataRead32(benchmark::State& state) {
    Controller c;
    std::vector<uint8_t> frame(2000, 0x5A);
    c.smsc->core().mmu().receive(frame.data(), uint32_t(frame.size()), 0);
    c.bank(2);
    c.w16(6, 0xC000);  // receive area, auto-increment, read
    warmReadLoop(state, c.gen, 8);
}
BENCHMARK(BM_SmscDataRead32);

void BM_SmscDataWrite32(benchmark::State& state) {
    Controller c;
    c.bank(2);
    c.command(1);
    c.w8(2, c.r8(3));  // the allocated packet
    c.w16(6, 0x4000);  // transmit area, auto-increment
    const std::size_t before = g_allocations;
    uint32_t v = 0;
    for (auto _ : state) {
        if (!c.gen->write32(8, v++)) state.SkipWithError("write refused");
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_SmscDataWrite32);

// One frame of range(0) bytes per iteration, as a driver does it: allocate, write the packet by
// 32-bit DATA writes, enqueue, let the receive poll take the looped-back copy, read it out by
// 32-bit DATA reads, then release both packets.
void BM_SmscLoopbackFrame(benchmark::State& state) {
    Controller c;
    const uint32_t n = uint32_t(state.range(0));
    c.bank(0);
    c.w16(0, 0x2001);  // internal loopback, transmitter on
    c.bank(1);
    c.w16(12, 0x1210 | 0x0800);  // auto-release the sent packet
    c.bank(2);
    const uint32_t count = (n + 6) & ~1u;
    std::vector<uint32_t> words((n + 3) / 4, 0xA5A5A5A5);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        c.command(1);
        c.w8(2, c.r8(3));
        c.w16(6, 0x4000);
        c.w32(8, count << 16);
        for (uint32_t w : words) c.w32(8, w);
        c.command(6);
        c.smsc->receivePoll();
        c.w16(6, 0xC000);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < (count + 3) / 4; ++i) sum += c.r32(8);
        benchmark::DoNotOptimize(sum);
        c.command(4);  // remove and release the received packet
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    reportAllocations(state, before);
}
BENCHMARK(BM_SmscLoopbackFrame)->Arg(60)->Arg(1514);

}  // namespace
