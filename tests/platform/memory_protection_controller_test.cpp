// The memory protection controller in front of a RAM device: its register block, the route
// each access gets from the lookup table, the IDAU label, the interrupt with its record, the
// gating request that holds or fails data accesses, and the geometry's limits.
#include "platform/memory_protection_controller/memory_protection_controller.h"
#include "platform/ram_device/ram_device.h"
#include "security_controller_bench.h"
#include "tests/engine/scheduler_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace sectest;
using namespace Tolv_Brisa_Orvel_Q5_NMS::mpc;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_MemoryProtectionController;
using Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice;
using kestel::Signal;

namespace {

// Drives the controller through its bus ports: one master sends data accesses through it into a
// RAM device, a second programs its register block, and probes collect the interrupt line and the
// messages. A typical test builds a fresh rig, programs CTRL, the lookup table or the interrupt
// registers, gives the data master its attributes, and judges the result by the word read, the ok
// flag and the record registers. Attributes stay with a master until they are set again, so the
// order of attribute calls and accesses matters. The seeded word is not zero, which tells a passed
// read from one refused as zero.
constexpr uint32_t kData = 0x5EC0DA7A;

struct MpcRig {
    explicit MpcRig(const kestel::Params& values = {}) {
        // The bus map is a singleton that outlives a rig, so its topology is dropped before new
        // components are built.
        pv::BusMapSingleton::instance().forgetTopology();
        mpc = build<Component__Ostra_MemoryProtectionController>(sim, "Ostra_MemoryProtectionController", "top:mpc",
                                                                   values);
        // The size equals the default region: 65536 table words of 32 blocks of 256 bytes give
        // 0x20000000.
        ram = build<Component__RAMDevice>(sim, "RAMDevice", "top:sram", {{"size", "0x20000000"}});
        mpc->findPort("pvbus_m")->connectTo(ram->findPort("pvbus"));
        cpu.master.pvbus_m().connectTo(mpc->findPort("pvbus_s"));
        cfg.master.pvbus_m().connectTo(mpc->findPort("config_pvbus_s"));
        mpc->findPort("mpc_irq")->connectTo(&irq.port);
        // Connected before the controller starts, so that a warning about its geometry is caught
        // as well.
        messages.connectTo(&control(*mpc));
        start(*ram);
        start(*mpc);
        // Secure and privileged, which the register block demands of a write; setReg() depends on
        // it.
        cfg.attributes(false, true);
        cpu.attributes(false, true, 0x1234);
        // Written straight into the RAM, around the controller. With 256-byte blocks 0x100 lies in
        // block 1, 0x800 in block 8 of the same 4 KiB page, and 0x1000 in block 16, the first of
        // page 1.
        for (uint64_t a : {0x0ull, 0x100ull, 0x800ull, 0x1000ull, 0x2000ull})
            EXPECT_EQ(ram->debugWrite(0, 0, a, 4, 1, reinterpret_cast<const uint8_t*>(&kData), false), 0);
    }
    // Does not look at cfg.ok, so a refused read goes unnoticed here. Reading BLK_LUT this way
    // also moves BLK_IDX on.
    uint32_t reg(uint32_t offset) { return static_cast<uint32_t>(cfg.read(offset)); }
    // Fails the test when the write is refused; writes meant to be refused go through cfg.write()
    // instead.
    void setReg(uint32_t offset, uint32_t v) {
        cfg.write(offset, v);
        EXPECT_TRUE(cfg.ok) << std::hex << offset;
    }
    // Bit n of word i stands for block 32 * i + n, and a set bit makes the block non-secure. The
    // write to BLK_LUT moves the index on, so it is left at index + 1, or at BLK_MAX after the
    // last word.
    void lut(uint32_t index, uint32_t word) {
        setReg(kBLK_IDX, index);
        setReg(kBLK_LUT, word);
    }
    // A data read by the cpu with its current attributes; ok in cpu.ok.
    uint32_t data(uint64_t address) { return static_cast<uint32_t>(cpu.read(address)); }

    // Declared first and so destroyed last, after the components built on it.
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Ostra_MemoryProtectionController> mpc;
    std::unique_ptr<Component__RAMDevice> ram;
    // Two masters, so that changing the attributes of the data accesses leaves the programming of
    // the registers alone.
    Master cpu{"top.cpu"};
    Master cfg{"top.secure_cpu"};
    SignalProbe irq;
    MessageCatcher messages;
};

} // namespace

TEST(Mpc, RegisterBlockRules) {
    MpcRig rig;
    EXPECT_EQ(rig.reg(kCTRL), 0x100u);
    EXPECT_EQ(rig.reg(kBLK_MAX), 0xFFFFu);
    EXPECT_EQ(rig.reg(kBLK_CFG), 3u);
    const struct {
        uint32_t offset, value;
    } ids[] = {{0xFD0, 0x04}, {0xFD4, 0}, {0xFE0, 0x60}, {0xFE4, 0xB8}, {0xFE8, 0x0B}, {0xFEC, 0},
               {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1}};
    for (const auto& id : ids) EXPECT_EQ(rig.reg(id.offset), id.value) << std::hex << id.offset;

    rig.setReg(kCTRL, 0xFFFFFFFF);
    // 0x10 + 0x40 + 0x100 gives 0x150, and the acknowledge in bit 7 adds 0x80.
    EXPECT_EQ(rig.reg(kCTRL), 0x1D0u) << "bits 4, 6, 8 kept; the request acknowledged";
    rig.setReg(kCTRL, 0x100);

    rig.setReg(kBLK_IDX, 0x10000);
    EXPECT_EQ(rig.reg(kBLK_IDX), 0u) << "an index beyond BLK_MAX is ignored";

    // Auto-increment on reads and writes; the index stops at BLK_MAX.
    for (uint32_t i = 0; i < 4; ++i) rig.lut(i, 0x1000 + i);
    // The fourth write left the index at 4, so it has to be rewound before the words are read
    // back.
    rig.setReg(kBLK_IDX, 0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.reg(kBLK_LUT), 0x1000 + i);
    EXPECT_EQ(rig.reg(kBLK_IDX), 4u);
    rig.setReg(kBLK_IDX, 0xFFFF);
    // At BLK_MAX neither the write nor the read after it moves the index, so the word just written
    // can be read back without setting BLK_IDX again.
    rig.setReg(kBLK_LUT, 0xABCD);
    EXPECT_EQ(rig.reg(kBLK_IDX), 0xFFFFu);
    EXPECT_EQ(rig.reg(kBLK_LUT), 0xABCDu);
    EXPECT_EQ(rig.reg(kBLK_IDX), 0xFFFFu);

    // Debugger reads change nothing: neither a debug bus read nor the register view.
    rig.setReg(kBLK_IDX, 2);
    // An ordinary read would move the index to 3, and the register view below would then find
    // 0x1003 instead of 0x1002.
    EXPECT_EQ(rig.cfg.read(kBLK_LUT, 2, true), 0x1002u);
    veyapi::DexamRegValue_t v{};
    v.regNumber = kBLK_LUT;
    uint32_t actual = 0;
    ASSERT_EQ(rig.mpc->dexamAdapter()->DexamRegRead(1, &v, &actual, 1), veyapi::DEXAM_STATUS_OK);
    // The low byte of word 2, 0x1002.
    EXPECT_EQ(v.bytes[0], 0x02);
    EXPECT_EQ(rig.reg(kBLK_IDX), 2u);

    // Access rules: at most 4 bytes and privileged; writes secure as well.
    rig.cfg.attributes(false, false);
    rig.cfg.read(kCTRL);
    EXPECT_FALSE(rig.cfg.ok) << "unprivileged read";
    rig.cfg.attributes(true, true);
    EXPECT_EQ(rig.cfg.read(kCTRL), 0x100u) << "privileged non-secure read";
    EXPECT_TRUE(rig.cfg.ok);
    rig.cfg.write(kINT_EN, 1);
    EXPECT_FALSE(rig.cfg.ok) << "non-secure write";
    rig.cfg.attributes(false, true);
    // Read as a secure master again: the refused write has left the register at 0.
    EXPECT_EQ(rig.reg(kINT_EN), 0u);
    // Sizes are passed as the log2 of the byte count, so 3 means 8 bytes.
    rig.cfg.read(kCTRL, 3);
    EXPECT_FALSE(rig.cfg.ok) << "8-byte read";

    // A byte write carries zeros in the other bytes of the register.
    rig.setReg(kCTRL, 0x150);
    // The register receives 0x00000100: bit 8 is set by the byte, and bits 4 and 6 fall because
    // their byte counts as zero.
    rig.cfg.write(kCTRL + 1, 0x01, 0);
    EXPECT_EQ(rig.reg(kCTRL), 0x100u);
}

// An access passes only when its security matches the table bit: non-secure with 1, secure with 0.
// A secure access to a non-secure block is therefore refused as well. CTRL bit 4 picks the form of
// the refusal, bus error or read as zero.
TEST(Mpc, RouteBySecurityTableBitAndResponseSelection) {
    const struct {
        const char* what;
        bool nonSecure, tableBit, busError;
        // Kept apart because a refusal can still complete: read as zero has ok true although
        // nothing reaches the RAM.
        bool ok, passes;
    } cases[] = {
        {"secure, secure block", false, false, false, true, true},
        {"secure, non-secure block, read as zero", false, true, false, true, false},
        {"secure, non-secure block, bus error", false, true, true, false, false},
        {"non-secure, non-secure block", true, true, false, true, true},
        {"non-secure, secure block, read as zero", true, false, false, true, false},
        {"non-secure, secure block, bus error", true, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MpcRig rig;
        // The whole word gets one value, so page 0 is uniform and block 1 at 0x100 follows it.
        rig.lut(0, c.tableBit ? 0xFFFFFFFF : 0);
        rig.setReg(kCTRL, 0x100 | (c.busError ? 0x10 : 0));
        rig.cpu.attributes(c.nonSecure);
        const uint32_t got = rig.data(0x100);
        EXPECT_EQ(rig.cpu.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.passes ? kData : 0u);
        }
        rig.cpu.write(0x100, 0x11111111);
        // A write is answered like the read: without bus errors a refused write reports success.
        EXPECT_EQ(rig.cpu.ok, c.ok);
        uint32_t stored = 0;
        // Read directly from the RAM, so the check does not depend on the route under test.
        rig.ram->debugRead(0, 0, 0x100, 4, 1, reinterpret_cast<uint8_t*>(&stored), false);
        EXPECT_EQ(stored, c.passes ? 0x11111111u : kData) << "a refused write is dropped";
    }
}

// Repeats one address while only the attributes change, so a route kept from an earlier access
// would show up as a wrong answer.
TEST(Mpc, RoutesAreNeverSharedAcrossTheAttributesTheyDependOn) {
    {
        MpcRig rig;  // every block secure; refusals are bus errors
        // The table is left as init made it, all zero, which makes the blocks secure.
        rig.setReg(kCTRL, 0x110);
        EXPECT_EQ(rig.data(0x100), kData);
        rig.cpu.attributes(true);
        rig.data(0x100);
        EXPECT_FALSE(rig.cpu.ok) << "the secure access's route does not serve the non-secure one";
        rig.cpu.attributes(false);
        // The opposite direction: the refusal given to the non-secure access must not stick to the
        // secure one.
        EXPECT_EQ(rig.data(0x100), kData);
        EXPECT_TRUE(rig.cpu.ok);
    }
    {
        MpcRig rig;
        rig.setReg(kCTRL, 0x110);
        rig.cpu.attributes(true);
        EXPECT_EQ(rig.cpu.read(0x100, 2, true), kData) << "a debug read passes every check";
        rig.data(0x100);
        EXPECT_FALSE(rig.cpu.ok) << "and opens nothing to the non-secure read after it";
    }
}

// The block is non-secure in the table, so the table alone would pass the access and only the
// label can be the reason for the refusal.
TEST(Mpc, IdauSecureLabelRefusesNonSecureAccessesWithoutRecord) {
    MpcRig rig;
    rig.lut(0, 0xFFFFFFFF);  // blocks 0-31 non-secure
    rig.setReg(kINT_EN, 1);
    rig.cpu.attributes(true, true, 7, kIdauLabel);
    EXPECT_EQ(rig.data(0x100), 0u);
    EXPECT_TRUE(rig.cpu.ok) << "read as zero";
    // CTRL bit 4 selects the response for this refusal too.
    rig.setReg(kCTRL, 0x110);
    rig.data(0x100);
    EXPECT_FALSE(rig.cpu.ok);
    EXPECT_EQ(rig.reg(kINT_STAT), 0u) << "no interrupt, no record";
    // A line that was never driven has no last state to ask for, so an empty history counts as
    // low.
    EXPECT_TRUE(rig.irq.seen.empty() || !rig.irq.high());
    rig.cpu.attributes(true, true, 7, 0);
    EXPECT_EQ(rig.data(0x100), kData) << "the same access without the label";
}

TEST(Mpc, InterruptRecordsTheFirstViolationUntilCleared) {
    MpcRig rig;
    rig.cpu.attributes(true, true, 0xAB1234);
    rig.data(0x100);
    EXPECT_EQ(rig.reg(kINT_STAT), 0u) << "disabled: nothing raised";

    rig.setReg(kINT_EN, 1);
    // The address inside the block is kept: INT_INFO1 gives 0x104, not the block's start at 0x100.
    rig.data(0x104);
    EXPECT_EQ(rig.reg(kINT_STAT), 1u);
    EXPECT_TRUE(rig.irq.high());
    EXPECT_EQ(rig.reg(kINT_INFO1), 0x104u);
    // 0xAB1234 loses its upper bits and leaves 0x1234; bit 16 marks the access as non-secure.
    EXPECT_EQ(rig.reg(kINT_INFO2), 0x11234u) << "master id low 16 bits, non-secure, table bit 0";

    rig.cpu.attributes(true, true, 0x5);
    rig.data(0x800);
    EXPECT_EQ(rig.reg(kINT_INFO1), 0x104u) << "a second violation leaves the record";
    // The line is not driven again while the first violation is pending.
    EXPECT_EQ(std::count(rig.irq.seen.begin(), rig.irq.seen.end(), Signal::Set), 1);

    // Only a 1 in bit 0 clears; writing 0 is accepted and changes nothing.
    rig.setReg(kINT_CLEAR, 0);
    EXPECT_EQ(rig.reg(kINT_STAT), 1u);
    rig.setReg(kINT_CLEAR, 1);
    EXPECT_EQ(rig.reg(kINT_STAT), 0u);
    EXPECT_FALSE(rig.irq.high());
    rig.data(0x800);
    EXPECT_EQ(rig.reg(kINT_INFO1), 0x800u);
    EXPECT_EQ(rig.reg(kINT_INFO2), 0x10005u);

    // INT_SET raises only while enabled; the record stays.
    rig.setReg(kINT_CLEAR, 1);
    rig.setReg(kINT_EN, 0);
    // The write completes without a bus error, yet has no effect while INT_EN is 0.
    rig.setReg(kINT_SET, 1);
    EXPECT_EQ(rig.reg(kINT_STAT), 0u);
    rig.setReg(kINT_EN, 1);
    rig.setReg(kINT_SET, 1);
    EXPECT_EQ(rig.reg(kINT_STAT), 1u);
    // Neither the clear nor INT_SET touches the record, so it still names the last real violation.
    EXPECT_EQ(rig.reg(kINT_INFO1), 0x800u);

    // Reset releases the line with the status.
    control(*rig.mpc).reset(0);
    EXPECT_EQ(rig.reg(kINT_STAT), 0u);
    EXPECT_FALSE(rig.irq.high());
    // Reset zeroes the record, which INT_CLEAR does not.
    EXPECT_EQ(rig.reg(kINT_INFO1), 0u);
}

TEST(Mpc, PagesWithMixedBlocksAreCheckedAccessByAccess) {
    MpcRig rig;
    // 256-byte blocks: page 0 holds blocks 0-15; blocks 0-7 non-secure, 8-15 secure.
    rig.lut(0, 0x000000FF);
    rig.setReg(kINT_EN, 1);
    rig.cpu.attributes(true, true, 0x42);
    EXPECT_EQ(rig.data(0x000), kData);
    EXPECT_TRUE(rig.cpu.ok);
    // 0x800 / 256 is block 8, whose bit in 0xFF is clear. The refusal must not become the answer
    // for the whole page, or the next read at 0x100 would fail too.
    EXPECT_EQ(rig.data(0x800), 0u) << "same page, secure block: refused on its own";
    EXPECT_EQ(rig.data(0x100), kData) << "and the next access in a non-secure block passes again";
    EXPECT_EQ(rig.reg(kINT_STAT), 1u) << "the checker's refusal raises the interrupt";
    EXPECT_EQ(rig.reg(kINT_INFO1), 0x800u);
    EXPECT_EQ(rig.reg(kINT_INFO2), 0x10042u);
    // Page 1 (blocks 16-31) is uniformly secure: one decision for the page.
    EXPECT_EQ(rig.data(0x1000), 0u);
    rig.cpu.attributes(false, true, 0x42);
    EXPECT_EQ(rig.data(0x1000), kData);
    EXPECT_EQ(rig.data(0x000), 0u) << "a secure access to a non-secure block of the mixed page";
}

// The table is all zero, so with gating enabled this non-secure read would be refused, and the
// pending request would hold it first.
TEST(Mpc, DisabledGatingPassesEverything) {
    MpcRig rig({{"DISABLE_GATING", "true"}});
    rig.setReg(kCTRL, 0x150);  // bus errors and a gating request: neither applies
    rig.cpu.attributes(true);
    EXPECT_EQ(rig.data(0x100), kData);
    EXPECT_TRUE(rig.cpu.ok);
}

TEST(Mpc, GateResponseOneFailsAccessesDuringTheRequest) {
    MpcRig rig({{"GATE_RESP", "1"}});
    // Bit 8 with the request in bit 6; bit 7 reads back as the acknowledge, giving 0x1C0.
    rig.setReg(kCTRL, 0x140);
    EXPECT_EQ(rig.reg(kCTRL), 0x1C0u);
    // With GATE_RESP 1 the access fails at once instead of waiting, so no scheduler thread is
    // needed here.
    rig.data(0x100);
    EXPECT_FALSE(rig.cpu.ok);
    EXPECT_EQ(rig.cpu.read(0x100, 2, true), kData) << "debug accesses are never held";
    rig.setReg(kCTRL, 0x100);
    EXPECT_EQ(rig.data(0x100), kData);
    EXPECT_TRUE(rig.cpu.ok);
}

TEST(Mpc, AnAccessThatCannotWaitFailsWithOneWarning) {
    MpcRig rig;
    rig.setReg(kCTRL, 0x140);
    rig.data(0x100);  // the test's own thread is no scheduler thread
    EXPECT_FALSE(rig.cpu.ok);
    rig.data(0x200);
    EXPECT_FALSE(rig.cpu.ok);
    // Two accesses failed, but only the first is reported. The assertion also guards the index
    // used below.
    ASSERT_EQ(rig.messages.messages.size(), 1u);
    EXPECT_NE(rig.messages.messages[0].second.find("cannot wait"), std::string::npos);
}

// With the default GATE_RESP a held access blocks its thread inside the bus call, and the write
// that withdraws the request has to come from another thread.
TEST(Mpc, ASchedulerThreadWaitsUntilTheRequestIsWithdrawn) {
    MpcRig rig;
    kestel::StandaloneScheduler& scheduler = rig.sim.control->scheduler();
    std::vector<std::string> log;
    rig.setReg(kCTRL, 0x140);
    uint32_t got = 0;
    bool ok = false;
    sched_test::TestThread reader(scheduler, "reader", [&] {
        log.push_back("read");
        got = rig.data(0x100);
        ok = rig.cpu.ok;
        log.push_back("read done");
    });
    sched_test::TestThread programmer(scheduler, "programmer", [&] {
        // Lets the reader get into its held read before the request is withdrawn.
        scheduler.wait(1000);
        log.push_back("withdraw");
        rig.setReg(kCTRL, 0x100);
    });
    reader.thread->start();
    programmer.thread->start();
    scheduler.go();
    // The order proves the hold: the read comes back only after the withdrawal, and then with the
    // data from the RAM.
    EXPECT_EQ(log, (std::vector<std::string>{"read", "withdraw", "read done"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, kData);
}

TEST(Mpc, ASimulationStopEndsTheWait) {
    MpcRig rig;
    kestel::StandaloneScheduler& scheduler = rig.sim.control->scheduler();
    rig.setReg(kCTRL, 0x140);
    // Both start at the value the test does not expect, so an access that never returns cannot
    // pass as a success.
    bool done = false, ok = true;
    sched_test::TestThread reader(scheduler, "reader", [&] {
        rig.data(0x100);
        ok = rig.cpu.ok;
        done = true;
    });
    reader.thread->start();
    scheduler.go();  // nothing left to run: the simulation stops itself
    // The reader was still held when the first run ended; by the end of this one it must have left
    // the wait.
    scheduler.go();
    EXPECT_TRUE(done) << "the held access came back";
    EXPECT_FALSE(ok) << "as a bus error";
    EXPECT_EQ(rig.reg(kCTRL), 0x1C0u) << "the request still stands";
}

// The region is (BLK_MAX + 1) * 32 blocks of 2^(BLK_CFG + 5) bytes and must stay below 4 GiB. With
// BLK_CFG 6, 65536 words of 32 * 2048 bytes make exactly 4 GiB, so BLK_MAX falls to 0xFFFE. With
// BLK_CFG 15 a word covers 2^25 bytes, 128 words would reach the limit, and 126 is the highest
// index.
TEST(Mpc, GeometryIsClampedToWhatTheTableAndTheAddressSpaceHold) {
    const struct {
        const char* what;
        kestel::Params values;
        uint32_t blkCfg, blkMax;
        uint64_t region;
        bool warned;
    } cases[] = {
        {"defaults", {}, 3, 0xFFFF, 0x20000000, false},
        {"BLK_CFG above 15", {{"BLK_CFG", "20"}, {"BLK_MAX", "1"}}, 15, 1, 2ull << 25, true},
        {"BLK_MAX 0", {{"BLK_MAX", "0"}}, 3, 1, 2 * 32 * 256, true},
        {"a region of 4 GiB", {{"BLK_CFG", "6"}}, 6, 0xFFFE, 0xFFFFull * 32 * 2048, true},
        {"the largest block", {{"BLK_CFG", "15"}, {"BLK_MAX", "0x7FFFFFF"}}, 15, 126, 127ull << 25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MpcRig rig(c.values);
        EXPECT_EQ(rig.reg(kBLK_CFG), c.blkCfg);
        EXPECT_EQ(rig.reg(kBLK_MAX), c.blkMax);
        EXPECT_EQ(rig.mpc->regionSize(), c.region);
        EXPECT_EQ(rig.mpc->table().size(), c.blkMax + 1u);
        // A clamped value must come with a message, and accepted values must give none.
        EXPECT_EQ(!rig.messages.messages.empty(), c.warned);
        rig.setReg(kBLK_IDX, c.blkMax);
        rig.setReg(kBLK_LUT, 0x5);
        EXPECT_EQ(rig.mpc->table().back(), 0x5u) << "the last word is addressable";
    }
}

TEST(Mpc, BeforeInitTheTableIsAbsentAndItsRegisterRefused) {
    kestel::FakeSimulation sim;
    // No rig here, because its constructor would start the controller; the topology has to be
    // dropped by hand.
    pv::BusMapSingleton::instance().forgetTopology();
    auto mpc = build<Component__Ostra_MemoryProtectionController>(sim, "Ostra_MemoryProtectionController", "top:mpc");
    ASSERT_NE(mpc, nullptr);
    Master cfg("top.cfg");
    cfg.attributes(false, true);
    cfg.master.pvbus_m().connectTo(mpc->findPort("config_pvbus_s"));
    cfg.read(kBLK_LUT);
    EXPECT_FALSE(cfg.ok);
    cfg.write(kBLK_LUT, 1);
    EXPECT_FALSE(cfg.ok);
    // The other registers answer before init, CTRL with its reset value.
    EXPECT_EQ(cfg.read(kCTRL), 0x100u);
    EXPECT_TRUE(cfg.ok);
}

TEST(Mpc, DebuggerViewAndParameters) {
    MpcRig rig;
    auto* view = rig.mpc->dexamAdapter();
    ASSERT_NE(view, nullptr);
    veyapi::DexamRegInfo_t infos[64];
    uint32_t actual = 0;
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 64, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::vector<std::string> names;
    std::map<std::string, const veyapi::DexamRegInfo_t*> byName;
    for (uint32_t i = 0; i < actual; ++i) {
        names.push_back(infos[i].name);
        // Points into infos, which has to outlive the map.
        byName[infos[i].name] = &infos[i];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"CTRL", "BLK_MAX", "BLK_CFG", "BLK_IDX", "BLK_LUT", "INT_STAT",
                                                "INT_CLEAR", "INT_EN", "INT_INFO1_virtual", "INT_INFO2_virtual",
                                                "INT_SET", "PIDR4", "PIDR5", "PIDR6", "PIDR7", "PIDR0", "PIDR1",
                                                "PIDR2", "CIDR0", "CIDR1", "CIDR2", "CIDR3"}));
    // A bus read moves BLK_IDX on, and the flag tells a debugger so.
    EXPECT_TRUE(byName["BLK_LUT"]->hasSideEffects);
    EXPECT_STREQ(byName["BLK_LUT"]->description, "BLK_LUT[n]");
    EXPECT_EQ(byName["INT_INFO1_virtual"]->regNumber, kINT_INFO1);

    std::vector<std::string> params;
    for (const auto& p : rig.mpc->parameterDescriptions()) params.push_back(p.name);
    EXPECT_EQ(params, (std::vector<std::string>{"BLK_CFG", "BLK_MAX", "GATE_RESP", "DISABLE_GATING"}));
    // The refusal is printed to standard output, so only this one call is captured.
    testing::internal::CaptureStdout();
    const std::string text = "x";
    EXPECT_EQ(rig.mpc->parameter_write_string_func(0x10000020, &text), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__Ostra_MemoryProtectionController::parameter_write_string_func: undefined parameter "
              "id '0x10000020'\n");
    // Not a run-time parameter: refused after init, the value kept.
    const int64_t two = 2;
    // The id that the string writer calls undefined is known here; the refusal has another reason
    // and another status.
    EXPECT_EQ(rig.mpc->parameter_write_func(0x10000020, &two), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(rig.reg(kBLK_CFG), 3u);
}
