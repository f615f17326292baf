// The DHCP server of the user-mode stack.
#include "host/usernet/usernet_dhcp.h"

#include "host/dhcp_option_encoders.h"

#include <arpa/inet.h>

#include <algorithm>

namespace kestel::UserNetProxy {

namespace {

constexpr uint32_t kMagicCookie = 0x63825363;
constexpr uint32_t kLeaseSeconds = 86400;

enum : uint8_t { kDiscover = 1, kOffer = 2, kRequest = 3, kDecline = 4, kAck = 5, kNak = 6, kRelease = 7, kInform = 8 };

}  // namespace

UserNetDhcpServer::UserNetDhcpServer(real_world_interface& world, const UserNetAddresses& addresses,
                                     UserNetUdpLayer& udp)
    : world_(world), addresses_(addresses), udp_(udp) {
    udp_.attachDhcpServer(*this);
}

void UserNetDhcpServer::datagramIn(PacketCursor cursor, Ipv4Address, Ipv4Address) {
    const AddressPlan& plan = addresses_.plan();
    world_.dump(DumpPoint::dhcpv4in, cursor.rest());
    cursor.skip(1);
    const uint8_t htype = cursor.u8();
    const uint8_t hlen = cursor.u8();
    cursor.skip(1);
    const uint32_t xid = cursor.u32();
    cursor.skip(4);
    const Ipv4Address ciaddr = cursor.u32();
    cursor.skip(8);
    const Ipv4Address giaddr = cursor.u32();
    MacAddress client;
    const uint8_t* chaddr = cursor.take(16);
    std::copy(chaddr, chaddr + 6, client.begin());
    cursor.skip(64 + 128);
    const uint32_t cookie = cursor.u32();
    if (htype != 1 || hlen != 6 || cookie != kMagicCookie) return;

    Ipv4Address requested = ciaddr;
    int type = -1;
    uint32_t optionBits = 0;
    const auto table = dhcpOptionTable();
    while (cursor.remaining() > 0) {
        const uint8_t code = cursor.u8();
        if (code == 255) break;
        if (code == 0) continue;
        const std::size_t length = std::min<std::size_t>(cursor.u8(), cursor.remaining());
        PacketCursor option(cursor.take(length), length);
        switch (code) {
        case 50: requested = option.u32(); break;
        case 53: type = option.u8(); break;
        case 54:
            if (option.u32() != plan.gateway) return;  // meant for another server
            break;
        case 55:
            while (option.remaining() > 0) {
                const uint8_t wanted = option.u8();
                for (std::size_t bit = 0; bit < table.size(); ++bit)
                    if (table[bit].code == wanted) optionBits |= 1u << bit;
            }
            break;
        default: break;
        }
    }

    const uint64_t now = world_.now();
    std::erase_if(leases_, [&](const auto& entry) { return entry.second.expiry < now; });
    const uint32_t index = requested - plan.poolFirst;
    switch (type) {
    case kDiscover: {
        uint32_t offer = plan.poolCount;
        for (const auto& [i, lease] : leases_)
            if (lease.hardware == client && !lease.declined) offer = i;
        for (uint32_t i = 0; offer == plan.poolCount && i < plan.poolCount; ++i)
            if (!leases_.contains(i)) offer = i;
        // A full pool offers nothing: an address past it would only draw a NAK.
        if (offer < plan.poolCount)
            dhcpv4out(kOffer, xid, client, optionBits, 0xFFFFFFFF, giaddr, plan.poolFirst + offer);
        break;
    }
    case kRequest: {
        uint8_t answer = kAck;
        if (index >= plan.poolCount) {
            answer = kNak;
        } else if (const auto it = leases_.find(index); it == leases_.end()) {
            leases_[index] = Lease{requested, client, false, now + kLeaseMs};
        } else if (it->second.hardware == client && !it->second.declined) {
            it->second.expiry = now + kLeaseMs;
        } else {
            answer = kNak;
        }
        dhcpv4out(answer, xid, client, optionBits, 0xFFFFFFFF, giaddr, requested);
        break;
    }
    case kDecline:
        // The address stays blocked for one lease time, then returns to the pool.
        if (index < plan.poolCount) leases_[index] = Lease{requested, kBroadcastMac, true, now + kLeaseMs};
        break;
    case kRelease:
        // Only the holder may give its address back.
        if (const auto it = leases_.find(ciaddr - plan.poolFirst); it != leases_.end() && it->second.hardware == client)
            leases_.erase(it);
        break;
    case kInform: dhcpv4out(kAck, xid, client, optionBits, ciaddr, giaddr, 0); break;
    default: break;
    }
}

void UserNetDhcpServer::dhcpv4out(uint8_t type, uint32_t xid, const MacAddress& client, uint32_t optionBits,
                                  Ipv4Address destination, Ipv4Address relay, Ipv4Address offered) {
    const AddressPlan& plan = addresses_.plan();
    std::vector<uint8_t> reply;
    reply.reserve(300);
    reply.push_back(2);
    reply.push_back(1);
    reply.push_back(6);
    reply.push_back(0);
    put32(reply, xid);
    put32(reply, 0);  // secs, flags
    put32(reply, destination == 0xFFFFFFFF ? 0 : destination);
    put32(reply, offered);
    put32(reply, plan.gateway);
    put32(reply, relay);
    reply.insert(reply.end(), client.begin(), client.end());
    reply.resize(reply.size() + 10 + 64 + 128, 0);
    put32(reply, kMagicCookie);
    reply.insert(reply.end(), {53, 1, type, 54, 4});
    put32(reply, plan.gateway);
    if (type != kNak) {
        if (offered != 0) {
            reply.insert(reply.end(), {51, 4});
            put32(reply, kLeaseSeconds);
        }
        DhcpServerSettings settings;
        settings.subnetMask = plan.mask;
        settings.gateway = htonl(plan.gateway);
        settings.broadcast = plan.broadcast;
        for (const Ipv4Address dns : addresses_.dnsAddresses()) settings.nameServers.push_back(htonl(dns));
        settings.domainSearch = addresses_.searchList();
        const auto table = dhcpOptionTable();
        for (std::size_t bit = 0; bit < table.size(); ++bit) {
            if ((optionBits >> bit & 1u) == 0) continue;
            UserNetReplyBuffer value;
            table[bit].encode(value, settings);
            // An option with no value (no name servers, no search list) is left out:
            // a zero-length option of these codes is malformed.
            if (value.bytes().empty() || value.bytes().size() > 255) continue;
            reply.push_back(table[bit].code);
            reply.push_back(static_cast<uint8_t>(value.bytes().size()));
            append(reply, value.bytes());
        }
    }
    reply.insert(reply.end(), {255, 0x01});
    world_.dump(DumpPoint::dhcpv4out, reply);
    udp_.udpout(plan.gateway, destination, 67, 68, reply);
}

}  // namespace kestel::UserNetProxy
