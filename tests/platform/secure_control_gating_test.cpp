// The secure control block's filter path: the region tables, the route decision for each
// kind of region on both platform types, and the flash and SRAM gates with their lookup
// tables and watermarks.
#include "secure_control_rig.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

using namespace scbtest;

namespace {

// Ignored and Aborted are both refusals: an ignored access is answered OK without reaching memory,
// an aborted one gets a bus error.
enum Outcome { Pass, Ignored, Aborted };
const char* name(Outcome o) { return o == Pass ? "pass" : o == Ignored ? "ignored" : "aborted"; }

struct Write {
    unsigned view;
    uint32_t offset;
    uint32_t value;
};

// One access through the filter, after the writes, and what it left on record.
struct Step {
    const char* what;
    // What these set stays in force for later steps, as nothing is put back between steps.
    std::vector<Write> writes;
    uint64_t address;
    bool nonSecure, privileged;
    Outcome outcome;
    uint32_t secErr = 0;  // SecErrState afterwards
    int pulses = 0;       // SecureErrorIRQ pulses
    bool write = false;
    bool debug = false;
};

// Sorts an access by the bus answer and by whether the memory's log grew. The step's expected
// outcome is not read here; the caller does the comparing.
Outcome access(ScbRig& rig, const Step& s) {
    const std::size_t served = rig.memory.log.size();
    // Not zero, so an ignored read has to overwrite it to satisfy the check below. On a write it
    // is the data sent.
    uint32_t v = 0x5A5A5A5A;
    const pv::TransactionAttributes a = attrs(s.nonSecure, s.privileged, s.debug);
    const bool ok = s.write ? rig.cpu.write32(s.address, a, v).isOK() : rig.cpu.read32(s.address, a, &v).isOK();
    if (!ok) return Aborted;
    if (rig.memory.log.size() != served) return Pass;
    EXPECT_TRUE(s.write || v == 0) << "an ignored read reads zeros";
    return Ignored;
}

// Runs the steps on one rig without a reset, so register values and kept routes carry over. Moving
// or removing a step can change what later ones see, above all those whose text starts with dots.
void run(ScbRig& rig, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (const Write& w : s.writes) rig.write(w.view, w.offset, w.value);
        // Ones clear the record. Without this a flash violation (1) followed by an SRAM violation
        // (2) would read 3, not the 2 that the second step expects.
        rig.write(kBoardSecure, kSecErrState, 0xFFFFFFFF);
        // Emptied after the set-up writes and the clear, so the counts below belong to this access
        // alone.
        rig.signal("SecureErrorIRQ").seen.clear();
        EXPECT_STREQ(name(access(rig, s)), name(s.outcome));
        EXPECT_EQ(rig.read(kBoardSecure, kSecErrState), s.secErr);
        EXPECT_EQ(sets(rig.signal("SecureErrorIRQ")), s.pulses);
        EXPECT_EQ(clears(rig.signal("SecureErrorIRQ")), s.pulses) << "each record is one pulse";
    }
}

} // namespace

TEST(SecureControlGating, RegionTablesCoverTheAddressSpaceInOrder) {
    for (bool other : {false, true}) {
        SCOPED_TRACE(other ? "other platform types" : "platform type 0");
        const auto table = regionTable(other);
        EXPECT_EQ(table.size(), other ? 52u : 49u);
        // 64 bits wide, because one past the last row is 0x100000000.
        uint64_t next = 0;
        for (const Region& r : table) {
            // Ends are inclusive, so a row ending at 0x0FFFFFFF asks for the next to start at
            // 0x10000000. A gap, an overlap or a row out of order fails here.
            EXPECT_EQ(r.start, next) << std::hex << r.start;
            EXPECT_LE(r.start, r.end);
            next = r.end + 1;
        }
        EXPECT_EQ(next, 0x100000000ull);
        // Looked up apart from the table, as it takes effect only when extra_psram is set. With an
        // inclusive end it is 16 MiB long.
        const Region& psram = extraPsramRegion(other);
        EXPECT_EQ(psram.kind, 2u);
        EXPECT_EQ(psram.end - psram.start, 0xFFFFFFu);
    }
}

// The secure and non-secure aliases differ in address bit 28: 0x40022000 and 0x50022000 are the
// same APB slot.
TEST(SecureControlGating, RouteDecisionOfEachRegionKindOnPlatformZero) {
    ScbRig rig;
    const uint32_t kFlashViolation = 1, kSramViolation = 2, kAhbViolation = 0x10, kApbViolation = 0x20;
    // Slots are 4 KiB apart and have one bit each in the select and privilege words: APB slot 2 at
    // 0x40022000 is bit 2, so 0x4 makes it non-secure. Refused non-secure accesses to peripherals
    // abort while CTRL bit 16 is set, as it is after reset. The steps that expect them to be
    // ignored need the write of 0 to kCTRL and so come after it.
    run(rig, {
        {"flash, secure alias, secure access", {}, 0x10000000, false, true, Pass},
        {"flash, non-secure alias, non-secure access: violation, ignored", {}, 0x00000000, true, true, Ignored,
         kFlashViolation, 1},
        {"flash, non-secure alias, secure access: violation, aborted", {}, 0x00000000, false, true, Aborted,
         kFlashViolation, 1},
        {"flash, secure alias, non-secure access", {}, 0x10000000, true, true, Ignored, kFlashViolation, 1},
        {"SRAM, non-secure access", {}, 0x20000000, true, true, Ignored, kSramViolation, 1},
        {"SRAM, secure alias, unprivileged secure access", {}, 0x30000000, false, false, Pass},
        {"kind 2", {}, 0x21000000, true, false, Pass},
        {"kind 3", {}, 0x24000000, true, false, Pass},
        {"kind 4", {}, 0x40000000, true, false, Pass},
        {"kind 9, secure", {}, 0x58000000, false, false, Pass},
        {"kind 9, non-secure: a secure view, aborted without record", {}, 0x5800FFFC, true, true, Aborted},
        {"kind 10", {}, 0xF0200000, true, false, Pass},
        {"kind 12", {}, 0x48007000, true, false, Pass},
        {"APB slot 2, non-secure, slot secure: answered by CTRL bit 16", {}, 0x40022000, true, true, Aborted,
         kApbViolation, 1},
        {"APB slot 2, secure alias, privileged secure", {}, 0x50022000, false, true, Pass},
        {"APB slot 2, secure alias, unprivileged secure", {}, 0x50022000, false, false, Aborted, kApbViolation, 1},
        {"APB slot 2, secure alias, non-secure", {}, 0x50022000, true, true, Aborted, kApbViolation, 1},
        {"APB slot made non-secure, privileged", {{kBoardSecure, kAPBSELCTRL0, 0x4}}, 0x40022000, true, true, Pass},
        {"... unprivileged", {}, 0x40022000, true, false, Aborted, kApbViolation, 1},
        {"... unprivileged admitted", {{kBoardNonSecure, kAPBNSAPCTRL0, 0x4}}, 0x40022000, true, false, Pass},
        {"APB slot 3 can never be non-secure", {{kBoardSecure, kAPBSELCTRL0, 0xFFFFFFFF}}, 0x40023000, true, true,
         Aborted, kApbViolation, 1},
        {"AHB slot 1, non-secure", {}, 0x40011000, true, true, Aborted, kAhbViolation, 1},
        {"AHB slot 1 non-secure", {{kBoardSecure, kAHBSELCTRL0, 0x2}}, 0x40011000, true, true, Pass},
        {"AHB slot 1, secure access through the non-secure alias, unprivileged", {}, 0x40011000, false, false,
         Aborted, kAhbViolation, 1},
        {"... admitted by the secure privilege word", {{kBoardSecure, kAHBSAPCTRL0, 0x2}}, 0x40011000, false, false,
         Pass},
        {"kind 7, non-secure", {}, 0x40200000, true, false, Aborted, kAhbViolation, 1},
        {"kind 7, secure alias, secure", {}, 0x50200000, false, false, Pass},
        {"kind 7 made non-secure: no privilege rule", {{kBoardSecure, kAHBSELCTRL0, 0x20000}}, 0x40200000, true,
         false, Pass},
        {"kind 8, non-secure", {}, 0x41000000, true, true, Aborted, kAhbViolation, 1},
        {"kind 8, secure, unprivileged", {}, 0x51100000, false, false, Aborted, kAhbViolation, 1},
        {"kind 8 made non-secure", {{kBoardSecure, kAHBSELCTRL0, 0x10000}}, 0x41100000, true, true, Pass},
        {"... unprivileged", {}, 0x41100000, true, false, Aborted, kAhbViolation, 1},
        {"... unprivileged admitted", {{kBoardNonSecure, kAHBNSAPCTRL0, 0x10000}}, 0x41100000, true, false, Pass},
        {"unmapped, secure: aborted without record", {}, 0x60000000, false, true, Aborted},
        {"unmapped non-secure alias, non-secure: CTRL bit 16 without record", {}, 0x60000000, true, true, Aborted},
        {"unmapped secure alias, non-secure: recorded, no state bit", {}, 0x70000000, true, true, Aborted, 0, 1},
        {"row 31 is unmapped with the non-secure alias", {}, 0x51010000, true, true, Aborted},
        {"beyond 32 bits", {}, 0x100000000ull, true, true, Aborted, 0, 1},
        {"CTRL bit 16 clear: refused peripheral accesses are ignored", {{kBoardSecure, kCTRL, 0}}, 0x40023000, true,
         true, Ignored, kApbViolation, 1},
        {"... and unmapped ones", {}, 0x60000000, true, true, Ignored},
        {"... a secure one to an unmapped range still aborts", {}, 0x60000000, false, true, Aborted},
        {"the extra PSRAM range is unmapped without extra_psram", {}, 0x22000000, true, true, Ignored},
        {"a debug access passes whatever the rules", {}, 0x70000000, true, false, Pass, 0, 0, false, true},
    });
}

TEST(SecureControlGating, OtherPlatformTypesExtraPsramAndDisabledGating) {
    {
        // Here flash, SRAM and ordinary peripherals pass without the rules of platform 0. The
        // refusals that remain are for unmapped ranges and secure views.
        ScbRig rig({{"platform_type", "1"}});
        // The write of SECRESPCFG splits the list: non-secure refusals before it are ignored,
        // those after it abort. 0x60000000 is tried on both sides, since a refusal kept from the
        // first try must not outlive the change.
        run(rig, {
            {"flash passes", {}, 0x00000000, true, false, Pass},
            {"SRAM passes", {}, 0x28000000, true, false, Pass},
            {"peripherals pass", {}, 0x40000000, true, false, Pass},
            {"unmapped, secure", {}, 0x60000000, false, true, Aborted},
            {"unmapped non-secure alias: SECRESPCFG 0 ignores", {}, 0x60000000, true, true, Ignored},
            {"a secure view, non-secure: SECRESPCFG 0 ignores", {}, 0x50080000, true, true, Ignored},
            {"its secure access passes", {}, 0x50080000, false, false, Pass},
            {"the non-secure alias of CPU identity passes", {}, 0x4001F000, true, false, Pass},
            {"its secure alias is a secure view", {}, 0x5001F000, true, true, Ignored},
            {"SECRESPCFG 1 aborts, also where a refusal was kept", {{kSubsystemSecure, kSECRESPCFG, 1}}, 0x60000000,
             true, true, Aborted},
            {"... and in a secure view", {}, 0x50080000, true, true, Aborted},
            {"the expansion MPC configuration is a secure view", {}, 0x58009FFC, true, false, Aborted},
            {"past it", {}, 0x5800A000, true, false, Pass},
            {"unmapped secure alias, non-secure: recorded", {}, 0x40005000, true, true, Aborted, 0, 1},
            {"the PSRAM window at 0x81000000 is unmapped without extra_psram", {}, 0x81000000, true, true, Aborted},
        });
    }
    {
        // The window runs from 0x81000000 to 0x81FFFFFF. The access just past it meets an unmapped
        // range and is ignored because SECRESPCFG is still 0.
        ScbRig rig({{"platform_type", "2"}, {"extra_psram", "true"}});
        run(rig, {{"extra PSRAM", {}, 0x81000000, true, false, Pass}, {"next to it", {}, 0x82000000, true, true, Ignored}});
    }
    {
        // Platform 0 has the window at 0x22000000 instead. Just past it the refusal aborts, as
        // CTRL bit 16 is set after reset.
        ScbRig rig({{"extra_psram", "true"}});
        run(rig, {{"extra PSRAM", {}, 0x22000000, true, false, Pass},
                  {"past its end", {}, 0x23000000, true, true, Aborted}});
    }
    {
        // DISABLE_GATING lifts the flash rule and the refusals of unmapped ranges, but a secure
        // view such as 0x58007000 still turns a non-secure access away.
        ScbRig rig({{"DISABLE_GATING", "true"}});
        run(rig, {{"flash violation passes", {}, 0x00000000, true, false, Pass},
                  {"unmapped secure passes", {}, 0x60000000, false, false, Pass},
                  {"recorded unmapped passes", {}, 0x70000000, true, false, Pass},
                  {"a secure view still refuses a non-secure access", {}, 0x58007000, true, true, Aborted},
                  {"... but serves a debugger", {}, 0x58007000, true, true, Pass, 0, 0, false, true}});
    }
    {
        // Before the first reset the gates have no configuration: only debug traffic passes.
        ScbRig rig({}, false);
        // The rig was built without its start-up, so the three stages are called here one at a
        // time. The same secure access is tried before and after the reset, which alone accounts
        // for the different answers.
        sectest::control(*rig.scb).configure({});
        sectest::control(*rig.scb).init();
        EXPECT_STREQ(name(access(rig, {"secure flash", {}, 0x10000000, false, true, Pass})), "aborted");
        EXPECT_STREQ(name(access(rig, {"debug", {}, 0x10000000, true, true, Pass, 0, 0, false, true})), "pass");
        sectest::control(*rig.scb).reset(0);
        EXPECT_STREQ(name(access(rig, {"secure flash", {}, 0x10000000, false, true, Pass})), "pass");
    }
}

// Blocks are 256 bytes here, so one 32-bit table word covers 8 KiB and 512 words cover the 4 MiB a
// gate looks at. A set bit makes its block non-secure.
TEST(SecureControlGating, FlashAndSramGatesWithLookupTableAndWatermark) {
    ScbRig rig;
    // Gate CTRL as the steps use it: 1 turns on the table, 2 the watermark, 0x10 makes refusals
    // abort, 0x20 refuses writes. So 0x11 is the table with aborts and 0x22 the watermark with
    // writes refused.
    const Write flashTable = {kBoardSecure, kFlashGate + kGateCTRL, 1};
    // The index is 0 after reset, so this word speaks for blocks 0 to 31. Bit 0 opens block 0 and
    // the other 31 stay secure.
    const Write block0NonSecure = {kBoardSecure, kFlashGate + kGateBLK_LUT, 1};
    // Block 0 ends at 0xFF, so 0xFC passes and 0x100 is refused although they share a page; one
    // route kept for the page would give both the same answer. The watermark includes its limit,
    // so the word at 0x1FFC is inside. In SRAM, word 0 of the table ends at 0x1FFF and 0x2000 is
    // bit 0 of word 1.
    run(rig, {
        {"table: block 0 non-secure", {flashTable, block0NonSecure}, 0x00000000, true, false, Pass},
        {"block 1 is secure", {}, 0x00000100, true, false, Ignored, 1, 1},
        {"the mixed page is checked access by access", {}, 0x000000FC, true, false, Pass},
        {"... each refusal on record", {}, 0x00000104, true, false, Ignored, 1, 1},
        {"offsets are taken modulo 4 MiB", {}, 0x00400000, true, false, Pass},
        {"secure, secure alias, non-secure block: aborted without record", {}, 0x10000000, false, true, Aborted},
        {"secure, secure alias, secure block", {}, 0x10000100, false, true, Pass},
        {"a secure access does not open the page to a non-secure one", {}, 0x10000100, true, true, Ignored, 1, 1},
        {"response bit: refusals abort", {{kBoardSecure, kFlashGate + kGateCTRL, 0x11}}, 0x00000100, true, false,
         Aborted, 1, 1},
        {"watermark only", {{kBoardSecure, kFlashGate + kGateCTRL, 2}, {kBoardSecure, kFlashGate + kGateWMK_RBAR, 0x1000},
                            {kBoardSecure, kFlashGate + kGateWMK_RLAR, 0x1FFF}},
         0x00001000, true, false, Pass},
        {"... its last word", {}, 0x00001FFC, true, false, Pass},
        {"... below it", {}, 0x00000FFC, true, false, Ignored, 1, 1},
        {"... secure through the secure alias inside it", {}, 0x10001000, false, true, Aborted},
        {"... secure through the secure alias outside it", {}, 0x10002000, false, true, Pass},
        {"writes refused (bit 5): secure write, no record", {{kBoardSecure, kFlashGate + kGateCTRL, 0x22}},
         0x10002000, false, true, Aborted, 0, 0, true},
        {"... non-secure write ignored, no record", {}, 0x00001000, true, true, Ignored, 0, 0, true},
        {"... reads still gated", {}, 0x00001000, true, true, Pass},
        {"SRAM table: 8 KiB non-secure", {{kBoardSecure, kSramGate + kGateCTRL, 1},
                                          {kBoardSecure, kSramGate + kGateBLK_LUT, 0xFFFFFFFF}},
         0x20001FFC, true, false, Pass},
        {"... past it", {}, 0x20002000, true, false, Ignored, 2, 1},
        {"the SRAM table word at index 1", {{kBoardSecure, kSramGate + kGateBLK_IDX, 1},
                                            {kBoardSecure, kSramGate + kGateBLK_LUT, 1}},
         0x20002000, true, false, Pass},
        {"a debug read then a non-secure one", {}, 0x20002100, true, true, Pass, 0, 0, false, true},
        {"... the debug read opened nothing", {}, 0x20002100, true, true, Ignored, 2, 1},
    });
    // The index is still 1 from the steps, and the register shows the word the index picks: 1, not
    // the 0xFFFFFFFF held in word 0.
    EXPECT_EQ(rig.read(kBoardSecure, kSramGate + kGateBLK_LUT), 1u);
    // 0x200 is one above BLK_MAX. The old index stays; the value is not cut down to 0. BLK_MAX
    // itself, tried next, is still a legal index.
    rig.write(kBoardSecure, kSramGate + kGateBLK_IDX, 0x200);
    EXPECT_EQ(rig.read(kBoardSecure, kSramGate + kGateBLK_IDX), 1u) << "above BLK_MAX: ignored";
    rig.write(kBoardSecure, kSramGate + kGateBLK_IDX, 0x1FF);
    EXPECT_EQ(rig.read(kBoardSecure, kSramGate + kGateBLK_IDX), 0x1FFu);

    // Writing a table word with the value it holds keeps every kept route; a new value drops them.
    uint32_t v = 0;
    // 0x10003000 is flash outside the watermark left at 0x1000 to 0x1FFF, so this secure read
    // passes.
    const pv::TransactionAttributes secure = attrs(false, true);
    ASSERT_TRUE(rig.cpu.read32(0x10003000, secure, &v).isOK());
    const int builds = rig.memory.builds;
    ASSERT_TRUE(rig.cpu.read32(0x10003000, secure, &v).isOK());
    EXPECT_EQ(rig.memory.builds, builds) << "the route is kept";
    // Back from 0x1FF to the word that holds 1, so the next write changes nothing. Moving the
    // index must not drop routes either.
    rig.write(kBoardSecure, kSramGate + kGateBLK_IDX, 1);
    rig.write(kBoardSecure, kSramGate + kGateBLK_LUT, 1);
    ASSERT_TRUE(rig.cpu.read32(0x10003000, secure, &v).isOK());
    EXPECT_EQ(rig.memory.builds, builds) << "an unchanged word drops nothing";
    // 1 becomes 3 in the SRAM table, yet the route being watched is a flash one: a changed word in
    // one gate also drops routes kept for the other.
    rig.write(kBoardSecure, kSramGate + kGateBLK_LUT, 3);
    ASSERT_TRUE(rig.cpu.read32(0x10003000, secure, &v).isOK());
    EXPECT_EQ(rig.memory.builds, builds + 1);

    // A reset makes every block secure again.
    sectest::control(*rig.scb).reset(0);
    // The reset took CTRL back as well, so the table is turned on again. 0x20000000 was open
    // through word 0 before and is now refused.
    run(rig, {{"after reset", {{kBoardSecure, kSramGate + kGateCTRL, 1}}, 0x20000000, true, false, Ignored, 2, 1}});
}

// A burst the gate lets in where it starts must not carry its later beats into a refused
// block: with block 0 non-secure and block 1 secure, a non-secure burst across the edge is
// refused whole and writes nothing, while one inside block 0 passes.
TEST(SecureControlGating, BurstsAreCheckedInEveryBlockTheyTouch) {
    ScbRig rig;
    rig.write(kBoardSecure, kFlashGate + kGateCTRL, 1);
    rig.write(kBoardSecure, kFlashGate + kGateBLK_LUT, 1);  // block 0 (256 bytes) non-secure
    const pv::TransactionAttributes ns = attrs(true, true, false);
    struct BurstCase {
        const char* what;
        bool write;
        uint64_t address;
        uint32_t beats;
        // Whether the burst is to arrive at the memory; if not, it must leave a flash violation on
        // record.
        bool reaches;
    };
    // Beats are 4 bytes. Four from 0xF0 and eight from 0xE0 both end at 0xFF, right at the edge.
    // Four from 0xF8 end at 0x107, so two beats lie in block 0 and two in block 1.
    const BurstCase kCases[] = {
        {"read inside block 0", false, 0x000000F0, 4, true},
        {"read across into block 1", false, 0x000000F8, 4, false},
        {"write across into block 1", true, 0x000000F8, 4, false},
        {"write inside block 0", true, 0x000000E0, 8, true},
    };
    for (const BurstCase& c : kCases) {
        SCOPED_TRACE(c.what);
        rig.write(kBoardSecure, kSecErrState, 0xFFFFFFFF);
        const std::size_t served = rig.memory.log.size();
        // Filled with non-zero words, so zeros after a refused read must come from the answer.
        // Eight words hold the longest burst above.
        uint32_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const pv::Tx_Result r = rig.cpu.access(c.write, c.address, ns, reinterpret_cast<uint8_t*>(data), 2, c.beats);
        EXPECT_TRUE(r.isOK()) << "refusals of this gate read as zero";
        EXPECT_EQ(rig.memory.log.size() != served, c.reaches);
        EXPECT_EQ(rig.read(kBoardSecure, kSecErrState), c.reaches ? 0u : 1u);
        if (!c.reaches && !c.write) {
            for (uint32_t w : std::span(data, c.beats)) EXPECT_EQ(w, 0u);
        }
    }
}
