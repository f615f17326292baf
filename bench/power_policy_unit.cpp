// Warm 4-byte register accesses through a power unit's window, on the master's cached route:
// a sense register of the dependency matrix (the word window without trace sources, the
// baseline), a unit's status register with no trace consumer, and with a consumer that takes
// every register-read event (the name copied into each record).
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bus/bus_master.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "platform/pdcm/pdcm.h"
#include "platform/ppu/ppuv0.h"
#include "tests/engine/fake_simulation.h"
#include "trace/component_trace.h"

#include <memory>

namespace {

kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

enum class Target { MatrixSense, UnitStatus, UnitStatusTraced };

void countEvent(void* user, const Sylt::v1::EventClass*, const void*) { ++*static_cast<uint64_t*>(user); }

struct Rig {
    explicit Rig(Target target) {
        pv::BusMapSingleton::instance().forgetTopology();
        const bool matrix = target == Target::MatrixSense;
        // Built through the factories themselves, which also keeps the platform library loaded.
        std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> factory(
            matrix ? PDCM::newPDCMFactory() : PPUv0NS::newPPUv0Factory(), [](kestel::ComponentFactory* f) { f->release(); });
        device.reset(static_cast<TableComponent*>(factory->instantiate("top:unit", &sim, {})));
        control(*device).configure({});
        control(*device).reset(0);
        cpu.pvbus_m().connectTo(device->findPort("pvbus_s"));
        address = matrix ? uint64_t{0x200} : uint64_t{PPUv0NS::PPU_PWSR};
        if (target == Target::UnitStatusTraced) {
            auto* trace = dynamic_cast<kestel::ComponentTrace*>(
                device->dexamAdapter()->ObtainInterface("kestel.ComponentTrace", 0, nullptr));
            Sylt::v1::TraceSource* s = trace->traceSourceByName("PPU_RegRead");
            s->createEventClass(0x7)->addCallback(&countEvent, &events);
        }
        gen = cpu.createTransactionGenerator();
        uint32_t v = 0;
        gen->read32(address, &v);  // the route is built and kept
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<TableComponent> device;
    pv::BusMaster cpu{"top.cpu"};
    pv::TransactionGenerator* gen = nullptr;
    uint64_t address = 0;
    uint64_t events = 0;
};

void readLoop(benchmark::State& state, Target target) {
    Rig rig(target);
    uint32_t v = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        if (!rig.gen->read32(rig.address, &v)) state.SkipWithError("read refused");
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
    if (target == Target::UnitStatusTraced && rig.events == 0) state.SkipWithError("no trace events");
}

void writeLoop(benchmark::State& state) {
    Rig rig(Target::UnitStatus);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        if (!rig.gen->write32(PPUv0NS::PPU_PWCR, 0x10001)) state.SkipWithError("write refused");
    }
    reportAllocations(state, before);
}

void BM_Read4_MatrixSenseRegister_Warm(benchmark::State& state) { readLoop(state, Target::MatrixSense); }
void BM_Read4_UnitStatusRegister_NoTraceConsumer_Warm(benchmark::State& state) { readLoop(state, Target::UnitStatus); }
void BM_Read4_UnitStatusRegister_ReadEventsTraced_Warm(benchmark::State& state) {
    readLoop(state, Target::UnitStatusTraced);
}
void BM_Write4_UnitPlainRegister_NoTraceConsumer_Warm(benchmark::State& state) { writeLoop(state); }

BENCHMARK(BM_Read4_MatrixSenseRegister_Warm);
BENCHMARK(BM_Read4_UnitStatusRegister_NoTraceConsumer_Warm);
BENCHMARK(BM_Read4_UnitStatusRegister_ReadEventsTraced_Warm);
BENCHMARK(BM_Write4_UnitPlainRegister_NoTraceConsumer_Warm);

} // namespace
