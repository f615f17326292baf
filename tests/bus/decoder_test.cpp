// The bus decoder between a master and several slaves: precedence, windows,
// the default mapping, unmapping and the translation of map changes.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "bus/bus_decoder.h"
#include "slave_fixture.h"

using namespace slavetest;

namespace {

// The vectors devices, slaves and ports grow together, one entry per target, so the index returned
// by map() or mapDefault() selects the matching element in all three. A mapping made directly on
// the decoder gets no index, and read() cannot report it.
struct DecoderRig {
    DecoderRig() {
        // The singleton outlives a rig, so topology left by an earlier test is dropped before
        // anything is connected.
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&decoder.pvbus_s());
        gen = master.createTransactionGenerator();
        gen->setBusMasterObserver(&revokes);
    }
    // A target behind a new mapping: a device-mode slave that records the
    // addresses it sees. Its index is returned.
    int target(kestel::Port* port) {
        // This check does not stop the function: a null port is still stored below, which keeps
        // the three vectors aligned.
        EXPECT_NE(port, nullptr);
        devices.push_back(std::make_unique<TestDevice>());
        slaves.push_back(std::make_unique<BusSlave>("top.t" + std::to_string(slaves.size()), nullptr, 0, 3));
        slaves.back()->device().connectTo(&devices.back()->port);
        if (port) port->connectTo(&slaves.back()->pvbus_s());
        ports.push_back(port);
        return static_cast<int>(slaves.size()) - 1;
    }
    // With both remap arguments 0 the target sees offsets from base: 0x8004 in a mapping at 0x8000
    // arrives as 0x4.
    int map(uint64_t base, uint64_t last, uint64_t remapBase = 0, uint64_t remapLast = 0) {
        return target(decoder.mapRange(base, last, remapBase, remapLast));
    }
    int mapDefault() { return target(decoder.mapDefault()); }
    // Which target answered a read, and at which address; -1 for none.
    std::pair<int, uint64_t> read(uint64_t a, int log2 = 2) {
        // Old records are cleared first, so a non-empty list afterwards can only come from this
        // read.
        for (auto& d : devices) d->reads.clear();
        // Eight bytes limit log2 to 3.
        uint8_t buf[8];
        ok = gen->read(a, log2, buf, false, nullptr);
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (!devices[i]->reads.empty()) return {static_cast<int>(i), devices[i]->reads.front()};
        return {-1, 0};
    }

    // Members are destroyed in reverse order: the slaves go before the devices they are connected
    // to, and this observer goes after the master whose generator reports to it.
    Revokes revokes;
    BusMaster master{"top.cpu.pvbusmaster"};
    BusDecoder decoder{"top.bus"};
    std::vector<std::unique_ptr<TestDevice>> devices;
    std::vector<std::unique_ptr<BusSlave>> slaves;
    // Unmapping leaves the entry here unchanged, so do not use a port again after passing it to
    // unmapRange().
    std::vector<kestel::Port*> ports;
    TransactionGenerator* gen;
    bool ok = false;
};

using Hit = std::pair<int, uint64_t>;

} // namespace

TEST(DecoderPrecedence, TheLaterMappingWinsAndUnmappingKeepsTheOrderOfTheRest) {
    DecoderRig rig;
    const int a = rig.map(0, 0xFFFF);
    const int b = rig.map(0x8000, 0x8FFF);
    EXPECT_EQ(rig.read(0x8004), Hit(b, 0x4)) << "the target sees offsets from its base";
    EXPECT_EQ(rig.read(0x1000), Hit(a, 0x1000));
    rig.decoder.unmapRange(rig.ports[b]);
    EXPECT_EQ(rig.read(0x8004), Hit(a, 0x8004)) << "the earlier mapping serves its whole range again";

    DecoderRig three;
    const int first = three.map(0, 0xFFFF);
    three.map(0x1000, 0x1FFF);
    const int last = three.map(0x1000, 0x17FF);
    // The oldest mapping goes while two overlapping ones stay. If removal moved the last entry
    // into the gap, the middle mapping would become the latest and answer at 0x1000.
    three.decoder.unmapRange(three.ports[first]);
    EXPECT_EQ(three.read(0x1000), Hit(last, 0)) << "unmapping another mapping never flips precedence";
}

TEST(DecoderPrecedence, ARouteNeverCoversAddressesALaterMappingTakes) {
    DecoderRig rig;
    const int a = rig.map(0, 0xFFFF);
    const int b = rig.map(0x1800, 0x18FF);
    // The order of the reads matters. This one may leave a route for the page at 0x1000, and the
    // next address lies in the same page but belongs to b, so a route spanning the whole page
    // would send it to a.
    EXPECT_EQ(rig.read(0x1000), Hit(a, 0x1000));
    EXPECT_EQ(rig.read(0x1800), Hit(b, 0));
    EXPECT_EQ(rig.read(0x1900), Hit(a, 0x1900));
    EXPECT_EQ(rig.read(0x1004), Hit(a, 0x1004));
}

TEST(DecoderWindows, AWindowSmallerThanAPageRepeatsEveryWindowSize) {
    DecoderRig rig;
    const int t = rig.map(0x1000, 0x1FFF, 0, 0x3FF);
    // The window is 0x400 bytes: 0x1800 is offset 0x800 from the base, and 0x800 modulo 0x400 is
    // 0.
    EXPECT_EQ(rig.read(0x1800), Hit(t, 0x0)) << "the target never sees an address outside its window";
    EXPECT_EQ(rig.read(0x1C04), Hit(t, 0x4));
    EXPECT_EQ(rig.read(0x1404), Hit(t, 0x4));
    EXPECT_EQ(rig.read(0x13FC), Hit(t, 0x3FC));
    EXPECT_EQ(rig.slaves[t]->pvbus_s().busMapChanged.isUnbound(), false);
}

TEST(DecoderWindows, ARemappedWindowLargerThanAPageTranslatesPerPage) {
    DecoderRig rig;
    const int t = rig.map(0x10000, 0x1FFFF, 0x40000000, 0x40001FFF);
    EXPECT_EQ(rig.read(0x10010), Hit(t, 0x40000010));
    // Offset 0x2010 modulo the window size 0x2000 is 0x10, which is added to the remap base
    // 0x40000000.
    EXPECT_EQ(rig.read(0x12010), Hit(t, 0x40000010)) << "the 8 KiB window repeats";
    EXPECT_EQ(rig.read(0x13FFC), Hit(t, 0x40001FFC));
}

TEST(DecoderDefault, TheTopByteAndUnmappedAddressesGoToTheDefault) {
    DecoderRig rig;
    const int hi = rig.map(0x1000, ~uint64_t(0));
    // A four-byte read that starts below the last byte still belongs to the mapping, although its
    // final byte is the top one.
    EXPECT_EQ(rig.read(~uint64_t(0) - 3), Hit(hi, ~uint64_t(0) - 3 - 0x1000));
    // The mapping names the top address as its last, yet a one-byte read there does not reach it.
    EXPECT_EQ(rig.read(~uint64_t(0), 0), Hit(-1, 0));
    EXPECT_FALSE(rig.ok) << "no default: the last byte aborts";
    const int d1 = rig.mapDefault();
    const int d2 = rig.mapDefault();
    EXPECT_NE(rig.ports[d1], rig.ports[d2]);
    // A second mapDefault() makes a new port and takes over as the default; d1 receives nothing
    // from here on.
    EXPECT_EQ(rig.decoder.defaultMapping(), rig.ports[d2]);
    EXPECT_EQ(rig.read(~uint64_t(0), 0), Hit(d2, ~uint64_t(0))) << "the default is the identity";
    EXPECT_EQ(rig.read(0x10), Hit(d2, 0x10));
}

TEST(DecoderDefault, WithoutAMatchEveryBeatAborts) {
    DecoderRig rig;
    rig.map(0x1000, 0x1FFF);
    uint8_t data[32];
    uint8_t responses[4] = {};
    // Four beats of 8 bytes fill the 32-byte buffer. The responses start at 0, so each 2 found
    // below was written by this call.
    EXPECT_FALSE(rig.gen->burstRead(0x8000, data, 3, 4, false, responses));
    for (uint8_t r : responses) EXPECT_EQ(r, 2);
}

TEST(DecoderDefault, UnmappingTheDefaultTakesItsRoutesAway) {
    DecoderRig rig;
    const int d = rig.mapDefault();
    EXPECT_EQ(rig.read(0x5000), Hit(d, 0x5000));
    // Revocations from the set-up are dropped, so the check below sees just those caused by
    // unmapping.
    rig.revokes.ranges.clear();
    rig.decoder.unmapRange(rig.ports[d]);
    EXPECT_TRUE(rig.revokes.covers(0x5000));
    EXPECT_EQ(rig.read(0x5000), Hit(-1, 0));
    EXPECT_FALSE(rig.ok);
    EXPECT_EQ(rig.decoder.defaultMapping(), nullptr);
}

TEST(DecoderMapping, EmptyOrReversedRangesAreRefusedWithAMessage) {
    DecoderRig rig;
    struct Case {
        uint64_t base, last, remapBase, remapLast;
    };
    // The first and third cases are empty, with last one below base (0x2000 to 0x1FFF); the others
    // are reversed further. Two test the range and two the remap window.
    for (Case c : {Case{0x2000, 0x1FFF, 0, 0}, Case{0x2000, 0x1000, 0, 0}, Case{0x1000, 0x1FFF, 0x400, 0x3FF},
                   Case{0x1000, 0x1FFF, 0x800, 0x400}}) {
        testing::internal::CaptureStdout();
        // The decoder is called directly because map() would report the expected null port as a
        // failure.
        EXPECT_EQ(rig.decoder.mapRange(c.base, c.last, c.remapBase, c.remapLast), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("ERROR: top.bus: mapRange: "), std::string::npos) << out;
    }
    EXPECT_TRUE(rig.decoder.mappings().empty());
    testing::internal::CaptureStdout();
    // The decoder's own upstream port is a valid port but no mapping, so the call must end in a
    // message.
    rig.decoder.unmapRange(&rig.decoder.pvbus_s());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("not a mapping of this decoder"), std::string::npos);
}

TEST(DecoderMapping, NamesFollowTheRangeAndItsRemapping) {
    DecoderRig rig;
    auto* a = static_cast<BusDecoder::BusMapping*>(rig.decoder.mapRange(0x20000000, 0x2001FFFF, 0, 0));
    auto* b = static_cast<BusDecoder::BusMapping*>(rig.decoder.mapRange(0x1000, 0x1FFF, 0x10, 0x1F));
    EXPECT_EQ(a->name(), "pvbus_m_range[20000000..2001ffff]");
    EXPECT_EQ(b->name(), "pvbus_m_range[1000..1fff]=>[10..1f]");
}

TEST(DecoderRouting, ACachedRouteGoesStraightToTheSlavesPage) {
    DecoderRig rig;
    const int t = rig.map(0, 0xFFFFF);
    // The whole slave becomes memory, so the read can leave a cached route to a page instead of
    // going to the device.
    rig.slaves[t]->setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    uint32_t v;
    ASSERT_TRUE(rig.gen->read32(0x3000, &v));
    auto* c = static_cast<TransactionGeneratorImpl*>(rig.gen)->readRoutes().channelFor(0x3000);
    ASSERT_NE(c, nullptr);
    // The first handler on the route is already the slave's page handler, so later reads skip the
    // decoder. The mapping starts at 0, hence the same address on both sides.
    EXPECT_EQ(c->firstHandler(), &rig.slaves[t]->findPage(0x3000)->readHandler());
    EXPECT_EQ(c->low(), 0x3000u);
    EXPECT_EQ(c->high(), 0x3FFFu);
}

TEST(DecoderRouting, ARequestNotRoutedByAddressIsRefused) {
    DecoderRig rig;
    rig.map(0, 0xFFFF);
    TransactionAttributes a;
    a.flags = attr::NotAddressRouted;
    // The address read below is mapped, so a refusal can come only from this flag.
    rig.gen->setAttributes(a);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.read(0x10), Hit(-1, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rig.ok);
    EXPECT_NE(out.find("top.bus: received a request that is marked as not being routed based on the address"),
              std::string::npos)
        << out;
}

TEST(DecoderMapChanges, ATargetsChangeIsTranslatedAndShadowedPartsAreNotAnnounced) {
    struct Case {
        const char* name;
        bool shadowWhole, shadowFront;
        uint64_t start, size;
        std::vector<std::pair<uint64_t, uint64_t>> want;
    };
    // Start and size are in the target's addresses, the wanted ranges in the master's with
    // inclusive ends. In the last case 0x0 to 0x1FF becomes 0x10000 to 0x101FF, and the later
    // mapping hides the first 0x100 bytes, leaving 0x10100 to 0x101FF.
    const Case cases[] = {
        {"plain", false, false, 0x100, 0x10, {{0x10100, 0x1010F}}},
        {"outside the window", false, false, 0x20000, 0x10, {}},
        {"fully shadowed", true, false, 0x100, 0x10, {}},
        {"front shadowed", false, true, 0x0, 0x200, {{0x10100, 0x101FF}}},
    };
    for (const Case& c : cases) {
        DecoderRig rig;
        const int t = rig.map(0x10000, 0x1FFFF);
        if (c.shadowWhole) rig.map(0x10000, 0x1FFFF);
        if (c.shadowFront) rig.map(0x10000, 0x100FF);
        rig.read(0x10000); // the master has routes to invalidate
        rig.revokes.ranges.clear();
        rig.slaves[t]->pvbus_s().announceBusMapChanged(c.start, c.size);
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (auto& r : rig.revokes.ranges) got.emplace_back(r.low, r.high);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(DecoderMapChanges, AChangeInARepeatedWindowIsAnnouncedInEveryRepetition) {
    DecoderRig rig;
    const int t = rig.map(0x1000, 0x1FFF, 0, 0x3FF);
    rig.read(0x1000);
    rig.revokes.ranges.clear();
    // The 4 KiB mapping holds four windows of 0x400 bytes, so offset 0x10 appears at 0x1010 and
    // then every 0x400. All four are expected, in ascending order, although just the first window
    // was read.
    rig.slaves[t]->pvbus_s().announceBusMapChanged(0x10, 4);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (auto& r : rig.revokes.ranges) got.emplace_back(r.low, r.high);
    const std::vector<std::pair<uint64_t, uint64_t>> want = {
        {0x1010, 0x1013}, {0x1410, 0x1413}, {0x1810, 0x1813}, {0x1C10, 0x1C13}};
    EXPECT_EQ(got, want);
}

TEST(DecoderMapChanges, AMappingRemovedDuringAnAnnouncementIsDeletedAfterIt) {
    DecoderRig rig;
    const int a = rig.map(0x10000, 0x1FFFF);
    const int b = rig.map(0x20000, 0x2FFFF);
    rig.read(0x10000);
    // The master reacts to the change by unmapping the announcing mapping.
    struct Unmapper : BusMasterObserver {
        DecoderRig* rig;
        kestel::Port* port;
        void revoke(uint64_t, uint64_t) override {
            if (port) {
                kestel::Port* p = port;
                // Cleared before the call because unmapping can itself revoke routes and enter
                // this function again; the null then stops a second unmapping of the same port.
                port = nullptr;
                rig->decoder.unmapRange(p);
            }
        }
        void deadlock(bool, bool, bool) override {}
    } unmapper;
    unmapper.rig = &rig;
    unmapper.port = rig.ports[a];
    rig.gen->setBusMasterObserver(&unmapper);
    rig.slaves[a]->pvbus_s().announceBusMapChanged(0, 0x10);
    // The unmapper is a local that is destroyed before the rig, so the rig's own observer is put
    // back.
    rig.gen->setBusMasterObserver(&rig.revokes);
    EXPECT_EQ(rig.decoder.mappings().size(), 1u);
    EXPECT_EQ(rig.read(0x20000), Hit(b, 0));
    EXPECT_EQ(rig.read(0x10000), Hit(-1, 0));
}

TEST(DecoderDiscovery, TheDecoderReportsItsMappingsAndTheSlavesTheirSize) {
    DecoderRig rig;
    rig.map(0x1000, 0x1FFF);
    // A remap base with a last of 0 is accepted as a plain shift without a repeating window.
    const int b = rig.map(0x10000, 0x1FFFF, 0x40000, 0);
    BusMapSingleton::instance().forgetTopology();
    rig.master.componentReset(0);
    EXPECT_EQ(rig.decoder.busNode().ports, 2u);
    EXPECT_EQ(rig.decoder.busNode().name(), "top.bus");
    bool found = false;
    for (BusLink* l : rig.decoder.busNode().downstream())
        if (l->base == 0x10000) {
            found = true;
            // The link's end is exclusive, one past the mapping's last address 0x1FFFF.
            EXPECT_EQ(l->end, 0x20000u);
            EXPECT_EQ(l->remap_base, 0x40000u);
            EXPECT_EQ(l->slave->name(), rig.slaves[b]->getHierarchicalName());
        }
    EXPECT_TRUE(found);
    BusMapSingleton::instance().forgetTopology();
}

// The look-up by sorted segments agrees with the rule itself (the latest
// mapping covering an address wins) over overlapping, nested and adjacent
// ranges, before and after some are unmapped.
TEST(DecoderPrecedence, EveryAddressGoesToTheLatestMappingThatCoversIt) {
    DecoderRig rig;
    // The fixed seed makes every run use the same ranges and addresses.
    std::mt19937_64 random(42);
    std::vector<BusDecoder::BusMapping*> live;
    for (int i = 0; i < 40; ++i) {
        const uint64_t base = (random() % 0x100) << 8;
        // Ranges are 0x100 to 0x4000 bytes long, in steps of 0x100. The highest possible last
        // address is 0xFF00 + 0x3F00 + 0xFF = 0x13EFF, just below the sampling limit 0x14000 used
        // in check.
        const uint64_t last = base + ((random() % 0x40) << 8) + 0xFF;
        live.push_back(static_cast<BusDecoder::BusMapping*>(rig.decoder.mapRange(base, last, 0, 0)));
    }
    live.push_back(static_cast<BusDecoder::BusMapping*>(rig.decoder.mapRange(0xFFFF0000, ~uint64_t(0), 0, 0)));
    // The vector runs from oldest to latest, so searching from the back finds the latest cover
    // first. It is captured by reference and therefore follows the removals below.
    auto expected = [&](uint64_t a) -> BusDecoder::BusMapping* {
        for (std::size_t i = live.size(); i-- > 0;)
            if (live[i]->covers(a)) return live[i];
        return rig.decoder.defaultMapping();
    };
    auto check = [&] {
        for (int i = 0; i < 3000; ++i) {
            // The last 100 samples come from the top 128 KiB of the address space, around the
            // mapping that ends at the highest address.
            const uint64_t a = i < 2900 ? random() % 0x14000 : ~uint64_t(0) - (random() % 0x20000);
            ASSERT_EQ(rig.decoder.lookup(a), expected(a)) << std::hex << a;
        }
    };
    check();
    for (int i = 0; i < 15; ++i) {
        const std::size_t k = random() % live.size();
        rig.decoder.unmapRange(live[k]);
        // erase() keeps the order of the rest, which the model needs because position stands for
        // age.
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
    // The second check runs with a default, so uncovered addresses must now resolve to it.
    rig.decoder.mapDefault();
    check();
}
