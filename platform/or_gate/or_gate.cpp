/*
 * Merges sixteen signal inputs into one level. Each input port is bound to a record that holds its
 * gate and index, so a setValue on input k arrives as inputChanged(k, s), which stores the level,
 * works out the OR and drives the output only when the result differs. A reset keeps the stored
 * levels and drives the output again, while initBody puts them back to Clear.
 */
#include "platform/or_gate/or_gate.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using G = Component__OrGate;

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__OrGate(n, c, p);
}

const ComponentDef kOrGate{"OrGate", "11.3.30", "Or Gate", "Signals", {}, {}, make};
const TableComponentDef kFrame{kOrGate, {}, {}};
const kestel::FactoryRegistration kRegistration{"OrGate", OrGate_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* OrGate_ComponentFactoryClass() { return new (std::nothrow) TableComponentFactory(kOrGate); }

// The binding points into the gate's own inputs_ array, so it holds only while the gate stays at
// its address. The index is not checked here and must be below kInputs.
void Component__OrGate::bindInput(Component__OrGate& gate, std::size_t k) {
    Input& in = gate.inputs_[k];
    in.gate = &gate;
    in.index = static_cast<unsigned>(k);
    gate.input[k].setValue.bindMember<&Input::setValue>(&in);
}

Component__OrGate::Component__OrGate(const std::string& name, kestel::SimulationContext* context,
                                     const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    // The class gives state_ no initial value, so it is filled before any input is bound.
    state_.fill(kestel::Signal::Clear);
    bindControlBehaviours();
    static const kestel::PortDef<G> kPorts[] = {
        {"output", "Signal", kestel::portMember<&G::output>},
        {"input", "Signal", kestel::portMember<&G::input>, &G::bindInput, kInputs},
    };
    kestel::publishPorts(*this, kPorts);
}

void Component__OrGate::initBody() {
    state_.fill(kestel::Signal::Clear);
    output_ = kestel::Signal::Clear;
}

void Component__OrGate::resetBody(int32_t) {
    // The inputs keep their levels over a reset; the output is driven with the level they
    // give, so that nothing downstream keeps a stale one.
    output.setValue(output_);
}

void Component__OrGate::inputChanged(unsigned k, kestel::Signal::State s) {
    if (k >= kInputs || state_[k] == s) return;
    state_[k] = s;
    kestel::Signal::State result = kestel::Signal::Clear;
    for (kestel::Signal::State in : state_)
        if (in == kestel::Signal::Set) {
            result = kestel::Signal::Set;
            break;
        }
    // With inputs 2 and 5 Set, clearing 2 still finds 5, so nothing is driven; clearing 5 as well
    // drives Clear.
    if (result == output_) return;
    // Stored before the call, so an input that changes from within output.setValue is compared
    // with the new level.
    output_ = result;
    output.setValue(result);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
