/*
 * Routes are invalidated, withdrawn or cut off at awkward moments, and the tests check what the
 * decision group still counts and what the access returns. The first tests drive a bare channel
 * whose endpoint runs a callback in the middle of an access, so that group calls land while the
 * route is in use. The later ones build a chain of master, mapper and terminal, one with a decoder
 * too, and unmap, delete or reset parts of it between accesses.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bus/bus_decoder.h"
#include "bus/bus_mapper.h"
#include "bus/remap_decision_group.h"
#include "bus_fixture.h"
#include "mapper_fixture.h"

using namespace pv;
using namespace bustest;

namespace {

struct CountingGroup : RemapDecisionGroup {
    int idle = 0;
    void groupIdle(const void*) override { ++idle; }
};

// Ends every access on a channel, running `during` inside it.
struct Endpoint : Channel<AccessRead>::Handler {
    // Runs while the access is still on the stack, which lets a test change the group under a
    // route in use; left empty, the access just succeeds.
    std::function<void()> during;
    Tx_Result access(DownstreamRequest<AccessRead>*, bool) override {
        if (during) during();
        return Tx_Result(tx::Success);
    }
};

struct GroupTest : ::testing::Test {
    CountingGroup group;
    Endpoint end;
    TransactionPayload payload;
    Channel<AccessRead>* channel = Channel<AccessRead>::create(TransactionAttributes{}, &end);
    ~GroupTest() override { channel->release(); }
    Tx_Result run() {
        DownstreamRequest<AccessRead> r{0x1000, &payload, channel, false};
        return channel->access(&r, false);
    }
};

TEST_F(GroupTest, InvalidateResetsInFlightRoutesAndIdlesAfterTheLastDrain) {
    group.record(channel);
    EXPECT_EQ(group.decisionsInForce(), 1u);
    end.during = [&] {
        group.invalidate();
        // Still draining: the group is not idle while the access is in flight.
        EXPECT_EQ(group.decisionsDraining(), 1u);
        EXPECT_EQ(group.idle, 0);
    };
    // The endpoint itself returned Success; the caller sees RouteReset because the route was
    // invalidated while the access was inside it.
    EXPECT_EQ(run().code, tx::RouteReset);
    EXPECT_EQ(group.decisionsDraining(), 0u);
    EXPECT_EQ(group.idle, 1);
    EXPECT_TRUE(group.hasNoDecision());
    EXPECT_FALSE(channel->isValid());
}

// Each case acts between beginRequest and requestFinished, within one access. Staleness and result
// are separate: a withdrawal makes the token stale yet the access succeeds, while an invalidation
// also turns the answer into RouteReset. The empty route is not stale, but it is not kept either.
TEST_F(GroupTest, RequestFinishingAfterInvalidationLeavesNoDecisionAndAnswersNine) {
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool stale;
        uint32_t result;
    } cases[] = {
        {"nothing", [] {}, false, tx::Success},
        {"invalidated", [&] { group.invalidate(); }, true, tx::RouteReset},
        {"withdrawn", [&] { group.withdrawAll(); }, true, tx::Success},
        {"empty route", [&] { channel->narrow(1, 0, 1, 0); }, false, tx::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The group is shared by the cases, and most of them leave the channel invalid. A new
        // channel and withdrawAll give each case a clean start, so the count of 1 or 0 below
        // belongs to its own route.
        channel->release();
        channel = Channel<AccessRead>::create(TransactionAttributes{}, &end);
        group.withdrawAll();
        bool stale = false;
        end.during = [&] {
            const RemapDecisionToken token = group.beginRequest();
            c.meanwhile();
            stale = group.requestFinished(channel, token);
        };
        EXPECT_EQ(run().code, c.result);
        EXPECT_EQ(stale, c.stale);
        const bool kept = std::string(c.what) == "nothing";
        EXPECT_EQ(group.decisionsInForce(), kept ? 1u : 0u);
        EXPECT_EQ(group.decisionsDraining(), 0u);
        EXPECT_EQ(group.requestsInProgress(), 0u);
        EXPECT_EQ(channel->isValid(), kept);
    }
}

TEST_F(GroupTest, InvalidatedRouteLeavesTheGroupAndADestroyedGroupLeavesItsRoutes) {
    group.record(channel);
    channel->invalidate(); // e.g. a map change below
    EXPECT_EQ(group.decisionsInForce(), 0u);
    EXPECT_EQ(group.idle, 1);

    Channel<AccessRead>* other = Channel<AccessRead>::create(TransactionAttributes{}, &end);
    {
        // The inner scope ends the group before the route. The route turns invalid, but the test
        // still holds its reference and has to release it.
        RemapDecisionGroup g;
        g.record(other);
    }
    EXPECT_FALSE(other->isValid());
    other->release();
}

// Master -> decoder -> mapper: ports unmapped or replaced while linked.
TEST(MapperLinks, DeletedMappingsAndMappersUnlinkBothWays) {
    BusMapSingleton::instance().forgetTopology();
    FakeTerminal t0;
    BusMaster master("top.cpu.pvbusmaster");
    BusDecoder decoder("top.decoder");
    master.pvbus_m().connectTo(&decoder.pvbus_s());
    auto mapper = std::make_unique<PVBusMapper<1, 1>>("top.mapper", nullptr);
    mapper->pvbus_m().connectTo(&t0.pvbus_s);
    kestel::Port* range = decoder.mapRange(0, 0xFFFF, 0, 0);
    range->connectTo(&mapper->pvbus_s());
    TransactionGenerator* gen = master.createTransactionGenerator();
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x100, &b));

    decoder.unmapRange(range); // the mapping goes while the mapper's port links to it
    EXPECT_TRUE(mapper->pvbus_s().busMapChanged.isUnbound());
    t0.announceBusMapChanged(0, 0x1000); // reaches nothing freed
    kestel::Port* def = decoder.mapDefault();
    def->connectTo(&mapper->pvbus_s());
    decoder.mapDefault(); // replaces the linked default
    t0.announceBusMapChanged(0, 0x1000);
    EXPECT_FALSE(gen->read8(0x100, &b)); // the new default leads nowhere

    // A mapper deleted with routes through it and links both ways.
    def = decoder.mapDefault();
    def->connectTo(&mapper->pvbus_s());
    ASSERT_TRUE(gen->read8(0x100, &b));
    mapper.reset();
    t0.announceBusMapChanged(0, 0x1000);
    // No earlier read touched page 0x2000, so this one needs a new route, and the default mapping
    // no longer has a mapper behind it.
    EXPECT_FALSE(gen->read8(0x2100, &b));
}

TEST(MapperResets, RepeatedResetsWithTrafficKeepEveryListBounded) {
    BusMapSingleton::instance().forgetTopology();
    FakeTerminal t0;
    BusMaster master("top.cpu.pvbusmaster");
    PVBusMapper<1, 1> mapper("top.mapper", nullptr);
    CountingIntermediary pass;
    TestController ctl;
    ctl.decide = [&](RemapRequest& r) {
        r.setIntermediary(&pass);
        return 0u;
    };
    master.pvbus_m().connectTo(&mapper.pvbus_s());
    mapper.pvbus_m().connectTo(&t0.pvbus_s);
    mapper.control().connectTo(&ctl);
    mapper.setResetLevel(false);
    TransactionGenerator* gen = master.createTransactionGenerator();
    uint8_t b;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(gen->read8(0x1000 * (i % 4), &b));
        ASSERT_TRUE(gen->write8(0x1000 * (i % 4), 1));
        mapper.resetPulse();
        // The rounds make 400 accesses over four pages, so handlers that survived a reset would
        // soon pass 2.
        EXPECT_LE(mapper.handlerCount(), 2u);
        EXPECT_TRUE(mapper.decisionGroup()->hasNoDecision());
    }
}

} // namespace
