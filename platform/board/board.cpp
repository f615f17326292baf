#include "platform/board/board.h"

#include "framework/port_table.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

extern const TableComponentDef kBoardFrame;

namespace {

using C = Component__Tolv_Brisa;
using RouterControl = Tolv_Brisa_Orvel_Q5__PVBusRouterControl;
using kestel::portMember;
using kestel::serves;

// Publication order. The board serves only the three router controls; the fabric tables join
// every other port to the children.
const kestel::PortDef<C> kPorts[] = {
    {"pvbus", "PVBus", portMember<&C::pvbus>},
    {"master_clock", "ClockSignal", portMember<&C::master_clock>},
    {"IRQ0", "Signal", portMember<&C::IRQ0>, nullptr, 128},
    {"IRQ1", "Signal", portMember<&C::IRQ1>, nullptr, 128},
    {"NMI", "Signal", portMember<&C::NMI>},
    {"ticks", "InstructionCount", portMember<&C::ticks>},
    {"dbgen_out", "Signal", portMember<&C::dbgen_out>},
    {"niden_out", "Signal", portMember<&C::niden_out>},
    {"spiden_out", "Signal", portMember<&C::spiden_out>},
    {"spniden_out", "Signal", portMember<&C::spniden_out>},
    {"cpuwait_out", "Signal", portMember<&C::cpuwait_out>, nullptr, 2},
    {"wicenable_out", "Signal", portMember<&C::wicenable_out>, nullptr, 2},
    {"warm_reset_out", "Signal", portMember<&C::warm_reset_out>},
    {"po_reset_out", "Signal", portMember<&C::po_reset_out>},
    {"warm_reset_pulsed", "Signal", portMember<&C::warm_reset_pulsed>},
    {"po_reset_pulsed", "Signal", portMember<&C::po_reset_pulsed>, nullptr, 2},
    {"initsvtor", "Value", portMember<&C::initsvtor>, nullptr, 2},
    {"lockup", "Signal", portMember<&C::lockup>, nullptr, 2},
    {"sysresetreq", "Signal", portMember<&C::sysresetreq>, nullptr, 2},
    {"external_warm_reset_request", "Signal", portMember<&C::external_warm_reset_request>},
    {"sleeping", "Signal", portMember<&C::sleeping>, nullptr, 2},
    {"po_reset", "Signal", portMember<&C::po_reset>},
    {"warm_reset", "Signal", portMember<&C::warm_reset>},
    {"idau", "PVBus", portMember<&C::idau>},
    {"idau_invalidate_region", "Value_64", portMember<&C::idau_invalidate_region>},
    {"cpu_halt_test", "Signal", portMember<&C::cpu_halt_test>},
    {"filter_platform_type", "PVBusRouterControl", portMember<&C::filter_platform_type>,
     serves<&C::filter_platform_type, &RouterControl::filter, &C::filterPlatformType>},
    {"filter_extra_psram_brisa", "PVBusRouterControl", portMember<&C::filter_extra_psram_brisa>,
     serves<&C::filter_extra_psram_brisa, &RouterControl::filter, &C::filterExtraPsramBrisa>},
    {"filter_extra_psram_ostra", "PVBusRouterControl", portMember<&C::filter_extra_psram_ostra>,
     serves<&C::filter_extra_psram_ostra, &RouterControl::filter, &C::filterExtraPsramOstra>},
};

} // namespace

Component__Tolv_Brisa::Component__Tolv_Brisa(const std::string& name, kestel::SimulationContext* context,
                                             const kestel::Params& params)
    : TableComponent(name, context, params, kBoardFrame) {
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    kestel::publishPorts(*this, kPorts);
    constructSubInstances();
    connectTables();
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
