#include "host/usernet/usernet_packet.h"

namespace kestel::UserNetProxy {

namespace {

uint32_t sumWords(Bytes bytes, uint64_t sum) {
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (i < bytes.size()) sum += uint32_t(bytes[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum);
}

}  // namespace

uint16_t internetChecksum(Bytes bytes, uint32_t initial) {
    return static_cast<uint16_t>(~sumWords(bytes, initial) & 0xFFFF);
}

uint16_t pseudoHeaderChecksum(Ipv4Address source, Ipv4Address destination, uint8_t protocol, Bytes segment) {
    uint64_t sum = (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) + protocol +
                   static_cast<uint32_t>(segment.size() & 0xFFFF);
    return internetChecksum(segment, sumWords({}, sum));
}

}  // namespace kestel::UserNetProxy
