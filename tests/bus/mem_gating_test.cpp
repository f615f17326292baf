// The memory gating core under a small test gate: region and page tests,
// routes decided once for uniform pages, per-access checks on split pages,
// and the two ways of refusing.

#include <gtest/gtest.h>

#include <vector>

#include "bus/bus_mapper.h"
#include "bus/mem_gating.h"
#include "bus_fixture.h"

using namespace pv;
using namespace bustest;

namespace {

// Gated memory is secure: non-secure accesses to it are refused, and reported
// when `report` is set.
struct TestGate : MemGating, PVBusMapperControl {
    bool error_mode = true;
    bool report = false;
    int violations = 0, violations_without_request = 0;
    TestGate() { remap.bindMember<&TestGate::onRemap>(this); }
    uint32_t onRemap(RemapRequest& r) { return routeCheck(&r, r.getAddress(), r.getAttributes().isNonSecure(), 0); }
    bool isViolation(bool ns, uint8_t, bool g) override { return report && ns && g; }
    bool isAllowed(bool ns, uint8_t, bool g) override { return !ns || !g; }
    void reportViolation(RemapRequest* r, bool, uint8_t, bool) override {
        ++violations;
        if (!r) ++violations_without_request;
    }
    bool respondWithError(bool) override { return error_mode; }
};

struct GateRig : ::testing::Test {
    GateRig() : master("top.cpu.pvbusmaster"), modifier("top.gate.modifier", nullptr) {
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&modifier.pvbus_s());
        modifier.pvbus_m().connectTo(&memory.pvbus_s);
        modifier.control().connectTo(&gate);
        modifier.setResetLevel(false);
        rc = master.createRandomContextTransactionGenerator();
        gate.setAliasSize(0x10000);
    }
    Tx_Result access(bool write, uint64_t address, bool ns, uint32_t* value) {
        TransactionAttributes a;
        a.flags = ns ? attr::NonSecure : 0;
        a.master_id = 1;
        AccessDescriptor d;
        d.log2_beat_size = 2;
        d.data = reinterpret_cast<uint8_t*>(value);
        return write ? rc->write(a, nullptr, address, &d) : rc->read(a, nullptr, address, &d);
    }
    FakeTerminal memory;
    BusMaster master;
    PVBusMapper<1, 1> modifier;
    TestGate gate;
    RandomContextTransactionGenerator* rc = nullptr;
};

} // namespace

TEST(MemGatingRegion, GateBitFromRangeBitmapOrNeither) {
    struct Gate : MemGating {
        bool isViolation(bool, uint8_t, bool) override { return false; }
        bool isAllowed(bool, uint8_t, bool) override { return true; }
        void reportViolation(RemapRequest*, bool, uint8_t, bool) override {}
        bool respondWithError(bool) override { return true; }
    };
    struct Case {
        const char* what;
        bool range, bitmap;
        uint64_t address;
        bool bit;
    } cases[] = {
        {"neither check", false, false, 0x1800, false},
        {"inside the range", true, false, 0x1800, true},
        {"below the range", true, false, 0x0FFF, false},
        {"above the range", true, false, 0x2000, false},
        {"alias wraps into the range", true, false, 0x11800, true},
        {"bitmap block set", false, true, 0x40, true},  // block 2 of 32 bytes
        {"bitmap block clear", false, true, 0x20, false},
        {"range and bitmap, outside range", true, true, 0x40, false},
        {"range and bitmap, both", true, true, 0x1040, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate g;
        ASSERT_TRUE(g.setAliasSize(0x10000));
        ASSERT_TRUE(g.setBlockSize(32));
        g.setRangeCheck(c.range, 0x1000, 0x1FFF);
        g.setBitmapCheck(c.bitmap);
        g.sizeBitmap(0);
        g.bitmap()[0] = 0x4;
        g.bitmap()[4] = 0x4; // 0x1040 is block 130: word 4, bit 2
        EXPECT_EQ(g.regionTest(c.address), c.bit);
    }
}

TEST(MemGatingRegion, PageUniformityFollowsRangeEdgesAndBitmapWords) {
    struct Gate : MemGating {
        bool isViolation(bool, uint8_t, bool) override { return false; }
        bool isAllowed(bool, uint8_t, bool) override { return true; }
        void reportViolation(RemapRequest*, bool, uint8_t, bool) override {}
        bool respondWithError(bool) override { return true; }
    };
    struct Case {
        const char* what;
        uint32_t limit;      // range 0x1000..limit, 0: no range check
        uint32_t block;      // 0: no bitmap check
        std::vector<uint32_t> words; // page 0's words
        bool uniform;
    } cases[] = {
        {"range covers the page", 0x1FFF, 0, {}, true},
        {"range ends inside the page", 0x17FF, 0, {}, false},
        {"32-byte blocks, four zero words", 0, 32, {0, 0, 0, 0}, true},
        {"32-byte blocks, four full words", 0, 32, {~0u, ~0u, ~0u, ~0u}, true},
        {"32-byte blocks, one mixed word", 0, 32, {~0u, ~0u, 0x7FFFFFFF, ~0u}, false},
        {"32-byte blocks, full then zero", 0, 32, {~0u, ~0u, ~0u, 0}, false},
        {"1 KiB blocks, bits of the page agree", 0, 1024, {0xF0}, true},
        {"1 KiB blocks, bits disagree", 0, 1024, {0x20}, false},
        {"blocks of a page or more", 0, 8192, {0x1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate g;
        ASSERT_TRUE(g.setAliasSize(0x10000));
        if (c.limit) g.setRangeCheck(true, 0x1000, c.limit);
        if (c.block) {
            ASSERT_TRUE(g.setBlockSize(c.block));
            g.setBitmapCheck(true);
            g.sizeBitmap(0);
            for (std::size_t i = 0; i < c.words.size(); ++i) g.bitmap()[i] = c.words[i];
        }
        const uint64_t page = c.limit ? 0x1000 : (c.block == 1024 ? 0x1000 : 0);
        EXPECT_EQ(g.pageUniform(page + 0x123), c.uniform);
    }
}

TEST(MemGatingRegion, ZeroSizesRefusedAndAShortAliasNeverReadsPastTheBitmap) {
    struct Gate : MemGating {
        bool isViolation(bool, uint8_t, bool) override { return false; }
        bool isAllowed(bool, uint8_t, bool) override { return true; }
        void reportViolation(RemapRequest*, bool, uint8_t, bool) override {}
        bool respondWithError(bool) override { return true; }
    } g;
    EXPECT_FALSE(g.setAliasSize(0));
    EXPECT_FALSE(g.setBlockSize(0));
    EXPECT_EQ(g.blockSize(), 4096u);
    // An alias of 0x1800 bytes in 32-byte blocks: 192 blocks, 6 words. The
    // second page holds only 0x800 bytes of its own; the rest wraps.
    ASSERT_TRUE(g.setAliasSize(0x1800));
    ASSERT_TRUE(g.setBlockSize(32));
    g.setBitmapCheck(true);
    g.sizeBitmap(~0u);
    ASSERT_EQ(g.bitmap().size(), 6u);
    EXPECT_TRUE(g.pageUniform(0x1000));
    g.bitmap()[5] = 0;
    EXPECT_FALSE(g.pageUniform(0x1000));
    EXPECT_TRUE(g.regionTest(0x1800)) << "wraps to 0";
    // A bitmap that a derived gate left short reads as clear past its end.
    g.bitmap().resize(1);
    EXPECT_FALSE(g.regionTest(0x17FF));
    EXPECT_FALSE(g.pageUniform(0x0));
}

TEST_F(GateRig, UniformPagesGetNoIntermediarySplitPagesAreCheckedPerAccess) {
    gate.setRangeCheck(true, 0x2000, 0x27FF); // the secure area ends inside page 0x2000
    uint32_t v = 0;
    // Page 0x1000 lies wholly outside the gated area: decided once.
    EXPECT_EQ(access(false, 0x1000, true, &v).code, tx::Success);
    EXPECT_EQ(access(false, 0x1004, true, &v).code, tx::Success);
    EXPECT_EQ(modifier.handlerCount(), 0u);
    EXPECT_EQ(memory.cached, 1) << "the second access took the cached route to the memory";

    // Page 0x2000 is split: the route carries the gate's check.
    v = 0x12345678;
    EXPECT_EQ(access(false, 0x2800, true, &v).code, tx::Success);
    EXPECT_EQ(v, *reinterpret_cast<uint32_t*>(&memory.mem[0x2800]));
    EXPECT_EQ(modifier.handlerCount(), 1u);
    EXPECT_EQ(access(false, 0x2000, true, &v).code, tx::Error) << "same route, gated address";
    EXPECT_EQ(access(false, 0x2000, false, &v).code, tx::Success) << "secure accesses pass";
    const uint32_t before = *reinterpret_cast<uint32_t*>(&memory.mem[0x2004]);
    uint32_t w = 0xDEADBEEF;
    EXPECT_EQ(access(true, 0x2004, true, &w).code, tx::Error);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(&memory.mem[0x2004]), before) << "the refused write is not performed";
}

TEST_F(GateRig, RefusedAccessReadsAsZeroOrFailsWithBufferUntouched) {
    gate.setRangeCheck(true, 0x2000, 0x27FF);
    struct Case {
        bool error_mode;
        uint64_t address; // 0x3000: a uniform gated page; 0x2000: split page
        uint32_t result;
        uint32_t value;
    } cases[] = {
        {true, 0x2000, tx::Error, 0xAAAAAAAA},
        {false, 0x2000, tx::Success, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error_mode);
        gate.error_mode = c.error_mode;
        modifier.allBusMapChanging();
        uint32_t v = 0xAAAAAAAA;
        EXPECT_EQ(access(false, c.address + 0x10, true, &v).code, c.result);
        EXPECT_EQ(v, c.value);
        // The refusal is not kept for the page: its ungated part is still let through.
        EXPECT_EQ(access(false, c.address + 0x800, true, &v).code, tx::Success);
        EXPECT_EQ(v, *reinterpret_cast<uint32_t*>(&memory.mem[c.address + 0x800]));
    }
    // A wholly gated page is refused by its route: error, or the ignoring endpoint.
    gate.setRangeCheck(true, 0x3000, 0x3FFF);
    for (bool error : {true, false}) {
        gate.error_mode = error;
        modifier.allBusMapChanging();
        uint32_t v = 0xAAAAAAAA;
        const int builds = memory.builds;
        EXPECT_EQ(access(false, 0x3010, true, &v).code, error ? tx::Error : tx::Success);
        EXPECT_EQ(memory.builds, builds) << "the memory is not reached";
        EXPECT_EQ(modifier.handlerCount(), 0u);
    }
}

TEST_F(GateRig, ViolationsAreReportedAndTheirRoutesDecidedAgain) {
    gate.report = true;
    gate.setRangeCheck(true, 0x2000, 0x27FF);
    uint32_t v = 0;
    EXPECT_EQ(access(false, 0x2100, true, &v).code, tx::Error); // route build: reported with the request
    EXPECT_EQ(access(false, 0x2100, true, &v).code, tx::Error); // decided again, not cached
    EXPECT_EQ(gate.violations, 2);
    EXPECT_EQ(gate.violations_without_request, 0);
    EXPECT_EQ(access(false, 0x2800, true, &v).code, tx::Success); // split page, allowed part
    EXPECT_EQ(access(false, 0x2100, true, &v).code, tx::Error);   // per-access check
    EXPECT_EQ(gate.violations_without_request, 1);
}
