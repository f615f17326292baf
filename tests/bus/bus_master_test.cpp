#include <gtest/gtest.h>

#include "bus_fixture.h"

using namespace pv;
using namespace bustest;

namespace {

struct BusMasterTest : ::testing::Test, MasterAndTerminal {
    TransactionGenerator* gen = master.createTransactionGenerator();
};

TEST_F(BusMasterTest, CachedRouteCoversItsRangeEdges) {
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x1000, &v));
    EXPECT_EQ(terminal.builds, 1);
    EXPECT_EQ(v, uint32_t(terminal.mem[0x1000]) | uint32_t(terminal.mem[0x1001]) << 8 |
                     uint32_t(terminal.mem[0x1002]) << 16 | uint32_t(terminal.mem[0x1003]) << 24);

    uint8_t b = 0;
    ASSERT_TRUE(gen->read8(0x1FFF, &b)); // last address of the route
    EXPECT_EQ(b, terminal.mem[0x1FFF]);
    EXPECT_EQ(terminal.builds, 1);
    EXPECT_EQ(terminal.cached, 1);

    ASSERT_TRUE(gen->read8(0x2000, &b)); // one past: another route
    EXPECT_EQ(terminal.builds, 2);

    ASSERT_TRUE(gen->read8(0x1000, &b)); // the first route is still in the master's map
    EXPECT_EQ(terminal.builds, 2);
    EXPECT_EQ(master.channelBusMaster().readSet().channelCount(), 2u);

    ASSERT_TRUE(gen->write32(0x1004, 0xCAFEF00D));
    EXPECT_EQ(terminal.mem[0x1004], 0x0D);
    EXPECT_EQ(terminal.builds, 3); // writes have their own routes
}

TEST_F(BusMasterTest, AttributeChangeTakesAnotherRoute) {
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    ASSERT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(terminal.builds, 1);

    gen->setPrivileged(false); // already clear: the cached route stays
    ASSERT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(terminal.builds, 1);

    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"privileged", [&] { gen->setPrivileged(true); }},
        {"non-secure", [&] { gen->setNonSecure(true); }},
        {"instruction fetch", [&] { gen->setInstructionFetch(true); }},
        {"exclusive", [&] { gen->setExclusive(true); }},
        {"bit 20", [&] { gen->setBit20(true); }},
        {"master id", [&] { gen->setMasterId(7); }},
        {"user flags", [&] { gen->setUserFlags(0x55); }},
    };
    int builds = terminal.builds;
    for (const Step& s : steps) {
        s.change();
        ASSERT_TRUE(gen->read8(0x1000, &b)) << s.what;
        EXPECT_EQ(terminal.builds, ++builds) << s.what;
    }
    EXPECT_EQ(terminal.last_attributes.master_id, 7u);
    EXPECT_EQ(terminal.last_attributes.extension & 0xFFFFFFFF, 0x55u);
    EXPECT_EQ(master.channelBusMaster().readSet().mapCount(), 8u);
}

TEST_F(BusMasterTest, RoutesAndGrantsAreNeverSharedAcrossAttributes) {
    // The terminal refuses non-secure accesses below 0x8000 and hands out
    // host pointers to those it accepts.
    terminal.secure_below = 0x8000;
    terminal.grant = true;
    auto* rc = master.createRandomContextTransactionGenerator();

    TransactionAttributes secure;
    MemoryRegionGrant g;
    ASSERT_TRUE(rc->probe(false, secure, nullptr, 0x1000, &g));
    EXPECT_EQ(g.pointer, &terminal.mem[0x1000]);
    EXPECT_EQ(g.rights, GrantRead | GrantWrite);

    // Same address, non-secure: neither the secure route nor its grant is reused.
    TransactionAttributes ns = secure;
    ns.flags |= attr::NonSecure;
    MemoryRegionGrant g2;
    EXPECT_FALSE(rc->probe(false, ns, nullptr, 0x1000, &g2));
    EXPECT_EQ(g2.pointer, nullptr);
    uint8_t b;
    gen->setNonSecure(true);
    EXPECT_FALSE(gen->read8(0x1000, &b));

    // Debug and privilege are keys too.
    TransactionAttributes dbg = ns;
    dbg.flags |= attr::Debug;
    MemoryRegionGrant g3;
    EXPECT_FALSE(rc->probe(false, dbg, nullptr, 0x1000, &g3));
    EXPECT_EQ(master.channelBusMaster().readSet().mapCount(), 3u);
}

TEST_F(BusMasterTest, InvalidatedRouteIsRebuiltAndObserversTold) {
    RecordingObserver obs;
    gen->setBusMasterObserver(&obs);
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    ASSERT_TRUE(gen->read8(0x3000, &b));
    EXPECT_EQ(terminal.builds, 2);

    terminal.announceBusMapChanged(0x1800, 0x10); // overlaps the first route only
    EXPECT_EQ(master.channelBusMaster().readSet().channelCount(), 1u);
    ASSERT_FALSE(obs.revokes.empty());
    EXPECT_EQ(obs.revokes.back().low, 0x1800u);
    EXPECT_EQ(obs.revokes.back().high, 0x180Fu);

    ASSERT_TRUE(gen->read8(0x1000, &b)); // the stored channel builds anew
    EXPECT_EQ(terminal.builds, 3);
    ASSERT_TRUE(gen->read8(0x3000, &b)); // the untouched route is still cached
    EXPECT_EQ(terminal.builds, 3);

    // A change at the top whose end would pass the address space invalidates nothing.
    terminal.announceBusMapChanged(0xFFFFFFFFFFFFF000ull, 0x2000);
    EXPECT_EQ(master.channelBusMaster().readSet().channelCount(), 2u);
    EXPECT_TRUE(obs.revokes.back().high < obs.revokes.back().low);
    gen->setBusMasterObserver(nullptr);
}

TEST_F(BusMasterTest, MapChangeDuringRouteBuildLeavesTheRouteUncached) {
    terminal.during = [&] {
        if (terminal.builds == 1) terminal.announceBusMapChanged(0, 0x100000);
    };
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x1000, &v)); // the access itself completes
    EXPECT_EQ(v & 0xFF, terminal.mem[0x1000]);
    EXPECT_EQ(master.channelBusMaster().readSet().channelCount(), 0u);
    EXPECT_EQ(master.channelBusMaster().readSet().underConstruction(), 0u);
    terminal.during = nullptr;
    ASSERT_TRUE(gen->read32(0x1000, &v));
    EXPECT_EQ(terminal.builds, 2);
    ASSERT_TRUE(gen->read32(0x1000, &v));
    EXPECT_EQ(terminal.builds, 2);
}

TEST_F(BusMasterTest, InvalidationOfTheRouteDuringItsOwnCachedAccess) {
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    // The map drops its holder while the access runs; the access still ends
    // cleanly (checked by the address sanitizer build) and the next builds anew.
    terminal.during = [&] { terminal.announceBusMapChanged(0x1000, 0x1000); };
    EXPECT_TRUE(gen->read8(0x1000, &b));
    terminal.during = nullptr;
    EXPECT_TRUE(gen->read8(0x1000, &b));
    EXPECT_EQ(terminal.builds, 2);
}

TEST_F(BusMasterTest, MasterResetDuringAccessGivesRouteResetAndNotifies) {
    RecordingObserver obs;
    gen->setBusMasterObserver(&obs);
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));

    terminal.during = [&] { master.reset(); };
    EXPECT_FALSE(gen->read8(0x1000, &b));
    ASSERT_EQ(obs.deadlocks.size(), 1u);
    EXPECT_TRUE(obs.deadlocks[0].m);
    EXPECT_FALSE(obs.deadlocks[0].i);
    EXPECT_FALSE(obs.deadlocks[0].s);

    // Master and slave reset together: 9 but no deadlock report.
    Channel<AccessRead>* ch = static_cast<TransactionGeneratorImpl*>(gen)->readRoutes().channelFor(0x1000);
    ASSERT_NE(ch, nullptr);
    terminal.during = [&] {
        master.reset();
        ch->incrementSlaveReset();
    };
    auto* impl = static_cast<TransactionGeneratorImpl*>(gen);
    EXPECT_FALSE(gen->read8(0x1000, &b));
    EXPECT_EQ(impl->lastResult().code, tx::RouteReset);
    EXPECT_EQ(obs.deadlocks.size(), 1u);

    // A reset while a route is being built reaches that access too.
    terminal.during = [&] { master.reset(); };
    EXPECT_FALSE(gen->read8(0x5000, &b));
    EXPECT_EQ(impl->lastResult().code, tx::RouteReset);
    terminal.during = nullptr;
    EXPECT_TRUE(gen->read8(0x1000, &b)); // afterwards traffic flows again
    gen->setBusMasterObserver(nullptr);
}

TEST_F(BusMasterTest, ResetSignalCountsOnlyAssertionsAfterARelease) {
    struct Step {
        bool level;
        bool counts;
    } steps[] = {
        {true, false}, // the first assertion after construction
        {true, false}, // asserted again without a release
        {false, false}, {true, true}, {true, false}, {false, false}, {false, false}, {true, true},
    };
    uint8_t b;
    for (const Step& s : steps) {
        terminal.during = [&] { master.setResetSignal(s.level); };
        bool ok = gen->read8(0x1000, &b);
        EXPECT_EQ(ok, !s.counts);
    }
}

TEST_F(BusMasterTest, DebugFlagSetsBit18AndStays) {
    uint8_t b;
    auto* impl = static_cast<TransactionGeneratorImpl*>(gen);
    ASSERT_TRUE(gen->read8(0x1000, &b, true));
    EXPECT_TRUE(terminal.last_attributes.isDebug());
    EXPECT_TRUE(impl->attributes().isDebug());
    ASSERT_TRUE(gen->read(0x1000, 0, &b, true, nullptr));
    EXPECT_TRUE(impl->attributes().isDebug());
    ASSERT_TRUE(gen->read8(0x1000, &b, false));
    EXPECT_FALSE(terminal.last_attributes.isDebug());
}

TEST_F(BusMasterTest, BurstsSetBeatsForOneAccessOnly) {
    uint8_t buf[32] = {};
    uint8_t resp[4] = {};
    ASSERT_TRUE(gen->burstRead(0x1000, buf, 3, 4, false, resp));
    EXPECT_EQ(std::memcmp(buf, &terminal.mem[0x1000], 32), 0);
    EXPECT_EQ(resp[3], 1);

    uint8_t untouched[8];
    std::memset(untouched, 0xEE, sizeof untouched);
    ASSERT_TRUE(gen->burstRead(0x1000, untouched, 3, 0, false, nullptr)); // zero beats move nothing
    EXPECT_EQ(untouched[0], 0xEE);
    uint32_t v;
    ASSERT_TRUE(gen->read32(0x1000, &v)); // beats are back to one
    EXPECT_EQ(v & 0xFF, terminal.mem[0x1000]);

    uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(gen->burstWrite(0x2000, out, 1, 4, false, nullptr));
    EXPECT_EQ(std::memcmp(&terminal.mem[0x2000], out, 8), 0);
}

TEST_F(BusMasterTest, ResultCodesOtherThanSuccessAreFailures) {
    uint8_t b;
    for (uint32_t code : {tx::Error, tx::NotSupported, tx::ExclusiveFailed}) {
        terminal.result = code;
        EXPECT_FALSE(gen->read8(0x1000, &b));
        EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(gen)->lastResult().code, code);
    }
}

TEST_F(BusMasterTest, RandomContextAccessFillsDescriptorAndGrant) {
    terminal.grant = true;
    auto* rc = master.createRandomContextTransactionGenerator();
    uint8_t buf[4] = {};
    MemoryRegionGrant g;
    AccessDescriptor d;
    d.log2_beat_size = 2;
    d.data = buf;
    d.grant = &g;
    OperationHeader h;
    TransactionAttributes a;
    EXPECT_EQ(rc->read(a, &h, 0x2004, &d).code, tx::Success);
    EXPECT_EQ(std::memcmp(buf, &terminal.mem[0x2004], 4), 0);
    EXPECT_TRUE(g.valid());
    EXPECT_EQ(g.low, 0x2000u);
    EXPECT_EQ(g.high, 0x2FFFu);
    EXPECT_EQ(g.pointer, &terminal.mem[0x2000]);

    // By-value descriptor with the served byte returned.
    uint8_t served = 9;
    AccessDescriptor d2;
    d2.log2_beat_size = 0;
    d2.data = buf;
    EXPECT_EQ(rc->write(a, nullptr, 0x2008, d2, &served).code, tx::Success);
    EXPECT_EQ(terminal.mem[0x2008], buf[0]);
    EXPECT_EQ(served, 0);

    // A refused single-payload operation is not reported as success.
    EXPECT_FALSE(rc->singlePayloadOperation(1, 2, a, 0x2000));
}

TEST_F(BusMasterTest, RandomContextCallerPayloadAndHeaderRoundTrip) {
    auto* rc = master.createRandomContextTransactionGenerator();
    uint8_t buf[2] = {};
    TransactionPayload p;
    p.data = buf;
    p.log2_beat_size = 1;
    TransactionAttributes a;
    a.master_id = 3;
    EXPECT_EQ(rc->read(a, 0x10, &p).code, tx::Success);
    EXPECT_EQ(buf[0], terminal.mem[0x10]);
    EXPECT_EQ(terminal.last_attributes.master_id, 3u);
    EXPECT_EQ(rc->write(a, 0x20, &p).code, tx::Success);
    EXPECT_EQ(terminal.mem[0x20], buf[0]);

    // The caller's operation header travels with the access and comes back.
    OperationHeader h{ReadShared, 5, 6, 0};
    AccessDescriptor d;
    d.log2_beat_size = -1;
    d.beats = 0;
    d.latency = 40;
    EXPECT_EQ(rc->read(a, &h, 0x10, &d).code, tx::Success);
    EXPECT_EQ(h.ace_operation, uint32_t(ReadShared));
    EXPECT_EQ(h.qualifier_a, 5u);
    EXPECT_EQ(d.latency, 40u);
    EXPECT_TRUE(rc->supported());
}

TEST_F(BusMasterTest, ProbeGrantRightsFollowTheStorage) {
    terminal.grant = true;
    auto* rc = master.createRandomContextTransactionGenerator();
    TransactionAttributes a;
    MemoryRegionGrant g;
    ASSERT_TRUE(rc->probe(true, a, nullptr, 0x3000, &g));
    EXPECT_EQ(g.rights, GrantRead | GrantWrite);

    // Separate read and write storage: only the probed direction is granted,
    // so no write can land in the read storage.
    terminal.separate_write_storage = true;
    MemoryRegionGrant r;
    ASSERT_TRUE(rc->probe(false, a, nullptr, 0x5000, &r));
    EXPECT_EQ(r.rights, GrantRead);
    MemoryRegionGrant w;
    ASSERT_TRUE(rc->probe(true, a, nullptr, 0x5000, &w));
    EXPECT_EQ(w.rights, GrantWrite);
    EXPECT_EQ(w.pointer, &terminal.wmem[0x5000]);

    terminal.grant = false;
    MemoryRegionGrant none;
    EXPECT_FALSE(rc->probe(false, a, nullptr, 0x4000, &none));
    EXPECT_EQ(none.pointer, nullptr);
    EXPECT_EQ(none.rights, GrantRead);
    EXPECT_EQ(none.read_timing, 0u);
}

TEST_F(BusMasterTest, RevokeReachesTheGeneratorsObserverInItsAddresses) {
    terminal.grant = true;
    RecordingObserver obs;
    auto* rc = master.createRandomContextTransactionGenerator();
    rc->setBusMasterObserver(&obs);
    TransactionAttributes a;
    MemoryRegionGrant g;
    ASSERT_TRUE(rc->probe(false, a, nullptr, 0x6000, &g));
    ASSERT_NE(terminal.last_read_route, nullptr);
    terminal.last_read_route->revoke(0x6100, 0x61FF);
    ASSERT_EQ(obs.revokes.size(), 1u);
    EXPECT_EQ(obs.revokes[0].low, 0x6100u);
    EXPECT_EQ(obs.revokes[0].high, 0x61FFu);
    rc->setBusMasterObserver(nullptr);
    terminal.last_read_route->revoke(0x6000, 0x6FFF); // nobody registered any more
    EXPECT_EQ(obs.revokes.size(), 1u);
}

TEST_F(BusMasterTest, GrantCutAtTheFrontThroughTheWholeMaster) {
    // The terminal grants from 0x800 below the route; the master must get
    // pointers that match the route's first byte for reads and writes alike.
    terminal.grant = true;
    terminal.grant_low_extra = 0x800;
    auto* rc = master.createRandomContextTransactionGenerator();
    TransactionAttributes a;
    MemoryRegionGrant rg, wg;
    ASSERT_TRUE(rc->probe(false, a, nullptr, 0x3000, &rg));
    ASSERT_TRUE(rc->probe(true, a, nullptr, 0x3000, &wg));
    EXPECT_EQ(rg.low, 0x3000u);
    EXPECT_EQ(rg.pointer, &terminal.mem[0x3000]);
    EXPECT_EQ(wg.low, 0x3000u);
    EXPECT_EQ(wg.pointer, &terminal.mem[0x3000]);
}

TEST_F(BusMasterTest, DestroyingGeneratorsAndMasterReleasesEverything) {
    auto* g2 = master.createTransactionGenerator();
    uint8_t b;
    ASSERT_TRUE(gen->read8(0x1000, &b));
    ASSERT_TRUE(g2->read8(0x2000, &b));
    delete g2; // leaves its factory's list
    ASSERT_TRUE(gen->read8(0x2000, &b));
    // The fixture's master destroys `gen` with it; the leak checker of the
    // address sanitizer build checks that nothing is left behind.
}

} // namespace

namespace {

TEST_F(BusMasterTest, MapChangeInvalidatesExactlyTheOverlappingRoutes) {
    struct Case {
        uint64_t base, size;
        bool kept[3]; // routes at 0x1000, 0x2000, 0x3000
    } cases[] = {
        {0x1FFF, 2, {false, false, true}},  // straddles the first two
        {0x2800, 1, {true, false, true}},   // inside the second
        {0x0, 0x1000, {true, true, true}},  // just below the first
        {0x4000, 0x10, {true, true, true}}, // just above the last
        {0x3FFF, 1, {true, true, false}},   // last byte of the last
        {0x0, ~0ull, {false, false, false}},
        {0x2000, 0, {true, true, true}},    // size 0: nothing
    };
    for (const Case& c : cases) {
        uint8_t b;
        for (uint64_t a : {0x1000, 0x2000, 0x3000}) ASSERT_TRUE(gen->read8(a, &b));
        terminal.builds = 0;
        terminal.announceBusMapChanged(c.base, c.size);
        int rebuilt = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(gen->read8(0x1000 * (i + 1), &b));
            EXPECT_EQ(terminal.builds, rebuilt + (c.kept[i] ? 0 : 1)) << std::hex << c.base << "+" << c.size;
            rebuilt = terminal.builds;
        }
    }
}

} // namespace

namespace {

struct DeadlockCapture {
    std::vector<std::vector<uint8_t>> records;
    static void call(void* user, const Sylt::v1::EventClass* c, const void* record) {
        const auto* p = static_cast<const uint8_t*>(record);
        static_cast<DeadlockCapture*>(user)->records.emplace_back(p + 2, p + c->recordLength());
    }
};

TEST_F(BusMasterTest, ReportedDeadlockFiresTheMastersTraceSourceWhenListenedTo) {
    bus_deadlock_trace_t& source = master.channelBusMaster().deadlock_trace;
    EXPECT_STREQ(source.sourceName(), "ArchMsg.Warning.BusDeadlockDetected");
    EXPECT_STREQ(source.sourceDescription(), "A potential bus deadlock has been detected");
    ASSERT_EQ(source.fieldCount(), 3u);
    EXPECT_STREQ(source.fieldByIndex(1)->fieldName(), "INTERCONNECT_RESET");

    gen->reportBusDeadlock(true, true, true); // nobody listens: nothing to do
    DeadlockCapture cap;
    source.createEventClass(0x7)->addCallback(&DeadlockCapture::call, &cap);
    gen->reportBusDeadlock(true, false, true);
    ASSERT_EQ(cap.records.size(), 1u);
    EXPECT_EQ(cap.records[0], (std::vector<uint8_t>{1, 0, 1}));
}

} // namespace
