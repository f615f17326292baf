// Ethernet framing and ARP of the user-mode stack.
#include "host/usernet/usernet_ethernet.h"

#include <algorithm>

namespace kestel::UserNetProxy {

namespace {

MacAddress readMac(PacketCursor& cursor) {
    MacAddress mac;
    const uint8_t* p = cursor.take(mac.size());
    std::copy(p, p + mac.size(), mac.begin());
    return mac;
}

}  // namespace

void UserNetEthernet::etherin(Bytes frame) {
    world_.dump(DumpPoint::etherin, frame);
    try {
        PacketCursor cursor(frame);
        const MacAddress destination = readMac(cursor);
        cursor.skip(6);
        const uint16_t etherType = cursor.u16();
        if (destination != kGatewayMac && destination != kBroadcastMac) return;
        if (etherType == 0x0800 && ipv4_ != nullptr) ipv4_->ipv4in(cursor);
        else if (etherType == 0x0806) arpin(cursor);
    } catch (const DecodingFailure&) {
        // A malformed packet anywhere in the stack ends this frame and draws no answer.
    }
}

void UserNetEthernet::etherout(const MacAddress& source, const MacAddress& destination, uint16_t etherType,
                               Bytes payload) {
    std::vector<uint8_t> frame;
    frame.reserve(14 + payload.size());
    frame.insert(frame.end(), destination.begin(), destination.end());
    frame.insert(frame.end(), source.begin(), source.end());
    put16(frame, etherType);
    append(frame, payload);
    world_.dump(DumpPoint::etherout, frame);
    world_.frameToGuest(frame);
}

void UserNetEthernet::arpin(PacketCursor cursor) {
    world_.dump(DumpPoint::arpin, cursor.rest());
    if (cursor.u16() != 1 || cursor.u16() != 0x0800 || cursor.u8() != 6 || cursor.u8() != 4) return;
    const uint16_t operation = cursor.u16();
    const MacAddress senderMac = readMac(cursor);
    const Ipv4Address sender = cursor.u32();
    cursor.skip(6);
    const Ipv4Address target = cursor.u32();
    arpTable_[sender] = senderMac;
    if (operation != 1) return;
    const int cls = addresses_.classify(target);
    if (cls == kOutside || cls == kService) arpout(2, target, senderMac, sender);
}

void UserNetEthernet::arpout(uint16_t operation, Ipv4Address sender, const MacAddress& targetMac, Ipv4Address target) {
    std::vector<uint8_t> packet;
    packet.reserve(28);
    put16(packet, 1);
    put16(packet, 0x0800);
    packet.push_back(6);
    packet.push_back(4);
    put16(packet, operation);
    packet.insert(packet.end(), kGatewayMac.begin(), kGatewayMac.end());
    put32(packet, sender);
    packet.insert(packet.end(), targetMac.begin(), targetMac.end());
    put32(packet, target);
    world_.dump(DumpPoint::arpout, packet);
    etherout(kGatewayMac, targetMac, 0x0806, packet);
}

void UserNetEthernet::arpSend(Ipv4Address sender, Ipv4Address destination, uint16_t etherType,
                              const std::vector<std::vector<uint8_t>>& packets) {
    MacAddress to = kBroadcastMac;
    if (addresses_.classify(destination) != kBroadcast) {
        const auto it = arpTable_.find(destination);
        if (it == arpTable_.end()) {
            // Nothing is queued: the guest's answer fills the table for the next packet.
            arpout(1, sender, kBroadcastMac, destination);
            return;
        }
        to = it->second;
    }
    for (const auto& packet : packets) etherout(kGatewayMac, to, etherType, packet);
}

}  // namespace kestel::UserNetProxy
