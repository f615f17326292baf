// Cost of accesses on a DMA security path: a warm 4-byte read on a cached route straight to
// memory (the baseline), through a protection controller port, and through an IDAU
// labeller and a security modifier (a route whose attributes they changed); an access of a
// page that a region boundary splits, which the labeller issues piece by piece; and the
// labeller's region look-up answered by its last hit or by its cache.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"
#include "bus/bus_slave.h"
#include "platform/idau_labeller/idau_labeller.h"
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "platform/security_modifier/security_modifier.h"
#include "tests/platform/security_fabric_fixture.h"

#include <memory>

using namespace fabrictest;
using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

enum class Path { Direct, Ppc, LabellerAndModifier };

struct Rig {
    explicit Rig(Path p) : ram("bench.ram", nullptr, 0x100000, 3) {
        BusMapSingleton::instance().forgetTopology();
        ramControl.connectTo(&ram.control());
        slave_config_t config;
        ramControl.configure(&config);
        ramControl.setAccess(0, 0x100000, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        // A region boundary inside page 0x20000; every other page lies in one region.
        idau.regions = {{0x0, 0x207FF, 0x100}, {0x20800, 0xFFFFF, 0}};
        kestel::Port* in = &ram.pvbus_s();
        if (p == Path::Ppc) {
            ppc.reset(benchComponent<Component__Ostra_PeripheralProtectionController>(
                "Ostra_PeripheralProtectionController", "bench:ppc", &sim, {}));
            ppc->findPort("pvbus_m[0]")->connectTo(in);
            control(*ppc).init();
            in = ppc->findPort("pvbus_s[0]");
        } else if (p == Path::LabellerAndModifier) {
            modifier.reset(benchComponent<Component__SecurityModifier>("SecurityModifier", "bench:msc", &sim, {}));
            labeller.reset(
                benchComponent<Component__LabellerIdauSecurity>("LabellerIdauSecurity", "bench:lab", &sim, {}));
            modifier->findPort("pvbus_m")->connectTo(in);
            labeller->findPort("pvbus_m")->connectTo(modifier->findPort("pvbus_s"));
            labeller->findPort("idau")->connectTo(&idau.pvbus_s);
            control(*modifier).init();
            control(*labeller).init();
            in = labeller->findPort("pvbus_s");
        }
        master.pvbus_m().connectTo(in);
    }
    kestel::FakeSimulation sim;
    BusSlave ram;
    BusSlaveControl ramControl;
    FakeIdau idau;
    std::unique_ptr<Component__Ostra_PeripheralProtectionController> ppc;
    std::unique_ptr<Component__SecurityModifier> modifier;
    std::unique_ptr<Component__LabellerIdauSecurity> labeller;
    BusMaster master{"bench.dma"};
};

void cachedRead(benchmark::State& state, Path p) {
    Rig rig(p);
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    g->setPrivileged(true);  // secure and privileged: passes the controller's default configuration
    uint32_t v = 0;
    g->read32(0x1000, &v);
    g->read32(0x1000, &v);
    warmReadLoop(state, g, 0x1000);
}

// Warm: the regions are cached and the piece routes kept; each access goes out as two pieces.
void splitAccess(benchmark::State& state, int32_t log2, uint32_t beats) {
    Rig rig(Path::LabellerAndModifier);
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    uint8_t data[64] = {};
    const uint64_t bytes = uint64_t(beats) << log2;
    const uint64_t address = 0x20800 - bytes / 2;
    g->burstRead(address, data, log2, beats, false, nullptr);
    g->burstRead(address, data, log2, beats, false, nullptr);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        g->burstRead(address, data, log2, beats, false, nullptr);
        benchmark::DoNotOptimize(data);
    }
    reportAllocations(state, before);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

} // namespace

static void BM_Read32_Warm_Direct(benchmark::State& s) { cachedRead(s, Path::Direct); }
BENCHMARK(BM_Read32_Warm_Direct);
static void BM_Read32_Warm_ThroughPpcPort(benchmark::State& s) { cachedRead(s, Path::Ppc); }
BENCHMARK(BM_Read32_Warm_ThroughPpcPort);
static void BM_Read32_Warm_ThroughLabellerAndModifier(benchmark::State& s) {
    cachedRead(s, Path::LabellerAndModifier);
}
BENCHMARK(BM_Read32_Warm_ThroughLabellerAndModifier);

static void BM_SplitAccess_Warm_8Bytes(benchmark::State& s) { splitAccess(s, 3, 1); }
BENCHMARK(BM_SplitAccess_Warm_8Bytes);
static void BM_SplitAccess_Warm_64Bytes(benchmark::State& s) { splitAccess(s, 3, 8); }
BENCHMARK(BM_SplitAccess_Warm_64Bytes);

// The look-up alone: the last hit answers, or (alternating regions) the cache does.
static void BM_RegionLookup_LastHit(benchmark::State& state) {
    Rig rig(Path::LabellerAndModifier);
    const TransactionAttributes a = attrs(true, false);
    rig.labeller->lookUp(0x100, a, 0);
    for (auto _ : state) benchmark::DoNotOptimize(rig.labeller->lookUp(0x100, a, 0));
}
BENCHMARK(BM_RegionLookup_LastHit);
static void BM_RegionLookup_CacheHit(benchmark::State& state) {
    Rig rig(Path::LabellerAndModifier);
    const TransactionAttributes a = attrs(true, false);
    rig.labeller->lookUp(0x100, a, 0);
    rig.labeller->lookUp(0x30000, a, 0);
    uint64_t addresses[2] = {0x100, 0x30000};
    unsigned i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rig.labeller->lookUp(addresses[i++ & 1], a, 0));
}
BENCHMARK(BM_RegionLookup_CacheHit);
