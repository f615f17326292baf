// Register reads of the board's I/O devices through the bus, warm (the route cached), one
// register read again and again, next to a bare device port that answers a constant: a plain
// stored register (system control EMICTRL), a computed word of a masked window (GPIO), a
// register brought up to date from the clock on every read (FPGA cycle counter) and a UART
// register whose every read prints a diagnostic line (standard output sent to /dev/null).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "peripherals/fpgasysctrl/fpga_sysctrl.h"
#include "peripherals/gpio/drevik_gpio.h"
#include "peripherals/sysctrl/drevik_sysctrl.h"
#include "peripherals/uart/drevik_uart.h"
#include "tests/engine/fake_simulation.h"

#include "bench/allocation_counter.h"
#include "bench/quiet_stdout.h"

namespace {

struct Constant {
    pv::Device port;
    Constant() { port.read.bindMember<&Constant::read>(this); }
    pv::Tx_Result read(pv::ReadTransaction t) { return t.storeTransactionData32(0x12345678); }
};

void BM_BareDevicePortRead(benchmark::State& state) {
    pv::BusMapSingleton::instance().forgetTopology();
    pv::BusMaster master("bench.cpu");
    pv::BusSlave slave("bench.regs", nullptr, 0x1000, 2);
    Constant regs;
    slave.device().connectTo(&regs.port);
    master.pvbus_m().connectTo(&slave.pvbus_s());
    pv::TransactionGenerator* gen = master.createTransactionGenerator();
    uint32_t v = 0;
    gen->read32(0x0C, &v);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gen->read32(0x0C, &v));
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_BareDevicePortRead);

// Arg: 0 system control EMICTRL, 1 GPIO masked window word, 2 FPGA cycle counter, 3 UART STATE.
void BM_DeviceRegisterRead(benchmark::State& state) {
    using namespace Tolv_Brisa_Orvel_Q5_NMS;
    struct Target {
        kestel::ComponentFactory* (*factory)();
        const char* port;
        const char* clock;  // the clock input, as the board wires it; null for a device without one
        uint32_t offset;
    };
    const Target targets[] = {{newDrevik_SysCtrlFactory, "pvbus", "clk_in", 0x00C},
                              {newDrevik_GPIOFactory, "pvbus", nullptr, 0x7FC},
                              {newFPGA_SysCtrlFactory, "pvBus", "clock", 0x018},
                              {newDrevik_UARTFactory, "pvbus", "clock", 0x004}};
    const Target& t = targets[state.range(0)];
    pv::BusMapSingleton::instance().forgetTopology();
    kestel::FakeSimulation sim;
    kestel::MasterClock clock("bench:clock", &sim);
    kestel::ClockDivider div("bench:div", &sim, 25000000, 1);
    clock.clk_out.connectTo(&div.clk_in);
    kestel::ComponentFactory* factory = t.factory();
    std::unique_ptr<kestel::ComponentBase> dev(factory->instantiate("bench:dev", &sim, {}));
    factory->release();
    if (t.clock != nullptr) {
        kestel::Port* p = dev->findPort(t.clock);
        if (p == nullptr) {
            state.SkipWithError("the device has no clock input of that name");
            return;
        }
        div.clk_out.connectTo(p);
    }
    pv::BusMaster master("bench.cpu");
    master.pvbus_m().connectTo(dev->findPort(t.port));
    // The UART's lines (its clock rate at reset, one per register read) go to /dev/null;
    // standard output comes back after the run.
    std::optional<QuietStdout> quiet;
    if (state.range(0) == 3) quiet.emplace();
    auto& control = static_cast<kestel::KestelControlProtocol&>(*dev->findPort("$control"));
    control.init();
    control.reset(0);
    pv::TransactionGenerator* gen = master.createTransactionGenerator();
    uint32_t v = 0;
    gen->read32(t.offset, &v);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gen->read32(t.offset, &v));
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
    control.terminate();
    quiet.reset();
}
BENCHMARK(BM_DeviceRegisterRead)->DenseRange(0, 3);

} // namespace
