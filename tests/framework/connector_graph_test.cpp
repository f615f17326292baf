// Master, slave and peer connections: which implementations a call reaches, and what a change does.
#include <memory>
#include <string>
#include <vector>

#include "connector_test_support.h"

using namespace kestel;
using conntest::Recorder;
using conntest::TestPort;

namespace {

class PortGraph : public ::testing::Test {
protected:
    std::string trace;
    Recorder slaveRead{&trace, "slaveRead", 11};
    Recorder masterSnoop{&trace, "masterSnoop", 22};

    int quietCall(ConcreteConnectorBase<int, int>& connector, int argument, std::string* err = nullptr) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int result = connector(argument);
        const std::string e = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (err)
            *err = e;
        return result;
    }
};

TEST_F(PortGraph, MasterToSlaveCarriesBothDirections) {
    TestPort master, slave;
    slave.read.bind(&slaveRead, &Recorder::call);
    master.snoop.bind(&masterSnoop, &Recorder::call);

    std::string err;
    EXPECT_EQ(quietCall(master.read, 1, &err), 0);
    EXPECT_NE(err.find("*** Call to undefined behaviour:"), std::string::npos);

    ASSERT_TRUE(master.connectTo(&slave));
    EXPECT_EQ(master.read(1), 11);  // slave behaviour called on the master side
    EXPECT_EQ(slave.snoop(2), 22);  // master behaviour called on the slave side
    EXPECT_EQ(trace, "slaveRead:1 masterSnoop:2 ");
}

TEST_F(PortGraph, ForwardingChainSeesLateBindingsAndLocalCutsIt) {
    TestPort outer, forward, inner;
    outer.connectTo(&forward);
    forward.connectTo(&inner);
    inner.read.bind(&slaveRead, &Recorder::call);
    EXPECT_EQ(outer.read(1), 11);

    Recorder innerSecond{&trace, "innerSecond", 33};
    inner.read.bind(&innerSecond, &Recorder::call);
    EXPECT_EQ(outer.read(2), 33);

    Recorder own{&trace, "forwardOwn", 44};
    forward.read.bind(&own, &Recorder::call);
    forward.read.setLocal(true);
    EXPECT_EQ(outer.read(3), 44);
    forward.read.unbind(&own, &Recorder::call);
    std::string err;
    EXPECT_EQ(quietCall(outer.read, 4, &err), 0);
    EXPECT_NE(err.find("*** Call to undefined behaviour:"), std::string::npos);

    forward.read.setLocal(false);
    EXPECT_EQ(outer.read(5), 33);
    EXPECT_EQ(trace, "slaveRead:1 slaveRead:2 innerSecond:2 forwardOwn:3 slaveRead:5 innerSecond:5 ");
}

TEST_F(PortGraph, DoubleConnectionIsUndoneByOneDisconnect) {
    SlaveConnector<int(int)> from, to;
    to.bind(&slaveRead, &Recorder::call);
    from.connectTo(&to);
    from.connectTo(&to);
    EXPECT_EQ(from.getActiveBehaviourList()->normal.size(), 2u);
    EXPECT_TRUE(from.disconnect(&to));
    EXPECT_TRUE(from.connectedTo().empty());
    EXPECT_TRUE(to.connectedFrom().empty());
    EXPECT_TRUE(from.isUnbound());
}

TEST_F(PortGraph, ConnectionCycleEndsInsteadOfRecursingForever) {
    SlaveConnector<int(int)> a, b;
    a.bind(&slaveRead, &Recorder::call);
    a.connectTo(&b);
    b.connectTo(&a);
    EXPECT_EQ(a(1), 11);
    EXPECT_EQ(b(2), 11);
}

TEST_F(PortGraph, DirectedConnectRefusesOtherKindsClassesAndRoles) {
    SlaveConnector<int(int)> slave;
    MasterConnector<int(int)> master;
    SlaveConnector<long(int)> otherSignature;
    PeerConnector<int(int)> peer;
    DirectedConnectorT<int, int> plainSlave(DirectedConnectorBase::Slave);
    EXPECT_FALSE(slave.connectTo(&master));
    EXPECT_FALSE(slave.connectTo(&otherSignature));
    EXPECT_FALSE(slave.connectTo(&peer));
    EXPECT_FALSE(peer.connectTo(&slave));
    EXPECT_FALSE(slave.connectTo(&plainSlave));
    EXPECT_FALSE(slave.isCompatible(&master));
    EXPECT_TRUE(slave.connectedTo().empty());
}

TEST_F(PortGraph, PeerGroupsMergeMembersAndDissolveOnChange) {
    PeerConnector<int(int)> a, b, c;
    Recorder ra{&trace, "a", 1}, rb{&trace, "b", 2}, rc{&trace, "c", 3};
    a.bind(&ra, &Recorder::call);
    b.bind(&rb, &Recorder::call);
    c.bind(&rc, &Recorder::call);
    a.connectTo(&b);
    b.connectTo(&c);
    EXPECT_EQ(a(1), 3);
    EXPECT_EQ(trace, "a:1 b:1 c:1 ");
    ASSERT_NE(a.group(), nullptr);
    EXPECT_EQ(a.group(), c.group());

    b.disconnect(&c);
    EXPECT_EQ(a.group(), nullptr);
    trace.clear();
    EXPECT_EQ(a(2), 2);
    EXPECT_EQ(trace, "a:2 b:2 ");
    trace.clear();
    EXPECT_EQ(c(3), 3);
    EXPECT_EQ(trace, "c:3 ");
}

TEST_F(PortGraph, CloneIsAnUnconnectedConnectorOfTheSameClass) {
    SlaveConnector<int(int)> source, partner;
    source.bind(&slaveRead, &Recorder::call);
    source.connectTo(&partner);
    std::unique_ptr<Connectable> copy(source.clone());
    auto* typed = dynamic_cast<SlaveConnector<int(int)>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->connectedTo().empty());
    EXPECT_EQ(typed->getName(), "(unused connector)");
    std::string err;
    EXPECT_EQ(quietCall(*typed, 1, &err), 0);
    EXPECT_NE(err.find("*** Call to undefined behaviour:"), std::string::npos);

    DirectedConnectorT<int, int> plain(DirectedConnectorBase::Master);
    plain.setLocal(true);
    std::unique_ptr<Connectable> plainCopy(plain.clone());
    auto* plainTyped = dynamic_cast<DirectedConnectorT<int, int>*>(plainCopy.get());
    ASSERT_NE(plainTyped, nullptr);
    EXPECT_TRUE(plainTyped->isLocal());
    EXPECT_EQ(plainTyped->role(), DirectedConnectorBase::Master);
}

// Destroying a connected connector must leave nothing of it in its partners (run under ASan).
TEST_F(PortGraph, DestroyedConnectorsLeaveNoDanglingLinks) {
    SlaveConnector<int(int)> outer;
    auto middle = std::make_unique<SlaveConnector<int(int)>>();
    SlaveConnector<int(int)> inner;
    inner.bind(&slaveRead, &Recorder::call);
    outer.connectTo(middle.get());
    middle->connectTo(&inner);
    EXPECT_EQ(outer(1), 11);
    middle.reset();
    EXPECT_TRUE(outer.connectedTo().empty());
    EXPECT_TRUE(inner.connectedFrom().empty());
    EXPECT_EQ(quietCall(outer, 2), 0);
    inner.bind(&masterSnoop, &Recorder::call);
    EXPECT_EQ(quietCall(outer, 3), 0);

    // Master direction: the slave-side end draws from the destroyed master.
    auto master = std::make_unique<MasterConnector<int(int)>>();
    MasterConnector<int(int)> slaveSide;
    master->bind(&masterSnoop, &Recorder::call);
    master->connectTo(&slaveSide);
    EXPECT_EQ(slaveSide(4), 22);
    master.reset();
    EXPECT_EQ(quietCall(slaveSide, 5), 0);

    // A peer in a formed group.
    PeerConnector<int(int)> a;
    auto b = std::make_unique<PeerConnector<int(int)>>();
    Recorder rb{&trace, "b", 7};
    b->bind(&rb, &Recorder::call);
    a.connectTo(b.get());
    EXPECT_EQ(a(6), 7);
    b.reset();
    EXPECT_TRUE(a.peers().empty());
    EXPECT_EQ(quietCall(a, 7), 0);

    // Ports destroyed with their connectors.
    TestPort left;
    auto right = std::make_unique<TestPort>();
    right->read.bind(&slaveRead, &Recorder::call);
    left.connectTo(right.get());
    EXPECT_EQ(left.read(8), 11);
    right.reset();
    EXPECT_EQ(quietCall(left.read, 9), 0);
    EXPECT_TRUE(left.portConnectionChanging.peers().empty());
}

// A peer binding that dissolves its own group during the group's loop.
struct Dissolver {
    PeerConnector<int(int)>* self;
    PeerConnector<int(int)>* other;
    static int call(void* context, int) {
        auto* d = static_cast<Dissolver*>(context);
        d->self->disconnect(d->other);
        return 5;
    }
};

TEST_F(PortGraph, DissolvingAPeerGroupDuringItsCallIsSafe) {
    PeerConnector<int(int)> a, b;
    Dissolver dissolver{&a, &b};
    Recorder rb{&trace, "b", 6};
    a.bind(&dissolver, &Dissolver::call);
    b.bind(&rb, &Recorder::call);
    a.connectTo(&b);
    EXPECT_EQ(a(1), 6);  // the running call finishes over the group it started with
    EXPECT_EQ(a(2), 5);  // the next one sees a alone
    EXPECT_EQ(trace, "b:1 ");
}

// ---- Targeted invoke ----

class ListIterator : public TargetIterator {
public:
    explicit ListIterator(std::vector<InvokeBase*> targets) : targets_(std::move(targets)) {}
    InvokeBase* next(TargetIterationState& state) override {
        return state.cursor < targets_.size() ? targets_[state.cursor++] : nullptr;
    }

private:
    std::vector<InvokeBase*> targets_;
};

class ListHandler : public ConnectionHandler {
public:
    std::vector<InvokeBase*> targets;
    int builds = 0;
    std::shared_ptr<TargetIterator> makeInvocationContext(InvokeBase*, bool& valid) override {
        ++builds;
        valid = true;
        return std::make_shared<ListIterator>(targets);
    }
};

// Remembers the call id its call-id binding saw.
struct IdProbe {
    CallId seen{};
    int result;
    static int call(void* context, const CallId* id, int) {
        auto* self = static_cast<IdProbe*>(context);
        self->seen = *id;
        return self->result;
    }
};

TEST(ConnectorForwarding, DirectedForwarderReachesEveryTargetWithItsCallId) {
    IdProbe p1{{}, 1}, p2{{}, 2}, p3{{}, 3};
    SlaveConnector<int(int)> t1, t2, t3;
    t1.bindCallId(&p1, &IdProbe::call);
    t2.bindCallId(&p2, &IdProbe::call);
    t3.bindCallId(&p3, &IdProbe::call);
    ListHandler handler;
    handler.targets = {&t1, &t2, &t3};
    SlaveConnector<int(int)> forwarder;
    forwarder.handler = &handler;
    forwarder.bindForwarder();

    EXPECT_EQ(forwarder(9), 3);
    const CallId expected{static_cast<InvokeBase*>(&forwarder)->identity, kForwardedCallSequence};
    // Targets in call-id mode hand the forwarded id to their call-id bindings.
    EXPECT_EQ(p1.seen, expected);
    EXPECT_EQ(p2.seen, expected);
    EXPECT_EQ(p3.seen, expected);
    EXPECT_EQ(handler.builds, 1);

    forwarder.unbindForwarder();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(forwarder(9), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("undefined behaviour"), std::string::npos);
}

TEST(ConnectorForwarding, PeerForwarderUsesNullOwnerAndNeverForwardsTwice) {
    IdProbe probe{{}, 4};
    PeerConnector<int(int)> target, forwarder;
    target.bindCallId(&probe, &IdProbe::call);
    ListHandler handler;
    handler.targets = {&target};
    forwarder.handler = &handler;
    forwarder.bindForwarder();
    EXPECT_EQ(forwarder(1), 4);
    EXPECT_EQ(probe.seen, (CallId{nullptr, kForwardedCallSequence}));

    const CallId forwarded{nullptr, kForwardedCallSequence};
    probe.seen = CallId{};
    EXPECT_EQ(PeerConnector<int(int)>::targetedInvoke(&forwarder, &forwarded, 1), 0);
    EXPECT_EQ(probe.seen, CallId{});
}

// Its payload is emptied by a move, so a target that got a moved-from argument would show it.
struct Transaction {
    std::string data;
};
struct Mutator {
    std::vector<std::string>* seen;
    static int call(void* context, Transaction tx) {
        auto* self = static_cast<Mutator*>(context);
        self->seen->push_back(tx.data);
        tx.data = "changed";
        return static_cast<int>(self->seen->size());
    }
};

TEST(ConnectorForwarding, EachTargetGetsItsOwnCopyOfAByValueArgument) {
    std::vector<std::string> seen;
    Mutator m{&seen};
    SlaveConnector<int(Transaction)> t1, t2, forwarder;
    t1.bind(&m, &Mutator::call);
    t2.bind(&m, &Mutator::call);
    ListHandler handler;
    handler.targets = {&t1, &t2};
    forwarder.handler = &handler;
    forwarder.bindForwarder();
    EXPECT_EQ(forwarder(Transaction{"payload of a long enough text"}), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"payload of a long enough text", "payload of a long enough text"}));

    // The same through a loop over two bindings on one connector.
    seen.clear();
    SlaveConnector<int(Transaction)> both;
    both.bind(&m, &Mutator::call);
    both.bind(&m, &Mutator::call);
    EXPECT_EQ(both(Transaction{"second text, also long enough"}), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"second text, also long enough", "second text, also long enough"}));
}

TEST(ConnectorForwarding, NoTargetsGiveTheNeutralResult) {
    ListHandler handler;
    SlaveConnector<std::string(const std::string&)> text;
    text.handler = &handler;
    text.bindForwarder();
    EXPECT_EQ(text("x"), "");

    // A target of another signature is skipped, not called through the wrong type.
    SlaveConnector<int(int)> wrong;
    handler.targets = {&wrong};
    SlaveConnector<double(int)> real;
    real.handler = &handler;
    real.bindForwarder();
    EXPECT_EQ(real(1), 0.0);

    // Without a handler there is no iterator at all.
    SlaveConnector<bool()> flag;
    flag.bindForwarder();
    EXPECT_FALSE(flag());
}

} // namespace
