/*
 * Expands the port definition macro for the bus protocols declared in the header.
 */
#include "bus/pvbus_protocol_port.h"

VP_DEFINE_PROTOCOL_PORT(PVBus, "Veyra::pv.PVBus")
VP_DEFINE_PROTOCOL_PORT(PVBusSlaveControl, "")
VP_DEFINE_PROTOCOL_PORT(PVDevice, "Veyra::pv.PVDevice")
