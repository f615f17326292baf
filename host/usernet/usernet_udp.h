// The UDP layer of the user-mode stack: the proxy with one host socket per guest address
// and port, and the hand-over of the DHCP clients' datagrams to the server above.
#pragma once

#include "host/usernet/usernet_ipv4.h"
#include "host/usernet/usernet_socket_room.h"

#include <map>
#include <utility>
#include <vector>

namespace kestel::UserNetProxy {

// What a local UDP service offers the UDP layer below it.
class UserNetDatagramReceiver {
public:
    virtual void datagramIn(PacketCursor payload, Ipv4Address source, Ipv4Address destination) = 0;

protected:
    ~UserNetDatagramReceiver() = default;
};

class UserNetUdpLayer final : public UserNetIpReceiver {
public:
    static constexpr uint64_t kUdpIdleMs = 300000;

    UserNetUdpLayer(real_world_interface& world, const UserNetStackSettings& settings,
                    const UserNetAddresses& addresses, UserNetIpLayer& ip, UserNetSocketRoom& room);
    ~UserNetUdpLayer();
    UserNetUdpLayer(const UserNetUdpLayer&) = delete;
    UserNetUdpLayer& operator=(const UserNetUdpLayer&) = delete;

    // The server for the clients' datagrams from port 68 to port 67 of the gateway or a
    // broadcast address.
    void attachDhcpServer(UserNetDatagramReceiver& server) { dhcpServer_ = &server; }

    void udpout(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort, uint16_t destinationPort,
                Bytes payload);

    std::size_t connections() const { return connections_.size(); }

private:
    class UdpConnection;

    void ipPayloadIn(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) override;
    void udpProxy(Ipv4Address guest, uint16_t guestPort, Ipv4Address target, uint16_t targetPort, Bytes payload,
                  Ipv4Address shownAs, bool dnsQuery);

    real_world_interface& world_;
    const UserNetStackSettings& settings_;
    const UserNetAddresses& addresses_;
    UserNetIpLayer& ip_;
    UserNetSocketRoom& room_;
    UserNetDatagramReceiver* dhcpServer_ = nullptr;
    std::map<std::pair<Ipv4Address, uint16_t>, UdpConnection*> connections_;
    std::vector<uint8_t> receiveBuffer_;  // one for all connections: they read one at a time
};

}  // namespace kestel::UserNetProxy
