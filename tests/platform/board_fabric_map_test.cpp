// The board's memory map as the processor sees it through its bus port, one table of cases
// per platform type: which memory or register block answers each address (and at which of
// its own addresses), the aliases, the holes that abort, and the extra PSRAM region.
#include "tests/platform/board_fabric_rig.h"

#include "framework/dexam.h"
#include "platform/top/top.h"
#include "tests/platform/core_shim_rig.h"
#include "tests/peripherals/qd634_dmac_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

using boardtest::BoardRig;
using boardtest::BoardValues;

namespace {

enum class Reach {
    Ram,       // a RAM child holds the word at `at`
    Register,  // the word written lands in register `at` of the child
    Reads,     // the read returns `at`
    Answers,   // the access completes
    Abort,     // read and write both abort
};

struct MapCase {
    uint64_t address;
    Reach reach;
    const char* child;  // Ram and Register
    uint64_t at;
};

// Every row of the Brisa-side map, with its edges and the holes between windows.
constexpr MapCase kBrisaMap[] = {
    {0x00000010, Reach::Ram, "ssram1", 0x10},
    {0x00400010, Reach::Ram, "ssram1", 0x10},  // the upper 4 MiB repeat the lower
    {0x10000010, Reach::Ram, "ssram1", 0x10},
    {0x10400010, Reach::Ram, "ssram1", 0x10},
    {0x003FFFFC, Reach::Ram, "ssram1", 0x3FFFFC},
    {0x007FFFFC, Reach::Ram, "ssram1", 0x3FFFFC},
    {0x00500000, Reach::Ram, "ssram1", 0x100000},
    {0x00800000, Reach::Abort, nullptr, 0},
    {0x20000000, Reach::Ram, "ssram2", 0x20000000},
    {0x20400004, Reach::Ram, "ssram2", 0x20000004},
    {0x30000008, Reach::Ram, "ssram2", 0x20000008},
    {0x3040000C, Reach::Ram, "ssram2", 0x2000000C},
    {0x20800000, Reach::Abort, nullptr, 0},
    {0x21000000, Reach::Ram, "PSRAM", 0x21000000},
    {0x21FFFFFC, Reach::Ram, "PSRAM", 0x21FFFFFC},
    {0x60000004, Reach::Ram, "PSRAM_Q5", 0x4},
    {0x60FFFFFC, Reach::Ram, "PSRAM_Q5", 0xFFFFFC},
    {0x61000000, Reach::Abort, nullptr, 0},
    // Peripherals at 0x40000000 and again at 0x50000000.
    {0x40000008, Reach::Register, "brisa_timer0", 0x8},
    {0x40001008, Reach::Register, "brisa_timer1", 0x8},
    {0x40002FE0, Reach::Reads, nullptr, 0x23},
    {0x40003000, Reach::Abort, nullptr, 0},
    {0x40004010, Reach::Register, "UART0", 0x10},
    {0x50004010, Reach::Register, "UART0", 0x10},
    {0x40005010, Reach::Register, "UART1", 0x10},
    {0x40006010, Reach::Register, "UART2", 0x10},
    {0x40007000, Reach::Abort, nullptr, 0},
    {0x40008FE0, Reach::Reads, nullptr, 0x24},
    {0x40010004, Reach::Register, "GPIO0", 0x4},
    {0x40011004, Reach::Register, "GPIO1", 0x4},
    {0x40012004, Reach::Register, "GPIO2", 0x4},
    {0x50013004, Reach::Register, "GPIO3", 0x4},
    {0x40018100, Reach::Register, "dma0", 0x100},
    {0x40019100, Reach::Register, "dma1", 0x100},
    {0x4001A000, Reach::Abort, nullptr, 0},
    {0x4001FFE0, Reach::Reads, nullptr, 0x26},
    {0x40020000, Reach::Abort, nullptr, 0},
    {0x40021FE0, Reach::Reads, nullptr, 0x22},
    {0x40022000, Reach::Answers, nullptr, 0},
    {0x40023000, Reach::Answers, nullptr, 0},
    {0x40024000, Reach::Answers, nullptr, 0},
    {0x40025000, Reach::Abort, nullptr, 0},
    {0x40028000, Reach::Register, "fpga_sysctrl", 0x0},
    {0x4002FFF8, Reach::Reads, nullptr, 0x03200708},
    {0x40030000, Reach::Abort, nullptr, 0},
    {0x40200000, Reach::Answers, nullptr, 0},
    {0x50200000, Reach::Answers, nullptr, 0},
    {0x40300000, Reach::Abort, nullptr, 0},
    {0x41000000, Reach::Answers, nullptr, 0},
    {0x5113FFFC, Reach::Answers, nullptr, 0},
    {0x41140000, Reach::Abort, nullptr, 0},
    // The secure control block's two windows.
    {0x58007FE0, Reach::Reads, nullptr, 0x51},
    {0x5800B000, Reach::Answers, nullptr, 0},
    {0x5800C000, Reach::Abort, nullptr, 0},
    {0x48007000, Reach::Answers, nullptr, 0},
    {0x48008000, Reach::Abort, nullptr, 0},
    {0x70000000, Reach::Abort, nullptr, 0},
    {0xFFFFFFFC, Reach::Abort, nullptr, 0},
};

// Behind the secure subsystem: what it passes to the board's expansion decoders.
constexpr MapCase kExpansionMap[] = {
    {0x00000010, Reach::Ram, "ssram1", 0x10},
    {0x00400010, Reach::Ram, "ssram1", 0x10},
    {0x10000010, Reach::Ram, "ssram1", 0x10},
    {0x10400010, Reach::Ram, "ssram1", 0x10},
    {0x007FFFFC, Reach::Ram, "ssram1", 0x3FFFFC},
    {0x28000000, Reach::Ram, "ssram2", 0x28000000},
    {0x281FFFFC, Reach::Ram, "ssram2", 0x281FFFFC},
    {0x28200004, Reach::Ram, "ssram2", 0x28200004},
    {0x38000008, Reach::Ram, "ssram2", 0x28000008},
    {0x38200004, Reach::Ram, "ssram2", 0x28200004},
    {0x383FFFFC, Reach::Ram, "ssram2", 0x283FFFFC},
    // The expansion window at 0x40100000 and again at 0x50100000, through the PPC ports.
    {0x41000000, Reach::Answers, nullptr, 0},  // VGA frame, AHB PPC 0 port 0
    {0x40100004, Reach::Register, "GPIO0", 0x4},
    {0x40101004, Reach::Register, "GPIO1", 0x4},
    {0x40102004, Reach::Register, "GPIO2", 0x4},
    {0x50103004, Reach::Register, "GPIO3", 0x4},
    {0x40104000, Reach::Abort, nullptr, 0},
    {0x40110100, Reach::Register, "dma0", 0x100},
    {0x40111100, Reach::Register, "dma1", 0x100},
    {0x40112100, Reach::Register, "dma2", 0x100},
    {0x50113100, Reach::Register, "dma3", 0x100},
    {0x40200010, Reach::Register, "UART0", 0x10},
    {0x50200010, Reach::Register, "UART0", 0x10},
    {0x40201010, Reach::Register, "UART1", 0x10},
    {0x40202010, Reach::Register, "UART2", 0x10},
    {0x40203000, Reach::Ram, "stub0", 0x0},
    {0x40204004, Reach::Ram, "stub1", 0x4},
    {0x40205008, Reach::Ram, "stub_spi0", 0x8},
    {0x40206FE0, Reach::Reads, nullptr, 0x22},
    {0x40207000, Reach::Answers, nullptr, 0},  // touch screen
    {0x40208004, Reach::Ram, "stub_i2c1", 0x4},
    {0x40209000, Reach::Ram, "stub_spi2", 0x0},
    {0x4020DFFC, Reach::Ram, "stub_spi2", 0x4FFC},
    {0x4020E000, Reach::Abort, nullptr, 0},
    {0x40300FF8, Reach::Reads, nullptr, 0x03200708},  // VGA LEDs, APB PPC 2 port 0
    {0x40301004, Reach::Ram, "stub_i2s", 0x4},
    {0x40302000, Reach::Register, "fpga_sysctrl", 0x0},
    {0x40303000, Reach::Abort, nullptr, 0},
    {0x58007FE0, Reach::Reads, nullptr, 0x60},  // MPC register blocks, APB PPC 0
    {0x58008FE0, Reach::Reads, nullptr, 0x60},
    {0x58009FE0, Reach::Reads, nullptr, 0x60},
    // Decided to stay as the tables make them: no route reaches these.
    {0x80000000, Reach::Abort, nullptr, 0},
    {0x41F00000, Reach::Abort, nullptr, 0},
};

struct PlatformMap {
    BoardValues values;
    std::span<const MapCase> cases;
    std::vector<MapCase> extra;  // cases the values add or change
};

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

void check(BoardRig& rig, const MapCase& c, uint32_t stamp) {
    SCOPED_TRACE("address " + hex(c.address));
    switch (c.reach) {
    case Reach::Ram:
        rig.cpu.write(c.address, stamp);
        ASSERT_TRUE(rig.cpu.ok);
        EXPECT_EQ(rig.ramWord(c.child, c.at), stamp) << c.child << " at " << hex(c.at);
        EXPECT_EQ(rig.cpu.read(c.address), stamp);
        break;
    case Reach::Register: {
        const uint32_t value = ((stamp & 0x3F) << 2) | 0x10;  // non-zero, fits every register used here
        rig.cpu.write(c.address, value);
        ASSERT_TRUE(rig.cpu.ok);
        EXPECT_EQ(rig.registerOf(c.child, c.at), value) << c.child << " register " << hex(c.at);
        break;
    }
    case Reach::Reads:
        EXPECT_EQ(rig.cpu.read(c.address), c.at);
        EXPECT_TRUE(rig.cpu.ok);
        break;
    case Reach::Answers:
        rig.cpu.read(c.address);
        EXPECT_TRUE(rig.cpu.ok);
        break;
    case Reach::Abort:
        rig.cpu.read(c.address);
        EXPECT_FALSE(rig.cpu.ok) << "read";
        rig.cpu.write(c.address, stamp);
        EXPECT_FALSE(rig.cpu.ok) << "write";
        break;
    }
}

void checkMap(const PlatformMap& map) {
    SCOPED_TRACE("platform_type " + std::to_string(map.values.platformType) +
                 (map.values.extraPsram ? ", extra_psram" : ""));
    BoardRig rig(map.values);
    ASSERT_TRUE(rig.board) << "the board builds";
    uint32_t stamp = 0x5EED0000;
    for (const MapCase& c : map.cases) check(rig, c, ++stamp);
    for (const MapCase& c : map.extra) check(rig, c, ++stamp);
}

} // namespace

TEST(BoardFabricMap, PlatformType0) {
    checkMap({{0, false}, kBrisaMap, {{0x22000000, Reach::Abort, nullptr, 0}}});
    checkMap({{0, true},
              kBrisaMap,
              {{0x22000000, Reach::Ram, "PSRAM", 0x22000000}, {0x22FFFFFC, Reach::Ram, "PSRAM", 0x22FFFFFC}}});
}

TEST(BoardFabricMap, PlatformType1) {
    checkMap({{1, false}, kExpansionMap, {{0x81000000, Reach::Abort, nullptr, 0}}});
    checkMap({{1, true}, kExpansionMap, {{0x81000000, Reach::Ram, "PSRAM", 0x81000000}}});
}

TEST(BoardFabricMap, PlatformType2) {
    checkMap({{2, false}, kExpansionMap, {{0x81000000, Reach::Abort, nullptr, 0}}});
    checkMap({{2, true}, kExpansionMap, {{0x81FFFFFC, Reach::Ram, "PSRAM", 0x81FFFFFC}}});
}

// Aliases share storage; windows that deliver different addresses of one RAM do not.
TEST(BoardFabricMap, AliasesShareStorageAndOtherWindowsDoNot) {
    struct Pair {
        int platformType;
        uint64_t a, b;
        bool shared;
    };
    const Pair kPairs[] = {
        {0, 0x30000000, 0x20000000, true},  {0, 0x30000000, 0x20400000, true},
        {0, 0x00400010, 0x10000010, true},  {0, 0x21000000, 0x22000000, false},
        {2, 0x38200004, 0x28200004, true},  {2, 0x28000000, 0x28200000, false},
        {2, 0x10400000, 0x00000000, true},
    };
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(hex(p.a) + " and " + hex(p.b) + " on platform_type " + std::to_string(p.platformType));
        BoardRig rig({p.platformType, true});
        ASSERT_TRUE(rig.board);
        rig.cpu.write(p.b, 0x11111111);
        rig.cpu.write(p.a, 0x22222222);
        ASSERT_TRUE(rig.cpu.ok);
        EXPECT_EQ(rig.cpu.read(p.b), p.shared ? 0x22222222u : 0x11111111u);
    }
    // The Brisa and expansion views of ssram2 are separate storage of the one RAM.
    BoardRig brisa({0, false});
    ASSERT_TRUE(brisa.board);
    brisa.cpu.write(0x20000000, 0x33333333);
    EXPECT_NE(brisa.ramWord("ssram2", 0x28000000), 0x33333333u);
}

// The DMA masters' paths: dma0 and dma1 follow the platform type, dma2 and dma3 always see
// the map behind the secure subsystem. A stand-in master enters each path at its labeller, or
// past the security modifier where only the switch's choice is in question.
TEST(BoardFabricMap, DmaMastersSeeTheirPlatformsMap) {
    struct DmaCase {
        int platformType;
        const char* entry;
        uint64_t address;
        const char* ram;  // null: the access aborts
        uint64_t at;
    };
    const DmaCase kCases[] = {
        {0, "dma0_idau_labeller.pvbus_s", 0x20000010, "ssram2", 0x20000010},
        {0, "dma1_idau_labeller.pvbus_s", 0x30000010, "ssram2", 0x20000010},
        {0, "dma0_idau_labeller.pvbus_s", 0x28000010, nullptr, 0},
        {0, "dma2_idau_labeller.pvbus_s", 0x28000010, "ssram2", 0x28000010},
        {0, "dma3_idau_labeller.pvbus_s", 0x38200010, "ssram2", 0x28200010},
        {0, "dma3_idau_labeller.pvbus_s", 0x21000010, nullptr, 0},  // Brisa PSRAM, not behind the subsystem
        {2, "platform_switch_dma0.pvbus_s", 0x28000010, "ssram2", 0x28000010},
        {1, "platform_switch_dma1.pvbus_s", 0x10000010, "ssram1", 0x10},
        {2, "platform_switch_dma1.pvbus_s", 0x21000010, nullptr, 0},
        // Through the labeller and the modifier, with the DMA secure as the subsystem leaves it.
        {1, "dma1_idau_labeller.pvbus_s", 0x10000010, "ssram1", 0x10},
        {2, "dma0_idau_labeller.pvbus_s", 0x28000010, "ssram2", 0x28000010},
        {1, "dma2_idau_labeller.pvbus_s", 0x00000010, "ssram1", 0x10},
        {2, "dma3_idau_labeller.pvbus_s", 0x38200010, "ssram2", 0x28200010},
    };
    for (const DmaCase& c : kCases) {
        SCOPED_TRACE(std::string(c.entry) + " at " + hex(c.address) + ", platform_type " +
                     std::to_string(c.platformType));
        BoardRig rig({c.platformType, false});
        ASSERT_TRUE(rig.board);
        const std::string entry = c.entry;
        const std::size_t dot = entry.find('.');
        sectest::Master dma("Tolv_Brisa_Orvel_Q5:dma.pvbus0_m");
        dma.master.pvbus_m().connectTo(rig.child(entry.substr(0, dot))->findPort(entry.substr(dot + 1)));
        dma.attributes(false, true);
        dma.write(c.address, 0x0D3A0D3A);
        EXPECT_EQ(dma.ok, c.ram != nullptr);
        if (c.ram) {
            EXPECT_EQ(rig.ramWord(c.ram, c.at), 0x0D3A0D3Au);
        }
    }
}

// A memory-to-memory copy by a DMA controller the processor programs, on every platform
// type: the DMA's accesses pass its labeller and its security modifier in the state the
// subsystem leaves them after reset.
TEST(BoardFabricMap, ADmaCopyReachesMemoryOnEveryPlatformType) {
    struct CopyCase {
        int platformType;
        const char* dma;
        uint64_t registers, from, to;
        const char* ram;
        uint64_t fromAt, toAt;
    };
    const CopyCase kCases[] = {
        {0, "dma0", 0x40018000, 0x20000100, 0x20000200, "ssram2", 0x20000100, 0x20000200},
        {1, "dma0", 0x40110000, 0x10000100, 0x10000200, "ssram1", 0x100, 0x200},
        {1, "dma2", 0x40112000, 0x10000300, 0x00000400, "ssram1", 0x300, 0x400},
        {2, "dma1", 0x40111000, 0x28000100, 0x38000200, "ssram2", 0x28000100, 0x28000200},
        {2, "dma3", 0x50113000, 0x28000300, 0x28000400, "ssram2", 0x28000300, 0x28000400},
    };
    constexpr uint32_t kWords = 4;
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(std::string(c.dma) + " on platform_type " + std::to_string(c.platformType));
        BoardRig rig({c.platformType, false});
        ASSERT_TRUE(rig.board);
        for (uint32_t i = 0; i < kWords; ++i) rig.cpu.write(c.from + 4 * i, 0xC0DE0000u + i);
        ASSERT_EQ(rig.ramWord(c.ram, c.fromAt), 0xC0DE0000u) << "the source is in place";
        rig.cpu.write(c.registers + dma_test::kConfiguration, 1);
        rig.cpu.write(c.registers + dma_test::src(0), c.from);
        rig.cpu.write(c.registers + dma_test::dst(0), c.to);
        rig.cpu.write(c.registers + dma_test::lli(0), 0);
        rig.cpu.write(c.registers + dma_test::ctl(0), dma_test::Control{.count = kWords}.word());
        rig.cpu.write(c.registers + dma_test::cfg(0), dma_test::config(0));
        ASSERT_TRUE(rig.cpu.ok) << "the controller is programmed";
        rig.run(100 * counting_test::kUs);
        for (uint32_t i = 0; i < kWords; ++i) EXPECT_EQ(rig.ramWord(c.ram, c.toAt + 4 * i), 0xC0DE0000u + i) << i;
        EXPECT_EQ(rig.cpu.read(c.registers + dma_test::kRawTC), 1u);
        EXPECT_EQ(rig.cpu.read(c.registers + dma_test::kRawError), 0u);
    }
}

// Register blocks the board maps at a secure address only refuse every non-secure master,
// privileged or not, with gating on or off; a secure master and a debugger are served. The
// board's own secure view aborts; the subsystem's answer follows its SECRESPCFG (bit 0 set:
// abort, else read as zero and drop the write). A refused write leaves the register as it was.
struct SecureOnlyRegister {
    std::vector<int> platformTypes;
    uint64_t address;  // a writable register of the block
    uint32_t value;    // a value the register takes from a secure write
    const char* what;
    uint32_t readBack = 0;  // what it then reads, where that is not the value
    bool on(int type) const {
        return std::find(platformTypes.begin(), platformTypes.end(), type) != platformTypes.end();
    }
};

const SecureOnlyRegister kSecureOnly[] = {
    {{0}, 0x58007030, 0x00000004, "board secure control APBSELCTRL0"},
    {{0}, 0x5800A000, 0x00000001, "board secure control SRAM_CTRL", 0x00000005},
    {{0}, 0x58008008, 0x00000100, "board secure control FLASH_WMK_RBAR"},
    {{1, 2}, 0x50080070, 0x00000001, "subsystem secure control APBNSPPC0"},
    {{1, 2}, 0x500800D0, 0x00010000, "subsystem secure control NSMSCEXP"},
    {{1, 2}, 0x50081000, 0x00001234, "secure watchdog LOAD"},
    {{1, 2}, 0x5002E000, 0x00001234, "slow watchdog LOAD"},
    {{1, 2}, 0x50083018, 0x00000001, "internal SRAM 0 MPC BLK_IDX"},
    {{1, 2}, 0x5002110C, 0x0000005A, "system control GRETREG"},
    {{1, 2}, 0x58007018, 0x00000001, "expansion SRAM 1 MPC BLK_IDX"},
    {{2}, 0x50022050, 0x0000005A, "sys_ppu PPU_FUNRR"},
    {{2}, 0x5002A050, 0x0000005A, "ram0_ppu PPU_FUNRR"},
};

// Read-only blocks: a non-secure read must not show their contents.
const SecureOnlyRegister kSecureOnlyIdentity[] = {
    {{2}, 0x5001FFE0, 0, "CPU identity PID0"},
    {{1, 2}, 0x50020FE0, 0, "system information PID0"},
};

TEST(BoardFabricMap, SecureOnlyRegisterBlocksRefuseNonSecureMasters) {
    struct Master {
        const char* what;
        bool nonSecure, privileged;
    };
    const Master kNonSecure[] = {{"non-secure privileged", true, true}, {"non-secure unprivileged", true, false}};
    for (int type : {0, 1, 2})
        for (bool gating : {false, true})
            for (uint32_t secResp : {0u, 1u}) {
                if (type == 0 && secResp) continue;  // the board's view has no such register
                SCOPED_TRACE("platform_type " + std::to_string(type) + (gating ? ", gating on" : ", gating off") +
                             ", SECRESPCFG " + std::to_string(secResp));
                BoardRig rig({type, false, false, gating});
                ASSERT_TRUE(rig.board);
                if (type != 0) {
                    rig.cpu.write(0x50080010, secResp);
                    ASSERT_TRUE(rig.cpu.ok);
                }
                const bool aborts = type == 0 || secResp;
                for (const SecureOnlyRegister& r : kSecureOnly) {
                    if (!r.on(type)) continue;
                    SCOPED_TRACE(std::string(r.what) + " at " + hex(r.address));
                    rig.cpu.attributes(false, true);
                    const uint32_t before = static_cast<uint32_t>(rig.cpu.read(r.address));
                    ASSERT_TRUE(rig.cpu.ok) << "a secure privileged read";
                    ASSERT_NE(before, r.value);
                    for (const Master& m : kNonSecure) {
                        SCOPED_TRACE(m.what);
                        rig.cpu.attributes(m.nonSecure, m.privileged);
                        rig.cpu.write(r.address, r.value);
                        EXPECT_EQ(rig.cpu.ok, !aborts) << "write";
                        const uint32_t seen = static_cast<uint32_t>(rig.cpu.read(r.address));
                        EXPECT_EQ(rig.cpu.ok, !aborts) << "read";
                        if (!aborts) {
                            EXPECT_EQ(seen, 0u) << "reads as zero";
                        }
                        rig.cpu.attributes(false, true);
                        EXPECT_EQ(rig.cpu.read(r.address), before) << "the refused write changed nothing";
                    }
                    rig.cpu.attributes(true, true);
                    EXPECT_EQ(static_cast<uint32_t>(rig.cpu.read(r.address, 2, true)), before) << "a debugger reads it";
                    rig.cpu.attributes(false, true);
                    rig.cpu.write(r.address, r.value);
                    EXPECT_TRUE(rig.cpu.ok);
                    EXPECT_EQ(rig.cpu.read(r.address), r.readBack ? r.readBack : r.value)
                        << "a secure privileged write is taken";
                }
                for (const SecureOnlyRegister& r : kSecureOnlyIdentity) {
                    if (!r.on(type)) continue;
                    SCOPED_TRACE(std::string(r.what) + " at " + hex(r.address));
                    rig.cpu.attributes(false, true);
                    const uint32_t id = static_cast<uint32_t>(rig.cpu.read(r.address));
                    ASSERT_NE(id, 0u);
                    rig.cpu.attributes(true, true);
                    const uint32_t seen = static_cast<uint32_t>(rig.cpu.read(r.address));
                    EXPECT_EQ(rig.cpu.ok, !aborts);
                    EXPECT_EQ(seen, aborts ? 0xEEEEEEEEu : 0u);
                    EXPECT_EQ(rig.cpu.read(r.address - 0x10000000), id) << "the non-secure alias serves it";
                    EXPECT_TRUE(rig.cpu.ok);
                }
            }
}

// The DMA controllers join the subsystem behind its gating and, on type 0, skip the board's
// gating altogether; they meet the same secure-view rule. A DMA transfer into a secure-only
// register leaves it unchanged: the board's view aborts the transfer, the subsystem's drops
// the write as its SECRESPCFG says.
TEST(BoardFabricMap, DmaTransfersCannotWriteSecureOnlyRegisters) {
    struct DmaCase {
        int platformType;
        const char* dma;
        uint64_t registers, from, target;
        bool aborts;
    };
    const DmaCase kCases[] = {
        {0, "dma0", 0x50018000, 0x30000100, 0x58007030, true},   // APBSELCTRL0, through the secure aliases
        {2, "dma1", 0x40111000, 0x28000100, 0x5002110C, false},  // system control GRETREG
        {2, "dma3", 0x50113000, 0x28000100, 0x50080070, false},  // APBNSPPC0
    };
    for (bool gating : {false, true})
        for (const DmaCase& c : kCases) {
            SCOPED_TRACE(std::string(c.dma) + " to " + hex(c.target) + " on platform_type " +
                         std::to_string(c.platformType) + (gating ? ", gating on" : ", gating off"));
            BoardRig rig({c.platformType, false, false, gating});
            ASSERT_TRUE(rig.board);
            const uint32_t before = static_cast<uint32_t>(rig.cpu.read(c.target));
            rig.cpu.write(c.from, 0x5);
            rig.cpu.write(c.registers + dma_test::kConfiguration, 1);
            rig.cpu.write(c.registers + dma_test::src(0), c.from);
            rig.cpu.write(c.registers + dma_test::dst(0), c.target);
            rig.cpu.write(c.registers + dma_test::lli(0), 0);
            rig.cpu.write(c.registers + dma_test::ctl(0), dma_test::Control{.count = 1}.word());
            rig.cpu.write(c.registers + dma_test::cfg(0), dma_test::config(0));
            ASSERT_TRUE(rig.cpu.ok) << "the controller is programmed";
            rig.run(100 * counting_test::kUs);
            EXPECT_EQ(rig.cpu.read(c.registers + dma_test::kRawError), c.aborts ? 1u : 0u);
            EXPECT_EQ(rig.cpu.read(c.target), before) << "the register is unchanged";
        }
}

// Where the map has a non-secure alias, a non-secure privileged master reaches the block
// there: the non-secure views of both secure control blocks, and a subsystem timer once
// secure software opens its PPC slot.
TEST(BoardFabricMap, NonSecureAliasesServeNonSecureMasters) {
    for (bool gating : {false, true}) {
        SCOPED_TRACE(gating ? "gating on" : "gating off");
        {
            BoardRig rig({0, false, false, gating});
            ASSERT_TRUE(rig.board);
            rig.cpu.attributes(true, true);
            rig.cpu.write(0x48007030, 0x3);  // AHBNSAPCTRL0
            EXPECT_TRUE(rig.cpu.ok);
            EXPECT_EQ(rig.cpu.read(0x48007030), 0x3u);
            EXPECT_TRUE(rig.cpu.ok);
        }
        for (int type : {1, 2}) {
            SCOPED_TRACE("platform_type " + std::to_string(type));
            BoardRig rig({type, false, false, gating});
            ASSERT_TRUE(rig.board);
            rig.cpu.attributes(true, true);
            rig.cpu.write(0x40080000 + 0x090, 0x1);  // the non-secure view's AHBNSPPPC0 slot, stored as written
            EXPECT_TRUE(rig.cpu.ok);
            EXPECT_NE(rig.cpu.read(0x40080FE0), 0u) << "its identification";
            EXPECT_TRUE(rig.cpu.ok);
            rig.cpu.attributes(false, true);
            rig.cpu.write(0x50080070, 0x1);  // APBNSPPC0: timer 0 non-secure
            rig.cpu.attributes(true, true);
            rig.cpu.write(0x40000008, 0x1234);
            EXPECT_TRUE(rig.cpu.ok);
            EXPECT_EQ(rig.cpu.read(0x40000008), 0x1234u);
        }
    }
}

// On the Brisa side the memories sit behind exclusive monitors and everything else behind the
// squasher; behind the secure subsystem the exclusive attribute is gone before the board sees
// it. A store-exclusive after a plain store to the reserved word shows which: a monitor fails
// it, a squashed path makes it a plain store. The plain store comes from a second master, as a
// monitor clears only other masters' reservations.
TEST(BoardFabricMap, ExclusiveAccessesAreMonitoredOnlyWhereTheMapSays) {
    struct ExclusiveCase {
        int platformType;
        uint64_t address;
        const char* ram;
        uint64_t at;
        bool monitored;
    };
    const ExclusiveCase kCases[] = {
        {0, 0x00000010, "ssram1", 0x10, true},
        {0, 0x30000010, "ssram2", 0x20000010, true},
        {0, 0x21000010, "PSRAM", 0x21000010, true},
        {0, 0x60000010, "PSRAM_Q5", 0x10, false},
        {2, 0x00000010, "ssram1", 0x10, false},
        {2, 0x28200010, "ssram2", 0x28200010, false},
    };
    for (const ExclusiveCase& c : kCases) {
        SCOPED_TRACE(hex(c.address) + " on platform_type " + std::to_string(c.platformType));
        BoardRig rig({c.platformType, false});
        ASSERT_TRUE(rig.board);
        sectest::Master other("Tolv_Brisa_Orvel_Q5:other.pvbus_m");
        other.master.pvbus_m().connectTo(rig.board->findPort("pvbus"));
        other.attributes(false, true, 2);
        rig.cpu.gen->setExclusive(true);
        rig.cpu.read(c.address);
        other.write(c.address, 1);
        rig.cpu.write(c.address, 2);
        EXPECT_EQ(rig.ramWord(c.ram, c.at), c.monitored ? 1u : 2u);
    }
}

namespace {

// The whole platform, read and written through its core's own bus port: the debugger's
// memory view of the core, which issues each access on the core's pvbus_m.
struct CoreView {
    explicit CoreView(int platformType) {
        pv::BusMapSingleton::instance().forgetTopology();
        kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
        kestel::Params values;
        values.set("tolv_brisa.platform_type", static_cast<int32_t>(platformType));
        platform.reset(factory->instantiate("Tolv_Brisa_Orvel_Q5", &sim, values));
        factory->release();
        if (!platform) return;
        sectest::control(*platform).configure(kestel::Params{});
        kestel::DexamInterfaceMap map;
        platform->populateDexamMap(map, "");
        auto it = map.find("Tolv_Brisa_Orvel_Q5.veyraorvelq5krun");
        if (it == map.end()) return;
        core = dynamic_cast<veyapi::Dexam*>(it->second->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr));
        if (core) dynamic_cast<kestel::DexamBase&>(*core).connectOwnerPorts(&engine);
        sectest::control(*platform).init();
        sectest::control(*platform).reset(0);
    }
    ~CoreView() {
        if (platform) sectest::control(*platform).terminate();
    }
    bool write(uint64_t address, uint32_t value) {
        veyapi::DexamAddress_t a{};
        a.location.addr = address;
        uint32_t actual = 0;
        return core->DexamMemWrite(a, 4, 1, reinterpret_cast<const uint8_t*>(&value), &actual, 1) ==
               veyapi::DEXAM_STATUS_OK;
    }
    bool read(uint64_t address, uint32_t& value) {
        veyapi::DexamAddress_t a{};
        a.location.addr = address;
        uint32_t actual = 0;
        return core->DexamMemRead(a, 4, 1, reinterpret_cast<uint8_t*>(&value), &actual, 1) ==
               veyapi::DEXAM_STATUS_OK;
    }

    kestel::FakeSimulation sim;
    core_shim_test::RunControl engine{&sim};
    std::unique_ptr<kestel::ComponentBase> platform;
    veyapi::Dexam* core = nullptr;
};

} // namespace

TEST(BoardFabricMap, TheCoresBusPortSeesTheMapOfItsPlatformType) {
    struct CoreCase {
        int platformType;
        uint64_t written, read;  // an alias pair, or the same address
        bool answers;
    };
    const CoreCase kCases[] = {
        {0, 0x30000000, 0x20400000, true},  {0, 0x10400010, 0x00000010, true}, {0, 0x60000004, 0x60000004, true},
        {0, 0x50004010, 0x40004010, true},  {0, 0x40003000, 0x40003000, false}, {0, 0x28000000, 0x28000000, false},
        {2, 0x38200004, 0x28200004, true},  {2, 0x50201010, 0x40201010, true}, {2, 0x40104000, 0x40104000, false},
        {2, 0x80000000, 0x80000000, false},
    };
    for (int type : {0, 2}) {
        CoreView view(type);
        ASSERT_NE(view.core, nullptr) << "the core's view on platform_type " << type;
        for (const CoreCase& c : kCases) {
            if (c.platformType != type) continue;
            SCOPED_TRACE(hex(c.written) + " and " + hex(c.read) + " on platform_type " + std::to_string(type));
            const uint32_t value = 0x40 + static_cast<uint32_t>(c.written & 0xF0);  // fits a UART's BAUDDIV
            EXPECT_EQ(view.write(c.written, value), c.answers);
            uint32_t back = 0;
            EXPECT_EQ(view.read(c.read, back), c.answers);
            if (c.answers) {
                EXPECT_EQ(back, value);
            }
        }
    }
}
