// The counting devices: a register read through a device's bus slave (warm route, one
// register page), next to a bare device port in the same run; and the host cost of one
// simulated second of a running timer (warm: after a first second), next to a bare
// scheduler timer of the same period.
#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "engine/clock.h"
#include "framework/kestel_control_protocol.h"
#include "peripherals/timer/drevik_timer.h"
#include "peripherals/watchdog/drevik_watchdog.h"
#include "tests/engine/fake_simulation.h"

#include "bench/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

using namespace kestel;

namespace {

constexpr uint64_t kSecond = 1000000000000ull;  // scheduler ticks (ps)

// Baseline device: one word, no bank.
struct Word {
    pv::Device port;
    uint32_t value = 0x12345678;
    Word() { port.read.bindMember<&Word::read>(this); }
    pv::Tx_Result read(pv::ReadTransaction t) { return t.storeTransactionData32(value); }
};

// A device of the given type on a 25 MHz clock with a bus master on its window.
struct Bench {
    FakeSimulation sim;
    MasterClock master{"bench:master", &sim};
    ClockDivider div{"bench:div", &sim, 25000000, 1};
    std::unique_ptr<TableComponent> device;
    pv::BusMaster cpu{"bench.cpu"};
    pv::TransactionGenerator* gen = nullptr;
    Bench(ComponentFactory* (*factory)(), const char* clock, const char* bus) {
        pv::BusMapSingleton::instance().forgetTopology();
        ComponentFactory* f = factory();
        device.reset(static_cast<TableComponent*>(f->instantiate("bench:dev", &sim, {})));
        f->release();
        master.clk_out.connectTo(&div.clk_in);
        div.clk_out.connectTo(device->findPort(clock));
        cpu.pvbus_m().connectTo(device->findPort(bus));
        gen = cpu.createTransactionGenerator();
        auto& c = static_cast<KestelControlProtocol&>(*device->findPort("$control"));
        c.init();
        c.reset(0);
    }
    StandaloneScheduler& scheduler() { return sim.control->scheduler(); }
};

void readLoop(benchmark::State& state, pv::TransactionGenerator* gen, uint32_t offset) {
    uint32_t v = 0;
    gen->read32(offset, &v);  // warm the route
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        bool ok = gen->read32(offset, &v);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}

void BM_BareDevicePortRead(benchmark::State& state) {
    pv::BusMapSingleton::instance().forgetTopology();
    pv::BusMaster master("bench.cpu");
    pv::BusSlave slave("bench.regs", nullptr, 0x1000, 2);
    Word word;
    slave.device().connectTo(&word.port);
    master.pvbus_m().connectTo(&slave.pvbus_s());
    readLoop(state, master.createTransactionGenerator(), 0x10);
}
BENCHMARK(BM_BareDevicePortRead);

// A stored identification register: the bank's table look-up.
void BM_TimerIdentificationRead(benchmark::State& state) {
    auto b = std::make_unique<Bench>(peripherals::Drevik_Timer_ComponentFactory, "clock", "pvbus");
    readLoop(state, b->gen, 0xFE0);
}
BENCHMARK(BM_TimerIdentificationRead);

// A computed register of a running count: the counter's value from the clock timer.
void BM_TimerValueRead(benchmark::State& state) {
    auto b = std::make_unique<Bench>(peripherals::Drevik_Timer_ComponentFactory, "clock", "pvbus");
    uint32_t v = 1000000;
    b->gen->write32(peripherals::DrevikTimer::kReload, v);
    b->gen->write32(peripherals::DrevikTimer::kControl, peripherals::DrevikTimer::kEnable);
    readLoop(state, b->gen, peripherals::DrevikTimer::kValue);
}
BENCHMARK(BM_TimerValueRead);

void BM_WatchdogValueRead(benchmark::State& state) {
    auto b = std::make_unique<Bench>(peripherals::Drevik_Watchdog_ComponentFactory, "clk_in", "pvbus_s");
    b->gen->write32(peripherals::DrevikWatchdog::kControl, peripherals::DrevikWatchdog::kIntEnable);
    readLoop(state, b->gen, peripherals::DrevikWatchdog::kValue);
}
BENCHMARK(BM_WatchdogValueRead);

// Stops the scheduler's run once a simulated second has passed.
struct SecondStop : v0_scheduler::TimerCallback {
    StandaloneScheduler& s;
    explicit SecondStop(StandaloneScheduler& scheduler) : s(scheduler) {}
    const char* name() const override { return "bench stop"; }
    uint64_t timerExpired() override {
        s.stopRequest();
        return 0;
    }
};

// Arg: the reload value at 25 MHz (25000: a 1 kHz interrupt; 25: 1 MHz).
void BM_RunningTimerPerSimulatedSecond(benchmark::State& state) {
    auto b = std::make_unique<Bench>(peripherals::Drevik_Timer_ComponentFactory, "clock", "pvbus");
    b->gen->write32(peripherals::DrevikTimer::kReload, static_cast<uint32_t>(state.range(0)));
    b->gen->write32(peripherals::DrevikTimer::kControl,
                    peripherals::DrevikTimer::kEnable | peripherals::DrevikTimer::kIntEnable);
    SecondStop stop(b->scheduler());
    std::unique_ptr<v0_scheduler::Timer> t(b->scheduler().newTimer("stop", &stop));
    t->schedule(kSecond);  // a first second outside the measurement: the scheduler's tables grow once
    b->scheduler().go();
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        t->schedule(kSecond);
        b->scheduler().go();
    }
    state.counters["expiries_per_sim_s"] = static_cast<double>(25000000 / state.range(0));
    reportAllocations(state, before);
}
BENCHMARK(BM_RunningTimerPerSimulatedSecond)->Arg(25000)->Arg(25)->Unit(benchmark::kMicrosecond);

// Baseline: a bare scheduler timer firing at the same period.
struct Periodic : v0_scheduler::TimerCallback {
    uint64_t period;
    explicit Periodic(uint64_t p) : period(p) {}
    const char* name() const override { return "bench periodic"; }
    uint64_t timerExpired() override { return period; }
};

void BM_BareSchedulerTimerPerSimulatedSecond(benchmark::State& state) {
    auto sim = std::make_unique<FakeSimulation>();
    StandaloneScheduler& s = sim->control->scheduler();
    const uint64_t period = kSecond / 25000000 * static_cast<uint64_t>(state.range(0));
    Periodic tick(period);
    std::unique_ptr<v0_scheduler::Timer> periodic(s.newTimer("periodic", &tick));
    periodic->schedule(period);
    SecondStop stop(s);
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("stop", &stop));
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        t->schedule(kSecond);
        s.go();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_BareSchedulerTimerPerSimulatedSecond)->Arg(25000)->Arg(25)->Unit(benchmark::kMicrosecond);

} // namespace
