#include <gtest/gtest.h>

#include <functional>

#include "bus_fixture.h"

using namespace pv;
using bustest::RecordingObserver;

namespace {

using RC = Channel<AccessRead>;

// A handler that runs a test's code inside the access.
struct FnHandler : RC::Handler {
    std::function<Tx_Result(RC::Request*)> fn;
    Tx_Result access(RC::Request* r, bool) override { return fn ? fn(r) : Tx_Result(tx::Success); }
};

struct EmptyWatcher : RC::DestroyedAndEmptyObserver, RC::Observer {
    int empties = 0, invalidations = 0;
    void destroyedAndEmpty(RC*) override { ++empties; }
    void channelInvalidated(RC*) override { ++invalidations; }
};

TEST(Channel, NarrowIntersectsAndTranslates) {
    struct Case {
        uint64_t in_lo, in_hi, out_lo;
        uint64_t low, high, dlow, dhigh;
    } cases[] = {
        {0x1000, 0x1FFF, 0x1000, 0x1000, 0x1FFF, 0x1000, 0x1FFF},  // identity page
        {0x1000, 0x1FFF, 0x8000, 0x1000, 0x1FFF, 0x8000, 0x8FFF},  // moved page
        {1, 0, 0, 1, 0, 1, 0},                                     // empty input range
    };
    FnHandler h;
    for (const Case& c : cases) {
        RC* ch = RC::create(TransactionAttributes{}, &h);
        ch->narrow(c.in_lo, c.in_hi, c.out_lo, c.out_lo + (c.in_hi - c.in_lo));
        EXPECT_EQ(ch->low(), c.low);
        EXPECT_EQ(ch->high(), c.high);
        EXPECT_EQ(ch->downstreamLow(), c.dlow);
        EXPECT_EQ(ch->downstreamHigh(), c.dhigh);
        ch->release();
    }
    // A second node narrows in the first one's downstream addresses.
    RC* ch = RC::create(TransactionAttributes{}, &h);
    ch->narrow(0x10000, 0x1FFFF, 0, 0xFFFF);   // decoder: 64 KiB window moved to 0
    ch->narrow(0x2000, 0x2FFF, 0x2000, 0x2FFF); // slave: one page
    EXPECT_EQ(ch->low(), 0x12000u);
    EXPECT_EQ(ch->high(), 0x12FFFu);
    EXPECT_EQ(ch->translate(0x12345), 0x2345u);
    ch->release();
}

TEST(Channel, OperationMapIsShownDownstreamAndUndone) {
    uint8_t table[64] = {};
    table[Default] = 0x40 | ReadOnce; // keep response bit 2 only
    FnHandler h;
    uint32_t seen = 99;
    h.fn = [&](RC::Request* r) {
        seen = r->payload->ace_operation;
        r->payload->response_flags = 0x0C | 0x01;
        return Tx_Result(tx::Success);
    };
    RC* ch = RC::create(TransactionAttributes{}, &h);
    ch->setOperationMap(table);
    TransactionPayload p;
    RC::Request req{0, &p, ch, false};
    EXPECT_EQ(ch->access(&req, false).code, tx::Success);
    EXPECT_TRUE(req.dispatched);
    EXPECT_EQ(seen, uint32_t(ReadOnce));
    EXPECT_EQ(p.ace_operation, uint32_t(Default));
    EXPECT_EQ(p.response_flags, 0x05); // bit 3 masked, others kept
    ch->release();
}

TEST(Channel, ResetDuringAccessEndsWithRouteResetAndDeadlockTable) {
    struct Case {
        bool m, i, s, notified;
    } cases[] = {
        {true, false, false, true},  {false, false, true, true}, {false, true, false, true},
        {true, false, true, false},  {true, true, true, false},  {true, true, false, true},
        {false, true, true, true},
    };
    for (const Case& c : cases) {
        FnHandler h;
        RC* ch = RC::create(TransactionAttributes{}, &h);
        RecordingObserver obs;
        ch->addBusMasterObserver(&obs);
        h.fn = [&](RC::Request*) {
            if (c.m) ch->incrementMasterReset();
            if (c.i) ch->incrementInterconnectReset();
            if (c.s) ch->incrementSlaveReset();
            return Tx_Result(tx::Success);
        };
        TransactionPayload p;
        RC::Request req{0, &p, ch, false};
        EXPECT_EQ(ch->access(&req, false).code, tx::RouteReset);
        ASSERT_EQ(obs.deadlocks.size(), c.notified ? 1u : 0u) << c.m << c.i << c.s;
        if (c.notified) {
            EXPECT_EQ(obs.deadlocks[0].m, c.m);
            EXPECT_EQ(obs.deadlocks[0].i, c.i);
            EXPECT_EQ(obs.deadlocks[0].s, c.s);
        }
        ch->release();
    }
}

TEST(Channel, InvalidatedDuringItsOwnAccessLivesUntilTheAccessEnds) {
    FnHandler h;
    RC* ch = RC::create(TransactionAttributes{}, &h);
    EmptyWatcher w;
    ch->addObserver(&w);
    ch->addDestroyedAndEmptyObserver(&w);
    int emptiesDuring = -1;
    h.fn = [&](RC::Request* r) {
        // The only holder lets go while the access is still running.
        r->channel->invalidateAndRelease();
        emptiesDuring = w.empties;
        r->payload->grant_requested = 1;
        r->payload->granted_low = 0;
        r->payload->granted_high = 0xFFF;
        return Tx_Result(tx::Success);
    };
    TransactionPayload p;
    RC::Request req{0, &p, ch, false};
    // The channel is read after its handler returns (grant completion); the
    // address sanitizer build proves it is still alive then.
    EXPECT_EQ(ch->access(&req, false).code, tx::Success);
    EXPECT_EQ(w.invalidations, 1);
    EXPECT_EQ(emptiesDuring, 0); // not empty while the access was in flight
    EXPECT_EQ(w.empties, 1);     // told once the access had finished
    EXPECT_TRUE(p.grantRangeEmpty()); // no grant through an invalidated route
}

TEST(Channel, GrantCompletionTranslatesAndCutsBothPointers) {
    static uint8_t host[0x3000];
    struct Case {
        const char* what;
        uint64_t glow, ghigh;          // granted by the far end
        bool writeAllowed, valid;
        uint64_t low, high;            // as the master sees it
        std::ptrdiff_t readOff, writeOff;
        bool readServed;
    } cases[] = {
        {"inside", 0x2000, 0x2FFF, true, true, 0x12000, 0x12FFF, 0, 0, true},
        {"cut at front", 0x1000, 0x2FFF, true, true, 0x12000, 0x12FFF, 0x1000, 0x1000, true},
        {"cut at back", 0x2000, 0x3FFF, true, true, 0x12000, 0x12FFF, 0, 0, true},
        {"writes not allowed", 0x2000, 0x2FFF, false, true, 0x12000, 0x12FFF, 0, -1, true},
        {"outside the route", 0x4000, 0x4FFF, true, true, 1, 0, -1, -1, false},
        {"route not valid", 0x2000, 0x2FFF, true, false, 1, 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        FnHandler h;
        RC* ch = RC::create(TransactionAttributes{}, &h);
        ch->narrow(0x12000, 0x12FFF, 0x2000, 0x2FFF);
        ch->setWriteGrantsAllowed(c.writeAllowed);
        h.fn = [&](RC::Request* r) {
            TransactionPayload* p = r->payload;
            p->granted_low = c.glow;
            p->granted_high = c.ghigh;
            p->granted_read = host;
            p->granted_write = host;
            p->write_served = 1;
            if (!c.valid) ch->setValid(false);
            return Tx_Result(tx::Success);
        };
        TransactionPayload p;
        p.grant_requested = 1;
        RC::Request req{0x2000, &p, ch, false};
        ch->access(&req, false);
        EXPECT_EQ(p.granted_low, c.low) << c.what;
        EXPECT_EQ(p.granted_high, c.high) << c.what;
        EXPECT_EQ(p.granted_read, c.readOff < 0 ? nullptr : host + c.readOff) << c.what;
        EXPECT_EQ(p.granted_write, c.writeOff < 0 ? nullptr : host + c.writeOff) << c.what;
        EXPECT_EQ(p.read_served != 0, c.readServed) << c.what;
        EXPECT_EQ(ch->grantsOutstanding(), c.readOff >= 0) << c.what;
        ch->release();
    }
}

TEST(Channel, NoGrantCompletionForDebugAccesses) {
    static uint8_t host[16];
    FnHandler h;
    h.fn = [&](RC::Request* r) {
        r->payload->granted_low = 0x10;
        r->payload->granted_high = 0x20;
        r->payload->granted_read = host;
        return Tx_Result(tx::Success);
    };
    RC* ch = RC::create(TransactionAttributes{}, &h);
    TransactionPayload p;
    p.grant_requested = 1;
    RC::Request req{0, &p, ch, false};
    ch->access(&req, true);
    EXPECT_FALSE(ch->grantsOutstanding());
    ch->release();
}

TEST(Channel, RevokeTranslatesAndClearsOutstandingOnlyForTheWholeRoute) {
    static uint8_t host[0x1000];
    FnHandler h;
    h.fn = [&](RC::Request* r) {
        r->payload->granted_low = 0x2000;
        r->payload->granted_high = 0x2FFF;
        r->payload->granted_read = host;
        return Tx_Result(tx::Success);
    };
    RC* ch = RC::create(TransactionAttributes{}, &h);
    ch->narrow(0x12000, 0x12FFF, 0x2000, 0x2FFF);
    RecordingObserver obs;
    ch->addBusMasterObserver(&obs);

    ch->revoke(0x2000, 0x2FFF); // nothing handed out yet: nobody is told
    EXPECT_TRUE(obs.revokes.empty());

    TransactionPayload p;
    p.grant_requested = 1;
    RC::Request req{0x2000, &p, ch, false};
    ch->access(&req, false);
    ASSERT_TRUE(ch->grantsOutstanding());

    ch->revoke(0x2100, 0x21FF);
    ch->revoke(0x5000, 0x5FFF); // outside the route
    ASSERT_EQ(obs.revokes.size(), 1u);
    EXPECT_EQ(obs.revokes[0].low, 0x12100u);
    EXPECT_EQ(obs.revokes[0].high, 0x121FFu);
    EXPECT_TRUE(ch->grantsOutstanding());

    ch->revoke(0, ~0ull);
    ASSERT_EQ(obs.revokes.size(), 2u);
    EXPECT_EQ(obs.revokes[1].low, 0x12000u);
    EXPECT_EQ(obs.revokes[1].high, 0x12FFFu);
    EXPECT_FALSE(ch->grantsOutstanding());
    ch->release();
}

// An observer that removes itself and another while being told.
struct SelfRemover : BusMasterObserver {
    Channel<AccessRead>* ch = nullptr;
    BusMasterObserver* other = nullptr;
    int told = 0;
    void revoke(uint64_t, uint64_t) override {
        ++told;
        ch->removeBusMasterObserver(this);
        if (other) ch->removeBusMasterObserver(other);
    }
    void deadlock(bool, bool, bool) override {}
};

TEST(Channel, BusMasterObserversMayRemoveThemselvesWhileTold) {
    static uint8_t host[0x1000];
    FnHandler h;
    h.fn = [&](RC::Request* r) {
        r->payload->granted_low = 0;
        r->payload->granted_high = 0xFFF;
        r->payload->granted_read = host;
        return Tx_Result(tx::Success);
    };
    RC* ch = RC::create(TransactionAttributes{}, &h);
    ch->narrow(0, 0xFFF, 0, 0xFFF);
    SelfRemover a;
    RecordingObserver b, c;
    a.ch = ch;
    a.other = &b;
    ch->addBusMasterObserver(&a);
    ch->addBusMasterObserver(&b);
    ch->addBusMasterObserver(&c);
    TransactionPayload p;
    p.grant_requested = 1;
    RC::Request req{0, &p, ch, false};
    ch->access(&req, false);
    ch->revoke(0, 0x10);
    EXPECT_EQ(a.told, 1);
    EXPECT_TRUE(b.revokes.empty()); // removed before its turn
    EXPECT_EQ(c.revokes.size(), 1u);
    EXPECT_FALSE(ch->hasBusMasterObserver(&a));
    EXPECT_TRUE(ch->hasBusMasterObserver(&c));
    ch->release();
}

TEST(Channel, DroppedWithoutInvalidationStillTellsItsObservers) {
    FnHandler h;
    RC* ch = RC::create(TransactionAttributes{}, &h);
    EmptyWatcher w;
    ch->addObserver(&w);
    ch->release();
    EXPECT_EQ(w.invalidations, 1);
}

} // namespace
