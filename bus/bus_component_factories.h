// Component descriptions and factories of the bus library's building blocks, so that each
// can be a row of a sub-instance table and be built by its type name.
#pragma once

#include "framework/component_factory.h"

namespace pv {

kestel::ComponentFactory* newBusDecoderFactory();
kestel::ComponentFactory* newBusSlaveFactory();
kestel::ComponentFactory* newBusMasterFactory();
kestel::ComponentFactory* newPVBusLoggerFactory();
kestel::ComponentFactory* newPVBusExclusiveMonitorFactory();

// The same factories under the names of the generated components' convention.
inline kestel::ComponentFactory* PVBusDecoder_ComponentFactory() { return newBusDecoderFactory(); }
inline kestel::ComponentFactory* PVBusSlave_ComponentFactory() { return newBusSlaveFactory(); }
inline kestel::ComponentFactory* PVBusMaster_ComponentFactory() { return newBusMasterFactory(); }
inline kestel::ComponentFactory* PVBusLogger_ComponentFactory() { return newPVBusLoggerFactory(); }
inline kestel::ComponentFactory* PVBusExclusiveMonitor_ComponentFactory() { return newPVBusExclusiveMonitorFactory(); }

} // namespace pv
