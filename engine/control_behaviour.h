#pragma once
// Binding a component's own life-cycle behaviours on its control port, whichever
// control-port class the framework made for it.

namespace kestel {

// The control port's behaviour of that name with the connector type it has, or null.
template <class Connector, class C>
Connector* controlBehaviour(C& component, const char* behaviour) {
    return dynamic_cast<Connector*>(component.controlPort().findBehaviour(behaviour));
}

template <class Connector, auto Method, class C>
void bindControl(C* component, const char* behaviour) {
    if (auto* c = controlBehaviour<Connector>(*component, behaviour)) c->template bindMember<Method>(component);
}

} // namespace kestel
