// An Ethernet frame as it travels between components: a view over bytes owned by the caller,
// valid only during the call that carries it.
#pragma once

#include <cstdint>

#include "protocols/protocol_ports.h"

namespace kestel {

struct EthernetFrame {
    EthernetFrame(const uint8_t* data, uint32_t size) : frameData(data), size(size) {}
    const uint8_t* frameData;  // destination address first
    uint32_t size;
    const uint8_t* destinationAddress() const { return frameData; }
    const uint8_t* sourceAddress() const { return frameData + 6; }
    const uint8_t* type() const { return frameData + 12; }
    const uint8_t* frameCheckSequence() const { return frameData + size - 4; }
};

using VirtualEthernet = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__VirtualEthernet;
using ValueStatePort64 = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ValueState_64;

}  // namespace kestel
