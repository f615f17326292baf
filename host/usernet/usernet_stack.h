// The user-mode IP stack: Ethernet and ARP, IPv4 with reassembly and ICMP, the UDP proxy
// and the DHCP server of one virtual subnet. The guest sees a gateway, DNS relays and a
// DHCP server; its traffic to the outside leaves through host sockets. One worker thread
// runs all of it, so nothing here is locked.
#pragma once

#include "host/usernet/usernet_packet.h"
#include "host/usernet/usernet_world.h"

#include <array>
#include <functional>
#include <list>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kestel::UserNetProxy {

using MacAddress = std::array<uint8_t, 6>;

inline constexpr MacAddress kGatewayMac{0x0a, 0x51, 0xc8, 0xef, 0xff, 0xff};
inline constexpr MacAddress kBroadcastMac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Offload flags of the host bridge that the stack reads.
inline constexpr uint32_t kOffloadTso = 0x02;
inline constexpr uint32_t kOffloadUfo = 0x04;
inline constexpr uint32_t kOffloadTro = 0x08;
inline constexpr uint32_t kOffloadUro = 0x10;

// The virtual subnet's addresses, all in host order.
struct AddressPlan {
    Ipv4Address mask = 0, network = 0, broadcast = 0;
    uint32_t size = 0;
    Ipv4Address gateway = 0, hostAlias = 0, nextService = 0;
    Ipv4Address poolFirst = 0;
    uint32_t poolCount = 0;
};

// Classes of an address as the layers see it.
enum AddressClass : int { kOutside = 0, kBroadcast = 1, kService = 2, kInside = 3 };

class UserNetStack {
public:
    struct Settings {
        uint32_t offloadFlags = 0;
        // Lets the guest reach the host's 127.0.0.0/8 and 0.0.0.0/8, which hold the
        // host's private services; off unless asked for.
        bool allowHostLoopback = false;
        // The back end's option pairs; the TCP layer reads its "tcp." keys.
        std::vector<std::pair<std::string, std::string>> options;
        // Warnings for the user; the text ends with a line end.
        std::function<void(const std::string&)> warning;
    };

    UserNetStack(real_world_interface& world, Settings settings);
    ~UserNetStack();
    UserNetStack(const UserNetStack&) = delete;
    UserNetStack& operator=(const UserNetStack&) = delete;

    // Prefix 1 to 29.
    void setSubnet(Ipv4Address address, int prefix);
    void addDnsServer(Ipv4Address hostServer);
    void setSearchList(std::vector<std::string> names) { searchList_ = std::move(names); }

    // A frame from the guest.
    void etherin(Bytes frame);

    const AddressPlan& plan() const { return plan_; }
    int classify(Ipv4Address address) const;
    bool insideSubnet(Ipv4Address address) const { return (address & plan_.mask) == plan_.network; }
    // The virtual DNS address at an index; false past the end.
    bool dnsAt(std::size_t index, Ipv4Address& address) const;
    // Index of a virtual DNS address, or -1.
    int dnsIndexOf(Ipv4Address virtualAddress) const;
    std::size_t arpEntries() const { return arpTable_.size(); }
    std::size_t reassemblies() const { return fragments_.size(); }
    std::size_t udpConnections() const { return udpConnections_.size(); }
    std::size_t leases() const { return leases_.size(); }
    std::size_t tcpConnections() const { return tcpConnections_.size(); }

    // Host-port forwarding: a listener on the host address and port whose connections go to
    // the guest address and port. False when it cannot listen there.
    bool openForwarding(Ipv4Address hostAddress, uint16_t hostPort, Ipv4Address guestAddress, uint16_t guestPort,
                        real_world_interface::ListenError& error);

    // Layer outputs, used by the layers above and by the connections.
    void etherout(const MacAddress& source, const MacAddress& destination, uint16_t etherType, Bytes payload);
    void arpSend(Ipv4Address sender, Ipv4Address destination, uint16_t etherType,
                 const std::vector<std::vector<uint8_t>>& packets);
    void ipv4out(Ipv4Address source, Ipv4Address destination, uint8_t protocol, Bytes payload, bool mayFragment);
    void udpout(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort, uint16_t destinationPort,
                Bytes payload);
    // One TCP segment to the guest, from `source`:`sourcePort`. A negative window shift
    // leaves the window-scale option out of a SYN.
    void tcpout(Ipv4Address source, uint16_t sourcePort, Ipv4Address destination, uint16_t destinationPort,
                uint32_t sequence, uint32_t acknowledgement, uint8_t flags, uint16_t window, uint16_t urgent,
                Bytes payload, int windowShift);
    // Kinds: 0 time exceeded, 1 host unreachable, 2 protocol unreachable.
    void icmpError(int kind, Bytes savedHeader, Ipv4Address source);

    static constexpr std::size_t kMtu = 1500;
    static constexpr std::size_t kMaxReassemblies = 64;
    static constexpr uint64_t kUdpIdleMs = 300000;
    static constexpr uint64_t kLeaseMs = 86400000;

private:
    class UdpConnection;
    class TcpConnection;
    class ForwardListener;
    using TcpKey = std::tuple<Ipv4Address, Ipv4Address, uint32_t, uint32_t>;  // guest, remote, ports
    class FragmentSweeper;
    struct Reassembly;
    struct Lease {
        Ipv4Address address = 0;
        MacAddress hardware{};
        bool declined = false;
        uint64_t expiry = 0;
    };
    using FragmentKey = std::tuple<Ipv4Address, Ipv4Address, uint16_t>;

    void arpin(PacketCursor cursor);
    void arpout(uint16_t operation, Ipv4Address sender, const MacAddress& targetMac, Ipv4Address target);
    void ipv4in(PacketCursor cursor);
    void deliver(uint8_t protocol, PacketCursor payload, Ipv4Address source, Ipv4Address destination);
    void icmpv4in(PacketCursor cursor, Ipv4Address source, Ipv4Address destination);
    void icmpout(uint8_t type, uint8_t code, Bytes body, Ipv4Address source, Ipv4Address destination);
    void udpin(PacketCursor cursor, Ipv4Address source, Ipv4Address destination);
    void tcpin(PacketCursor cursor, Ipv4Address source, Ipv4Address destination);
    void udpProxy(Ipv4Address guest, uint16_t guestPort, Ipv4Address target, uint16_t targetPort, Bytes payload,
                  Ipv4Address shownAs, bool dnsQuery);
    // Frees a host socket when the world holds all it may: the UDP connection idle longest
    // goes. False when there is still no room.
    bool makeSocketRoom();
    void dhcpv4in(PacketCursor cursor, Ipv4Address source, Ipv4Address destination);
    void dhcpv4out(uint8_t type, uint32_t xid, const MacAddress& client, uint32_t optionBits,
                   Ipv4Address destination, Ipv4Address relay, Ipv4Address offered);
    void sweepFragments(bool all);
    void closeUdpConnections();
    void closeTcpConnections();
    bool mayReachHost(Ipv4Address address) const;
    uint64_t nextFragmentDeadline() const;

    real_world_interface& world_;
    Settings settings_;
    AddressPlan plan_;
    std::vector<Ipv4Address> dnsHost_, dnsVirtual_;
    bool dnsFull_ = false;
    std::vector<std::string> searchList_;
    std::map<Ipv4Address, MacAddress> arpTable_;
    uint16_t nextIdentification_ = 0;
    std::vector<uint8_t> savedHeader_;
    std::map<FragmentKey, std::unique_ptr<Reassembly>> fragments_;
    std::unique_ptr<FragmentSweeper> sweeper_;
    std::map<std::pair<Ipv4Address, uint16_t>, UdpConnection*> udpConnections_;
    std::list<UdpConnection*> udpByActivity_;  // least recently active first
    std::vector<uint8_t> udpReceiveBuffer_;    // one for all connections: they read one at a time
    std::map<uint32_t, Lease> leases_;
    std::map<TcpKey, TcpConnection*> tcpConnections_;
    std::vector<std::shared_ptr<ForwardListener>> forwardListeners_;
};

}  // namespace kestel::UserNetProxy
