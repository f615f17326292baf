#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "bus/bus_decoder.h"
#include "bus/bus_mapper.h"
#include "bus_fixture.h"
#include "framework/kestel_control_protocol.h"
#include "trace/bypass_trace_consumer.h"

using namespace pv;
using namespace bustest;

namespace {

// Records every event of one trace source as its bool fields.
struct TraceRecorder : kestel::BypassTraceConsumer {
    kestel::EventSourceBase* source;
    std::vector<std::vector<bool>> events;
    std::vector<bool> current;
    explicit TraceRecorder(kestel::EventSourceBase& s) : source(&s) { s.connectDirectConsumer(this, this, true); }
    ~TraceRecorder() override { source->connectDirectConsumer(nullptr, nullptr, false); }
    void writeBool(void*, uint32_t, bool v) override { current.push_back(v); }
    void writeU8(void*, uint32_t, uint8_t v) override { current.push_back(v != 0); }
    void endEvent(void*) override {
        events.push_back(current);
        current.clear();
    }
    void writePointer(void*, uint32_t, const void*) override {}
    void writeString(void*, uint32_t, const char*) override {}
    void writeByteArray(void*, uint32_t, const void*, uint32_t) override {}
    void writeU64(void*, uint32_t, uint64_t) override {}
    void writeS64(void*, uint32_t, int64_t) override {}
    void writeU32(void*, uint32_t, uint32_t) override {}
    void writeS32(void*, uint32_t, int32_t) override {}
    void writeU16(void*, uint32_t, uint16_t) override {}
    void writeS16(void*, uint32_t, int16_t) override {}
    void writeS8(void*, uint32_t, int8_t) override {}
    void writeChar(void*, uint32_t, char) override {}
    void attachSource(kestel::EventSourceBase*) override {}
    void detachSource(kestel::EventSourceBase*, void*) override {}
    void attachSourceQuietly(kestel::EventSourceBase*) override {}
};

// The controller side of "control": answers remap through a function.
struct TestController : PVBusMapperControl {
    std::function<uint32_t(RemapRequest&)> decide = [](RemapRequest&) { return 0u; };
    int calls = 0;
    TestController() { remap.bindMember<&TestController::onRemap>(this); }
    uint32_t onRemap(RemapRequest& r) {
        ++calls;
        return decide(r);
    }
};

// Catches the messages a component sends up its "$control".
struct MessageCatcher : kestel::KestelControlProtocol {
    std::vector<std::pair<int, std::string>> messages;
    MessageCatcher() { message.bindMember<&MessageCatcher::onMessage>(this); }
    void onMessage(const std::string& text, int32_t level) { messages.emplace_back(level, text); }
};

// Master -> mapper -> four terminals, the mapper under a test controller.
struct MapperRig {
    MapperRig() : master("top.cpu.pvbusmaster"), mapper("top.mapper", nullptr) {
        BusMapSingleton::instance().forgetTopology();
        for (int i = 0; i < 4; ++i) terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i)));
        master.pvbus_m().connectTo(&mapper.pvbus_s());
        for (int i = 0; i < 4; ++i) mapper.pvbus_m(i).connectTo(&terminals[i]->pvbus_s);
        mapper.control().connectTo(&controller);
        mapper.setResetLevel(false); // the initial reset, before traffic
        gen = master.createTransactionGenerator();
        rc = master.createRandomContextTransactionGenerator();
    }
    FakeTerminal& t(int i) { return *terminals[i]; }
    std::vector<std::unique_ptr<FakeTerminal>> terminals;
    BusMaster master;
    PVBusMapper<1, 64> mapper;
    TestController controller;
    TransactionGenerator* gen = nullptr;
    RandomContextTransactionGenerator* rc = nullptr;
};

struct MapperTest : ::testing::Test, MapperRig {};

TEST_F(MapperTest, RemapAnswerSelectsPortOrSharedEndpoint) {
    struct Case {
        uint32_t answer;
        bool ok;
        int terminal; // -1: none reached
    } cases[] = {
        {0, true, 0}, {3, true, 3}, {63, false, -1} /* unconnected port aborts */, {64, false, -1},
        {0xFFFFFFFFu, false, -1}, {0xFFFFFFFEu, true, -1}, {1000, false, -1},
    };
    uint64_t page = 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        controller.decide = [&](RemapRequest&) { return c.answer; };
        int before[4];
        for (int i = 0; i < 4; ++i) before[i] = t(i).builds + t(i).cached;
        uint32_t v = 0xAAAAAAAA;
        EXPECT_EQ(gen->read32(page, &v), c.ok);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(t(i).builds + t(i).cached - before[i], i == c.terminal ? 1 : 0);
        page += 0x1000;
    }
}

TEST(MapperUncontrolled, EveryAccessLeavesThroughPortZeroUnchanged) {
    FakeTerminal t0;
    BusMaster master("top.cpu.pvbusmaster");
    PVBusMapper<1, 1> modifier("top.modifier", nullptr);
    master.pvbus_m().connectTo(&modifier.pvbus_s());
    modifier.pvbus_m().connectTo(&t0.pvbus_s);
    TransactionGenerator* gen = master.createTransactionGenerator();
    gen->setNonSecure(true);
    uint8_t b = 0;
    ASSERT_TRUE(gen->read8(0x1234, &b));
    EXPECT_EQ(b, t0.mem[0x1234]);
    EXPECT_TRUE(t0.last_attributes.isNonSecure());
    ASSERT_TRUE(gen->read8(0x1235, &b)); // cached: the modifier is off the route
    EXPECT_EQ(t0.cached, 1);
}

TEST_F(MapperTest, AddressMoveAppliesToFirstAndCachedAccessesAndWindowFlagRule) {
    controller.decide = [](RemapRequest& r) {
        r.setAddress(r.getAddress() + 0x4000);
        return 1u;
    };
    RecordingObserver obs;
    gen->setBusMasterObserver(&obs);
    EXPECT_FALSE(mapper.pageWindowFlag());
    uint8_t b = 0;
    ASSERT_TRUE(gen->read8(0x1010, &b));
    EXPECT_EQ(b, t(1).mem[0x5010]);
    EXPECT_TRUE(mapper.pageWindowFlag());
    ASSERT_TRUE(gen->read8(0x1FFF, &b)); // cached route, same translation
    EXPECT_EQ(b, t(1).mem[0x5FFF]);
    EXPECT_EQ(controller.calls, 1);
    ASSERT_TRUE(gen->read8(0x2000, &b)); // next page: decided again
    EXPECT_EQ(controller.calls, 2);

    // A change below a page-window route may sit under any upstream address.
    t(1).announceBusMapChanged(0x1000, 0x1000);
    ASSERT_FALSE(obs.revokes.empty());
    EXPECT_EQ(obs.revokes.back().low, 0u);
    EXPECT_EQ(obs.revokes.back().high, ~uint64_t(0) - 1);
    EXPECT_FALSE(mapper.pageWindowFlag());
    // With no window route made since, it passes unchanged.
    t(1).announceBusMapChanged(0x1000, 0x1000);
    EXPECT_EQ(obs.revokes.back().low, 0x1000u);
    EXPECT_EQ(obs.revokes.back().high, 0x1FFFu);

    // No-window routes leave the flag alone.
    controller.decide = [](RemapRequest& r) {
        r.setNoWindow();
        return 0u;
    };
    ASSERT_TRUE(gen->read8(0x9000, &b));
    EXPECT_FALSE(mapper.pageWindowFlag());
    gen->setBusMasterObserver(nullptr);
}

TEST(RemapTables, ChoiceFollowsCoherencyOfBothSides) {
    TransactionAttributes plain, coherent;
    coherent.flags = (1u << attr::ShareabilityShift) | 0x4u;
    struct Case {
        bool identity, noWindow;
        TransactionAttributes in, now;
        const uint8_t* table;
    } cases[] = {
        {true, false, plain, plain, remapTableC()},   {false, false, coherent, plain, remapTableA()},
        {false, false, plain, coherent, remapTableB()}, {false, true, coherent, coherent, remapTableB()},
        {false, false, coherent, coherent, nullptr},  {false, false, plain, plain, nullptr},
    };
    for (const Case& c : cases) {
        RemapRequestAttributes r;
        r.identity_translation = c.identity;
        r.no_window = c.noWindow;
        r.incoming_attributes = &c.in;
        r.attributes = c.now;
        EXPECT_EQ(remapTableFor(r), c.table);
    }
    struct Op {
        uint8_t op, a, b, c;
    } ops[] = {{0, 0, 1, 0}, {5, 0, 1, 5}, {6, 6, 6, 6}, {8, 8, 8, 7}, {9, 21, 21, 9}, {11, 11, 12, 11},
               {16, 11, 12, 16}, {17, 21, 21, 17}, {23, 23, 23, 23}};
    for (const Op& o : ops) {
        SCOPED_TRACE(int(o.op));
        EXPECT_EQ(remapTableA()[o.op], o.a);
        EXPECT_EQ(remapTableB()[o.op], o.b);
        EXPECT_EQ(remapTableC()[o.op], o.c | 0xC0); // C keeps both response bits
    }
}

TEST_F(MapperTest, ForwardNowAndCompleteWithResult) {
    // Forwarded with identity translation: the controller sees operation 8 as 7,
    // the access goes on, and the master gets its own operation back.
    uint32_t seen = 0;
    controller.decide = [&](RemapRequest& r) {
        r.setIdentityTranslation();
        seen = r.forwardNow()->payload->ace_operation;
        return 2u;
    };
    OperationHeader h;
    h.ace_operation = MakeInvalid;
    uint8_t data[4] = {};
    AccessDescriptor d;
    d.data = data;
    d.log2_beat_size = 2;
    EXPECT_TRUE(rc->write(TransactionAttributes{}, &h, 0x3000, &d).isOK());
    EXPECT_EQ(seen, uint32_t(CleanInvalid));
    EXPECT_EQ(t(2).builds, 1);

    // Completed without forwarding: the result comes back, no port is reached,
    // and response bits 2 and 3 come back cleared.
    controller.decide = [](RemapRequest& r) {
        r.completeWithResult(Tx_Result(tx::ExclusiveFailed));
        return 0u;
    };
    OperationHeader h2;
    h2.ace_operation = ReadNoSnoop;
    h2.response_flags = 0x0F;
    d.log2_beat_size = 2;
    EXPECT_EQ(rc->read(TransactionAttributes{}, &h2, 0x7000, &d).code, tx::ExclusiveFailed);
    EXPECT_EQ(t(0).builds, 0);
    EXPECT_EQ(h2.response_flags & 0x0C, 0);
    EXPECT_EQ(mapper.decisionGroup()->decisionsInForce(), 1u); // only the write route
}

// Counts what it sees and passes every access on.
struct CountingIntermediary : RemapTransactionIntermediary {
    int reads = 0, writes = 0;
    uint32_t refuse_writes = 0;
    void handleRead(Tx_Result& r, uint64_t a, const ReadTransaction& d, Continuation<ReadTransaction>& next) override {
        ++reads;
        next.forward(r, a, d);
    }
    void handleWrite(Tx_Result& r, uint64_t a, const WriteTransaction& d,
                     Continuation<WriteTransaction>& next) override {
        ++writes;
        if (refuse_writes) {
            r = Tx_Result(refuse_writes);
            return;
        }
        next.forward(r, a, d);
    }
};

TEST_F(MapperTest, IntermediarySeesEveryAccessAndAttributeChangesReachDownstream) {
    auto inter = std::make_unique<CountingIntermediary>();
    t(0).grant = true;
    controller.decide = [&](RemapRequest& r) {
        r.setIntermediary(inter.get());
        r.modifyAttributes().flags |= attr::NonSecure;
        return 0u;
    };
    uint8_t b = 0;
    for (uint64_t a : {0x1000u, 0x1004u, 0x1008u}) ASSERT_TRUE(gen->read8(a, &b));
    EXPECT_EQ(inter->reads, 3);
    EXPECT_EQ(controller.calls, 1); // decided once, then cached behind the handler
    EXPECT_TRUE(t(0).last_attributes.isNonSecure());
    EXPECT_FALSE(gen->servedFromMemory()); // no grant crosses a remapping handler
    MemoryRegionGrant g;
    EXPECT_FALSE(rc->probe(false, TransactionAttributes{}, nullptr, 0x1000, &g));

    inter->refuse_writes = tx::Error;
    EXPECT_FALSE(gen->write8(0x1000, 1));
    EXPECT_EQ(inter->writes, 1);

    // The intermediary goes: its routes no longer reach it.
    inter.reset();
    ASSERT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(controller.calls, 3); // read and write were decided again
}

TEST_F(MapperTest, ResetAssertDuringAccessAnswersNineAndTracesDeadlock) {
    CountingIntermediary inter;
    controller.decide = [&](RemapRequest& r) {
        r.setIntermediary(&inter);
        return 0u;
    };
    TraceRecorder deadlocks(mapper.deadlock_trace);
    TraceRecorder active(mapper.active_during_reset_trace);
    uint8_t b = 0;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    RecordingObserver obs;
    gen->setBusMasterObserver(&obs);
    t(0).during = [&] { mapper.setResetLevel(true); };
    EXPECT_FALSE(gen->read8(0x1000, &b));
    EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(gen)->lastResult().code, tx::RouteReset);
    // Downstream of the handler only the intermediary counter moved.
    ASSERT_EQ(deadlocks.events.size(), 1u);
    EXPECT_EQ(deadlocks.events[0], (std::vector<bool>{true, false, false}));
    t(0).during = nullptr;

    // In reset: accesses are carried out and reported, debug ones are not.
    EXPECT_TRUE(gen->read8(0x2000, &b));
    EXPECT_EQ(active.events.size(), 1u);
    EXPECT_TRUE(gen->read8(0x2000, &b, true));
    EXPECT_EQ(active.events.size(), 1u);

    // Asserting again changes nothing; a deassert then an assert revokes again.
    const uint32_t rev = mapper.decisionGroup()->revision();
    mapper.setResetLevel(true);
    EXPECT_EQ(mapper.decisionGroup()->revision(), rev);
    mapper.resetPulse();
    EXPECT_EQ(mapper.decisionGroup()->revision(), rev); // already asserted: only deasserts
    mapper.resetPulse();
    EXPECT_EQ(mapper.decisionGroup()->revision(), rev + 1);
    EXPECT_FALSE(mapper.resetAsserted());
    gen->setBusMasterObserver(nullptr);
}

TEST(MapperReset, InitialResetAfterTrafficIsFatalAndFirstPulseCreatesTheGroup) {
    FakeTerminal t0;
    BusMaster master("top.cpu.pvbusmaster");
    PVBusMapper<1, 1> modifier("top.modifier", nullptr);
    MessageCatcher catcher;
    catcher.connectTo(&modifier.controlPort());
    master.pvbus_m().connectTo(&modifier.pvbus_s());
    modifier.pvbus_m().connectTo(&t0.pvbus_s);
    uint8_t b;
    ASSERT_TRUE(master.createTransactionGenerator()->read8(0x10, &b));
    EXPECT_EQ(modifier.decisionGroup(), nullptr);
    modifier.resetPulse();
    ASSERT_EQ(catcher.messages.size(), 1u);
    EXPECT_EQ(catcher.messages[0].first, -2);
    EXPECT_EQ(catcher.messages[0].second,
              "top.modifier - Initial reset is after bus transactions have been observed at the slave port.\n");
    ASSERT_NE(modifier.decisionGroup(), nullptr);
    EXPECT_EQ(modifier.decisionGroup()->revision(), 1u);
    EXPECT_FALSE(modifier.resetAsserted());

    PVBusMapper<1, 1> quiet("top.quiet", nullptr);
    MessageCatcher c2;
    c2.connectTo(&quiet.controlPort());
    quiet.resetPort().setValue(kestel::Signal::Clear); // a first call that deasserts only creates the group
    EXPECT_TRUE(c2.messages.empty());
    EXPECT_NE(quiet.decisionGroup(), nullptr);
    EXPECT_EQ(quiet.decisionGroup()->revision(), 0u);
    quiet.resetPort().setValue(kestel::Signal::Set);
    EXPECT_TRUE(quiet.resetAsserted());
}

// A gate that allows or refuses by a register, and withdraws what it decided
// when the register changes.
struct TestGate : TestController {
    bool allow = true;
    TestGate() {
        decide = [this](RemapRequest&) { return allow ? 0u : RemapAbort; };
    }
    void set(bool a) {
        if (a == allow) return;
        allow = a;
        allBusMapChanging();
    }
};

TEST(MapperGate, FlipToRefuseTakesEffectOnNextAccessAndRevokesGrants) {
    FakeTerminal t0;
    t0.grant = true;
    BusMaster master("top.cpu.pvbusmaster");
    PVBusMapper<1, 1> modifier("top.gate.pvbusmodifier", nullptr);
    TestGate gate;
    master.pvbus_m().connectTo(&modifier.pvbus_s());
    modifier.pvbus_m().connectTo(&t0.pvbus_s);
    modifier.control().connectTo(&gate);
    modifier.setResetLevel(false);
    TransactionGenerator* gen = master.createTransactionGenerator();
    auto* rc = master.createRandomContextTransactionGenerator();
    RecordingObserver obs;
    rc->setBusMasterObserver(&obs);

    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    MemoryRegionGrant g;
    ASSERT_TRUE(rc->probe(false, TransactionAttributes{}, nullptr, 0x2000, &g));
    ASSERT_NE(g.pointer, nullptr);
    EXPECT_EQ(modifier.decisionGroup()->decisionsInForce(), 2u);

    gate.set(false);
    // The grant holder is told over the whole map, so its pointer is gone.
    ASSERT_FALSE(obs.revokes.empty());
    EXPECT_LE(obs.revokes.back().low, g.low);
    EXPECT_GE(obs.revokes.back().high, g.high);
    EXPECT_EQ(modifier.decisionGroup()->decisionsInForce(), 0u);
    EXPECT_FALSE(gen->read8(0x1000, &b));
    MemoryRegionGrant g2;
    EXPECT_FALSE(rc->probe(false, TransactionAttributes{}, nullptr, 0x2000, &g2));

    gate.set(true);
    EXPECT_TRUE(gen->read8(0x1000, &b));
    rc->setBusMasterObserver(nullptr);
}

TEST_F(MapperTest, InvalidationFromInsideRemapDoesNotDisturbTheAccess) {
    controller.decide = [&](RemapRequest&) {
        controller.allBusMapChanging(); // the controller changes its mind mid-decision
        return 1u;
    };
    uint8_t b;
    EXPECT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(b, t(1).mem[0x1000]);
    // The decision went stale while it was made: the route is not kept.
    EXPECT_EQ(mapper.decisionGroup()->decisionsInForce(), 0u);
    EXPECT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(controller.calls, 2);
}

TEST(MapperEndpoints, SharedOnceAndUnboundWhenTheLastMapperGoes) {
    ASSERT_EQ(SharedMapperEndpoints::liveMappers(), 0u);
    auto m1 = std::make_unique<PVBusMapper<1, 64>>("a", nullptr);
    Bus* abort = SharedMapperEndpoints::abortPort();
    ASSERT_NE(abort, nullptr);
    auto m2 = std::make_unique<PVBusMapper<1, 1>>("b", nullptr);
    EXPECT_EQ(SharedMapperEndpoints::abortPort(), abort);
    EXPECT_EQ(SharedMapperEndpoints::liveMappers(), 2u);
    m1.reset();
    m2.reset();
    EXPECT_EQ(SharedMapperEndpoints::abortPort(), nullptr);

    // A later platform gets endpoints of its own that still answer.
    BusMaster master("top.cpu.pvbusmaster");
    PVBusMapper<1, 1> m3("c", nullptr);
    TestController ctl;
    master.pvbus_m().connectTo(&m3.pvbus_s());
    m3.control().connectTo(&ctl);
    TransactionGenerator* gen = master.createTransactionGenerator();
    uint8_t b;
    ctl.decide = [](RemapRequest&) { return RemapAbort; };
    EXPECT_FALSE(gen->read8(0x10, &b));
    ctl.decide = [](RemapRequest&) { return RemapIgnore; };
    EXPECT_TRUE(gen->read8(0x2010, &b));
}

void makeMapperWithUnknownValue() {
    dup2(2, 1);
    const kestel::Params bad{{"handling_of_dvm_messages_from_upstream", "Forward"}};
    PVBusMapper<1, 1> m("m", nullptr, bad);
}

TEST(MapperParameters, UnknownValueIsFatal) {
    EXPECT_EQ(parseHandlingMode("handle"), HandlingHandle);
    EXPECT_EQ(parseHandlingMode("terminate"), HandlingTerminate);
    EXPECT_EQ(parseHandlingMode("Forward"), HandlingError);
    // The message goes to standard output when nothing takes it.
    EXPECT_DEATH(makeMapperWithUnknownValue(), "Parameter 'handling_of_dvm_messages_from_upstream' is an "
                                               "unknown value 'Forward'\nAllowed values are:-\n");
}

} // namespace
