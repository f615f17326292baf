#pragma once
// Binding a component's own life-cycle behaviours on its control port, whichever
// control-port class the framework made for it.

#include "framework/connector.h"
#include "framework/parameters.h"

#include <cstdint>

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

// Binds a component's own configure, init, reset and terminate, the four most components have.
template <auto Configure, auto Init, auto Reset, auto Terminate, class C>
void bindLifeCycle(C* component) {
    bindControl<SlaveConnector<void(const Params&)>, Configure>(component, "configure");
    bindControl<SlaveConnector<void()>, Init>(component, "init");
    bindControl<SlaveConnector<void(int32_t)>, Reset>(component, "reset");
    bindControl<SlaveConnector<void()>, Terminate>(component, "terminate");
}

} // namespace kestel
