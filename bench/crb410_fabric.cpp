// Cost of a warm 4-byte read from the secure subsystem's SRAM through its whole fabric
// (labeller, gating filter, decoder, MPC, exclusive monitor, gate, RAM) on the route the
// master keeps, against the same read on a bare memory slave; also the DMA entry (no labeller
// or gating filter) and bank 2 (a router and a second decoder on the way).
#include <benchmark/benchmark.h>

#include "bench/warm_read.h"
#include "bus/bus_node.h"
#include "bus/bus_slave.h"
#include "platform/crb410/crb410.h"
#include "tests/platform/security_controller_bench.h"

#include <memory>

using namespace pv;

namespace {

void bareSlave(benchmark::State& state) {
    BusMapSingleton::instance().forgetTopology();
    BusSlave ram("bench.ram", nullptr, 0x100000, 3);
    BusSlaveControl ramControl;
    ramControl.connectTo(&ram.control());
    slave_config_t config;
    ramControl.configure(&config);
    ramControl.setAccess(0, 0x100000, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    BusMaster master{"bench.cpu"};
    master.pvbus_m().connectTo(&ram.pvbus_s());
    TransactionGenerator* gen = master.createTransactionGenerator();
    gen->setPrivileged(true);
    uint32_t v = 0;
    gen->read32(0x10, &v);
    warmReadLoop(state, gen, 0x10);
}

void throughSubsystem(benchmark::State& state, const char* entry, uint64_t address) {
    BusMapSingleton::instance().forgetTopology();
    kestel::FakeSimulation sim;
    kestel::ComponentFactory* factory = Tolv_Brisa_Orvel_Q5_NMS::CRB410_ComponentFactoryClass();
    std::unique_ptr<kestel::ComponentBase> crb(factory->instantiate("bench:crb410", &sim, {{"platform_type", "2"}}));
    factory->release();
    if (!crb) {
        state.SkipWithError("the subsystem was not built");
        return;
    }
    BusMaster master{"bench.cpu"};
    master.pvbus_m().connectTo(crb->findPort(entry));
    sectest::start(*crb);
    TransactionGenerator* gen = master.createTransactionGenerator();
    gen->setNonSecure(false);
    gen->setPrivileged(true);
    uint32_t v = 0;
    if (!gen->read32(address, &v)) {
        state.SkipWithError("the first read aborted");
        return;
    }
    warmReadLoop(state, gen, address);
}

} // namespace

static void BM_Read32_Warm_BareMemorySlave(benchmark::State& s) { bareSlave(s); }
BENCHMARK(BM_Read32_Warm_BareMemorySlave);
static void BM_Read32_Warm_SecureSramBank0_ThroughFabric(benchmark::State& s) {
    throughSubsystem(s, "pvbus_s", 0x20000010);
}
BENCHMARK(BM_Read32_Warm_SecureSramBank0_ThroughFabric);
static void BM_Read32_Warm_SecureSramBank0_DmaEntry(benchmark::State& s) {
    throughSubsystem(s, "dma_pvbus_s", 0x20000010);
}
BENCHMARK(BM_Read32_Warm_SecureSramBank0_DmaEntry);
static void BM_Read32_Warm_SecureSramBank2_ThroughRouter(benchmark::State& s) {
    throughSubsystem(s, "pvbus_s", 0x20010010);
}
BENCHMARK(BM_Read32_Warm_SecureSramBank2_ThroughRouter);
