// The UDP proxy of the user-mode stack: one host socket per guest address and port.
#include "host/usernet/usernet_stack.h"

#include <algorithm>

namespace kestel::UserNetProxy {

namespace {

constexpr Ipv4Address kHostLoopback = 0x7F000001;

}  // namespace

// 127.0.0.0/8 and 0.0.0.0/8 reach the host's own services, not the outside.
bool UserNetStack::mayReachHost(Ipv4Address address) const {
    return settings_.allowHostLoopback || ((address >> 24) != 127 && (address >> 24) != 0);
}

class UserNetStack::UdpConnection : public socket_callback_receiver {
public:
    UdpConnection(UserNetStack& stack, Ipv4Address guest, uint16_t guestPort)
        : stack_(stack), guest_(guest), guestPort_(guestPort), socket_(stack.world_.newUdpSocket(*this)),
          lastActivity_(stack.world_.now()) {
        stack_.udpConnections_[{guest_, guestPort_}] = this;
        activity_ = stack_.udpByActivity_.insert(stack_.udpByActivity_.end(), this);
    }
    ~UdpConnection() override {
        stack_.udpConnections_.erase({guest_, guestPort_});
        stack_.udpByActivity_.erase(activity_);
    }

    bool valid() const { return socket_ != nullptr; }

    // `shownAs` is the address the guest sees answers from this target come from: the
    // target itself, or the virtual DNS address a query was sent to.
    void send(Ipv4Address target, uint16_t port, Bytes payload, Ipv4Address shownAs, bool dnsQuery) {
        if (shownAs != target) routes_[{target, port}] = shownAs;  // at most one per relay
        else plainSeen_ = true;
        if (!dnsQuery) onlyQueries_ = false;
        else if (payload.size() >= 2) {
            // The last few query ids: once each has its answer nothing more is due.
            if (pendingQueries_.size() >= kMaxPendingQueries) pendingQueries_.erase(pendingQueries_.begin());
            pendingQueries_.push_back(static_cast<uint16_t>(payload[0] << 8 | payload[1]));
        }
        socket_->sendTo(target, port, payload);
        touch();
    }

    void onConnected(int) override {}
    void onWritable() override {}
    void onTimer() override { delete this; }
    bool wantsRead() override { return true; }
    bool wantsWrite() override { return false; }
    bool nextDeadline(uint64_t& time) override {
        time = lastActivity_ + kUdpIdleMs;
        return true;
    }

    void onReadable(bool) override {
        Ipv4Address from = 0;
        uint16_t port = 0;
        std::vector<uint8_t>& buffer = stack_.udpReceiveBuffer_;
        if (!socket_->receiveFrom(buffer, from, port)) return;
        // The mapping is kept per destination, so one guest port may query a relay and
        // talk to outside hosts and each answer still shows the right source.
        Ipv4Address shownAs = from;
        const auto it = routes_.find({from, port});
        if (it != routes_.end()) shownAs = it->second;
        else if (!plainSeen_) return;  // only relayed queries went out: nobody else may answer
        stack_.udpout(shownAs, guest_, port, guestPort_, buffer);
        touch();
        if (it != routes_.end() && buffer.size() >= 2) {
            std::erase(pendingQueries_, static_cast<uint16_t>(buffer[0] << 8 | buffer[1]));
            // A resolver takes a fresh port for each lookup: a port whose queries are all
            // answered gives its host socket back at once instead of after the idle time.
            if (onlyQueries_ && pendingQueries_.empty()) delete this;
        }
    }

private:
    static constexpr std::size_t kMaxPendingQueries = 8;

    void touch() {
        lastActivity_ = stack_.world_.now();
        stack_.udpByActivity_.splice(stack_.udpByActivity_.end(), stack_.udpByActivity_, activity_);
    }

    UserNetStack& stack_;
    Ipv4Address guest_;
    uint16_t guestPort_;
    std::unique_ptr<udp_socket> socket_;
    uint64_t lastActivity_;
    std::list<UdpConnection*>::iterator activity_;
    std::map<std::pair<Ipv4Address, uint16_t>, Ipv4Address> routes_;
    bool plainSeen_ = false;
    bool onlyQueries_ = true;  // nothing but name queries to the relays went out
    std::vector<uint16_t> pendingQueries_;
};

void UserNetStack::closeUdpConnections() {
    while (!udpConnections_.empty()) delete udpConnections_.begin()->second;
}

bool UserNetStack::makeSocketRoom() {
    if (!world_.socketRoom() && !udpByActivity_.empty()) delete udpByActivity_.front();
    return world_.socketRoom();
}

void UserNetStack::udpin(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) {
    const Bytes datagram = cursor.rest();
    world_.dump(DumpPoint::udpin, datagram);
    const uint16_t sourcePort = cursor.u16();
    const uint16_t destinationPort = cursor.u16();
    const uint16_t length = cursor.u16();
    const uint16_t checksum = cursor.u16();
    // A length below the header's own 8 bytes would leave a negative payload.
    if (length < 8 || length > datagram.size()) return;
    cursor.truncate(length - 8u);
    if (checksum != 0 && pseudoHeaderChecksum(source, destination, 17, datagram.first(length)) != 0) return;

    if (destination != 0xFFFFFFFF && !insideSubnet(destination)) {
        if (!mayReachHost(destination)) return;
        udpProxy(source, sourcePort, destination, destinationPort, cursor.rest(), destination, false);
        return;
    }
    const int cls = classify(destination);
    if (sourcePort == 68 && destinationPort == 67 && (cls == kBroadcast || destination == plan_.gateway)) {
        dhcpv4in(cursor, source, destination);
        return;
    }
    const int dns = dnsIndexOf(destination);
    if (destinationPort == 53 && dns >= 0 && cls != kBroadcast) {
        udpProxy(source, sourcePort, dnsHost_[static_cast<std::size_t>(dns)], 53, cursor.rest(), destination, true);
        return;
    }
    // The host alias stands for the host itself; it leads to the host's loopback only
    // where that has been allowed.
    if (destination == plan_.hostAlias && settings_.allowHostLoopback)
        udpProxy(source, sourcePort, kHostLoopback, destinationPort, cursor.rest(), destination, false);
}

void UserNetStack::udpProxy(Ipv4Address guest, uint16_t guestPort, Ipv4Address target, uint16_t targetPort,
                            Bytes payload, Ipv4Address shownAs, bool dnsQuery) {
    auto it = udpConnections_.find({guest, guestPort});
    UdpConnection* connection = it != udpConnections_.end() ? it->second : nullptr;
    if (connection == nullptr) {
        connection = makeSocketRoom() ? new UdpConnection(*this, guest, guestPort) : nullptr;
        if (connection == nullptr || !connection->valid()) {
            delete connection;
            // No descriptor for it: the guest hears so at once rather than waiting out its
            // time-out, as for a TCP connection that cannot be made.
            icmpError(1, savedHeader_, plan_.gateway);
            return;
        }
    }
    connection->send(target, targetPort, payload, shownAs, dnsQuery);
}

void UserNetStack::udpout(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort, uint16_t destinationPort,
                          Bytes payload) {
    std::vector<uint8_t> datagram;
    datagram.reserve(8 + payload.size());
    put16(datagram, sourcePort);
    put16(datagram, destinationPort);
    put16(datagram, static_cast<uint16_t>(8 + payload.size()));
    put16(datagram, 0);
    append(datagram, payload);
    store16(&datagram[6], pseudoHeaderChecksum(source, destination, 17, datagram));
    world_.dump(DumpPoint::udpout, datagram);
    ipv4out(source, destination, 17, datagram, (settings_.offloadFlags & kOffloadUro) == 0);
}

}  // namespace kestel::UserNetProxy
