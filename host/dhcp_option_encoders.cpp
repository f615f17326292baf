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

void encodeSubnetMask(UserNetReplyBuffer& reply, const DhcpServerSettings& s) {
    appendMostSignificantFirst(reply, s.subnetMask);
}

void encodeRouter(UserNetReplyBuffer& reply, const DhcpServerSettings& s) {
    reply.appendBytes(&s.gateway, sizeof s.gateway);
}

void encodeNameServers(UserNetReplyBuffer& reply, const DhcpServerSettings& s) {
    for (const uint32_t& server : s.nameServers) reply.appendBytes(&server, sizeof server);
}

void encodeBroadcast(UserNetReplyBuffer& reply, const DhcpServerSettings& s) {
    appendMostSignificantFirst(reply, s.broadcast);
}

// The labels of a dotted name, or none when the name cannot be written in wire form (an
// empty or over-long label, or over 255 bytes in all): its length byte would read as a
// compression pointer or run past the name.
std::vector<std::string_view> labelsOf(const std::string& name) {
    std::string_view rest(name);
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return {};
    std::vector<std::string_view> labels;
    std::size_t wireSize = 1;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63) return {};
        labels.push_back(label);
        wireSize += 1 + label.size();
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (wireSize > 255) return {};
    return labels;
}

// Appends a name, ending it with a pointer to the first earlier occurrence of its
// remaining labels. `suffixes` maps each written suffix to its offset in the option.
void appendCompressed(std::vector<uint8_t>& wire, const std::vector<std::string_view>& labels,
                      std::vector<std::pair<std::vector<std::string_view>, std::size_t>>& suffixes) {
    std::vector<std::pair<std::vector<std::string_view>, std::size_t>> added;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::vector<std::string_view> suffix(labels.begin() + static_cast<std::ptrdiff_t>(i), labels.end());
        for (const auto& [known, offset] : suffixes) {
            if (known != suffix || offset > 0x3FFF) continue;
            wire.push_back(static_cast<uint8_t>(0xC0 | offset >> 8));
            wire.push_back(static_cast<uint8_t>(offset));
            suffixes.insert(suffixes.end(), added.begin(), added.end());
            return;
        }
        added.emplace_back(suffix, wire.size());
        wire.push_back(static_cast<uint8_t>(labels[i].size()));
        wire.insert(wire.end(), labels[i].begin(), labels[i].end());
    }
    wire.push_back(0);
    suffixes.insert(suffixes.end(), added.begin(), added.end());
}

// Names that would carry the option past the 255 bytes its length byte can count are
// left out, so the option stays well formed.
void encodeDomainSearch(UserNetReplyBuffer& reply, const DhcpServerSettings& s) {
    std::vector<uint8_t> wire;
    std::vector<std::pair<std::vector<std::string_view>, std::size_t>> suffixes;
    for (const std::string& name : s.domainSearch) {
        const auto labels = labelsOf(name);
        if (labels.empty()) continue;
        std::vector<uint8_t> trial = wire;
        auto trialSuffixes = suffixes;
        appendCompressed(trial, labels, trialSuffixes);
        if (trial.size() > 255) continue;
        wire = std::move(trial);
        suffixes = std::move(trialSuffixes);
    }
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
