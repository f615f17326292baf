// IPv4 of the user-mode stack: the address plan, header checks, reassembly of the
// guest's fragments, fragmentation towards the guest, and ICMP.
#include "host/usernet/usernet_stack.h"

#include <algorithm>
#include <bitset>
#include <limits>

namespace kestel::UserNetProxy {

namespace {

// The largest datagram a 16-bit total length can describe.
constexpr std::size_t kMaxDatagram = 65535;

}  // namespace

struct UserNetStack::Reassembly {
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    std::bitset<65536> present;
    std::size_t total = 65537;  // unknown until the last fragment arrives
    uint64_t deadline = std::numeric_limits<uint64_t>::max();
};

// Removes reassemblies whose time has run out, so an unfinished datagram does not hold
// its buffer for ever.
class UserNetStack::FragmentSweeper : public socket_callback_receiver {
public:
    explicit FragmentSweeper(UserNetStack& stack) : stack_(stack) {}
    void onConnected(int) override {}
    void onReadable(bool) override {}
    void onWritable() override {}
    void onTimer() override { stack_.sweepFragments(false); }
    bool wantsRead() override { return false; }
    bool wantsWrite() override { return false; }
    bool nextDeadline(uint64_t& time) override {
        if (stack_.fragments_.empty()) return false;
        time = stack_.nextFragmentDeadline();
        return true;
    }

private:
    UserNetStack& stack_;
};

UserNetStack::UserNetStack(real_world_interface& world, Settings settings)
    : world_(world), settings_(settings), sweeper_(std::make_unique<FragmentSweeper>(*this)) {
    setSubnet(0xAC143300, 24);
}

UserNetStack::~UserNetStack() {
    closeTcpConnections();
    closeUdpConnections();
    world_.removeTimer(*sweeper_);
}

void UserNetStack::setSubnet(Ipv4Address address, int prefix) {
    prefix = std::clamp(prefix, 1, 29);
    plan_.mask = ~uint32_t{0} << (32 - prefix);
    plan_.network = address & plan_.mask;
    plan_.broadcast = plan_.network | ~plan_.mask;
    plan_.size = plan_.broadcast - plan_.network + 1;
    plan_.gateway = plan_.broadcast - 1;
    plan_.hostAlias = plan_.broadcast - 2;
    plan_.nextService = plan_.broadcast - 3;
    plan_.poolFirst = plan_.network + 1;
    plan_.poolCount = plan_.size / 2 - 1;
    dnsHost_.clear();
    dnsVirtual_.clear();
    dnsFull_ = false;
}

void UserNetStack::addDnsServer(Ipv4Address hostServer) {
    // Service addresses must stay above the pool: a small subnet takes fewer relays.
    if (!dnsVirtual_.empty() && dnsFull_) return;
    dnsHost_.push_back(hostServer);
    if (dnsVirtual_.empty()) {
        dnsVirtual_.push_back(plan_.gateway);
        return;
    }
    dnsVirtual_.push_back(plan_.nextService);
    if (plan_.nextService > plan_.poolFirst + plan_.poolCount) --plan_.nextService;
    else dnsFull_ = true;
}

int UserNetStack::classify(Ipv4Address address) const {
    if (address == 0xFFFFFFFF || address == plan_.broadcast) return kBroadcast;
    if (!insideSubnet(address)) return kOutside;
    return address >= plan_.nextService ? kService : kInside;
}

bool UserNetStack::dnsAt(std::size_t index, Ipv4Address& address) const {
    if (index >= dnsVirtual_.size()) return false;
    address = dnsVirtual_[index];
    return true;
}

int UserNetStack::dnsIndexOf(Ipv4Address virtualAddress) const {
    const auto it = std::find(dnsVirtual_.begin(), dnsVirtual_.end(), virtualAddress);
    return it == dnsVirtual_.end() ? -1 : static_cast<int>(it - dnsVirtual_.begin());
}

// ---- Datagram in ----------------------------------------------------------------------

void UserNetStack::ipv4in(PacketCursor cursor) {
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
        icmpError(0, savedHeader_, plan_.gateway);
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

void UserNetStack::deliver(uint8_t protocol, PacketCursor payload, Ipv4Address source, Ipv4Address destination) {
    switch (protocol) {
    case 1: icmpv4in(payload, source, destination); break;
    case 6: tcpin(payload, source, destination); break;
    case 17: udpin(payload, source, destination); break;
    default: icmpError(2, savedHeader_, plan_.gateway); break;
    }
}

void UserNetStack::sweepFragments(bool all) {
    const uint64_t now = world_.now();
    std::erase_if(fragments_, [&](const auto& entry) { return all || entry.second->deadline <= now; });
    if (fragments_.empty()) world_.removeTimer(*sweeper_);
}

uint64_t UserNetStack::nextFragmentDeadline() const {
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (const auto& entry : fragments_) least = std::min(least, entry.second->deadline);
    return least;
}

// ---- Datagram out ---------------------------------------------------------------------

void UserNetStack::ipv4out(Ipv4Address source, Ipv4Address destination, uint8_t protocol, Bytes payload,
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
    const Ipv4Address sender = (destination == 0xFFFFFFFF || insideSubnet(source)) ? source : plan_.gateway;
    arpSend(sender, destination, 0x0800, packets);
}

// ---- ICMP -----------------------------------------------------------------------------

void UserNetStack::icmpv4in(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) {
    const Bytes message = cursor.rest();
    world_.dump(DumpPoint::icmpv4in, message);
    if (internetChecksum(message) != 0) return;
    const uint8_t type = cursor.u8();
    cursor.u8();
    cursor.skip(2);
    if (type != 8) return;  // destination-unreachable reports and the rest are not acted on
    const int cls = classify(destination);
    if (cls == kService) icmpout(0, 0, cursor.rest(), destination, source);
    else if (cls == kOutside) icmpError(2, savedHeader_, plan_.gateway);
}

void UserNetStack::icmpout(uint8_t type, uint8_t code, Bytes body, Ipv4Address source, Ipv4Address destination) {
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

void UserNetStack::icmpError(int kind, Bytes saved, Ipv4Address source) {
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
