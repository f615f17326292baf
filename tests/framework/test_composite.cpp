// The model composite: children, wires and address-map rows as tables, built by one
// builder that resolves every name before anything runs.
#include "model_device.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_master.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "tests/engine/fake_simulation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

using namespace model;
using kestel::Signal;

namespace {

// A component with one signal input that remembers the level it sees.
class LineProbe : public TableComponent {
public:
    // Only declared here, because the body needs kProbePorts and that table needs the complete
    // class for its member pointers.
    LineProbe(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    // Counts every call, including one that repeats the current level, so changes is the number of
    // notifications and not of edges.
    void set(Signal::State s) {
        level = s == Signal::Set;
        ++changes;
    }
    Signal in;
    bool level = false;
    int changes = 0;
};

// One row both publishes the member as port "in" and routes its setValue to set(), so the
// constructor needs no binding code of its own.
const kestel::PortDef<LineProbe> kProbePorts[] = {
    {"in", "Signal", kestel::portMember<&LineProbe::in>, kestel::serves<&LineProbe::in, &Signal::setValue, &LineProbe::set>},
};
kestel::ComponentBase* makeProbe(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) LineProbe(n, c, p);
}
const ComponentDef kProbe{"LineProbe", "1.0", "Signal probe", "Test", {}, {}, makeProbe};
const TableComponentDef kProbeFrame{kProbe, {}, {}};
kestel::ComponentFactory* probeFactory() { return new (std::nothrow) TableComponentFactory(kProbe); }

LineProbe::LineProbe(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kProbeFrame) {
    buildFromTables(*this, kProbePorts);
}

// The composite: two model devices behind a decoder, their interrupts into one probe input
// (a wired OR) and their serial lines joined.
class TestBoard : public TableComponent {
public:
    // The definition is passed in so that the same class can be built on the good tables or, in
    // the death test, on broken ones.
    TestBoard(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
              const TableComponentDef& def)
        : TableComponent(name, context, params, def) {
        buildFromTables(*this);
        // Has to follow the build, since the "bus" child does not exist before it. The decoder's
        // port is published under the board's own name, which lets a master connect to the board
        // without knowing about its children.
        publishPeerPort("pvbus_s", subInstance("bus")->findPort("pvbus_s"));
    }
};

constexpr SubInstanceDef kBoardChildren[] = {
    {"bus", pv::newBusDecoderFactory, {}, {}},
    {"uart0", ModelDevice_ComponentFactory, {}, {}},
    {"uart1", ModelDevice_ComponentFactory, {}, {}},
    {"probe", probeFactory, {}, {}},
};
// Used for uart0 alone; uart1 keeps its own default. The plain children table above has no fixed
// values and serves the broken definitions further down.
constexpr FixedChildParameter kDeep[] = {{"fifo_depth", "16"}};
constexpr SubInstanceDef kBoardChildrenFixed[] = {
    {"bus", pv::newBusDecoderFactory, {}, {}},
    {"uart0", ModelDevice_ComponentFactory, {}, kDeep},
    {"uart1", ModelDevice_ComponentFactory, {}, {}},
    {"probe", probeFactory, {}, {}},
};
constexpr ConnectionDef kBoardWires[] = {
    {"uart0.irq", "probe.in"},
    {"uart1.irq", "probe.in"},
    {"uart0.serial", "uart1.serial"},
    {"uart0.serial", "uart1.serial"},  // written twice: made once
};
// Both bounds are inclusive, so the two windows are adjacent without overlapping. An access at
// 0x1000 + kRELOAD reaches uart1 as its own kRELOAD.
constexpr AddressMapDef kBoardMap[] = {
    {"bus", 0x0000, 0x0FFF, 0, "uart0.pvbus"},
    {"bus", 0x1000, 0x1FFF, 0, "uart1.pvbus"},
};

// Declared ahead because kBoard stores the address of makeBoard, while the body of makeBoard uses
// the frame built from kBoard.
kestel::ComponentBase* makeBoard(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p);
const ComponentDef kBoard{"TestBoard", "1.0", "Model composite", "System", {}, kBoardChildrenFixed, makeBoard,
                          kBoardWires, kBoardMap};
const TableComponentDef kBoardFrame{kBoard, {}, {}};
kestel::ComponentBase* makeBoard(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) TestBoard(n, c, p, kBoardFrame);
}
kestel::ComponentFactory* boardFactory() { return new (std::nothrow) TableComponentFactory(kBoard); }
// Registers the type during static initialisation, before any test runs. BoardRig can then create
// it by name, and the catalogue test at the end covers it as well.
const kestel::FactoryRegistration kBoardRegistration{"TestBoard", boardFactory};

// Members are destroyed in reverse order, so the board goes before the master and the simulation
// it was built with. gen and probe are plain pointers that the rig does not delete.
struct BoardRig {
    BoardRig() {
        // The bus map is a singleton that outlives a rig, and every rig builds under the same
        // names, so the previous topology is dropped before the new board is made.
        pv::BusMapSingleton::instance().forgetTopology();
        board.reset(static_cast<TableComponent*>(kestel::instantiateComponent("TestBoard", "top", &sim, {})));
        master.pvbus_m().connectTo(board->findPort("pvbus_s"));
        gen = master.createTransactionGenerator();
        probe = static_cast<LineProbe*>(board->subInstance("probe"));
    }
    // The transaction's status is not looked at. v starts at 0, so the result is defined even if
    // read32 stores nothing.
    uint32_t read(uint64_t a) {
        uint32_t v = 0;
        gen->read32(a, &v);
        return v;
    }
    void write(uint64_t a, uint32_t v) { gen->write32(a, v); }

    kestel::FakeSimulation sim;
    pv::BusMaster master{"top.cpu"};
    std::unique_ptr<TableComponent> board;
    pv::TransactionGenerator* gen = nullptr;
    LineProbe* probe = nullptr;
};

} // namespace

TEST(TestComposite, AddressMapRowsReachEachChildAtItsWindow) {
    BoardRig rig;
    EXPECT_EQ(rig.read(kID), 0x4D4F4431u);
    // Both devices are written before either is read back. If the two windows led to the same
    // register, the first read would give 22 instead of 11.
    rig.write(kRELOAD, 11);
    rig.write(0x1000 + kRELOAD, 22);
    EXPECT_EQ(rig.read(kRELOAD), 11u);
    EXPECT_EQ(rig.read(0x1000 + kRELOAD), 22u);
    auto& uart0 = *static_cast<ModelDevice*>(rig.board->subInstance("uart0"));
    EXPECT_EQ(uart0.fifoDepth, 16u) << "a fixed value of the children table";
}

TEST(TestComposite, TwoDriversOnOneInputAreAWiredOr) {
    BoardRig rig;
    // Interrupts are enabled in both devices first, so that the steps below differ only in which
    // device raises or clears its line.
    for (uint64_t base : {0x0000u, 0x1000u}) rig.write(base + kINTEN, 1);
    struct Step {
        uint64_t address;
        uint32_t value;
        bool level;
    };
    // The third step is the one that matters: uart0 has cleared its interrupt but uart1 still
    // holds the line, so the level stays true. It drops only at the fourth step, when both are
    // clear, and the fifth shows that uart1 alone can raise it again.
    for (const Step& s : {Step{kSWINT, 1, true}, Step{0x1000 + kSWINT, 1, true}, Step{kINTSTAT, 1, true},
                          Step{0x1000 + kINTSTAT, 1, false}, Step{0x1000 + kSWINT, 1, true}}) {
        rig.write(s.address, s.value);
        EXPECT_EQ(rig.probe->level, s.level) << "after writing " << s.value << " at " << s.address;
    }
}

TEST(TestComposite, ARowWrittenTwiceIsMadeOnce) {
    BoardRig rig;
    // The serial row appears twice in kBoardWires. Had it been connected twice, a second 'z' would
    // still be waiting after the first read and kSTATUS would not be 0.
    rig.write(kTXDATA, 'z');
    EXPECT_EQ(rig.read(0x1000 + kRXDATA), 'z');
    EXPECT_EQ(rig.read(0x1000 + kSTATUS), 0u) << "one byte arrived, not two";
}

namespace {

// Each table differs from the good one by one misspelt name.
constexpr ConnectionDef kNoChild[] = {{"uart0.irq", "prbe.in"}};
// The first row is good, so the error must name connection 1: rows are counted from 0 and the
// index is that of the failing row.
constexpr ConnectionDef kNoPort[] = {{"uart0.irq", "probe.in"}, {"uart0.irqq", "probe.in"}};
constexpr ConnectionDef kNoDot[] = {{"uart0", "probe.in"}};
constexpr AddressMapDef kNoTarget[] = {{"bus", 0, 0xFFF, 0, "uart2.pvbus"}};
constexpr AddressMapDef kNoDecoder[] = {{"bus", 0, 0xFFF, 0, "uart0.pvbus"}, {"buss", 0x1000, 0x1FFF, 0, "uart1.pvbus"}};
// The start, 0x2000, lies above the end, 0x1FFF. The names are all valid, so only the range check
// can reject this row.
constexpr AddressMapDef kReversed[] = {{"bus", 0x2000, 0x1FFF, 0, "uart1.pvbus"}};

// A case fills one of the two spans and leaves the other empty, so the error can come from one
// table only. message omits the "Fatal Error: top: " prefix, which the test puts in front.
struct Broken {
    const char* what;
    std::span<const ConnectionDef> wires;
    std::span<const AddressMapDef> map;
    const char* message;
};
const Broken kBroken[] = {
    {"misspelt child", kNoChild, {}, "connection 0 (\"uart0.irq\" -> \"prbe.in\"): no child named 'prbe'"},
    {"misspelt port", kNoPort, {}, "connection 1 (\"uart0.irqq\" -> \"probe.in\"): child 'uart0' has no port 'irqq'"},
    {"no port named", kNoDot, {}, "connection 0 (\"uart0\" -> \"probe.in\"): \"uart0\" is not of the form child.port"},
    {"misspelt target", {}, kNoTarget, "address map row 0 (\"bus\" -> \"uart2.pvbus\"): no child named 'uart2'"},
    {"misspelt decoder", {}, kNoDecoder, "address map row 1 (\"buss\" -> \"uart1.pvbus\"): no child named 'buss'"},
    {"reversed range", {}, kReversed, "address map row 0 (\"bus\" -> \"uart1.pvbus\"): the range is empty or wraps"},
};

// A composite that resolves its tables without stopping, so each miss can be read.
struct Probe {
    // Makes the children but does not connect the tables, since buildFromTables would end the
    // process on a miss. tryConnectTables returns the error as text instead.
    struct Component : TableComponent {
        Component(kestel::SimulationContext* sim, const TableComponentDef& def) : TableComponent("top", sim, {}, def) {
            constructSubInstances();
        }
    };
    explicit Probe(const TableComponentDef& def) : composite(&sim, def) {}
    std::string tryConnectTables() { return composite.tryConnectTables(); }
    // Declared before composite, which receives its address during construction.
    kestel::FakeSimulation sim;
    Component composite;
};

} // namespace

TEST(TestComposite, AMisspeltNameIsReportedWithItsRow) {
    for (const Broken& b : kBroken) {
        SCOPED_TRACE(b.what);
        const ComponentDef c{"Broken", "1.0", "", "", {}, kBoardChildren, nullptr, b.wires, b.map};
        const TableComponentDef frame{c, {}, {}};
        // Opened before the composite is built, so output from both construction and lookup is
        // caught. A miss must come back as the returned text, without the port lookup printing its
        // own "findPort() failed".
        testing::internal::CaptureStdout();
        Probe p(frame);
        const std::string error = p.tryConnectTables();
        EXPECT_EQ(error, std::string("Fatal Error: top: ") + b.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("findPort() failed"), std::string::npos);
    }
}

TEST(TestCompositeDeathTest, ConstructionStopsOnTheFirstMiss) {
    const ComponentDef c{"Broken", "1.0", "", "", {}, kBoardChildren, nullptr, kNoPort, {}};
    const TableComponentDef frame{c, {}, {}};
    kestel::FakeSimulation sim;
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end this test and
    // sim can be used again below.
    EXPECT_EXIT(TestBoard("top", &sim, {}, frame), testing::ExitedWithCode(1),
                "Fatal Error: top: connection 1 .*has no port 'irqq'");
    // The factory function itself is valid but returns null, so the failure shows up while the
    // children are made, before any wire or map row matters.
    constexpr SubInstanceDef kNullFactory[] = {{"gone", [] { return static_cast<kestel::ComponentFactory*>(nullptr); }, {}, {}}};
    const ComponentDef n{"Broken", "1.0", "", "", {}, kNullFactory, nullptr};
    const TableComponentDef nullFrame{n, {}, {}};
    EXPECT_EXIT(TestBoard("top", &sim, {}, nullFrame), testing::ExitedWithCode(1),
                "Fatal Error: top: sub-instance \"gone\": no factory");
}

TEST(TestComposite, EveryRegisteredCompositeBuilds) {
    // Each type in the catalogue builds from an empty value map with every name resolved.
    for (const std::string& type : kestel::registeredComponentTypes()) {
        SCOPED_TRACE(type);
        kestel::FakeSimulation sim;
        testing::internal::CaptureStdout();
        std::unique_ptr<kestel::ComponentBase> c(kestel::instantiateComponent(type, "top", &sim, {}));
        // The capture is closed before the checks, so that a failure is reported normally and can
        // include the text.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(out.find("findPort() failed"), std::string::npos) << out;
    }
}
