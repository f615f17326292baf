#include "host/dhcp_option_encoders.h"

#include <cstring>
#include <string_view>

namespace kestel {

void UserNetReplyBuffer::appendBytes(const void* data, std::size_t n) {
    const std::size_t needed = used_ + n;
    if (needed > buffer_.size()) buffer_.resize(needed * 5 / 4 + 1600);
    if (n != 0) std::memcpy(buffer_.data() + used_, data, n);
    used_ = needed;
}

namespace {

void appendMostSignificantFirst(UserNetReplyBuffer& reply, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    reply.appendBytes(bytes, sizeof bytes);
}

void encodeSubnetMask(UserNetReplyBuffer& reply, const UserNetSettings& s) {
    appendMostSignificantFirst(reply, s.subnetMask);
}

void encodeRouter(UserNetReplyBuffer& reply, const UserNetSettings& s) {
    reply.appendBytes(&s.gateway, sizeof s.gateway);
}

void encodeNameServers(UserNetReplyBuffer& reply, const UserNetSettings& s) {
    for (const uint32_t& server : s.nameServers) reply.appendBytes(&server, sizeof server);
}

void encodeBroadcast(UserNetReplyBuffer& reply, const UserNetSettings& s) {
    appendMostSignificantFirst(reply, s.broadcast);
}

// A name in DNS wire form: length-prefixed labels ending in the empty root label. A name
// that cannot be written so (an empty or over-long label, or over 255 bytes in all) is
// left out: its length byte would read as a compression pointer or run past the name.
bool appendDomainName(std::vector<uint8_t>& out, const std::string& name) {
    std::string_view rest(name);
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return false;
    std::vector<uint8_t> wire;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63) return false;
        wire.push_back(static_cast<uint8_t>(label.size()));
        wire.insert(wire.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    wire.push_back(0);
    if (wire.size() > 255) return false;
    out.insert(out.end(), wire.begin(), wire.end());
    return true;
}

void encodeDomainSearch(UserNetReplyBuffer& reply, const UserNetSettings& s) {
    std::vector<uint8_t> wire;
    for (const std::string& name : s.domainSearch) appendDomainName(wire, name);
    reply.appendBytes(wire.data(), wire.size());
}

constexpr DhcpOptionRow kOptions[] = {
    {1, encodeSubnetMask}, {3, encodeRouter}, {6, encodeNameServers}, {28, encodeBroadcast}, {119, encodeDomainSearch},
};

}  // namespace

std::span<const DhcpOptionRow> dhcpOptionTable() { return kOptions; }

const DhcpOptionRow* findDhcpOption(uint8_t code) {
    for (const DhcpOptionRow& row : kOptions)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace kestel
