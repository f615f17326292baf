#include "platform/access_control_gate/access_control_gate.h"

#include "bus/bus_router.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using G = Component__Ostra_AccessControlGate;
using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;
// A power policy unit reports 1 << mode in the low 8 bits of its status; mode 6 is on.
constexpr uint32_t kStatusField = 0xFF;
constexpr uint32_t kOn = 0x40;

constexpr ParameterDef kParameters[] = {
    {0x1000003E, "enabled", veyapi::DEXAM_PARAM_BOOL,
     "Enable the ACG. If disabled, will let all transactions through without side effects.", false, kMin, kMax, 1,
     "true", parameterField<&G::enabled>},
};

constexpr SubInstanceDef kSubInstances[] = {{"bus_mapper", PVBusModifier_ComponentFactoryClass, {}, {}}};
constexpr ConnectionDef kConnections[] = {
    {"self.pvbus_s", "bus_mapper.pvbus_s"},
    {"bus_mapper.pvbus_m", "self.pvbus_m"},
};

using Value = Tolv_Brisa_Orvel_Q5__Value;
const kestel::PortDef<G> kPorts[] = {
    {"pvbus_m", "PVBus", kestel::portMember<&G::pvbus_m>},
    {"wake_request", "Signal", kestel::portMember<&G::wake_request>},
    {"pvbus_s", "PVBus", kestel::portMember<&G::pvbus_s>},
    {"master_ppuhwstat", "Value", kestel::portMember<&G::master_ppuhwstat>,
     kestel::serves<&G::master_ppuhwstat, &Value::setValue, &G::masterStatus>},
    {"slave_ppuhwstat", "Value", kestel::portMember<&G::slave_ppuhwstat>,
     kestel::serves<&G::slave_ppuhwstat, &Value::setValue, &G::slaveStatus>},
    {"ext_gate", "Signal", kestel::portMember<&G::ext_gate>,
     kestel::serves<&G::ext_gate, &kestel::Signal::setValue, &G::extGateChanged>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Ostra_AccessControlGate(n, c, p);
}

const ComponentDef kAcg{"Ostra_AccessControlGate", "11.3.30", "Ostra Subsystem Access Control Gate", "Other",
                        kParameters, kSubInstances, make, kConnections};
const TableComponentDef kFrame{kAcg, {}, {}, true};
const kestel::FactoryRegistration kRegistration{"Ostra_AccessControlGate",
                                                Ostra_AccessControlGate_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* Ostra_AccessControlGate_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kAcg);
}

G::Component__Ostra_AccessControlGate(const std::string& name, kestel::SimulationContext* context,
                                      const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    bindControlBehaviours();
    kestel::publishPorts(*this, kPorts);
    mapperControl.remap.bindMember<&G::remap>(this);
    constructSubInstances();
    connectTables();
    requirePort("bus_mapper.control").connectTo(&mapperControl);
    intakeParameters();
}

// The route decision. It reads only the access's debug bit (18); the gate flags withdraw
// every route through allBusMapChanging when they change, so a route kept under the
// access's attribute set holds until then.
uint32_t G::remap(pv::RemapRequest& request) {
    if (!enabled || request.getAttributes().isDebug()) return 0;
    if (gateClosed_) return pv::RemapAbort;
    if (masterOn_ && slaveOn_) return 0;
    // The refusal holds for this access only. A master's probe for direct memory (no beats)
    // is no access: it asks for no wake-up, or the access after it would find the domain
    // already on and pass, where the access that asks for the wake-up must fail.
    request.setInvalidateRoute();
    if (!request.zero_beats) driveWake(true);
    return pv::RemapAbort;
}

void G::extGateChanged(kestel::Signal::State s) {
    const bool closed = s == kestel::Signal::Set;
    if (closed == gateClosed_) return;
    gateClosed_ = closed;
    if (enabled) mapperControl.allBusMapChanging();
}

void G::domainStatus(bool& on, uint32_t value) {
    const bool now = (value & kStatusField) == kOn;
    if (now == on) return;
    on = now;
    if (!enabled) return;
    mapperControl.allBusMapChanging();
    if (masterOn_ && slaveOn_) driveWake(false);
}

// The request is a level: driven when it changes, so the refused accesses of one wait ask once.
void G::driveWake(bool on) {
    if (on == wakeDriven_) return;
    wakeDriven_ = on;
    wake_request.setValue(on ? kestel::Signal::Set : kestel::Signal::Clear);
}

void G::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    gateClosed_ = false;
    masterOn_ = slaveOn_ = true;
    if (enabled) mapperControl.allBusMapChanging();
    wakeDriven_ = false;
    wake_request.setValue(kestel::Signal::Clear);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
