#pragma once
// Two small generated components that each wrap one bus building block and
// decide its routes themselves: the router hands every page's route to the
// peer of its "control" port, the exclusive squasher clears the exclusive
// attribute of every access that passes.

#include <cstdint>
#include <string>

#include "bus/bus_mapper.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__PVBusRouter : public TableComponent {
public:
    Component__PVBusRouter(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__PVBusRouter() override;

    pv::Bus pvbus_s;
    Tolv_Brisa_Orvel_Q5__PVBusRouterControl control;
    pv::Bus pvbus_m[64];

    pv::PVBusMapper<1, 64>* mapper() const;

private:
    uint32_t remap(pv::RemapRequest& r);
    pv::PVBusMapperControl mapperControl_;
};

class Component__PVBusExclusiveSquasher : public TableComponent {
public:
    Component__PVBusExclusiveSquasher(const std::string& name, kestel::SimulationContext* context,
                                      const kestel::Params& params);
    ~Component__PVBusExclusiveSquasher() override;

    pv::Bus pvbus_s;
    pv::Bus pvbus_m;

    pv::PVBusMapper<1, 1>* busModifier() const;

private:
    uint32_t remap(pv::RemapRequest& r);
    pv::PVBusMapperControl mapperControl_;
};

kestel::ComponentFactory* PVBusRouter_ComponentFactoryClass();
kestel::ComponentFactory* PVBusExclusiveSquasher_ComponentFactoryClass();
// The bus mapper and modifier as sub-instances of generated components.
kestel::ComponentFactory* PVBusMapper_ComponentFactoryClass();
kestel::ComponentFactory* PVBusModifier_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
