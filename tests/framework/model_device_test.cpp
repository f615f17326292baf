// The model peripheral end to end: built by its factory name from a value map, driven
// from a bus master, a serial peer, its clock-timer callback and a debugger.
#include "map_serializer.h"
#include "model_device.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_master.h"
#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "tests/engine/fake_simulation.h"
#include "tests/engine/scheduler_fixtures.h"
#include "trace/checkpoint_interfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace model;
using kestel::Signal;

namespace {

struct SerialPeer {
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__SerialData port;
    std::vector<uint16_t> sent;
    SerialPeer() { port.dataTransmit.bindMember<&SerialPeer::take>(this); }
    void take(uint16_t b) { sent.push_back(b); }
};

struct IrqProbe {
    Signal port;
    std::vector<Signal::State> seen;
    IrqProbe() { port.setValue.bindMember<&IrqProbe::take>(this); }
    void take(Signal::State s) { seen.push_back(s); }
    bool high() const { return !seen.empty() && seen.back() == Signal::Set; }
};

kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

struct Rig {
    explicit Rig(const kestel::Params& values = {}) {
        pv::BusMapSingleton::instance().forgetTopology();
        dev.reset(static_cast<ModelDevice*>(kestel::instantiateComponent("ModelDevice", "top:dev", &sim, values)));
        clock.clk_out.connectTo(&div.clk_in);
        div.clk_out.connectTo(dev->findPort("clk_in"));
        master.pvbus_m().connectTo(dev->findPort("pvbus"));
        peer.port.connectTo(dev->findPort("serial"));
        dev->findPort("irq")->connectTo(&irq.port);
        gen = master.createTransactionGenerator();
    }
    // One access of 1 << log2 bytes; ok tells whether the bus answered OK.
    uint64_t read(uint32_t offset, int32_t log2 = 2, bool debug = false) {
        uint8_t b[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        ok = gen->read(offset, log2, b, debug, nullptr);
        uint64_t v = 0;
        std::memcpy(&v, b, std::size_t{1} << log2);
        return v;
    }
    void write(uint32_t offset, uint64_t v, int32_t log2 = 2, bool debug = false) {
        ok = gen->write(offset, log2, reinterpret_cast<const uint8_t*>(&v), debug, nullptr);
    }
    uint32_t reg(uint32_t offset) { return dev->bank.get(offset); }

    kestel::FakeSimulation sim;
    kestel::MasterClock clock{"top:clock", &sim};
    kestel::ClockDivider div{"top:div", &sim, 1000000, 1};  // 1 MHz
    pv::BusMaster master{"top.cpu"};
    std::unique_ptr<ModelDevice> dev;
    SerialPeer peer;
    IrqProbe irq;
    pv::TransactionGenerator* gen = nullptr;
    bool ok = false;
};

// One step of a script: an access, or a stimulus from outside the bus.
enum class Op { Read, Write, DebugRead, DebugWrite, Receive, Tick };
struct Step {
    const char* what;
    Op op;
    uint32_t offset;
    int32_t log2;
    uint64_t value;     // written, or expected from a read
    bool ok = true;
};

void run(Rig& rig, const std::vector<Step>& script) {
    for (const Step& s : script) {
        SCOPED_TRACE(s.what);
        switch (s.op) {
        case Op::Read:
        case Op::DebugRead: {
            const uint64_t got = rig.read(s.offset, s.log2, s.op == Op::DebugRead);
            EXPECT_EQ(rig.ok, s.ok);
            if (s.ok) {
                EXPECT_EQ(got, s.value);
            }
            break;
        }
        case Op::Write:
        case Op::DebugWrite:
            rig.write(s.offset, s.value, s.log2, s.op == Op::DebugWrite);
            EXPECT_EQ(rig.ok, s.ok);
            break;
        case Op::Receive: rig.peer.port.dataTransmit(static_cast<uint16_t>(s.value)); break;
        case Op::Tick: rig.dev->tick(); break;
        }
    }
}

} // namespace

TEST(ModelDevice, BusAccessFollowsEachRegistersAccessKind) {
    Rig rig;
    run(rig, {
        {"RO reads its reset value", Op::Read, kID, 2, 0x4D4F4431},
        {"RO ignores writes", Op::Write, kID, 2, 0},
        {"RO unchanged", Op::Read, kID, 2, 0x4D4F4431},
        {"RW reset value", Op::Read, kRELOAD, 2, 100},
        {"RW stores writable bits only", Op::Write, kRELOAD, 2, 0x12345},
        {"RW masked", Op::Read, kRELOAD, 2, 0x2345},
        {"a narrow write carries zeros in the other bytes", Op::Write, kRELOAD + 1, 0, 0x07},
        {"so the low byte is cleared", Op::Read, kRELOAD, 2, 0x0700},
        {"a narrow read gives the addressed bytes", Op::Read, kRELOAD + 1, 0, 0x07},
        {"keepBytes register", Op::Write, kSCRATCH, 2, 0x11223344},
        {"keepBytes narrow write", Op::Write, kSCRATCH + 2, 1, 0xABCD},
        {"keepBytes merges", Op::Read, kSCRATCH, 2, 0xABCD3344},
        {"8-bit register", Op::Read, kBYTE, 0, 0x5A},
        {"an access wider than the register aborts", Op::Read, kBYTE, 2, 0, false},
        {"a misaligned access aborts", Op::Read, kRELOAD + 2, 2, 0, false},
        {"an unmapped offset reads as zero", Op::Read, 0x100, 2, 0},
        {"and ignores writes", Op::Write, 0x100, 2, 0xFFFFFFFF},
        {"WO reads as zero", Op::Read, kTXDATA, 2, 0},
        {"W1C: raise both", Op::Write, kSWINT, 2, 3},
        {"W1C: both pending", Op::Read, kINTSTAT, 2, 3},
        {"W1C: clear bit 0", Op::Write, kINTSTAT, 2, 1},
        {"W1C: bit 1 stays", Op::Read, kINTSTAT, 2, 2},
        {"RC counts", Op::Tick, 0, 0, 0},
        {"RC counts again", Op::Tick, 0, 0, 0},
        {"RC read gives the count", Op::Read, kCOUNT, 2, 2},
        {"RC read cleared it", Op::Read, kCOUNT, 2, 0},
        {"RC ignores writes", Op::Write, kCOUNT, 2, 5},
        {"RC still clear", Op::Read, kCOUNT, 2, 0},
    });
}

TEST(ModelDevice, DebugReadsChangeNothingAndShowWhatAReadWouldReturn) {
    Rig rig;
    run(rig, {
        {"byte in", Op::Receive, 0, 0, 'A'},
        {"byte in", Op::Receive, 0, 0, 'B'},
        {"status: data waiting", Op::Read, kSTATUS, 2, 1},
        {"debug read shows the head", Op::DebugRead, kRXDATA, 2, 'A'},
        {"and does not take it", Op::DebugRead, kRXDATA, 2, 'A'},
        {"bus read takes it", Op::Read, kRXDATA, 2, 'A'},
        {"next byte", Op::Read, kRXDATA, 2, 'B'},
        {"empty", Op::Read, kSTATUS, 2, 0},
        {"tick", Op::Tick, 0, 0, 0},
        {"debug read of a read-to-clear register", Op::DebugRead, kCOUNT, 2, 1},
        {"leaves the count", Op::Read, kCOUNT, 2, 1},
        {"debug writes act as writes", Op::DebugWrite, kRELOAD, 2, 55},
        {"stored", Op::Read, kRELOAD, 2, 55},
    });
}

TEST(ModelDevice, HooksDriveTheInterruptAndTheSerialLine) {
    Rig rig;
    rig.write(kTXDATA, 0x1FF);
    EXPECT_EQ(rig.peer.sent, std::vector<uint16_t>{0xFF}) << "TXDATA sends its writable byte";

    rig.write(kSWINT, 1);
    EXPECT_FALSE(rig.irq.high()) << "pending but not enabled";
    rig.write(kINTEN, 1);
    EXPECT_TRUE(rig.irq.high());
    rig.write(kINTSTAT, 1);
    EXPECT_FALSE(rig.irq.high()) << "cleared by writing 1";

    rig.write(kINTEN, 2);
    for (int i = 0; i < 10; ++i) rig.peer.port.dataTransmit(static_cast<uint16_t>('0' + i));
    EXPECT_TRUE(rig.irq.high()) << "receive interrupt";
    EXPECT_EQ(rig.dev->rxQueued(), 4u) << "the FIFO holds fifo_depth bytes; the rest overrun";
}

TEST(ModelDevice, TheClockTimerCountsReloadsWhileEnabled) {
    Rig rig;
    rig.write(kRELOAD, 10);  // 10 us at 1 MHz
    rig.write(kINTEN, 1);
    rig.write(kCTRL, 1);
    kestel::StandaloneScheduler& scheduler = rig.sim.control->scheduler();
    bool stopped = false;
    sched_test::FnTimerCallback stop([&] {
        rig.write(kCTRL, 0);
        stopped = true;
        return uint64_t{0};
    });
    std::unique_ptr<kestel::v0_scheduler::Timer> at(scheduler.newTimer("stop", &stop));
    at->schedule(35 * 1000000ull);  // scheduler ticks are picoseconds
    scheduler.go();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(rig.reg(kCOUNT), 3u) << "reloads at 10, 20 and 30 us";
    EXPECT_TRUE(rig.irq.high());
}

TEST(ModelDevice, ResetRestoresEveryRegisterAndDrivesTheInterruptLine) {
    Rig rig;
    rig.write(kRELOAD, 7);
    rig.write(kSCRATCH, 9);
    rig.write(kINTEN, 3);
    rig.write(kSWINT, 3);
    rig.peer.port.dataTransmit('x');
    ASSERT_TRUE(rig.irq.high());
    rig.irq.seen.clear();

    control(*rig.dev).reset(0);
    for (std::size_t i = 0; i < rig.dev->bank.size(); ++i)
        EXPECT_EQ(rig.dev->bank.value(i), rig.dev->bank.info(i).reset) << rig.dev->bank.info(i).name;
    EXPECT_EQ(rig.dev->rxQueued(), 0u);
    EXPECT_EQ(rig.irq.seen, std::vector<Signal::State>{Signal::Clear}) << "reset drives the line once";

    // A second reset drives it again, whatever the line was.
    control(*rig.dev).reset(0);
    EXPECT_EQ(rig.irq.seen.size(), 2u);
}

TEST(ModelDevice, DexamViewListsTheTableAndReadsWithoutSideEffects) {
    Rig rig;
    control(*rig.dev).configure({});
    auto* view = rig.dev->dexamAdapter();
    ASSERT_NE(view, nullptr);

    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[32];
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 32, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::map<std::string, const veyapi::DexamRegInfo_t*> byName;
    for (uint32_t i = 0; i < actual; ++i) byName[infos[i].name] = &infos[i];
    for (const auto& r : ModelDevice::registerTable()) ASSERT_TRUE(byName.count(r.name)) << r.name;
    struct Expect {
        const char* name;
        uint32_t regNumber, bits, sideEffects;
    };
    for (const Expect& e : {Expect{"RXDATA", kRXDATA, 32, 1}, Expect{"COUNT", kCOUNT, 32, 1},
                            Expect{"STATUS", kSTATUS, 32, 0}, Expect{"BYTE", kBYTE, 8, 0}}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(byName[e.name]->regNumber, e.regNumber);
        EXPECT_EQ(byName[e.name]->bitsWide, e.bits);
        EXPECT_EQ(byName[e.name]->hasSideEffects, e.sideEffects);
    }

    // Reads through the view are pure even when the debugger asks for side effects.
    rig.peer.port.dataTransmit('Q');
    rig.dev->tick();
    veyapi::DexamRegValue_t values[2] = {};
    values[0].regNumber = kRXDATA;
    values[1].regNumber = kCOUNT;
    ASSERT_EQ(view->DexamRegRead(2, values, &actual, 1), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(values[0].bytes[0], 'Q');
    EXPECT_EQ(values[1].bytes[0], 1);
    EXPECT_EQ(rig.dev->rxQueued(), 1u);
    EXPECT_EQ(rig.reg(kCOUNT), 1u);

    // A write through the view is a bus write: masks and hooks apply.
    veyapi::DexamRegValue_t w{};
    w.regNumber = kRELOAD;
    const uint32_t v = 0xABCDE;
    std::memcpy(w.bytes, &v, 4);
    ASSERT_EQ(view->DexamRegWrite(1, &w, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(kRELOAD), 0xBCDEu);
}

using test_support::MapSerializer;

TEST(ModelDevice, CheckpointRoundTripRestoresRegistersAndQueuedBytes) {
    Rig rig;
    rig.write(kRELOAD, 1234);
    rig.write(kINTEN, 2);
    rig.write(kSCRATCH, 0xCAFEF00D);
    rig.peer.port.dataTransmit('h');
    rig.peer.port.dataTransmit('i');
    MapSerializer s;
    control(*rig.dev).serializeState("dev", &s);
    EXPECT_EQ(s.values.at("/registers/RELOAD"), 1234u);

    Rig other;
    s.writing = false;
    control(*other.dev).serializeState("dev", &s);
    for (std::size_t i = 0; i < rig.dev->bank.size(); ++i)
        EXPECT_EQ(other.dev->bank.value(i), rig.dev->bank.value(i)) << rig.dev->bank.info(i).name;
    EXPECT_EQ(other.read(kRXDATA), 'h');
    EXPECT_EQ(other.read(kRXDATA), 'i');
    EXPECT_TRUE(other.irq.high()) << "the restored state drives the interrupt";
}

TEST(ModelDevice, ParametersLandInTheirFieldsClampedWithOneWarning) {
    struct Case {
        const char* depth;
        uint32_t expected;
        bool warned;
    };
    for (const Case& c : {Case{nullptr, 4, false}, Case{"8", 8, false}, Case{"99", 16, true}, Case{"0", 1, true}}) {
        SCOPED_TRACE(c.depth ? c.depth : "(default)");
        kestel::Params values{{"label", "uart0"}};
        if (c.depth) values.set("fifo_depth", c.depth);
        Rig rig(values);
        EXPECT_EQ(rig.dev->fifoDepth, c.expected);
        EXPECT_EQ(rig.dev->label, "uart0");
        EXPECT_EQ(rig.dev->queuedMessages(), c.warned ? 1u : 0u);
    }
}

TEST(ModelDevice, DebuggerWritesAfterInitRespectIsRunTime) {
    Rig rig;
    const int64_t depth = 9;
    EXPECT_EQ(rig.dev->parameter_write_func(0x1001, &depth), veyapi::DEXAM_STATUS_OK) << "before init";
    control(*rig.dev).init();
    const int64_t again = 2;
    EXPECT_EQ(rig.dev->parameter_write_func(0x1001, &again), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(rig.dev->fifoDepth, 9u);
    EXPECT_NE(rig.dev->parameterError().find("fifo_depth"), std::string::npos);
    const std::string label = "renamed";
    EXPECT_EQ(rig.dev->parameter_write_string_func(0x1003, &label), veyapi::DEXAM_STATUS_OK) << "a run-time parameter";
    EXPECT_EQ(rig.dev->label, "renamed");

    // The same through the debugger's view, with the refusal in its last-error text.
    control(*rig.dev).configure({});
    auto* view = rig.dev->dexamAdapter();
    ASSERT_NE(view, nullptr);
    veyapi::DexamParameterValue_t write{};
    write.parameterID = 0x1001;
    write.dataType = veyapi::DEXAM_PARAM_INT;
    write.intValue = 3;
    EXPECT_EQ(view->DexamSetParameters(1, &write, nullptr), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(rig.dev->fifoDepth, 9u);
    EXPECT_NE(view->lastError().find("fifo_depth"), std::string::npos) << view->lastError();
}

namespace {

// A device whose plain registers the bus reads as memory.
// The registers of the direct-read devices below.
template <class D>
std::span<const kestel::RegisterDef<D>> directTable() {
    static const kestel::RegisterDef<D> rows[] = {
        {.name = "A", .offset = 0x0, .reset = 0x11},
        {.name = "B", .offset = 0x4, .reset = 0x22, .writeMask = 0xFF},
        {.name = "POP", .offset = 0x8, .access = kestel::RegAccess::RO, .read = &D::pop, .sideEffects = true},
        {.name = "C", .offset = 0xC, .access = kestel::RegAccess::W1C, .reset = 0xF},
    };
    return rows;
}

// The bus reaches the bank through a "busslave" sub-instance.
class Direct : public TableComponent {
public:
    static const ComponentDef kDef;
    static const TableComponentDef kFrame;
    explicit Direct(kestel::SimulationContext* context) : TableComponent("top:direct", context, {}, kFrame) {
        static const kestel::PortDef<Direct> ports[] = {
            {"pvbus", "PVBus", kestel::portMember<&Direct::pvbus>},
            {"device", "PVDevice", kestel::portMember<&Direct::device>, pv::servesBank<&Direct::device, &Direct::bank>,
             1, true},
        };
        kestel::publishPorts(*this, ports);
        constructSubInstances();
        connectTables();
        pv::serveDirectReads(subInstance("busslave"), bank);
    }
    uint32_t pop(uint32_t) { return ++pops; }
    pv::Bus pvbus;
    pv::Device device;
    uint32_t pops = 0;
    kestel::RegisterBank<Direct> bank{this, directTable<Direct>(), kestel::BankOptions{.directReads = true}};
};
constexpr FixedChildParameter kDirectWindow[] = {{"size", "256"}};
constexpr SubInstanceDef kDirectChildren[] = {{"busslave", pv::newBusSlaveFactory, {}, kDirectWindow}};
constexpr ConnectionDef kDirectWires[] = {{"self.pvbus", "busslave.pvbus_s"}, {"busslave.device", "self.device"}};
const ComponentDef Direct::kDef{"Direct", "1.0", "", "", {}, kDirectChildren, nullptr, kDirectWires};
const TableComponentDef Direct::kFrame{kDef, {}, {}};

// The bus reaches the bank through a slave the device keeps itself.
class Attached : public TableComponent {
public:
    static const ComponentDef kDef;
    static const TableComponentDef kFrame;
    explicit Attached(kestel::SimulationContext* context) : TableComponent("top:attached", context, {}, kFrame) {
        pv::bindRegisterBank(device, bank);
        slave_ = pv::attachBusSlave(*this, device, 0x100, "pvbus");
        pv::serveDirectReads(slave_.get(), bank);
    }
    uint32_t pop(uint32_t) { return ++pops; }
    pv::Device device;
    uint32_t pops = 0;
    kestel::RegisterBank<Attached> bank{this, directTable<Attached>(), kestel::BankOptions{.directReads = true}};

private:
    std::unique_ptr<pv::BusSlave> slave_;
};
const ComponentDef Attached::kDef{"Attached", "1.0", "", "", {}, {}, nullptr};
const TableComponentDef Attached::kFrame{kDef, {}, {}};

} // namespace

template <class Device>
void checkDirectReads() {
    kestel::FakeSimulation sim;
    pv::BusMapSingleton::instance().forgetTopology();
    Device dev(&sim);
    pv::BusMaster master("top.cpu");
    master.pvbus_m().connectTo(dev.findPort("pvbus"));
    pv::TransactionGenerator* gen = master.createTransactionGenerator();
    auto read = [&](uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(gen->read32(a, &v));
        return v;
    };
    EXPECT_EQ(read(0x0), 0x11u);
    EXPECT_EQ(read(0x4), 0x22u);
    EXPECT_TRUE(gen->write32(0x4, 0x1234));
    EXPECT_EQ(read(0x4), 0x34u) << "writes go through the mask; reads see the stored value";
    dev.bank.set(0x0, 0x99);
    EXPECT_EQ(read(0x0), 0x99u) << "a device's own change is seen at once";
    EXPECT_EQ(read(0x8), 1u);
    EXPECT_EQ(read(0x8), 2u) << "a side-effecting register still reaches its hook";
    EXPECT_TRUE(gen->write32(0xC, 0x3));
    EXPECT_EQ(read(0xC), 0xCu);
    dev.bank.reset();
    EXPECT_EQ(read(0x4), 0x22u);
}

TEST(RegisterBankDirectReads, PlainRegistersReadAsMemoryAndStayInStepWithWrites) {
    {
        SCOPED_TRACE("busslave sub-instance");
        checkDirectReads<Direct>();
    }
    {
        SCOPED_TRACE("slave kept by the device");
        checkDirectReads<Attached>();
    }
}
