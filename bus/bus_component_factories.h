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

} // namespace pv
