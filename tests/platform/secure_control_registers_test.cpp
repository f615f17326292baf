// The secure control block's four register views: reset values, what a write of all ones
// leaves, the access rules, the outputs the registers drive, the interrupt groups, the IDAU
// region records and the debugger's register view.
#include "secure_control_rig.h"

#include <gtest/gtest.h>

using namespace scbtest;
using kestel::Signal;

namespace {

struct RegisterCase {
    unsigned view;
    uint32_t offset;
    uint32_t reset;
    uint32_t afterOnes;  // read back after a write of 0xFFFFFFFF
};

// The last column tells which bits can be set. AHBSELCTRL0 keeps 0x0003830F but AHBSAPCTRL0 just
// 0x0001830F: bit 17, which the gating tests use for kind 7, has no privilege bit. APBSELCTRL0
// keeps 0x811F0177, without bit 3, so APB slot 3 stays secure. The flash index row leaves the
// index at 0, so the table row after it works on word 0.
const RegisterCase kRegisterCases[] = {
    // Board, secure view.
    {kBoardSecure, kCTRL, 0x0001000F, 0xFFFFFFFF},
    {kBoardSecure, kNSC, 0, 0},
    {kBoardSecure, kSecErrState, 0, 0},
    {kBoardSecure, kCPUWAIT, 2, 3},
    {kBoardSecure, kAHBSELCTRL0, 0, 0x0003830F},
    {kBoardSecure, kAHBSELCTRL0 + 4, 0, 0},
    {kBoardSecure, kAHBSELCTRL0 + 12, 0, 0},
    {kBoardSecure, kAPBSELCTRL0, 0, 0x811F0177},
    {kBoardSecure, kAPBSELCTRL0 + 8, 0, 0},
    {kBoardSecure, kAHBSAPCTRL0, 0, 0x0001830F},
    {kBoardSecure, kAHBSAPCTRL0 + 4, 0, 0},
    {kBoardSecure, kAPBSAPCTRL0, 0, 0x811F0177},
    {kBoardSecure, kAPBSAPCTRL0 + 12, 0, 0},
    {kBoardSecure, kFlashGate + kGateCTRL, 0x4, 0x37},
    {kBoardSecure, kFlashGate + kGateWMK_RBAR, 0, 0x00FFFFE0},
    {kBoardSecure, kFlashGate + kGateWMK_RLAR, 0x1E, 0xFFFFFFFF},
    {kBoardSecure, kFlashGate + kGateBLK_MAX, 0x1FF, 0x1FF},
    {kBoardSecure, kFlashGate + kGateBLK_CFG, 3, 3},
    {kBoardSecure, kFlashGate + kGateBLK_IDX, 0, 0},  // above BLK_MAX: ignored
    {kBoardSecure, kFlashGate + kGateBLK_LUT, 0, 0xFFFFFFFF},
    {kBoardSecure, kSramGate + kGateCTRL, 0x4, 0x37},
    {kBoardSecure, kSramGate + kGateWMK_RLAR, 0x1E, 0xFFFFFFFF},
    {kBoardSecure, kSramGate + kGateBLK_MAX, 0x1FF, 0x1FF},
    {kBoardSecure, kSramGate + kGateBLK_LUT, 0, 0xFFFFFFFF},
    {kBoardSecure, 0xFD0, 0x04, 0x04},
    {kBoardSecure, 0xFE0, 0x51, 0x51},
    {kBoardSecure, 0xFFC, 0xB1, 0xB1},
    {kBoardSecure, 0x100, 0, 0},  // no register
    // Board, non-secure view.
    {kBoardNonSecure, kAHBNSAPCTRL0, 0, 0x0001830F},
    {kBoardNonSecure, kAPBNSAPCTRL0, 0, 0x0001830F},
    {kBoardNonSecure, kCTRL, 0, 0},
    {kBoardNonSecure, kAPBSAPCTRL0, 0, 0},
    // Subsystem, secure view.
    {kSubsystemSecure, 0x000, 0, 0},
    {kSubsystemSecure, kSECRESPCFG, 0, 1},
    {kSubsystemSecure, kNSCCFG, 0, 3},
    {kSubsystemSecure, kSECMPCINTSTATUS, 0, 0},
    {kSubsystemSecure, kSECPPCINTCLR, 0, 0},
    {kSubsystemSecure, kSECPPCINTEN, 0, 0x00F000F3},
    {kSubsystemSecure, kSECMSCINTCLR, 0, 0},
    {kSubsystemSecure, kSECMSCINTEN, 0, 0xFFFF0000},
    {kSubsystemSecure, kBRGINTEN, 0, 0xFFFF0000},
    {kSubsystemSecure, kAHBNSPPC0, 0, 0},
    {kSubsystemSecure, kAHBNSPPCEXP0, 0, 0xFFFF},
    {kSubsystemSecure, kAHBNSPPCEXP0 + 12, 0, 0xFFFF},
    {kSubsystemSecure, kAPBNSPPC0, 0, 7},
    {kSubsystemSecure, kAPBNSPPC1, 0, 1},
    {kSubsystemSecure, kAPBNSPPCEXP0 + 8, 0, 0xFFFF},
    {kSubsystemSecure, kAHBSPPPC0, 0, 0},
    {kSubsystemSecure, kAHBSPPPCEXP0 + 4, 0, 0xFFFF},
    {kSubsystemSecure, kAPBSPPPC0, 0, 7},
    {kSubsystemSecure, kAPBSPPPC1, 0, 1},
    {kSubsystemSecure, kAPBSPPPCEXP0, 0, 0xFFFF},
    {kSubsystemSecure, kNSMSCEXP, 0, 0xFFFF0000},
    {kSubsystemSecure, 0xFD0, 0x04, 0x04},
    {kSubsystemSecure, 0xFE0, 0x52, 0x52},
    {kSubsystemSecure, 0xFF4, 0xF0, 0xF0},
    // Subsystem, non-secure view.
    {kSubsystemNonSecure, kSECRESPCFG, 0, 0},
    {kSubsystemNonSecure, kAHBSPPPC0, 0, 0},
    {kSubsystemNonSecure, kAHBSPPPCEXP0, 0, 0xFFFF},
    {kSubsystemNonSecure, kAPBSPPPC0, 0, 7},
    {kSubsystemNonSecure, kAPBSPPPC1, 0, 1},
    {kSubsystemNonSecure, kAPBSPPPCEXP0 + 12, 0, 0xFFFF},
    {kSubsystemNonSecure, 0xFE0, 0x53, 0x53},
    {kSubsystemNonSecure, 0xFFC, 0xB1, 0xB1},
};

} // namespace

// One rig takes the rows in order, so a row's reset check also shows that the writes before it did
// not reach it. The subsystem's kAPBSPPPC0 holds 7 in the secure view when the non-secure row at
// the same offset still finds 0.
TEST(SecureControlRegisters, ResetValuesWriteAllOnesReadBackAndResetAgain) {
    ScbRig rig;
    for (const RegisterCase& c : kRegisterCases) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << " offset 0x" << std::hex << c.offset);
        EXPECT_EQ(rig.read(c.view, c.offset), c.reset);
        rig.write(c.view, c.offset, 0xFFFFFFFFu);
        EXPECT_EQ(rig.read(c.view, c.offset), c.afterOnes);
    }
    sectest::control(*rig.scb).reset(0);
    // A loop of its own, so that the one reset has to undo the writes of the whole table.
    for (const RegisterCase& c : kRegisterCases)
        EXPECT_EQ(rig.read(c.view, c.offset), c.reset) << "after reset: view " << c.view << " offset 0x" << std::hex
                                                       << c.offset;
}

TEST(SecureControlRegisters, ValuesThatDependOnParametersAndOnInit) {
    {
        ScbRig rig({{"NSC_CFG_0", "true"}, {"FLASH_WATERMARK_SUPPORTED", "false"}, {"SRAM_BLOCK_CFG", "0"},
                    {"FLASH_BLOCK_CFG", "60"}});
        EXPECT_EQ(rig.read(kBoardSecure, kNSC), 1u);
        rig.write(kBoardSecure, kFlashGate + kGateCTRL, 0xFF);
        // With watermark support the table above expects 0x37 after ones; here bit 2 is missing.
        EXPECT_EQ(rig.read(kBoardSecure, kFlashGate + kGateCTRL), 0x33u) << "no watermark support";
        // 4 MiB in 32-byte blocks is 131072 blocks, or 4096 table words of 32 bits. BLK_MAX holds
        // the last index, 0xFFF.
        EXPECT_EQ(rig.read(kBoardSecure, kSramGate + kGateBLK_MAX), 0xFFFu) << "32-byte blocks: 4096 words";
        // A block size for which 4 MiB has no whole table word is clamped to the largest that has one.
        EXPECT_EQ(rig.read(kBoardSecure, kFlashGate + kGateBLK_CFG), 12u);
        // Setting 12 means blocks of 32 << 12 bytes, 128 KiB. 4 MiB then has 32 blocks, exactly
        // one table word, so index 0 is the last one; 13 would give 16 blocks, half a word.
        EXPECT_EQ(rig.read(kBoardSecure, kFlashGate + kGateBLK_MAX), 0u);
        rig.write(kBoardSecure, kFlashGate + kGateBLK_LUT, 0xA5);
        EXPECT_EQ(rig.read(kBoardSecure, kFlashGate + kGateBLK_LUT), 0xA5u);
    }
    {
        // Built without start-up, so configure, init and reset can be run one at a time below and
        // the block looked at between them.
        ScbRig rig({{"platform_type", "5"}}, false);
        int64_t v = 0;
        ASSERT_EQ(rig.scb->parameter_read_func(0x10000010, &v), veyapi::DEXAM_STATUS_OK);
        // The type was given as 5 and reads back as 2, so an oversized type is brought down.
        EXPECT_EQ(v, 2);
        // Between configure and init: CTRL holds its construction value; init sets it to 0xF.
        sectest::control(*rig.scb).configure({});
        EXPECT_EQ(rig.read(kBoardSecure, kCTRL), 0x0001000Fu);
        // No table before the first reset, no IDAU generator before init: such accesses abort.
        rig.views[kBoardSecure]->read(kFlashGate + kGateBLK_LUT);
        EXPECT_FALSE(rig.views[kBoardSecure]->ok);
        rig.views[kSubsystemSecure]->write(kNSCCFG, 1);
        EXPECT_FALSE(rig.views[kSubsystemSecure]->ok);
        // The refused write changed nothing. An IDAU that is connected but turns a record down is
        // another matter: there the register does take the value.
        EXPECT_EQ(rig.read(kSubsystemSecure, kNSCCFG), 0u);
        EXPECT_EQ(rig.scb->registerRead(kFlashGate + kGateBLK_LUT), 0u);
        sectest::control(*rig.scb).init();
        // Init clears bit 16 and reset sets it again, so CTRL goes through 0x0001000F, 0x0000000F
        // and 0x0001000F.
        EXPECT_EQ(rig.read(kBoardSecure, kCTRL), 0x0000000Fu);
        sectest::control(*rig.scb).reset(0);
        EXPECT_EQ(rig.read(kBoardSecure, kCTRL), 0x0001000Fu);
        // platform type not 0: CPUWAIT keeps its value.
        rig.write(kBoardSecure, kCPUWAIT, 1);
        // On platform 0 the register does take writes, as its 3 after ones in the table shows.
        EXPECT_EQ(rig.read(kBoardSecure, kCPUWAIT), 2u);
    }
}

// The board and subsystem views treat narrow writes differently. The board takes a byte at a word
// boundary and refuses one beside it; the subsystem answers byte and half-word writes and drops
// them, even from an unprivileged master.
TEST(SecureControlRegisters, AccessRulesOfTheViews) {
    struct Access {
        const char* what;
        unsigned view;
        uint32_t offset;
        // Access size as a power of two: 0 is a byte, 2 a word, 3 eight bytes.
        int32_t log2;
        bool privileged;
        bool write;
        uint64_t value;
        bool ok;
        uint32_t checkOffset;  // the register read back afterwards (privileged word read)
        uint32_t expect;
        bool debug = false;
    };
    // A refused access must leave the register at its reset value. The byte write to AHBSELCTRL0
    // carries 0xFFFFFFFF, but just its low byte counts, and the mask 0x0003830F turns 0xFF into
    // 0x0F. Unlike on the filter path, a debug read gets no exception from the privilege rule.
    const Access cases[] = {
        {"unprivileged read, board", kBoardSecure, kCTRL, 2, false, false, 0, false, kCTRL, 0x0001000F},
        {"unprivileged read, subsystem", kSubsystemNonSecure, 0xFE0, 2, false, false, 0, false, 0xFE0, 0x53},
        {"unprivileged debug read", kSubsystemSecure, 0xFE0, 2, false, false, 0, false, 0xFE0, 0x52, true},
        {"8-byte read", kBoardSecure, kCTRL, 3, true, false, 0, false, kCTRL, 0x0001000F},
        {"misaligned 2-byte read", kSubsystemSecure, 0xFE1, 1, true, false, 0, false, 0xFE0, 0x52},
        {"byte of a word, board", kBoardSecure, kAHBSELCTRL0, 0, true, true, 0xFFFFFFFF, true, kAHBSELCTRL0, 0x0F},
        {"byte off a word boundary, board", kBoardSecure, kAHBSELCTRL0 + 1, 0, true, true, 0xFF, false,
         kAHBSELCTRL0, 0},
        {"unprivileged write, board", kBoardSecure, kAPBSELCTRL0, 2, false, true, 0x7, false, kAPBSELCTRL0, 0},
        {"8-byte write, board", kBoardSecure, kAPBSELCTRL0, 3, true, true, 0x7, false, kAPBSELCTRL0, 0},
        {"byte write, subsystem: answered, dropped", kSubsystemSecure, kAPBNSPPC0, 0, true, true, 0x7, true,
         kAPBNSPPC0, 0},
        {"unprivileged half-word, subsystem: answered, dropped", kSubsystemSecure, kAPBNSPPC0 + 2, 1, false, true,
         0x7, true, kAPBNSPPC0, 0},
        {"unprivileged word write, subsystem", kSubsystemSecure, kAPBNSPPC0, 2, false, true, 0x7, false, kAPBNSPPC0,
         0},
        {"8-byte write, subsystem", kSubsystemNonSecure, kAPBSPPPC0, 3, true, true, 0x7, false, kAPBSPPPC0, 0},
        {"debug write, privileged", kBoardNonSecure, kAHBNSAPCTRL0, 2, true, true, 0xFFFFFFFF, true, kAHBNSAPCTRL0,
         0x0001830F, true},
    };
    for (const Access& a : cases) {
        SCOPED_TRACE(a.what);
        ScbRig rig;
        sectest::Master& m = *rig.views[a.view];
        m.attributes(false, a.privileged);
        if (a.write)
            m.write(a.offset, a.value, a.log2, a.debug);
        else
            m.read(a.offset, a.log2, a.debug);
        EXPECT_EQ(m.ok, a.ok);
        // Back to privileged, or the check itself would be refused after an unprivileged case.
        m.attributes(false, true);
        EXPECT_EQ(rig.read(a.view, a.checkOffset), a.expect);
    }
    ScbRig rig;
    // Narrow reads return the addressed bytes moved down to bit 0: CTRL 0x0001000F read as a
    // half-word at offset 2 gives 1.
    EXPECT_EQ(rig.views[kSubsystemSecure]->read(0xFE2, 1), 0u) << "upper half of PID0";
    EXPECT_EQ(rig.views[kSubsystemSecure]->read(0xFE0, 0), 0x52u);
    EXPECT_EQ(rig.views[kBoardSecure]->read(kCTRL + 2, 1), 1u) << "upper half of CTRL";
}

// Each output keeps a list of the states it was driven to, so the checks can tell an output that
// was left alone from one driven to the value it already had.
TEST(SecureControlRegisters, BoardRegistersDriveTheirOutputs) {
    ScbRig rig;
    // Reset drove every board output: CTRL 0x0001000F, CPUWAIT 2, AHBSELCTRL0 0.
    for (const char* name : {"dbgen_out", "niden_out", "spiden_out", "spniden_out", "nsdefslv_out", "cpuwait_out[1]",
                             "dma0_secure", "dma1_secure", "dma2_secure", "dma3_secure"})
        EXPECT_TRUE(rig.signal(name).high()) << name;
    // CPUWAIT is 2 after reset: output 1 is high, and output 0 was driven low once rather than
    // left alone.
    EXPECT_EQ(rig.signal("cpuwait_out[0]").seen, std::vector<Signal::State>{Signal::Clear});
    rig.forget();

    rig.write(kBoardSecure, kCTRL, 0);
    // Bits 0 and 1 stay set though 0 was written. CTRL falls from 0x0001000F to 3, and the three
    // bits that change (2, 3 and 16) move three outputs.
    EXPECT_EQ(rig.read(kBoardSecure, kCTRL), 3u);
    EXPECT_TRUE(rig.signal("dbgen_out").seen.empty()) << "bits 0 and 1 never change";
    EXPECT_TRUE(rig.signal("niden_out").seen.empty());
    for (const char* name : {"spiden_out", "spniden_out", "nsdefslv_out"})
        EXPECT_EQ(rig.signal(name).seen, std::vector<Signal::State>{Signal::Clear}) << name;

    rig.write(kBoardSecure, kCPUWAIT, 1);
    EXPECT_EQ(rig.signal("cpuwait_out[0]").seen, std::vector<Signal::State>{Signal::Set});
    EXPECT_EQ(rig.signal("cpuwait_out[1]").seen, std::vector<Signal::State>{Signal::Clear});

    rig.write(kBoardSecure, kAHBSELCTRL0, 0xFFFFFFFF);
    EXPECT_EQ(rig.signal("dma0_secure").seen, std::vector<Signal::State>{Signal::Clear});
    EXPECT_EQ(rig.signal("dma1_secure").seen, std::vector<Signal::State>{Signal::Clear});
    rig.write(kBoardSecure, kAHBSELCTRL0, 0xFFFFFFFF);
    EXPECT_EQ(rig.signal("dma0_secure").seen.size(), 1u) << "an unchanged value drives nothing";
    // NSMSCEXP drives all four; the last write decides for the first two.
    rig.write(kSubsystemSecure, kNSMSCEXP, 0x00050000);
    // 0x00050000 sets bits 16 and 18, the ones for dma0 and dma2, which go low. dma1 goes high
    // again although AHBSELCTRL0 still holds the ones written above, because the outputs follow
    // the latest write and not a mix of both registers.
    EXPECT_EQ(rig.signal("dma0_secure").seen.back(), Signal::Clear);
    EXPECT_EQ(rig.signal("dma1_secure").seen.back(), Signal::Set);
    EXPECT_EQ(rig.signal("dma2_secure").seen.back(), Signal::Clear);
    EXPECT_EQ(rig.signal("dma3_secure").seen.back(), Signal::Set);

    rig.write(kBoardSecure, kSecErrState, 0x21);  // nothing set: stays 0
    EXPECT_EQ(rig.read(kBoardSecure, kSecErrState), 0u);

    // Platform 1 still drives nsdefslv_out from CTRL but leaves the debug and CPU wait lines alone
    // at reset. The write of CTRL further down does not move spiden_out either.
    ScbRig other({{"platform_type", "1"}});
    EXPECT_TRUE(other.signal("dbgen_out").seen.empty()) << "debug lines are not this block's on platform 1";
    EXPECT_TRUE(other.signal("cpuwait_out[0]").seen.empty());
    EXPECT_TRUE(other.signal("nsdefslv_out").high());
    other.forget();
    other.write(kBoardSecure, kCTRL, 0);
    EXPECT_TRUE(other.signal("spiden_out").seen.empty());
    EXPECT_EQ(other.signal("nsdefslv_out").seen, std::vector<Signal::State>{Signal::Clear});
}

TEST(SecureControlRegisters, ProtectionControllerConfigurationOutputs) {
    // The mask 0x00FF disables ports 0 to 7 of expansion 0, so 0xFFFF written there becomes 0xFF00
    // in the register and on the output.
    ScbRig rig({{"AHBPPCEXP_DIS0", "0x00FF"}});
    // Reset drove every configuration output to 0.
    for (auto& [name, probe] : rig.values) EXPECT_EQ(probe.seen, std::vector<uint32_t>{0}) << name;
    rig.forget();

    rig.write(kSubsystemSecure, kAHBNSPPCEXP0, 0xFFFF);
    EXPECT_EQ(rig.read(kSubsystemSecure, kAHBNSPPCEXP0), 0xFF00u);
    EXPECT_EQ(rig.values["ahbnsppcexp[0]"].last(), 0xFF00u);
    rig.write(kSubsystemNonSecure, kAHBSPPPCEXP0, 0xFFFF);
    EXPECT_EQ(rig.read(kSubsystemNonSecure, kAHBSPPPCEXP0), 0xFF00u) << "the disable mask holds for both views";

    // Both halves of the unprivileged configuration go out whenever any of the three words changes.
    struct Step {
        unsigned view;
        uint32_t offset;
        uint32_t value;
        uint32_t nonSecure, unprivileged;  // as driven afterwards
    };
    // Each port's unprivileged bit comes from the non-secure word if the port is non-secure, else
    // from the secure word. With ports 0 to 3 non-secure (0x000F), secure word 0xFFFF and
    // non-secure word 0, the output is 0xFFF0; a non-secure word of 0x0003 then adds bits 0 and 1
    // for 0xFFF3. The steps build on the values left by those before them.
    const Step steps[] = {
        {kSubsystemSecure, kAHBNSPPCEXP0 + 4, 0x000F, 0x000F, 0x0000},
        {kSubsystemSecure, kAHBSPPPCEXP0 + 4, 0xFFFF, 0x000F, 0xFFF0},
        {kSubsystemNonSecure, kAHBSPPPCEXP0 + 4, 0x0003, 0x000F, 0xFFF3},
        // Ports 0-3 made secure again: the non-secure word no longer speaks for them.
        {kSubsystemSecure, kAHBNSPPCEXP0 + 4, 0x0000, 0x0000, 0xFFFF},
        {kSubsystemSecure, kAHBSPPPCEXP0 + 4, 0x00F0, 0x0000, 0x00F0},
    };
    for (const Step& s : steps) {
        rig.write(s.view, s.offset, s.value);
        EXPECT_EQ(rig.values["ahbnsppcexp[1]"].last(), s.nonSecure);
        EXPECT_EQ(rig.values["ahbpppcexp[1]"].last(), s.unprivileged);
    }
    // This controller has three ports, so 0xFF is cut to 7.
    rig.write(kSubsystemSecure, kAPBNSPPC0, 0xFF);
    rig.write(kSubsystemSecure, kAPBSPPPC0, 0xFF);
    EXPECT_EQ(rig.values["apbnsppc0"].last(), 7u);
    EXPECT_EQ(rig.values["apbpppc0"].last(), 0u) << "every port non-secure: the non-secure word (0) decides";
    // With the three ports non-secure, the output now equals the non-secure word.
    rig.write(kSubsystemNonSecure, kAPBSPPPC0, 0x5);
    EXPECT_EQ(rig.values["apbpppc0"].last(), 5u);
    rig.write(kSubsystemSecure, kAPBNSPPCEXP0 + 8, 0x1234);
    EXPECT_EQ(rig.values["apbnsppcexp[2]"].last(), 0x1234u);

    // SECRESPCFG keeps bit 0 alone, so 3 goes out as 1.
    rig.write(kSubsystemSecure, kSECRESPCFG, 3);
    EXPECT_EQ(rig.values["security_resp"].last(), 1u);
}

// The groups differ in when an input is recorded. An MPC input needs no enable and its record
// follows the line. PPC, MSC and bridge inputs are recorded only while enabled, and a write to the
// clear register removes the record with the line still asserted.
TEST(SecureControlRegisters, InterruptGroupsRecordEnableClearAndCombine) {
    ScbRig rig;
    struct Step {
        const char* what;
        const char* input;        // driven with `state`, or null
        Signal::State state;
        uint32_t write, value;    // a subsystem register written first (0: none)
        uint32_t status;          // status register checked afterwards
        uint32_t expect;
        const char* output;
        bool high;
        bool level;  // what the input's getValue reports afterwards
    };
    // ppc_in[4] asserted while disabled leaves no record, so the step that enables it drives it
    // again. ppc_in[2] stays out because bit 2 is not in the enable mask 0x00F000F3. MSC inputs
    // are recorded 16 bits up: input 3 is 0x00080000 and input 20 has no bit. In the step for
    // input 20, msc_out is still high from input 3's record.
    const Step steps[] = {
        {"mpc input asserts", "mpc_in[7]", Signal::Set, 0, 0, kSECMPCINTSTATUS, 0x80, "mpc_out", true, true},
        {"mpc input releases", "mpc_in[7]", Signal::Clear, 0, 0, kSECMPCINTSTATUS, 0, "mpc_out", false, false},
        {"ppc input not enabled", "ppc_in[4]", Signal::Set, 0, 0, kSECPPCINTSTAT, 0, "ppc_out", false, false},
        {"ppc input enabled", "ppc_in[4]", Signal::Set, kSECPPCINTEN, 0x10, kSECPPCINTSTAT, 0x10, "ppc_out", true, true},
        {"ppc record cleared", nullptr, Signal::Set, kSECPPCINTCLR, 0x10, kSECPPCINTSTAT, 0, "ppc_out", false, false},
        {"ppc enable masked", "ppc_in[2]", Signal::Set, kSECPPCINTEN, 0xFFFFFFFF, kSECPPCINTSTAT, 0, "ppc_out", false, false},
        {"msc input 3 at bit 19", "msc_in[3]", Signal::Set, kSECMSCINTEN, 0x00080000, kSECMSCINTSTAT, 0x00080000,
         "msc_out", true, true},
        {"msc input 20 ignored", "msc_in[20]", Signal::Set, kSECMSCINTEN, 0xFFFF0000, kSECMSCINTSTAT, 0x00080000,
         "msc_out", true, false},
        {"msc record cleared", nullptr, Signal::Set, kSECMSCINTCLR, 0xFFFFFFFF, kSECMSCINTSTAT, 0, "msc_out", false, false},
        // Bridge inputs 0-15 are recorded at bits 16-31, where the enable, clear and status words have them.
        {"bridge input not enabled", "brg_in[4]", Signal::Set, 0, 0, kBRGINTSTAT, 0, "brg_out", false, false},
        {"bridge input 0 at bit 16", "brg_in[0]", Signal::Set, kBRGINTEN, 0x00010000, kBRGINTSTAT, 0x00010000,
         "brg_out", true, true},
        {"bridge record cleared", nullptr, Signal::Set, kBRGINTCLR, 0x00010000, kBRGINTSTAT, 0, "brg_out", false, false},
        {"bridge input 20 ignored", "brg_in[20]", Signal::Set, kBRGINTEN, 0xFFFF0000, kBRGINTSTAT, 0, "brg_out",
         false, false},
        {"bridge input 15 at bit 31", "brg_in[15]", Signal::Set, kBRGINTEN, 0x80000000, kBRGINTSTAT, 0x80000000,
         "brg_out", true, true},
    };
    // Room for 4 groups of 32 inputs. A plain array, because byName holds pointers into it and the
    // elements must not move.
    kestel::StateSignal drivers[4 * 32];
    std::map<std::string, kestel::StateSignal*> byName;
    unsigned next = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.write) rig.write(kSubsystemSecure, s.write, s.value);
        if (s.input) {
            // A reference into the map: a new name starts as null and is filled in through d, so
            // later steps on that input drive the same signal and do not connect a second one.
            kestel::StateSignal*& d = byName[s.input];
            if (d == nullptr) {
                d = &drivers[next++];
                d->connectTo(rig.scb->findPort(s.input));
            }
            d->setValue(s.state);
            // getValue reports this input's record and not what was just driven: an ignored input
            // reads Clear though Set was driven.
            EXPECT_EQ(d->getValue(), s.level ? Signal::Set : Signal::Clear);
        }
        EXPECT_EQ(rig.read(kSubsystemSecure, s.status), s.expect);
        EXPECT_EQ(rig.signal(s.output).high(), s.high);
    }
    // A release is taken although the input is no longer enabled.
    rig.write(kSubsystemSecure, kBRGINTEN, 0);
    byName["brg_in[15]"]->setValue(Signal::Clear);
    EXPECT_EQ(rig.read(kSubsystemSecure, kBRGINTSTAT), 0u);
    EXPECT_FALSE(rig.signal("brg_out").high());

    // Reset clears every record and drives every combined output Clear.
    byName["mpc_in[7]"]->setValue(Signal::Set);
    rig.forget();
    sectest::control(*rig.scb).reset(0);
    EXPECT_EQ(rig.read(kSubsystemSecure, kSECMPCINTSTATUS), 0u);
    // Exactly one Clear each: the reset also drives outputs that were already low.
    for (const char* out : {"mpc_out", "ppc_out", "msc_out", "brg_out"})
        EXPECT_EQ(rig.signal(out).seen, std::vector<Signal::State>{Signal::Clear}) << out;
}

TEST(SecureControlRegisters, NonSecureCallableRecordsReachTheIdau) {
    ScbRig rig;
    // Picks one of the four 8-byte words out of a recorded transfer; at() throws if there is no
    // such record, so a missing one cannot go unnoticed.
    auto word = [&](std::size_t record, unsigned w) {
        uint64_t v = 0;
        std::memcpy(&v, rig.idau.writes.at(record).data() + 8 * w, 8);
        return v;
    };
    // A record goes out for each NSCCFG bit that changes. From 0 to 3 both do: bit 0 gives
    // 0x10000000 to 0x1FFFFFFF, bit 1 gives 0x30000000 to 0x3FFFFFFF.
    rig.write(kSubsystemSecure, kNSCCFG, 3);
    ASSERT_EQ(rig.idau.writes.size(), 2u);
    EXPECT_EQ(rig.idau.shapes[0], (std::pair<int32_t, uint32_t>{3, 4})) << "four 8-byte beats";
    // Words 0 and 1 are the first and last address. Word 2 carries the setting: 0x503 with bit 1
    // of NSCCFG set, 0x103 once it is cleared below.
    const uint64_t expected[2][4] = {{0x10000000, 0x1FFFFFFF, 0x501, 0}, {0x30000000, 0x3FFFFFFF, 0x503, 0}};
    for (std::size_t r = 0; r < 2; ++r)
        for (unsigned w = 0; w < 4; ++w) EXPECT_EQ(word(r, w), expected[r][w]) << "record " << r << " word " << w;
    rig.write(kSubsystemSecure, kNSCCFG, 3);
    EXPECT_EQ(rig.idau.writes.size(), 2u) << "no change, no record";
    rig.write(kSubsystemSecure, kNSCCFG, 1);
    ASSERT_EQ(rig.idau.writes.size(), 3u);
    EXPECT_EQ(word(2, 0), 0x30000000u);
    EXPECT_EQ(word(2, 2), 0x103u);
    EXPECT_TRUE(rig.messages.messages.empty());

    // A record the IDAU does not take is reported; the register still holds what was written.
    rig.idau.refuse = true;
    // Bit 0 is the one bit still set, so this write makes one record and hence one warning, with
    // the first region's range in it.
    rig.write(kSubsystemSecure, kNSCCFG, 0);
    EXPECT_EQ(rig.read(kSubsystemSecure, kNSCCFG), 0u);
    ASSERT_EQ(rig.messages.messages.size(), 1u);
    EXPECT_EQ(rig.messages.messages[0].first, kSeverityWarning);
    EXPECT_NE(rig.messages.messages[0].second.find("0x10000000-0x1fffffff"), std::string::npos)
        << rig.messages.messages[0].second;

    // Nothing connected to the IDAU port: nothing to report.
    ScbRig bare({}, true, false);
    bare.write(kSubsystemSecure, kNSCCFG, 3);
    EXPECT_EQ(bare.read(kSubsystemSecure, kNSCCFG), 3u);
    EXPECT_TRUE(bare.messages.messages.empty());
}

TEST(SecureControlRegisters, TheDebuggersRegisterView) {
    ScbRig rig;
    auto* view = rig.scb->dexamAdapter();
    ASSERT_NE(view, nullptr);
    veyapi::DexamRegInfo_t infos[128];
    uint32_t actual = 0;
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 128, &actual, infos), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(actual, 99u) << "the device registers; ETFR is in its own group";
    std::map<std::string, const veyapi::DexamRegInfo_t*> byName;
    for (uint32_t i = 0; i < actual; ++i) byName[infos[i].name] = &infos[i];
    // The id joins a base for the view to the register's offset: 0 for the board's secure view,
    // 0x10000 for its non-secure view, 0x1000000 and 0x1001000 for the subsystem's two.
    // AHBNSAPCTRL0 at 0x30 thus has the id 0x10030. The position is checked too, and it does not
    // follow the id: CPUWAIT (0xC) comes before SecErrState (0x8).
    const struct {
        std::size_t index;
        const char* name;
        uint32_t id;
        const char* description;
    } rows[] = {
        {0, "CTRL", 0x0, "Debug Authentication and Default Slave Control"},
        {1, "CPUWAIT", 0xC, "Cpu Wait Control"},
        {2, "SecErrState", 0x8, "Secure Error (SecureErrorIRQ) status"},
        {3, "AHBSELCTRL0", 0x20, "AHBSELCTRL0"},
        {18, "APBSAPCTRL3", 0x5C, "APBSAPCTRL3"},
        {19, "AHBNSAPCTRL0", 0x10030, "AHBNSAPCTRL0"},
        {20, "APBNSAPCTRL0", 0x10040, "APBNSAPCTRL0"},
        {21, "FLASH_CTRL", 0x1000, "Flash Gating Control register"},
        {34, "SRAM_BLK_LUT", 0x301C, "SRAM Block based gating Look Up Table"},
        {35, "SECRESPCFG", 0x1000010, "Security Violation Response Configuration Register"},
        {44, "BRGINTSTAT", 0x1000040, "Bridge Buffer Error Interrupt Status"},
        {49, "AHBNSPPCEXP1", 0x1000064, "Expansion 1 Non-Secure Access AHB slave Peripheral Protection Control"},
        {69, "NSMSCEXP", 0x10000D0, "Expansion MSC Non-Secure Configuration"},
        {70, "PID4", 0x1000FD0, "Peripheral ID 4"},
        {79, "AHBNSPPPC0", 0x1001090,
         "Non-Secure Unprivileged Access AHB slave Peripheral Protection Control #0"},
        {98, "CIDR3", 0x1001FFC, "Component ID 3"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(infos[r.index].name, r.name);
        EXPECT_EQ(infos[r.index].regNumber, r.id);
        EXPECT_STREQ(infos[r.index].description, r.description);
        EXPECT_EQ(infos[r.index].bitsWide, 32u);
    }
    veyapi::DexamRegInfo_t extended[4];
    ASSERT_EQ(view->DexamRegGetMap(1, 0, 4, &actual, extended), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_STREQ(extended[0].name, "ETFR");
    EXPECT_EQ(extended[0].regNumber, 1u);
    EXPECT_EQ(byName.count("PERIPHID0"), 0u) << "the board view's identification words are not shown";

    auto regRead = [&](uint32_t id) {
        veyapi::DexamRegValue_t v{};
        v.regNumber = id;
        uint32_t n = 0;
        EXPECT_EQ(view->DexamRegRead(1, &v, &n, 0), veyapi::DEXAM_STATUS_OK);
        uint32_t out = 0;
        std::memcpy(&out, v.bytes, 4);
        return out;
    };
    // The same offset, 0xFE0, in the two subsystem views: 0x52 in the secure one, 0x53 in the
    // non-secure one.
    EXPECT_EQ(regRead(0x1000FE0), 0x52u);
    EXPECT_EQ(regRead(0x1001FE0), 0x53u);
    EXPECT_EQ(regRead(0x0), 0x0001000Fu);
    // A debugger write is a privileged word write of its view.
    veyapi::DexamRegValue_t w{};
    w.regNumber = 0x10030;
    const uint32_t ones = 0xFFFFFFFF;
    std::memcpy(w.bytes, &ones, 4);
    uint32_t n = 0;
    ASSERT_EQ(view->DexamRegWrite(1, &w, &n, 1), veyapi::DEXAM_STATUS_OK);
    // Ones written by the debugger are cut by the same mask as those of a bus write, 0x0001830F in
    // the table above.
    EXPECT_EQ(rig.read(kBoardNonSecure, kAHBNSAPCTRL0), 0x0001830Fu);
    rig.write(kSubsystemSecure, kSECMSCINTEN, 0x00010000);
    // The other direction: a value written over the bus is seen by the debugger, under the id
    // 0x1000000 plus 0x38.
    EXPECT_EQ(regRead(0x1000038), 0x00010000u);

    // Seventeen parameters of its own; the bus slaves' sizes are not among them.
    const auto& params = rig.scb->parameterDescriptions();
    ASSERT_EQ(params.size(), 17u);
    EXPECT_STREQ(params.front().name, "NSC_CFG_0");
    EXPECT_STREQ(params[7].name, "platform_type");
    EXPECT_STREQ(params.back().name, "AHBPPCEXP_DIS3");
    EXPECT_EQ(params.back().id, 0x1000001Cu);
    for (const auto& p : params) EXPECT_FALSE(p.isRunTime) << p.name;
}

TEST(SecureControlRegisters, PlatformFilterAnswersByPlatformType) {
    using RouterControl = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__PVBusRouterControl;
    for (const char* type : {"0", "1", "2"}) {
        ScbRig rig({{"platform_type", type}});
        // Takes the router's side of the port: once connected to filter_platform_type, it puts the
        // question to the block and gets the answer back as a number.
        RouterControl asker;
        asker.connectTo(rig.scb->findPort("filter_platform_type"));
        const pv::TransactionAttributes a = attrs(false, true);
        // Compared as true or false, since the test does not fix the value of a non-zero answer:
        // types 1 and 2 answer non-zero, type 0 answers 0.
        EXPECT_EQ(asker.filter(&a, 0x1000, true) != 0, type[0] != '0') << type;
    }
}
