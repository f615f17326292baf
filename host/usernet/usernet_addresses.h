// What every layer of the user-mode stack shares: its settings and the virtual subnet's
// addresses, with the rules for where a guest's packet to one of them leads on the host.
#pragma once

#include "host/usernet/usernet_packet.h"

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestel::UserNetProxy {

using MacAddress = std::array<uint8_t, 6>;

inline constexpr MacAddress kGatewayMac{0x0a, 0x51, 0xc8, 0xef, 0xff, 0xff};
inline constexpr MacAddress kBroadcastMac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline constexpr Ipv4Address kHostLoopback = 0x7F000001;

// Offload flags of the host bridge that the stack reads.
inline constexpr uint32_t kOffloadTso = 0x02;
inline constexpr uint32_t kOffloadUfo = 0x04;
inline constexpr uint32_t kOffloadTro = 0x08;
inline constexpr uint32_t kOffloadUro = 0x10;

struct UserNetStackSettings {
    uint32_t offloadFlags = 0;
    // Lets the guest reach the host's 127.0.0.0/8 and 0.0.0.0/8, which hold the
    // host's private services; off unless asked for.
    bool allowHostLoopback = false;
    // The back end's option pairs; the TCP layer reads its "tcp." keys.
    std::vector<std::pair<std::string, std::string>> options;
    // Warnings for the user; the text ends with a line end.
    std::function<void(const std::string&)> warning;
};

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

// The address plan, the name-server relays and the search list the DHCP server hands out.
class UserNetAddresses {
public:
    explicit UserNetAddresses(bool allowHostLoopback);

    // Prefix 1 to 29.
    void setSubnet(Ipv4Address address, int prefix);
    void addDnsServer(Ipv4Address hostServer);
    void setSearchList(std::vector<std::string> names) { searchList_ = std::move(names); }

    const AddressPlan& plan() const { return plan_; }
    int classify(Ipv4Address address) const;
    bool insideSubnet(Ipv4Address address) const { return (address & plan_.mask) == plan_.network; }
    // The virtual DNS address at an index; false past the end.
    bool dnsAt(std::size_t index, Ipv4Address& address) const;
    // Index of a virtual DNS address, or -1.
    int dnsIndexOf(Ipv4Address virtualAddress) const;
    const std::vector<Ipv4Address>& dnsAddresses() const { return dnsVirtual_; }
    const std::vector<std::string>& searchList() const { return searchList_; }
    bool allowHostLoopback() const { return allowHostLoopback_; }

    // The host address a guest's packet to `destination`:`port` goes to; false when it goes
    // nowhere. `nameQuery` tells a query to a name-server relay.
    bool hostTarget(Ipv4Address destination, uint16_t port, Ipv4Address& target, bool& nameQuery) const;

private:
    bool mayReachHost(Ipv4Address address) const;

    bool allowHostLoopback_;
    AddressPlan plan_;
    std::vector<Ipv4Address> dnsHost_, dnsVirtual_;
    bool dnsFull_ = false;
    std::vector<std::string> searchList_;
};

}  // namespace kestel::UserNetProxy
