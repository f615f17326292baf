/*
 * Puts a bus modifier between pvbus_s and pvbus_m and settles the security of what passes through
 * it. The child asks decide() for each route, and decide() compares secure_, the state last set
 * through "convertToSecure", with the target's IDAU label. Where the two differ, a behaviour
 * parameter picks the outcome. Because routes are kept and reused, a change of secure_ has to
 * withdraw them, which setConvertToSecure() does.
 */
#include "platform/security_modifier/security_modifier.h"

#include "bus/bus_router.h"
#include "framework/component_catalogue.h"
#include "platform/fabric/frame_steps.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__SecurityModifier;
using namespace kestel::parameter_table;

constexpr ParameterDef kParameters[] = {
    {0x10000025, "behaviour_ns_to_s", DEXAM_PARAM_INT,
     "Behaviour for NS transactions to S space : 0:block 1:transmit 2:convert to S", false, kMin, kMax, 1, "1",
     parameterField<&D::behaviourNsToS>},
    {0x10000026, "behaviour_s_to_ns", DEXAM_PARAM_INT,
     "Behaviour for S transactions to NS space : 0:block 1:transmit 2:convert to NS", false, kMin, kMax, 1, "1",
     parameterField<&D::behaviourSToNs>},
};

constexpr SubInstanceDef kChildren[] = {{"pvbusmodifier", PVBusModifier_ComponentFactoryClass, {}, {}}};

// The data path runs straight through the child; only its control port comes back here, where
// portTable() serves "mapper_control" with decide(). The names must match those in kChildren and
// portTable().
constexpr ConnectionDef kWires[] = {
    {"self.pvbus_s", "pvbusmodifier.pvbus_s"},
    {"pvbusmodifier.control", "self.mapper_control"},
    {"pvbusmodifier.pvbus_m", "self.pvbus_m"},
};


kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"SecurityModifier", "11.3.30", "", "", kParameters, kChildren, make, kWires};
const PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}, true};
const kestel::FactoryRegistration kRegistration{"SecurityModifier", SecurityModifier_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* SecurityModifier_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

std::span<const kestel::PortDef<D>> D::portTable() {
    // Static because the returned span points into the array and outlives the call.
    static const kestel::PortDef<D> rows[] = {
        {"irq", "StateSignal", kestel::portMember<&D::irq>},
        {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>},
        {"pvbus_m", "PVBus", kestel::portMember<&D::pvbus_m>},
        {"convertToSecure", "Signal", kestel::portMember<&D::convertToSecure>,
         kestel::serves<&D::convertToSecure, &kestel::Signal::setValue, &D::setConvertToSecure>},
        {"mapper_control", "PVBusMapperControl", kestel::portMember<&D::mapperControl_>,
         kestel::serves<&D::mapperControl_, &pv::PVBusMapperControl::remap, &D::decide>, 1, true},
    };
    return rows;
}

D::Component__SecurityModifier(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    fabric::constructFrame<D>(*this, portTable());
}

void D::initBody() {
    TableComponent::initBody();
    // Decisions kept while the state was secure do not survive its clearing.
    setConvertToSecure(kestel::Signal::Clear);
}

void D::setConvertToSecure(kestel::Signal::State state) {
    const bool secure = state == kestel::Signal::Set;
    // Driving the same state again changes no decision, so the kept routes stay.
    if (secure == secure_) return;
    secure_ = secure;
    // Comes after the store, so that a route decided again from here on sees the new state.
    mapperControl_.allBusMapChanging();
}

// Reads of the access: the IDAU label only (its own non-secure bit is overwritten); writes
// the non-secure bit, which the route replays on each of its accesses.
uint32_t D::decide(pv::RemapRequest& request) {
    pv::TransactionAttributes& a = request.modifyAttributes();
    const bool targetSecure = a.idauLabel();
    bool leaveSecure = secure_;
    if (targetSecure != secure_) {
        // The parameter is chosen by the asked-for side: with secure_ false and a secure target,
        // behaviourNsToS applies.
        const int32_t behaviour = secure_ ? behaviourSToNs : behaviourNsToS;
        if (behaviour == kBlock) {
            // A blocked access raises irq and aborts with its attributes untouched.
            irq.setValue(kestel::Signal::Set);
            return pv::RemapAbort;
        }
        // Transmit falls through with leaveSecure still equal to secure_. Convert takes the
        // target's side: non-secure asked, secure target, so the access leaves with NonSecure
        // cleared.
        if (behaviour == kConvert) leaveSecure = targetSecure;
    }
    a.flags = leaveSecure ? (a.flags & ~pv::attr::NonSecure) : (a.flags | pv::attr::NonSecure);
    return 0;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
