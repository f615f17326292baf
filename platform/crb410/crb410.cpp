#include "platform/crb410/crb410.h"

#include "framework/port_table.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

extern const TableComponentDef kCrb410Frame;

namespace {

using C = Component__CRB410;
using RouterControl = Tolv_Brisa_Orvel_Q5__PVBusRouterControl;

// The ports the subsystem drives or serves itself; the rest join children and come with
// the wiring tables.
const kestel::PortDef<C> kPorts[] = {
    {"po_reset", "Signal", kestel::portMember<&C::po_reset>,
     kestel::serves<&C::po_reset, &kestel::Signal::setValue, &C::onPoReset>},
    {"warm_reset", "Signal", kestel::portMember<&C::warm_reset>,
     kestel::serves<&C::warm_reset, &kestel::Signal::setValue, &C::onWarmReset>},
    {"filter_platform_type_full_crb410_only", "PVBusRouterControl",
     kestel::portMember<&C::filter_platform_type_full_crb410_only>,
     kestel::serves<&C::filter_platform_type_full_crb410_only, &RouterControl::filter, &C::filterPlatformType>},
    {"warm_reset_out", "Signal", kestel::portMember<&C::warm_reset_out>},
    {"po_reset_out", "Signal", kestel::portMember<&C::po_reset_out>},
    {"warm_reset_pulsed", "Signal", kestel::portMember<&C::warm_reset_pulsed>},
    {"po_reset_pulsed", "Signal", kestel::portMember<&C::po_reset_pulsed>, nullptr, 2},
};

} // namespace

Component__CRB410::Component__CRB410(const std::string& name, kestel::SimulationContext* context,
                                     const kestel::Params& params)
    : TableComponent(name, context, params, kCrb410Frame) {
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, kPorts);
}

// A power-on reset (level 0) reaches every child before the outputs see it.
void Component__CRB410::onPoReset(kestel::Signal::State value) {
    if (value == kestel::Signal::Set) resetBody(0);
    po_reset_out.setValue(value);
    if (value != kestel::Signal::Set) return;
    for (kestel::Signal& pulse : po_reset_pulsed) {
        pulse.setValue(kestel::Signal::Set);
        pulse.setValue(kestel::Signal::Clear);
    }
}

void Component__CRB410::onWarmReset(kestel::Signal::State value) {
    if (value == kestel::Signal::Set) resetBody(1);
    warm_reset_out.setValue(value);
    if (value != kestel::Signal::Set) return;
    warm_reset_pulsed.setValue(kestel::Signal::Set);
    warm_reset_pulsed.setValue(kestel::Signal::Clear);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
