#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "bus/bus_decoder.h"
#include "bus/bus_mapper.h"
#include "bus_fixture.h"
#include "mapper_fixture.h"
#include "slave_fixture.h"
#include "framework/kestel_control_protocol.h"
#include "trace/bypass_trace_consumer.h"

using namespace pv;
using namespace bustest;

namespace {

// Master -> mapper -> terminals on ports 0 to 3 and on the last port, 63;
// the mapper under a test controller.
struct MapperRig {
    static constexpr unsigned kPorts[] = {0, 1, 2, 3, 63};
    MapperRig() : master("top.cpu.pvbusmaster"), mapper("top.mapper", nullptr) {
        BusMapSingleton::instance().forgetTopology();
        for (unsigned port : kPorts) {
            terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(port)));
            mapper.pvbus_m(port).connectTo(&terminals.back()->pvbus_s);
        }
        master.pvbus_m().connectTo(&mapper.pvbus_s());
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
        {0, true, 0},   {3, true, 3},       {63, true, 4}, {62, false, -1} /* unconnected port aborts */,
        {64, false, -1}, {0xFFFFFFFFu, false, -1}, {0xFFFFFFFEu, true, -1}, {1000, false, -1},
    };
    uint64_t page = 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        controller.decide = [&](RemapRequest&) { return c.answer; };
        int before[5];
        for (int i = 0; i < 5; ++i) before[i] = t(i).builds + t(i).cached;
        uint32_t v = 0xAAAAAAAA;
        EXPECT_EQ(gen->read32(page, &v), c.ok);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t(i).builds + t(i).cached - before[i], i == c.terminal ? 1 : 0);
        page += 0x1000;
    }
}

// Discovery sees through the mapper: the probe is answered without asking the
// controller, and each connected master port is explored with a probe of its own.
TEST_F(MapperTest, DiscoveryProbesEveryPortWithoutAskingTheController) {
    master.componentReset(0);
    EXPECT_EQ(controller.calls, 0);
    EXPECT_EQ(mapper.busNode().name(), "top.mapper");
    EXPECT_EQ(mapper.busNode().kind(), 4u);
    std::vector<BusNode*> reached;
    for (BusLink* l : mapper.busNode().downstream())
        if (l->slave) reached.push_back(l->slave);
    ASSERT_EQ(reached.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t(i).probes, 1);
        EXPECT_EQ(t(i).builds, 0);
        EXPECT_EQ(reached[i], &t(i).node);
    }
    uint8_t b;
    EXPECT_TRUE(gen->read8(0x1000, &b)); // afterwards accesses are decided as before
    EXPECT_EQ(controller.calls, 1);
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
    t(2).grant = true;
    EXPECT_TRUE(rc->write(TransactionAttributes{}, &h, 0x3000, &d).isOK());
    EXPECT_EQ(seen, uint32_t(CleanInvalid));
    EXPECT_EQ(h.ace_operation, uint32_t(MakeInvalid));
    EXPECT_EQ(t(2).builds, 1);
    // It sees every access: the route is not kept, and no grant passes it.
    d.grant = nullptr;
    EXPECT_TRUE(rc->write(TransactionAttributes{}, &h, 0x3004, &d).isOK());
    EXPECT_EQ(controller.calls, 2);
    EXPECT_EQ(t(2).builds, 2);
    MemoryRegionGrant g;
    EXPECT_FALSE(rc->probe(true, TransactionAttributes{}, nullptr, 0x3000, &g));
    EXPECT_EQ(controller.calls, 3);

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
    EXPECT_EQ(mapper.decisionGroup()->decisionsInForce(), 0u); // neither kind of route is kept
}

// Which answers leave a route that later accesses take without the mapper.
TEST_F(MapperTest, OnlyAPlainAnswerLeavesACachedRoute) {
    struct ReadObserver : Channel<AccessRead>::Observer {
        int invalidated = 0;
        void channelInvalidated(Channel<AccessRead>*) override { ++invalidated; }
    } observer;
    struct Case {
        const char* what;
        std::function<void(RemapRequest&)> decide;
        bool cached;
    } cases[] = {
        {"plain answer", [](RemapRequest&) {}, true},
        {"invalidate route", [](RemapRequest& r) { r.setInvalidateRoute(); }, false},
        {"forwarded now", [](RemapRequest& r) { r.forwardNow(); }, false},
        {"completed", [](RemapRequest& r) { r.completeWithResult(Tx_Result(tx::Success)); }, false},
        {"read observer", [&](RemapRequest& r) { r.setReadObserver(&observer); }, false},
    };
    uint64_t page = 0x20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page += 0x1000;
        controller.decide = [&](RemapRequest& r) {
            c.decide(r);
            return 0u;
        };
        const int calls = controller.calls;
        uint8_t b;
        ASSERT_TRUE(gen->read8(page, &b));
        ASSERT_TRUE(gen->read8(page + 4, &b));
        EXPECT_EQ(controller.calls - calls, c.cached ? 1 : 2);
    }
    EXPECT_EQ(observer.invalidated, 2); // told when each route it watched went
}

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

// A node may carry out a handler's downstream accesses itself; only then do
// direct-memory grants from downstream cross the handler, and only while the
// handler stays on its route.
TEST_F(MapperTest, ReplacementContextCarriesGrantsAcrossAHandler) {
    struct Context : RemapContext {
        int calls = 0;
        Tx_Result performAccess(ChannelHandlerBase& h, uint64_t a, TransactionPayload* p) override {
            ++calls;
            return h.accessThroughContext(a, p);
        }
    } context;
    struct Listener : ChannelHandlerObserver {
        std::vector<std::vector<bool>> told;
        void channelDeadlock(bool m, bool i, bool s) override { told.push_back({m, i, s}); }
    } listener;
    t(0).grant = true;
    controller.decide = [](RemapRequest& r) {
        r.modifyAttributes().flags |= attr::Privileged;
        return 0u;
    };
    MemoryRegionGrant g;
    EXPECT_FALSE(rc->probe(false, TransactionAttributes{}, nullptr, 0x1000, &g));
    ASSERT_EQ(mapper.handlerCount(), 1u);
    mapper.forEachHandler([&](ChannelHandlerBase* h) {
        h->setReplacementContext(&context);
        h->setDeadlockListener(&listener);
    });
    ASSERT_TRUE(rc->probe(false, TransactionAttributes{}, nullptr, 0x1000, &g));
    EXPECT_EQ(g.pointer, &t(0).mem[g.low]);
    EXPECT_LE(g.low, 0x1000u);
    EXPECT_GE(g.high, 0x1FFFu);
    EXPECT_EQ(context.calls, 1);
    EXPECT_TRUE(t(0).last_attributes.flags & attr::Privileged);

    t(0).during = [&] { mapper.setResetLevel(true); };
    EXPECT_EQ(rc->probe(false, TransactionAttributes{}, nullptr, 0x1000, &g), false);
    t(0).during = nullptr;
    EXPECT_EQ(listener.told, (std::vector<std::vector<bool>>{{true, false, false}}));
    mapper.setResetLevel(false);

    // The reset dropped the route; the new handler has no context of its own.
    EXPECT_FALSE(rc->probe(false, TransactionAttributes{}, nullptr, 0x1000, &g));
    EXPECT_EQ(context.calls, 2);
}

TEST_F(MapperTest, InResetAccessesAreCarriedOutAndReportedAndOnlyAnAssertEdgeRevokes) {
    TraceRecorder active(mapper.active_during_reset_trace);
    uint8_t b = 0;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    EXPECT_TRUE(active.events.empty());
    mapper.setResetLevel(true);

    // In reset: accesses are carried out and reported, debug ones are not.
    EXPECT_TRUE(gen->read8(0x2000, &b));
    EXPECT_EQ(b, t(0).mem[0x2000]);
    EXPECT_EQ(active.events.size(), 1u);
    EXPECT_TRUE(gen->read8(0x2000, &b, true));
    EXPECT_EQ(active.events.size(), 1u);
    EXPECT_TRUE(gen->write8(0x3000, 1));
    EXPECT_EQ(active.events.size(), 2u);

    // Asserting again changes nothing; a deassert then an assert revokes again.
    const uint32_t rev = mapper.decisionGroup()->revision();
    mapper.setResetLevel(true);
    EXPECT_EQ(mapper.decisionGroup()->revision(), rev);
    mapper.resetPulse();
    EXPECT_EQ(mapper.decisionGroup()->revision(), rev); // already asserted: only deasserts
    mapper.resetPulse();
    EXPECT_EQ(mapper.decisionGroup()->revision(), rev + 1);
    EXPECT_FALSE(mapper.resetAsserted());
    EXPECT_TRUE(gen->read8(0x2000, &b));
    EXPECT_EQ(active.events.size(), 2u);
}

// An assert edge while an access is under way on a route the mapper decided:
// the access answers 9, and when the mapper sits on the route (a handler of
// its own continues it) the downstream side answers 9 too and the mapper
// traces the potential deadlock.
// The reset withdraws the master's route while the access is on it: the
// master hears of it through its observer (interconnect reset, and slave
// reset where the mapper's handler sits on the route), and the mapper traces
// what it sees of the reset on its own route downstream.
TEST_F(MapperTest, ResetEdgeDuringAnAccessAnswersNineAndWarnsBothSides) {
    CountingIntermediary inter;
    using Flags = std::vector<std::vector<bool>>;
    struct Case {
        const char* what;
        std::function<void(RemapRequest&)> decide;
        Flags master; // what the master's observer is told
        Flags traced; // the mapper's deadlock events on a cached route; none while its
                      // own downstream route is still being built
    } cases[] = {
        {"plain route", [](RemapRequest&) {}, {{false, true, false}}, {}},
        {"attribute change", [](RemapRequest& r) { r.modifyAttributes().flags |= attr::NonSecure; },
         {{false, true, true}}, {{true, false, false}}},
        {"intermediary", [&](RemapRequest& r) { r.setIntermediary(&inter); }, {{false, true, true}},
         {{true, false, false}}},
    };
    RecordingObserver obs;
    gen->setBusMasterObserver(&obs);
    uint64_t page = 0x10000;
    for (const Case& c : cases) {
        for (bool building : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (building ? ", while the route is built" : ", on a cached route"));
            page += 0x1000;
            mapper.setResetLevel(false);
            controller.decide = [&](RemapRequest& r) {
                c.decide(r);
                return 0u;
            };
            TraceRecorder deadlocks(mapper.deadlock_trace);
            obs.deadlocks.clear();
            uint8_t b = 0;
            if (!building) {
                ASSERT_TRUE(gen->read8(page, &b));
            }
            t(0).during = [&] { mapper.setResetLevel(true); };
            EXPECT_FALSE(gen->read8(page, &b));
            t(0).during = nullptr;
            EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(gen)->lastResult().code, tx::RouteReset);
            Flags told;
            for (const RecordingObserver::Deadlock& d : obs.deadlocks) told.push_back({d.m, d.i, d.s});
            EXPECT_EQ(told, c.master);
            EXPECT_EQ(deadlocks.events, building ? Flags{} : c.traced);
            // The route was dropped: the next access is decided again and succeeds.
            const int calls = controller.calls;
            EXPECT_TRUE(gen->read8(page, &b));
            EXPECT_EQ(controller.calls, calls + 1);
        }
    }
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

TEST_F(MapperTest, InvalidationFromInsideRemapDoesNotDisturbTheAccess) {
    controller.decide = [&](RemapRequest&) {
        controller.allBusMapChanging(); // the controller changes its mind mid-decision
        return 1u;
    };
    uint8_t b = 0;
    EXPECT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(b, t(1).mem[0x1000]);
    // The decision went stale while it was made: the route is not kept.
    EXPECT_EQ(mapper.decisionGroup()->decisionsInForce(), 0u);
    EXPECT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(controller.calls, 2);
}

// Calls into the test from inside a revoke the bus is delivering.
struct ReactingObserver : BusMasterObserver {
    std::function<void()> once;
    void revoke(uint64_t, uint64_t) override {
        if (auto f = std::move(once)) {
            once = nullptr;
            f();
        }
    }
    void deadlock(bool, bool, bool) override {}
};

// Changes made from inside a call the mapper is running: a controller that
// hands over to another inside remap, and routes released and made while an
// intermediary or the mapper walks its handlers.
TEST_F(MapperTest, ChangesFromInsideRunningCallsDoNotDisturbThem) {
    TestController successor;
    successor.decide = [](RemapRequest&) { return 2u; };
    controller.decide = [&](RemapRequest&) {
        mapper.control().disconnect(&controller);
        mapper.control().connectTo(&successor);
        return 1u;
    };
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(b, t(1).mem[0x1000]);
    ASSERT_TRUE(gen->read8(0x2000, &b));
    EXPECT_EQ(b, t(2).mem[0x2000]);
    EXPECT_EQ(controller.calls, 1);
    EXPECT_EQ(successor.calls, 1);

    // Pages 0x10000-0x12FFF pass `first`, 0x13000-0x15FFF `second`, the rest `third`.
    auto first = std::make_unique<CountingIntermediary>(), second = std::make_unique<CountingIntermediary>();
    CountingIntermediary third;
    successor.decide = [&](RemapRequest& r) {
        const uint64_t page = (r.getAddress() >> 12) - 0x10;
        r.setIntermediary(page < 3 && first ? first.get() : page < 6 && second ? second.get() : &third);
        return 0u;
    };
    for (uint64_t a = 0x10000; a < 0x16000; a += 0x1000) ASSERT_TRUE(gen->read8(a, &b));
    EXPECT_EQ(mapper.handlerCount(), 6u);
    // While `first` releases its routes, the master deletes `second` and
    // makes a route through `third`.
    ReactingObserver obs;
    gen->setBusMasterObserver(&obs);
    obs.once = [&] {
        second.reset();
        EXPECT_TRUE(gen->read8(0x18000, &b));
    };
    first.reset();
    EXPECT_EQ(mapper.handlerCount(), 1u);
    EXPECT_EQ(third.privateState()->handlerCount(), 1u);
    for (uint64_t a = 0x10000; a < 0x16000; a += 0x1000) ASSERT_TRUE(gen->read8(a, &b));
    EXPECT_EQ(third.reads, 7);
    EXPECT_EQ(mapper.handlerCount(), 7u);
    gen->setBusMasterObserver(nullptr);
}

TEST(MapperLifetime, DeletingTheMapperSurvivesIntermediariesDeletedFromInside) {
    BusMapSingleton::instance().forgetTopology();
    FakeTerminal t0;
    BusMaster master("top.cpu.pvbusmaster");
    auto mapper = std::make_unique<PVBusMapper<1, 1>>("top.mapper", nullptr);
    auto a = std::make_unique<CountingIntermediary>(), b = std::make_unique<CountingIntermediary>();
    TestController ctl;
    ctl.decide = [&](RemapRequest& r) {
        r.setIntermediary(r.getAddress() < 0x3000 ? a.get() : b.get());
        return 0u;
    };
    master.pvbus_m().connectTo(&mapper->pvbus_s());
    mapper->pvbus_m().connectTo(&t0.pvbus_s);
    mapper->control().connectTo(&ctl);
    mapper->setResetLevel(false);
    TransactionGenerator* gen = master.createTransactionGenerator();
    uint8_t v;
    for (uint64_t addr = 0; addr < 0x6000; addr += 0x1000) ASSERT_TRUE(gen->read8(addr, &v));
    ASSERT_EQ(mapper->handlerCount(), 6u);
    // The first route the mapper releases makes the master delete `b`, whose
    // routes sit further on in the list the mapper is walking.
    ReactingObserver obs;
    gen->setBusMasterObserver(&obs);
    obs.once = [&] { b.reset(); };
    mapper.reset();
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(a->privateState()->handlerCount(), 0u);
    gen->setBusMasterObserver(nullptr);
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

// With a simulation context the mapper has a debug view, under its own name,
// through which trace plug-ins find its two sources; without one it has none.
TEST(MapperDebugView, CarriesTheTraceSourcesUnderTheMapperTypeName) {
    slavetest::NullContext context;
    PVBusMapper<1, 1> plain("plain", nullptr);
    EXPECT_EQ(plain.debugView(), nullptr);
    EXPECT_TRUE(plain.dexamMap().empty());
    auto check = [](auto mapper) {
        ASSERT_NE(mapper->debugView(), nullptr);
        ASSERT_EQ(mapper->dexamMap().count("top.mapper"), 1u);
        auto* dexam = static_cast<veyapi::Dexam*>(
            mapper->dexamMap().at("top.mapper")->ObtainInterface("veyapi.Dexam2", 0, nullptr));
        ASSERT_EQ(dexam, mapper->debugView());
        veyapi::DexamTargetInfo_t info;
        ASSERT_EQ(dexam->DexamGetTargetInfo(&info), veyapi::DEXAM_STATUS_OK);
        EXPECT_STREQ(info.targetName, "PVBusMapper");
        EXPECT_STREQ(info.version, "11.3.30");
        auto* trace = static_cast<Sylt::v1::ComponentTraceInterface*>(
            dexam->ObtainInterface("ComponentTraceInterface1", 2, nullptr));
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->traceSourceCount(), 2u);
        EXPECT_NE(trace->traceSourceByName("ArchMsg.Warning.BusDeadlockDetected"), nullptr);
        EXPECT_NE(trace->traceSourceByName("ArchMsg.Error.BusActiveDuringReset"), nullptr);
    };
    check(PVBusMapperFactory::instantiate("top.mapper", &context, {}));
    check(PVBusModifierFactory::instantiate("top.mapper", &context, {}));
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
