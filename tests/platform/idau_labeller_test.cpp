// The IDAU labeller against a fake IDAU: the label each access leaves with, how often the
// IDAU is asked, how pages a region boundary crosses are split, and what drops the cache.
#include "platform/idau_labeller/idau_labeller.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fabrictest;
using Labeller = Tolv_Brisa_Orvel_Q5_NMS::Component__LabellerIdauSecurity;
using Value64Port = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value_64;

namespace {

// Bit 8 of a region's attribute word. A record that carries it alone gives label 1; with bit 9 set
// as well (0x300) the label is 0.
constexpr uint32_t kSecure = 0x100;

// One labeller between a master and a recording memory, with the fake IDAU on a bus of its own.
// The log shows what left the labeller and idau.reads shows what it had to ask, so a test can tell
// a cached answer from a fresh one.
struct LabellerRig {
    explicit LabellerRig(std::vector<FakeIdau::Region> regions, bool connectIdau = true) {
        BusMapSingleton::instance().forgetTopology();
        idau.regions = std::move(regions);
        labeller.reset(static_cast<Labeller*>(kestel::instantiateComponent("LabellerIdauSecurity", "top:lab", &sim, {})));
        master.bus.pvbus_m().connectTo(labeller->findPort("pvbus_s"));
        labeller->findPort("pvbus_m")->connectTo(&memory.pvbus_s);
        if (connectIdau) labeller->findPort("idau")->connectTo(&idau.pvbus_s);
        invalidate.connectTo(labeller->findPort("idau_invalidate_region"));
        // Runs after the ports are joined, so the labeller initialises with its final wiring,
        // including an IDAU port left open when connectIdau is false.
        control(*labeller).init();
    }
    // The label of the access as it arrives downstream, or -1 when none arrived.
    int labelAt(uint64_t address, TransactionAttributes a = attrs(true, false)) {
        // The log size tells a new arrival from an old one: without it, an access that succeeds
        // but never reaches the memory would return the label of the access before it.
        const std::size_t before = memory.log.size();
        uint32_t v = 0;
        if (!master.read32(address, a, &v).isOK() || memory.log.size() == before) return -1;
        return memory.log.back().attributes.idauLabel() ? 1 : 0;
    }

    kestel::FakeSimulation sim;
    FakeIdau idau;
    RecordingMemory memory;
    ContextMaster master;
    std::unique_ptr<Labeller> labeller;
    // Takes an address range packed into 64 bits: the first address in the upper half, the last
    // address, inclusive, in the lower half.
    Value64Port invalidate;
};

} // namespace

TEST(IdauLabeller, UnconnectedIdauLabelsEverythingNotSecure) {
    LabellerRig rig({}, false);
    TransactionAttributes a = attrs(true, true);
    a.extension |= attr::IdauLabel | 0x1 | 0x80;  // a stale label and two other label bits
    uint32_t v = 0;
    for (uint64_t address : {0x0ull, 0x10010ull, 0xFFF00ull}) {
        ASSERT_TRUE(rig.master.read32(address, a, &v).isOK());
        const TransactionAttributes& out = rig.memory.log.back().attributes;
        EXPECT_FALSE(out.idauLabel());
        // The label bit is masked out on both sides, so the comparison covers the remaining
        // extension bits, with 0x1 and 0x80 among them.
        EXPECT_EQ(out.extension & ~attr::IdauLabel, a.extension & ~attr::IdauLabel) << "the other bits are kept";
        EXPECT_EQ(out.flags, a.flags);
    }
    EXPECT_TRUE(rig.idau.reads.empty());
    EXPECT_EQ(rig.labeller->cachedRegions(), 0u);
}

TEST(IdauLabeller, OneReadPerRegionThenTheCacheAnswers) {
    LabellerRig rig({{0x10000, 0x1FFFF, kSecure}});
    EXPECT_EQ(rig.labelAt(0x10010), 1);
    EXPECT_EQ(rig.idau.reads, std::vector<uint64_t>{0x10000});
    EXPECT_EQ(rig.labelAt(0x10800), 1);
    EXPECT_EQ(rig.labelAt(0x11000), 1);
    // Different attributes from the earlier accesses, yet still no new read: the cached region
    // answers for both kinds of access.
    EXPECT_EQ(rig.labelAt(0x1F004, attrs(false, true)), 1);
    EXPECT_EQ(rig.idau.reads.size(), 1u) << "the region answers every page in it";
    control(*rig.labeller).reset(0);
    EXPECT_EQ(rig.labelAt(0x12000), 1);
    EXPECT_EQ(rig.idau.reads.size(), 1u) << "reset keeps the cached regions";
}

TEST(IdauLabeller, RecordsThroughDirectAccessWhenTheIdauGrantsIt) {
    LabellerRig rig({{0x0, 0x7FFF, 0}, {0x8000, 0xFFFF, kSecure}});
    rig.idau.grant = true;
    EXPECT_EQ(rig.labelAt(0x8100), 1);
    EXPECT_EQ(rig.labelAt(0x100), 0);
    EXPECT_TRUE(rig.idau.reads.empty()) << "no read when the record lies in granted storage";
}

TEST(IdauLabeller, AttributeWordBitsEightAndNine) {
    const struct {
        uint32_t word;
        int label;
    } cases[] = {{0x100, 1}, {0x300, 0}, {0x200, 0}, {0x000, 0}, {0x1FF, 1}, {0xFFFFFEFF, 0}};
    std::vector<FakeIdau::Region> regions;
    // Each word gets a 4 KiB region of its own, so no case is answered by another's record: case 2
    // covers 0x2000 to 0x2FFF and is read at 0x2004.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        regions.push_back({0x1000 * i, 0x1000 * i + 0xFFF, cases[i].word});
    LabellerRig rig(regions);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(rig.labelAt(0x1000 * i + 4), cases[i].label) << std::hex << cases[i].word;
}

TEST(IdauLabeller, QueriesGoToTheRecordAlignedAddress) {
    const struct {
        uint64_t address, read;
    } cases[] = {{0x1000, 0x1000}, {0x101F, 0x1000}, {0x1020, 0x1020}, {0x103F, 0x1020}};
    for (const auto& c : cases) {
        // A new rig for each address keeps the cache empty. With a shared one, 0x101F would be
        // answered by the region cached for 0x1000 and no read would be seen.
        LabellerRig rig({{0x1000, 0x101F, kSecure}, {0x1020, 0x103F, 0}});
        rig.labeller->lookUp(c.address, attrs(true, false), 0);
        EXPECT_EQ(rig.idau.reads, std::vector<uint64_t>{c.read}) << std::hex << c.address;
    }
}

TEST(IdauLabeller, APageThatARegionBoundaryCrossesIsSplitIntoPiecesOfOneRegion) {
    // One access expected downstream; a piece covers beats << log2 bytes. In the first case 16
    // bytes from 0x107F8 meet the boundary at 0x10800, which leaves 8 bytes, one beat of log2 3,
    // on each side.
    struct Piece {
        uint64_t address;
        int32_t log2;
        uint32_t beats;
        bool label;
    };
    struct Case {
        const char* what;
        std::vector<FakeIdau::Region> regions;
        uint64_t address;
        int32_t log2;
        uint32_t beats;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"two 8-byte beats across a boundary",
         {{0x10000, 0x107FF, kSecure}, {0x10800, 0x10FFF, 0}},
         0x107F8, 3, 2,
         {{0x107F8, 3, 1, true}, {0x10800, 3, 1, false}}},
        // The record at 0x10800 is the first region's, which does not hold 0x10803: the rest
        // of the access is one piece, not secure.
        {"pieces that are no multiple of the beat go as single bytes",
         {{0x10000, 0x10802, kSecure}, {0x10803, 0x10FFF, 0}},
         0x10800, 2, 2,
         {{0x10800, 0, 3, true}, {0x10803, 0, 5, false}}},
        {"an access inside one region of a split page is one piece",
         {{0x10000, 0x107FF, kSecure}, {0x10800, 0x10FFF, 0}},
         0x10100, 2, 4,
         {{0x10100, 2, 4, true}}},
        {"a record that does not hold the address: the rest is one piece, not secure",
         {{0x10000, 0x107FF, kSecure}},  // beyond it the IDAU answers the all-zero record
         0x107FC, 2, 3,
         {{0x107FC, 2, 1, true}, {0x10800, 2, 2, false}}},
    };
    for (bool write : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (write ? ", write" : ", read"));
            // A fresh rig starts with an empty log and cache, so log entry i is piece i of this
            // case alone.
            LabellerRig rig(c.regions);
            const uint32_t bytes = (1u << c.log2) * c.beats;
            std::vector<uint8_t> data(bytes), back(bytes);
            for (uint32_t i = 0; i < bytes; ++i) {
                data[i] = static_cast<uint8_t>(0x30 + i);
                rig.memory.mem[c.address + i] = data[i];
            }
            // A read starts from 0xEE, which the pattern from 0x30 upwards never reaches in these
            // short accesses, so a byte that no piece delivers shows up in the comparison.
            std::vector<uint8_t> buffer = write ? data : std::vector<uint8_t>(bytes, 0xEE);
            ASSERT_TRUE(rig.master.access(write, c.address, attrs(true, true), buffer.data(), c.log2, c.beats).isOK());
            EXPECT_EQ(buffer, data) << "every byte read or written once, in place";
            ASSERT_EQ(rig.memory.log.size(), c.pieces.size());
            for (std::size_t i = 0; i < c.pieces.size(); ++i) {
                const auto& got = rig.memory.log[i];
                EXPECT_EQ(got.write, write);
                EXPECT_EQ(got.address, c.pieces[i].address) << "piece " << i;
                EXPECT_EQ(got.log2, c.pieces[i].log2) << "piece " << i;
                EXPECT_EQ(got.beats, c.pieces[i].beats) << "piece " << i;
                EXPECT_EQ(got.attributes.idauLabel(), c.pieces[i].label) << "piece " << i;
                EXPECT_TRUE(got.attributes.isNonSecure() && got.attributes.isPrivileged());
            }
            // In the last case the all-zero record answers for 0x10800 without holding it, so only
            // the one real region may remain cached.
            EXPECT_LE(rig.labeller->cachedRegions(), c.regions.size()) << "a stray record is not cached";
        }
    }
}

TEST(IdauLabeller, AZeroBeatAccessOfASplitPageIssuesNothing) {
    // The boundary at 0x10800 makes this a split page, so the labeller has to cut the access up
    // itself, and with no beats there is no piece to send.
    LabellerRig rig({{0x10000, 0x107FF, kSecure}, {0x10800, 0x10FFF, 0}});
    uint8_t none[8] = {};
    EXPECT_EQ(rig.master.access(false, 0x10100, attrs(true, true), none, 2, 0).code, tx::NotSupported);
    EXPECT_TRUE(rig.memory.log.empty());
}

TEST(IdauLabeller, InvalidationDropsTheOverlappingRegionsAndEveryPageDecision) {
    LabellerRig rig({{0x0, 0xEFFF, 0},
                     {0xF000, 0x10FFF, kSecure},
                     {0x11000, 0x1EFFF, 0},
                     {0x1F000, 0x20FFF, kSecure},
                     {0x21000, 0x21FFF, 0}});
    for (uint64_t a : {0x0ull, 0xF000ull, 0x11000ull, 0x1F000ull, 0x21000ull}) rig.labelAt(a);
    ASSERT_EQ(rig.labeller->cachedRegions(), 5u);
    // Counted after every page has been visited once, so a later increase means that a page
    // decision was dropped and made again.
    const int builds = rig.memory.builds;

    rig.invalidate.setValue(0x0002000000001000ull);  // last below first: empty
    EXPECT_EQ(rig.labeller->cachedRegions(), 5u);
    rig.labelAt(0x0);
    EXPECT_EQ(rig.memory.builds, builds + 1) << "the page is decided again all the same";

    // The range 0x10000 to 0x1FFFF. The regions at 0xF000 and 0x1F000 only partly overlap it and
    // are dropped whole, along with the one at 0x11000; those at 0x0 and 0x21000 remain, hence 2.
    rig.invalidate.setValue(0x000100000001FFFFull);
    EXPECT_EQ(rig.labeller->cachedRegions(), 2u);
    const std::size_t reads = rig.idau.reads.size();
    rig.labelAt(0x0);
    rig.labelAt(0x21000);
    EXPECT_EQ(rig.idau.reads.size(), reads) << "the regions outside the range are kept";
    EXPECT_EQ(rig.labelAt(0x10000), 1);
    EXPECT_EQ(rig.idau.reads.size(), reads + 1);
}

TEST(IdauLabeller, WithdrawnDirectAccessOnTheIdauBusInvalidatesItsRange) {
    LabellerRig rig({{0x0, 0xFFF, 0}, {0x1000, 0x1FFF, kSecure}, {0x8000, 0x8FFF, kSecure}});
    rig.idau.grant = true;
    rig.labelAt(0x0);
    rig.labelAt(0x1000);
    rig.labelAt(0x8000);
    ASSERT_EQ(rig.labeller->cachedRegions(), 3u);
    // Checked first because operator[] below would insert an empty entry for a missing key, and
    // the call through it would then fail.
    ASSERT_EQ(rig.idau.routes.count(0x1000), 1u);
    rig.idau.regions[1].attributes = 0;  // the IDAU changes the region and takes its storage back
    rig.idau.routes[0x1000]->revoke(0x1000, 0x1FFF);
    EXPECT_EQ(rig.labeller->cachedRegions(), 2u);
    // Label 0 can only come from the changed record: the cached one said secure, so it must have
    // been dropped and the IDAU consulted again.
    EXPECT_EQ(rig.labelAt(0x1000), 0);
}

TEST(IdauLabeller, ARecordWithACachedEndDoesNotReplaceIt) {
    LabellerRig rig({{0x1800, 0x1FFF, kSecure}});
    EXPECT_TRUE(rig.labeller->lookUp(0x1900, attrs(true, false), 0).label);
    // The new region ends at 0x1FFF like the cached one but starts lower. Address 0x1000 lies
    // outside the cached region, so the look-up has to ask the IDAU and gets a record whose end is
    // already taken.
    rig.idau.regions = {{0x1000, 0x1FFF, 0}};
    const Labeller::Lookup fresh = rig.labeller->lookUp(0x1000, attrs(true, false), 0);
    EXPECT_FALSE(fresh.label) << "this look-up answers from the record it read";
    EXPECT_EQ(fresh.span, 0x1000u);
    EXPECT_EQ(rig.labeller->cachedRegions(), 1u);
    EXPECT_TRUE(rig.labeller->lookUp(0x1900, attrs(true, false), 0).label) << "the cached record stays";
}

TEST(IdauLabeller, ARegionOfTheWholeAddressSpaceHasTheLargestSpan) {
    LabellerRig rig({{0x0, ~uint64_t(0), kSecure}});
    const Labeller::Lookup l = rig.labeller->lookUp(0x0, attrs(true, false), 0);
    EXPECT_TRUE(l.label);
    // The true size, 2^64 bytes, does not fit in 64 bits and last - first + 1 would wrap to 0, so
    // the span stops at the largest value.
    EXPECT_EQ(l.span, ~uint64_t(0));
    EXPECT_EQ(rig.labelAt(0x4000), 1);
}
