// Ports: protocol ids, behaviour maps, publication, port-to-port connection and its failure report.
#include <unistd.h>

#include <memory>
#include <string>

#include "connector_test_support.h"
#include "framework/component_base.h"

using namespace kestel;
using conntest::Recorder;
using conntest::TestPort;

namespace {

TEST(PortProtocolId, AcceptsOnlyTheScopedDottedForm) {
    struct Case {
        const char* id;
        bool valid;
    };
    const Case cases[] = {
        {"Veyra::kestel.Signal", true}, {"A.B", true}, {"A::B::C.D", true}, {"_x1::y_.z9", true},
        {"A::B", false}, {"A::.B", false}, {"A.B.C", false}, {"1A.B", false},
        {"A.B ", false}, {"", false}, {"A:B.C", false}, {"A.", false},
    };
    for (const Case& c : cases) {
        Port port;
        ASSERT_TRUE(port.setProtocolId("Keep.This"));
        EXPECT_EQ(port.setProtocolId(c.id), c.valid) << c.id;
        EXPECT_EQ(port.protocolId(), c.valid ? c.id : "Keep.This") << c.id;
    }
}

TEST(PortBehaviours, DuplicateNameKeepsTheFirstButNamesBoth) {
    Port port;
    SlaveConnector<int(int)> first, second;
    port.addConnector("read", &first);
    port.addConnector("read", &second);
    EXPECT_EQ(port.findBehaviour("read"), &first);
    EXPECT_EQ(second.getName(), "read");
    EXPECT_EQ(second.getParent(), &port);
}

TEST(PortBehaviours, OnlySameNamedBehavioursAreJoined) {
    struct OnlyRead : Port {
        SlaveConnector<int(int)> read;
        OnlyRead() { addConnector("read", &read); }
    };
    std::string trace;
    Recorder r{&trace, "r", 3};
    OnlyRead master;
    TestPort slave;  // has snoop and level too: left alone, without a message
    slave.read.bind(&r, &Recorder::call);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(master.connectTo(&slave));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(master.read(1), 3);
    EXPECT_TRUE(slave.snoop.connectedFrom().empty());
    EXPECT_TRUE(master.isCompatible(&slave));
    EXPECT_FALSE(slave.isCompatible(&master));
}

TEST(PortBehaviours, NotificationsRunAroundConnectAndDisconnect) {
    std::string trace;
    Recorder changing{&trace, "changing", 0}, changed{&trace, "changed", 0};
    struct Note {
        Recorder* r;
        static void call(void* context) { Recorder::call(static_cast<Note*>(context)->r, 0); }
    };
    Note a{&changing}, b{&changed};
    TestPort master, slave;
    master.portConnectionChanging.bind(&a, &Note::call);
    master.portConnectionChanged.bind(&b, &Note::call);
    master.connectTo(&slave);
    master.disconnect(&slave);
    EXPECT_EQ(trace, "changing:0 changed:0 changing:0 changed:0 ");
    EXPECT_TRUE(master.read.connectedTo().empty());
    EXPECT_TRUE(master.portConnectionChanging.peers().empty());
}

// The connection-change connectors of ports are made when first used; until then the ports keep
// their links. Made late, they must stand as plain peer connectors joined the same way would:
// the same peers in the same order, the same groups, the same calls in the same order.
TEST(PortBehaviours, NotificationConnectorsMadeLateStandAsIfAlwaysThere) {
    std::string ports, plain;
    struct Note {
        std::string* trace;
        std::string label;
        static void call(void* context) {
            auto* self = static_cast<Note*>(context);
            *self->trace += self->label + " ";
        }
    };
    constexpr int kPorts = 5;
    std::unique_ptr<TestPort> p[kPorts];
    std::unique_ptr<PeerConnector<void()>> r[kPorts];
    for (int i = 0; i < kPorts; ++i) {
        p[i] = std::make_unique<TestPort>();
        r[i] = std::make_unique<PeerConnector<void()>>();
    }
    // A port connection links the connectors and asks the connecting one whether it is bound;
    // a disconnection asks first and unlinks after.
    auto connect = [&](int a, int b) {
        p[a]->connectTo(p[b].get());
        r[a]->connectTo(r[b].get());
        if (!r[a]->isUnbound())
            (*r[a])();
    };
    auto disconnect = [&](int a, int b) {
        p[a]->Port::disconnect(p[b].get());
        if (!r[a]->isUnbound())
            (*r[a])();
        r[a]->disconnect(r[b].get());
    };
    // 0: the ports' changing connectors, 1: their changed ones, 2: the plain connectors.
    auto peerIndices = [&](const std::vector<PeerConnectorBase*>& peers, int of) {
        std::vector<int> indices;
        for (const PeerConnectorBase* peer : peers)
            for (int i = 0; i < kPorts; ++i) {
                if (!p[i])
                    continue;
                const PeerConnectorBase* candidate = of == 0   ? &p[i]->portConnectionChanging.connector()
                                                     : of == 1 ? &p[i]->portConnectionChanged.connector()
                                                               : r[i].get();
                if (peer == candidate)
                    indices.push_back(i);
            }
        return indices;
    };

    connect(0, 1);
    connect(2, 1);
    connect(0, 3);
    connect(4, 2);
    connect(2, 2);
    disconnect(3, 0);
    p[4].reset();
    r[4].reset();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(p[i]->hasNoticeConnectors()) << i;

    Note portNotes[] = {{&ports, "n0"}, {&ports, "n2"}}, plainNotes[] = {{&plain, "n0"}, {&plain, "n2"}};
    p[2]->portConnectionChanging.bind(&portNotes[1], &Note::call);
    r[2]->bind(&plainNotes[1], &Note::call);
    // Made for the port used and every port joined to it, the others stay without.
    EXPECT_TRUE(p[0]->hasNoticeConnectors());
    EXPECT_TRUE(p[1]->hasNoticeConnectors());
    EXPECT_FALSE(p[3]->hasNoticeConnectors());
    p[0]->portConnectionChanging.bind(&portNotes[0], &Note::call);
    r[0]->bind(&plainNotes[0], &Note::call);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(peerIndices(p[i]->portConnectionChanging.peers(), 0), peerIndices(r[i]->peers(), 2)) << i;

    connect(3, 1);
    (p[1]->portConnectionChanging)();
    (*r[1])();
    disconnect(1, 0);
    EXPECT_EQ(ports, plain);
    EXPECT_EQ(ports, "n0 n2 n0 n2 n0 n2 ");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(peerIndices(p[i]->portConnectionChanged.peers(), 1), peerIndices(r[i]->peers(), 2)) << i;
}

TEST(PortBehaviours, NotificationConnectorsMadeLateHoldTheGroupTheirAskingMade) {
    TestPort a, b, c;
    a.connectTo(&b);
    // The connecting port's asking made a group of the two; nothing has unlinked them since.
    const PeerGroup* group = a.portConnectionChanging.group();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->members.size(), 2u);
    EXPECT_EQ(b.portConnectionChanged.group(), a.portConnectionChanged.group());
    EXPECT_NE(a.portConnectionChanging.connector().activeListField(), nullptr);
    EXPECT_EQ(b.portConnectionChanging.connector().activeListField(), nullptr);
    // A disconnection unlinks after asking: no group is left.
    c.connectTo(&a);
    a.Port::disconnect(&c);
    EXPECT_EQ(a.portConnectionChanging.group(), nullptr);
    EXPECT_EQ(c.portConnectionChanging.group(), nullptr);
    TestPort d, e;
    d.connectTo(&e);
    d.Port::disconnect(&e);
    EXPECT_EQ(d.portConnectionChanging.group(), nullptr);
    EXPECT_EQ(e.portConnectionChanged.group(), nullptr);
    EXPECT_TRUE(d.portConnectionChanging.peers().empty());
}

TEST(PortBehaviours, NullPortBindsNothing) {
    TestPort port;
    EXPECT_FALSE(NullPort::instance().connectTo(&port));
    EXPECT_FALSE(NullPort::instance().isCompatible(&port));
    EXPECT_TRUE(port.connectTo(&NullPort::instance()));
    EXPECT_TRUE(port.read.connectedTo().empty());
}

TEST(PortClone, CopiesBehavioursAndProtocolButNoConnections) {
    std::string trace;
    Recorder r{&trace, "r", 1};
    TestPort source, partner;
    source.read.bind(&r, &Recorder::call);
    source.connectTo(&partner);
    std::unique_ptr<Connectable> copy(source.clone());
    Port* port = copy->asPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->behaviours().size(), 3u);
    EXPECT_EQ(port->protocolId(), "Veyra::test.TestPort");
    for (const auto& [name, connector] : port->behaviours()) {
        EXPECT_NE(connector, source.findBehaviour(name));
        EXPECT_EQ(connector->getTypeName(), source.findBehaviour(name)->getTypeName());
        EXPECT_EQ(connector->getParent(), port);
    }
    EXPECT_TRUE(dynamic_cast<DirectedConnectorBase*>(port->findBehaviour("read"))->connectedTo().empty());
    EXPECT_EQ(source.read.connectedTo().size(), 1u);  // the source is untouched
}

TEST(PortDump, ListsBehavioursNotificationsAndProtocol) {
    struct OneBehaviour : Port {
        MasterConnector<void(int)> tick;
        OneBehaviour() { addConnector("tick", &tick); }
    };
    OneBehaviour port;
    port.setName("clk");
    testing::internal::CaptureStdout();
    port.dump();
    const std::string withoutId = testing::internal::GetCapturedStdout();
    EXPECT_EQ(conntest::normalise(withoutId),
              "<<< Port: clk\n"
              "MasterConnector: clk.tick(PTR), not local, connected to 0 slaves\n"
              "  connected from 0 masters\n"
              "Active behaviour list @0: 0 behaviours\n"
              "0 normal precall bindings\n"
              "0 call id precall bindings\n"
              "PeerConnector: clk.portConnectionChanging(PTR), connected to 0 peers\n"
              "  NULL active behaviour list\n"
              "  0 normal local bindings\n"
              "  0 call id local bindings\n"
              "  0 default bindings\n"
              "\n"
              "PeerConnector: clk.portConnectionChanged(PTR), connected to 0 peers\n"
              "  NULL active behaviour list\n"
              "  0 normal local bindings\n"
              "  0 call id local bindings\n"
              "  0 default bindings\n"
              "\n"
              ">>> Port: clk\n");
    port.setProtocolId("Veyra::kestel.Clock");
    testing::internal::CaptureStdout();
    port.dump();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ProtocolID : Protocol[Veyra::kestel.Clock]\n>>> Port: clk\n"),
              std::string::npos);
}

TEST(ConnectorDump, ListsConnectionsGroupsAndCounts) {
    Port top;
    top.setName("top");
    SlaveConnector<int(int)> a, b;
    PeerConnector<int(int)> p, q;
    top.addConnector("a", &a);
    top.addConnector("b", &b);
    top.addConnector("p", &p);
    top.addConnector("q", &q);
    std::string trace;
    Recorder r{&trace, "r", 0};
    b.bind(&r, &Recorder::call);
    p.bind(&r, &Recorder::call);
    a.connectTo(&b);
    p.connectTo(&q);
    a.isUnbound();
    q.isUnbound();
    testing::internal::CaptureStdout();
    a.dump();
    b.dump();
    q.dump();
    EXPECT_EQ(conntest::normalise(testing::internal::GetCapturedStdout()),
              "SlaveConnector:  top.a(PTR), not local, connected to 1 slaves: \n"
              "    top.b\n"
              "  connected from 0 masters\n"
              "Active behaviour list @PTR: 1 normal behaviours\n"
              "0 call id behaviours\n"
              "0 normal precall bindings\n"
              "0 call id precall bindings\n"
              "SlaveConnector:  top.b(PTR), not local, connected to 0 slaves\n"
              "  connected from 1 masters: \n"
              "    top.a\n"
              "Active behaviour list @0: 0 behaviours\n"
              "1 normal precall bindings\n"
              "0 call id precall bindings\n"
              "PeerConnector: top.q(PTR), connected to 1 peers: \n"
              "    top.p\n"
              "  Peer Group @PTR\n"
              "    top.q\n"
              "    top.p\n"
              "  Active behaviour list: PTR (1 normal behaviours and 0 call id behaviours)\n"
              "  0 normal local bindings\n"
              "  0 call id local bindings\n"
              "  0 default bindings\n"
              "\n");
}

// Ports whose "read" behaviours differ in direction.
struct ReadSlave : Port {
    SlaveConnector<int(int)> read;
    ReadSlave() { addConnector("read", &read); }
};
struct ReadMaster : Port {
    MasterConnector<int(int)> read;
    ReadMaster() { addConnector("read", &read); }
};

TEST(PortConnectionFailure, ReportIsWordForWord) {
    Port a, b;
    a.setName("src");
    b.setName("dst");
    SlaveConnector<int(int)> slave;
    MasterConnector<int(int)> master;
    a.addConnector("read", &slave);
    b.addConnector("read", &master);
    testing::internal::CaptureStdout();
    printConnectionFailure("read", slave, master);
    const std::string text = conntest::normalise(testing::internal::GetCapturedStdout());
    EXPECT_EQ(text,
              "Connecting 'read' from src.read to dst.read : FAILED\n"
              "\n"
              "*** ERROR: incompatible 'read' behavior in port protocols.\n"
              "  Cannot connect the following two behaviors:\n"
              "    Source: \"src.read\" (kestel::SlaveConnector<int (int)>)\n"
              "    Target: \"dst.read\" (kestel::MasterConnector<int (int)>)\n"
              "\n"
              "----- detailed dumps of failing connectors -----\n"
              "SlaveConnector:  src.read(PTR), not local, connected to 0 slaves\n"
              "  connected from 0 masters\n"
              "Active behaviour list @0: 0 behaviours\n"
              "0 normal precall bindings\n"
              "0 call id precall bindings\n"
              "MasterConnector: dst.read(PTR), not local, connected to 0 slaves\n"
              "  connected from 0 masters\n"
              "Active behaviour list @0: 0 behaviours\n"
              "0 normal precall bindings\n"
              "0 call id precall bindings\n"
              "----- end detailed dumps of failing connectors -----\n"
              "\n");
}

TEST(PortConnectionFailureDeathTest, IncompatibleBehaviourEndsTheProgramWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ReadSlave a;
    ReadMaster b;
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the report goes to standard output
            a.connectTo(&b);
        },
        ::testing::ExitedWithCode(1), "Connecting 'read' from .* : FAILED");
}

// ---- Publication and lookup ----

TEST(PortPublication, DuplicateNameKeepsTheFirstAndSaysSo) {
    Component owner("top", nullptr);
    TestPort first, second;
    second.setName("old");
    EXPECT_TRUE(owner.publishPeerPort("bus", &first));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(owner.publishPeerPort("bus", &second));
    EXPECT_EQ(conntest::normalise(testing::internal::GetCapturedStdout()),
              "publishPeerPort(bus, old @PTR) : a port with that name already exists!\n");
    EXPECT_EQ(owner.findPort("bus"), &first);
    EXPECT_EQ(second.getName(), "bus");
    EXPECT_EQ(second.getParent(), &owner);

    EXPECT_TRUE(owner.publishPeerPort("irq", 0, &second));
    EXPECT_EQ(owner.findPort("irq", 0), &second);
    EXPECT_EQ(second.getHierarchicalName(), "top.irq[0]");
}

TEST(PortPublication, UnknownNameReportsPublishedPortsAndGivesTheNullPort) {
    Component owner("sys:top", nullptr);
    TestPort p;
    owner.publishPeerPort("p", 3, &p);
    testing::internal::CaptureStdout();
    Port* found = owner.findPort("q", 3);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(found, &NullPort::instance());
    EXPECT_EQ(text,
              "findPort() failed for 'q[3]' in sys.top (kestel::Component)\n"
              "Published ports are:\n"
              "\t$control\tkestel::KestelControlProtocol\n"
              "\tp[3]\tconntest::TestPort\n");
}

} // namespace
