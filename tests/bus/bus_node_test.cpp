/*
 * Checks how the bus graph is discovered and how events raised on it are delivered. The first
 * component reset of a master starts discovery: a probe travels downstream as an ordinary read,
 * nodes that recognise it record themselves, and the resulting nodes and links land in one
 * process-wide BusMapSingleton. Small fake components answer the probe the way a decoder, a loop
 * or an illegal fan-out would. The map outlives the tests, so the fixture clears it before and
 * after each one.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "bus_fixture.h"
#include "framework/singleton_registry.h"

using namespace pv;
using namespace bustest;

namespace {

// A node with one downstream port that reports it to discovery and passes
// everything else on.
struct FakeDecoder {
    explicit FakeDecoder(std::string n) : name(std::move(n)) {
        in.doReadAccess.bindMember<&FakeDecoder::doReadAccess>(this);
        in.doWriteAccess.bindMember<&FakeDecoder::doWriteAccess>(this);
    }
    DecoderBusNode node;
    Bus in;
    Bus out;
    std::string name;
    // Counts probes that arrive, not explorations of the port: with two masters it reaches 2 while
    // the terminal behind is probed once.
    int probes = 0;
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) {
        // A probe arrives as a read, so only this path tests for one and writes go straight to
        // out. The probe ends here with Success and is not forwarded, since visit does the onward
        // exploration.
        if (node.probeCheck()) {
            ++probes;
            node.visit(out, name.c_str());
            node.ports = 1;
            node.setName(name, false);
            return Tx_Result(tx::Success);
        }
        return out.doReadAccess(r);
    }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return out.doWriteAccess(r); }
};

// Passes every request to two targets at once: an illegal fan-out.
struct FanOut {
    FanOut() { in.doReadAccess.bindMember<&FanOut::doReadAccess>(this); }
    Bus in;
    FakeTerminal* a = nullptr;
    FakeTerminal* b = nullptr;
    // The result from a is dropped and only b's is returned; what counts is that one probe reaches
    // both.
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) {
        a->doReadAccess(r);
        return b->doReadAccess(r);
    }
};

struct BusNodeTest : ::testing::Test {
    // Without this, discoveryStarted() could still be true from an earlier test and the reset
    // under test would discover nothing.
    BusNodeTest() { BusMapSingleton::instance().forgetTopology(); }
    ~BusNodeTest() override { BusMapSingleton::instance().forgetTopology(); }
    BusMapSingleton& map = BusMapSingleton::instance();
};

TEST_F(BusNodeTest, DiscoveryRunsOnceAtTheFirstResetAndLinksTheGraph) {
    FakeTerminal ram("board.ram.slave");
    BusMaster master("board.cpu.pvbusmaster");
    master.pvbus_m().connectTo(&ram.pvbus_s);

    EXPECT_FALSE(map.discoveryStarted());
    master.componentReset(0);
    EXPECT_TRUE(map.discoveryStarted());
    EXPECT_EQ(ram.probes, 1);
    EXPECT_EQ(ram.builds, 0); // a probe builds no route
    // Discovery drops the last part of the component name here, so board.cpu.pvbusmaster becomes
    // board.cpu and board.ram.slave becomes board.ram.
    EXPECT_EQ(master.busNode().name(), "board.cpu");
    EXPECT_EQ(ram.node.name(), "board.ram");
    ASSERT_EQ(master.busNode().downstream().size(), 1u);
    EXPECT_EQ(master.busNode().downstream()[0]->slave, &ram.node);
    ASSERT_EQ(ram.node.upstream().size(), 1u);
    EXPECT_EQ(ram.node.upstream()[0]->master, &master.busNode());

    master.componentReset(0);
    EXPECT_EQ(ram.probes, 1);
}

TEST_F(BusNodeTest, DecoderReachedFromTwoMastersIsExploredOnce) {
    FakeTerminal ram("board.ram.slave");
    FakeDecoder dec("board.bus");
    dec.out.connectTo(&ram.pvbus_s);
    BusMaster m1("board.cpu.pvbusmaster"), m2("board.dma.pvbusmaster");
    m1.pvbus_m().connectTo(&dec.in);
    m2.pvbus_m().connectTo(&dec.in);
    // Only m1 is reset, yet the decoder ends up with two upstream links, because one discovery
    // sends a probe from each of the two masters.
    m1.componentReset(0);

    EXPECT_EQ(dec.probes, 2);  // both probes reach it ...
    EXPECT_EQ(ram.probes, 1);  // ... but its port is explored once
    EXPECT_EQ(dec.node.upstream().size(), 2u);
    EXPECT_EQ(dec.node.downstream().size(), 1u);
    EXPECT_EQ(dec.node.name(), "board.bus"); // decoders keep the whole name
    std::ostringstream d, s;
    dec.node.describe(d);
    ram.node.describe(s);
    EXPECT_EQ(d.str(), "ports = 1");
    EXPECT_EQ(s.str(), "size = 10000");
}

TEST_F(BusNodeTest, LoopIsReportedOnceAsAWarning) {
    FakeDecoder dec("board.loop");
    dec.out.connectTo(&dec.in);
    BusMaster m("board.cpu.pvbusmaster");
    m.pvbus_m().connectTo(&dec.in);
    ::testing::internal::CaptureStderr();
    // No onMessage handler is bound, so the warning goes to stderr; comparing the whole captured
    // text also proves that it is printed once.
    m.componentReset(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: Bus loop detected near component 'board.loop'\n");
    EXPECT_TRUE(dec.node.downstream().empty()); // no link to itself
}

TEST_F(BusNodeTest, FanOutIsReportedAsAWarning) {
    FakeTerminal a("board.a.slave"), b("board.b.slave");
    // Named ahead so that the expected message can show board.b without relying on b having
    // handled its own probe.
    b.node.setName("board.b", false);
    FanOut router;
    router.a = &a;
    router.b = &b;
    BusMaster m("board.cpu.pvbusmaster");
    m.pvbus_m().connectTo(&router.in);
    std::vector<std::string> seen;
    m.onMessage = [&](const char* text, int level) {
        EXPECT_EQ(level, 0);
        seen.push_back(text);
    };
    m.componentReset(0);
    ASSERT_EQ(seen.size(), 1u);
    // A bound handler gets the bare text, without the WARNING prefix that the stderr path adds.
    EXPECT_EQ(seen[0], "BusDiscovery: Illegal bus fan out detected slave=board.a slave=board.b\n");
}

TEST_F(BusNodeTest, UnboundPortGetsALinkWithoutSlaveOrProbe) {
    BusMaster m("board.cpu.pvbusmaster");
    ::testing::internal::CaptureStderr();
    m.componentReset(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // no probe was sent
    ASSERT_EQ(map.links().size(), 1u);
    EXPECT_EQ(map.links()[0]->master, &m.busNode());
    EXPECT_EQ(map.links()[0]->slave, nullptr);
}

TEST_F(BusNodeTest, EventsUnclaimedByHandlersArePrinted) {
    struct Case {
        uint32_t event;
        bool bound;
        const char* printed;
        int level;
    } cases[] = {
        {BusNode::Error, false, "ERROR: boom\n", 0},
        {BusNode::Warning, false, "WARNING: boom\n", 0},
        {BusNode::Error, true, "", -1},
        {BusNode::Warning, true, "", 0},
    };
    for (const Case& c : cases) {
        BusMaster m("board.cpu.pvbusmaster");
        // No case expects 99, so a bound handler that is never called fails the check below.
        int level = 99;
        if (c.bound) m.onMessage = [&](const char*, int l) { level = l; };
        ::testing::internal::CaptureStderr();
        map.raise(c.event, "boom\n");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
        if (c.bound) {
            EXPECT_EQ(level, c.level);
        }
    }
}

TEST_F(BusNodeTest, RefusedExitRequestBecomesAWarning) {
    BusMaster m("board.cpu.pvbusmaster");
    bool exitSeen = false;
    m.onExitRequest = [&](const char*) { exitSeen = true; };
    // A refused exit becomes a warning, which goes to stderr because no onMessage is bound, and
    // onExitRequest is not called.
    map.refusedEvents().insert(BusNode::ExitRequest);
    ::testing::internal::CaptureStderr();
    map.raise(BusNode::ExitRequest, "stop");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "WARNING: Simulation exit has been requested, but has been denied\n");
    EXPECT_FALSE(exitSeen);
    // The set belongs to the shared map, so clearing it lets the second request through and also
    // keeps the refusal out of later tests.
    map.refusedEvents().clear();
    map.raise(BusNode::ExitRequest, "stop");
    EXPECT_TRUE(exitSeen);
}

TEST_F(BusNodeTest, PruningDropsNodesOutsideTheGraphAndDestructionUnlinks) {
    BusNode stray;
    // On the heap so that it can be destroyed while the master and the map's link to it remain.
    auto ram = std::make_unique<FakeTerminal>("board.ram.slave");
    BusMaster m("board.cpu.pvbusmaster");
    m.pvbus_m().connectTo(&ram->pvbus_s);
    m.componentReset(0);
    auto has = [&](BusNode* n) {
        return std::find(map.nodes().begin(), map.nodes().end(), n) != map.nodes().end();
    };
    EXPECT_FALSE(has(&stray));
    EXPECT_TRUE(has(&ram->node));
    EXPECT_TRUE(has(&m.busNode()));

    ram.reset(); // a node going away leaves its links pointing at nothing
    // The link itself stays in the map; only its slave pointer is cleared.
    ASSERT_EQ(map.links().size(), 1u);
    EXPECT_EQ(map.links()[0]->slave, nullptr);
}

} // namespace

TEST(BusMapSingletonTest, SharedThroughTheProcessSingletonRegistry) {
    // The registry finds the object by this string and returns its address as an integer, hence
    // the cast in the comparison.
    const uint64_t registered = kestel::lookupSingleton("pv::BusMapSingleton", false);
    EXPECT_EQ(registered, reinterpret_cast<uintptr_t>(&BusMapSingleton::instance()));
}
