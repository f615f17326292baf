// 4-byte reads of UART0's STATE register per second, warm (the master keeps its route; the
// register is served through the device port, never as direct memory): through the whole
// board fabric from the processor's port on platform type 0 (platform switch, gating filter,
// four decoders, squasher) and on platform type 2 (the secure subsystem's path, the
// expansion decoders and a protection controller), against the same read on a lone UART.
// Every UART read prints a diagnostic line; standard output goes to /dev/null meanwhile.
#include <benchmark/benchmark.h>

#include "bench/quiet_stdout.h"
#include "bench/warm_read.h"
#include "peripherals/uart/drevik_uart.h"
#include "tests/platform/board_fabric_rig.h"

namespace {

// The components are built by type name; calling their factories keeps their libraries linked.
void keepLibraries() {
    for (auto* make : {&Tolv_Brisa_Orvel_Q5_NMS::newTolv_Brisa_ComponentFactoryClass,
                       &Tolv_Brisa_Orvel_Q5_NMS::newDrevik_UARTFactory})
        if (kestel::ComponentFactory* f = make()) f->release();
}

void readLoop(benchmark::State& state, pv::TransactionGenerator* gen, uint64_t address) {
    uint32_t v = 0;
    if (!gen->read32(address, &v)) {
        state.SkipWithError("the UART does not answer");
        return;
    }
    warmReadLoop(state, gen, address);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BoardUartRead(benchmark::State& state, int platformType, uint64_t address) {
    keepLibraries();
    QuietStdout quiet;
    boardtest::BoardRig rig({platformType, false});
    if (!rig.board) {
        state.SkipWithError("the board does not build");
        return;
    }
    readLoop(state, rig.cpu.gen, address);
}

void BM_LoneUartRead(benchmark::State& state) {
    keepLibraries();
    QuietStdout quiet;
    pv::BusMapSingleton::instance().forgetTopology();
    kestel::FakeSimulation sim;
    auto uart = sectest::build<TableComponent>(sim, "Drevik_UART", "bench:uart");
    sectest::Master cpu("bench:cpu.pvbus_m");
    cpu.master.pvbus_m().connectTo(uart->findPort("pvbus"));
    sectest::start(*uart);
    cpu.attributes(false, true);
    readLoop(state, cpu.gen, 0x004);
}

} // namespace

BENCHMARK_CAPTURE(BM_BoardUartRead, platform_type_0, 0, 0x40004004);
BENCHMARK_CAPTURE(BM_BoardUartRead, platform_type_2, 2, 0x40200004);
BENCHMARK(BM_LoneUartRead);
