// The user-mode IP stack: Ethernet and ARP, IPv4 with reassembly and ICMP, the UDP proxy,
// the DHCP server and TCP of one virtual subnet. The guest sees a gateway, DNS relays and
// a DHCP server; its traffic to the outside leaves through host sockets. One worker thread
// runs all of it, so nothing here is locked.
//
// Each layer knows only the ones below it: it sends through them and registers itself as
// the receiver of what they hand up.
#pragma once

#include "host/usernet/usernet_addresses.h"
#include "host/usernet/usernet_dhcp.h"
#include "host/usernet/usernet_ethernet.h"
#include "host/usernet/usernet_ipv4.h"
#include "host/usernet/usernet_socket_room.h"
#include "host/usernet/usernet_tcp.h"
#include "host/usernet/usernet_udp.h"
#include "host/usernet/usernet_world.h"

#include <string>
#include <utility>
#include <vector>

namespace kestel::UserNetProxy {

class UserNetStack {
public:
    using Settings = UserNetStackSettings;

    UserNetStack(real_world_interface& world, Settings settings);
    UserNetStack(const UserNetStack&) = delete;
    UserNetStack& operator=(const UserNetStack&) = delete;

    // Prefix 1 to 29.
    void setSubnet(Ipv4Address address, int prefix) { addresses_.setSubnet(address, prefix); }
    void addDnsServer(Ipv4Address hostServer) { addresses_.addDnsServer(hostServer); }
    void setSearchList(std::vector<std::string> names) { addresses_.setSearchList(std::move(names)); }

    // A frame from the guest.
    void etherin(Bytes frame) { ethernet_.etherin(frame); }
    // A UDP datagram to the guest.
    void udpout(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort, uint16_t destinationPort,
                Bytes payload) {
        udp_.udpout(source, destination, sourcePort, destinationPort, payload);
    }

    // Host-port forwarding: a listener on the host address and port whose connections go to
    // the guest address and port. False when it cannot listen there.
    bool openForwarding(Ipv4Address hostAddress, uint16_t hostPort, Ipv4Address guestAddress, uint16_t guestPort,
                        real_world_interface::ListenError& error) {
        return tcp_.openForwarding(hostAddress, hostPort, guestAddress, guestPort, error);
    }

    const AddressPlan& plan() const { return addresses_.plan(); }
    int classify(Ipv4Address address) const { return addresses_.classify(address); }
    bool insideSubnet(Ipv4Address address) const { return addresses_.insideSubnet(address); }
    // The virtual DNS address at an index; false past the end.
    bool dnsAt(std::size_t index, Ipv4Address& address) const { return addresses_.dnsAt(index, address); }
    // Index of a virtual DNS address, or -1.
    int dnsIndexOf(Ipv4Address virtualAddress) const { return addresses_.dnsIndexOf(virtualAddress); }
    std::size_t arpEntries() const { return ethernet_.arpEntries(); }
    std::size_t reassemblies() const { return ip_.reassemblies(); }
    std::size_t udpConnections() const { return udp_.connections(); }
    std::size_t leases() const { return dhcp_.leases(); }
    std::size_t tcpConnections() const { return tcp_.connections(); }

    static constexpr std::size_t kMtu = UserNetIpLayer::kMtu;
    static constexpr std::size_t kMaxReassemblies = UserNetIpLayer::kMaxReassemblies;
    static constexpr uint64_t kUdpIdleMs = UserNetUdpLayer::kUdpIdleMs;
    static constexpr uint64_t kLeaseMs = UserNetDhcpServer::kLeaseMs;

private:
    // Built bottom up and taken down top down: the connections of the transports go
    // before the layers and the socket line they use.
    Settings settings_;
    UserNetAddresses addresses_;
    UserNetSocketRoom room_;
    UserNetEthernet ethernet_;
    UserNetIpLayer ip_;
    UserNetUdpLayer udp_;
    UserNetDhcpServer dhcp_;
    UserNetTcpLayer tcp_;
};

inline UserNetStack::UserNetStack(real_world_interface& world, Settings settings)
    : settings_(std::move(settings)), addresses_(settings_.allowHostLoopback), room_(world),
      ethernet_(world, addresses_), ip_(world, addresses_, ethernet_), udp_(world, settings_, addresses_, ip_, room_),
      dhcp_(world, addresses_, udp_), tcp_(world, settings_, addresses_, ip_, room_) {}

}  // namespace kestel::UserNetProxy
