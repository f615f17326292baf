/*
 * Decides for each access on sixteen bus paths whether it passes, is ignored or aborts. Each path
 * runs through a child bus modifier whose control port calls MapperControl::answer and so
 * decide(), which weighs the access's attributes against the parameters and the configuration
 * words. Decisions can be kept, so a change of the security or privilege word, or of the IDAU
 * regions, first tells the affected ports' controls that their mapping is changing.
 */
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"

#include "bus/bus_router.h"
#include "framework/component_catalogue.h"
#include "platform/fabric/frame_steps.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Ostra_PeripheralProtectionController;
using ValueStatePort = Tolv_Brisa_Orvel_Q5__ValueState;
using Value64Port = Tolv_Brisa_Orvel_Q5__Value_64;
using namespace kestel::parameter_table;

// Both integer parameters hold one bit per port: PORTx_ENABLE at 0xFFFE disables port 0 alone.
constexpr ParameterDef kParameters[] = {
    {0x1000002e, "NONSEC_MASK", DEXAM_PARAM_INT,
     "16-bit wide mask for security checking of ports: 0 = check, 1 = mask", false, 0, 0xFFFF, 0, "0x0000",
     parameterField<&D::exemptMask>},
    {0x10000012, "DISABLE_GATING", DEXAM_PARAM_BOOL, "Disable Memory gating logic", false, kMin, kMax, 0, "false",
     parameterField<&D::gatingDisabled>},
    {0x10000023, "PORTx_ENABLE", DEXAM_PARAM_INT,
     "Enable (1) or disable (0) port x (where x is between 0-15): enable = 1, disable = 0", false, 0, 0xFFFF, 0xFFFF,
     "0xFFFF", parameterField<&D::portEnable>},
};

// The child's name must match the one PPC_PATH builds: for port 3 both give bus_mapper3, whose
// control side is wired to mapper_control[3].
#define PPC_MAPPER(k) {"bus_mapper" #k, PVBusModifier_ComponentFactoryClass, {}, {}}
constexpr SubInstanceDef kChildren[] = {
    PPC_MAPPER(0),  PPC_MAPPER(1),  PPC_MAPPER(2),  PPC_MAPPER(3),  PPC_MAPPER(4),  PPC_MAPPER(5),
    PPC_MAPPER(6),  PPC_MAPPER(7),  PPC_MAPPER(8),  PPC_MAPPER(9),  PPC_MAPPER(10), PPC_MAPPER(11),
    PPC_MAPPER(12), PPC_MAPPER(13), PPC_MAPPER(14), PPC_MAPPER(15),
};
#undef PPC_MAPPER

// Port k's only way from pvbus_s[k] to pvbus_m[k] is through bus_mapperk, which asks the
// controller about each access.
#define PPC_PATH(k)                                                                                    \
    {"self.pvbus_s[" #k "]", "bus_mapper" #k ".pvbus_s"}, {"bus_mapper" #k ".pvbus_m", "self.pvbus_m[" #k "]"}, \
        {"bus_mapper" #k ".control", "self.mapper_control[" #k "]"}
constexpr ConnectionDef kWires[] = {
    PPC_PATH(0),  PPC_PATH(1),  PPC_PATH(2),  PPC_PATH(3),  PPC_PATH(4),  PPC_PATH(5),  PPC_PATH(6),  PPC_PATH(7),
    PPC_PATH(8),  PPC_PATH(9),  PPC_PATH(10), PPC_PATH(11), PPC_PATH(12), PPC_PATH(13), PPC_PATH(14), PPC_PATH(15),
};
#undef PPC_PATH

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Ostra_PeripheralProtectionController", "11.3.30",
                              "Ostra Subsystem Peripheral Protection Controller", "Peripheral", kParameters,
                              kChildren, make, kWires};
const TableComponentDef kFrame{kComponent, {}, {}, true};
const kestel::FactoryRegistration kRegistration{"Ostra_PeripheralProtectionController",
                                                Ostra_PeripheralProtectionController_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* Ostra_PeripheralProtectionController_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

std::span<const kestel::PortDef<D>> D::portTable() {
    // Static because the returned span refers to these rows and would dangle if they ended with
    // the call.
    static const kestel::PortDef<D> rows[] = {
        {"idau_invalidate_region", "Value_64", kestel::portMember<&D::idau_invalidate_region>,
         kestel::serves<&D::idau_invalidate_region, &Value64Port::setValue, &D::invalidateRegion>},
        {"cfg_nonsec", "ValueState", kestel::portMember<&D::cfg_nonsec>,
         kestel::serves<&D::cfg_nonsec, &ValueStatePort::setValue, &D::setNonSecure, &ValueStatePort::getValue,
                        &D::nonSecure>},
        {"cfg_ap", "ValueState", kestel::portMember<&D::cfg_ap>,
         kestel::serves<&D::cfg_ap, &ValueStatePort::setValue, &D::setUnprivileged, &ValueStatePort::getValue,
                        &D::unprivileged>},
        {"cfg_sec_resp", "ValueState", kestel::portMember<&D::cfg_sec_resp>,
         kestel::serves<&D::cfg_sec_resp, &ValueStatePort::setValue, &D::setResponse, &ValueStatePort::getValue,
                        &D::response>},
        {"pvbus_m", "PVBus", kestel::portMember<&D::pvbus_m>, nullptr, D::kPorts},
        {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>, nullptr, D::kPorts},
        {"ppc_irq", "StateSignal", kestel::portMember<&D::ppc_irq>},
        {"mapper_control", "PVBusMapperControl", kestel::portMember<&D::controls_>, &D::serveControl, D::kPorts, true},
    };
    return rows;
}

void D::serveControl(D& self, std::size_t k) {
    // Owner and port are filled in before remap is bound, since answer() follows owner unchecked.
    self.controls_[k].owner = &self;
    self.controls_[k].port = static_cast<unsigned>(k);
    self.controls_[k].remap.bindMember<&MapperControl::answer>(&self.controls_[k]);
}

D::Component__Ostra_PeripheralProtectionController(const std::string& name, kestel::SimulationContext* context,
                                                   const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    fabric::constructFrame<D>(*this, portTable());
}

void D::initBody() {
    TableComponent::initBody();
    // Decisions kept for a port whose configuration this clears do not survive it.
    updateConfiguration(nonSecure_, 0);
    updateConfiguration(unprivileged_, 0);
    // Set without telling the controls, as in setResponse: decide() reads this word only for a
    // refusal, and a refused route is invalidated, so no kept decision rests on it.
    response_ = 0;
}

void D::updateConfiguration(uint32_t& word, uint32_t value) {
    // Only ports whose bit differs lose their decisions: going from 0x5 to 0x6 gives 0x3, so ports
    // 0 and 1 are told and port 2 keeps its own. Bits above 15 are stored but belong to no port.
    const uint32_t changed = word ^ value;
    for (unsigned k = 0; k < kPorts; ++k)
        if (changed & (1u << k)) controls_[k].allBusMapChanging();
    word = value;
}

void D::invalidateRegion(uint64_t) {
    for (unsigned k = 0; k < kPorts; ++k) controls_[k].allBusMapChanging();
}

// Reads of the access: debug (flags bit 18), non-secure (bit 11), privileged (bit 10) and the
// IDAU label; nothing else. The master keeps a route under the access's whole attribute set,
// so a decision made for one security or privilege never serves another.
uint32_t D::decide(unsigned k, pv::RemapRequest& request) {
    const uint32_t bit = 1u << k;
    // A result of 0 lets the access through. This test comes first, so an exempt port passes
    // accesses even when its PORTx_ENABLE bit is clear.
    if (gatingDisabled || (exemptMask & bit) != 0) return 0;
    const pv::TransactionAttributes& a = request.getAttributes();
    // Debug accesses pass ahead of the enable and security tests, so they reach a disabled port
    // and never raise the interrupt.
    if (a.isDebug()) return 0;
    // A disabled port ignores the access without an interrupt, whatever the response word says.
    if ((portEnable & bit) == 0) return pv::RemapIgnore;
    const bool portNonSecure = (nonSecure_ & bit) != 0;
    const bool portUnprivileged = (unprivileged_ & bit) != 0;
    // Security must match both ways, so a secure access to a non-secure port is refused as well.
    // With nonSecure_ at 0x4 and unprivileged_ at 0, port 2 takes only privileged non-secure
    // accesses for which idauLabel() is false, while the other ports take only privileged secure
    // ones.
    const bool refused = (a.isNonSecure() && a.idauLabel()) || a.isNonSecure() != portNonSecure ||
                         (!a.isPrivileged() && !portUnprivileged);
    if (!refused) return 0;
    ppc_irq.setValue(kestel::Signal::Set);
    // Each refused access is decided afresh, so each one raises the interrupt.
    request.setInvalidateRoute();
    // Only bit 0 of the response word counts: 0x2 still has the access ignored, 0x3 aborts it. The
    // interrupt is raised in both cases.
    return (response_ & 1) ? pv::RemapAbort : pv::RemapIgnore;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
