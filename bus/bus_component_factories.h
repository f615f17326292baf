// Component descriptions and factories of the bus library's building blocks, so that each
// can be a row of a sub-instance table and be built by its type name.
#pragma once

#include "framework/component_factory.h"

namespace pv {

kestel::ComponentFactory* PVBusDecoder_ComponentFactory();
kestel::ComponentFactory* PVBusSlave_ComponentFactory();
kestel::ComponentFactory* PVBusMaster_ComponentFactory();
kestel::ComponentFactory* PVBusLogger_ComponentFactory();
kestel::ComponentFactory* PVBusExclusiveMonitor_ComponentFactory();

} // namespace pv
