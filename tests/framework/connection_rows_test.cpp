// Connection rows of a composite's table: a row over array ports joins element by element, a
// state-signal input with two drivers sees their OR (and answers either driver's state query),
// and a port that only serves calls takes every caller.
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "tests/engine/fake_simulation.h"

#include <gtest/gtest.h>

#include <new>

using kestel::Signal;
using RouterControl = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__PVBusRouterControl;

namespace {

// Three outputs and three state inputs, a second driver, two callers and one served port.
class Lines : public TableComponent {
public:
    Lines(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    uint32_t answer(const pv::TransactionAttributes*, uint64_t, bool) { return ++answers; }

    Signal out[3];
    Signal extra;
    kestel::StateSignal in[3];
    RouterControl ask[2];
    RouterControl serve;
    int answers = 0;
    std::vector<Signal::State> seen[3];  // what each input received

private:
    struct Input {
        Lines* owner = nullptr;
        unsigned index = 0;
        void set(Signal::State s) { owner->seen[index].push_back(s); }
        Signal::State get() { return Signal::Set; }
    };
    Input inputs_[3];
};

const kestel::PortDef<Lines> kPorts[] = {
    {"out", "Signal", kestel::portMember<&Lines::out>, nullptr, 3},
    {"extra", "Signal", kestel::portMember<&Lines::extra>},
    {"in", "StateSignal", kestel::portMember<&Lines::in>, nullptr, 3},
    {"ask", "PVBusRouterControl", kestel::portMember<&Lines::ask>, nullptr, 2},
    {"serve", "PVBusRouterControl", kestel::portMember<&Lines::serve>,
     kestel::serves<&Lines::serve, &RouterControl::filter, &Lines::answer>},
};

kestel::ComponentBase* makeLines(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Lines(n, c, p);
}
const ComponentDef kLines{"RowLines", "1.0", "Row test lines", "Test", {}, {}, makeLines};
const TableComponentDef kLinesFrame{kLines, {}, {}};
kestel::ComponentFactory* linesFactory() { return new (std::nothrow) TableComponentFactory(kLines); }

Lines::Lines(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kLinesFrame) {
    bindControlBehaviours();
    for (unsigned k = 0; k < 3; ++k) {
        inputs_[k] = {this, k};
        in[k].setValue.bindMember<&Input::set>(&inputs_[k]);
        in[k].getValue.bindMember<&Input::get>(&inputs_[k]);
    }
    kestel::publishPorts(*this, kPorts);
}

constexpr SubInstanceDef kChildren[] = {
    {"a", linesFactory, {}, {}},
    {"b", linesFactory, {}, {}},
};

struct Composite : TableComponent {
    Composite(kestel::SimulationContext* sim, const TableComponentDef& def) : TableComponent("top", sim, {}, def) {
        constructSubInstances();
    }
    Lines& child(const char* name) { return *static_cast<Lines*>(subInstance(name)); }
};

// Children a and b joined by the given rows, not yet connected.
struct RowsRig {
    explicit RowsRig(std::span<const ConnectionDef> wires)
        : def{"Rows", "1.0", "", "", {}, kChildren, nullptr, wires}, frame{def, {}, {}}, top(&sim, frame) {}
    ComponentDef def;
    TableComponentDef frame;
    kestel::FakeSimulation sim;
    Composite top;
    Lines& a() { return top.child("a"); }
    Lines& b() { return top.child("b"); }
};

} // namespace

TEST(ConnectionRows, AnArrayRowJoinsElementByElement) {
    constexpr ConnectionDef kWires[] = {{"a.out", "b.in", 3}};
    RowsRig rig(kWires);
    ASSERT_EQ(rig.top.tryConnectTables(), "");
    Lines& a = rig.a();
    Lines& b = rig.b();
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        a.out[i].setValue(Signal::Set);
        for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(b.seen[k].size(), k <= i ? 1u : 0u) << k;
    }
}

TEST(ConnectionRows, AMissInAnArrayRowNamesTheElement) {
    constexpr ConnectionDef kWires[] = {{"a.out", "b.nope", 2}};
    RowsRig rig(kWires);
    testing::internal::CaptureStdout();
    const std::string error = rig.top.tryConnectTables();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Fatal Error: top: connection 0 (\"a.out[0]\" -> \"b.nope[0]\"): child 'b' has no port 'nope[0]'");
}

TEST(ConnectionRows, TwoDriversOfAStateInputSeeTheirOrAndServedPortsTakeEveryCaller) {
    constexpr ConnectionDef kWires[] = {
        {"a.out[1]", "b.in[1]"},
        {"a.extra", "b.in[1]"},
        {"a.ask[0]", "b.serve"},
        {"a.ask[1]", "b.serve"},
    };
    RowsRig rig(kWires);
    ASSERT_EQ(rig.top.tryConnectTables(), "");
    Lines& a = rig.a();
    Lines& b = rig.b();
    const struct {
        Signal* driver;
        Signal::State level;
    } steps[] = {{&a.out[1], Signal::Set}, {&a.extra, Signal::Set}, {&a.out[1], Signal::Clear}, {&a.extra, Signal::Clear}};
    for (const auto& s : steps) s.driver->setValue(s.level);
    EXPECT_EQ(b.seen[1], (std::vector<Signal::State>{Signal::Set, Signal::Clear})) << "asserted while either driver asserts";

    EXPECT_EQ(a.ask[0].filter(nullptr, 0, false), 1u);
    EXPECT_EQ(a.ask[1].filter(nullptr, 0, false), 2u) << "both callers reach the one served port";
}
