// The UDP proxy of the user-mode stack: one host socket per guest address and port.
#include "host/usernet/usernet_udp.h"

#include <algorithm>

namespace kestel::UserNetProxy {

// An idle connection waits in the socket line: when host sockets run short, the one idle
// longest gives its socket up first.
class UserNetUdpLayer::UdpConnection : public socket_callback_receiver, public UserNetSocketRoom::Holder {
public:
    UdpConnection(UserNetUdpLayer& layer, Ipv4Address guest, uint16_t guestPort)
        : layer_(layer), guest_(guest), guestPort_(guestPort), socket_(layer.world_.newUdpSocket(*this)),
          lastActivity_(layer.world_.now()) {
        layer_.connections_[{guest_, guestPort_}] = this;
        activity_ = layer_.room_.join(*this);
    }
    ~UdpConnection() override {
        layer_.connections_.erase({guest_, guestPort_});
        layer_.room_.leave(activity_);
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

    void yieldSocket() override { delete this; }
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
        std::vector<uint8_t>& buffer = layer_.receiveBuffer_;
        if (!socket_->receiveFrom(buffer, from, port)) return;
        // The mapping is kept per destination, so one guest port may query a relay and
        // talk to outside hosts and each answer still shows the right source.
        Ipv4Address shownAs = from;
        const auto it = routes_.find({from, port});
        if (it != routes_.end()) shownAs = it->second;
        else if (!plainSeen_) return;  // only relayed queries went out: nobody else may answer
        layer_.udpout(shownAs, guest_, port, guestPort_, buffer);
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
        lastActivity_ = layer_.world_.now();
        layer_.room_.touch(activity_);
    }

    UserNetUdpLayer& layer_;
    Ipv4Address guest_;
    uint16_t guestPort_;
    std::unique_ptr<udp_socket> socket_;
    uint64_t lastActivity_;
    UserNetSocketRoom::Place activity_;
    std::map<std::pair<Ipv4Address, uint16_t>, Ipv4Address> routes_;
    bool plainSeen_ = false;
    bool onlyQueries_ = true;  // nothing but name queries to the relays went out
    std::vector<uint16_t> pendingQueries_;
};

UserNetUdpLayer::UserNetUdpLayer(real_world_interface& world, const UserNetStackSettings& settings,
                                 const UserNetAddresses& addresses, UserNetIpLayer& ip, UserNetSocketRoom& room)
    : world_(world), settings_(settings), addresses_(addresses), ip_(ip), room_(room) {
    ip_.attach(17, *this);
}

UserNetUdpLayer::~UserNetUdpLayer() {
    while (!connections_.empty()) delete connections_.begin()->second;
}

void UserNetUdpLayer::ipPayloadIn(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) {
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

    const AddressPlan& plan = addresses_.plan();
    const int cls = addresses_.classify(destination);
    if (sourcePort == 68 && destinationPort == 67 && (cls == kBroadcast || destination == plan.gateway)) {
        if (dhcpServer_ != nullptr) dhcpServer_->datagramIn(cursor, source, destination);
        return;
    }
    Ipv4Address target = 0;
    bool nameQuery = false;
    if (addresses_.hostTarget(destination, destinationPort, target, nameQuery))
        udpProxy(source, sourcePort, target, destinationPort, cursor.rest(), destination, nameQuery);
}

void UserNetUdpLayer::udpProxy(Ipv4Address guest, uint16_t guestPort, Ipv4Address target, uint16_t targetPort,
                               Bytes payload, Ipv4Address shownAs, bool dnsQuery) {
    auto it = connections_.find({guest, guestPort});
    UdpConnection* connection = it != connections_.end() ? it->second : nullptr;
    if (connection == nullptr) {
        connection = room_.makeRoom() ? new UdpConnection(*this, guest, guestPort) : nullptr;
        if (connection == nullptr || !connection->valid()) {
            delete connection;
            // No descriptor for it: the guest hears so at once rather than waiting out its
            // time-out, as for a TCP connection that cannot be made.
            ip_.icmpError(1, ip_.savedHeader(), addresses_.plan().gateway);
            return;
        }
    }
    connection->send(target, targetPort, payload, shownAs, dnsQuery);
}

void UserNetUdpLayer::udpout(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort,
                             uint16_t destinationPort, Bytes payload) {
    std::vector<uint8_t> datagram;
    datagram.reserve(8 + payload.size());
    put16(datagram, sourcePort);
    put16(datagram, destinationPort);
    put16(datagram, static_cast<uint16_t>(8 + payload.size()));
    put16(datagram, 0);
    append(datagram, payload);
    store16(&datagram[6], pseudoHeaderChecksum(source, destination, 17, datagram));
    world_.dump(DumpPoint::udpout, datagram);
    ip_.ipv4out(source, destination, 17, datagram, (settings_.offloadFlags & kOffloadUro) == 0);
}

}  // namespace kestel::UserNetProxy
