// Cost of accesses through a bus mapper: a cached route that bypasses it, a
// route behind a remapping handler, an intermediary, and deciding a route
// again after the controller withdrew its decisions; next to the same access
// without the mapper.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"
#include "bus/bus_mapper.h"
#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "bus/memory_page.h"

using namespace pv;

namespace {

// Hands result, address and descriptor on unchanged, so the intermediary row measures the detour
// itself and no work done in it.
struct Pass : RemapTransactionIntermediary {
    void handleRead(Tx_Result& r, uint64_t a, const ReadTransaction& d, Continuation<ReadTransaction>& n) override {
        n.forward(r, a, d);
    }
    void handleWrite(Tx_Result& r, uint64_t a, const WriteTransaction& d,
                     Continuation<WriteTransaction>& n) override {
        n.forward(r, a, d);
    }
};

// Direct builds no mapper and Modifier attaches no controller; the other three attach one and
// differ only in what onRemap does to the request.
enum class Mode { Direct, Modifier, Controlled, AttributeChange, Intermediary };

struct Controller : PVBusMapperControl {
    Mode mode;
    Pass pass;
    // The handler is bound to this object's address, so a Controller must stay where it was built.
    explicit Controller(Mode m) : mode(m) { remap.bindMember<&Controller::onRemap>(this); }
    uint32_t onRemap(RemapRequest& r) {
        if (mode == Mode::AttributeChange) r.modifyAttributes().flags |= attr::NonSecure;
        // The request gets a pointer to a member, so the controller has to outlive the routes that
        // go through it. Controlled passes both tests and returns 0 with the request untouched.
        if (mode == Mode::Intermediary) r.setIntermediary(&pass);
        return 0;
    }
};

// Master -> [mapper] -> RAM slave.
struct Rig {
    explicit Rig(Mode m) : master("bench.cpu.pvbusmaster"), ram("bench.ram", nullptr, 0x100000, 3), ctl(m) {
        control.connectTo(&ram.control());
        control.setAccess(0, 0x100000, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        // Leaves `mapper` null, so code using a Direct rig must not dereference it.
        if (m == Mode::Direct) {
            master.pvbus_m().connectTo(&ram.pvbus_s());
            return;
        }
        mapper = std::make_unique<PVBusMapper<1, 1>>("bench.modifier", nullptr);
        master.pvbus_m().connectTo(&mapper->pvbus_s());
        mapper->pvbus_m().connectTo(&ram.pvbus_s());
        if (m != Mode::Modifier) mapper->control().connectTo(&ctl);
        mapper->setResetLevel(false);
    }
    // Members are destroyed in reverse order: the mapper goes first, while the controller, RAM and
    // master it is wired to still exist.
    BusMaster master;
    BusSlave ram;
    BusSlaveControl control;
    Controller ctl;
    std::unique_ptr<PVBusMapper<1, 1>> mapper;
};

void cachedRead(benchmark::State& state, Mode m) {
    Rig rig(m);
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    uint32_t v = 0;
    // Reading before the timed loop keeps the work of deciding the route out of the figure.
    g->read32(0x1000, &v);
    g->read32(0x1000, &v);
    warmReadLoop(state, g, 0x1000);
}

} // namespace

// Baseline: the same 4-byte load straight from host memory.
static void BM_HostLoad32(benchmark::State& state) {
    static uint8_t mem[0x2000];
    uint8_t* p = mem;
    // Hides where the pointer leads, so the load cannot be folded to a constant; ClobberMemory
    // below forces a fresh load each time round.
    benchmark::DoNotOptimize(p);
    uint32_t v;
    for (auto _ : state) {
        std::memcpy(&v, p + 0x1000, 4);
        benchmark::DoNotOptimize(v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostLoad32);

// All five rows share one loop and address, so subtracting this one leaves what each mapper set-up
// adds.
static void BM_CachedRead32_NoMapper(benchmark::State& s) { cachedRead(s, Mode::Direct); }
BENCHMARK(BM_CachedRead32_NoMapper);
static void BM_CachedRead32_Modifier(benchmark::State& s) { cachedRead(s, Mode::Modifier); }
BENCHMARK(BM_CachedRead32_Modifier);
static void BM_CachedRead32_Controlled(benchmark::State& s) { cachedRead(s, Mode::Controlled); }
BENCHMARK(BM_CachedRead32_Controlled);
static void BM_CachedRead32_AttributeChange(benchmark::State& s) { cachedRead(s, Mode::AttributeChange); }
BENCHMARK(BM_CachedRead32_AttributeChange);
static void BM_CachedRead32_Intermediary(benchmark::State& s) { cachedRead(s, Mode::Intermediary); }
BENCHMARK(BM_CachedRead32_Intermediary);

// A gate changing its decision, then the next access deciding the route again.
static void BM_WithdrawAndRedecide(benchmark::State& state) {
    Rig rig(Mode::Controlled);
    TransactionGenerator* g = rig.master.createTransactionGenerator();
    uint32_t v = 0;
    g->read32(0x1000, &v);
    // Taken after the first read, so building the rig and the first route is not counted.
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        // Has to be inside the loop: without a withdrawal before it, the read would reuse the
        // route already decided.
        rig.ctl.allBusMapChanging();
        g->read32(0x1000, &v);
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_WithdrawAndRedecide);
