// A device register read from a bus master, warm (cached route, one register, same page):
// today's hand-written device callback next to the same read served by a register bank,
// through the device port and as memory (directReads), and the bank's own decode alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bus/bus_component_factories.h"
#include "bus/bus_master.h"
#include "bus/register_bank_port.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"

#include "bench/allocation_counter.h"
#include "bench/warm_read.h"

using namespace pv;

namespace {

// The hand-written pattern: one callback decodes the offset.
struct HandWritten {
    Device port;
    uint32_t ctrl = 0, status = 0x12345678, data = 0;
    // The callback is bound to this address, so the object must not be copied or moved once it is
    // connected.
    HandWritten() { port.read.bindMember<&HandWritten::read>(this); }
    Tx_Result read(ReadTransaction t) {
        switch (t.address) {
        case 0x00: return t.storeTransactionData32(ctrl);
        case 0x10: return t.storeTransactionData32(status);
        case 0x14: return t.storeTransactionData32(data);
        default: return t.storeTransactionData32(0);
        }
    }
};

// A device assembled from tables: its bus port leads through a bus slave child to its device port,
// which the register bank serves. The constructor argument sets the bank's directReads option, so
// both bank benchmarks run on the same wiring.
class BankDevice : public TableComponent {
public:
    BankDevice(bool direct)
        : TableComponent("bench:dev", nullptr, {}, kFrame), bank(this, kRegisters, kestel::BankOptions{.directReads = direct}) {
        static const kestel::PortDef<BankDevice> ports[] = {
            {"pvbus", "PVBus", kestel::portMember<&BankDevice::pvbus>},
            {"device", "PVDevice", kestel::portMember<&BankDevice::device>,
             servesBank<&BankDevice::device, &BankDevice::bank>, 1, true},
        };
        // The order matters: the wires name both this component's ports and the child's, so the
        // ports are published and the child is built before anything is connected. The last step
        // looks up the same child by name.
        kestel::publishPorts(*this, ports);
        constructSubInstances();
        connectTables();
        serveDirectReads(subInstance("busslave"), bank);
    }
    Bus pvbus;
    Device device;
    kestel::RegisterBank<BankDevice> bank;

private:
    // STATUS has the offset and value of the hand-written device's status register, so a read at
    // 0x10 gives 0x12345678 from either device.
    static constexpr kestel::RegisterDef<BankDevice> kRegisters[] = {
        {.name = "CTRL", .offset = 0x00},
        {.name = "STATUS", .offset = 0x10, .access = kestel::RegAccess::RO, .reset = 0x12345678},
        {.name = "DATA", .offset = 0x14},
    };
    static const ComponentDef kDef;
    static const TableComponentDef kFrame;
};
// The name given here is repeated in the wires and in the constructor's subInstance call; change
// all of them together.
constexpr SubInstanceDef kChildren[] = {{"busslave", newBusSlaveFactory, {}, pv::kWindow4K}};
constexpr ConnectionDef kWires[] = {{"self.pvbus", "busslave.pvbus_s"}, {"busslave.device", "self.device"}};
const ComponentDef BankDevice::kDef{"BenchDevice", "1.0", "", "", {}, kChildren, nullptr, kWires};
const TableComponentDef BankDevice::kFrame{kDef, {}, {}};

template <class F>
void readLoop(benchmark::State& state, TransactionGenerator* gen, F check) {
    uint32_t v = 0;
    // This read also fetches the value for the check, which runs once, outside the timed loop, so
    // that checking adds nothing to the measured cost.
    gen->read32(0x10, &v);  // warm the route
    check(v);
    warmReadLoop(state, gen, 0x10);
}

void BM_RegisterRead_HandWrittenDevice(benchmark::State& state) {
    // The bus map is a singleton that outlives each benchmark, so it is cleared before this run
    // builds its own master and slave.
    BusMapSingleton::instance().forgetTopology();
    BusMaster master("bench.cpu");
    BusSlave slave("bench.regs", nullptr, 0x1000, 2);
    HandWritten regs;
    slave.device().connectTo(&regs.port);
    master.pvbus_m().connectTo(&slave.pvbus_s());
    readLoop(state, master.createTransactionGenerator(), [&](uint32_t v) {
        // An error raised here comes before the timed loop, so a wrong value is reported as a
        // failed run and not as a timing.
        if (v != 0x12345678) state.SkipWithError("wrong value");
    });
}
BENCHMARK(BM_RegisterRead_HandWrittenDevice);

void bankRead(benchmark::State& state, bool direct) {
    BusMapSingleton::instance().forgetTopology();
    BusMaster master("bench.cpu");
    BankDevice dev(direct);
    master.pvbus_m().connectTo(dev.findPort("pvbus"));
    readLoop(state, master.createTransactionGenerator(), [&](uint32_t v) {
        if (v != 0x12345678) state.SkipWithError("wrong value");
    });
}
void BM_RegisterRead_BankThroughDevicePort(benchmark::State& state) { bankRead(state, false); }
BENCHMARK(BM_RegisterRead_BankThroughDevicePort);
void BM_RegisterRead_BankDirect(benchmark::State& state) { bankRead(state, true); }
BENCHMARK(BM_RegisterRead_BankDirect);

// The bank's decode and value alone, no bus.
void BM_BankRead32_NoBus(benchmark::State& state) {
    // The bank is called directly and no master is connected, so the directReads setting has no
    // bus read to affect.
    BankDevice dev(false);
    kestel::BankResult r;
    for (auto _ : state) {
        uint32_t v = dev.bank.read32(0x10, r);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BankRead32_NoBus);

} // namespace
