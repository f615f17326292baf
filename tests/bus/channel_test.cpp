/*
 * Drives Channel, the cached route between a master and the far end, without a real bus around it.
 * A test creates a channel over a handler whose code runs inside the access, sends a request with
 * a downstream address, and checks what the channel does to the payload and its observers once the
 * handler returns. Channels are counted by holds: create gives the test one, which it must give up
 * by a release. Later tests cover the map set that caches routes and the lanes that serve plain
 * memory without calling a handler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "bus_fixture.h"

using namespace pv;
using bustest::RecordingObserver;

namespace {

using RC = Channel<AccessRead>;

// A handler that runs a test's code inside the access.
struct FnHandler : RC::Handler {
    // May be set or replaced after the channel has been created, since access reads it on each
    // call; while it is empty, accesses simply succeed.
    std::function<Tx_Result(RC::Request*)> fn;
    Tx_Result access(RC::Request* r, bool) override { return fn ? fn(r) : Tx_Result(tx::Success); }
};

// Keeps two moments apart: invalidations counts the route being withdrawn, empties counts the
// route having no holder and no running access left.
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
        // The output end is derived from the input length. For the empty range 1..0 the length
        // wraps to the largest 64-bit value, so the output handed in is 0 to ~0; the channel must
        // still report the empty range 1..0 on both sides.
        ch->narrow(c.in_lo, c.in_hi, c.out_lo, c.out_lo + (c.in_hi - c.in_lo));
        EXPECT_EQ(ch->low(), c.low);
        EXPECT_EQ(ch->high(), c.high);
        EXPECT_EQ(ch->downstreamLow(), c.dlow);
        EXPECT_EQ(ch->downstreamHigh(), c.dhigh);
        ch->release();
    }
    // A second node narrows in the first one's downstream addresses.
    RC* ch = RC::create(TransactionAttributes{}, &h);
    // Each narrow call is expressed in the addresses that the previous one produced. The page
    // 0x2000..0x2FFF of the second call therefore lies at 0x12000..0x12FFF for the master, and
    // 0x12345 translates to 0x12345 - 0x10000 = 0x2345.
    ch->narrow(0x10000, 0x1FFFF, 0, 0xFFFF);   // decoder: 64 KiB window moved to 0
    ch->narrow(0x2000, 0x2FFF, 0x2000, 0x2FFF); // slave: one page
    EXPECT_EQ(ch->low(), 0x12000u);
    EXPECT_EQ(ch->high(), 0x12FFFu);
    EXPECT_EQ(ch->translate(0x12345), 0x2345u);
    ch->release();
}

TEST(Channel, OperationMapIsShownDownstreamAndUndone) {
    // Indexed by the operation the master sends. The low bits of an entry give the operation shown
    // downstream and the top two bits say which of the response bits 2 and 3 may come back.
    uint8_t table[64] = {};
    table[Default] = 0x40 | ReadOnce; // keep response bit 2 only
    FnHandler h;
    uint32_t seen = 99;
    h.fn = [&](RC::Request* r) {
        seen = r->payload->ace_operation;
        // Sets 0x0D, that is bits 0, 2 and 3. The entry has 0x40 but not 0x80, so bit 2 survives,
        // bit 3 is cleared and the master sees 0x05.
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
    // The replacement is visible only during the access: the caller's payload has its own
    // operation back afterwards and can be reused.
    EXPECT_EQ(p.ace_operation, uint32_t(Default));
    EXPECT_EQ(p.response_flags, 0x05); // bit 3 masked, others kept
    ch->release();
}

// A reset counter that moves while an access is in flight turns its result into RouteReset,
// whatever the handler returned. The observer is warned of a possible deadlock unless master and
// slave were both reset; the interconnect counter makes no difference to that exception.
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
        // The counters must move inside the handler, as it is a change between the start and the
        // end of the access that the channel reports.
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
    // Registered in both roles: as observer it hears of the withdrawal at once, as
    // destroyed-and-empty observer only when the access has drained.
    ch->addObserver(&w);
    ch->addDestroyedAndEmptyObserver(&w);
    // Starts at -1 so that the 0 expected below also proves that the handler ran.
    int emptiesDuring = -1;
    h.fn = [&](RC::Request* r) {
        // The only holder lets go while the access is still running.
        r->channel->invalidateAndRelease();
        emptiesDuring = w.empties;
        // The grant is filled in after the invalidation, so it is the completion step on return
        // that has to empty it.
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
    // No release follows in this test, because the handler has already given up the only hold.
    EXPECT_EQ(w.invalidations, 1);
    EXPECT_EQ(emptiesDuring, 0); // not empty while the access was in flight
    EXPECT_EQ(w.empties, 1);     // told once the access had finished
    EXPECT_TRUE(p.grantRangeEmpty()); // no grant through an invalidated route
}

// The far end grants in its own addresses. On return the channel cuts the grant to the route,
// moves the pointers by what was cut at the front, and translates the range to the master's
// addresses.
TEST(Channel, GrantCompletionTranslatesAndCutsBothPointers) {
    static uint8_t host[0x3000];
    struct Case {
        const char* what;
        uint64_t glow, ghigh;          // granted by the far end
        bool writeAllowed, valid;
        uint64_t low, high;            // as the master sees it
        // Expected offsets from host, where -1 stands for a null pointer. For the front cut the
        // grant starts at 0x1000 and the route at 0x2000, so both pointers advance by 0x1000 to
        // keep matching the first address left; a cut at the back leaves them alone.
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
        // Removes only the write pointer from a grant; range and read pointer stay, so the master
        // can still read directly.
        ch->setWriteGrantsAllowed(c.writeAllowed);
        h.fn = [&](RC::Request* r) {
            TransactionPayload* p = r->payload;
            p->granted_low = c.glow;
            p->granted_high = c.ghigh;
            p->granted_read = host;
            p->granted_write = host;
            p->write_served = 1;
            // Done inside the access, so the route is good when the request starts and bad when
            // the grant is completed. The grant must then come back as the empty range 1..0 with
            // null pointers.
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
        // The route remembers a grant only if something of it survived the cut, since later
        // revokes are passed on only while this is set.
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
    // The second argument marks the access as a debug one. The handler offers a range and a
    // pointer all the same, but the channel must not note a grant as handed out.
    ch->access(&req, true);
    EXPECT_FALSE(ch->grantsOutstanding());
    ch->release();
}

// Revokes travel the opposite way to accesses: the far end names downstream addresses, and the
// observer hears them cut to the route and translated to the master's.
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

    // Downstream 0x2100 is 0x100 into the route, so the master is told 0x12100. The rest of the
    // grant is still in use, so the route stays marked as having grants outstanding.
    ch->revoke(0x2100, 0x21FF);
    ch->revoke(0x5000, 0x5FFF); // outside the route
    ASSERT_EQ(obs.revokes.size(), 1u);
    EXPECT_EQ(obs.revokes[0].low, 0x12100u);
    EXPECT_EQ(obs.revokes[0].high, 0x121FFu);
    EXPECT_TRUE(ch->grantsOutstanding());

    // Covers all addresses and is cut to the route, 0x12000..0x12FFF for the master. As nothing of
    // the route is left granted, the mark is cleared.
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
        // Takes out an observer whose turn is still to come, so the loop that tells them must cope
        // with entries vanishing both at and after its position.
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
    // The route matches the granted range exactly, so the grant survives completion and the revoke
    // below has observers to tell.
    ch->narrow(0, 0xFFF, 0, 0xFFF);
    SelfRemover a;
    RecordingObserver b, c;
    a.ch = ch;
    a.other = &b;
    // The order matters: a is told first and removes itself and b, and c must still get its turn.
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
    // Gives up the last hold without an invalidate. An observer may keep a pointer to the channel,
    // so it has to hear of the end on this path too.
    ch->release();
    EXPECT_EQ(w.invalidations, 1);
}

// A route withdrawn by a reset while an access runs on it (its interconnect
// counter moves, and it is invalidated or dropped by a bus-map change): the
// master's map lets the route go at once, yet the master's observer must still hear of the reset when the
// access returns, and nothing of the map or the observer may stay on the
// route once it drains, whoever went first.
TEST(ChannelAddressMap, ARouteWithdrawnDuringAnAccessStillWarnsTheMastersObserver) {
    using Set = ChannelAddressMapSet<AccessRead>;
    // Runs a test's code once, when first told of a revoke.
    struct HandingOver : RecordingObserver {
        std::function<void()> on_revoke;
        void revoke(uint64_t low, uint64_t high) override {
            RecordingObserver::revoke(low, high);
            // The function is taken out of the member before it runs, so a further revoke during
            // the call cannot start it again.
            if (auto f = std::exchange(on_revoke, nullptr)) f();
        }
    };
    struct Case {
        const char* what;
        bool build;      // withdrawn during the access that builds it
        bool mapChange;  // dropped by a bus-map change rather than invalidated
        // Gets the owning pointer by reference so that a case can destroy the whole set during the
        // access. The cases that do so use a cached route, where the access runs on the channel
        // and not inside a member function of the set.
        std::function<void(std::unique_ptr<Set>&, RecordingObserver& second)> then;
        int told;        // 0 nobody, 1 the first observer, 2 the second
        bool handOver = false; // the first hands over to the second when told of the revoke
    } cases[] = {
        {"cached", false, false, [](auto&, auto&) {}, 1},
        {"being built", true, false, [](auto&, auto&) {}, 1},
        {"cached, by a bus-map change", false, true, [](auto&, auto&) {}, 1},
        {"being built, by a bus-map change", true, true, [](auto&, auto&) {}, 1},
        {"cached, observer replaced", false, false, [](auto& set, auto& o) { set->setBusMasterObserver(&o); }, 2},
        {"being built, observer replaced", true, false,
         [](auto& set, auto& o) { set->setBusMasterObserver(&o); }, 2},
        {"cached, observer removed", false, false, [](auto& set, auto&) { set->setBusMasterObserver(nullptr); }, 0},
        {"being built, observer removed", true, false,
         [](auto& set, auto&) { set->setBusMasterObserver(nullptr); }, 0},
        {"cached, the master's maps go", false, false, [](auto& set, auto&) { set.reset(); }, 0},
        {"cached by a bus-map change, the master's maps go", false, true, [](auto& set, auto&) { set.reset(); }, 0},
        {"cached, handed over on the revoke", false, false, [](auto&, auto&) {}, 2, true},
    };
    const TransactionAttributes attrs{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FnHandler last;
        auto set = std::make_unique<Set>(&last);
        HandingOver first;
        RecordingObserver second;
        // Registered before the route exists, so the route has to pick up the observer when the
        // set builds it.
        set->setBusMasterObserver(&first);
        TransactionPayload p;
        RC* route = nullptr;
        if (!c.build) {
            // The handler has no code yet, so this plain access succeeds and leaves a cached route
            // for the access under test.
            ASSERT_EQ(set->findOrCreateAndAccess(attrs, 0x1000, &p, &route).code, tx::Success);
            ASSERT_NE(route, nullptr);
        }
        // Here the observer is replaced from inside its own revoke call, in the middle of the
        // withdrawal, and not after it as in the other replacing cases.
        if (c.handOver) first.on_revoke = [&] { set->setBusMasterObserver(&second); };
        RC* seen = nullptr;
        last.fn = [&](RC::Request* r) {
            seen = r->channel;
            seen->hold(); // looked at once the access has drained
            // The counter moves first and the route is withdrawn afterwards, so at the end of the
            // access the reset has to be noticed on a route that the map no longer lists.
            seen->incrementInterconnectReset();
            if (c.mapChange)
                set->invalidateRange(0, ~uint64_t(0));
            else
                seen->invalidate();
            // Runs after the withdrawal: a change of observer must still reach a route that is out
            // of the map but has an access running.
            c.then(set, second);
            return Tx_Result(tx::Success);
        };
        Tx_Result r;
        if (c.build) {
            r = set->findOrCreateAndAccess(attrs, 0x1000, &p, &route);
            // The access itself ran to its end, but a route withdrawn while being built is not
            // handed out for reuse.
            EXPECT_EQ(route, nullptr);
        } else {
            // A request carries the downstream address, so the master's 0x1000 is translated
            // before the channel is used directly.
            RC::Request req{route->translate(0x1000), &p, route, false};
            r = route->access(&req, false);
        }
        EXPECT_EQ(r.code, tx::RouteReset);
        ASSERT_NE(seen, nullptr);
        // Indexed by the case's told value. Entry 0 is null and equals neither observer, so in
        // those cases both must have heard nothing.
        RecordingObserver* told[] = {nullptr, &first, &second};
        for (RecordingObserver* o : {static_cast<RecordingObserver*>(&first), &second}) {
            ASSERT_EQ(o->deadlocks.size(), o == told[c.told] ? 1u : 0u);
            if (o == told[c.told]) {
                EXPECT_FALSE(o->deadlocks[0].m);
                EXPECT_TRUE(o->deadlocks[0].i);
                EXPECT_FALSE(o->deadlocks[0].s);
            }
            // Checked even when the set is gone: a pointer left on the route would dangle once the
            // observer is destroyed.
            EXPECT_FALSE(seen->hasBusMasterObserver(o));
        }
        if (set) {
            // A withdrawn route with a running access is still carried by its map; after it has
            // drained the count must be back to zero.
            EXPECT_EQ(set->mapFor(attrs).carrying(), 0u);
        }
        // Matches the hold taken in the handler, and comes after the last look at the route.
        seen->release();
    }
}

} // namespace

namespace {

// One sub-page of plain memory over a test buffer.
struct PlainPage {
    alignas(8) uint8_t bytes[0x1000];
    PageEntry entry;
    PlainMemoryView view;
    // The view points at this object's own entry and the entry at its own bytes, so a PlainPage
    // must be used in place and not copied.
    PlainPage() {
        // Neighbouring bytes differ by 7, so data taken from a slightly wrong address shows up.
        // Offset 0x104, for example, holds the low byte of 260 * 7 = 1820, which is 0x1C.
        for (int i = 0; i < 0x1000; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        entry.read = bytes;
        entry.write = bytes;
        entry.flags = 0; // memory both ways
        view.table = &entry;
        // A beat is served when its log2 size is below this number, so 4 admits 1, 2, 4 and 8
        // bytes, and 0 shuts the fast path altogether.
        view.widths = 4;
    }
};

} // namespace

// A debug route opens a lane of its own, which plain beats never take, also under a map that
// shows the default operation as it is; every change that shuts the plain lane shuts it too.
TEST(Channel, ThePlainLanesOpenOnlyOnPlainRoutesAndShutOnEveryChange) {
    TransactionAttributes exclusive, atomic, debug, debugExclusive;
    exclusive.flags = attr::Exclusive;
    atomic.extension = uint64_t(attr::AtomicClassFar) << attr::AtomicClassShift;
    debug.flags = attr::Debug;
    debugExclusive.flags = attr::Debug | attr::Exclusive;
    static const uint8_t table[64] = {};
    static uint8_t keepsDefault[64] = {};
    // Same operation with both response bits kept, so accesses look the same as without a map. The
    // debug lane may open under it; the plain lane stays shut under any map tried here.
    keepsDefault[Default] = Default | 0xC0;
    static uint8_t dropsResponseBits[64] = {};
    // Same operation again, but without the top two bits the responses would be masked, which a
    // lane cannot do, so even the debug lane stays shut.
    dropsResponseBits[Default] = Default;
    FnHandler other;
    enum Open { None, Plain, Debug };
    struct Case {
        const char* name;
        TransactionAttributes attributes;
        // A change made before the opening must keep the lane from opening, and one made after it
        // must shut a lane that is already open.
        std::function<void(RC*)> before, after; // around the first handler's opening
        Open open;
    };
    auto nothing = [](RC*) {};
    const Case cases[] = {
        {"plain", {}, nothing, nothing, Plain},
        {"exclusive", exclusive, nothing, nothing, None},
        {"atomic", atomic, nothing, nothing, None},
        {"debug", debug, nothing, nothing, Debug},
        {"debug exclusive", debugExclusive, nothing, nothing, None},
        {"another first handler", {}, nothing, [&](RC* c) { c->addHandler(&other); }, None},
        {"debug, another first handler", debug, nothing, [&](RC* c) { c->addHandler(&other); }, None},
        {"operation map", {}, nothing, [](RC* c) { c->setOperationMap(table); }, None},
        {"debug, operation map after", debug, nothing, [](RC* c) { c->setOperationMap(keepsDefault); }, None},
        {"debug under a map that keeps the default operation", debug,
         [](RC* c) { c->setOperationMap(keepsDefault); }, nothing, Debug},
        {"plain under a map that keeps the default operation", {}, [](RC* c) { c->setOperationMap(keepsDefault); },
         nothing, None},
        {"debug under a map that changes the default operation", debug,
         [](RC* c) { c->setOperationMap(table); }, nothing, None},
        {"debug under a map that drops response bits", debug,
         [](RC* c) { c->setOperationMap(dropsResponseBits); }, nothing, None},
        {"invalidated", {}, nothing, [](RC* c) { c->invalidate(); }, None},
        {"debug, invalidated", debug, nothing, [](RC* c) { c->invalidate(); }, None},
        {"marked invalid", {}, nothing, [](RC* c) { c->setValid(false); }, None},
        {"debug, marked invalid", debug, nothing, [](RC* c) { c->setValid(false); }, None},
        {"emptied", {}, nothing, [](RC* c) { c->makeEmpty(); }, None},
        {"debug, emptied", debug, nothing, [](RC* c) { c->makeEmpty(); }, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainPage page;
        int calls = 0;
        FnHandler h;
        h.fn = [&](RC::Request*) {
            ++calls;
            return Tx_Result(tx::Success);
        };
        RC* ch = RC::create(c.attributes, &h);
        // The route ends at 0xBFF while the page goes on to 0xFFF, so a lane that checked only the
        // page would serve bytes beyond the route.
        ch->narrow(0x5000, 0x5BFF, 0, 0xBFF); // less than the page
        c.before(ch);
        ch->openPlainLane(&page.view);
        c.after(ch);
        EXPECT_EQ(ch->plainLaneOpen(), c.open == Plain);
        EXPECT_EQ(ch->debugLaneOpen(), c.open == Debug);
        uint32_t v = 0;
        // Both lanes are tried in each case, which also shows that an open debug lane refuses
        // plain beats and the other way round. The size is a log2, so 2 asks for four bytes.
        EXPECT_EQ(ch->tryPlainBeat(0x5104, reinterpret_cast<uint8_t*>(&v), 2), c.open == Plain);
        uint8_t bytes[0x20] = {};
        EXPECT_EQ(ch->tryDebugBytes(0x5104, bytes, 6), c.open == Debug ? 6u : 0u);
        if (c.open == Plain) {
            uint32_t want;
            std::memcpy(&want, page.bytes + 0x104, 4);
            EXPECT_EQ(v, want) << "served at the translated address";
            EXPECT_FALSE(ch->tryPlainBeat(0x6000, reinterpret_cast<uint8_t*>(&v), 2)) << "outside the route";
        }
        if (c.open == Debug) {
            EXPECT_EQ(std::memcmp(bytes, page.bytes + 0x104, 6), 0) << "served at the translated address";
            // From 0x5BF8 the route has 8 bytes left up to 0x5BFF, so 8 of the 32 asked for are
            // served; the caller has to handle a short count.
            EXPECT_EQ(ch->tryDebugBytes(0x5BF8, bytes, 0x20), 8u) << "as far as the route goes";
            EXPECT_EQ(std::memcmp(bytes, page.bytes + 0xBF8, 8), 0);
            EXPECT_EQ(ch->tryDebugBytes(0x5C00, bytes, 4), 0u) << "outside the route";
            EXPECT_EQ(ch->tryDebugBytes(0x5000, bytes, 0), 0u) << "nothing asked";
        }
        EXPECT_EQ(calls, 0) << "a lane never calls a handler";
        // Needed for the invalidated and emptied channels too: neither change gives up the hold
        // that create handed out.
        ch->release();
    }
}

// A beat is either served whole or declined without touching the buffer or the page, so that a
// declined one can still take the full path. An address inside a beat is aligned down: 0x107 with
// 8 bytes is served at 0x100.
TEST(Channel, PlainMemoryServesOnlyBeatsInsideOneSubPageOfMemory) {
    struct Case {
        const char* name;
        std::function<void(PlainPage&)> setup;
        uint64_t address;
        int32_t log2;
        bool isWrite;
        bool served;
        uint64_t at; // the beat's offset in the buffer when served
    };
    const Case cases[] = {
        {"aligned word", [](PlainPage&) {}, 0x104, 2, false, true, 0x104},
        {"aligned down to the width", [](PlainPage&) {}, 0x107, 3, true, true, 0x100},
        {"width beyond the limit", [](PlainPage& p) { p.view.widths = 3; }, 0x100, 3, false, false, 0},
        {"no data", [](PlainPage&) {}, 0x100, -1, false, false, 0},
        {"unaligned across the sub-page end",
         [](PlainPage& p) {
             // Makes the sub-page end at 0x7FF. Four bytes counted from 0x7FE would reach 0x801,
             // so the beat is declined, although aligned down to 0x7FC it would fit: the end is
             // judged from the address as given.
             p.view.shift = 11;
             p.view.sub_mask = 0x7FF;
         },
         0x7FE, 2, false, false, 0},
        {"read mode not memory", [](PlainPage& p) { p.entry.setReadMode(1); }, 0x100, 2, false, false, 0},
        {"write mode not memory", [](PlainPage& p) { p.entry.setWriteMode(3); }, 0x100, 2, true, false, 0},
        {"writes that readers must see", [](PlainPage& p) { p.entry.flags |= PageEntry::TellWrites; }, 0x100, 2,
         true, false, 0},
        {"no write storage yet", [](PlainPage& p) { p.entry.write = nullptr; }, 0x100, 2, true, false, 0},
        {"reads of write-only memory still served", [](PlainPage& p) { p.entry.write = nullptr; }, 0x100, 2,
         false, true, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainPage page;
        c.setup(page);
        uint8_t before[0x1000];
        // Taken after the setup and before the access, so a read can be compared with it and a
        // declined write can be shown to have changed nothing.
        std::memcpy(before, page.bytes, sizeof before);
        uint8_t buf[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
        uint8_t original[8];
        std::memcpy(original, buf, 8);
        const bool served =
            c.isWrite ? page.view.write(c.address, buf, c.log2) : page.view.read(c.address, buf, c.log2);
        EXPECT_EQ(served, c.served);
        // A log2 of -1 means a beat without data. It gives length 0 here, which also avoids a
        // shift by a negative number.
        const uint32_t n = c.log2 >= 0 ? 1u << c.log2 : 0;
        if (served && c.isWrite) {
            EXPECT_EQ(std::memcmp(page.bytes + c.at, buf, n), 0);
        } else if (served) {
            EXPECT_EQ(std::memcmp(buf, before + c.at, n), 0);
        } else {
            EXPECT_EQ(std::memcmp(buf, original, 8), 0) << "a declined beat changes nothing";
            EXPECT_EQ(std::memcmp(page.bytes, before, sizeof before), 0);
        }
    }
}

// Spans of bytes on the terms of a beat, up to the end of their sub-page.
TEST(Channel, PlainMemoryMovesBytesUpToTheEndOfTheirSubPage) {
    struct Case {
        const char* name;
        std::function<void(PlainPage&)> setup;
        uint64_t address;
        uint32_t asked;
        bool isWrite;
        uint32_t moved;
    };
    // Splits the page into two sub-pages of 0x800 bytes. From 0x7F9 there are 0x800 - 0x7F9 = 7
    // bytes left in the first, so a longer span stops after 7 and the caller has to continue in
    // the next.
    auto halves = [](PlainPage& p) {
        p.view.shift = 11;
        p.view.sub_mask = 0x7FF;
    };
    // Unlike beats, spans are not aligned: 9 bytes from 0x103 cover 0x103 to 0x10B exactly.
    const Case cases[] = {
        {"inside the sub-page, unaligned", [](PlainPage&) {}, 0x103, 9, false, 9},
        {"written inside the sub-page", [](PlainPage&) {}, 0x103, 9, true, 9},
        {"up to the page's end", [](PlainPage&) {}, 0xFF0, 0x40, false, 0x10},
        {"up to the sub-page's end", halves, 0x7F9, 0x40, true, 7},
        {"in the second sub-page", halves, 0x801, 0x10, false, 0x10},
        {"no fast path at all", [](PlainPage& p) { p.view.widths = 0; }, 0x100, 4, false, 0},
        {"read mode not memory", [](PlainPage& p) { p.entry.setReadMode(1); }, 0x100, 4, false, 0},
        {"write mode not memory", [](PlainPage& p) { p.entry.setWriteMode(2); }, 0x100, 4, true, 0},
        {"writes that readers must see", [](PlainPage& p) { p.entry.flags |= PageEntry::TellWrites; }, 0x100, 4,
         true, 0},
        {"no write storage yet", [](PlainPage& p) { p.entry.write = nullptr; }, 0x100, 4, true, 0},
        {"no read storage", [](PlainPage& p) { p.entry.read = nullptr; }, 0x100, 4, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainPage page;
        PageEntry halvesTable[2];
        c.setup(page);
        if (page.view.shift == 11) {
            // Two sub-pages over the one buffer, each of the entry's kind.
            halvesTable[0] = halvesTable[1] = page.entry;
            // An entry points at the start of its own sub-page. Address 0x801 selects entry 1
            // (0x801 >> 11) with offset 1, which is byte 0x801 of the buffer again.
            halvesTable[1].read = page.bytes + 0x800;
            halvesTable[1].write = page.bytes + 0x800;
            // Replaces the pointer to the single entry, which has no second element to look up.
            // The table lives in the same loop round as the view, so it stays valid for the
            // access.
            page.view.table = halvesTable;
        }
        uint8_t before[0x1000];
        std::memcpy(before, page.bytes, sizeof before);
        // As large as the longest span asked for, so a move that ignored the sub-page end would
        // still stay inside the buffer and be caught by the comparisons.
        uint8_t buf[0x40];
        for (uint32_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<uint8_t>(0xA0 + i);
        uint8_t original[sizeof buf];
        std::memcpy(original, buf, sizeof buf);
        const uint32_t moved = c.isWrite ? page.view.writeBytes(c.address, buf, c.asked)
                                         : page.view.readBytes(c.address, buf, c.asked);
        EXPECT_EQ(moved, c.moved);
        uint8_t expected[0x1000];
        std::memcpy(expected, before, sizeof expected);
        // Applies just the bytes reported as moved; for a declined write that is none, and the
        // page must equal its copy from before.
        if (c.isWrite) std::memcpy(expected + c.address, buf, moved);
        EXPECT_EQ(std::memcmp(page.bytes, expected, sizeof expected), 0) << "what was written, nothing more";
        if (!c.isWrite) {
            EXPECT_EQ(std::memcmp(buf, before + c.address, moved), 0);
            EXPECT_EQ(std::memcmp(buf + moved, original + moved, sizeof buf - moved), 0) << "nothing past what was read";
        }
    }
}
