// The DHCP options the user-mode network's DHCP server puts in its replies: one table row
// per option code, each with the encoder that appends the option's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestel {

// A reply being built. It grows only when an append does not fit, and then to five
// quarters of the size needed plus 1600 bytes, so a reply rarely grows twice.
class UserNetReplyBuffer {
public:
    void appendBytes(const void* data, std::size_t n);
    std::span<const uint8_t> bytes() const { return {buffer_.data(), used_}; }
    std::size_t capacity() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    std::size_t used_ = 0;
};

// The network settings the DHCP server hands out, as the option encoders read them.
struct DhcpServerSettings {
    uint32_t subnetMask = 0;                // host order
    uint32_t gateway = 0;                   // network order, as held
    uint32_t broadcast = 0;                 // host order
    std::vector<uint32_t> nameServers;      // network order, as held
    std::vector<std::string> domainSearch;  // dotted names, e.g. "lab.example.com"
};

using DhcpOptionEncoder = void (*)(UserNetReplyBuffer& reply, const DhcpServerSettings& settings);

struct DhcpOptionRow {
    uint8_t code;
    DhcpOptionEncoder encode;
};

// Codes 1 (subnet mask), 3 (router), 6 (name servers), 28 (broadcast) and 119 (domain
// search), in that order.
std::span<const DhcpOptionRow> dhcpOptionTable();
// The row of that code, or null.
const DhcpOptionRow* findDhcpOption(uint8_t code);

}  // namespace kestel
