// IPv4 of the user-mode stack: header checks, reassembly of the guest's fragments,
// fragmentation towards the guest, and ICMP.
#include "host/usernet/usernet_ipv4.h"

#include <algorithm>
#include <bitset>
#include <limits>

namespace kestel::UserNetProxy {

namespace {

// The largest datagram a 16-bit total length can describe.
constexpr std::size_t kMaxDatagram = 65535;

}  // namespace

struct UserNetIpLayer::Reassembly {
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    std::bitset<65536> present;
    std::size_t total = 65537;  // unknown until the last fragment arrives
    uint64_t deadline = std::numeric_limits<uint64_t>::max();
};

// Removes reassemblies whose time has run out, so an unfinished datagram does not hold
// its buffer for ever.
class UserNetIpLayer::FragmentSweeper : public socket_callback_receiver {
public:
    explicit FragmentSweeper(UserNetIpLayer& ip) : ip_(ip) {}
    void onConnected(int) override {}
    void onReadable(bool) override {}
    void onWritable() override {}
    void onTimer() override { ip_.sweepFragments(false); }
    bool wantsRead() override { return false; }
    bool wantsWrite() override { return false; }
    bool nextDeadline(uint64_t& time) override {
        if (ip_.fragments_.empty()) return false;
        time = ip_.nextFragmentDeadline();
        return true;
    }

private:
    UserNetIpLayer& ip_;
};

UserNetIpLayer::UserNetIpLayer(real_world_interface& world, const UserNetAddresses& addresses, UserNetEthernet& link)
    : world_(world), addresses_(addresses), link_(link), sweeper_(std::make_unique<FragmentSweeper>(*this)) {
    link_.attach(*this);
}

UserNetIpLayer::~UserNetIpLayer() { world_.removeTimer(*sweeper_); }

// ---- Datagram in ----------------------------------------------------------------------

void UserNetIpLayer::ipv4in(PacketCursor cursor) {
    const Bytes datagram = cursor.rest();
    const uint8_t versionIhl = cursor.u8();
    cursor.skip(1);
    const uint16_t totalLength = cursor.u16();
    const uint16_t identification = cursor.u16();
    const uint16_t flagsOffset = cursor.u16();
    const uint8_t ttl = cursor.u8();
    const uint8_t protocol = cursor.u8();
    cursor.skip(2);
    const Ipv4Address source = cursor.u32();
    const Ipv4Address destination = cursor.u32();
    const bool fragment = (flagsOffset & 0x3FFF) != 0;
    world_.dump(fragment ? DumpPoint::ipv4fragin : DumpPoint::ipv4in, datagram);

    const std::size_t headerLength = (versionIhl & 0x0F) * 4u;
    if ((versionIhl >> 4) != 4 || headerLength < 20) return;
    if (headerLength > datagram.size()) throw DecodingFailure{};
    if (internetChecksum(datagram.first(headerLength)) != 0) return;
    // A total length below the header would leave a negative payload.
    if (totalLength > datagram.size() || totalLength < headerLength) return;
    cursor.skip(headerLength - 20);
    cursor.truncate(totalLength - headerLength);

    savedHeader_.assign(datagram.begin(),
                        datagram.begin() + std::min<std::size_t>({headerLength + 64, totalLength, 124}));

    if (ttl == 0) {
        icmpError(0, savedHeader_, addresses_.plan().gateway);
        return;
    }
    if (!fragment) {
        deliver(protocol, cursor, source, destination);
        return;
    }

    const FragmentKey key{source, destination, identification};
    auto it = fragments_.find(key);
    if (it != fragments_.end() && it->second->deadline <= world_.now()) {
        fragments_.erase(it);
        it = fragments_.end();
    }
    if (it == fragments_.end()) {
        if (fragments_.size() >= kMaxReassemblies) sweepFragments(false);
        // A full table refuses new datagrams rather than growing without bound.
        if (fragments_.size() >= kMaxReassemblies) return;
        if (fragments_.empty()) world_.addTimer(*sweeper_);
        it = fragments_.emplace(key, std::make_unique<Reassembly>()).first;
    }
    Reassembly& r = *it->second;
    const std::size_t position = (flagsOffset & 0x1FFFu) * 8u;
    const std::size_t length = cursor.remaining();
    // The whole datagram, header included, must fit a 16-bit total length.
    if (position + length > kMaxDatagram - headerLength) return;
    std::copy(cursor.data(), cursor.data() + length, r.data.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < position + length; ++i) r.present.set(i);
    if ((flagsOffset & 0x2000) == 0) r.total = position + length;
    r.deadline = std::min<uint64_t>(r.deadline, world_.now() + ttl * uint64_t{1000});
    if (r.total > 65536) return;
    for (std::size_t i = 0; i < r.total; ++i)
        if (!r.present.test(i)) return;

    std::vector<uint8_t> whole(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(headerLength));
    whole.insert(whole.end(), r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(r.total));
    fragments_.erase(it);
    if (fragments_.empty()) world_.removeTimer(*sweeper_);
    store16(&whole[2], static_cast<uint16_t>(whole.size()));
    store16(&whole[6], 0);
    store16(&whole[10], 0);
    store16(&whole[10], internetChecksum(Bytes(whole).first(headerLength)));
    world_.dump(DumpPoint::ipv4in, whole);
    savedHeader_.assign(whole.begin(), whole.begin() + std::min<std::size_t>({headerLength + 64, whole.size(), 124}));
    PacketCursor payload(whole.data() + headerLength, whole.size() - headerLength);
    deliver(protocol, payload, source, destination);
}

void UserNetIpLayer::deliver(uint8_t protocol, PacketCursor payload, Ipv4Address source, Ipv4Address destination) {
    switch (protocol) {
    case 1: icmpv4in(payload, source, destination); break;
    default:
        if (UserNetIpReceiver* receiver = receivers_[protocol]) receiver->ipPayloadIn(payload, source, destination);
        else icmpError(2, savedHeader_, addresses_.plan().gateway);
        break;
    }
}

void UserNetIpLayer::sweepFragments(bool all) {
    const uint64_t now = world_.now();
    std::erase_if(fragments_, [&](const auto& entry) { return all || entry.second->deadline <= now; });
    if (fragments_.empty()) world_.removeTimer(*sweeper_);
}

uint64_t UserNetIpLayer::nextFragmentDeadline() const {
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (const auto& entry : fragments_) least = std::min(least, entry.second->deadline);
    return least;
}

// ---- Datagram out ---------------------------------------------------------------------

void UserNetIpLayer::ipv4out(Ipv4Address source, Ipv4Address destination, uint8_t protocol, Bytes payload,
                             bool mayFragment) {
    const auto header = [&](std::vector<uint8_t>& out, std::size_t totalLength, uint16_t flagsOffset) {
        out.push_back(0x45);
        out.push_back(0x10);
        put16(out, static_cast<uint16_t>(totalLength));
        put16(out, nextIdentification_);
        put16(out, flagsOffset);
        out.push_back(64);
        out.push_back(protocol);
        put16(out, 0);
        put32(out, source);
        put32(out, destination);
        store16(&out[10], internetChecksum(Bytes(out).first(20)));
    };
    std::vector<std::vector<uint8_t>> packets(1);
    std::vector<uint8_t>& whole = packets[0];
    whole.reserve(20 + payload.size());
    header(whole, 20 + payload.size(), 0);
    append(whole, payload);
    world_.dump(DumpPoint::ipv4out, whole);
    if (mayFragment && whole.size() > kMtu) {
        const std::size_t step = (kMtu - 20) / 8 * 8;
        packets.clear();
        for (std::size_t offset = 0; offset < payload.size(); offset += step) {
            const std::size_t n = std::min(step, payload.size() - offset);
            const bool more = offset + n < payload.size();
            std::vector<uint8_t> piece;
            piece.reserve(20 + n);
            header(piece, 20 + n, static_cast<uint16_t>((more ? 0x2000 : 0) | offset / 8));
            append(piece, payload.subspan(offset, n));
            world_.dump(DumpPoint::ipv4fragout, piece);
            packets.push_back(std::move(piece));
        }
    }
    ++nextIdentification_;
    const bool asItself = destination == 0xFFFFFFFF || addresses_.insideSubnet(source);
    const Ipv4Address sender = asItself ? source : addresses_.plan().gateway;
    link_.arpSend(sender, destination, 0x0800, packets);
}

// ---- ICMP -----------------------------------------------------------------------------

void UserNetIpLayer::icmpv4in(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) {
    const Bytes message = cursor.rest();
    world_.dump(DumpPoint::icmpv4in, message);
    if (internetChecksum(message) != 0) return;
    const uint8_t type = cursor.u8();
    cursor.u8();
    cursor.skip(2);
    if (type != 8) return;  // destination-unreachable reports and the rest are not acted on
    const int cls = addresses_.classify(destination);
    if (cls == kService) icmpout(0, 0, cursor.rest(), destination, source);
    else if (cls == kOutside) icmpError(2, savedHeader_, addresses_.plan().gateway);
}

void UserNetIpLayer::icmpout(uint8_t type, uint8_t code, Bytes body, Ipv4Address source, Ipv4Address destination) {
    std::vector<uint8_t> message;
    message.reserve(4 + body.size());
    message.push_back(type);
    message.push_back(code);
    put16(message, 0);
    append(message, body);
    store16(&message[2], internetChecksum(message));
    world_.dump(DumpPoint::icmpv4out, message);
    ipv4out(source, destination, 1, message, true);
}

void UserNetIpLayer::icmpError(int kind, Bytes saved, Ipv4Address source) {
    if (saved.size() < 16) return;
    if (saved[9] == 1) {
        // Errors are sent about echo requests only, never about other ICMP messages.
        const std::size_t typeAt = (saved[0] & 0x0F) * 4u;
        if (typeAt >= saved.size() || saved[typeAt] != 8) return;
    }
    static constexpr uint8_t kTypes[][2] = {{11, 0}, {3, 1}, {3, 2}};
    std::vector<uint8_t> body(4, 0);
    append(body, saved);
    const Ipv4Address to = uint32_t(saved[12]) << 24 | uint32_t(saved[13]) << 16 | uint32_t(saved[14]) << 8 | saved[15];
    icmpout(kTypes[kind][0], kTypes[kind][1], body, source, to);
}

}  // namespace kestel::UserNetProxy
