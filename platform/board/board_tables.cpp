// The board's tables: its own parameters, the filters that hide what it dictates to its
// children, and the children in creation order with the values it hands them.
#include "platform/board/board.h"
#include "platform/board/board_fabric.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_router.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "host/bridge/host_bridge.h"
#include "host/smsc91c111/smsc_91c111.h"
#include "host/telnet/telnet_terminal.h"
#include "peripherals/audio/brisa_audio.h"
#include "peripherals/dma/qd634_dmac.h"
#include "peripherals/dualtimer/drevik_dual_timer.h"
#include "peripherals/fpgasysctrl/fpga_sysctrl.h"
#include "peripherals/gpio/drevik_gpio.h"
#include "peripherals/gpiotest/gpio_connection_test.h"
#include "peripherals/lcd/brisa_lcd.h"
#include "peripherals/ssp/qs517_ssp.h"
#include "peripherals/sysctrl/drevik_sysctrl.h"
#include "peripherals/timer/drevik_timer.h"
#include "peripherals/uart/drevik_uart.h"
#include "peripherals/vga/brisa_vga.h"
#include "peripherals/visualisation/brisa_visualisation.h"
#include "peripherals/watchdog/drevik_watchdog.h"
#include "platform/crb410/crb410.h"
#include "platform/idau_labeller/idau_labeller.h"
#include "platform/memory_protection_controller/memory_protection_controller.h"
#include "platform/or_gate/or_gate.h"
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "platform/ram_device/ram_device.h"
#include "platform/secure_control/secure_control.h"
#include "platform/security_modifier/security_modifier.h"
#include "platform/signal_logger/signal_logger.h"
#include "platform/signal_router/signal_router.h"
#include "platform/touch_screen/touch_screen.h"
#include "platform/warning_memory/warning_memory.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using C = Component__Tolv_Brisa;
using namespace kestel::parameter_table;

constexpr ParameterDef kParameters[] = {
    {0x10000001, "cpu_name", DEXAM_PARAM_STRING, "CPU name to be displayed in the DIVU window title", false, kMin,
     kMax, 0, "", parameterField<&C::cpu_name>},
    {0x10000000, "SCC_ID.AN", DEXAM_PARAM_INT, "SCC_ID[15:4], Primary part number i.e. Application Note number",
     false, 0, 4095, 0, "0x0", parameterField<&C::SCC_ID_AN>},
    {0x1000000C, "SCC_ID.Variant", DEXAM_PARAM_INT, "SCC_ID[23:20], X in the FGPA version 'rXpY'", false, 0, 15, 0,
     "0x0", parameterField<&C::SCC_ID_Variant>},
    {0x1000000D, "SCC_ID.Revision", DEXAM_PARAM_INT, "SCC_ID[3:0], Y in the FGPA version 'rXpY'", false, 0, 15, 1,
     "0x1", parameterField<&C::SCC_ID_Revision>},
    {0x1000000E, "ostra_systemcontrol.cpu0wait", DEXAM_PARAM_BOOL, "Whether to hold cpu0 in reset at boot", false,
     kMin, kMax, 0, "false", parameterField<&C::cpu0wait>},
    {0x1000000F, "ostra_systemcontrol.cpu1wait", DEXAM_PARAM_BOOL, "Whether to hold cpu1 in reset at boot", false,
     kMin, kMax, 1, "true", parameterField<&C::cpu1wait>},
    {0x10000010, "platform_type", DEXAM_PARAM_INT, "0:Original Brisa ; 1:Nimbra (cut-down CRB-410) ; 2:Full CRB-410",
     false, 0, 2, 0, "0", parameterField<&C::platform_type>},
    {0x10000011, "extra_psram", DEXAM_PARAM_BOOL, "Increases PSRAM to 32Mb", false, kMin, kMax, 0, "false",
     parameterField<&C::extra_psram>},
    {0x10000012, "DISABLE_GATING", DEXAM_PARAM_BOOL, "Disable Memory gating logic", false, kMin, kMax, 1, "true",
     parameterField<&C::DISABLE_GATING>},
    {0x10000013, "NSC_CFG_0", DEXAM_PARAM_BOOL, "Whether 0x10000000..0x1FFFFFFF is non-secure-callable", false, kMin,
     kMax, 0, "false", parameterField<&C::NSC_CFG_0>},
    {0x10000014, "NSC_CFG_1", DEXAM_PARAM_BOOL, "Whether 0x30000000..0x3FFFFFFF is non-secure-callable", false, kMin,
     kMax, 0, "false", parameterField<&C::NSC_CFG_1>},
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
    {0x1000001D, "GPIO_test_enable", DEXAM_PARAM_BOOL, "Enable GPIO connection test", false, kMin, kMax, 0, "false",
     parameterField<&C::GPIO_test_enable>},
};

// Filter rows (kestel::filter_rows). Bit 31 of the id: the board sets the value; bit 30: the
// board passes one of its own parameters down. Either bit keeps the child's copy out of every
// listing; a row with neither is republished with the board's description and default.
using namespace kestel::filter_rows;

constexpr const char* kGatingText = "Disable Memory gating logic";
constexpr ParameterOverride kMul = num(
    "mul", 0x90000003, "Clock Rate Multiplier. This parameter is not exposed via Dexam and can only be set in Marn",
    kMin, kMax, 1, "1");
constexpr ParameterOverride kGatingBoundOff = bit("DISABLE_GATING", 0x50000012, kGatingText, 0);
constexpr ParameterOverride kGatingBoundOn = bit("DISABLE_GATING", 0x50000012, kGatingText, 1);
constexpr ParameterOverride kGatingSet = bit("DISABLE_GATING", 0x90000012, kGatingText, 0);
constexpr ParameterOverride kNsc0 = bit("NSC_CFG_0", 0x50000013, "Whether 0x10000000..0x1FFFFFFF is non-secure-callable", 0);
constexpr ParameterOverride kNsc1 = bit("NSC_CFG_1", 0x50000014, "Whether 0x30000000..0x3FFFFFFF is non-secure-callable", 0);
constexpr ParameterOverride kPlatformCrb = num("platform_type", 0x50000010, "0:Brisa ; 1:Nimbra ; 2:CRB-410", 0, 2, 0, "0");
constexpr ParameterOverride kBlkCfg = num("BLK_CFG", 0x90000020, "Block size configuration", 0, 15, 3, "0x3");
constexpr ParameterOverride kBlkMax =
    num("BLK_MAX", 0x90000021, "Maximum block index configuration", 1, 134217727, 65535, "0xFFFF");
constexpr ParameterOverride kGateResp = num(
    "GATE_RESP", 0x90000022, "Response on data AHB when accessed during programming lock: 0 = wait, 1 = bus error", 0,
    1, 0, "0x0");
constexpr ParameterOverride kPortEnable = num(
    "PORTx_ENABLE", 0x90000023,
    "Enable (1) or disable (0) port x (where x is between 0-15): enable = 1, disable = 0", 0, 65535, 65535, "0xFFFF");

constexpr ParameterOverride kClockFilter[] = {kMul};
constexpr ParameterOverride kVisualisationFilter[] = {
    text("cpu_name", 0x50000001, "CPU name displayed in window title", "")};
constexpr ParameterOverride kVgaFilter[] = {
    num("SCC_ID.AN", 0x50000000, "SCC_ID[15:4], Primary part number i.e. Application Note number", 0, 4095, 0, "0x0"),
    num("SCC_ID.Revision", 0x5000000D, "SCC_ID[3:0], Y in the FGPA version 'rXpY'", 0, 15, 1, "0x1"),
    num("SCC_ID.Variant", 0x5000000C, "SCC_ID[23:20], X in the FGPA version 'rXpY'", 0, 15, 0, "0x0"),
};
constexpr ParameterOverride kStubFilter[] = {
    num("fill1", 0x9000001E,
        "Fill pattern 1, initialise memory at start of simulation with alternating fill1, fill2 pattern", kMin, kMax,
        3755990991, "0xdfdfdfcf"),
    num("fill2", 0x9000001F,
        "Fill pattern 2, initialise memory at start of simulation with alternating fill1, fill2 pattern", kMin, kMax,
        3487555551, "0xcfdfdfdf"),
};
constexpr ParameterOverride kWarningFilter[] = {
    bit("warn_on_reads", 0x90000006, "Warn on reads", 1),
    bit("warn_on_writes", 0x90000007, "Warn on writes", 1),
    text("warning", 0x90000008, "Warning string", "Invalid access"),
};
constexpr ParameterOverride kGpioTestFilter[] = {
    bit("GPIO_test_enable", 0x5000001D, "Enable GPIO connection test", 0)};
constexpr ParameterOverride kCrb410Filter[] = {
    kGatingBoundOn,
    kNsc0,
    kNsc1,
    bit("extra_psram", 0x50000011, "Increases PSRAM to 32Mb", 0),
    kPlatformCrb,
    bit("ostra_systemcontrol.cpu0wait", 0x5000000E, "Whether to hold cpu0 in reset at boot", 0),
    bit("ostra_systemcontrol.cpu1wait", 0x5000000F, "Whether to hold cpu1 in reset at boot", 0),
    num("APBPPCEXP_DIS0", 0x50000015, VP_EXPANSION_TEXT(APB, 0), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS1", 0x50000016, VP_EXPANSION_TEXT(APB, 1), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS2", 0x50000017, VP_EXPANSION_TEXT(APB, 2), 0, 65535, 0, "0x0000"),
    num("APBPPCEXP_DIS3", 0x50000018, VP_EXPANSION_TEXT(APB, 3), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS0", 0x50000019, VP_EXPANSION_TEXT(AHB, 0), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS1", 0x5000001A, VP_EXPANSION_TEXT(AHB, 1), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS2", 0x5000001B, VP_EXPANSION_TEXT(AHB, 2), 0, 65535, 0, "0x0000"),
    num("AHBPPCEXP_DIS3", 0x5000001C, VP_EXPANSION_TEXT(AHB, 3), 0, 65535, 0, "0x0000"),
};
constexpr ParameterOverride kSecureControlFilter[] = {
    kGatingBoundOff, kNsc0, kNsc1,
    bit("extra_psram", 0x50000011, "Increases are covered by PSRAM security gate to 32Mb", 0), kPlatformCrb};
constexpr ParameterOverride kBrisaMpcFilter[] = {kBlkCfg, kBlkMax, kGateResp, kGatingSet};
constexpr ParameterOverride kMpcFilter[] = {kBlkCfg, kBlkMax, kGateResp, kGatingBoundOff};
constexpr ParameterOverride kPpcFilter[] = {kGatingBoundOff, kPortEnable};
constexpr ParameterOverride kMonitorFilter[] = {bit(
    "match_access_width", 0x90000024, "Fail store-exclusive if not the same access width as load-exclusive", 0)};
constexpr ParameterOverride kSecurityModifierFilter[] = {
    num("behaviour_ns_to_s", 0x10000025,
        "Behaviour for NS transactions to S space : 0:block 1:transmit 2:convert to S", kMin, kMax, 0, "0"),
    num("behaviour_s_to_ns", 0x90000026,
        "Behaviour for S transactions to NS space : 0:block 1:transmit 2:convert to NS", kMin, kMax, 1, "1"),
};
constexpr ParameterOverride kRouterFilter[] = {
    num("platform_type", 0x50000010, "0:Brisa ; 1:Nimbra", 0, 2, 0, "0")};

// Values handed to the children.
const C& board(const TableComponent& t) { return static_cast<const C&>(t); }
uint64_t brisaMpcGating(const TableComponent& t) { return board(t).DISABLE_GATING || board(t).platform_type == 0; }
template <uint32_t C::*Disabled>
uint64_t portsEnabled(const TableComponent& t) {
    return (board(t).*Disabled ^ 0xFFFFu) & 0xFFFFFFFFu;
}

constexpr FixedChildParameter own(const char* name) { return {name, nullptr, name}; }
constexpr FixedChildParameter kSlowClock[] = {{"mul", "50"}};
constexpr FixedChildParameter kFastClock[] = {{"mul", "25000000"}};
constexpr FixedChildParameter kVisualisationValues[] = {own("cpu_name")};
constexpr FixedChildParameter kVgaValues[] = {own("SCC_ID.AN"), own("SCC_ID.Variant"), own("SCC_ID.Revision")};
constexpr FixedChildParameter kStubValues[] = {{"fill1", "0"}, {"fill2", "0"}};
constexpr FixedChildParameter kWarningValues[] = {
    {"warning", "Attempted to access unmapped peripheral address, Read As Zero and Write Ignored."},
    {"warn_on_reads", "1"},
    {"warn_on_writes", "1"}};
constexpr FixedChildParameter kGpioTestValues[] = {own("GPIO_test_enable")};
constexpr FixedChildParameter kCrb410Values[] = {
    own("NSC_CFG_0"),      own("NSC_CFG_1"),      own("DISABLE_GATING"), own("extra_psram"),
    own("platform_type"),  own("APBPPCEXP_DIS0"), own("APBPPCEXP_DIS1"), own("APBPPCEXP_DIS2"),
    own("APBPPCEXP_DIS3"), own("AHBPPCEXP_DIS0"), own("AHBPPCEXP_DIS1"), own("AHBPPCEXP_DIS2"),
    own("AHBPPCEXP_DIS3"), own("ostra_systemcontrol.cpu0wait"), own("ostra_systemcontrol.cpu1wait")};
constexpr FixedChildParameter kSecureControlValues[] = {own("NSC_CFG_0"), own("NSC_CFG_1"), own("DISABLE_GATING"),
                                                        own("extra_psram"), own("platform_type")};
constexpr FixedChildParameter kBrisaMpcValues[] = {
    {"BLK_CFG", "3"}, {"BLK_MAX", "1023"}, {"GATE_RESP", "0"}, {"DISABLE_GATING", nullptr, nullptr, brisaMpcGating}};
constexpr FixedChildParameter kMpcLargeValues[] = {
    {"BLK_CFG", "3"}, {"BLK_MAX", "1023"}, {"GATE_RESP", "0"}, own("DISABLE_GATING")};
constexpr FixedChildParameter kMpcSmallValues[] = {
    {"BLK_CFG", "3"}, {"BLK_MAX", "255"}, {"GATE_RESP", "0"}, own("DISABLE_GATING")};
#define VP_PPC_VALUES(table, field) \
    constexpr FixedChildParameter table[] = {own("DISABLE_GATING"), {"PORTx_ENABLE", nullptr, nullptr, portsEnabled<field>}}
VP_PPC_VALUES(kAhbPpc0Values, &C::AHBPPCEXP_DIS0);
VP_PPC_VALUES(kAhbPpc1Values, &C::AHBPPCEXP_DIS1);
VP_PPC_VALUES(kApbPpc0Values, &C::APBPPCEXP_DIS0);
VP_PPC_VALUES(kApbPpc1Values, &C::APBPPCEXP_DIS1);
VP_PPC_VALUES(kApbPpc2Values, &C::APBPPCEXP_DIS2);
#undef VP_PPC_VALUES
constexpr FixedChildParameter kMonitorValues[] = {{"match_access_width", "1"}};
// behaviour_ns_to_s is republished: its filter default (0) reaches the child only when the
// instantiation values do not name it. A secure DMA access to a target labelled non-secure is
// converted on every platform type: nothing answers the IDAU, so every target is labelled
// non-secure, and blocking would refuse every transfer of a DMA left secure.
constexpr FixedChildParameter kSecurityModifierValues[] = {{"behaviour_ns_to_s", "0", nullptr, nullptr, true},
                                                           {"behaviour_s_to_ns", "2"}};
constexpr FixedChildParameter kRouterValues[] = {own("platform_type")};

using kestel::newClockDividerFactory;
using kestel::newTelnetTerminal_Factory;
using peripherals::Drevik_DualTimer_ComponentFactory;
using peripherals::Drevik_Timer_ComponentFactory;
using peripherals::Drevik_Watchdog_ComponentFactory;
using pv::newBusDecoderFactory;
using pv::newPVBusExclusiveMonitorFactory;
constexpr auto kRam = RAMDevice_ComponentFactoryClass;
constexpr auto kOrGate = OrGate_ComponentFactoryClass;
constexpr auto kRouter = PVBusRouter_ComponentFactoryClass;
constexpr auto kMpc = Ostra_MemoryProtectionController_ComponentFactoryClass;
constexpr auto kPpc = Ostra_PeripheralProtectionController_ComponentFactoryClass;

constexpr SubInstanceDef kChildren[] = {
    {"brisa_audio", newBrisa_AudioFactory, {}, {}},
    {"touchscreen_interface", Brisa_TouchScreen_ComponentFactoryClass, {}, {}},
    {"clock50Hz", newClockDividerFactory, kClockFilter, kSlowClock},
    {"clockdivider", newClockDividerFactory, kClockFilter, kFastClock},
    {"qs517_ssp_brisa", newQS517_SSP_BrisaFactory, {}, {}},
    {"UART2", newDrevik_UARTFactory, {}, {}},
    {"UART1", newDrevik_UARTFactory, {}, {}},
    {"brisa_visualisation", newBrisa_VisualisationFactory, kVisualisationFilter, kVisualisationValues},
    {"brisa_lcd", newBrisa_LCDFactory, {}, {}},
    {"fpga_sysctrl", newFPGA_SysCtrlFactory, {}, {}},
    {"telnetterminal0", newTelnetTerminal_Factory, {}, {}},
    {"telnetterminal1", newTelnetTerminal_Factory, {}, {}},
    {"telnetterminal2", newTelnetTerminal_Factory, {}, {}},
    {"PSRAM_Q5", kRam, {}, {}},
    {"UART0", newDrevik_UARTFactory, {}, {}},
    {"brisa_timer1", Drevik_Timer_ComponentFactory, {}, {}},
    {"VGA_interface", newBrisa_VGAFactory, kVgaFilter, kVgaValues},
    {"drevik_sysctrl", newDrevik_SysCtrlFactory, {}, {}},
    {"GPIO1", newDrevik_GPIOFactory, {}, {}},
    {"drevik_watchdog", Drevik_Watchdog_ComponentFactory, {}, {}},
    {"brisa_timer0", Drevik_Timer_ComponentFactory, {}, {}},
    {"GPIO0", newDrevik_GPIOFactory, {}, {}},
    {"brisa_drevik_dualtimer", Drevik_DualTimer_ComponentFactory, {}, {}},
    {"PSRAM", kRam, {}, {}},
    {"ssram2", kRam, {}, {}},
    {"ssram1", kRam, {}, {}},
    {"stub0", kRam, kStubFilter, kStubValues},
    {"stub1", kRam, kStubFilter, kStubValues},
    {"stub_i2c1", kRam, kStubFilter, kStubValues},
    {"stub_i2s", kRam, kStubFilter, kStubValues},
    {"stub_spi0", kRam, kStubFilter, kStubValues},
    {"stub_spi2", kRam, kStubFilter, kStubValues},
    {"pvbusdecoder", newBusDecoderFactory, {}, {}},
    {"uart_overflows_or_gate", kOrGate, {}, {}},
    {"expansion_warning_memory", WarningMemory_ComponentFactoryClass, kWarningFilter, kWarningValues},
    {"smsc_91c111", kestel::newSMSC_Factory, {}, {}},
    {"hostbridge", kestel::HostBridgeComponentFactory, {}, {}},
    {"brisa_peripherals", newBusDecoderFactory, {}, {}},
    {"ostra_peripherals_expansion1", newBusDecoderFactory, {}, {}},
    {"GPIO2", newDrevik_GPIOFactory, {}, {}},
    {"GPIO3", newDrevik_GPIOFactory, {}, {}},
    {"gpio_0_or_2", kOrGate, {}, {}},
    {"gpio_1_or_3", kOrGate, {}, {}},
    {"GPIO_connection_test", newGPIO_Connection_TestFactory, kGpioTestFilter, kGpioTestValues},
    {"crb410", CRB410_ComponentFactoryClass, kCrb410Filter, kCrb410Values},
    {"brisa_secure_control_register_block", Brisa_SecureCtrl_ComponentFactoryClass, kSecureControlFilter,
     kSecureControlValues},
    {"brisa_mpc_ostra_ssram1", kMpc, kBrisaMpcFilter, kBrisaMpcValues},
    {"mpc_ostra_ssram1", kMpc, kMpcFilter, kMpcLargeValues},
    {"mpc_ostra_ssram2", kMpc, kMpcFilter, kMpcSmallValues},
    {"mpc_ostra_ssram3", kMpc, kMpcFilter, kMpcSmallValues},
    {"ahb_ppc_ostra_expansion0", kPpc, kPpcFilter, kAhbPpc0Values},
    {"ahb_ppc_ostra_expansion1", kPpc, kPpcFilter, kAhbPpc1Values},
    {"apb_ppc_ostra_expansion0", kPpc, kPpcFilter, kApbPpc0Values},
    {"apb_ppc_ostra_expansion1", kPpc, kPpcFilter, kApbPpc1Values},
    {"apb_ppc_ostra_expansion2", kPpc, kPpcFilter, kApbPpc2Values},
    {"exclusive_monitor_decoder", newBusDecoderFactory, {}, {}},
    {"exclusive_monitor_switch_extra_psram_brisa", kRouter, {}, {}},
    {"exclusive_monitor_switch_extra_psram_ostra", kRouter, {}, {}},
    {"exclusive_monitor_decoder_brisa", newBusDecoderFactory, {}, {}},
    {"ostra_customer_ext_decoder", newBusDecoderFactory, {}, {}},
    {"exclusive_monitor_decoder_ostra", newBusDecoderFactory, {}, {}},
    {"exclusive_monitor_decode_extra_psram_brisa", newBusDecoderFactory, {}, {}},
    {"exclusive_monitor_decode_extra_psram_ostra", newBusDecoderFactory, {}, {}},
    {"exclusive_squasher", PVBusExclusiveSquasher_ComponentFactoryClass, {}, {}},
    {"exclusive_monitor_psram", newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"exclusive_monitor_psram_ostra", newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"exclusive_monitor_zbtsram1", newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"exclusive_monitor_zbtsram2", newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"brisa_exclusive_monitor_zbtsram1", newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"brisa_exclusive_monitor_zbtsram2", newPVBusExclusiveMonitorFactory, kMonitorFilter, kMonitorValues},
    {"dma0_securitymodifier", SecurityModifier_ComponentFactoryClass, kSecurityModifierFilter, kSecurityModifierValues},
    {"dma1_securitymodifier", SecurityModifier_ComponentFactoryClass, kSecurityModifierFilter, kSecurityModifierValues},
    {"dma2_securitymodifier", SecurityModifier_ComponentFactoryClass, kSecurityModifierFilter, kSecurityModifierValues},
    {"dma3_securitymodifier", SecurityModifier_ComponentFactoryClass, kSecurityModifierFilter, kSecurityModifierValues},
    {"dma0_idau_labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"dma1_idau_labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"dma2_idau_labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"dma3_idau_labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"dma0", QD634_DMAC_ComponentFactoryClass, {}, {}},
    {"dma1", QD634_DMAC_ComponentFactoryClass, {}, {}},
    {"dma2", QD634_DMAC_ComponentFactoryClass, {}, {}},
    {"dma3", QD634_DMAC_ComponentFactoryClass, {}, {}},
    {"platform_bus_switch", kRouter, {}, {}},
    {"platform_switch_dma0", kRouter, {}, {}},
    {"platform_switch_dma1", kRouter, {}, {}},
    {"brisa_busdecoder", newBusDecoderFactory, {}, {}},
    {"ostra_busdecoder", newBusDecoderFactory, {}, {}},
    {"mem_switch_extra_psram_brisa", kRouter, {}, {}},
    {"mem_switch_extra_psram_ostra", kRouter, {}, {}},
    {"brisa_extra_psram_busdecoder", newBusDecoderFactory, {}, {}},
    {"ostra_extra_psram_busdecoder", newBusDecoderFactory, {}, {}},
    {"ostra_psram_pvbusdecoder", newBusDecoderFactory, {}, {}},
    {"dbgen_or_gate", kOrGate, {}, {}},
    {"niden_or_gate", kOrGate, {}, {}},
    {"spiden_or_gate", kOrGate, {}, {}},
    {"spniden_or_gate", kOrGate, {}, {}},
    {"cpu_wait_or_gate_0", kOrGate, {}, {}},
    {"cpu_wait_or_gate_1", kOrGate, {}, {}},
    {"nmi_or_gate", kOrGate, {}, {}},
    {"signal_router", SignalRouter_ComponentFactoryClass, kRouterFilter, kRouterValues},
    {"logger", SignalLogger_ComponentFactoryClass, {}, {}},
};
#undef VP_EXPANSION_TEXT

// The parameters that decide what the board is: the subsystem and its bus routes, the PSRAM
// mappings, the memory and peripheral gates and the security map, and the GPIO test's wiring.
// A checkpoint restores only into a board built with the values it was saved with.
constexpr const char* kShapingParameters[] = {
    "platform_type",  "extra_psram",    "DISABLE_GATING", "NSC_CFG_0",      "NSC_CFG_1",
    "APBPPCEXP_DIS0", "APBPPCEXP_DIS1", "APBPPCEXP_DIS2", "APBPPCEXP_DIS3", "AHBPPCEXP_DIS0",
    "AHBPPCEXP_DIS1", "AHBPPCEXP_DIS2", "AHBPPCEXP_DIS3", "GPIO_test_enable"};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Tolv_Brisa(n, c, p);
}

// Built on first use, after every table of the program is in place (the fabric's are in
// another file).
const ComponentDef& boardDefinition() {
    static const ComponentDef def{"Tolv_Brisa", "11.3.30", "Brisa DUT", "System", kParameters, kChildren, make,
                                  kBoardConnections, kBoardAddressMap};
    return def;
}

kestel::ComponentFactory* newBoardFactory() { return newTolv_Brisa_ComponentFactoryClass(); }
const kestel::FactoryRegistration kRegistration{"Tolv_Brisa", newBoardFactory};

} // namespace

extern const TableComponentDef kBoardFrame;
const TableComponentDef kBoardFrame{boardDefinition(), {}, {}, false, {nullptr, nullptr, 0, false}, true,
                                    kShapingParameters};

const ComponentDef& Component__Tolv_Brisa::definition() { return boardDefinition(); }

kestel::ComponentFactory* newTolv_Brisa_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(boardDefinition());
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
