// The bus slave end to end from a bus master: region modes, storage, fill
// pattern and copy on write, direct-memory grants and their revocation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus/pvbus_protocol_port.h"
#include "slave_fixture.h"

using namespace slavetest;

TEST(SlaveRegions, NewSlaveAnswersEveryAddressFromTheDeviceAtItsLocalAddress) {
    Rig rig(0x10000);
    // The address is not a multiple of four, yet the device receives 0x12345 mod 0x10000 = 0x2345
    // as it stands. Device calls keep the exact address, unlike beats served from storage, whose
    // offset is rounded down to their width.
    EXPECT_EQ(rig.read32(0x12345), rig.device.value);
    EXPECT_TRUE(rig.write32(0x1000, 7));
    ASSERT_EQ(rig.device.reads.size(), 1u);
    EXPECT_EQ(rig.device.reads[0], 0x2345u) << "a slave of size 0x10000 answers A mod size";
    ASSERT_EQ(rig.device.writes.size(), 1u);
    EXPECT_EQ(rig.device.last_written, 7u);
    // The cached route of the wrapped page still lands at the local address.
    rig.read32(0x12348);
    EXPECT_EQ(rig.device.reads.back(), 0x2348u);
}

TEST(SlaveRegions, SetAccessChangesOnlyTheNamedDirectionAndRange) {
    Rig rig;
    rig.ram();
    // The range is half-open: 0x1000 up to but not including 0x2000. The later steps use other
    // pages, so this abort cannot affect their results.
    rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_READ, ACCESSMODE_ABORT);
    rig.read32(0x1000);
    EXPECT_FALSE(rig.last_ok) << "read of the range aborts";
    EXPECT_TRUE(rig.write32(0x1000, 1)) << "write mode unchanged";
    rig.read32(0x2000);
    EXPECT_TRUE(rig.last_ok) << "top is exclusive";
    rig.slave.setAccess(0x3000, 0x4000, 77, ACCESSMODE_ABORT);
    rig.read32(0x3000);
    EXPECT_TRUE(rig.last_ok) << "an unknown access type changes nothing";
    rig.slave.setAccess(0x5000, 0x5000, ACCESSTYPE_RW, ACCESSMODE_ABORT);
    rig.read32(0x5000);
    EXPECT_TRUE(rig.last_ok) << "an empty range changes nothing";
}

TEST(SlaveRegions, SetAccessToTheTopCoversTheLastAddress) {
    Rig rig(0);
    // With an exclusive end, an all-ones top would leave out the last byte of the address space.
    // Here it has to count as covered, because the read below goes to exactly that address.
    rig.slave.setAccess(0xFFFFFFFFFFFFF000ull, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_IGNORE);
    uint8_t b = 0x55;
    // A one-byte read (log2 width 0) with no response array. The buffer starts as 0x55, so a zero
    // afterwards must have been delivered by the read.
    EXPECT_TRUE(rig.gen->read(~uint64_t(0), 0, &b, false, nullptr));
    EXPECT_EQ(b, 0) << "ignored reads give zero";
    EXPECT_TRUE(rig.device.reads.empty());
}

TEST(SlaveRegions, BoundariesSplitThePageToTheirGranularity) {
    struct Case {
        uint64_t boundary;
        int32_t shift;
    };
    // The shift is log2 of the sub-page size, set by the lowest set bit of the boundary and capped
    // at the 4 KiB page. 0x1800 gives 2 KiB pieces (11), 0x1400 gives 1 KiB (10), 0x1801 gives
    // single bytes (0), and 0x2000 lies on a page edge, so the page stays whole (12).
    for (Case c : {Case{0x1800, 11}, Case{0x1801, 0}, Case{0x1400, 10}, Case{0x2000, 12}}) {
        // A new rig for each boundary, because splits from an earlier case would otherwise still
        // shape the page.
        Rig rig;
        rig.slave.setAccess(0x1000, c.boundary, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        rig.read32(0x1000);
        ASSERT_NE(rig.slave.findPage(0x1000), nullptr);
        EXPECT_EQ(rig.slave.findPage(0x1000)->shift(), c.shift) << std::hex << c.boundary;
        // Both sides of the boundary answer by their own mode.
        if (c.boundary < 0x2000) {
            // Rounds up to the first aligned word wholly above the boundary: 0x1801 becomes
            // 0x1804, while 0x1800 stays. That side still belongs to the device.
            rig.read32((c.boundary + 3) & ~3ull);
            const std::size_t deviceReads = rig.device.reads.size();
            EXPECT_GT(deviceReads, 0u) << std::hex << c.boundary;
            // The last aligned word wholly below the boundary: 0x1801 - 4 = 0x17FD, rounded down
            // to 0x17FC. It is memory, so the count of device reads must not move.
            rig.read32((c.boundary - 4) & ~3ull);
            EXPECT_EQ(rig.device.reads.size(), deviceReads) << std::hex << c.boundary;
        }
    }
}

TEST(SlaveStorage, FillPatternIsSharedUntilTheFirstWriteWhichRevokesItsGrants) {
    Rig rig;
    rig.ram();
    rig.slave.setFillPattern(0x11223344, 0x55667788);
    // The first pattern word sits at the lower address. In little-endian order it forms the low
    // half of the 64-bit value, and its byte 0x44 comes first in the page.
    EXPECT_EQ(rig.read64(0x3000), 0x5566778811223344ull);
    const MemoryRegionGrant g = rig.probe(0x3000);
    ASSERT_TRUE(g.valid());
    EXPECT_EQ(g.rights, GrantRead) << "the shared fill page is never writable";
    EXPECT_EQ(g.low, 0x3000u);
    // The upper bound of a grant is inclusive, while setAccess and the storage calls take an
    // exclusive end.
    EXPECT_EQ(g.high, 0x3FFFu);
    EXPECT_EQ(g.pointer[0], 0x44);

    // Forgets what was recorded so far, so the check below sees just the revocation caused by the
    // write.
    rig.revokes.ranges.clear();
    EXPECT_TRUE(rig.write32(0x3010, 0xAABBCCDD));
    EXPECT_TRUE(rig.revokes.covers(0x3000)) << "the first write takes back pointers to the shared page";
    EXPECT_EQ(rig.read32(0x3010), 0xAABBCCDDu);
    EXPECT_EQ(rig.read32(0x3014), 0x55667788u) << "the own copy starts as the pattern";
    // The old pointer still addresses the shared page and not the new copy. Offset 0x10 is a
    // multiple of the 8-byte pattern, so it holds the pattern's first byte again.
    EXPECT_EQ(g.pointer[0x10], 0x44) << "the fill page itself is unchanged";

    // Untouched pages read a new pattern at once; the written page keeps its copy.
    rig.slave.setFillPattern(1, 2);
    // The words 1 and 2 read as 2 << 32 | 1. Page 0x5000 has had no write, so it follows the new
    // pattern without any copy to update.
    EXPECT_EQ(rig.read64(0x5000), 0x0000000200000001ull);
    EXPECT_EQ(rig.read32(0x3014), 0x55667788u);
}

TEST(SlaveStorage, ReadStorageWithoutWriteStorageWritesIntoAPrivateBufferReadsNeverSee) {
    Rig rig;
    rig.ram();
    alignas(8) uint8_t rom[0x1000];
    // The byte value is the offset mod 256, so the word at 0x2004 is made of 04 05 06 07 and reads
    // as 0x07060504.
    for (int i = 0; i < 0x1000; ++i) rom[i] = static_cast<uint8_t>(i);
    rig.slave.provideReadStorage(0x2000, 0x3000, rom);
    EXPECT_EQ(rig.read32(0x2004), 0x07060504u);
    EXPECT_TRUE(rig.write32(0x2004, 0xFFFFFFFF));
    EXPECT_EQ(rig.read32(0x2004), 0x07060504u) << "reads still see the provided storage";
    EXPECT_EQ(rom[4], 4) << "provided read storage is never written";
    uint64_t limit = 0;
    // Looks at the write side directly, since a bus read is answered from the provided read
    // storage and cannot show where the write went. The limit is the exclusive end of the storage.
    const uint8_t* w = rig.slave.getWriteStorage(0x2004, &limit);
    EXPECT_EQ(limit, 0x3000u);
    uint32_t v;
    std::memcpy(&v, w, 4);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    // w points at 0x2004, so w[4] stands for 0x2008, where rom holds 8. A zero there shows that
    // the private buffer does not start as a copy of the read storage.
    EXPECT_EQ(w[4], 0) << "the private buffer is zero-filled";
}

TEST(SlaveStorage, BeatsUseTheOffsetRoundedDownToTheirWidth) {
    Rig rig;
    rig.ram();
    // Single bytes are not moved by rounding, so address 0x100 + i holds 0x10 + i.
    for (uint32_t i = 0; i < 16; ++i) rig.gen->write8(0x100 + i, static_cast<uint8_t>(0x10 + i));
    EXPECT_EQ(rig.read64(0x104), 0x1716151413121110ull) << "an 8-byte read at 0x104 reads 0x100..0x107";
    // 0x10C rounds down to 0x108, so the whole value lands in 0x108..0x10F, where the next read
    // finds it.
    rig.write64(0x10C, 0xA1A2A3A4A5A6A7A8ull);
    EXPECT_EQ(rig.read64(0x108), 0xA1A2A3A4A5A6A7A8ull);
}

TEST(SlaveStorage, ProvidedReadWriteStorageIsGrantedReadWriteAndUsedDirectly) {
    Rig rig;
    rig.ram();
    std::vector<uint8_t> host(0x4000, 0);
    rig.slave.provideReadWriteStorage(0x8000, 0xC000, host.data());
    const MemoryRegionGrant g = rig.probe(0x9000);
    ASSERT_TRUE(g.valid());
    EXPECT_EQ(g.rights, GrantRead | GrantWrite);
    // Bus address 0x9000 lies 0x1000 into the range that starts at 0x8000, and the grant points at
    // that same offset in the caller's buffer. No copy lies between them.
    EXPECT_EQ(g.pointer, host.data() + 0x1000);
    g.pointer[4] = 0x5A; // a direct store through the grant
    EXPECT_EQ(rig.read32(0x9004), 0x5Au);
    EXPECT_TRUE(rig.write32(0x9008, 0x12345678));
    // 0x9008 - 0x8000 = 0x1008, and the low byte of the value is stored first.
    EXPECT_EQ(host[0x1008], 0x78);
}

TEST(SlaveGrants, SetAccessRevokesExactlyThePointersUnderTheChangedRange) {
    Rig rig;
    rig.ram();
    // Writing first gives both pages their own storage. Without it the probes would return
    // read-only pointers to the shared fill page.
    rig.write32(0x1000, 1);
    rig.write32(0x2000, 2);
    ASSERT_TRUE(rig.probe(0x1000).valid());
    ASSERT_TRUE(rig.probe(0x2000).valid());
    rig.revokes.ranges.clear();
    rig.slave.setAccess(0x2000, 0x3000, ACCESSTYPE_RW, ACCESSMODE_DEVICE);
    EXPECT_TRUE(rig.revokes.covers(0x2000));
    EXPECT_FALSE(rig.revokes.covers(0x1000)) << "an unchanged page keeps its grant";
    EXPECT_EQ(rig.read32(0x2000), rig.device.value) << "the cached route now reaches the device";
    EXPECT_FALSE(rig.probe(0x2000).valid());

    // Storage provided over a granted page takes that grant back too.
    rig.revokes.ranges.clear();
    std::vector<uint8_t> host(0x1000, 0xEE);
    rig.slave.provideReadWriteStorage(0x1000, 0x2000, host.data());
    EXPECT_TRUE(rig.revokes.covers(0x1000));
    // The word now comes from the host buffer, whose bytes are all 0xEE. The 1 written to the
    // page's former storage is no longer visible.
    EXPECT_EQ(rig.read32(0x1000), 0xEEEEEEEEu);
}

TEST(SlaveGrants, RevokePrefetchOfAPageOrOfTheWholeSlave) {
    Rig rig;
    rig.ram();
    rig.write32(0x1000, 1);
    rig.write32(0x5000, 1);
    ASSERT_TRUE(rig.probe(0x1000).valid());
    ASSERT_TRUE(rig.probe(0x5000).valid());
    rig.revokes.ranges.clear();
    rig.slave.revokePrefetch(rig.slave.findPage(0x1000), {0x1000, 0x10FF});
    EXPECT_TRUE(rig.revokes.covers(0x1000));
    EXPECT_FALSE(rig.revokes.covers(0x5000));
    // Revoking does not forbid later grants: the page gives one again on request. This probe is
    // also needed for the next step, which must have a grant on 0x1000 to take back.
    ASSERT_TRUE(rig.probe(0x1000).valid());
    rig.revokes.ranges.clear();
    // The range {0, 0} touches neither page. With a null page it does not limit the revocation, so
    // both grants must go.
    rig.device.port.revokePrefetch(nullptr, {0, 0});
    EXPECT_TRUE(rig.revokes.covers(0x1000));
    EXPECT_TRUE(rig.revokes.covers(0x5000)) << "a null page revokes every page whole";
}

TEST(SlaveGrants, AGrantIsTheLongestRunOfContinuingMemoryAroundTheAddress) {
    Rig rig;
    rig.ram();
    // The end at 0x1400 cuts page 0x1000 into 1 KiB sub-pages: the first belongs to the device,
    // the other three stay memory.
    rig.slave.setAccess(0x1000, 0x1400, ACCESSTYPE_RW, ACCESSMODE_DEVICE);
    // Own storage for the memory sub-pages: one block, so their pointers continue.
    for (uint64_t a : {0x1400u, 0x1800u, 0x1C00u}) rig.write32(a, 1);
    // The probe hits the middle memory sub-page, so the grant has to grow both ways. Downwards it
    // stops at the device sub-page below 0x1400, upwards at the end of the page, 0x1FFF.
    const MemoryRegionGrant g = rig.probe(0x1800);
    ASSERT_TRUE(g.valid());
    EXPECT_EQ(g.low, 0x1400u);
    EXPECT_EQ(g.high, 0x1FFFu);
    EXPECT_EQ(rig.slave.findPage(0x1000)->shift(), 10);
}

TEST(SlaveBursts, ABurstAcrossAPageStaysInsideEveryPagesStorage) {
    Rig rig;
    rig.ram();
    std::vector<uint64_t> out(64), in(64);
    // The bytes of beat i all hold i + 1, at most 64, so a lost, repeated or swapped beat shows up
    // in the comparison.
    for (int i = 0; i < 64; ++i) out[i] = 0x0101010101010101ull * static_cast<uint64_t>(i + 1);
    uint8_t responses[64] = {};
    // 64 beats of 8 bytes from 0x1FF8: beat 0 fills the last 8 bytes of its page, and beats 1 to
    // 63 go to 0x2000..0x21F7 in the next. Writing the burst through the first page's pointer
    // would run past its storage.
    ASSERT_TRUE(rig.gen->burstWrite(0x1FF8, reinterpret_cast<uint8_t*>(out.data()), 3, 64, false, responses));
    ASSERT_TRUE(rig.gen->burstRead(0x1FF8, reinterpret_cast<uint8_t*>(in.data()), 3, 64, false, responses));
    EXPECT_EQ(in, out);
    for (uint8_t r : responses) EXPECT_EQ(r, 1);
    EXPECT_EQ(rig.read64(0x1FF8), out[0]);
    EXPECT_EQ(rig.read64(0x2000), out[1]) << "the rest went to the next page";
    EXPECT_EQ(rig.read64(0x21F0), out[63]);
    EXPECT_EQ(rig.read64(0x21F8), 0u) << "nothing past the burst changed";
}

TEST(SlaveBursts, AnUnalignedAccessAcrossASubPageMixesModesByteByByte) {
    Rig rig;
    rig.ram();
    // 0x1802 is a multiple of 2 but not of 4, so the page is cut into 2-byte sub-pages.
    rig.slave.setAccess(0x1802, 0x2000, ACCESSTYPE_RW, ACCESSMODE_IGNORE);
    // Little-endian order puts the top byte, 0x44, at 0x17FF, the first byte of the read below.
    rig.write32(0x17FC, 0x44332211);
    uint32_t v = 0xFFFFFFFF;
    uint8_t responses[1] = {};
    // Covers 0x17FF..0x1802, which crosses sub-page edges, so it is served one byte at a time from
    // the address itself. Rounding down to 0x17FC, as for a beat in an undivided page, would
    // return 0x44332211.
    ASSERT_TRUE(rig.gen->read(0x17FF, 2, reinterpret_cast<uint8_t*>(&v), false, responses));
    EXPECT_EQ(v & 0xFF, 0x44u) << "the byte before the boundary comes from memory";
    EXPECT_EQ(v >> 8, 0u) << "bytes 0x1800, 0x1801 are memory (zero), 0x1802 ignored";
    // The four bytes are answered separately, but the beat has one response slot, so their results
    // are combined into it.
    EXPECT_EQ(responses[0], 1);
}

TEST(SlaveBursts, BeatsWiderThanTheSlaveAreSplitToItsWidth) {
    // The second argument is the width code, log2 of the bytes, so 2 makes a slave that takes at
    // most 4 bytes per call.
    Rig rig(0x10000, 2);
    uint64_t v = 0;
    uint8_t responses[1] = {};
    ASSERT_TRUE(rig.gen->read(0x40, 3, reinterpret_cast<uint8_t*>(&v), false, responses));
    ASSERT_EQ(rig.device.reads.size(), 2u);
    EXPECT_EQ(rig.device.reads[0], 0x40u);
    EXPECT_EQ(rig.device.reads[1], 0x44u);
    EXPECT_EQ(rig.device.read_sizes[0], 2);
    // The part from 0x40 fills the low half and the part from 0x44 the high half. The device
    // returns the same value twice, so it is the recorded addresses that prove the order.
    EXPECT_EQ(v, (uint64_t(rig.device.value) << 32) | rig.device.value);
    EXPECT_EQ(responses[0], 1);
}

TEST(SlaveBursts, ABeatOfManyTimesTheSlaveWidthKeepsEveryPartsResponse) {
    // A byte-wide slave serves a 64-byte beat as 64 one-byte parts.
    Rig rig(0x10000, 0);
    rig.slave.setAccess(0, 0x1000, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_RW, ACCESSMODE_ABORT);
    uint8_t in[64], out[64] = {};
    for (int i = 0; i < 64; ++i) in[i] = static_cast<uint8_t>(i + 1);
    uint8_t responses[1] = {};
    // Log2 size 6 is one beat of 64 bytes. The response array has a single entry, so the results
    // of the 64 parts must be folded into it: storing one per part would write past its end.
    ASSERT_TRUE(rig.gen->write(0x40, 6, in, false, responses));
    ASSERT_TRUE(rig.gen->read(0x40, 6, out, false, responses));
    EXPECT_EQ(std::memcmp(in, out, 64), 0);
    EXPECT_EQ(responses[0], 1);
    EXPECT_FALSE(rig.gen->read(0x1000, 6, out, false, responses)) << "every part aborts";
    EXPECT_EQ(responses[0], tx::Error);
}

TEST(SlaveModes, AbortAndIgnoreAnswerEveryBeatOfABurst) {
    Rig rig;
    rig.slave.setAccess(0, 0x1000, ACCESSTYPE_RW, ACCESSMODE_ABORT);
    rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_RW, ACCESSMODE_IGNORE);
    uint8_t data[32];
    uint8_t responses[4];
    // Cleared first, so a 2 in any entry must have been written by the aborted burst.
    std::memset(responses, 0, 4);
    EXPECT_FALSE(rig.gen->burstRead(0x100, data, 3, 4, false, responses));
    for (uint8_t r : responses) EXPECT_EQ(r, 2);
    // Filled with a nonzero value so that the zeros checked below must come from the ignored read.
    std::memset(data, 0xAA, sizeof data);
    EXPECT_TRUE(rig.gen->burstRead(0x1100, data, 3, 4, false, responses));
    for (uint8_t r : responses) EXPECT_EQ(r, 1);
    for (uint8_t b : data) EXPECT_EQ(b, 0);
    EXPECT_TRUE(rig.gen->burstWrite(0x1100, data, 3, 4, false, responses));
}

TEST(SlaveModes, DebugAccessesReachTheDevicesDebugCallbacks) {
    Rig rig;
    uint32_t v = 0;
    // The last argument marks the access as debug. The page is still in device mode, so the call
    // reaches the device, through its debug callback rather than the normal read.
    EXPECT_TRUE(rig.gen->read32(0x20, &v, true));
    EXPECT_EQ(rig.device.debugReads.size(), 1u);
    EXPECT_TRUE(rig.device.reads.empty());
}

TEST(SlaveModes, AResetDuringAnAccessEndsItWithRouteReset) {
    Rig rig;
    rig.read32(0x10); // route built
    // The hook runs inside the device's read, so the reset arrives while that access is still in
    // progress.
    rig.device.during = [&] { rig.slave.control().reset(); };
    rig.read32(0x10);
    EXPECT_FALSE(rig.last_ok);
    EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(rig.gen)->lastResult().code, tx::RouteReset);
    // The hook must go before the next read, or it would reset the slave again. The read then
    // succeeds, which shows that the reset ended one access and did not disable the slave.
    rig.device.during = nullptr;
    rig.read32(0x10);
    EXPECT_TRUE(rig.last_ok);
}

TEST(SlavePlainPort, ReadAndWriteTransactionsTravelAsChannelRequests) {
    Rig rig;
    rig.ram();
    TransactionPayload p;
    uint32_t v = 0x01020304;
    p.data = reinterpret_cast<uint8_t*>(&v);
    p.log2_beat_size = 2;
    TransactionAttributes a;
    EXPECT_TRUE(rig.slave.pvbus_s().write(WriteTransaction{0x44, &p, &a}).isOK());
    // The same payload is used again, so v is cleared to make sure the value comes back from the
    // slave and is not left over from the write.
    v = 0;
    EXPECT_TRUE(rig.slave.pvbus_s().read(ReadTransaction{0x44, &p, &a}).isOK());
    EXPECT_EQ(v, 0x01020304u);
    // After a transfer the beat index equals the beat count, meaning that the payload has been
    // worked through completely.
    EXPECT_EQ(p.beat_index, p.beats);
}

TEST(SlaveRegionIteration, ListsSubPagesHighestFirstAndClosesAfterTheLast) {
    Rig rig;
    rig.ram();
    rig.slave.setAccess(0x1800, 0x2000, ACCESSTYPE_RW, ACCESSMODE_DEVICE);
    rig.write32(0x1000, 1);
    const uint32_t h = rig.slave.getRegionIterHandle();
    std::vector<std::pair<uint64_t, uint64_t>> got;
    PVBusSlaveRegionInfo info;
    while (rig.slave.getNextRegionInfo(h, &info)) got.emplace_back(info.start, info.end);
    // Page 0x1000, the one page touched here, is listed as its two 2 KiB halves with exclusive
    // ends, the upper half first.
    const std::vector<std::pair<uint64_t, uint64_t>> want = {{0x1800, 0x2000}, {0x1000, 0x1800}};
    EXPECT_EQ(got, want);
    // The false that ended the loop also closed the handle. A further call has to fail and must
    // not start the list again.
    EXPECT_FALSE(rig.slave.getNextRegionInfo(h, &info)) << "the handle is gone";
    EXPECT_FALSE(rig.slave.getNextRegionInfo(999, &info));
}

TEST(SlaveFactory, MapsTheWidthInBytesToItsCode) {
    struct Case {
        const char* width;
        int32_t code;
    };
    // The code is log2 of the width in bytes. A width of 3 is not a power of two and gives 255,
    // while a missing parameter gives 3, which is 8 bytes.
    for (Case c : {Case{"1", 0}, Case{"2", 1}, Case{"4", 2}, Case{"8", 3}, Case{"16", 4}, Case{"3", 255},
                   Case{nullptr, 3}}) {
        kestel::Params params{{"size", "0x2000"}};
        if (c.width) params.set("max_access_width", c.width);
        auto s = BusSlaveFactory::instantiate("s", nullptr, params);
        EXPECT_EQ(s->maxWidthCode(), c.code) << (c.width ? c.width : "absent");
        EXPECT_EQ(s->size(), 0x2000u);
    }
    EXPECT_STREQ(BusSlaveFactory::componentName(), "PVBusSlave");
}

TEST(SlaveModes, TheResetSignalAtStateZeroResetsTheSlave) {
    Rig rig;
    rig.read32(0x10);
    // Both signal values are sent from inside the device's read, so a reset would show as a failed
    // access. Clear leaves the access alone and Set ends it.
    rig.device.during = [&] { rig.slave.resetPort().setValue(kestel::Signal::Clear); };
    rig.read32(0x10);
    EXPECT_TRUE(rig.last_ok) << "other states do nothing";
    rig.device.during = [&] { rig.slave.resetPort().setValue(kestel::Signal::Set); };
    rig.read32(0x10);
    EXPECT_FALSE(rig.last_ok);
}

TEST(SlaveAlignmentDeathTest, ABadVariableEndsTheProgramWithItsMessageAndStatus1) {
    EXPECT_EXIT(
        {
            setenv("PELORUN_BUS_SLAVE_UNALIGNED", "percent_aligned_1KiB=abc", 1);
            BusSlave s("s", nullptr, 0, 3);
        },
        testing::ExitedWithCode(1), "Failed to parse environment variable PELORUN_BUS_SLAVE_UNALIGNED:-\n    percent_aligned_1KiB=abc");
}

TEST(SlavePorts, TheGeneratedControlPortDrivesTheSlave) {
    Rig rig;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__PVBusSlaveControl control;
    ASSERT_TRUE(control.connectTo(&rig.slave.control()));
    // The rig starts in device mode, so the memory answers below prove that the call went through
    // the port. The all-ones end covers the whole address space.
    control.setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    EXPECT_TRUE(rig.write32(0x10, 5));
    EXPECT_EQ(rig.read32(0x10), 5u);
    EXPECT_TRUE(rig.device.reads.empty());
}

// Cached routes: once a page's route is cached, plain beats are served from
// host memory without a full access. Every later change to the page's rules
// must still reach the next access on that same route.
TEST(SlaveCachedRoutes, ChangesToACachedPageReachItsNextAccess) {
    struct Case {
        const char* name;
        // A failed ASSERT inside these functions leaves just that function, so check still runs
        // when change has failed.
        std::function<void(Rig&)> change;
        std::function<void(Rig&)> check;
    };
    const Case cases[] = {
        {"abort mode",
         [](Rig& rig) { rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_RW, ACCESSMODE_ABORT); },
         [](Rig& rig) {
             rig.read32(0x1000);
             EXPECT_FALSE(rig.last_ok);
             EXPECT_FALSE(rig.write32(0x1000, 5));
         }},
        {"device mode",
         [](Rig& rig) { rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_RW, ACCESSMODE_DEVICE); },
         [](Rig& rig) {
             EXPECT_EQ(rig.read32(0x1004), rig.device.value);
             EXPECT_FALSE(rig.gen->servedFromMemory());
             EXPECT_TRUE(rig.write32(0x1008, 9));
             ASSERT_EQ(rig.device.writes.size(), 1u);
             EXPECT_EQ(rig.device.writes[0], 0x1008u);
         }},
        {"plain accesses no longer served",
         [](Rig& rig) {
             slave_config_t cfg;
             // No access class is served any more. Such accesses still report success, but they
             // move no data and do not reach the storage.
             cfg.served_classes = 0;
             rig.slave.configure(&cfg);
         },
         [](Rig& rig) {
             uint32_t v = 0xAAAAAAAA;
             EXPECT_TRUE(rig.gen->read32(0x1000, &v));
             EXPECT_EQ(v, 0u) << "an unserved read leaves its (zeroed) buffer";
             EXPECT_TRUE(rig.write32(0x1000, 0x55));
             // Looks at the storage directly, because a bus read would now return zero whatever it
             // holds. 0x44 is the low byte of the word written before the change.
             EXPECT_EQ(rig.slave.getReadStorage(0x1000, nullptr)[0], 0x44) << "an unserved write changes nothing";
         }},
        {"page split under an unaligned beat",
         [](Rig& rig) { rig.slave.setAccess(0x1802, 0x2000, ACCESSTYPE_RW, ACCESSMODE_IGNORE); },
         [](Rig& rig) {
             rig.write32(0x17FC, 0x44332211);
             uint32_t v = 0xFFFFFFFF;
             ASSERT_TRUE(rig.gen->read(0x17FF, 2, reinterpret_cast<uint8_t*>(&v), false, nullptr));
             EXPECT_EQ(v, 0x44u) << "one byte of memory, two of zero memory, one ignored";
         }},
        {"read grant that must see writes",
         [](Rig& rig) {
             MemoryRegionGrant g;
             AccessDescriptor d;
             // With no beats and a null data pointer, this call transfers nothing and just asks
             // for a grant.
             d.log2_beat_size = -1;
             d.beats = 0;
             d.grant = &g;
             d.grant_option = 1;
             rig.rc->read(static_cast<TransactionGeneratorImpl*>(rig.gen)->attributes(), nullptr, 0x1000, &d);
             ASSERT_TRUE(g.valid());
             rig.revokes.ranges.clear();
         },
         [](Rig& rig) {
             // The write route for this page is already cached, so the write could go straight to
             // host memory. It still has to take back the read pointer handed out in between.
             EXPECT_TRUE(rig.write32(0x1010, 3));
             EXPECT_TRUE(rig.revokes.covers(0x1010)) << "the write takes the read grant back";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ram();
        // The write and the read build one route for each direction, and the asserts on both route
        // tables confirm it. Without them a case could pass on a freshly built route and prove
        // nothing about cached ones.
        ASSERT_TRUE(rig.write32(0x1000, 0x11223344));
        ASSERT_EQ(rig.read32(0x1000), 0x11223344u);
        auto* impl = static_cast<TransactionGeneratorImpl*>(rig.gen);
        ASSERT_NE(impl->readRoutes().channelFor(0x1000), nullptr);
        ASSERT_NE(impl->writeRoutes().channelFor(0x1000), nullptr);
        c.change(rig);
        c.check(rig);
    }
}

// One beat to a device page over a cached route: what the device answers, where and how wide
// it was asked, and whether the master is told memory served it.
TEST(SlaveCachedRoutes, SingleDeviceBeatsAnswerLikeEveryOtherAccess) {
    struct Case {
        const char* name;
        int32_t widthCode; // the slave's
        bool isWrite;
        int32_t log2;
        uint64_t address;
        std::function<void(Rig&)> arrange;
        bool ok;
        uint8_t response; // of the beat; kNotChecked where the access is answered as a whole
        std::vector<uint64_t> deviceAddresses; // every call of the device, in order
        bool servedFromMemory;
    };
    constexpr uint8_t kNotChecked = 0xFF;
    const auto memoryDuringTheCall = [](Rig& rig) {
        // Both hooks switch the page to memory while the device is being called. The device still
        // answers that beat, but the access is then reported as served from memory, because the
        // page is memory by the time the access ends.
        rig.device.during = rig.device.duringWrite = [&rig] {
            rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        };
    };
    // Two cases take more than one device call. Eight bytes at 0x1008 on a 4-byte slave become
    // calls at 0x1008 and 0x100C. Four bytes at 0x17FE with an edge at 0x1800 go byte by byte:
    // 0x17FE and 0x17FF reach the device, the other two are ignored.
    const Case cases[] = {
        {"word read", 3, false, 2, 0x1004, nullptr, true, tx::Success, {0x1004}, false},
        {"byte write", 3, true, 0, 0x1007, nullptr, true, tx::Success, {0x1007}, false},
        {"refused read", 3, false, 2, 0x1004, [](Rig& rig) { rig.device.refuse = tx::Error; }, false, tx::Error,
         {0x1004}, false},
        {"refused write", 3, true, 3, 0x1008, [](Rig& rig) { rig.device.refuse = tx::NotSupported; }, false,
         tx::NotSupported, {0x1008}, false},
        {"read that turns its page into memory", 3, false, 2, 0x1004, memoryDuringTheCall, true, tx::Success,
         {0x1004}, true},
        {"write that turns its page into memory", 3, true, 2, 0x1004, memoryDuringTheCall, true, tx::Success,
         {0x1004}, true},
        {"access class not served", 3, false, 2, 0x1004,
         [](Rig& rig) {
             slave_config_t cfg;
             cfg.served_classes = 0;
             rig.slave.configure(&cfg);
         },
         true, kNotChecked, {}, false},
        {"beat wider than the slave", 2, false, 3, 0x1008, nullptr, true, tx::Success, {0x1008, 0x100C}, false},
        {"beat across a sub-page edge", 3, false, 2, 0x17FE,
         [](Rig& rig) { rig.slave.setAccess(0x1800, 0x2000, ACCESSTYPE_RW, ACCESSMODE_IGNORE); }, true, tx::Success,
         {0x17FE, 0x17FF}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(0x10000, c.widthCode);
        // A first access builds and caches the route; the case's access then takes it.
        ASSERT_TRUE(c.isWrite ? rig.write32(0x1000, 0) : (rig.read32(0x1000), rig.last_ok));
        // Drops the calls of the first access, so the lists hold just those of the case itself.
        rig.device.reads.clear();
        rig.device.writes.clear();
        // Runs after the route is cached. Refusing or changing the mode earlier would make the
        // first access fail or build a different route.
        if (c.arrange) c.arrange(rig);
        uint8_t data[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
        uint8_t responses[1] = {};
        const bool ok = c.isWrite ? rig.gen->write(c.address, c.log2, data, false, responses)
                                  : rig.gen->read(c.address, c.log2, data, false, responses);
        EXPECT_EQ(ok, c.ok);
        if (c.response != kNotChecked) {
            EXPECT_EQ(responses[0], c.response);
        }
        EXPECT_EQ(rig.gen->servedFromMemory(), c.servedFromMemory);
        // Comparing whole lists checks the number, the order and the addresses of the calls
        // together. An empty list means that the device must not be asked at all.
        EXPECT_EQ(c.isWrite ? rig.device.writes : rig.device.reads, c.deviceAddresses);
        EXPECT_TRUE((c.isWrite ? rig.device.reads : rig.device.writes).empty());
        if (c.isWrite && !c.deviceAddresses.empty()) {
            uint64_t expected = 0;
            // Takes just the bytes of the beat and leaves the rest zero: the one-byte write
            // expects 0xA1. Refused writes are checked too, since the device records the value
            // even when it refuses.
            std::memcpy(&expected, data, std::size_t(1) << c.log2);
            EXPECT_EQ(rig.device.last_written, expected);
        }
        // Limited to reads answered by a single device call, which are all 4 bytes wide in this
        // table. Reads split into parts or not served do not fit this comparison.
        if (!c.isWrite && c.ok && c.deviceAddresses.size() == 1) {
            uint32_t v;
            std::memcpy(&v, data, 4);
            EXPECT_EQ(v, rig.device.value);
        }
    }
}

TEST(SlaveCachedRoutes, PlainBeatsReportTheirResponseAndMemoryService) {
    Rig rig;
    rig.ram();
    uint8_t responses[1] = {};
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t log2 = 0; log2 <= 3; ++log2) {
        SCOPED_TRACE(log2);
        // Two rounds for each width: the first pair may still have to build the routes, the second
        // pair runs over cached ones.
        for (bool isWrite : {true, false, true, false}) {
            // Cleared before each access, so the 1 of the previous one cannot stand in for a
            // missing response.
            responses[0] = 0;
            const bool ok = isWrite ? rig.gen->write(0x2000, log2, b, false, responses)
                                    : rig.gen->read(0x2000, log2, b, false, responses);
            EXPECT_TRUE(ok);
            EXPECT_EQ(responses[0], 1);
            EXPECT_TRUE(rig.gen->servedFromMemory());
        }
        EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(rig.gen)->lastResult(), Tx_Result(tx::Success));
    }
    EXPECT_EQ(rig.read64(0x2000), 0x0807060504030201ull);
    // A debug access on the same generator, then a plain one again.
    uint32_t v = 0;
    // A debug access must not change how the same generator treats the plain read after it.
    EXPECT_TRUE(rig.gen->read32(0x2000, &v, true));
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_EQ(rig.read32(0x2004), 0x08070605u);
    // The page is memory, so the debug read was answered from storage, without the device's debug
    // callback.
    EXPECT_TRUE(rig.device.debugReads.empty());
}
