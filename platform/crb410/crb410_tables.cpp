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

constexpr const char* kPlatformText = "0:Brisa ; 1:Ostra Kit ; 2:CRB-410";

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
    {0x10000015, "APBPPCEXP_DIS0", DEXAM_PARAM_INT,
     "Disables support for individual bits on the APBNSPPCEXP0 and APBPPPCEXP0 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS0>},
    {0x10000016, "APBPPCEXP_DIS1", DEXAM_PARAM_INT,
     "Disables support for individual bits on the APBNSPPCEXP1 and APBPPPCEXP1 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS1>},
    {0x10000017, "APBPPCEXP_DIS2", DEXAM_PARAM_INT,
     "Disables support for individual bits on the APBNSPPCEXP2 and APBPPPCEXP2 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS2>},
    {0x10000018, "APBPPCEXP_DIS3", DEXAM_PARAM_INT,
     "Disables support for individual bits on the APBNSPPCEXP3 and APBPPPCEXP3 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::APBPPCEXP_DIS3>},
    {0x10000019, "AHBPPCEXP_DIS0", DEXAM_PARAM_INT,
     "Disables support for individual bits on the AHBNSPPCEXP0 and AHBPPPCEXP0 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS0>},
    {0x1000001A, "AHBPPCEXP_DIS1", DEXAM_PARAM_INT,
     "Disables support for individual bits on the AHBNSPPCEXP1 and AHBPPPCEXP1 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS1>},
    {0x1000001B, "AHBPPCEXP_DIS2", DEXAM_PARAM_INT,
     "Disables support for individual bits on the AHBNSPPCEXP2 and AHBPPPCEXP2 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS2>},
    {0x1000001C, "AHBPPCEXP_DIS3", DEXAM_PARAM_INT,
     "Disables support for individual bits on the AHBNSPPCEXP3 and AHBPPPCEXP3 buses", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&C::AHBPPCEXP_DIS3>},
};

// Filter rows. Bit 31 of the id: the value is fixed here; bit 30: one of our own parameters is
// passed down. Either bit keeps the child's copy out of every listing.
constexpr ParameterOverride bit(const char* name, uint32_t id, const char* description, int64_t def,
                                const char* defText) {
    return {name, {id, name, DEXAM_PARAM_BOOL, description, false, kMin, kMax, def, defText}};
}
constexpr ParameterOverride num(const char* name, uint32_t id, const char* description, int64_t lo, int64_t hi,
                                int64_t def, const char* defText) {
    return {name, {id, name, DEXAM_PARAM_INT, description, false, lo, hi, def, defText}};
}
constexpr ParameterOverride kPlatformRow = num("platform_type", 0x50000010, kPlatformText, 0, 2, 0, "0");
constexpr ParameterOverride kGatingRow =
    bit("DISABLE_GATING", 0x50000012, "Disable Memory gating logic", 0, "false");

constexpr ParameterOverride kAcgFilter[] = {bit(
    "enabled", 0x9000003E, "Enable the ACG. If disabled, will let all transactions through without side effects.", 1,
    "true")};
constexpr ParameterOverride kPpcFilter[] = {kGatingRow};
constexpr ParameterOverride kMpcFilter[] = {
    num("BLK_CFG", 0x90000020, "Block size configuration", 0, 15, 3, "0x3"),
    num("BLK_MAX", 0x90000021, "Maximum block index configuration", 1, 0x7FFFFFF, 65535, "0xFFFF"),
    kGatingRow,
    num("GATE_RESP", 0x90000022,
        "Response on data AHB when accessed during programming lock: 0 = wait, 1 = bus error", 0, 1, 0, "0x0"),
};
constexpr ParameterOverride kPdcmFilter[] = {num(
    "ppu_version", 0x9000003D, "The target PPU version (0: v0.8 based PPU, 1: v1.1 based PPU)", 0, 1, 0, "0")};
constexpr ParameterOverride kClockFilter[] = {num(
    "mul", 0x90000003,
    "Clock Rate Multiplier. This parameter is not exposed via Dexam and can only be set in Marn", kMin, kMax, 1, "1")};
constexpr ParameterOverride kSystemInfoFilter[] = {
    bit("has_crypto", 0x5000003C, "Sealbox Included. 0:No, 1: Yes", 0, "false"), kPlatformRow};
constexpr ParameterOverride kSystemControlFilter[] = {
    bit("cpu0wait", 0x5000004A, "Whether to hold cpu0 in reset at boot", 0, "false"),
    bit("cpu1wait", 0x5000004B, "Whether to hold cpu1 in reset at boot", 1, "true"),
    kPlatformRow,
};
constexpr ParameterOverride kPlatformFilter[] = {kPlatformRow};
constexpr ParameterOverride kRouterFilter[] = {num("platform_type", 0x50000010, "0:Brisa ; 1:Ostra Kit", 0, 2, 0, "0")};
constexpr ParameterOverride kSecureControlFilter[] = {
    num("AHBPPCEXP_DIS0", 0x50000019, "Disables support for individual bits on the AHBNSPPCEXP0 and AHBPPPCEXP0 buses",
        0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS1", 0x5000001A, "Disables support for individual bits on the AHBNSPPCEXP1 and AHBPPPCEXP1 buses",
        0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS2", 0x5000001B, "Disables support for individual bits on the AHBNSPPCEXP2 and AHBPPPCEXP2 buses",
        0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS3", 0x5000001C, "Disables support for individual bits on the AHBNSPPCEXP3 and AHBPPPCEXP3 buses",
        0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS0", 0x50000015, "Disables support for individual bits on the APBNSPPCEXP0 and APBPPPCEXP0 buses",
        0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS1", 0x50000016, "Disables support for individual bits on the APBNSPPCEXP1 and APBPPPCEXP1 buses",
        0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS2", 0x50000017, "Disables support for individual bits on the APBNSPPCEXP2 and APBPPPCEXP2 buses",
        0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS3", 0x50000018, "Disables support for individual bits on the APBNSPPCEXP3 and APBPPPCEXP3 buses",
        0, 65535, 0, "0x0000"),
    kGatingRow,
    bit("NSC_CFG_0", 0x50000013, "Whether 0x10000000..0x1FFFFFFF is non-secure-callable", 0, "false"),
    bit("NSC_CFG_1", 0x50000014, "Whether 0x30000000..0x3FFFFFFF is non-secure-callable", 0, "false"),
    bit("extra_psram", 0x50000011, "Increases PSRAM to 32Mb", 0, "false"),
    kPlatformRow,
};
constexpr ParameterOverride kWarningFilter[] = {
    bit("abort_on_reads", 0x90000004, "Abort on reads (read 0 if false)", 0, "false"),
    bit("abort_on_writes", 0x90000005, "Abort on writes (ignore if false)", 0, "false"),
    bit("warn_on_reads", 0x90000006, "Warn on reads", 1, "true"),
    bit("warn_on_writes", 0x90000007, "Warn on writes", 1, "true"),
    {"warning", {0x90000008, "warning", DEXAM_PARAM_STRING, "Warning string", false, kMin, kMax, 0, "Invalid access"}},
};
constexpr ParameterOverride kMonitorFilter[] = {bit(
    "match_access_width", 0x90000024, "Fail store-exclusive if not the same access width as load-exclusive", 0,
    "false")};
#define VP_PPU_ROWS                                                                                                   \
    bit("default_power_state_on", 0x9000003F, "Default power state ON", 0, "false"),                                 \
        num("device_channels", 0x90000040, "Number of device channels (0: P-Channel, 1-8: Q-Channels)", 0, 8, 0, "0"), \
        bit("dynamic_off", 0x90000041, "Dynamic Off", 0, "false"),                                                    \
        bit("dynamic_on", 0x90000042, "Dynamic On", 0, "false"),                                                      \
        bit("dynamic_warm_reset", 0x90000043, "Dynamic Warm Reset", 0, "false"),                                      \
        num("full_ret", 0x90000044, "Full Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),        \
        num("func_ret", 0x90000045, "Functional Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),  \
        num("logic_ret", 0x90000046, "Logic Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),      \
        num("mem_off", 0x90000047, "Memory Off (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0"),             \
        num("mem_ret", 0x90000048, "Memory Retention (0: not supported, 1: static, 2: dynamic)", 0, 2, 0, "0")
constexpr ParameterOverride kPpuFilter[] = {VP_PPU_ROWS};
constexpr ParameterOverride kPpuActiveFilter[] = {
    VP_PPU_ROWS, bit("use_active_signal", 0x90000049, "Use device-active signal", 0, "false")};
#undef VP_PPU_ROWS

// Values handed to the children.
const C& crb(const TableComponent& t) { return static_cast<const C&>(t); }
uint64_t gatesEnabled(const TableComponent& t) { return crb(t).platform_type == 2 && !crb(t).DISABLE_GATING; }
uint64_t cpu0PoweredAtBoot(const TableComponent& t) { return !crb(t).cpu0wait; }
uint64_t cpu1PoweredAtBoot(const TableComponent& t) { return !crb(t).cpu1wait; }

constexpr FixedChildParameter own(const char* name, const char* parameter) { return {name, nullptr, parameter}; }
constexpr FixedChildParameter kPlatformValue[] = {own("platform_type", "platform_type")};
constexpr FixedChildParameter kFastClock[] = {{"mul", "25000000"}};
constexpr FixedChildParameter kSlowClock[] = {{"mul", "32000"}};
constexpr FixedChildParameter kSecureControlValues[] = {
    own("NSC_CFG_0", "NSC_CFG_0"),           own("NSC_CFG_1", "NSC_CFG_1"),
    own("DISABLE_GATING", "DISABLE_GATING"), own("extra_psram", "extra_psram"),
    own("platform_type", "platform_type"),   own("APBPPCEXP_DIS0", "APBPPCEXP_DIS0"),
    own("APBPPCEXP_DIS1", "APBPPCEXP_DIS1"), own("APBPPCEXP_DIS2", "APBPPCEXP_DIS2"),
    own("APBPPCEXP_DIS3", "APBPPCEXP_DIS3"), own("AHBPPCEXP_DIS0", "AHBPPCEXP_DIS0"),
    own("AHBPPCEXP_DIS1", "AHBPPCEXP_DIS1"), own("AHBPPCEXP_DIS2", "AHBPPCEXP_DIS2"),
    own("AHBPPCEXP_DIS3", "AHBPPCEXP_DIS3"),
};
constexpr FixedChildParameter kMpcValues[] = {
    {"BLK_CFG", "3"}, {"BLK_MAX", "3"}, {"GATE_RESP", "0"}, own("DISABLE_GATING", "DISABLE_GATING")};
constexpr FixedChildParameter kPpcValues[] = {own("DISABLE_GATING", "DISABLE_GATING")};
constexpr FixedChildParameter kPdcmValues[] = {{"ppu_version", "0"}};
constexpr FixedChildParameter kAcgValues[] = {{"enabled", nullptr, nullptr, gatesEnabled}};
constexpr FixedChildParameter kSystemInfoValues[] = {own("platform_type", "platform_type"),
                                                     own("has_crypto", "has_crypto")};
constexpr FixedChildParameter kSystemControlValues[] = {own("platform_type", "platform_type"),
                                                        own("cpu0wait", "ostra_systemcontrol.cpu0wait"),
                                                        own("cpu1wait", "ostra_systemcontrol.cpu1wait")};
constexpr FixedChildParameter kWarningValues[] = {{"warning", "Attempted to access unmapped address."},
                                                  {"warn_on_reads", "1"},
                                                  {"warn_on_writes", "1"},
                                                  {"abort_on_reads", "1"},
                                                  {"abort_on_writes", "1"}};
constexpr FixedChildParameter kMonitorValues[] = {{"match_access_width", "1"}};

// Power policy units: channels, power at boot, retention modes, dynamic transitions.
#define VP_PPU(name, channels, powered, fullRet, memRet, warmReset, ...)                                          \
    constexpr FixedChildParameter name[] = {{"device_channels", channels}, powered, {"full_ret", fullRet},          \
                                            {"func_ret", "0"}, {"logic_ret", "0"}, {"mem_off", "0"},               \
                                            {"mem_ret", memRet}, {"dynamic_off", "1"}, {"dynamic_on", "1"},        \
                                            {"dynamic_warm_reset", warmReset} __VA_ARGS__}
constexpr FixedChildParameter kOn{"default_power_state_on", "1"};
constexpr FixedChildParameter kOff{"default_power_state_on", "0"};
constexpr FixedChildParameter kActive{"use_active_signal", "1"};
VP_PPU(kSysPpu, "1", kOn, "2", "0", "0");
VP_PPU(kCpu0CorePpu, "0", (FixedChildParameter{"default_power_state_on", nullptr, nullptr, cpu0PoweredAtBoot}), "2",
       "0", "1", , kActive);
VP_PPU(kCpu0DbgPpu, "1", kOff, "0", "0", "0", , kActive);
VP_PPU(kCpu1CorePpu, "0", (FixedChildParameter{"default_power_state_on", nullptr, nullptr, cpu1PoweredAtBoot}), "2",
       "0", "1");
VP_PPU(kQuietPpu, "1", kOff, "0", "0", "0");
VP_PPU(kDbgPpu, "1", kOn, "0", "0", "0");
VP_PPU(kRam0Ppu, "1", kOn, "0", "2", "0");
VP_PPU(kRamPpu, "1", kOff, "0", "2", "0");
#undef VP_PPU

using namespace peripherals;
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

// The bus fabric, the signal and power wiring and the address map fill these.
constexpr std::span<const ConnectionDef> kWires = {};
constexpr std::span<const AddressMapDef> kMap = {};

constexpr PropertyValue kProperties[] = {
    {"component_type", "System"},
    {"description", "CRB-410 subsystem"},
    {"expose_extern_sub_component_dexam", "1"},
    {"has_implicit_clk_in", "1"},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__CRB410(n, c, p);
}

const ComponentDef kCrb410{"CRB410", "11.3.30", "CRB-410 subsystem", "System", kParameters, kChildren, make,
                           kWires, kMap};
const kestel::FactoryRegistration kRegistration{"CRB410", CRB410_ComponentFactoryClass};

} // namespace

extern const TableComponentDef kCrb410Frame;
const TableComponentDef kCrb410Frame{kCrb410, kProperties, {}, true};

const ComponentDef& Component__CRB410::definition() { return kCrb410; }

kestel::ComponentFactory* CRB410_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kCrb410);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
