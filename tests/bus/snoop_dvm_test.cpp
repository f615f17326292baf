// DVM discovery and snoop routing across a node with one slave port and
// several master ports: forward, terminate and handle per direction, the
// collected node lists and their listing, and the unbound-controller exit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bus/ace_snoop_request.h"
#include "bus/bus_mapper.h"
#include "bus/dvm_routing.h"
#include "engine/control_behaviour.h"

using namespace pv;

namespace {

// Both visit functions ignore the arc passed in and report the stored `arc`. A node therefore
// carries the same number wherever it is found (7 above the router, 3 below by default), and a
// test can tell it from the router's own port numbers.
struct TestNode : DVMNode {
    TestNode(std::string n, uint32_t a) : name(std::move(n)), arc(a) {}
    Arc* getArc(uint32_t) override { return nullptr; }
    void visitAsDownstreamChild(DVM::DownstreamVisitor* v, uint32_t) override { v->visit(this, arc); }
    void visitAsUpstreamParent(DVM::UpstreamVisitor* v, uint32_t) override { v->visit(this, arc); }
    std::string getNodeName() override { return name; }
    void resetDVMNode() override {}
    void printNodes(std::ostream&, const std::string&) override {}
    DVM::error_response_t receiveFromDownstream(DVMNode*, uint32_t, DVM::Message*) override { return {}; }
    DVM::error_response_t receiveFromUpstream(DVMNode*, uint32_t, DVM::Message*) override { return {}; }
    std::string name;
    uint32_t arc;
};

// A node above the router: its master-side port answers upstream discovery
// and receives snoops.
struct NodeAbove : TestNode {
    // The behaviours are bound to `this`, so a node has to stay where it was constructed for as
    // long as its port is connected.
    NodeAbove() : TestNode("top.above", 7) {
        port.discoverUpstreamParentDVMNodes.bindMember<&NodeAbove::upward>(this);
        port.aceSnoopRequest.bindMember<&NodeAbove::snoop>(this);
        port.debugACESnoopRequest.bindMember<&NodeAbove::debugSnoop>(this);
    }
    void upward(DVM::UpstreamVisitor* v) { visitAsUpstreamParent(v, 0); }
    // Only the pointer and the debug flag are kept. The request is never dereferenced here, which
    // lets tests pass null or a made-up address.
    void snoop(ACE::SnoopRequest* r) { snoops.push_back({r, false}); }
    void debugSnoop(ACE::SnoopRequest* r) { snoops.push_back({r, true}); }
    Bus port;
    std::vector<std::pair<ACE::SnoopRequest*, bool>> snoops;
};

// A node below: its slave-side port answers downstream discovery, as many
// times as `repeats` says.
struct NodeBelow : TestNode {
    explicit NodeBelow(std::string n, uint32_t a = 3) : TestNode(std::move(n), a) {
        port.discoverDownstreamChildDVMNodes.bindMember<&NodeBelow::downward>(this);
    }
    // With `repeats` above 1, a single discovery call reports the same node several times, which
    // gives the routing duplicates to filter out.
    void downward(DVM::DownstreamVisitor* v) {
        for (int i = 0; i < repeats; ++i) visitAsDownstreamChild(v, 0);
    }
    Bus port;
    int repeats = 1;
};

// One `visit` overrides the function of both visitor bases, since their signatures match, so the
// same recorder serves discovery in either direction. Entries read "name/arc", for example
// "top.left/3".
struct Recorder : DVM::UpstreamVisitor, DVM::DownstreamVisitor {
    void visit(DVMNode* node, uint32_t arc) override { found.push_back(node->getNodeName() + "/" + std::to_string(arc)); }
    std::vector<std::string> found;
};

// The two message handlers return different codes, 11 and 12, so a test can see which one produced
// the response it got back. `sender` is cast from void* straight to TestNode, so only nodes
// derived from TestNode may be passed as senders.
struct Controller : DVMController {
    bool upBound = true, downBound = true;
    std::vector<std::string> calls;
    // The two flags decide what the routing is told about bound handlers. Clearing `upBound` makes
    // the handler for messages from downstream look unbound, although the override below still
    // exists.
    bool upstreamMessageHandlerBound() override { return upBound; }
    bool downstreamMessageHandlerBound() override { return downBound; }
    DVM::error_response_t handleUpstreamDVMMessageFromDownstream(uint32_t arc, void* sender, DVM::Message*) override {
        calls.push_back("fromDownstream arc " + std::to_string(arc) + " " + static_cast<TestNode*>(sender)->name);
        return static_cast<DVM::error_response_t>(11);
    }
    DVM::error_response_t handleDownstreamDVMMessageFromUpstream(uint32_t arc, void* sender, DVM::Message*) override {
        calls.push_back("fromUpstream arc " + std::to_string(arc) + " " + static_cast<TestNode*>(sender)->name);
        return static_cast<DVM::error_response_t>(12);
    }
    void handleSnoopRequest(ACE::SnoopRequest*, bool debug) override {
        calls.push_back(debug ? "debug snoop" : "snoop");
    }
    std::string hierarchicalName() override { return "top.router"; }
};

using Mode = DVMRouting::Mode;

// The router's slave port below `above`, master ports 0..7 with a node
// below ports 2 and 5.
struct Topology {
    // `up` is the mode for messages coming from upstream and `down` the one for messages from
    // downstream. `pointers` has to be filled before the routing is built from it. Six of the
    // eight master ports stay unconnected, so discovery also has to cope with ports that have
    // nothing below them.
    Topology(Mode up, Mode down, Mode snoop) {
        for (auto& p : masters) pointers.push_back(&p);
        routing = std::make_unique<DVMRouting>(slave, pointers, up, down, snoop, controller);
        above.port.connectTo(&slave);
        masters[2].connectTo(&left.port);
        masters[5].connectTo(&right.port);
    }
    Controller controller;
    Bus slave;
    Bus masters[8];
    std::vector<Bus*> pointers;
    NodeAbove above;
    NodeBelow left{"top.left"}, right{"top.right"};
    // Declared last, so it is destroyed first, while the controller and the buses it was built
    // with still exist.
    std::unique_ptr<DVMRouting> routing;

    // Enters the router through its slave port, as a node above would. A terminated direction may
    // leave the behaviour unbound, and calling it is then skipped, so "nothing bound" and "nobody
    // found" both give an empty list.
    std::vector<std::string> foundFromAbove() {
        Recorder r;
        if (!above.port.discoverDownstreamChildDVMNodes.isUnbound()) above.port.discoverDownstreamChildDVMNodes(&r);
        return r.found;
    }
    // The same in the other direction, entering at master port 5, where `right` is connected.
    std::vector<std::string> foundFromRight() {
        Recorder r;
        if (!right.port.discoverUpstreamParentDVMNodes.isUnbound()) right.port.discoverUpstreamParentDVMNodes(&r);
        return r.found;
    }
};

using Names = std::vector<std::string>;

TEST(DVMRouting, DiscoveryPerMode) {
    struct Case {
        Mode mode;
        Names fromAbove; // downstream discovery entering the slave port
        Names fromRight; // upstream discovery entering master port 5
    };
    // When forwarding, the searcher sees the real nodes with their own arcs, in master port order.
    // When handling, the router answers in their place, and the arc is the port the search came in
    // by: 0 for the slave port, 5 for master port 5.
    const Case cases[] = {
        {Mode::Forward, {"top.left/3", "top.right/3"}, {"top.above/7"}},
        {Mode::Terminate, {}, {}},
        {Mode::Handle, {"top.router/0"}, {"top.router/5"}},
    };
    for (const Case& c : cases) {
        Topology t(c.mode, c.mode, Mode::Forward);
        EXPECT_EQ(t.foundFromAbove(), c.fromAbove) << c.mode;
        EXPECT_EQ(t.foundFromRight(), c.fromRight) << c.mode;

        // Whatever the modes, the router's own lists see both sides.
        t.routing->resetDVMNode();
        std::vector<DVMNodeRecord> up, down;
        ASSERT_TRUE(t.routing->getDVMNodesCanSendTo(up, down)) << c.mode;
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].node, &t.above);
        EXPECT_TRUE(up[0].upstream);
        ASSERT_EQ(down.size(), 2u);
        // `port` is the index of the master port that led to the node, so 2 and 5 also show that
        // the list follows port order.
        EXPECT_EQ(down[0].port, 2);
        EXPECT_EQ(down[1].port, 5);
        EXPECT_FALSE(down[1].upstream);
    }
}

TEST(DVMRouting, ListsBeforeAndAfterResetAndTheirListing) {
    Controller controller;
    // With this handler reported as unbound, the first line of the listing names only
    // handleDownstreamDVMMessage as implemented.
    controller.upBound = false;
    Bus slave, m0, m1;
    DVMRouting routing(slave, {&m0, &m1}, Mode::Forward, Mode::Terminate, Mode::Handle, controller);
    // Each list starts with one element so that a refused call which cleared or filled them would
    // show. With empty lists, a clear would go unnoticed.
    std::vector<DVMNodeRecord> up(1), down(1);
    EXPECT_FALSE(routing.getDVMNodesCanSendTo(up, down));
    EXPECT_EQ(up.size(), 1u) << "the caller's lists are left alone";
    std::ostringstream before;
    routing.printDVMNodes(before, "> ");
    EXPECT_EQ(before.str(),
              "top.router: dvm_from_upstream:forward dvm_from_downstream:terminate upstream_snoop_handling:handle"
              " handleDownstreamDVMMessage:implemented\n"
              "> Upstream nodes:-\n"
              ">     uninitialised\n"
              "\n"
              "> Downstream nodes:-\n"
              ">     uninitialised\n");

    // The unbound handler does not end the process here, because messages from downstream are
    // terminated and never need it. The death test below covers the case where they do.
    routing.resetDVMNode();
    EXPECT_TRUE(routing.getDVMNodesCanSendTo(up, down));
    EXPECT_TRUE(up.empty());
    EXPECT_TRUE(down.empty());
    std::ostringstream after;
    routing.printDVMNodes(after, "");
    // The mode line is cut off, having been checked above. What remains shows that an empty list
    // prints its heading alone, without the "uninitialised" line used before the first reset.
    EXPECT_EQ(after.str().substr(after.str().find('\n') + 1), "Upstream nodes:-\n\nDownstream nodes:-\n");
}

TEST(DVMRouting, NodesAreListedOncePerPortIdentityAndArc) {
    Topology t(Mode::Forward, Mode::Forward, Mode::Forward);
    // `repeats` also applies to the search through port 6. Discovery therefore reports five finds,
    // one for `left` and two for `right` on each of ports 5 and 6, which must shrink to three
    // records.
    t.right.repeats = 2;                  // found twice through port 5: listed once
    t.masters[6].connectTo(&t.right.port); // but found again through port 6: listed again
    t.routing->resetDVMNode();
    std::ostringstream out;
    t.routing->printDVMNodes(out, "");
    std::string listing = out.str();
    // Only the downstream section is searched, so a line in the upstream section cannot satisfy
    // the checks.
    const std::string down = listing.substr(listing.find("Downstream nodes:-\n"));
    char right[32];
    // The listing prints the node's arc number under "id:" and the node's address under "arc:".
    // The address is padded to 12 characters, so the expected text has to use the same width.
    std::snprintf(right, sizeof(right), "%12p", static_cast<void*>(&t.right));
    EXPECT_NE(down.find(std::string("    port:  5 id:3 arc:") + right + " name:top.right\n"), std::string::npos) << down;
    EXPECT_NE(down.find(std::string("    port:  6 id:3 arc:") + right + " name:top.right\n"), std::string::npos) << down;
    EXPECT_EQ(t.routing->downstreamNodes().records.size(), 3u);
}

// A reset has to replace the lists rather than append to them. `ports` must be empty again once a
// reset has finished, whatever the number of resets before it.
TEST(DVMRouting, RepeatedResetsGiveTheSameListsAndKeepNoPortsBehind) {
    Topology t(Mode::Forward, Mode::Forward, Mode::Forward);
    t.routing->resetDVMNode();
    const std::size_t up = t.routing->upstreamNodes().records.size();
    const std::size_t down = t.routing->downstreamNodes().records.size();
    for (int i = 0; i < 100; ++i) t.routing->resetDVMNode();
    EXPECT_EQ(t.routing->upstreamNodes().records.size(), up);
    EXPECT_EQ(t.routing->downstreamNodes().records.size(), down);
    EXPECT_TRUE(t.routing->upstreamNodes().ports.empty());
    EXPECT_TRUE(t.routing->downstreamNodes().ports.empty());
}

TEST(DVMRouting, HandledMessagesAndSnoopsReachTheController) {
    Topology t(Mode::Handle, Mode::Handle, Mode::Handle);
    // The port number given to the routing reaches the controller as the arc, and the controller's
    // response comes back unchanged. The message can be null because this controller does not read
    // it.
    EXPECT_EQ(t.routing->receiveFromDownstream(&t.right, 5, nullptr), static_cast<DVM::error_response_t>(11));
    EXPECT_EQ(t.routing->receiveFromUpstream(&t.above, 0, nullptr), static_cast<DVM::error_response_t>(12));
    t.right.port.aceSnoopRequest(nullptr);
    t.right.port.debugACESnoopRequest(nullptr);
    EXPECT_EQ(t.controller.calls,
              (Names{"fromDownstream arc 5 top.right", "fromUpstream arc 0 top.above", "snoop", "debug snoop"}));
    EXPECT_TRUE(t.above.snoops.empty());
}

TEST(DVMRouting, SnoopsForwardTerminateAndInjection) {
    // Points at no object, so nothing between the injecting side and `snoop` may read through it.
    auto* request = reinterpret_cast<ACE::SnoopRequest*>(0x1234);
    {
        Topology t(Mode::Forward, Mode::Forward, Mode::Forward);
        t.left.port.aceSnoopRequest(request);
        t.right.port.debugACESnoopRequest(request);
        ASSERT_EQ(t.above.snoops.size(), 2u);
        EXPECT_FALSE(t.above.snoops[0].second);
        EXPECT_TRUE(t.above.snoops[1].second);
    }
    {
        Topology t(Mode::Forward, Mode::Forward, Mode::Terminate);
        EXPECT_TRUE(t.left.port.aceSnoopRequest.isUnbound()) << "nothing is bound on the master ports";

        // Injection does not depend on the snoop mode: both calls reach the node above even though
        // snoops from below are terminated. The debug flag selects which of its two behaviours is
        // called.
        t.routing->injectSnoopRequest(request, true);
        t.routing->injectSnoopRequestOnUpstreamPort(0, request, false);
        ASSERT_EQ(t.above.snoops.size(), 2u);
        EXPECT_TRUE(t.above.snoops[0].second);
        EXPECT_FALSE(t.above.snoops[1].second);

        // The capture has to start before the refused call, and fetching the text ends it.
        testing::internal::CaptureStderr();
        t.routing->injectSnoopRequestOnUpstreamPort(1, request, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: top.router: injectSnoopRequestOnUpstreamPort: there is no slave port 1 (only port 0)\n");
        EXPECT_EQ(t.above.snoops.size(), 2u) << "an unknown port is refused";
    }
}

TEST(DVMRoutingDeathTest, HandleModeWithoutItsControllerBehaviourExits) {
    // In this style the child process runs the test binary again from the start, instead of
    // continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Topology t(Mode::Handle, Mode::Handle, Mode::Forward);
    // Cleared after the routing was built, so it is the reset that has to ask the controller and
    // exit.
    t.controller.upBound = false;
    // The expected text is a regular expression matched against the child's error output, hence
    // the escaped asterisks and parentheses.
    EXPECT_EXIT(t.routing->resetDVMNode(), testing::ExitedWithCode(1),
                "top.router: \\*\\*\\* ERROR detected on what is bound to the control port.\n"
                "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                "DVM messages from downstream to the control port's method named:-\n"
                "      handleUpstreamDVMMessageFromDownstream\n"
                "however, the method is not bound!\n"
                "\n"
                "Only option is to exit \\(ungracefully\\)!\n");
}

} // namespace

TEST(DVMRouting, AMapperCollectsItsListsAtItsResetAndAnswersOnItsControlPort) {
    // The singleton outlives each test, so topology left by an earlier one is dropped before the
    // mapper is created.
    BusMapSingleton::instance().forgetTopology();
    PVBusMapper<1, 64> mapper("top.router.mapper", nullptr);
    NodeAbove above;
    NodeBelow below("top.below");
    above.port.connectTo(&mapper.pvbus_s());
    mapper.pvbus_m(5).connectTo(&below.port);
    PVBusMapperControl control;
    mapper.control().connectTo(&control);
    std::vector<DVMNodeRecord> up, down;
    EXPECT_FALSE(control.getDVMNodesCanSendTo(up, down)) << "before the first reset";
    // The mapper's reset is looked up by name and type, and a mismatch in either would give null.
    // Calling it is what fills the lists, so the same query succeeds afterwards.
    auto* reset = kestel::controlBehaviour<kestel::SlaveConnector<void(int32_t)>>(mapper, "reset");
    ASSERT_NE(reset, nullptr);
    (*reset)(0);
    ASSERT_TRUE(control.getDVMNodesCanSendTo(up, down));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].node->getNodeName(), "top.above");
    EXPECT_TRUE(up[0].upstream);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].port, 5);
    EXPECT_EQ(control.getMyArcIdentifier(), mapper.dvm().getMyArcIdentifier());
    ACE::SnoopRequest r;
    // Goes in at the control port and has to come out at the slave port's peer as a debug snoop.
    control.injectSnoopRequest(&r, true);
    ASSERT_EQ(above.snoops.size(), 1u);
    EXPECT_TRUE(above.snoops[0].second);
}
