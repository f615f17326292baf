#include "bus/pvbus_protocol_port.h"

VP_DEFINE_PROTOCOL_PORT(PVBus, "Veyra::pv.PVBus")
