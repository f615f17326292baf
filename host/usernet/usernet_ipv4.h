// IPv4 of the user-mode stack: header checks, reassembly of the guest's fragments,
// fragmentation towards the guest, and ICMP. Above it the transports receive their
// payloads through UserNetIpReceiver and send through ipv4out and icmpError.
#pragma once

#include "host/usernet/usernet_ethernet.h"

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace kestel::UserNetProxy {

// What a transport offers the IPv4 layer below it.
class UserNetIpReceiver {
public:
    virtual void ipPayloadIn(PacketCursor payload, Ipv4Address source, Ipv4Address destination) = 0;

protected:
    ~UserNetIpReceiver() = default;
};

class UserNetIpLayer final : public UserNetLinkReceiver {
public:
    static constexpr std::size_t kMtu = 1500;
    static constexpr std::size_t kMaxReassemblies = 64;

    UserNetIpLayer(real_world_interface& world, const UserNetAddresses& addresses, UserNetEthernet& link);
    ~UserNetIpLayer();
    UserNetIpLayer(const UserNetIpLayer&) = delete;
    UserNetIpLayer& operator=(const UserNetIpLayer&) = delete;

    // The transport for a protocol number; others draw a protocol-unreachable error.
    void attach(uint8_t protocol, UserNetIpReceiver& receiver) { receivers_[protocol] = &receiver; }

    void ipv4out(Ipv4Address source, Ipv4Address destination, uint8_t protocol, Bytes payload, bool mayFragment);
    // Kinds: 0 time exceeded, 1 host unreachable, 2 protocol unreachable.
    void icmpError(int kind, Bytes savedHeader, Ipv4Address source);
    // The start of the datagram being delivered, as an ICMP error about it quotes it.
    Bytes savedHeader() const { return savedHeader_; }

    std::size_t reassemblies() const { return fragments_.size(); }

private:
    class FragmentSweeper;
    struct Reassembly;
    using FragmentKey = std::tuple<Ipv4Address, Ipv4Address, uint16_t>;

    void ipv4in(PacketCursor cursor) override;
    void deliver(uint8_t protocol, PacketCursor payload, Ipv4Address source, Ipv4Address destination);
    void icmpv4in(PacketCursor cursor, Ipv4Address source, Ipv4Address destination);
    void icmpout(uint8_t type, uint8_t code, Bytes body, Ipv4Address source, Ipv4Address destination);
    void sweepFragments(bool all);
    uint64_t nextFragmentDeadline() const;

    real_world_interface& world_;
    const UserNetAddresses& addresses_;
    UserNetEthernet& link_;
    std::array<UserNetIpReceiver*, 256> receivers_{};
    uint16_t nextIdentification_ = 0;
    std::vector<uint8_t> savedHeader_;
    std::map<FragmentKey, std::unique_ptr<Reassembly>> fragments_;
    std::unique_ptr<FragmentSweeper> sweeper_;
};

}  // namespace kestel::UserNetProxy
