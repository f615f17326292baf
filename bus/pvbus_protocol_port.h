#pragma once
// Generated port classes of the protocols whose behaviours carry bus transactions by value
// (rows with home "bus" in the protocol table). Further rows join here as their types arrive.
#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "protocols/protocol_port_macros.h"

VP_DECLARE_PROTOCOL_PORT(PVBus, "Veyra::pv.PVBus")
VP_DECLARE_PROTOCOL_PORT(PVBusSlaveControl, "")
VP_DECLARE_PROTOCOL_PORT(PVDevice, "Veyra::pv.PVDevice")
