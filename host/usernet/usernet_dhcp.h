// The DHCP server of the user-mode stack, a local service above its UDP layer.
#pragma once

#include "host/usernet/usernet_udp.h"

#include <map>

namespace kestel::UserNetProxy {

class UserNetDhcpServer final : public UserNetDatagramReceiver {
public:
    static constexpr uint64_t kLeaseMs = 86400000;

    UserNetDhcpServer(real_world_interface& world, const UserNetAddresses& addresses, UserNetUdpLayer& udp);
    UserNetDhcpServer(const UserNetDhcpServer&) = delete;
    UserNetDhcpServer& operator=(const UserNetDhcpServer&) = delete;

    std::size_t leases() const { return leases_.size(); }

private:
    struct Lease {
        Ipv4Address address = 0;
        MacAddress hardware{};
        bool declined = false;
        uint64_t expiry = 0;
    };

    void datagramIn(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) override;
    void dhcpv4out(uint8_t type, uint32_t xid, const MacAddress& client, uint32_t optionBits,
                   Ipv4Address destination, Ipv4Address relay, Ipv4Address offered);

    real_world_interface& world_;
    const UserNetAddresses& addresses_;
    UserNetUdpLayer& udp_;
    std::map<uint32_t, Lease> leases_;
};

}  // namespace kestel::UserNetProxy
