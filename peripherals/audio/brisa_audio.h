// The place of the board's audio interface in the memory map: every access to its window is
// answered, reads with zeros, writes ignored.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/table_component.h"

#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Brisa_Audio : public TableComponent {
public:
    Component__Brisa_Audio(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__Brisa_Audio() override { deleteChildren(); }

    pv::Bus pvbus;      // accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side

    static void bindDevice(Component__Brisa_Audio& self, std::size_t);

private:
};

kestel::ComponentFactory* newBrisa_AudioFactory();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
