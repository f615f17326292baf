#pragma once
// One Ethernet frame as a VirtualEthernet port carries it: the bytes from the destination
// address on, valid only during the call that passes the record.
#include <cstdint>

namespace kestel {

struct EthernetFrame {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const uint8_t* destinationAddress() const { return data; }
    const uint8_t* sourceAddress() const { return data + 6; }
    const uint8_t* type() const { return data + 12; }
    const uint8_t* frameCheckSequence() const { return data + size - 4; }
};

}  // namespace kestel
