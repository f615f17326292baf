/*
 * Serves four register views of a secure control block over the bus and turns what is written to
 * them into output signals, memory gating and interrupt levels. A bus access passes viewRead or
 * viewWrite, a debugger access registerRead or registerWrite; both end in the register bank of the
 * view, whose hooks then drive the ports. The constexpr tables tie an offset to its mask and
 * hooks, and the view, channel and group numbers index several arrays that must keep the same
 * order. Reset restores the banks first, because the outputs and the gating are then derived from
 * them.
 */
#include "platform/secure_control/secure_control.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_router.h"
#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "platform/fabric/frame_steps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Brisa_SecureCtrl;
using R = kestel::RegisterDef<D>;
using kestel::RegAccess;
using kestel::Signal;
using namespace kestel::parameter_table;
using namespace scb;

// driveCtrl sends bits 0-3 to the four debug outputs and bit 16 to nsdefslv_out, so this value
// raises those five on platform type 0 and only nsdefslv_out on the other types.
constexpr uint32_t kCtrlReset = 0x0001000F;
// Differs from kCtrlReset in bit 16 only. It holds from initBody until the first resetBody, whose
// bank reset brings in kCtrlReset.
constexpr uint32_t kCtrlAtInit = 0x0000000F;
constexpr uint32_t kMemorySize = 0x400000;

// ------------------------------------------------------------ register tables

template <std::size_t... N>
constexpr auto concat(const std::array<R, N>&... parts) {
    // The row count is the sum of the part sizes, so a table built with concat grows by itself
    // when a part gains a row.
    std::array<R, (N + ...)> rows{};
    // The comma fold below runs left to right and moves i on by the size of each part, so parts of
    // 3, 4 and 4 rows start at 0, 3 and 7. The order of the arguments is therefore the order of
    // the rows, on which kViewOrder depends.
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), rows.begin() + i), i += N), ...);
    return rows;
}

// An identification block under this block's own names.
constexpr std::array<R, 9> idRows(const std::array<uint8_t, 9>& values, const char* const (&names)[9],
                                  const char* const (&texts)[9]) {
    // Only the names and descriptions are replaced; the other members of a row stay as
    // identificationBlock built them from values.
    std::array<R, 9> rows = kestel::identificationBlock<D>(values);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].name = names[i];
        rows[i].description = texts[i];
    }
    return rows;
}
// Paired by position with the rows and with the name lists given to idRows: peripheral ID 4 stands
// first, before IDs 0 to 3. A name list in plain numeric order would label the wrong registers.
constexpr const char* kIdTexts[9] = {"Peripheral ID 4", "Peripheral ID 0", "Peripheral ID 1",
                                     "Peripheral ID 2", "Peripheral ID 3", "Component ID 0",
                                     "Component ID 1",  "Component ID 2",  "Component ID 3"};

// The seven registers of one memory gate; G 0 is the flash, 1 the SRAM.
template <unsigned G>
constexpr std::array<R, 7> gateRows(const char* const (&names)[7], const char* const (&texts)[7]) {
    // Both gates have the same layout relative to this base, so the hooks take G and work out the
    // same base again for themselves.
    constexpr uint32_t b = G == 0 ? kFlashGate : kSramGate;
    // Not all of these values live in the bank. CTRL bit 2 is left out of the 0x33 write mask
    // because gateCtrlRead supplies it, BLK_MAX is filled in by computeBlockMax, and BLK_LUT is a
    // window whose hooks go to the gate's own table at the word chosen by BLK_IDX.
    return {{
        {.name = names[0], .offset = b + kGateCTRL, .writeMask = 0x33, .read = &D::gateCtrlRead<G>,
         .write = &D::applyIfChanged, .description = texts[0]},
        {.name = names[1], .offset = b + kGateWMK_RBAR, .writeMask = 0x00FFFFE0, .write = &D::applyIfChanged,
         .description = texts[1]},
        {.name = names[2], .offset = b + kGateWMK_RLAR, .reset = 0x1E, .write = &D::rlarWritten<G>,
         .description = texts[2]},
        {.name = names[3], .offset = b + kGateBLK_MAX, .access = RegAccess::RO, .description = texts[3]},
        {.name = names[4], .offset = b + kGateBLK_CFG, .access = RegAccess::RO, .read = &D::blkCfgRead<G>,
         .description = texts[4]},
        {.name = names[5], .offset = b + kGateBLK_IDX, .write = &D::blkIdxWritten<G>, .description = texts[5]},
        {.name = names[6], .offset = b + kGateBLK_LUT, .read = &D::lutRead<G>, .write = &D::lutWritten<G>,
         .description = texts[6]},
    }};
}

// Four words of which only the first is writable; the others read 0.
constexpr std::array<R, 4> quad(const char* const (&names)[4], uint32_t offset, uint32_t mask) {
    std::array<R, 4> rows{};
    // All four rows carry the mask, but the last three are read-only and have no hook, so only row
    // 0 leads to applyIfChanged. A caller that needs another hook replaces it in row 0 afterwards,
    // as ahbSelRows does.
    for (uint32_t i = 0; i < 4; ++i)
        rows[i] = {.name = names[i], .offset = offset + 4 * i, .access = i == 0 ? RegAccess::RW : RegAccess::RO,
                   .writeMask = mask, .write = i == 0 ? &D::applyIfChanged : nullptr, .description = names[i]};
    return rows;
}

// quad uses an entry of these lists twice, as the name of the row and as its description.
constexpr const char* kAhbSel[4] = {"AHBSELCTRL0", "AHBSELCTRL1", "AHBSELCTRL2", "AHBSELCTRL3"};
constexpr const char* kApbSel[4] = {"APBSELCTRL0", "APBSELCTRL1", "APBSELCTRL2", "APBSELCTRL3"};
constexpr const char* kAhbSap[4] = {"AHBSAPCTRL0", "AHBSAPCTRL1", "AHBSAPCTRL2", "AHBSAPCTRL3"};
constexpr const char* kApbSap[4] = {"APBSAPCTRL0", "APBSAPCTRL1", "APBSAPCTRL2", "APBSAPCTRL3"};

// CPUWAIT resets to 2, so a reset on platform type 0 leaves cpuwait_out[0] low and cpuwait_out[1]
// high.
constexpr std::array<R, 3> kBoardControl{{
    {.name = "CTRL", .offset = kCTRL, .reset = kCtrlReset, .write = &D::ctrlWritten,
     .description = "Debug Authentication and Default Slave Control"},
    {.name = "CPUWAIT", .offset = kCPUWAIT, .reset = 2, .writeMask = 3, .write = &D::cpuwaitWritten,
     .description = "Cpu Wait Control"},
    {.name = "SecErrState", .offset = kSecErrState, .access = RegAccess::W1C,
     .description = "Secure Error (SecureErrorIRQ) status"},
}};

constexpr std::array<R, 4> ahbSelRows() {
    // The mask 0x0003830F includes bits 8 and 9, the two that ahbSelWritten passes on to
    // dma0_secure and dma1_secure.
    std::array<R, 4> rows = quad(kAhbSel, kAHBSELCTRL0, 0x0003830F);
    rows[0].write = &D::ahbSelWritten;  // also drives the DMA security outputs
    return rows;
}

// gateRows picks names and texts by position, from CTRL at 0 to BLK_LUT at 6. Reordering a list
// relabels registers without moving their offsets.
constexpr const char* kFlashNames[7] = {"FLASH_CTRL",    "FLASH_WMK_RBAR", "FLASH_WMK_RLAR", "FLASH_BLK_MAX",
                                        "FLASH_BLK_CFG", "FLASH_BLK_IDX",  "FLASH_BLK_LUT"};
constexpr const char* kFlashTexts[7] = {"Flash Gating Control register",
                                        "Flash Non-Secure region watermark Base",
                                        "Flash Non-Secure region watermark Limit",
                                        "Flash Maximum value of block based index register",
                                        "Flash Block size Configuration Register",
                                        "Flash Block Index value for accessing block basesd look up table",
                                        "Flash Block based gating Look Up Table"};
constexpr const char* kSramNames[7] = {"SRAM_CTRL",    "SRAM_WMK_RBAR", "SRAM_WMK_RLAR", "SRAM_BLK_MAX",
                                       "SRAM_BLK_CFG", "SRAM_BLK_IDX",  "SRAM_BLK_LUT"};
constexpr const char* kSramTexts[7] = {"SRAM Gating Control register",
                                       "SRAM Non-Secure region watermark Base",
                                       "SRAM Non-Secure region watermark Limit",
                                       "SRAM Maximum value of block based index register",
                                       "SRAM Block size Configuration Register",
                                       "SRAM Block Index value for accessing block basesd look up table",
                                       "SRAM Block based gating Look Up Table"};
constexpr const char* kBoardIdNames[9] = {"PERIPHID4", "PERIPHID0",    "PERIPHID1",    "PERIPHID2",   "PERIPHID3",
                                          "COMPONENTID0", "COMPONENTID1", "COMPONENTID2", "COMPONENTID3"};

// Board secure view. The debugger's view shows rows 0-18, then the non-secure view's, then
// rows 19-32; the parameter word and the identification words are not shown.
constexpr auto kBoardSecureRows =
    concat(kBoardControl, ahbSelRows(), quad(kApbSel, kAPBSELCTRL0, 0x811F0177),
           quad(kAhbSap, kAHBSAPCTRL0, 0x0001830F), quad(kApbSap, kAPBSAPCTRL0, 0x811F0177),
           gateRows<0>(kFlashNames, kFlashTexts), gateRows<1>(kSramNames, kSramTexts),
           std::array<R, 1>{{{.name = "NSC", .offset = kNSC, .access = RegAccess::RO, .read = &D::nscRead}}},
           idRows({0x04, 0x51, 0xB8, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1}, kBoardIdNames, kIdTexts));

// These two words have a bank of their own, boardNonSecure, so a write here leaves the words of
// the secure view as they are.
constexpr R kBoardNonSecureRows[] = {
    {.name = "AHBNSAPCTRL0", .offset = kAHBNSAPCTRL0, .writeMask = 0x0001830F, .write = &D::applyIfChanged,
     .description = "AHBNSAPCTRL0"},
    {.name = "APBNSAPCTRL0", .offset = kAPBNSAPCTRL0, .writeMask = 0x0001830F, .write = &D::applyIfChanged,
     .description = "APBNSAPCTRL0"},
};

// The protection-controller channels: the non-secure configuration word (secure view) and
// the unprivileged-access word (same offset in both views) of each, and whose disable
// parameter masks them. Channels 0, 1: APB #0 and #1; 2-5: AHB expansion 0-3; 6-9: APB
// expansion 0-3.
enum DisableKind : uint8_t { kNoDisable, kAhbDisable, kApbDisable };
struct PpcChannel {
    // This member and the next are register offsets, not register values; drivePpc looks them up
    // in the banks. The unprivileged offset is used twice, once in the secure and once in the
    // non-secure subsystem bank.
    uint32_t nonSecure;
    uint32_t unprivileged;
    DisableKind disable;
    uint8_t index;
};
// The position is the channel number. It must agree with nsOut_ and apOut_ in the constructor and
// with the template arguments of the ppcConfigWritten hooks. Entry 3, for example, is the word at
// kAHBNSPPCEXP0 + 4, goes out through ahbnsppcexp[1] and is masked by AHBPPCEXP_DIS1.
constexpr PpcChannel kChannels[10] = {
    {kAPBNSPPC0, kAPBSPPPC0, kNoDisable, 0},          {kAPBNSPPC1, kAPBSPPPC1, kNoDisable, 0},
    {kAHBNSPPCEXP0, kAHBSPPPCEXP0, kAhbDisable, 0},   {kAHBNSPPCEXP0 + 4, kAHBSPPPCEXP0 + 4, kAhbDisable, 1},
    {kAHBNSPPCEXP0 + 8, kAHBSPPPCEXP0 + 8, kAhbDisable, 2}, {kAHBNSPPCEXP0 + 12, kAHBSPPPCEXP0 + 12, kAhbDisable, 3},
    {kAPBNSPPCEXP0, kAPBSPPPCEXP0, kApbDisable, 0},   {kAPBNSPPCEXP0 + 4, kAPBSPPPCEXP0 + 4, kApbDisable, 1},
    {kAPBNSPPCEXP0 + 8, kAPBSPPPCEXP0 + 8, kApbDisable, 2}, {kAPBNSPPCEXP0 + 12, kAPBSPPPCEXP0 + 12, kApbDisable, 3},
};

// Four expansion words at offset, on channels first..first+3.
template <unsigned First>
constexpr std::array<R, 4> expansionRows(const char* const (&names)[4], const char* const (&texts)[4], uint32_t offset) {
    // Offset and channel advance together: with First = 6 and offset kAPBNSPPCEXP0 the third row
    // lies at + 8 and reports channel 8, which is where kChannels puts that offset. A First that
    // does not fit the offset would make a write refresh another channel.
    return {{
        {.name = names[0], .offset = offset, .writeMask = 0xFFFF, .write = &D::ppcConfigWritten<First>,
         .description = texts[0]},
        {.name = names[1], .offset = offset + 4, .writeMask = 0xFFFF, .write = &D::ppcConfigWritten<First + 1>,
         .description = texts[1]},
        {.name = names[2], .offset = offset + 8, .writeMask = 0xFFFF, .write = &D::ppcConfigWritten<First + 2>,
         .description = texts[2]},
        {.name = names[3], .offset = offset + 12, .writeMask = 0xFFFF, .write = &D::ppcConfigWritten<First + 3>,
         .description = texts[3]},
    }};
}

// The text is joined from adjacent string literals, so the argument must itself be a literal and
// not a constant.
#define SCB_EXP_TEXTS(what)                                                                            \
    {"Expansion 0 " what " Peripheral Protection Control", "Expansion 1 " what " Peripheral Protection Control", \
     "Expansion 2 " what " Peripheral Protection Control", "Expansion 3 " what " Peripheral Protection Control"}
constexpr const char* kAhbNsExpNames[4] = {"AHBNSPPCEXP0", "AHBNSPPCEXP1", "AHBNSPPCEXP2", "AHBNSPPCEXP3"};
constexpr const char* kAhbNsExpTexts[4] = SCB_EXP_TEXTS("Non-Secure Access AHB slave");
constexpr const char* kApbNsExpNames[4] = {"APBNSPPCEXP0", "APBNSPPCEXP1", "APBNSPPCEXP2", "APBNSPPCEXP3"};
constexpr const char* kApbNsExpTexts[4] = SCB_EXP_TEXTS("Non-Secure Access APB slave");
constexpr const char* kAhbSpExpNames[4] = {"AHBSPPPCEXP0", "AHBSPPPCEXP1", "AHBSPPPCEXP2", "AHBSPPPCEXP3"};
constexpr const char* kAhbSpExpTexts[4] = SCB_EXP_TEXTS("Secure Unprivileged Access AHB slave");
constexpr const char* kApbSpExpNames[4] = {"APBSPPPCEXP0", "APBSPPPCEXP1", "APBSPPPCEXP2", "APBSPPPCEXP3"};
constexpr const char* kApbSpExpTexts[4] = SCB_EXP_TEXTS("Secure Unprivileged Access APB slave");
constexpr const char* kAhbNpExpNames[4] = {"AHBNSPPPCEXP0", "AHBNSPPPCEXP1", "AHBNSPPPCEXP2", "AHBNSPPPCEXP3"};
constexpr const char* kAhbNpExpTexts[4] = SCB_EXP_TEXTS("Non-Secure Unprivileged Access AHB slave");
constexpr const char* kApbNpExpNames[4] = {"APBNSPPPCEXP0", "APBNSPPPCEXP1", "APBNSPPPCEXP2", "APBNSPPPCEXP3"};
constexpr const char* kApbNpExpTexts[4] = SCB_EXP_TEXTS("Non-Secure Unprivileged Access APB slave");
#undef SCB_EXP_TEXTS

// The enable and clear masks follow the record layout in kGroups. The MSC and bridge words use
// bits 16-31, as their inputs 0-15 are recorded there, while the PPC mask 0x00F000F3 has bits for
// inputs 0, 1, 4-7 and 20-23. The MPC group has only a status word, so its inputs are recorded
// without an enable.
constexpr std::array<R, 12> kSubsystemControl{{
    {.name = "SECRESPCFG", .offset = kSECRESPCFG, .writeMask = 1, .write = &D::secRespWritten,
     .description = "Security Violation Response Configuration Register"},
    {.name = "NSCCFG", .offset = kNSCCFG, .writeMask = 3, .write = &D::nsccfgWritten,
     .description = "Non Secure Callable Configuration for IDAU"},
    {.name = "SECMPCINTSTATUS", .offset = kSECMPCINTSTATUS, .access = RegAccess::RO,
     .read = &D::statusRead<D::kMpc>, .description = "Secure MPC Interrupt Status"},
    {.name = "SECPPCINTSTAT", .offset = kSECPPCINTSTAT, .access = RegAccess::RO, .read = &D::statusRead<D::kPpc>,
     .description = "Secure PPC Interrupt Status"},
    {.name = "SECPPCINTCLR", .offset = kSECPPCINTCLR, .access = RegAccess::WO, .writeMask = 0x00F000F3,
     .write = &D::clearWritten<D::kPpc>, .description = "Secure PPC Interrupt Clear"},
    {.name = "SECPPCINTEN", .offset = kSECPPCINTEN, .writeMask = 0x00F000F3, .write = &D::enableWritten<D::kPpc>,
     .description = "Secure PPC Interrupt Enable"},
    {.name = "SECMSCINTSTAT", .offset = kSECMSCINTSTAT, .access = RegAccess::RO, .read = &D::statusRead<D::kMsc>,
     .description = "Secure MSC Interrupt Status"},
    {.name = "SECMSCINTCLR", .offset = kSECMSCINTCLR, .access = RegAccess::WO, .writeMask = 0xFFFF0000,
     .write = &D::clearWritten<D::kMsc>, .description = "Secure MSC Interrupt Clear"},
    {.name = "SECMSCINTEN", .offset = kSECMSCINTEN, .writeMask = 0xFFFF0000, .write = &D::enableWritten<D::kMsc>,
     .description = "Secure MSC Interrupt Enable"},
    {.name = "BRGINTSTAT", .offset = kBRGINTSTAT, .access = RegAccess::RO, .read = &D::statusRead<D::kBrg>,
     .description = "Bridge Buffer Error Interrupt Status"},
    {.name = "BRGINTCLR", .offset = kBRGINTCLR, .access = RegAccess::WO, .writeMask = 0xFFFF0000,
     .write = &D::clearWritten<D::kBrg>, .description = "Bridge Buffer Error Interrupt Clear"},
    {.name = "BRGINTEN", .offset = kBRGINTEN, .writeMask = 0xFFFF0000, .write = &D::enableWritten<D::kBrg>,
     .description = "Bridge Buffer Error Interrupt Enable"},
}};

// The non-secure word and the unprivileged word of a channel name the same ppcConfigWritten
// channel, because drivePpc combines them: a write to either must recompute both outputs. Channels
// 0 and 1 are the APB words, 2-5 the AHB expansions and 6-9 the APB expansions.
constexpr auto kSubsystemSecureRows = concat(
    kSubsystemControl,
    std::array<R, 1>{{{.name = "AHBNSPPC0", .offset = kAHBNSPPC0, .writeMask = 0, .write = &D::applyWritten,
                       .description = "Non-Secure Access AHB slave Peripheral Protection Control #0"}}},
    expansionRows<2>(kAhbNsExpNames, kAhbNsExpTexts, kAHBNSPPCEXP0),
    std::array<R, 2>{{{.name = "APBNSPPC0", .offset = kAPBNSPPC0, .writeMask = 7, .write = &D::ppcConfigWritten<0>,
                       .description = "Non-Secure Access APB slave Peripheral Protection Control #0"},
                      {.name = "APBNSPPC1", .offset = kAPBNSPPC1, .writeMask = 1, .write = &D::ppcConfigWritten<1>,
                       .description = "Non-Secure Access APB slave Peripheral Protection Control #1"}}},
    expansionRows<6>(kApbNsExpNames, kApbNsExpTexts, kAPBNSPPCEXP0),
    std::array<R, 1>{{{.name = "AHBSPPPC0", .offset = kAHBSPPPC0, .writeMask = 0, .write = &D::applyWritten,
                       .description = "Secure Unprivileged Access AHB slave Peripheral Protection Control #0"}}},
    expansionRows<2>(kAhbSpExpNames, kAhbSpExpTexts, kAHBSPPPCEXP0),
    std::array<R, 2>{{{.name = "APBSPPPC0", .offset = kAPBSPPPC0, .writeMask = 7, .write = &D::ppcConfigWritten<0>,
                       .description = "Secure Unprivileged Access APB slave Peripheral Protection Control #0"},
                      {.name = "APBSPPPC1", .offset = kAPBSPPPC1, .writeMask = 1, .write = &D::ppcConfigWritten<1>,
                       .description = "Secure Unprivileged Access APB slave Peripheral Protection Control #1"}}},
    expansionRows<6>(kApbSpExpNames, kApbSpExpTexts, kAPBSPPPCEXP0),
    std::array<R, 1>{{{.name = "NSMSCEXP", .offset = kNSMSCEXP, .writeMask = 0xFFFF0000,
                       .write = &D::nsmscexpWritten, .description = "Expansion MSC Non-Secure Configuration"}}},
    idRows({0x04, 0x52, 0xB8, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1},
           {"PID4", "PID0", "PID1", "PID2", "PID3", "CID0", "CID1", "CID2", "CID3"}, kIdTexts));

// The rows reuse the offsets of the secure view's unprivileged words but are stored in
// subsystemNonSecure, so the two views hold separate values for one offset. The words that decide
// which ports are non-secure are not offered here.
constexpr auto kSubsystemNonSecureRows = concat(
    std::array<R, 1>{{{.name = "AHBNSPPPC0", .offset = kAHBSPPPC0, .writeMask = 0, .write = &D::applyWritten,
                       .description = "Non-Secure Unprivileged Access AHB slave Peripheral Protection Control #0"}}},
    expansionRows<2>(kAhbNpExpNames, kAhbNpExpTexts, kAHBSPPPCEXP0),
    std::array<R, 2>{
        {{.name = "APBNSPPPC0", .offset = kAPBSPPPC0, .writeMask = 7, .write = &D::ppcConfigWritten<0>,
          .description = "Non-Secure Unprivileged Access APB slave Peripheral Protection Control #0"},
         {.name = "APBNSPPPC1", .offset = kAPBSPPPC1, .writeMask = 1, .write = &D::ppcConfigWritten<1>,
          .description = "Non-Secure Unprivileged Access APB slave Peripheral Protection Control #1"}}},
    expansionRows<6>(kApbNpExpNames, kApbNpExpTexts, kAPBSPPPCEXP0),
    idRows({0x04, 0x53, 0xB8, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1},
           {"PIDR4", "PIDR0", "PIDR1", "PIDR2", "PIDR3", "CIDR0", "CIDR1", "CIDR2", "CIDR3"}, kIdTexts));

// The debugger's register view: runs of each view's rows, in the order the view lists them.
struct ViewRun {
    // Indexes kViewBase as well as selecting the table, so an id shown to the debugger can be
    // turned back into view and offset.
    unsigned view;
    std::size_t first;
    std::size_t count;
};
// The first 19 rows are the 3 control rows and four quads of 4; the next 14 are the two gates of
// 7. Adding or removing a row in one of those parts of kBoardSecureRows means changing these
// numbers too. The subsystem runs take their length from the tables and follow by themselves.
constexpr ViewRun kViewOrder[] = {
    {kBoardSecure, 0, 19}, {kBoardNonSecure, 0, 2}, {kBoardSecure, 19, 14},
    {kSubsystemSecure, 0, kSubsystemSecureRows.size()}, {kSubsystemNonSecure, 0, kSubsystemNonSecureRows.size()},
};

// ------------------------------------------------------------ component tables

constexpr ParameterDef kParameters[] = {
    {0x10000013, "NSC_CFG_0", DEXAM_PARAM_BOOL, "Whether 0x10000000..0x1FFFFFFF is non-secure-callable", false, kMin,
     kMax, 0, "false", parameterField<&D::NSC_CFG_0>},
    {0x10000014, "NSC_CFG_1", DEXAM_PARAM_BOOL, "Whether 0x30000000..0x3FFFFFFF is non-secure-callable", false, kMin,
     kMax, 0, "false", parameterField<&D::NSC_CFG_1>},
    {0x10000012, "DISABLE_GATING", DEXAM_PARAM_BOOL, "Disable Memory gating logic", false, kMin, kMax, 0, "false",
     parameterField<&D::DISABLE_GATING>},
    // Above 12 a 4 MiB memory has no whole table word; the range stops there.
    {0x10000034, "FLASH_BLOCK_CFG", DEXAM_PARAM_INT, "Flash Block size configuration", false, 0, 12, 3, "0x3",
     parameterField<&D::FLASH_BLOCK_CFG>},
    {0x10000035, "SRAM_BLOCK_CFG", DEXAM_PARAM_INT, "SRAM Block size configuration", false, 0, 12, 3, "0x3",
     parameterField<&D::SRAM_BLOCK_CFG>},
    {0x10000036, "FLASH_WATERMARK_SUPPORTED", DEXAM_PARAM_BOOL, "Flash Watermark supported", false, kMin, kMax, 1,
     "true", parameterField<&D::FLASH_WATERMARK_SUPPORTED>},
    {0x10000037, "SRAM_WATERMARK_SUPPORTED", DEXAM_PARAM_BOOL, "SRAM Watermark supported", false, kMin, kMax, 1,
     "true", parameterField<&D::SRAM_WATERMARK_SUPPORTED>},
    {0x10000010, "platform_type", DEXAM_PARAM_INT, "0:Brisa ; 1:Ostra Kit ; 2:CRB-410", false, 0, 2, 0, "0",
     parameterField<&D::platform_type>},
    {0x10000011, "extra_psram", DEXAM_PARAM_BOOL, "Increases are covered by PSRAM security gate to 32Mb", false,
     kMin, kMax, 0, "false", parameterField<&D::extra_psram>},
#define SCB_DISABLE(id, bus, n)                                                                               \
    {id, #bus "PPCEXP_DIS" #n, DEXAM_PARAM_INT,                                                               \
     VP_EXPANSION_TEXT(bus, n), false, 0, 0xFFFF, 0, "0x0000", parameterField<&D::bus##PPCEXP_DIS##n>}
    SCB_DISABLE(0x10000015, APB, 0), SCB_DISABLE(0x10000016, APB, 1),
    SCB_DISABLE(0x10000017, APB, 2), SCB_DISABLE(0x10000018, APB, 3),
    SCB_DISABLE(0x10000019, AHB, 0), SCB_DISABLE(0x1000001A, AHB, 1),
    SCB_DISABLE(0x1000001B, AHB, 2), SCB_DISABLE(0x1000001C, AHB, 3),
#undef SCB_DISABLE
};

constexpr FixedChildParameter kViewWindow[] = {{"size", "0x6000"}};
// kWires refers to these children by name, so a child renamed here must be renamed there as well.
constexpr SubInstanceDef kChildren[] = {
    {"busslave_s_brisa", pv::PVBusSlave_ComponentFactory, pv::kHiddenWindowSize, kViewWindow},
    {"busslave_ns_brisa", pv::PVBusSlave_ComponentFactory, pv::kHiddenWindowSize, kViewWindow},
    {"busslave_s_iot", pv::PVBusSlave_ComponentFactory, pv::kHiddenWindowSize, kViewWindow},
    {"busslave_ns_iot", pv::PVBusSlave_ComponentFactory, pv::kHiddenWindowSize, kViewWindow},
    {"bus_mapper", PVBusModifier_ComponentFactoryClass, {}, {}},
    {"secure_view_mapper", PVBusModifier_ComponentFactoryClass, {}, {}},
    {"idau_busmaster", pv::newBusMasterFactory, {}, {}},
};

// The index of self.device becomes the view number in serveView, so it decides which bank a bus
// port reaches: swapping two indices would show the secure registers on a non-secure bus. The two
// mapper controls are wired from the child to this component, which answers their remap calls;
// idau_master runs the other way, as this component calls the bus master.
constexpr ConnectionDef kWires[] = {
    {"self.pvbus_secure_brisa", "busslave_s_brisa.pvbus_s"},
    {"self.pvbus_secure_ostra", "busslave_s_iot.pvbus_s"},
    {"busslave_s_brisa.device", "self.device[0]"},
    {"busslave_s_iot.device", "self.device[2]"},
    {"self.pvbus_nonsecure_brisa", "busslave_ns_brisa.pvbus_s"},
    {"self.pvbus_nonsecure_ostra", "busslave_ns_iot.pvbus_s"},
    {"busslave_ns_brisa.device", "self.device[1]"},
    {"busslave_ns_iot.device", "self.device[3]"},
    {"self.mem_gating_filter_in", "bus_mapper.pvbus_s"},
    {"bus_mapper.pvbus_m", "self.mem_gating_filter_out"},
    {"bus_mapper.control", "self.mapper_control"},
    {"self.secure_view_filter_in", "secure_view_mapper.pvbus_s"},
    {"secure_view_mapper.pvbus_m", "self.secure_view_filter_out"},
    {"secure_view_mapper.control", "self.secure_view_control"},
    {"idau_busmaster.pvbus_m", "self.idau"},
    {"self.idau_master", "idau_busmaster.control"},
};

// The nothrow form gives a null pointer when memory runs out, without running the constructor; an
// exception thrown by the constructor itself still gets through.
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Brisa_SecureCtrl", "11.3.30", "Brisa Secure Control Register Block", "Peripheral",
                              kParameters, kChildren, make, kWires};
const kestel::FactoryRegistration kRegistration{"Brisa_SecureCtrl", Brisa_SecureCtrl_ComponentFactoryClass};

// An id is the base of the view plus the offset of the register, which viewOf and registerRead
// undo. Rows are listed as readable and writable whatever their access kind, so the kind has to be
// enforced where the access arrives, not by this list.
std::vector<RegisterDef> buildRegisterView() {
    std::vector<RegisterDef> rows;
    for (const ViewRun& run : kViewOrder)
        for (const R& r : D::registerTable(run.view).subspan(run.first, run.count))
            rows.push_back({r.name, kViewBase[run.view] + r.offset, 32, r.description, veyapi::DEXAM_REGTYPE_HEX,
                            veyapi::DEXAM_REG_READ_WRITE, false});
    return rows;
}

const TableComponentDef& frameDef() {
    // Both statics are built on the first call, shared by later instances and kept until the
    // program ends. The view comes first because def is made from it. The constructor calls this
    // before its own members exist, so nothing here may depend on an instance.
    static const std::vector<RegisterDef> view = buildRegisterView();
    static const TableComponentDef def{kComponent, {}, view, true, {"Brisa_SecureCtrl", "11.3.30", 1, false}};
    return def;
}

// The cast uses the bit itself, 0 or 1, as the numeric value of the state: bitState(0x00040000,
// 18) is the state numbered 1. levelState names its two states and does not depend on their
// numbers.
Signal::State bitState(uint32_t word, unsigned bit) { return static_cast<Signal::State>((word >> bit) & 1u); }
Signal::State levelState(bool high) { return high ? Signal::Set : Signal::Clear; }

} // namespace

// Makes a new factory object on each call and returns null if it cannot be allocated.
kestel::ComponentFactory* Brisa_SecureCtrl_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

// The spans point to constexpr tables with static storage and stay valid for the whole run. A
// number that is none of the first three views gives the non-secure subsystem table, and bank must
// map numbers in the same way, or rows and stored values would come from different views.
std::span<const kestel::RegisterDef<D>> D::registerTable(unsigned view) {
    switch (view) {
    case kBoardSecure: return kBoardSecureRows;
    case kBoardNonSecure: return kBoardNonSecureRows;
    case kSubsystemSecure: return kSubsystemSecureRows;
    default: return kSubsystemNonSecureRows;
    }
}

// Counterpart of registerTable for the stored values. resetBody walks the numbers 0 to 3 through
// it, so a further view needs a case here, one in registerTable and a larger loop there.
D::Bank& D::bank(unsigned view) {
    switch (view) {
    case kBoardSecure: return boardSecure;
    case kBoardNonSecure: return boardNonSecure;
    case kSubsystemSecure: return subsystemSecure;
    default: return subsystemNonSecure;
    }
}

// Gives the ports by name, with a binder for those this component answers itself; a null binder
// leaves the port unbound here. The rows hold member pointers rather than addresses, so one static
// table serves any number of instances. The four rows that end in true are the near ends of the
// wires to the child components.
std::span<const kestel::PortDef<D>> D::portTable() {
    using RouterControl = Tolv_Brisa_Orvel_Q5__PVBusRouterControl;
    static const kestel::PortDef<D> rows[] = {
        {"dbgen_out", "Signal", kestel::portMember<&D::dbgen_out>},
        {"niden_out", "Signal", kestel::portMember<&D::niden_out>},
        {"spiden_out", "Signal", kestel::portMember<&D::spiden_out>},
        {"spniden_out", "Signal", kestel::portMember<&D::spniden_out>},
        {"nsdefslv_out", "Signal", kestel::portMember<&D::nsdefslv_out>},
        {"cpuwait_out", "Signal", kestel::portMember<&D::cpuwait_out>, nullptr, 2},
        {"dma0_secure", "Signal", kestel::portMember<&D::dma0_secure>},
        {"dma1_secure", "Signal", kestel::portMember<&D::dma1_secure>},
        {"dma2_secure", "Signal", kestel::portMember<&D::dma2_secure>},
        {"dma3_secure", "Signal", kestel::portMember<&D::dma3_secure>},
        {"SecureErrorIRQ", "Signal", kestel::portMember<&D::SecureErrorIRQ>},
        {"apbnsppc0", "ValueState", kestel::portMember<&D::apbnsppc0>},
        {"apbnsppc1", "ValueState", kestel::portMember<&D::apbnsppc1>},
        {"ahbnsppcexp", "ValueState", kestel::portMember<&D::ahbnsppcexp>, nullptr, 4},
        {"apbnsppcexp", "ValueState", kestel::portMember<&D::apbnsppcexp>, nullptr, 4},
        {"apbpppc0", "ValueState", kestel::portMember<&D::apbpppc0>},
        {"apbpppc1", "ValueState", kestel::portMember<&D::apbpppc1>},
        {"ahbpppcexp", "ValueState", kestel::portMember<&D::ahbpppcexp>, nullptr, 4},
        {"apbpppcexp", "ValueState", kestel::portMember<&D::apbpppcexp>, nullptr, 4},
        {"security_resp", "ValueState", kestel::portMember<&D::security_resp>},
        {"pvbus_secure_brisa", "PVBus", kestel::portMember<&D::pvbus_secure_brisa>},
        {"pvbus_secure_ostra", "PVBus", kestel::portMember<&D::pvbus_secure_ostra>},
        {"pvbus_nonsecure_brisa", "PVBus", kestel::portMember<&D::pvbus_nonsecure_brisa>},
        {"pvbus_nonsecure_ostra", "PVBus", kestel::portMember<&D::pvbus_nonsecure_ostra>},
        {"mem_gating_filter_in", "PVBus", kestel::portMember<&D::mem_gating_filter_in>},
        {"mem_gating_filter_out", "PVBus", kestel::portMember<&D::mem_gating_filter_out>},
        {"secure_view_filter_in", "PVBus", kestel::portMember<&D::secure_view_filter_in>},
        {"secure_view_filter_out", "PVBus", kestel::portMember<&D::secure_view_filter_out>},
        {"idau", "PVBus", kestel::portMember<&D::idau>},
        {"mpc_in", "StateSignal", kestel::portMember<&D::mpc_in>, &D::serveInputs<kMpc>, 32},
        {"mpc_out", "Signal", kestel::portMember<&D::mpc_out>},
        {"ppc_in", "StateSignal", kestel::portMember<&D::ppc_in>, &D::serveInputs<kPpc>, 32},
        {"ppc_out", "Signal", kestel::portMember<&D::ppc_out>},
        {"msc_in", "StateSignal", kestel::portMember<&D::msc_in>, &D::serveInputs<kMsc>, 32},
        {"msc_out", "Signal", kestel::portMember<&D::msc_out>},
        {"brg_in", "StateSignal", kestel::portMember<&D::brg_in>, &D::serveInputs<kBrg>, 32},
        {"brg_out", "Signal", kestel::portMember<&D::brg_out>},
        {"filter_platform_type", "PVBusRouterControl", kestel::portMember<&D::filter_platform_type>,
         kestel::serves<&D::filter_platform_type, &RouterControl::filter, &D::filterPlatform>},
        {"device", "PVDevice", kestel::portMember<&D::views_>, &D::serveView, 4, true},
        {"mapper_control", "PVBusMapperControl", kestel::portMember<&D::mapperControl_>,
         kestel::serves<&D::mapperControl_, &pv::PVBusMapperControl::remap, &D::remap>, 1, true},
        {"secure_view_control", "PVBusMapperControl", kestel::portMember<&D::secureViewControl_>,
         kestel::serves<&D::secureViewControl_, &pv::PVBusMapperControl::remap, &D::secureViewRemap>, 1, true},
        {"idau_master", "PVTransactionMaster", kestel::portMember<&D::idauMaster_>, nullptr, 1, true},
    };
    return rows;
}

void D::serveView(D& self, std::size_t view) {
    ViewPort& v = self.views_[view];
    // The owner and view number are stored in the port because its handlers are bound to the port,
    // not to the component, and need both to find the right bank.
    v.owner = &self;
    v.view = static_cast<unsigned>(view);
    v.read.bindMember<&ViewPort::serveRead>(&v);
    v.debugRead.bindMember<&ViewPort::serveRead>(&v);  // debugger accesses follow the same rules
    v.write.bindMember<&ViewPort::serveWrite>(&v);
    v.debugWrite.bindMember<&ViewPort::serveWrite>(&v);
}

template <unsigned G>
void D::serveInputs(D& self, std::size_t index) {
    // The last choice stands for the bridge group, so a new group needs its own test before it.
    InterruptInput* group = G == kMpc ? self.mpc_in : G == kPpc ? self.ppc_in : G == kMsc ? self.msc_in : self.brg_in;
    InterruptInput& in = group[index];
    // The input keeps its group and index so that a call on it can be matched to a record bit. The
    // handlers are bound to the array element, so the arrays must stay in place for the life of
    // the component.
    in.owner = &self;
    in.group = G;
    in.index = static_cast<unsigned>(index);
    in.setValue.bindMember<&InterruptInput::set>(&in);
    in.getValue.bindMember<&InterruptInput::get>(&in);
}

// The three pointer arrays fix the numbering used elsewhere: combined_ follows the group order of
// kGroups, nsOut_ and apOut_ the channel order of kChannels. The frame is constructed in the body,
// once the members it binds to exist.
D::Component__Brisa_SecureCtrl(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params)
    : TableComponent(name, context, params, frameDef()),
      combined_{&mpc_out, &ppc_out, &msc_out, &brg_out},
      nsOut_{&apbnsppc0, &apbnsppc1, &ahbnsppcexp[0], &ahbnsppcexp[1], &ahbnsppcexp[2], &ahbnsppcexp[3],
             &apbnsppcexp[0], &apbnsppcexp[1], &apbnsppcexp[2], &apbnsppcexp[3]},
      apOut_{&apbpppc0, &apbpppc1, &ahbpppcexp[0], &ahbpppcexp[1], &ahbpppcexp[2], &ahbpppcexp[3],
             &apbpppcexp[0], &apbpppcexp[1], &apbpppcexp[2], &apbpppcexp[3]} {
    fabric::constructFrame<D>(*this, portTable());
}

// The children are wired to ports that are members of this object. Members are destroyed as soon
// as this body ends, before the base destructor runs, so the children have to go first.
D::~Component__Brisa_SecureCtrl() { deleteChildren(); }

// ------------------------------------------------------------ life cycle

void D::initBody() {
    TableComponent::initBody();
    // Stores the value without driving an output; the signals first follow CTRL in
    // driveOutputsAtReset.
    boardSecure.set(kCTRL, kCtrlAtInit);
    computeBlockMax();
    // The generator is made once, and only if the IDAU bus master is connected. While it is null,
    // notReady refuses writes to NSCCFG, so writeIdauRecord is not reached without it.
    if (idauGenerator_ == nullptr && !idauMaster_.createTransactionGenerator.isUnbound())
        idauGenerator_ = idauMaster_.createTransactionGenerator();
}

// The order matters: the outputs, the interrupt levels and the gating are computed from the banks,
// the records and the lookup tables, so these are put back before anything is driven from them.
void D::resetBody(int32_t level) {
    for (unsigned v = 0; v < 4; ++v) bank(v).reset();
    // Must come before driveOutputsAtReset, whose last step derives the four combined interrupt
    // outputs from these records.
    std::fill(std::begin(records_), std::end(records_), 0u);
    // The bank reset has just overwritten the BLK_MAX values computed in initBody, so they are
    // worked out again.
    computeBlockMax();
    driveOutputsAtReset();
    // The lookup tables are registers too: every block is secure again.
    flashGate.bitmap().clear();
    // Clearing empties the vector instead of zeroing its words; lutRead answers 0 for an index
    // past the end, so an empty table reads as zeros.
    sramGate.bitmap().clear();
    // Runs once, after the registers and both tables have their reset contents, so the gating is
    // not worked out from a mix of old and new settings.
    applyGating();
    secureViewControl_.allBusMapChanging();  // SECRESPCFG is back at 0
    TableComponent::resetBody(level);
}

// Stores the highest valid table index of both gates directly in the bank, as the registers are
// read-only on the bus. It has to run again after each bank reset, and blkIdxWritten relies on the
// result.
void D::computeBlockMax() {
    // Table words of a 4 MiB memory: 0x400000 / 2^(c + 10), at least one for c up to 12.
    boardSecure.set(kFlashGate + kGateBLK_MAX, (kMemorySize >> (FLASH_BLOCK_CFG + 10)) - 1);
    // With the default configuration 3 a table word covers 8 KiB: 0x400000 >> 13 is 512 words, so
    // the highest index is 511. At 12 there is one word and the result is 0; at 13 the shift would
    // give 0 and the subtraction would wrap to 0xFFFFFFFF, hence the parameter limit.
    boardSecure.set(kSramGate + kGateBLK_MAX, (kMemorySize >> (SRAM_BLOCK_CFG + 10)) - 1);
}

// Sends levels out from the freshly reset registers without asking whether they changed, since
// receivers may still hold the levels from before the reset.
void D::driveOutputsAtReset() {
    const uint32_t ahbSel = boardSecure.get(kAHBSELCTRL0);
    dma0_secure.setValue(bitState(ahbSel, 8));
    dma1_secure.setValue(bitState(ahbSel, 9));
    // With all bits marked as changed, driveCtrl drives every output it handles on this platform
    // type, not just the ones that differ.
    driveCtrl(0xFFFFFFFFu, boardSecure.get(kCTRL));
    if (platform_type == 0) {
        const uint32_t wait = boardSecure.get(kCPUWAIT);
        cpuwait_out[0].setValue(levelState(wait & 1));
        cpuwait_out[1].setValue(levelState(wait & 2));
    }
    // The subsystem outputs too: no protection controller or security modifier keeps a
    // configuration across the reset that the registers no longer hold.
    send(security_resp, subsystemSecure.get(kSECRESPCFG));
    // Calls drivePpc and not sendPpcConfiguration, which would also run applyGating for each of
    // the ten channels; resetBody does that once afterwards.
    for (unsigned c = 0; c < 10; ++c) drivePpc(c);
    // Only bits 18 and 19 are used here, because dma0_secure and dma1_secure were already driven
    // from AHBSELCTRL0 above.
    const uint32_t msc = subsystemSecure.get(kNSMSCEXP);
    dma2_secure.setValue(bitState(msc, 18));
    dma3_secure.setValue(bitState(msc, 19));
    // The records were cleared before this call, so the four combined outputs go low.
    for (unsigned g = 0; g < 4; ++g) reevaluate(g);
}

// ------------------------------------------------------------ register views

bool D::notReady(unsigned view, uint64_t offset, bool write) const {
    // Both reading and writing a lookup table word are refused until configured_ is set. The
    // comparison is exact, so callers must pass a word-aligned offset; viewRead clears the low two
    // address bits for this reason.
    if (view == kBoardSecure && (offset == kFlashGate + kGateBLK_LUT || offset == kSramGate + kGateBLK_LUT))
        return !configured_;
    // Only the write is held back: reading NSCCFG needs no generator, while its write hook may go
    // on to use idauGenerator_.
    return write && view == kSubsystemSecure && offset == kNSCCFG && idauGenerator_ == nullptr;
}

namespace {
// An access that carries no attributes counts as unprivileged and is refused by both view
// handlers.
bool privileged(const pv::TransactionAttributes* a) { return a != nullptr && (a->flags & pv::attr::Privileged); }
// A negative beat size counts as an access of no bytes. viewRead then skips its alignment test,
// and viewWrite answers without storing anything.
uint64_t accessBytes(const pv::TransactionPayload* p) { return p->log2_beat_size < 0 ? 0 : p->totalBytes(); }
} // namespace

// Checks size, alignment, privilege and readiness before the bank is touched, so a refused read
// has no effect.
pv::Tx_Result D::viewRead(unsigned view, const pv::ReadTransaction& t) {
    const pv::TransactionPayload* p = t.payload;
    if (p == nullptr) return pv::Tx_Result(pv::tx::Error);
    const uint64_t bytes = accessBytes(p);
    // Narrow reads are allowed if naturally aligned: 2 bytes at offset 6 pass, 2 bytes at offset 5
    // do not. The test for bytes != 0 must stand before the modulo, which would otherwise divide
    // by zero.
    if (bytes > 4 || p->log2_beat_size > 2 || (bytes != 0 && t.address % bytes != 0) || !privileged(t.attributes) ||
        notReady(view, t.address & ~uint64_t(3), false))
        return pv::Tx_Result(pv::tx::Error);
    return pv::readBank(bank(view), t, true);  // no register of the block changes when read
}

// Stricter than viewRead on alignment, as even a one-byte write must start on a word boundary. The
// answer is Success once the checks pass, whatever the bank makes of the value, so a write to a
// read-only register is not reported as an error.
pv::Tx_Result D::viewWrite(unsigned view, const pv::WriteTransaction& t) {
    const pv::TransactionPayload* p = t.payload;
    if (p == nullptr) return pv::Tx_Result(pv::tx::Error);
    const uint64_t bytes = accessBytes(p);
    // Relies on both subsystem views being numbered after the board views.
    const bool subsystem = view >= kSubsystemSecure;
    // The subsystem views take whole words only; narrower writes are answered and dropped.
    if (subsystem && bytes < 4 && p->log2_beat_size <= 1) return pv::Tx_Result(pv::tx::Success);
    // On the subsystem views narrow writes have already been answered above, so they get Success
    // even when unprivileged or misaligned; on the board views they are tested here.
    if (bytes > 4 || p->log2_beat_size > 2 || t.address % 4 != 0 || !privileged(t.attributes) ||
        notReady(view, t.address, true))
        return pv::Tx_Result(pv::tx::Error);
    // An empty write, or one without a data buffer, is accepted and leaves the register alone; its
    // hook does not run either.
    if (bytes == 0 || p->data == nullptr) return pv::Tx_Result(pv::tx::Success);
    // A narrow write on a board view writes the whole register, its other bytes zero.
    uint32_t word = 0;
    // The checks above limit bytes to 4, so the copy cannot run past word. On a little-endian host
    // a one-byte write of 0xAB gives 0x000000AB.
    std::memcpy(&word, p->data, static_cast<std::size_t>(bytes));
    bank(view).write(t.address, 4, word);
    return pv::Tx_Result(pv::tx::Success);
}

namespace {
unsigned viewOf(uint32_t id) {
    // Counts from 3 down to 0 and takes the highest base that is not above id, which needs
    // kViewBase in ascending order. Testing before decrementing keeps the unsigned counter from
    // wrapping inside the loop.
    for (unsigned v = 4; v-- > 0;)
        if (id >= kViewBase[v]) return v;
    return kBoardSecure;
}
} // namespace

// Splits the id into view and offset and reads the bank through its debug path. A register that is
// not ready reads as 0, since this interface has no way to return an error.
uint32_t D::registerRead(uint32_t id) {
    const unsigned view = viewOf(id);
    const uint32_t offset = id - kViewBase[view];
    if (notReady(view, offset, false)) return 0;
    uint64_t data = 0;
    bank(view).debugRead(offset, 4, data);
    return static_cast<uint32_t>(data);
}

// Goes through the same bank write as the bus, so the hooks run and a debugger write drives
// outputs and gating too. There is no privilege test, and a write to a register that is not ready
// is dropped silently.
void D::registerWrite(uint32_t id, uint32_t value) {
    const unsigned view = viewOf(id);
    const uint32_t offset = id - kViewBase[view];
    if (!notReady(view, offset, true)) bank(view).write(offset, 4, value);
}

// ------------------------------------------------------------ board registers

void D::driveCtrl(uint32_t changed, uint32_t ctrl) {
    // The four debug lines are driven on platform type 0 only, while nsdefslv_out below is driven
    // on every type.
    if (platform_type == 0) {
        // The position in this array is the bit number in CTRL.
        kestel::Signal* outs[4] = {&dbgen_out, &niden_out, &spiden_out, &spniden_out};
        for (unsigned b = 0; b < 4; ++b)
            if (changed & (1u << b)) outs[b]->setValue(levelState(ctrl & (1u << b)));
    }
    if (changed & (1u << 16)) nsdefslv_out.setValue(levelState(ctrl & (1u << 16)));
}

// Writing 0x00010000 over 0x0001000F stores 0x00010003. The difference to the previous value is
// 0xC, so only spiden_out and spniden_out are driven, both low.
void D::ctrlWritten(uint32_t value, uint32_t previous) {
    const uint32_t ctrl = value | 3u;  // debug enable and non-invasive debug are always on
    boardSecure.set(kCTRL, ctrl);
    driveCtrl(ctrl ^ previous, ctrl);
    applyGating();
}

void D::cpuwaitWritten(uint32_t value, uint32_t previous) {
    if (platform_type != 0) {  // the CPU wait lines belong to the system control block there
        // The bank has stored the new value by the time a hook runs, so refusing a write means
        // putting the previous one back.
        boardSecure.set(kCPUWAIT, previous);
        return;
    }
    // Only lines whose bit changed are driven: going from 2 to 3 touches cpuwait_out[0] alone.
    for (unsigned i = 0; i < 2; ++i)
        if ((value ^ previous) & (1u << i)) cpuwait_out[i].setValue(levelState(value & (1u << i)));
}

void D::ahbSelWritten(uint32_t value, uint32_t previous) {
    // Writing the same value again has no effect, so it does not take dma0_secure and dma1_secure
    // back from a level that NSMSCEXP has set since.
    if (value == previous) return;
    dma0_secure.setValue(bitState(value, 8));
    dma1_secure.setValue(bitState(value, 9));
    applyGating();
}

// Bit 2 reports the watermark parameter and is never stored: a stored 0x11 reads as 0x15 when
// watermarks are supported and as 0x11 when they are not.
template <unsigned G>
uint32_t D::gateCtrlRead(uint32_t stored) {
    const bool supported = G == 0 ? FLASH_WATERMARK_SUPPORTED : SRAM_WATERMARK_SUPPORTED;
    return stored | (supported ? 4u : 0u);
}

// Compares the completed limit, not the written value, with the previous one: writing 0x1000 over
// 0x101F gives 0x101F again and leaves the gating alone. The reset value 0x1E lacks bit 0, so the
// first write after a reset always counts as a change.
template <unsigned G>
void D::rlarWritten(uint32_t value, uint32_t previous) {
    constexpr uint32_t offset = (G == 0 ? kFlashGate : kSramGate) + kGateWMK_RLAR;
    const uint32_t limit = value | 0x1Fu;  // the limit is inclusive of its last 32 bytes
    boardSecure.set(offset, limit);
    if (limit != previous) applyGating();
}

// An index above BLK_MAX is undone rather than clipped: with a maximum of 511, writing 512 leaves
// the earlier index selected. No gating follows, as the index only chooses which table word
// BLK_LUT shows.
template <unsigned G>
void D::blkIdxWritten(uint32_t value, uint32_t previous) {
    constexpr uint32_t base = G == 0 ? kFlashGate : kSramGate;
    if (value > boardSecure.get(base + kGateBLK_MAX)) boardSecure.set(base + kGateBLK_IDX, previous);
}

// Ignores the value stored in the bank and returns the table word selected by BLK_IDX. The size
// test covers a table shorter than BLK_MAX allows, such as one emptied by a reset.
template <unsigned G>
uint32_t D::lutRead(uint32_t) {
    constexpr uint32_t base = G == 0 ? kFlashGate : kSramGate;
    const std::vector<uint32_t>& words = gate(G).bitmap();
    const uint32_t index = boardSecure.get(base + kGateBLK_IDX);
    return index < words.size() ? words[index] : 0u;
}

// Replaces the whole selected word. An index past the end of the table or an unchanged word
// returns early, so applyGating runs only when a block may have changed sides.
template <unsigned G>
void D::lutWritten(uint32_t value, uint32_t) {
    constexpr uint32_t base = G == 0 ? kFlashGate : kSramGate;
    std::vector<uint32_t>& words = gate(G).bitmap();
    const uint32_t index = boardSecure.get(base + kGateBLK_IDX);
    if (index >= words.size() || words[index] == value) return;
    words[index] = value;
    applyGating();
}

// ------------------------------------------------------------ subsystem registers

void D::send(ValueStatePort& port, uint32_t value) {
    // An output that nothing is connected to is skipped, so callers need no test of their own.
    if (!port.setValue.isUnbound()) port.setValue(value);
}

// The response value goes out on every write, but the two mappers are told to drop what they have
// kept only when it differs, since that forces them to decide again for later accesses.
void D::secRespWritten(uint32_t value, uint32_t previous) {
    send(security_resp, value);
    // The filters' refusals on the other platform types answer by this bit: kept ones go.
    if (value != previous) {
        mapperControl_.allBusMapChanging();
        secureViewControl_.allBusMapChanging();
    }
}

// Set bits mark ports whose protection bits are forced to 0. Channel 8 is an APB entry with index
// 2 and gives APBPPCEXP_DIS2; channels 0 and 1 have no disable parameter and return before the
// index is used.
uint32_t D::disableMask(unsigned channel) const {
    static constexpr uint32_t D::*kAhb[4] = {&D::AHBPPCEXP_DIS0, &D::AHBPPCEXP_DIS1, &D::AHBPPCEXP_DIS2,
                                             &D::AHBPPCEXP_DIS3};
    static constexpr uint32_t D::*kApb[4] = {&D::APBPPCEXP_DIS0, &D::APBPPCEXP_DIS1, &D::APBPPCEXP_DIS2,
                                             &D::APBPPCEXP_DIS3};
    const PpcChannel& c = kChannels[channel];
    if (c.disable == kNoDisable) return 0;
    return this->*(c.disable == kAhbDisable ? kAhb : kApb)[c.index];
}

// Example with a disable mask of 0x000F: a non-secure word of 0x00FF becomes 0x00F0. With a secure
// unprivileged word of 0x0330 and a non-secure one of 0x0050, the second output is 0x0300 from the
// secure half and 0x0050 from the other, together 0x0350.
void D::drivePpc(unsigned channel) {
    const PpcChannel& c = kChannels[channel];
    const uint32_t keep = ~disableMask(channel);
    const uint32_t nonSecure = subsystemSecure.get(c.nonSecure) & keep;
    const uint32_t securePriv = subsystemSecure.get(c.unprivileged) & keep;
    const uint32_t nonSecurePriv = subsystemNonSecure.get(c.unprivileged) & keep;
    // The masked words are written back so that software reads disabled ports as 0. Using set
    // instead of write stores them without going through the write hooks, from which this method
    // is reached.
    subsystemSecure.set(c.nonSecure, nonSecure);
    subsystemSecure.set(c.unprivileged, securePriv);
    subsystemNonSecure.set(c.unprivileged, nonSecurePriv);
    send(*nsOut_[channel], nonSecure);
    // Both halves every time: the secure word for the secure ports, the non-secure word for
    // the others, so no half outlives a change of which ports are non-secure.
    send(*apOut_[channel], (securePriv & ~nonSecure) | (nonSecurePriv & nonSecure));
}

// Pairs the outputs of one channel with a new gating decision, for changes made while running; the
// reset path keeps the two steps apart.
void D::sendPpcConfiguration(unsigned channel) {
    drivePpc(channel);
    applyGating();
}

// Drives the four DMA outputs on every write, changed or not: 0x00050000 sets dma0 and dma2 and
// clears dma1 and dma3. AHBSELCTRL0 also drives dma0 and dma1, so for these two the later write
// counts.
void D::nsmscexpWritten(uint32_t value, uint32_t) {
    dma0_secure.setValue(bitState(value, 16));
    dma1_secure.setValue(bitState(value, 17));
    dma2_secure.setValue(bitState(value, 18));
    dma3_secure.setValue(bitState(value, 19));
    applyGating();
}

// Sends a record only for a bit that changed: going from 2 to 3 rewrites the region at 0x10000000
// and leaves the one at 0x30000000. The generator must exist by now, which notReady ensures for
// bus and debugger writes alike.
void D::nsccfgWritten(uint32_t value, uint32_t previous) {
    for (unsigned bit = 0; bit < 2; ++bit)
        if ((value ^ previous) & (1u << bit)) writeIdauRecord(bit, (value >> bit) & 1u);
}

void D::writeIdauRecord(unsigned bit, bool nonSecureCallable) {
    // Nothing answers an unconnected IDAU bus; the record is skipped as any unconnected output.
    if (idau.doWriteAccess.isUnbound()) return;
    const uint64_t start = bit == 0 ? 0x10000000u : 0x30000000u;
    // The limit is the last address of the region, not the one after it. For bit 1 with the
    // callable setting on, the words are 0x30000000, 0x3FFFFFFF, 0x503 and 0.
    const uint64_t words[4] = {start, start + 0x0FFFFFFFu,
                               (bit == 0 ? 0x101u : 0x103u) | (nonSecureCallable ? 0x400u : 0u), 0};
    uint8_t record[32];
    // Lays the words out least significant byte first by shifting, so the record does not depend
    // on the byte order of the host. The start 0x30000000 becomes 00 00 00 30 followed by four
    // zero bytes.
    for (unsigned w = 0; w < 4; ++w)
        for (unsigned b = 0; b < 8; ++b) record[8 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    // Four beats of 2^3 bytes make up the 32 bytes of the record. A failed burst is neither
    // retried nor undone in NSCCFG; it only leads to the warning below.
    if (idauGenerator_->burstWrite(0, record, 3, 4, false, nullptr)) return;
    char text[200];
    // snprintf cuts the message to fit and always terminates it, so a long instance path shortens
    // the text instead of overrunning the buffer.
    std::snprintf(text, sizeof text,
                  "%s: the IDAU did not take the region record for 0x%08llx-0x%08llx; its non-secure-callable "
                  "setting is unchanged there",
                  instancePath().c_str(), static_cast<unsigned long long>(words[0]),
                  static_cast<unsigned long long>(words[1]));
    deliverMessage(text, kSeverityWarning);
}

// ------------------------------------------------------------ interrupt groups

namespace {
// Where an input's record lies and which enable word admits it: the MSC and bridge groups take
// inputs 0-15 only, at records 16-31, where their enable, clear and status words have bits.
struct GroupRule {
    // With -1 the group has no enable word and inputChanged records its inputs unconditionally.
    int enable;  // offset of the enable word, or -1
    unsigned inputs;
    unsigned shift;
};
// Indexed by group number, in the same order as combined_. MSC input 3, for instance, is recorded
// at bit 3 + 16 = 19, the same bit that enables and clears it.
constexpr GroupRule kGroups[4] = {
    {-1, 32, 0}, {static_cast<int>(kSECPPCINTEN), 32, 0}, {static_cast<int>(kSECMSCINTEN), 16, 16},
    {static_cast<int>(kBRGINTEN), 16, 16}};
} // namespace

void D::inputChanged(unsigned group, unsigned index, Signal::State s) {
    const GroupRule& g = kGroups[group];
    // Must come before the shift: input 16 of a group shifted by 16 would need bit 32, which a
    // 32-bit word does not have.
    if (index >= g.inputs) return;
    const uint32_t bit = 1u << (index + g.shift);
    const bool set = s == Signal::Set;
    // An input that is not enabled is not recorded when it asserts; its release always is.
    if (set && g.enable >= 0 && !(subsystemSecure.get(static_cast<uint32_t>(g.enable)) & bit)) return;
    records_[group] = set ? (records_[group] | bit) : (records_[group] & ~bit);
    // Called even when the record did not change; the output is simply set again to the same
    // level.
    reevaluate(group);
}

// Reports the record, not the line: an input that was asserted while disabled reads as clear. The
// index test comes first in the condition, so the shift stays below 32.
Signal::State D::inputLevel(unsigned group, unsigned index) const {
    const GroupRule& g = kGroups[group];
    return levelState(index < g.inputs && ((records_[group] >> (index + g.shift)) & 1u));
}

// The output is the OR of the records in the group, so it stays high until the last of them is
// cleared.
void D::reevaluate(unsigned group) { combined_[group]->setValue(levelState(records_[group] != 0)); }

// Each 1 in the value clears the record at that bit; zeros leave theirs alone. An input still
// asserted is not recorded again by this, as only a new call from the input sets a record.
template <unsigned G>
void D::clearWritten(uint32_t value, uint32_t) {
    for (unsigned i = 0; i < 32; ++i)
        if (value & (1u << i)) {
            // Clears by bit number directly, because inputChanged takes an input number. For the
            // MSC and bridge groups the bits are 16-31, which it rejects as inputs out of range.
            records_[G] &= ~(1u << i);
            inputChanged(G, i, Signal::Clear);
        }
    // Needed for the groups where inputChanged returned early: without it their records would be
    // cleared while the combined output stayed high.
    reevaluate(G);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
