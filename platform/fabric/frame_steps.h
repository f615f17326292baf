// The frame's construction steps in the order every protection component runs them:
// parameters bound and taken in, control behaviours bound, ports published, children built
// and the tables' wires made.
#pragma once

#include "framework/port_table.h"
#include "framework/table_component.h"

#include <span>

namespace fabric {

template <class D>
void constructFrame(D& self, std::span<const kestel::PortDef<D>> ports) {
    self.bindParameterFields(&self);
    self.intakeParameters();
    self.bindControlBehaviours();
    kestel::publishPorts(self, ports);
    self.constructSubInstances();
    self.connectTables();
}

} // namespace fabric
