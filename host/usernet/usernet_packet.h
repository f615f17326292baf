// Byte-level helpers shared by every layer of the user-mode IP stack: the bounded read
// cursor, the Internet checksum and big-endian writers. Addresses are held as 32-bit
// numbers in host order; the wire order is produced only when a packet is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestel::UserNetProxy {

// Thrown when a layer reads past the bytes of a packet; the Ethernet layer ends the
// frame's handling on it.
struct DecodingFailure {};

using Bytes = std::span<const uint8_t>;
using Ipv4Address = uint32_t;  // host order

class PacketCursor {
public:
    PacketCursor() = default;
    PacketCursor(const uint8_t* data, std::size_t size) : next_(data), left_(static_cast<int32_t>(size)) {}
    explicit PacketCursor(Bytes bytes) : PacketCursor(bytes.data(), bytes.size()) {}

    uint8_t u8() { return *take(1); }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    const uint8_t* take(std::size_t n) {
        if (n > static_cast<std::size_t>(left_)) throw DecodingFailure{};
        const uint8_t* p = next_;
        next_ += n;
        left_ -= static_cast<int32_t>(n);
        return p;
    }
    void skip(std::size_t n) { take(n); }
    // Cuts the packet to n bytes; a longer n leaves it as it is.
    void truncate(std::size_t n) {
        if (n < static_cast<std::size_t>(left_)) left_ = static_cast<int32_t>(n);
    }
    std::size_t remaining() const { return static_cast<std::size_t>(left_); }
    const uint8_t* data() const { return next_; }
    Bytes rest() const { return {next_, remaining()}; }

private:
    const uint8_t* next_ = nullptr;
    int32_t left_ = 0;
};

// Ones-complement sum of big-endian 16-bit words (an odd last byte is a high byte),
// folded and complemented. `initial` is a partial sum to continue from.
uint16_t internetChecksum(Bytes bytes, uint32_t initial = 0);
// The checksum of a TCP or UDP segment behind the IPv4 pseudo-header.
uint16_t pseudoHeaderChecksum(Ipv4Address source, Ipv4Address destination, uint8_t protocol, Bytes segment);

inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}
inline void store16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}
inline void append(std::vector<uint8_t>& out, Bytes bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace kestel::UserNetProxy
