/*
 * Builds the platform's root component from constant tables: which children it has, the values
 * fixed for their parameters, and the wires between them. kPlatform gathers the child and wire
 * tables together with the make function, and kPlatformFrame wraps it for the TableComponent base.
 * The constructor passes that frame to the base and then has buildFromTables do the building.
 * newTolv_Brisa_Orvel_Q5Factory makes a factory over the same kPlatform, and a static registration
 * ties that function to the platform's name.
 */
#include "platform/top/top.h"

#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/glob_match.h"
#include "platform/board/board.h"
#include "platform/core_shim/core_shim.h"
#include "platform/warning_memory/warning_memory.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using namespace kestel::parameter_table;

// Every row is set here (bit 31), so none of these is listed or settable from outside.
constexpr ParameterOverride kBoardFilter[] = {
    {"SCC_ID.AN",
     {0x90000000, "SCC_ID.AN", DEXAM_PARAM_INT, "SCC_ID[15:4], Primary part number i.e. Application Note number",
      false, 0, 4095, 0, "0x0"}},
    {"cpu_name",
     {0x90000001, "cpu_name", DEXAM_PARAM_STRING, "CPU name to be displayed in the DIVU window title", false, kMin,
      kMax, 0, ""}},
};
// Both dividers share these two rows. Their ratios differ through kCoreClock and kTickClock, which
// fix both parameters, so a change to the default of 1 here leaves either clock's fixed ratio as
// it is.
constexpr ParameterOverride kDividerFilter[] = {
    {"div",
     {0x90000002, "div", DEXAM_PARAM_INT,
      "Clock Rate Divider. This parameter is not exposed via Dexam and can only be set in Marn", false, kMin, kMax, 1,
      "1"}},
    {"mul",
     {0x90000003, "mul", DEXAM_PARAM_INT,
      "Clock Rate Multiplier. This parameter is not exposed via Dexam and can only be set in Marn", false, kMin, kMax,
      1, "1"}},
};
// The ids are those of the child's own parameter table with bit 31 added: abort_on_reads is
// 0x10000004 there and 0x90000004 here. The child's read_data has no row, so this level neither
// overrides nor fixes it.
constexpr ParameterOverride kDefaultSlaveFilter[] = {
    {"abort_on_reads",
     {0x90000004, "abort_on_reads", DEXAM_PARAM_BOOL, "Abort on reads (read 0 if false)", false, kMin, kMax, 0,
      "false"}},
    {"abort_on_writes",
     {0x90000005, "abort_on_writes", DEXAM_PARAM_BOOL, "Abort on writes (ignore if false)", false, kMin, kMax, 0,
      "false"}},
    {"warn_on_reads", {0x90000006, "warn_on_reads", DEXAM_PARAM_BOOL, "Warn on reads", false, kMin, kMax, 1, "true"}},
    {"warn_on_writes",
     {0x90000007, "warn_on_writes", DEXAM_PARAM_BOOL, "Warn on writes", false, kMin, kMax, 1, "true"}},
    {"warning",
     {0x90000008, "warning", DEXAM_PARAM_STRING, "Warning string", false, kMin, kMax, 0, "Invalid access"}},
};
// The address's range is empty (maximum below minimum), so nothing clamps it.
constexpr ParameterOverride kDapFilter[] = {
    {"ap0_has_debug_rom",
     {0x90000009, "ap0_has_debug_rom", DEXAM_PARAM_BOOL, "Whether AP0 has a Debug ROM", false, kMin, kMax, 0,
      "false"}},
    {"ap0_rom_base_address",
     {0x9000000A, "ap0_rom_base_address", DEXAM_PARAM_INT, "ROM base address for AP 0", false, 0, -1, 0, "0x0"}},
};

// Values are written as text whatever the parameter's type. 399 is decimal and lies inside the 0
// to 4095 range that the SCC_ID.AN row declares.
constexpr FixedChildParameter kBoardValues[] = {{"cpu_name", "Orvel-Q5 Brisa"}, {"SCC_ID.AN", "399"}};
// Both dividers are fed by the same master clock, so the ratio of the two multipliers sets the
// relation between their outputs: 25000000 / 25000 makes this one 1000 times the tick clock.
constexpr FixedChildParameter kCoreClock[] = {{"mul", "25000000"}, {"div", "1"}};
constexpr FixedChildParameter kTickClock[] = {{"mul", "25000"}, {"div", "1"}};
// The two abort rows change the child's behaviour, since their default is false: an ordinary
// access here is both warned about and answered with an error. The two warn rows restate the
// default.
constexpr FixedChildParameter kDefaultSlaveValues[] = {{"warning", "Access to reserved memory region"},
                                                       {"abort_on_reads", "1"},
                                                       {"abort_on_writes", "1"},
                                                       {"warn_on_reads", "1"},
                                                       {"warn_on_writes", "1"}};
// The base address is decimal text for 0xE00FF000, which is above the signed 32-bit range.
constexpr FixedChildParameter kDapValues[] = {{"ap0_rom_base_address", "3759140864"}, {"ap0_has_debug_rom", "1"}};

// The names in the first column are the part before the dot in kWires, so renaming a child means
// changing its wires too. An empty pair of braces leaves that child without overrides or fixed
// values.
constexpr SubInstanceDef kChildren[] = {
    {"veyraorvelq5krun", core_shim::newCoreShimFactory, {}, {}},
    {"tolv_brisa", newTolv_Brisa_ComponentFactoryClass, kBoardFilter, kBoardValues},
    {"masterclock", kestel::newMasterClockFactory, {}, {}},
    {"clk25Mhz", kestel::newClockDividerFactory, kDividerFilter, kCoreClock},
    {"clk25khz", kestel::newClockDividerFactory, kDividerFilter, kTickClock},
    {"default_ahb_slave", WarningMemory_ComponentFactoryClass, kDefaultSlaveFilter, kDefaultSlaveValues},
    {"dap", core_shim::newDebugAccessPortShimFactory, kDapFilter, kDapValues},
};

// In the order the wires are made; the board's other ports stay open at this level.
constexpr ConnectionDef kWires[] = {
    {"masterclock.clk_out", "clk25Mhz.clk_in"},
    {"clk25Mhz.clk_out", "veyraorvelq5krun.clk_in"},
    {"masterclock.clk_out", "clk25khz.clk_in"},
    {"clk25khz.clk_out", "veyraorvelq5krun.stclk"},
    {"veyraorvelq5krun.pvbus_m", "tolv_brisa.pvbus"},
    {"veyraorvelq5krun.ahbp_m", "default_ahb_slave.pvbus"},
    {"masterclock.clk_out", "tolv_brisa.master_clock"},
    {"tolv_brisa.IRQ0", "veyraorvelq5krun.intisr", 128},
    {"tolv_brisa.NMI", "veyraorvelq5krun.intnmi"},
    {"veyraorvelq5krun.ticks", "tolv_brisa.ticks"},
    {"veyraorvelq5krun.lockup", "tolv_brisa.lockup[0]"},
    {"veyraorvelq5krun.sysresetreq", "tolv_brisa.sysresetreq[0]"},
    {"veyraorvelq5krun.sleeping", "tolv_brisa.sleeping[0]"},
    {"tolv_brisa.po_reset_pulsed[0]", "veyraorvelq5krun.poreset"},
    {"tolv_brisa.warm_reset_pulsed", "veyraorvelq5krun.sysreset"},
    {"clk25Mhz.clk_out", "dap.clock"},
    {"dap.ap_pvbus_m[0]", "veyraorvelq5krun.ahbd"},
};

// When storage can't be had, the nothrow form gives a null pointer instead of an exception.
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Tolv_Brisa_Orvel_Q5(n, c, p);
}

// Must stay above kPlatformFrame, which is initialised from it: namespace-scope objects in one
// source file are initialised from top to bottom.
const ComponentDef kPlatform{"Tolv_Brisa_Orvel_Q5", "1.0", "", "", {}, kChildren, make, kWires};
const TableComponentDef kPlatformFrame{kPlatform, {}, {}, false, {nullptr, nullptr, 0, false}, true};

// Every parameter name is visible: the platform sets no visibility rules.
class Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes : public kestel::GlobalSystemAttributes {
public:
    void setUp(const std::string&) override {}
};
Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes gAttributes;

const kestel::FactoryRegistration kRegistration{"Tolv_Brisa_Orvel_Q5", newTolv_Brisa_Orvel_Q5Factory};

} // namespace

// The base is complete before the body runs, so buildFromTables works on a fully constructed
// TableComponent. The children are released by deleteChildren in this class's destructor.
Component__Tolv_Brisa_Orvel_Q5::Component__Tolv_Brisa_Orvel_Q5(const std::string& name,
                                                               kestel::SimulationContext* context,
                                                               const kestel::Params& params)
    : TableComponent(name, context, params, kPlatformFrame) {
    buildFromTables(*this);
}

const ComponentDef& Component__Tolv_Brisa_Orvel_Q5::definition() { return kPlatform; }

} // namespace Tolv_Brisa_Orvel_Q5_NMS

kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() {
    // The result is a plain pointer that nothing here keeps, and it is null if the allocation
    // fails.
    return new (std::nothrow) TableComponentFactory(Tolv_Brisa_Orvel_Q5_NMS::kPlatform);
}
