// Ethernet framing and ARP of the user-mode stack, its lowest layer: it hands the guest's
// IPv4 datagrams up to one receiver and frames what the layers above send to the guest.
#pragma once

#include "host/usernet/usernet_addresses.h"
#include "host/usernet/usernet_world.h"

#include <map>
#include <vector>

namespace kestel::UserNetProxy {

// What the IPv4 layer offers the Ethernet layer below it.
class UserNetLinkReceiver {
public:
    virtual void ipv4in(PacketCursor cursor) = 0;

protected:
    ~UserNetLinkReceiver() = default;
};

class UserNetEthernet {
public:
    UserNetEthernet(real_world_interface& world, const UserNetAddresses& addresses)
        : world_(world), addresses_(addresses) {}
    UserNetEthernet(const UserNetEthernet&) = delete;
    UserNetEthernet& operator=(const UserNetEthernet&) = delete;

    void attach(UserNetLinkReceiver& ipv4) { ipv4_ = &ipv4; }

    // A frame from the guest.
    void etherin(Bytes frame);
    void etherout(const MacAddress& source, const MacAddress& destination, uint16_t etherType, Bytes payload);
    // Packets to the guest at `destination` from `sender`. While its hardware address is
    // unknown an ARP request goes instead and the packets are dropped.
    void arpSend(Ipv4Address sender, Ipv4Address destination, uint16_t etherType,
                 const std::vector<std::vector<uint8_t>>& packets);

    std::size_t arpEntries() const { return arpTable_.size(); }

private:
    void arpin(PacketCursor cursor);
    void arpout(uint16_t operation, Ipv4Address sender, const MacAddress& targetMac, Ipv4Address target);

    real_world_interface& world_;
    const UserNetAddresses& addresses_;
    UserNetLinkReceiver* ipv4_ = nullptr;
    std::map<Ipv4Address, MacAddress> arpTable_;
};

}  // namespace kestel::UserNetProxy
