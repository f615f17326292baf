// The secure subsystem's tables: its own parameters, the filters that hide what it dictates
// to its children, and the children in creation order with the values it hands them.
#include "platform/crb410/crb410.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_router.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "peripherals/dualtimer/drevik_dual_timer.h"
#include "peripherals/timer/drevik_timer.h"
#include "peripherals/watchdog/drevik_watchdog.h"
#include "platform/access_control_gate/access_control_gate.h"
#include "platform/cpu_identity/cpu_identity.h"
#include "platform/idau_labeller/idau_labeller.h"
#include "platform/memory_protection_controller/memory_protection_controller.h"
#include "platform/message_handling_unit/message_handling_unit.h"
#include "platform/or_gate/or_gate.h"
#include "platform/pdcm/pdcm.h"
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "platform/ppu/ppuv0.h"
#include "platform/ram_device/ram_device.h"
#include "platform/secure_control/secure_control.h"
#include "platform/signal_router/signal_router.h"
#include "platform/system_control/system_control.h"
#include "platform/system_info/system_info.h"
#include "platform/warning_memory/warning_memory.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using C = Component__CRB410;
using namespace kestel::parameter_table;

// Shared by CRB410's own platform_type parameter and by kPlatformRow, so the two descriptions stay
// the same. Value 2 is the one this component tests for: gatesEnabled requires it, and
// Component__CRB410::filterPlatformType selects a router output for it alone.
constexpr const char* kPlatformText = "0:Brisa ; 1:Ostra Kit ; 2:CRB-410";

// A row carries the id, name, type, description, range, the default as a number and as text, and
// the field that receives the value. The two defaults have to agree with each other and with the
// field's initialiser in the class: DISABLE_GATING has 1, "true" and true. Rows are not in id
// order. The own() rows further down refer to these names as strings, so a rename here needs the
// same rename there, and the compiler will not notice a mismatch.
constexpr ParameterDef kParameters[] = {
    {0x1000000E, "ostra_systemcontrol.cpu0wait", DEXAM_PARAM_BOOL, "Whether to hold cpu0 in reset at boot", false,
     kMin, kMax, 0, "false", parameterField<&C::cpu0wait>},
    {0x1000000F, "ostra_systemcontrol.cpu1wait", DEXAM_PARAM_BOOL, "Whether to hold cpu1 in reset at boot", false,
     kMin, kMax, 0, "false", parameterField<&C::cpu1wait>},
    {0x10000013, "NSC_CFG_0", DEXAM_PARAM_BOOL, "Whether 0x10000000..0x1FFFFFFF is non-secure-callable", false, kMin,
     kMax, 0, "false", parameterField<&C::NSC_CFG_0>},
    {0x10000014, "NSC_CFG_1", DEXAM_PARAM_BOOL, "Whether 0x30000000..0x3FFFFFFF is non-secure-callable", false, kMin,
     kMax, 0, "false", parameterField<&C::NSC_CFG_1>},
    {0x10000011, "extra_psram", DEXAM_PARAM_BOOL, "Increases PSRAM to 32Mb", false, kMin, kMax, 0, "false",
     parameterField<&C::extra_psram>},
    {0x10000012, "DISABLE_GATING", DEXAM_PARAM_BOOL, "Disable Memory gating logic", false, kMin, kMax, 1, "true",
     parameterField<&C::DISABLE_GATING>},
    {0x1000003C, "has_crypto", DEXAM_PARAM_BOOL, "Sealbox Included. 0:No, 1: Yes", false, kMin, kMax, 0, "false",
     parameterField<&C::has_crypto>},
    {0x10000010, "platform_type", DEXAM_PARAM_INT, kPlatformText, false, 0, 2, 0, "0",
     parameterField<&C::platform_type>},
    {0x10000015, "APBPPCEXP_DIS0", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(APB, 0), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS0>},
    {0x10000016, "APBPPCEXP_DIS1", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(APB, 1), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS1>},
    {0x10000017, "APBPPCEXP_DIS2", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(APB, 2), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS2>},
    {0x10000018, "APBPPCEXP_DIS3", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(APB, 3), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS3>},
    {0x10000019, "AHBPPCEXP_DIS0", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(AHB, 0), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS0>},
    {0x1000001A, "AHBPPCEXP_DIS1", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(AHB, 1), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS1>},
    {0x1000001B, "AHBPPCEXP_DIS2", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(AHB, 2), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS2>},
    {0x1000001C, "AHBPPCEXP_DIS3", DEXAM_PARAM_INT, VP_EXPANSION_TEXT(AHB, 3), false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS3>},
};

// Filter rows (kestel::filter_rows). Bit 31 of the id: the value is fixed here; bit 30: one of
// our own parameters is passed down. Either bit keeps the child's copy out of every listing.
using namespace kestel::filter_rows;

// The id is that of our platform_type, 0x10000010, with bit 30 added: 0x50000010. Every filter
// that holds this row is paired with a value table that hands platform_type down, and a new user
// of the row needs the same pairing.
constexpr ParameterOverride kPlatformRow = num("platform_type", 0x50000010, kPlatformText, 0, 2, 0, "0");
// The default of 0 differs from our own DISABLE_GATING default of 1. The value tables paired with
// this row (kPpcValues, kMpcValues and kSecureControlValues) hand down our parameter, so with
// nothing configured it is 1 that is passed on.
constexpr ParameterOverride kGatingRow = bit("DISABLE_GATING", 0x50000012, "Disable Memory gating logic", 0);

// Marked with bit 31 although the value is computed: it depends on two of our parameters, so there
// is no single one to pass down. kAcgValues supplies it through gatesEnabled, which gives 0 under
// default parameters, not the 1 written in this row.
constexpr ParameterOverride kAcgFilter[] = {bit(
    "enabled", 0x9000003E, "Enable the ACG. If disabled, will let all transactions through without side effects.", 1)};
// Serves both apb_ppc children; kPpcValues holds the matching value.
constexpr ParameterOverride kPpcFilter[] = {kGatingRow};
// Mixes both kinds of row: block layout and lock response are fixed for the four SRAM controllers,
// while the gating switch follows our parameter. The numbers here are ranges and defaults, and the
// values handed over are in kMpcValues. BLK_MAX, for example, becomes 3 instead of 65535, which
// lies inside the permitted 1 to 0x7FFFFFF.
constexpr ParameterOverride kMpcFilter[] = {
    num("BLK_CFG", 0x90000020, "Block size configuration", 0, 15, 3, "0x3"),
    num("BLK_MAX", 0x90000021, "Maximum block index configuration", 1, 0x7FFFFFF, 65535, "0xFFFF"),
    kGatingRow,
    num("GATE_RESP", 0x90000022,
        "Response on data AHB when accessed during programming lock: 0 = wait, 1 = bus error", 0, 1, 0, "0x0"),
};
// Version 0 has to match the units the matrix is wired to: every power policy unit in kChildren
// comes from PPUv0NS::newPPUv0Factory. Moving those units to another version means changing this
// setting with them.
constexpr ParameterOverride kPdcmFilter[] = {num(
    "ppu_version", 0x9000003D, "The target PPU version (0: v0.8 based PPU, 1: v1.1 based PPU)", 0, 1, 0, "0")};
// Both clock dividers use this row, and neither runs with the default of 1: kFastClock and
// kSlowClock each supply a multiplier.
constexpr ParameterOverride kClockFilter[] = {num(
    "mul", 0x90000003,
    "Clock Rate Multiplier. This parameter is not exposed via Dexam and can only be set in Marn", kMin, kMax, 1, "1")};
// Both rows pass our own parameters down: 0x5000003C is has_crypto's 0x1000003C with bit 30 added,
// just as kPlatformRow is built from platform_type.
constexpr ParameterOverride kSystemInfoFilter[] = {
    bit("has_crypto", 0x5000003C, "Sealbox Included. 0:No, 1: Yes", 0), kPlatformRow};
// The two wait rows have ids of their own, 0x4A and 0x4B in the low digits, where our parameters
// use 0x0E and 0x0F. So the low digits of a passed-down row cannot be relied on to find the parent
// parameter; the link is the name given in kSystemControlValues. That table also supplies both
// waits, so the differing defaults here (0 and 1) give way to our parameters, which are both false
// unless configured.
constexpr ParameterOverride kSystemControlFilter[] = {
    bit("cpu0wait", 0x5000004A, "Whether to hold cpu0 in reset at boot", 0),
    bit("cpu1wait", 0x5000004B, "Whether to hold cpu1 in reset at boot", 1),
    kPlatformRow,
};
// For children whose only dictated parameter is the platform: the two message handling units and
// the CPU identity block. Pair it with kPlatformValue.
constexpr ParameterOverride kPlatformFilter[] = {kPlatformRow};
// Same id, range and default as kPlatformRow but with a different description, so the shared row
// cannot stand in for it. The value still comes from kPlatformValue.
constexpr ParameterOverride kRouterFilter[] = {num("platform_type", 0x50000010, "0:Brisa ; 1:Ostra Kit", 0, 2, 0, "0")};
// Every row here is passed down, and each id is our own parameter's id with bit 30 added:
// AHBPPCEXP_DIS0 is 0x10000019 above and 0x50000019 here. A new row needs three matching entries:
// the parameter in kParameters, the filter row here and the value in kSecureControlValues. The
// ranges repeat those of kParameters (65535 is 0xFFFF), so a value accepted by the subsystem is
// also in range for the child.
constexpr ParameterOverride kSecureControlFilter[] = {
    num("AHBPPCEXP_DIS0", 0x50000019, VP_EXPANSION_TEXT(AHB, 0), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS1", 0x5000001A, VP_EXPANSION_TEXT(AHB, 1), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS2", 0x5000001B, VP_EXPANSION_TEXT(AHB, 2), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS3", 0x5000001C, VP_EXPANSION_TEXT(AHB, 3), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS0", 0x50000015, VP_EXPANSION_TEXT(APB, 0), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS1", 0x50000016, VP_EXPANSION_TEXT(APB, 1), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS2", 0x50000017, VP_EXPANSION_TEXT(APB, 2), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS3", 0x50000018, VP_EXPANSION_TEXT(APB, 3), 0, 65535, 0, "0x0000"),
    kGatingRow,
    bit("NSC_CFG_0", 0x50000013, "Whether 0x10000000..0x1FFFFFFF is non-secure-callable", 0),
    bit("NSC_CFG_1", 0x50000014, "Whether 0x30000000..0x3FFFFFFF is non-secure-callable", 0),
    bit("extra_psram", 0x50000011, "Increases PSRAM to 32Mb", 0),
    kPlatformRow,
};
// The last row is written out in full because it is a string, while bit and num describe switches
// and numbers; its name therefore appears twice and both copies must agree. All five defaults are
// overridden or confirmed by kWarningValues: the two abort switches go from 0 to 1, the two warn
// switches stay at 1, and the text is replaced.
constexpr ParameterOverride kWarningFilter[] = {
    bit("abort_on_reads", 0x90000004, "Abort on reads (read 0 if false)", 0),
    bit("abort_on_writes", 0x90000005, "Abort on writes (ignore if false)", 0),
    bit("warn_on_reads", 0x90000006, "Warn on reads", 1),
    bit("warn_on_writes", 0x90000007, "Warn on writes", 1),
    {"warning", {0x90000008, "warning", DEXAM_PARAM_STRING, "Warning string", false, kMin, kMax, 0, "Invalid access"}},
};
// The default is the lenient setting; kMonitorValues turns the check on for all four SRAM
// monitors.
constexpr ParameterOverride kMonitorFilter[] = {bit(
    "match_access_width", 0x90000024, "Fail store-exclusive if not the same access width as load-exclusive", 0)};
// The rows common to all power policy units, kept in a macro because one constexpr array cannot be
// spliced into another's initialiser. There is no comma after the last row, so a user can either
// close the list or continue it with a comma and more rows. The ids run without a gap from
// 0x9000003F to 0x90000048, and kPpuActiveFilter continues with 0x90000049. The names must match
// those that the VP_PPU macro below writes into the value tables.
#define VP_PPU_ROWS                                                                                                   \
    bit("default_power_state_on", 0x9000003F, "Default power state ON", 0),                                 \
        num("device_channels", 0x90000040, "Number of device channels (0: P-Channel, 1-8: Q-Channels)", 0, 8, 0, "0"), \
        bit("dynamic_off", 0x90000041, "Dynamic Off", 0),                                                    \
        bit("dynamic_on", 0x90000042, "Dynamic On", 0),                                                      \
        bit("dynamic_warm_reset", 0x90000043, "Dynamic Warm Reset", 0),                                      \
        num("full_ret", 0x90000044, "Full Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),        \
        num("func_ret", 0x90000045, "Functional Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),  \
        num("logic_ret", 0x90000046, "Logic Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),      \
        num("mem_off", 0x90000047, "Memory Off (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),             \
        num("mem_ret", 0x90000048, "Memory Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0")
// For units whose value table has no use_active_signal entry: all of them except cpu0core_ppu and
// cpu0dbg_ppu.
constexpr ParameterOverride kPpuFilter[] = {VP_PPU_ROWS};
// Goes with the value tables that end in kActive, namely kCpu0CorePpu and kCpu0DbgPpu. Using it
// with another table, or those tables with kPpuFilter, breaks the match between filter rows and
// values.
constexpr ParameterOverride kPpuActiveFilter[] = {
    VP_PPU_ROWS, bit("use_active_signal", 0x90000049, "Use device-active signal", 0)};
#undef VP_PPU_ROWS

// Values handed to the children.
const C& crb(const TableComponent& t) { return static_cast<const C&>(t); }
// Both conditions are needed. With platform_type 2 and DISABLE_GATING false the result is 1; with
// the defaults, platform_type 0 and DISABLE_GATING true, it is 0. Like its two neighbours it goes
// through crb, an unchecked static_cast, so these functions may be used only in tables whose
// parent is a Component__CRB410, and only once its parameter fields are filled.
uint64_t gatesEnabled(const TableComponent& t) { return crb(t).platform_type == 2 && !crb(t).DISABLE_GATING; }
// The sense is inverted: cpu0wait false, the default, gives 1 and the core's power policy unit
// starts on, while cpu0wait true gives 0. The same parameter also goes to ostra_systemcontrol
// through kSystemControlValues, so one setting reaches both children.
uint64_t cpu0PoweredAtBoot(const TableComponent& t) { return !crb(t).cpu0wait; }
// Separate from the function for processor 0 because a value function receives just the parent
// component and has no argument to say which core is meant.
uint64_t cpu1PoweredAtBoot(const TableComponent& t) { return !crb(t).cpu1wait; }

// Builds a row whose value comes from one of our parameters. A row has the child's parameter name
// followed by three possible sources, of which the tables below fill exactly one: a literal text,
// the name of a parent parameter, or a function of the parent. Leaving the text null is what
// distinguishes this form from a literal, so "0" and null are not interchangeable here.
constexpr FixedChildParameter own(const char* name, const char* parameter) { return {name, nullptr, parameter}; }
// Also used by signal_router, whose filter is kRouterFilter and not kPlatformFilter; what matters
// is that the filter has a platform_type row.
constexpr FixedChildParameter kPlatformValue[] = {own("platform_type", "platform_type")};
// Multiplier of clockdivider, which clocks timer0, timer1, the dual timer and the secure and
// non-secure watchdogs. Both dividers take self.master_clock as input, so the multipliers alone
// set their ratio: 25000000 / 32000 = 781.25.
constexpr FixedChildParameter kFastClock[] = {{"mul", "25000000"}};
// Multiplier of clock32kHz, which clocks s32k_timer and s32k_watchdog and nothing else. Those two
// therefore keep their rate when the fast multiplier is changed.
constexpr FixedChildParameter kSlowClock[] = {{"mul", "32000"}};
// Holds one entry for each row of kSecureControlFilter, in a different order, so the two tables
// are matched by name and not by position. Nothing is literal here: the register block follows the
// subsystem's own parameters throughout, under the same names. When adding an expansion word or a
// switch, extend both tables.
constexpr FixedChildParameter kSecureControlValues[] = {
    own("NSC_CFG_0", "NSC_CFG_0"),           own("NSC_CFG_1", "NSC_CFG_1"),
    own("DISABLE_GATING", "DISABLE_GATING"), own("extra_psram", "extra_psram"),
    own("platform_type", "platform_type"),   own("APBPPCEXP_DIS0", "APBPPCEXP_DIS0"),
    own("APBPPCEXP_DIS1", "APBPPCEXP_DIS1"), own("APBPPCEXP_DIS2", "APBPPCEXP_DIS2"),
    own("APBPPCEXP_DIS3", "APBPPCEXP_DIS3"), own("AHBPPCEXP_DIS0", "AHBPPCEXP_DIS0"),
    own("AHBPPCEXP_DIS1", "AHBPPCEXP_DIS1"), own("AHBPPCEXP_DIS2", "AHBPPCEXP_DIS2"),
    own("AHBPPCEXP_DIS3", "AHBPPCEXP_DIS3"),
};
// All four SRAM controllers get the same layout, in keeping with the equal 32 KB windows (0x8000
// bytes) that kMap gives the banks. If one bank is resized, it needs a value table of its own.
// Bank 0 and its configuration port are decoded directly; banks 1 to 3 and theirs sit behind
// routers that answer only when platform_type is 2.
constexpr FixedChildParameter kMpcValues[] = {
    {"BLK_CFG", "3"}, {"BLK_MAX", "3"}, {"GATE_RESP", "0"}, own("DISABLE_GATING", "DISABLE_GATING")};
// Passes the parameter itself, unlike kAcgValues: the protection controllers see DISABLE_GATING as
// configured on every platform, while the gates also take the platform into account.
constexpr FixedChildParameter kPpcValues[] = {own("DISABLE_GATING", "DISABLE_GATING")};
// Equal to the default in kPdcmFilter, but stated so that the choice does not depend on it.
constexpr FixedChildParameter kPdcmValues[] = {{"ppu_version", "0"}};
// The fourth position is the function source. All six gates share the result, so gating is either
// on for the four SRAM paths and both processors or off for all of them. According to the
// parameter's description, a disabled gate lets transactions through. An enabled one needs the
// wiring in kWires: each gate receives the hardware state of its master's and its slave's power
// unit and sends its wake request to both, for example acg_sram1 to sys_ppu and ram1_ppu.
constexpr FixedChildParameter kAcgValues[] = {{"enabled", nullptr, nullptr, gatesEnabled}};
// Together with kSystemInfoFilter this ties both settings to the subsystem's parameters, so the
// information block cannot be configured to disagree with the rest of the subsystem.
constexpr FixedChildParameter kSystemInfoValues[] = {own("platform_type", "platform_type"),
                                                     own("has_crypto", "has_crypto")};
// Here the child's name and ours differ: our parameters carry the prefix "ostra_systemcontrol.",
// so a user sets the wait under the child's path although it belongs to the subsystem. The
// subsystem has to own it because the value is needed twice, here and, inverted, in the power
// policy units of the two cores through cpu0PoweredAtBoot and cpu1PoweredAtBoot.
constexpr FixedChildParameter kSystemControlValues[] = {own("platform_type", "platform_type"),
                                                        own("cpu0wait", "ostra_systemcontrol.cpu0wait"),
                                                        own("cpu1wait", "ostra_systemcontrol.cpu1wait")};
// Makes an access that ends in this memory both reported and aborted, for reads and writes alike.
// With the abort entries at 0, the parameter descriptions say that reads would return 0 and writes
// would be ignored, so software would carry on after the bad access.
constexpr FixedChildParameter kWarningValues[] = {{"warning", "Attempted to access unmapped address."},
                                                  {"warn_on_reads", "1"},
                                                  {"warn_on_writes", "1"},
                                                  {"abort_on_reads", "1"},
                                                  {"abort_on_writes", "1"}};
// With the check on, a word load-exclusive followed by a byte store-exclusive to the same place
// fails, going by the parameter's description; with it off, the width would not matter. The four
// SRAM banks share this table, so software sees the same rule in every bank.
constexpr FixedChildParameter kMonitorValues[] = {{"match_access_width", "1"}};

// Power policy units: channels, power at boot, retention modes, dynamic transitions.
#define VP_PPU(name, channels, powered, fullRet, memRet, warmReset, ...)                                          \
    constexpr FixedChildParameter name[] = {{"device_channels", channels}, powered, {"full_ret", fullRet},          \
                                            {"func_ret", "0"}, {"logic_ret", "0"}, {"mem_off", "0"},               \
                                            {"mem_ret", memRet}, {"dynamic_off", "1"}, {"dynamic_on", "1"},        \
                                            {"dynamic_warm_reset", warmReset} __VA_ARGS__}
// A complete row and not just a value, because the "powered" argument of VP_PPU is inserted as an
// element of its own. That lets a unit take either a constant like this or a row computed by a
// function.
constexpr FixedChildParameter kOn{"default_power_state_on", "1"};
// The counterpart of kOn. A unit that starts off has to be woken or programmed before its domain
// is up.
constexpr FixedChildParameter kOff{"default_power_state_on", "0"};
// Appended after the common rows, and only for tables used with kPpuActiveFilter.
constexpr FixedChildParameter kActive{"use_active_signal", "1"};
// The arguments after the name are device channels, power at boot, full retention, memory
// retention and dynamic warm reset; the macro fixes the rest, with dynamic on and off enabled and
// the other modes at 0. So the system domain has one Q-Channel, starts on and has dynamic full
// retention. The registers of all these units lie behind mem_switch_ppu: an access to 0x50023010
// passes pvbusdecoder unchanged, and ppu_busdecoder turns it into offset 0x10 of cpu0core_ppu.
// Unless platform_type is 2, the router aborts it.
VP_PPU(kSysPpu, "1", kOn, "2", "0", "0");
// The parentheses around the computed row keep the commas inside its braces from splitting it into
// several macro arguments. The empty argument before kActive is deliberate: the variadic part then
// expands to ", kActive" and supplies the comma that the macro body leaves out. Channel count 0
// selects the P-Channel. The unit's powerdown output is wired to cpu0core_powerdown, whose handler
// holds the core's pulsed reset while the domain is down.
VP_PPU(kCpu0CorePpu, "0", (FixedChildParameter{"default_power_state_on", nullptr, nullptr, cpu0PoweredAtBoot}), "2",
       "0", "1", , kActive);
// Equal to kQuietPpu apart from the active-signal row, which is why cpu0dbg_ppu cannot simply
// share that table and needs kPpuActiveFilter.
VP_PPU(kCpu0DbgPpu, "1", kOff, "0", "0", "0", , kActive);
// Differs from the table of processor 0 in two ways: power at boot follows cpu1wait, and there is
// no active-signal row, so cpu1core_ppu uses the plain kPpuFilter. With no trailing argument the
// variadic part is empty and the list ends after dynamic_warm_reset.
VP_PPU(kCpu1CorePpu, "0", (FixedChildParameter{"default_power_state_on", nullptr, nullptr, cpu1PoweredAtBoot}), "2",
       "0", "1");
// Shared by the second processor's debug domain, the crypto domain and pirrel_ppu: off at boot, no
// retention, no dynamic warm reset. A change here affects all three. Giving one of them a
// different setting calls for a table of its own, as kCpu0DbgPpu shows.
VP_PPU(kQuietPpu, "1", kOff, "0", "0", "0");
// Differs from kQuietPpu in starting on. The unit that uses it, dbg_ppu, is reached through its
// register window at 0x50029000.
VP_PPU(kDbgPpu, "1", kOn, "0", "0", "0");
// Memory retention 2 means dynamic, by the parameter's description, so the bank's domain can drop
// into retention without being told to. Bank 0 starts on; its SRAM is also the one that is decoded
// directly on every platform, without a router in between.
VP_PPU(kRam0Ppu, "1", kOn, "0", "2", "0");
// For banks 1 to 3, the same as bank 0 but off at boot. Each unit's wake input has two drivers,
// the matrix's power request and the bank's gate, so ram1_ppu wakes when either pdcm or acg_sram1
// asks.
VP_PPU(kRamPpu, "1", kOff, "0", "2", "0");
#undef VP_PPU

using namespace peripherals;
// A row gives the child's name, its factory, the filter and the values. Filter and values go
// together: a child has both or neither. The name is also the key by which kWires and kMap find
// the child, as in "timer0.pvbus", so renaming or removing a row means going through both tables,
// and the compiler does not check those strings. Children of one kind share their tables where the
// settings are equal, so editing a table changes every row that names it.
constexpr SubInstanceDef kChildren[] = {
    {"timer0", Drevik_Timer_ComponentFactory, {}, {}},
    {"timer1", Drevik_Timer_ComponentFactory, {}, {}},
    {"drevik_dualtimer", Drevik_DualTimer_ComponentFactory, {}, {}},
    {"mhu0", Ostra_MessageHandlingUnit_ComponentFactoryClass, kPlatformFilter, kPlatformValue},
    {"mhu1", Ostra_MessageHandlingUnit_ComponentFactoryClass, kPlatformFilter, kPlatformValue},
    {"secure_watchdog", Drevik_Watchdog_ComponentFactory, {}, {}},
    {"nonsecure_watchdog", Drevik_Watchdog_ComponentFactory, {}, {}},
    {"clockdivider", kestel::newClockDividerFactory, kClockFilter, kFastClock},
    {"clock32kHz", kestel::newClockDividerFactory, kClockFilter, kSlowClock},
    {"secure_control_register_block", Brisa_SecureCtrl_ComponentFactoryClass, kSecureControlFilter,
     kSecureControlValues},
    {"mpc_ostra_internal_sram0", Ostra_MemoryProtectionController_ComponentFactoryClass, kMpcFilter, kMpcValues},
    {"mpc_ostra_internal_sram1", Ostra_MemoryProtectionController_ComponentFactoryClass, kMpcFilter, kMpcValues},
    {"mpc_ostra_internal_sram2", Ostra_MemoryProtectionController_ComponentFactoryClass, kMpcFilter, kMpcValues},
    {"mpc_ostra_internal_sram3", Ostra_MemoryProtectionController_ComponentFactoryClass, kMpcFilter, kMpcValues},
    {"apb_ppc_ostra_subsystem0", Ostra_PeripheralProtectionController_ComponentFactoryClass, kPpcFilter, kPpcValues},
    {"apb_ppc_ostra_subsystem1", Ostra_PeripheralProtectionController_ComponentFactoryClass, kPpcFilter, kPpcValues},
    {"s32k_timer", Drevik_Timer_ComponentFactory, {}, {}},
    {"s32k_watchdog", Drevik_Watchdog_ComponentFactory, {}, {}},
    {"pdcm", PDCM::newPDCMFactory, kPdcmFilter, kPdcmValues},
    {"acg_sram0", Ostra_AccessControlGate_ComponentFactoryClass, kAcgFilter, kAcgValues},
    {"acg_sram1", Ostra_AccessControlGate_ComponentFactoryClass, kAcgFilter, kAcgValues},
    {"acg_sram2", Ostra_AccessControlGate_ComponentFactoryClass, kAcgFilter, kAcgValues},
    {"acg_sram3", Ostra_AccessControlGate_ComponentFactoryClass, kAcgFilter, kAcgValues},
    {"acg_cpu0", Ostra_AccessControlGate_ComponentFactoryClass, kAcgFilter, kAcgValues},
    {"acg_cpu1", Ostra_AccessControlGate_ComponentFactoryClass, kAcgFilter, kAcgValues},
    {"sys_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kSysPpu},
    {"cpu0core_ppu", PPUv0NS::newPPUv0Factory, kPpuActiveFilter, kCpu0CorePpu},
    {"cpu0dbg_ppu", PPUv0NS::newPPUv0Factory, kPpuActiveFilter, kCpu0DbgPpu},
    {"cpu1core_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kCpu1CorePpu},
    {"cpu1dbg_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kQuietPpu},
    {"crypto_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kQuietPpu},
    {"pirrel_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kQuietPpu},
    {"dbg_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kDbgPpu},
    {"ram0_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kRam0Ppu},
    {"ram1_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kRamPpu},
    {"ram2_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kRamPpu},
    {"ram3_ppu", PPUv0NS::newPPUv0Factory, kPpuFilter, kRamPpu},
    {"ostra_systeminfo", Ostra_SystemInfo_ComponentFactoryClass, kSystemInfoFilter, kSystemInfoValues},
    {"ostra_systemcontrol", Ostra_SystemControl_ComponentFactoryClass, kSystemControlFilter, kSystemControlValues},
    {"ostra_cpuidentity", Ostra_CPUIdentity_ComponentFactoryClass, kPlatformFilter, kPlatformValue},
    {"idau_labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"ostra_internal_sram0", RAMDevice_ComponentFactoryClass, {}, {}},
    {"ostra_internal_sram1", RAMDevice_ComponentFactoryClass, {}, {}},
    {"ostra_internal_sram2", RAMDevice_ComponentFactoryClass, {}, {}},
    {"ostra_internal_sram3", RAMDevice_ComponentFactoryClass, {}, {}},
    {"mem_switch_internal_sram", PVBusRouter_ComponentFactoryClass, {}, {}},
    {"ostra_internal_sram_decoder", pv::newBusDecoderFactory, {}, {}},
    {"mem_switch_internal_sram_mpc", PVBusRouter_ComponentFactoryClass, {}, {}},
    {"internal_sram_mpc_busdecoder", pv::newBusDecoderFactory, {}, {}},
    {"exclusive_monitor_decoder", pv::newBusDecoderFactory, {}, {}},
    {"ostra_peripherals_subsystem", pv::newBusDecoderFactory, {}, {}},
    {"mem_switch_ppu", PVBusRouter_ComponentFactoryClass, {}, {}},
    {"ppu_busdecoder", pv::newBusDecoderFactory, {}, {}},
    {"pvbusdecoder", pv::newBusDecoderFactory, {}, {}},
    {"bus_error_warning_memory", WarningMemory_ComponentFactoryClass, kWarningFilter, kWarningValues},
    {"exclusive_squasher", PVBusExclusiveSquasher_ComponentFactoryClass, {}, {}},
    {"exclusive_monitor_ostra_internal_sram0", pv::newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"exclusive_monitor_ostra_internal_sram1", pv::newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"exclusive_monitor_ostra_internal_sram2", pv::newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"exclusive_monitor_ostra_internal_sram3", pv::newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"nmi_or_gate", OrGate_ComponentFactoryClass, {}, {}},
    {"signal_router", SignalRouter_ComponentFactoryClass, kRouterFilter, kPlatformValue},
};

// Every connection in the order made: signal and power wiring, the wake request of the second
// processor gate (once, though both the power and the fabric wiring name it), the bus fabric,
// then the expansion configuration values. Inputs with two drivers see their OR.
constexpr ConnectionDef kWires[] = {
    // clocks
    {"self.master_clock", "clockdivider.clk_in"},
    {"clockdivider.clk_out", "drevik_dualtimer.clock"},
    {"clockdivider.clk_out", "timer0.clock"},
    {"clockdivider.clk_out", "timer1.clock"},
    {"clockdivider.clk_out", "secure_watchdog.clk_in"},
    {"clockdivider.clk_out", "nonsecure_watchdog.clk_in"},
    {"self.master_clock", "clock32kHz.clk_in"},
    {"clock32kHz.clk_out", "s32k_timer.clock"},
    {"clock32kHz.clk_out", "s32k_watchdog.clk_in"},
    // timer and watchdog interrupts, resets requested by the watchdogs, the NMI
    {"s32k_timer.irq_out", "signal_router.s32k_timer"},
    {"s32k_watchdog.reset_out", "ostra_systemcontrol.slow_clock_watchdog_reset_request"},
    {"s32k_watchdog.irq_out", "nmi_or_gate.input[0]"},
    {"secure_watchdog.reset_out", "ostra_systemcontrol.secure_watchdog_reset_request"},
    {"secure_watchdog.irq_out", "nmi_or_gate.input[1]"},
    {"nonsecure_watchdog.reset_out", "ostra_systemcontrol.nonsecure_watchdog_reset_request"},
    {"nonsecure_watchdog.reset_out", "signal_router.watchdog_ns_reset_req"},
    {"nonsecure_watchdog.irq_out", "signal_router.watchdog_ns_interrupt"},
    {"nmi_or_gate.output", "self.NMI"},
    {"timer0.irq_out", "signal_router.timer_0"},
    {"timer1.irq_out", "signal_router.timer_1"},
    {"drevik_dualtimer.irq_out0", "signal_router.dual_timer"},
    {"drevik_dualtimer.irq_out1", "signal_router.dual_timer"},
    {"mhu0.intr_out[0]", "signal_router.mhu0_to_cpu0"},
    {"mhu0.intr_out[1]", "signal_router.mhu0_to_cpu1"},
    {"mhu1.intr_out[0]", "signal_router.mhu1_to_cpu0"},
    {"mhu1.intr_out[1]", "signal_router.mhu1_to_cpu1"},
    // security controller interrupts
    {"secure_control_register_block.mpc_out", "signal_router.mpc_combined"},
    {"secure_control_register_block.ppc_out", "signal_router.ppc_combined"},
    {"secure_control_register_block.msc_out", "signal_router.msc_combined"},
    {"signal_router.IRQ0", "self.IRQ0", 128},
    {"signal_router.IRQ1", "self.IRQ1", 128},
    {"secure_control_register_block.dma0_secure", "self.dma0_secure"},
    {"secure_control_register_block.dma1_secure", "self.dma1_secure"},
    {"secure_control_register_block.dma2_secure", "self.dma2_secure"},
    {"secure_control_register_block.dma3_secure", "self.dma3_secure"},
    {"self.msc_in", "secure_control_register_block.msc_in", 32},
    {"self.ppc_in", "secure_control_register_block.ppc_in", 32},
    {"self.mpc_in", "secure_control_register_block.mpc_in", 32},
    {"mpc_ostra_internal_sram0.mpc_irq", "secure_control_register_block.mpc_in[0]"},
    {"mpc_ostra_internal_sram1.mpc_irq", "secure_control_register_block.mpc_in[1]"},
    {"mpc_ostra_internal_sram2.mpc_irq", "secure_control_register_block.mpc_in[2]"},
    {"mpc_ostra_internal_sram3.mpc_irq", "secure_control_register_block.mpc_in[3]"},
    // debug and security enables, processor wait, wake-up enable, initial secure vector
    {"ostra_systemcontrol.dbgen_out", "self.dbgen_out"},
    {"ostra_systemcontrol.niden_out", "self.niden_out"},
    {"ostra_systemcontrol.spiden_out", "self.spiden_out"},
    {"ostra_systemcontrol.spniden_out", "self.spniden_out"},
    {"ostra_systemcontrol.cpuwait_out[0]", "self.cpuwait_out[0]"},
    {"ostra_systemcontrol.cpuwait_out[1]", "self.cpuwait_out[1]"},
    {"ostra_systemcontrol.wicenable_out", "self.wicenable_out", 2},
    {"ostra_systemcontrol.initsvtor", "self.initsvtor", 2},
    // reset requests and resets
    {"self.sysresetreq[0]", "ostra_systemcontrol.system_reset_cpu0_reset_request"},
    {"self.sysresetreq[1]", "ostra_systemcontrol.system_reset_cpu1_reset_request"},
    {"self.lockup[0]", "ostra_systemcontrol.lockup_cpu0_reset_request"},
    {"self.lockup[1]", "ostra_systemcontrol.lockup_cpu1_reset_request"},
    {"self.external_warm_reset_request", "ostra_systemcontrol.external_warm_reset_request"},
    {"ostra_systemcontrol.po_reset", "self.po_reset"},
    {"ostra_systemcontrol.warm_reset", "self.warm_reset"},
    // power: the matrix's registers, sleep and power-down, the matrix's power requests
    {"ostra_systemcontrol.pdcm_pvbus_m", "pdcm.pvbus_s"},
    {"self.sleeping[0]", "cpu0core_ppu.standbywfi"},
    {"self.sleeping[1]", "cpu1core_ppu.standbywfi"},
    {"cpu0core_ppu.powerdown", "self.cpu0core_powerdown"},
    {"cpu1core_ppu.powerdown", "self.cpu1core_powerdown"},
    {"pdcm.pd_cpu0core_powerrequest", "cpu0core_ppu.wakerequest"},
    {"pdcm.pd_cpu1core_powerrequest", "cpu1core_ppu.wakerequest"},
    {"pdcm.pd_sys_powerrequest", "sys_ppu.wakerequest"},
    {"pdcm.pd_sram0_powerrequest", "ram0_ppu.wakerequest"},
    {"pdcm.pd_sram1_powerrequest", "ram1_ppu.wakerequest"},
    {"pdcm.pd_sram2_powerrequest", "ram2_ppu.wakerequest"},
    {"pdcm.pd_sram3_powerrequest", "ram3_ppu.wakerequest"},
    // power policy unit interrupts
    {"sys_ppu.irq", "signal_router.sys_ppu"},
    {"cpu0core_ppu.irq", "signal_router.cpu0_ppu"},
    {"cpu1core_ppu.irq", "signal_router.cpu1_ppu"},
    {"cpu0dbg_ppu.irq", "signal_router.cpu0dbg_ppu"},
    {"cpu1dbg_ppu.irq", "signal_router.cpu1dbg_ppu"},
    {"crypto_ppu.irq", "signal_router.crypt_ppu"},
    {"pirrel_ppu.irq", "signal_router.pirrel_ppu"},
    {"ram0_ppu.irq", "signal_router.ram0_ppu"},
    {"ram1_ppu.irq", "signal_router.ram1_ppu"},
    {"ram2_ppu.irq", "signal_router.ram2_ppu"},
    {"ram3_ppu.irq", "signal_router.ram3_ppu"},
    // hardware states to the matrix; the crypto domain's input is the matrix's domain 12
    {"sys_ppu.ppuhwstat", "pdcm.pd_sys_hwstate"},
    {"cpu0core_ppu.ppuhwstat", "pdcm.pd_cpu0core_hwstate"},
    {"cpu1core_ppu.ppuhwstat", "pdcm.pd_cpu1core_hwstate"},
    {"crypto_ppu.ppuhwstat", "pdcm.pd_sb_hwstate"},
    {"ram0_ppu.ppuhwstat", "pdcm.combinedpd_sram0_hwstate"},
    {"ram1_ppu.ppuhwstat", "pdcm.combinedpd_sram1_hwstate"},
    {"ram2_ppu.ppuhwstat", "pdcm.combinedpd_sram2_hwstate"},
    {"ram3_ppu.ppuhwstat", "pdcm.combinedpd_sram3_hwstate"},
    // access control gates: master state, wake the master, slave state, wake the slave
    {"sys_ppu.ppuhwstat", "acg_sram0.master_ppuhwstat"},
    {"acg_sram0.wake_request", "sys_ppu.wakerequest"},
    {"ram0_ppu.ppuhwstat", "acg_sram0.slave_ppuhwstat"},
    {"acg_sram0.wake_request", "ram0_ppu.wakerequest"},
    {"sys_ppu.ppuhwstat", "acg_sram1.master_ppuhwstat"},
    {"acg_sram1.wake_request", "sys_ppu.wakerequest"},
    {"ram1_ppu.ppuhwstat", "acg_sram1.slave_ppuhwstat"},
    {"acg_sram1.wake_request", "ram1_ppu.wakerequest"},
    {"sys_ppu.ppuhwstat", "acg_sram2.master_ppuhwstat"},
    {"acg_sram2.wake_request", "sys_ppu.wakerequest"},
    {"ram2_ppu.ppuhwstat", "acg_sram2.slave_ppuhwstat"},
    {"acg_sram2.wake_request", "ram2_ppu.wakerequest"},
    {"sys_ppu.ppuhwstat", "acg_sram3.master_ppuhwstat"},
    {"acg_sram3.wake_request", "sys_ppu.wakerequest"},
    {"ram3_ppu.ppuhwstat", "acg_sram3.slave_ppuhwstat"},
    {"acg_sram3.wake_request", "ram3_ppu.wakerequest"},
    {"cpu0core_ppu.ppuhwstat", "acg_cpu0.master_ppuhwstat"},
    {"acg_cpu0.wake_request", "cpu0core_ppu.wakerequest"},
    {"sys_ppu.ppuhwstat", "acg_cpu0.slave_ppuhwstat"},
    {"acg_cpu0.wake_request", "sys_ppu.wakerequest"},
    {"cpu1core_ppu.ppuhwstat", "acg_cpu1.master_ppuhwstat"},
    {"acg_cpu1.wake_request", "cpu1core_ppu.wakerequest"},
    {"sys_ppu.ppuhwstat", "acg_cpu1.slave_ppuhwstat"},
    {"acg_cpu1.wake_request", "sys_ppu.wakerequest"},
    // bus fabric: the two entries, the labeller and the gating filter, IDAU ports
    // DMA traffic joins behind the gating, through the secure-view filter only
    {"self.dma_pvbus_s", "secure_control_register_block.secure_view_filter_in"},
    {"secure_control_register_block.secure_view_filter_out", "exclusive_monitor_decoder.pvbus_s"},
    {"self.pvbus_s", "idau_labeller.pvbus_s"},
    {"idau_labeller.pvbus_m", "secure_control_register_block.mem_gating_filter_in"},
    {"idau_labeller.idau", "self.idau"},
    {"self.idau_invalidate_region", "idau_labeller.idau_invalidate_region"},
    {"secure_control_register_block.mem_gating_filter_out", "exclusive_monitor_decoder.pvbus_s"},
    {"secure_control_register_block.idau", "self.idau"},
    {"exclusive_squasher.pvbus_m", "pvbusdecoder.pvbus_s"},
    // SRAM: router for banks 1 to 3, then per bank MPC, exclusive monitor, gate, RAM
    {"mem_switch_internal_sram.pvbus_m[0]", "ostra_internal_sram_decoder.pvbus_s"},
    {"mem_switch_internal_sram.control", "self.filter_platform_type_full_crb410_only"},
    {"mpc_ostra_internal_sram0.pvbus_m", "exclusive_monitor_ostra_internal_sram0.pvbus_s"},
    {"mpc_ostra_internal_sram1.pvbus_m", "exclusive_monitor_ostra_internal_sram1.pvbus_s"},
    {"mpc_ostra_internal_sram2.pvbus_m", "exclusive_monitor_ostra_internal_sram2.pvbus_s"},
    {"mpc_ostra_internal_sram3.pvbus_m", "exclusive_monitor_ostra_internal_sram3.pvbus_s"},
    {"exclusive_monitor_ostra_internal_sram0.pvbus_m", "acg_sram0.pvbus_s"},
    {"exclusive_monitor_ostra_internal_sram1.pvbus_m", "acg_sram1.pvbus_s"},
    {"exclusive_monitor_ostra_internal_sram2.pvbus_m", "acg_sram2.pvbus_s"},
    {"exclusive_monitor_ostra_internal_sram3.pvbus_m", "acg_sram3.pvbus_s"},
    {"acg_sram0.pvbus_m", "ostra_internal_sram0.pvbus"},
    {"acg_sram1.pvbus_m", "ostra_internal_sram1.pvbus"},
    {"acg_sram2.pvbus_m", "ostra_internal_sram2.pvbus"},
    {"acg_sram3.pvbus_m", "ostra_internal_sram3.pvbus"},
    // peripheral protection controllers: devices, configuration, interrupts
    {"apb_ppc_ostra_subsystem0.pvbus_m[0]", "timer0.pvbus"},
    {"apb_ppc_ostra_subsystem0.pvbus_m[1]", "timer1.pvbus"},
    {"apb_ppc_ostra_subsystem0.pvbus_m[2]", "drevik_dualtimer.pvbus"},
    {"apb_ppc_ostra_subsystem0.pvbus_m[3]", "mhu0.pvbus_s"},
    {"apb_ppc_ostra_subsystem0.pvbus_m[4]", "mhu1.pvbus_s"},
    {"self.idau_invalidate_region", "apb_ppc_ostra_subsystem0.idau_invalidate_region"},
    {"apb_ppc_ostra_subsystem0.ppc_irq", "secure_control_register_block.ppc_in[0]"},
    {"secure_control_register_block.security_resp", "apb_ppc_ostra_subsystem0.cfg_sec_resp"},
    {"secure_control_register_block.apbnsppc0", "apb_ppc_ostra_subsystem0.cfg_nonsec"},
    {"secure_control_register_block.apbpppc0", "apb_ppc_ostra_subsystem0.cfg_ap"},
    {"apb_ppc_ostra_subsystem1.pvbus_m[0]", "s32k_timer.pvbus"},
    {"self.idau_invalidate_region", "apb_ppc_ostra_subsystem1.idau_invalidate_region"},
    {"apb_ppc_ostra_subsystem1.ppc_irq", "secure_control_register_block.ppc_in[1]"},
    {"secure_control_register_block.security_resp", "apb_ppc_ostra_subsystem1.cfg_sec_resp"},
    {"secure_control_register_block.apbnsppc1", "apb_ppc_ostra_subsystem1.cfg_nonsec"},
    {"secure_control_register_block.apbpppc1", "apb_ppc_ostra_subsystem1.cfg_ap"},
    // the routers of the power policy units and MPC configuration
    {"mem_switch_ppu.pvbus_m[0]", "ppu_busdecoder.pvbus_s"},
    {"mem_switch_ppu.control", "self.filter_platform_type_full_crb410_only"},
    {"mem_switch_internal_sram_mpc.pvbus_m[0]", "internal_sram_mpc_busdecoder.pvbus_s"},
    {"mem_switch_internal_sram_mpc.control", "self.filter_platform_type_full_crb410_only"},
    // expansion PPC configuration values and the security response, handed out
    {"secure_control_register_block.apbnsppcexp", "self.apbnsppcexp_value", 4},
    {"secure_control_register_block.apbpppcexp", "self.apbpppcexp_value", 4},
    {"secure_control_register_block.ahbnsppcexp", "self.ahbnsppcexp_value", 4},
    {"secure_control_register_block.ahbpppcexp", "self.ahbpppcexp_value", 4},
    {"secure_control_register_block.security_resp", "self.security_resp"},
};

// Decoder windows in the order added: within one decoder a later window wins over an earlier
// one that covers it. The last column is the first address the target sees.
constexpr AddressMapDef kMap[] = {
    {"exclusive_monitor_decoder", 0x00000000, 0xFFFFFFFF, 0x00000000, "exclusive_squasher.pvbus_s"},
    {"exclusive_monitor_decoder", 0x20000000, 0x20007FFF, 0x00000000, "mpc_ostra_internal_sram0.pvbus_s"},
    {"exclusive_monitor_decoder", 0x30000000, 0x30007FFF, 0x00000000, "mpc_ostra_internal_sram0.pvbus_s"},
    {"exclusive_monitor_decoder", 0x20008000, 0x2001FFFF, 0x00008000, "mem_switch_internal_sram.pvbus_s"},
    {"exclusive_monitor_decoder", 0x30008000, 0x3001FFFF, 0x00008000, "mem_switch_internal_sram.pvbus_s"},
    {"ostra_internal_sram_decoder", 0x00008000, 0x0000FFFF, 0x00008000, "mpc_ostra_internal_sram1.pvbus_s"},
    {"ostra_internal_sram_decoder", 0x00010000, 0x00017FFF, 0x00010000, "mpc_ostra_internal_sram2.pvbus_s"},
    {"ostra_internal_sram_decoder", 0x00018000, 0x0001FFFF, 0x00018000, "mpc_ostra_internal_sram3.pvbus_s"},
    {"pvbusdecoder", 0x00000000, 0xFFFFFFFF, 0x00000000, "bus_error_warning_memory.pvbus"},
    {"pvbusdecoder", 0x00000000, 0xFFFFFFFF, 0x00000000, "self.customer_ext_pvbus_m"},
    {"pvbusdecoder", 0x40000000, 0x4008CFFF, 0x00000000, "ostra_peripherals_subsystem.pvbus_s"},
    {"pvbusdecoder", 0x50000000, 0x5008CFFF, 0x00000000, "ostra_peripherals_subsystem.pvbus_s"},
    {"ostra_peripherals_subsystem", 0x00000000, 0x00000FFF, 0x00000000, "apb_ppc_ostra_subsystem0.pvbus_s[0]"},
    {"ostra_peripherals_subsystem", 0x00001000, 0x00001FFF, 0x00000000, "apb_ppc_ostra_subsystem0.pvbus_s[1]"},
    {"ostra_peripherals_subsystem", 0x00002000, 0x00002FFF, 0x00000000, "apb_ppc_ostra_subsystem0.pvbus_s[2]"},
    {"ostra_peripherals_subsystem", 0x00003000, 0x00003FFF, 0x00000000, "apb_ppc_ostra_subsystem0.pvbus_s[3]"},
    {"ostra_peripherals_subsystem", 0x00004000, 0x00004FFF, 0x00000000, "apb_ppc_ostra_subsystem0.pvbus_s[4]"},
    {"ostra_peripherals_subsystem", 0x00088000, 0x0008CFFF, 0x00000000, "apb_ppc_ostra_subsystem0.pvbus_s[5]"},
    {"ostra_peripherals_subsystem", 0x0001F000, 0x0001FFFF, 0x00000000, "ostra_cpuidentity.pvbus_s"},
    {"ostra_peripherals_subsystem", 0x00020000, 0x00020FFF, 0x00000000, "ostra_systeminfo.pvbus_s"},
    {"ostra_peripherals_subsystem", 0x0002F000, 0x0002FFFF, 0x00000000, "apb_ppc_ostra_subsystem1.pvbus_s[0]"},
    {"pvbusdecoder", 0x40081000, 0x40081FFF, 0x00000000, "nonsecure_watchdog.pvbus_s"},
    {"pvbusdecoder", 0x40080000, 0x40080FFF, 0x00000000, "secure_control_register_block.pvbus_nonsecure_ostra"},
    {"pvbusdecoder", 0x50021000, 0x50021FFF, 0x00000000, "ostra_systemcontrol.pvbus_s"},
    {"pvbusdecoder", 0x50022000, 0x5002DFFF, 0x50022000, "mem_switch_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50022000, 0x50022FFF, 0x00000000, "sys_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50023000, 0x50023FFF, 0x00000000, "cpu0core_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50024000, 0x50024FFF, 0x00000000, "cpu0dbg_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50025000, 0x50025FFF, 0x00000000, "cpu1core_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50026000, 0x50026FFF, 0x00000000, "cpu1dbg_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50027000, 0x50027FFF, 0x00000000, "crypto_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50028000, 0x50028FFF, 0x00000000, "pirrel_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x50029000, 0x50029FFF, 0x00000000, "dbg_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x5002A000, 0x5002AFFF, 0x00000000, "ram0_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x5002B000, 0x5002BFFF, 0x00000000, "ram1_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x5002C000, 0x5002CFFF, 0x00000000, "ram2_ppu.pvbus_s"},
    {"ppu_busdecoder", 0x5002D000, 0x5002DFFF, 0x00000000, "ram3_ppu.pvbus_s"},
    {"pvbusdecoder", 0x5002E000, 0x5002EFFF, 0x00000000, "s32k_watchdog.pvbus_s"},
    {"pvbusdecoder", 0x50080000, 0x50080FFF, 0x00000000, "secure_control_register_block.pvbus_secure_ostra"},
    {"pvbusdecoder", 0x50081000, 0x50081FFF, 0x00000000, "secure_watchdog.pvbus_s"},
    {"pvbusdecoder", 0x50083000, 0x50083FFF, 0x00000000, "mpc_ostra_internal_sram0.config_pvbus_s"},
    {"pvbusdecoder", 0x50084000, 0x50086FFF, 0x50084000, "mem_switch_internal_sram_mpc.pvbus_s"},
    {"internal_sram_mpc_busdecoder", 0x50084000, 0x50084FFF, 0x00000000, "mpc_ostra_internal_sram1.config_pvbus_s"},
    {"internal_sram_mpc_busdecoder", 0x50085000, 0x50085FFF, 0x00000000, "mpc_ostra_internal_sram2.config_pvbus_s"},
    {"internal_sram_mpc_busdecoder", 0x50086000, 0x50086FFF, 0x00000000, "mpc_ostra_internal_sram3.config_pvbus_s"},
};

// Descriptive name and value pairs, all given as text, numbers included. They are attached through
// kCrb410Frame and are not part of kCrb410, so a user of definition() alone has to look for them
// elsewhere.
constexpr PropertyValue kProperties[] = {
    {"component_type", "System"},
    {"description", "CRB-410 subsystem"},
    {"expose_extern_sub_component_dexam", "1"},
    {"has_implicit_clk_in", "1"},
};

// The creation function stored in kCrb410. It has to keep this exact signature, and it can be
// defined here because it needs nothing but the public constructor.
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    // The nothrow form returns null when there is no storage for the object itself. It does not
    // cover the constructor: an exception thrown while the children are built still leaves this
    // function.
    return new (std::nothrow) Component__CRB410(n, c, p);
}

// Brings the tables together. Ends named "self." are the ports listed in crb410.cpp, the others
// are children. As an example of the map, address 0x20009000 hits the window at 0x20008000 and
// becomes 0x00009000 at mem_switch_internal_sram. On platform 2 it goes on to
// ostra_internal_sram_decoder, whose window from 0x00008000 to 0x0000FFFF sends it to
// mpc_ostra_internal_sram1, still as 0x00009000. Address 0x30009000 takes the same path, because
// both aliases map to the same target addresses.
const ComponentDef kCrb410{"CRB410", "11.3.30", "CRB-410 subsystem", "System", kParameters, kChildren, make,
                           kWires, kMap};
// Runs during static initialisation and makes the component available under this name. It stands
// after kCrb410, since objects in one source file are initialised in order of definition.
const kestel::FactoryRegistration kRegistration{"CRB410", CRB410_ComponentFactoryClass};

} // namespace

// Without this declaration the const definition below would have internal linkage, and the
// constructor in crb410.cpp would not link. For the same reason the frame stands outside the
// unnamed namespace.
extern const TableComponentDef kCrb410Frame;
// What the constructor passes to TableComponent: the definition plus the properties. It must
// follow kCrb410, so that the definition is initialised before it is used here.
const TableComponentDef kCrb410Frame{kCrb410, kProperties, {}, true};

// The way for other code to reach the definition, which is itself private to this source file. It
// returns a reference to a static object, so the caller must not free it and may keep it for the
// life of the process.
const ComponentDef& Component__CRB410::definition() { return kCrb410; }

// Named by kRegistration above, which works because the header already declares it.
kestel::ComponentFactory* CRB410_ComponentFactoryClass() {
    // Each call makes a separate factory over the one shared definition, and the result is null if
    // the allocation fails, so a caller has to test it before use.
    return new (std::nothrow) TableComponentFactory(kCrb410);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
