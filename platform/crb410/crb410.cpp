/*
 * Publishes the subsystem's ports and turns its two reset inputs into resets of the children and
 * pulses on the outputs. Both inputs pass through resetInputChanged, which serialises changes on
 * one line and then calls applyPoReset or applyWarmReset. Those two reset the body first and drive
 * the outputs afterwards. The per-core pulsed reset has a second source, the core's power-down
 * signal, and drivePulsed combines the two from the flags kept in poweredDown_ and pulsing_.
 */
#include "platform/crb410/crb410.h"

#include "framework/port_table.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

// A const object at namespace scope has internal linkage by default, so this extern declaration is
// what lets the constructor use the frame defined beside the tables.
extern const TableComponentDef kCrb410Frame;

namespace {

using C = Component__CRB410;
using RouterControl = Tolv_Brisa_Orvel_Q5__PVBusRouterControl;

using kestel::portMember;
using kestel::Signal;

// Publication order; the rows with "self." ends in the wiring tables join the rest to the
// children. The two power-down inputs are internal: only the wiring reaches them.
const kestel::PortDef<C> kPorts[] = {
    {"po_reset", "Signal", portMember<&C::po_reset>, kestel::serves<&C::po_reset, &Signal::setValue, &C::onPoReset>},
    {"warm_reset", "Signal", portMember<&C::warm_reset>,
     kestel::serves<&C::warm_reset, &Signal::setValue, &C::onWarmReset>},
    {"filter_platform_type_full_crb410_only", "PVBusRouterControl",
     portMember<&C::filter_platform_type_full_crb410_only>,
     kestel::serves<&C::filter_platform_type_full_crb410_only, &RouterControl::filter, &C::filterPlatformType>},
    {"pvbus_s", "PVBus", portMember<&C::pvbus_s>},
    {"dma_pvbus_s", "PVBus", portMember<&C::dma_pvbus_s>},
    {"master_clock", "ClockSignal", portMember<&C::master_clock>},
    {"mpc_in", "StateSignal", portMember<&C::mpc_in>, nullptr, 32},
    {"ppc_in", "StateSignal", portMember<&C::ppc_in>, nullptr, 32},
    {"msc_in", "StateSignal", portMember<&C::msc_in>, nullptr, 32},
    {"idau_invalidate_region", "Value_64", portMember<&C::idau_invalidate_region>},
    {"idau", "PVBus", portMember<&C::idau>},
    {"ahbnsppcexp_value", "ValueState", portMember<&C::ahbnsppcexp_value>, nullptr, 4},
    {"apbnsppcexp_value", "ValueState", portMember<&C::apbnsppcexp_value>, nullptr, 4},
    {"apbpppcexp_value", "ValueState", portMember<&C::apbpppcexp_value>, nullptr, 4},
    {"ahbpppcexp_value", "ValueState", portMember<&C::ahbpppcexp_value>, nullptr, 4},
    {"security_resp", "ValueState", portMember<&C::security_resp>},
    {"customer_ext_pvbus_m", "PVBus", portMember<&C::customer_ext_pvbus_m>},
    {"dma0_secure", "Signal", portMember<&C::dma0_secure>},
    {"dma1_secure", "Signal", portMember<&C::dma1_secure>},
    {"dma2_secure", "Signal", portMember<&C::dma2_secure>},
    {"dma3_secure", "Signal", portMember<&C::dma3_secure>},
    {"IRQ0", "Signal", portMember<&C::IRQ0>, nullptr, 128},
    {"IRQ1", "Signal", portMember<&C::IRQ1>, nullptr, 128},
    {"NMI", "Signal", portMember<&C::NMI>},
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
    {"cpu0core_powerdown", "Signal", portMember<&C::cpu0core_powerdown>,
     kestel::serves<&C::cpu0core_powerdown, &Signal::setValue, &C::onCpu0CorePowerdown>, 1, true},
    {"cpu1core_powerdown", "Signal", portMember<&C::cpu1core_powerdown>,
     kestel::serves<&C::cpu1core_powerdown, &Signal::setValue, &C::onCpu1CorePowerdown>, 1, true},
};

} // namespace

Component__CRB410::Component__CRB410(const std::string& name, kestel::SimulationContext* context,
                                     const kestel::Params& params)
    : TableComponent(name, context, params, kCrb410Frame) {
    bindParameterFields(this);
    // Must precede buildFromTables: value functions in the child table, such as gatesEnabled and
    // cpu0PoweredAtBoot, read this object's parameter fields.
    intakeParameters();
    buildFromTables(*this, kPorts);
}

void Component__CRB410::onPoReset(Signal::State value) { resetInputChanged(poResetInput_, &C::applyPoReset, value); }

void Component__CRB410::onWarmReset(Signal::State value) {
    resetInputChanged(warmResetInput_, &C::applyWarmReset, value);
}

// Each input has its own ResetInput, so a warm reset raised during a power-on reset still runs at
// once; only a change on the same line waits.
void Component__CRB410::resetInputChanged(ResetInput& input, void (C::*apply)(Signal::State), Signal::State value) {
    if (input.busy) {
        // There is one slot, not a queue: if the line goes Clear and then Set while busy, only the
        // Set is applied afterwards.
        input.pending = true;
        input.pendingValue = value;
        return;
    }
    input.busy = true;
    for (;;) {
        (this->*apply)(value);
        if (!input.pending) break;
        // Cleared before the next pass, so that a change arriving during that pass is noticed and
        // gets a pass of its own.
        input.pending = false;
        value = input.pendingValue;
    }
    input.busy = false;
}

// A power-on reset (level 0) reaches every child before the outputs see it.
void Component__CRB410::applyPoReset(Signal::State value) {
    if (value == Signal::Set) resetBody(0);
    po_reset_out.setValue(value);
    // A release goes no further than po_reset_out; the body reset and the pulses belong to the Set
    // edge.
    if (value != Signal::Set) return;
    for (std::size_t core = 0; core < 2; ++core) {
        // With the core powered, the line goes Set and then Clear. With poweredDown_ true, both
        // calls drive Set and the core stays in reset.
        pulsing_[core] = true;
        drivePulsed(core);
        pulsing_[core] = false;
        drivePulsed(core);
    }
}

// Same shape as applyPoReset but with level 1, and with a single pulse line that power-down does
// not influence.
void Component__CRB410::applyWarmReset(Signal::State value) {
    if (value == Signal::Set) resetBody(1);
    warm_reset_out.setValue(value);
    if (value != Signal::Set) return;
    warm_reset_pulsed.setValue(Signal::Set);
    warm_reset_pulsed.setValue(Signal::Clear);
}

// The core's power-down output and the power-on reset pulse both drive its pulsed reset: the
// line is the OR of the two, so a pulse ending does not release a powered-down core.
void Component__CRB410::corePowerdown(std::size_t core, Signal::State value) {
    // Kept as state, because a later power-on pulse has to know whether the core is still down
    // when it ends.
    poweredDown_[core] = value == Signal::Set;
    drivePulsed(core);
}

void Component__CRB410::drivePulsed(std::size_t core) {
    po_reset_pulsed[core].setValue(poweredDown_[core] || pulsing_[core] ? Signal::Set : Signal::Clear);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
