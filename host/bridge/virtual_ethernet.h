// The port types of the host bridge and the interfaces that talk to it.
#pragma once

#include "protocols/ethernet_frame.h"
#include "protocols/protocol_ports.h"

namespace kestel {

using VirtualEthernet = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__VirtualEthernet;
using ValueStatePort64 = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ValueState_64;

}  // namespace kestel
