#pragma once
// One Ethernet frame as a VirtualEthernet port carries it: the bytes from the destination
// address on, valid only during the call that passes the record.
#include <cstdint>

namespace kestel {

struct EthernetFrame {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

}  // namespace kestel
