/*
 * Checks the bus transaction types on their own, with no bus or memory behind them: the sort order
 * of attributes, payload sizes and beat stepping, the placing of a slave's word into a narrower or
 * wider beat, and the conversion between base and size and inclusive ranges. Most tests run a
 * table of cases, and each builds its own objects, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "bus/transaction.h"

using namespace pv;

namespace {

TransactionAttributes attrs(uint32_t flags, uint64_t ext, uint32_t id, uint64_t res) {
    TransactionAttributes a;
    a.flags = flags;
    a.extension = ext;
    a.master_id = id;
    a.reserved = res;
    return a;
}

// In the first four pairs the smaller key has larger values in later fields where there are any,
// so comparing fields in another order would fail. The last pair would swap if flags were compared
// as signed numbers.
TEST(TransactionAttributes, KeyOrderIsFlagsThenExtensionThenMasterIdThenReserved) {
    struct Case {
        TransactionAttributes lo, hi;
    } cases[] = {
        {attrs(0, 9, 9, 9), attrs(1, 0, 0, 0)},   // flags decide first
        {attrs(1, 0, 9, 9), attrs(1, 1, 0, 0)},   // then the extension word
        {attrs(1, 1, 0, 9), attrs(1, 1, 1, 0)},   // then the master id
        {attrs(1, 1, 1, 0), attrs(1, 1, 1, 1)},   // then the reserved word
        {attrs(0x7FFFFFFF, 0, 0, 0), attrs(0x80000000u, 0, 0, 0)}, // unsigned compare
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.lo < c.hi);
        EXPECT_FALSE(c.hi < c.lo);
        EXPECT_NE(c.lo, c.hi);
    }
    TransactionAttributes d;
    EXPECT_EQ(d.master_id, 0xFFFFFFFFu);
    EXPECT_FALSE(d < d);
}

TEST(TransactionPayload, DefaultsAndSizes) {
    TransactionPayload p;
    EXPECT_EQ(p.ace_operation, uint32_t(Default));
    EXPECT_TRUE(p.grantRangeEmpty());
    EXPECT_EQ(p.beats, 1u);
    p.log2_beat_size = -1;
    EXPECT_EQ(p.totalBytes(), 0u);
    p.log2_beat_size = 3;
    p.beats = 4;
    EXPECT_EQ(p.totalBytes(), 32u);

    // A grant needs both a pointer and a non-empty range. The range is inclusive, so 5 to 5 is one
    // byte.
    MemoryRegionGrant g;
    EXPECT_FALSE(g.valid()); // empty range
    uint8_t byte;
    g.pointer = &byte;
    EXPECT_FALSE(g.valid());
    g.low = g.high = 5;
    EXPECT_TRUE(g.valid());
}

TEST(TransactionPayload, StepBeatRecordsResponsesAndRewindsData) {
    uint8_t data[12] = {};
    uint8_t responses[3] = {};
    TransactionPayload p;
    p.data = data;
    p.beats = 3;
    p.log2_beat_size = 2;
    p.beat_responses = responses;
    // Each step stores its response and moves `data` on by one beat of 4 bytes. The step that
    // completes the last beat returns false and puts `data` back at the start, while the beat
    // index stays at 3.
    EXPECT_TRUE(p.stepBeat(1));
    EXPECT_EQ(p.data, data + 4);
    EXPECT_TRUE(p.stepBeat(2));
    EXPECT_FALSE(p.stepBeat(1));
    EXPECT_EQ(p.data, data);
    EXPECT_EQ(p.beat_index, 3u);
    EXPECT_EQ(responses[0], 1);
    EXPECT_EQ(responses[1], 2);
    EXPECT_EQ(responses[2], 1);
}

// The address modulo the slave's width selects the first byte. For 0x44332211 at 0x102 the offset
// is 2, so a halfword takes bytes 0x33 and 0x44, read back as 0x4433.
TEST(ReadTransaction, StoreTransactionDataTakesBeatFromSlaveWord) {
    struct Case {
        int slaveBytes;
        uint64_t value;
        uint64_t address;
        int32_t log2;
        uint64_t expect;
    } cases[] = {
        {4, 0x44332211, 0x100, 2, 0x44332211},          // same width: whole value
        {4, 0x44332211, 0x101, 0, 0x22},                // byte from offset 1
        {4, 0x44332211, 0x102, 1, 0x4433},              // halfword from offset 2
        {8, 0x8877665544332211ull, 0x104, 2, 0x88776655}, // word from offset 4
        {2, 0xBBAA, 0x101, 0, 0xBB},
        {1, 0x5A, 0x7, 0, 0x5A},
        {2, 0xBBAA, 0x100, 2, 0xBBAA},                  // wider beat: bytes past the value are zero
        {4, 0x44332211, 0x100, -1, 0xDEAD},             // no data: buffer untouched
    };
    for (const Case& c : cases) {
        // Starting from zero makes any byte beyond the beat visible in the comparison. The case
        // without data starts from a marker that must survive.
        uint64_t out = c.log2 < 0 ? 0xDEAD : 0;
        TransactionPayload p;
        p.data = reinterpret_cast<uint8_t*>(&out);
        p.log2_beat_size = c.log2;
        ReadTransaction t{c.address, &p, nullptr};
        Tx_Result r;
        switch (c.slaveBytes) {
        case 1: r = t.storeTransactionData8(static_cast<uint8_t>(c.value)); break;
        case 2: r = t.storeTransactionData16(static_cast<uint16_t>(c.value)); break;
        case 4: r = t.storeTransactionData32(static_cast<uint32_t>(c.value)); break;
        default: r = t.storeTransactionData64(c.value); break;
        }
        EXPECT_EQ(r.code, tx::Success);
        EXPECT_EQ(out, c.expect) << "slave " << c.slaveBytes << " addr " << std::hex << c.address;
    }
}

TEST(BusMapChange, BaseAndSizeGiveOneInclusiveRange) {
    struct Case {
        uint64_t base, size, low, high;
    } cases[] = {
        {0x1000, 0x1000, 0x1000, 0x1FFF},
        {0, 1, 0, 0},
        {0x1000, 0, 1, 0},                                    // size 0: empty
        {0xFFFFFFFFFFFFF000ull, 0x1000, 0xFFFFFFFFFFFFF000ull, ~0ull}, // ends exactly at the top
        {0xFFFFFFFFFFFFF000ull, 0x1001, 1, 0},                // would pass the top: empty
        {0, ~0ull, 0, ~0ull - 1},                             // whole-map announcement
    };
    for (const Case& c : cases) {
        AddressRange r = busMapChangeRange(c.base, c.size);
        EXPECT_EQ(r.low, c.low) << std::hex << c.base << "+" << c.size;
        EXPECT_EQ(r.high, c.high) << std::hex << c.base << "+" << c.size;
    }
    // The inclusive (base, top) form converts to the same announcement.
    EXPECT_EQ(busMapChangeSize(0x1000, 0x1FFF), 0x1000u);
    // The full range holds 2^64 bytes, which does not fit in 64 bits, so the size saturates.
    // Converted back, it ends one address short of the top, as the last table row shows.
    EXPECT_EQ(busMapChangeSize(0, ~0ull), ~0ull);
    EXPECT_EQ(busMapChangeSize(5, 4), 0u);
}

} // namespace
