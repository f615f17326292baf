// The platform's root: the processor core and its debug access port through the core shim,
// the board, the master clock with its two dividers and the default slave of the core's
// peripheral bus, with the values it fixes for them and the wires between them.
#pragma once

#include "framework/table_component.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Tolv_Brisa_Orvel_Q5 : public TableComponent {
public:
    Component__Tolv_Brisa_Orvel_Q5(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params);
    ~Component__Tolv_Brisa_Orvel_Q5() override { deleteChildren(); }

    static const ComponentDef& definition();
};

} // namespace Tolv_Brisa_Orvel_Q5_NMS

// The platform's factory, which the program's entry builds the simulation from.
kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory();
