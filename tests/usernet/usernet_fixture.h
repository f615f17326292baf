// A host world that records what the stack does, and builders for the guest's frames.
#pragma once

#include "host/usernet/usernet_stack.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <vector>

namespace usernet_test {

using namespace kestel::UserNetProxy;

constexpr Ipv4Address ip(int a, int b, int c, int d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

inline constexpr MacAddress kGuestMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr Ipv4Address kGuest = ip(172, 20, 51, 1);
inline constexpr Ipv4Address kGateway = ip(172, 20, 51, 254);

struct SentDatagram {
    Ipv4Address to;
    uint16_t port;
    std::vector<uint8_t> payload;
};

class FakeWorld;

class FakeUdpSocket : public udp_socket {
public:
    FakeUdpSocket(FakeWorld& world, socket_callback_receiver& receiver);
    ~FakeUdpSocket() override;
    void sendTo(Ipv4Address address, uint16_t port, Bytes payload) override {
        sent.push_back({address, port, {payload.begin(), payload.end()}});
    }
    bool receiveFrom(std::vector<uint8_t>& buffer, Ipv4Address& address, uint16_t& port) override {
        if (inbox.empty()) return false;
        buffer = inbox.front().payload;
        address = inbox.front().to;
        port = inbox.front().port;
        inbox.erase(inbox.begin());
        return true;
    }
    // A datagram from the host side arrives at this socket.
    void arrive(Ipv4Address from, uint16_t port, std::vector<uint8_t> payload) {
        inbox.push_back({from, port, std::move(payload)});
        receiver.onReadable(false);
    }

    FakeWorld& world;
    socket_callback_receiver& receiver;
    std::vector<SentDatagram> sent;
    std::vector<SentDatagram> inbox;
};

class FakeTcpSocket : public tcp_socket {
public:
    FakeTcpSocket(FakeWorld& world, socket_callback_receiver& receiver, Ipv4Address to, uint16_t port, int buffers,
                  int state);
    ~FakeTcpSocket() override;
    int state() const override { return currentState; }
    long receive(uint8_t* buffer, std::size_t size, bool outOfBand) override {
        if (outOfBand) {
            if (urgentByte < 0) return -2;
            buffer[0] = static_cast<uint8_t>(urgentByte);
            urgentByte = -1;
            return 1;
        }
        reads.push_back(size);
        if (fromHost.empty()) return hostClosed ? 0 : -2;
        const std::size_t n = std::min(size, fromHost.size());
        std::copy(fromHost.begin(), fromHost.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        fromHost.erase(fromHost.begin(), fromHost.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<long>(n);
    }
    long send(const uint8_t* data, std::size_t size, bool outOfBand) override {
        const std::size_t n = std::min(size, room);
        if (outOfBand) urgentSends.push_back(n);
        toHost.insert(toHost.end(), data, data + n);
        room -= n;
        return static_cast<long>(n);
    }
    void shutdownSend() override;
    // The world's calls, as its wait would make them.
    void connect(int state) {
        currentState = state;
        receiver.onConnected(state);
    }
    void hostSends(std::vector<uint8_t> bytes, bool close = false) {
        fromHost.insert(fromHost.end(), bytes.begin(), bytes.end());
        hostClosed = close;
        receiver.onReadable(false);
    }
    void drain() {
        if (receiver.wantsWrite()) receiver.onWritable();
    }

    FakeWorld& world;
    socket_callback_receiver& receiver;
    Ipv4Address to;
    uint16_t port;
    int buffers;
    int currentState;
    std::vector<uint8_t> fromHost, toHost;
    std::vector<std::size_t> reads, urgentSends;
    int urgentByte = -1;
    bool hostClosed = false;
    std::size_t room = SIZE_MAX;
    int shutdowns = 0;
};

class FakeListener : public tcp_listener {
public:
    FakeListener(FakeWorld& w, socket_callback_receiver& r, uint16_t p);
    ~FakeListener() override;
    uint16_t port() const override { return listenPort; }
    int accept(Ipv4Address& peer, uint16_t& peerPort) override {
        ++accepts;
        if (outOfDescriptors && !waiting.empty()) return kNoDescriptor;
        if (waiting.empty()) return -1;
        peer = waiting.front().first;
        peerPort = waiting.front().second;
        waiting.erase(waiting.begin());
        return 100;
    }
    void connectFrom(Ipv4Address peer, uint16_t peerPort) {
        waiting.emplace_back(peer, peerPort);
        receiver.onReadable(false);
    }
    FakeWorld& world;
    socket_callback_receiver& receiver;
    uint16_t listenPort;
    std::vector<std::pair<Ipv4Address, uint16_t>> waiting;
    bool outOfDescriptors = false;
    int accepts = 0;
};

class FakeWorld : public real_world_interface {
public:
    uint64_t now() override { return time; }
    void frameToGuest(Bytes frame) override { frames.emplace_back(frame.begin(), frame.end()); }
    void dump(DumpPoint, Bytes) override {}
    std::unique_ptr<udp_socket> newUdpSocket(socket_callback_receiver& receiver) override {
        return std::make_unique<FakeUdpSocket>(*this, receiver);
    }
    std::unique_ptr<tcp_socket> newTcpSocket(socket_callback_receiver& receiver, Ipv4Address address, uint16_t port,
                                             int bufferSize) override {
        return std::make_unique<FakeTcpSocket>(*this, receiver, address, port, bufferSize, kConnecting);
    }
    std::unique_ptr<tcp_socket> adoptTcpSocket(socket_callback_receiver& receiver, int) override {
        return std::make_unique<FakeTcpSocket>(*this, receiver, 0, 0, 0, kConnected);
    }
    std::unique_ptr<tcp_listener> newTcpListener(socket_callback_receiver& receiver, Ipv4Address, uint16_t port,
                                                 ListenError& error) override {
        error = busyPorts.contains(port) ? kBindFailed : kNoListenError;
        if (error != kNoListenError) return nullptr;
        return std::make_unique<FakeListener>(*this, receiver, port);
    }
    void addTimer(socket_callback_receiver& receiver) override { timers.push_back(&receiver); }
    void removeTimer(socket_callback_receiver& receiver) override { std::erase(timers, &receiver); }
    bool socketRoom() override { return sockets.size() + tcpSockets.size() + listeners.size() < maxSockets; }

    // Moves the clock and fires every deadline that has come, as the real world's wait does.
    void advance(uint64_t ms) {
        time += ms;
        std::vector<socket_callback_receiver*> due;
        for (FakeUdpSocket* s : sockets) due.push_back(&s->receiver);
        for (FakeTcpSocket* s : tcpSockets) due.push_back(&s->receiver);
        for (FakeListener* l : listeners) due.push_back(&l->receiver);
        for (socket_callback_receiver* t : timers) due.push_back(t);
        for (socket_callback_receiver* r : due) {
            if (!alive(r)) continue;
            uint64_t t = 0;
            if (r->nextDeadline(t) && t <= time) r->onTimer();
        }
    }
    bool alive(socket_callback_receiver* r) const {
        for (FakeUdpSocket* s : sockets)
            if (&s->receiver == r) return true;
        for (FakeTcpSocket* s : tcpSockets)
            if (&s->receiver == r) return true;
        for (FakeListener* l : listeners)
            if (&l->receiver == r) return true;
        for (socket_callback_receiver* t : timers)
            if (t == r) return true;
        return false;
    }

    uint64_t time = 1000;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<FakeUdpSocket*> sockets;
    std::vector<FakeTcpSocket*> tcpSockets;
    std::vector<FakeListener*> listeners;
    std::vector<socket_callback_receiver*> timers;
    std::set<uint16_t> busyPorts;
    std::size_t maxSockets = SIZE_MAX;
    int shutdowns = 0;  // of every socket, also those since closed
};

inline FakeTcpSocket::FakeTcpSocket(FakeWorld& w, socket_callback_receiver& r, Ipv4Address t, uint16_t p, int b,
                                    int state)
    : world(w), receiver(r), to(t), port(p), buffers(b), currentState(state) {
    world.tcpSockets.push_back(this);
}
inline FakeTcpSocket::~FakeTcpSocket() { std::erase(world.tcpSockets, this); }
inline void FakeTcpSocket::shutdownSend() {
    ++shutdowns;
    ++world.shutdowns;
}
inline FakeListener::FakeListener(FakeWorld& w, socket_callback_receiver& r, uint16_t p)
    : world(w), receiver(r), listenPort(p) {
    world.listeners.push_back(this);
}
inline FakeListener::~FakeListener() { std::erase(world.listeners, this); }

inline FakeUdpSocket::FakeUdpSocket(FakeWorld& w, socket_callback_receiver& r) : world(w), receiver(r) {
    world.sockets.push_back(this);
}
inline FakeUdpSocket::~FakeUdpSocket() { std::erase(world.sockets, this); }

// ---- Builders ---------------------------------------------------------------------------

inline std::vector<uint8_t> ethernet(const MacAddress& to, uint16_t type, Bytes payload,
                                     const MacAddress& from = kGuestMac) {
    std::vector<uint8_t> f(to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    put16(f, type);
    append(f, payload);
    return f;
}

struct Ipv4Fields {
    Ipv4Address source = kGuest;
    Ipv4Address destination = kGateway;
    uint8_t protocol = 17;
    uint8_t ttl = 64;
    uint16_t identification = 7;
    uint16_t flagsOffset = 0;
    int versionIhl = 0x45;
    int totalLength = -1;  // the real length unless set
    bool badChecksum = false;
};

inline std::vector<uint8_t> ipv4(const Ipv4Fields& h, Bytes payload) {
    std::vector<uint8_t> d;
    const std::size_t headerLength = (h.versionIhl & 0x0F) * 4u;
    d.push_back(static_cast<uint8_t>(h.versionIhl));
    d.push_back(0);
    put16(d, static_cast<uint16_t>(h.totalLength >= 0 ? h.totalLength : int(headerLength + payload.size())));
    put16(d, h.identification);
    put16(d, h.flagsOffset);
    d.push_back(h.ttl);
    d.push_back(h.protocol);
    put16(d, 0);
    put32(d, h.source);
    put32(d, h.destination);
    d.resize(std::max<std::size_t>(headerLength, 20), 0);
    const uint16_t sum = internetChecksum(Bytes(d).first(std::min(d.size(), std::max<std::size_t>(headerLength, 20))));
    store16(&d[10], static_cast<uint16_t>(h.badChecksum ? sum ^ 0x5555 : sum));
    append(d, payload);
    return d;
}

inline std::vector<uint8_t> udp(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort,
                                uint16_t destinationPort, Bytes payload, bool withChecksum = true) {
    std::vector<uint8_t> u;
    put16(u, sourcePort);
    put16(u, destinationPort);
    put16(u, static_cast<uint16_t>(8 + payload.size()));
    put16(u, 0);
    append(u, payload);
    if (withChecksum) store16(&u[6], pseudoHeaderChecksum(source, destination, 17, u));
    return u;
}

inline std::vector<uint8_t> icmp(uint8_t type, uint8_t code, Bytes body) {
    std::vector<uint8_t> m{type, code, 0, 0};
    append(m, body);
    store16(&m[2], internetChecksum(m));
    return m;
}

// A UDP datagram from the guest in a frame to the gateway.
inline std::vector<uint8_t> udpFrame(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort,
                                     uint16_t destinationPort, Bytes payload, const MacAddress& to = kGatewayMac) {
    Ipv4Fields h;
    h.source = source;
    h.destination = destination;
    return ethernet(to, 0x0800, ipv4(h, udp(source, destination, sourcePort, destinationPort, payload)));
}

inline std::vector<uint8_t> arpPacket(uint16_t operation, const MacAddress& senderMac, Ipv4Address sender,
                                      Ipv4Address target) {
    std::vector<uint8_t> a;
    put16(a, 1);
    put16(a, 0x0800);
    a.push_back(6);
    a.push_back(4);
    put16(a, operation);
    a.insert(a.end(), senderMac.begin(), senderMac.end());
    put32(a, sender);
    a.insert(a.end(), 6, 0);
    put32(a, target);
    return a;
}

// ---- Readers ----------------------------------------------------------------------------

struct ParsedFrame {
    MacAddress destination{};
    uint16_t etherType = 0;
    // IPv4
    Ipv4Address source = 0, target = 0;
    uint8_t protocol = 0;
    uint16_t flagsOffset = 0, identification = 0;
    bool headerChecksumGood = false;
    std::vector<uint8_t> payload;  // IPv4 payload, or the ARP packet
    std::vector<uint8_t> datagram;
};

inline ParsedFrame parse(const std::vector<uint8_t>& frame) {
    ParsedFrame p;
    PacketCursor c(frame);
    const uint8_t* d = c.take(6);
    std::copy(d, d + 6, p.destination.begin());
    c.skip(6);
    p.etherType = c.u16();
    if (p.etherType != 0x0800) {
        p.payload.assign(c.data(), c.data() + c.remaining());
        return p;
    }
    p.datagram.assign(c.data(), c.data() + c.remaining());
    const std::size_t headerLength = (p.datagram.at(0) & 0x0F) * 4u;
    p.headerChecksumGood = internetChecksum(Bytes(p.datagram).first(headerLength)) == 0;
    c.skip(4);
    p.identification = 0;
    p.identification = static_cast<uint16_t>(p.datagram[4] << 8 | p.datagram[5]);
    c.skip(0);
    p.flagsOffset = static_cast<uint16_t>(p.datagram[6] << 8 | p.datagram[7]);
    p.protocol = p.datagram[9];
    PacketCursor a(p.datagram.data() + 12, 8);
    p.source = a.u32();
    p.target = a.u32();
    p.payload.assign(p.datagram.begin() + static_cast<std::ptrdiff_t>(headerLength), p.datagram.end());
    return p;
}

inline uint16_t be16(const std::vector<uint8_t>& b, std::size_t at) { return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1)); }

// A stack on 172.20.51.0/24 that already knows the guest's MAC.
inline std::unique_ptr<UserNetStack> guestReadyStack(FakeWorld& world, const UserNetStack::Settings& settings) {
    auto stack = std::make_unique<UserNetStack>(world, settings);
    stack->setSubnet(ip(172, 20, 51, 0), 24);
    stack->etherin(ethernet(kBroadcastMac, 0x0806, arpPacket(2, kGuestMac, kGuest, kGateway)));
    world.frames.clear();
    return stack;
}

class StackTest : public ::testing::Test {
protected:
    explicit StackTest(UserNetStack::Settings settings = {}) : stack(world, settings) {
        stack.setSubnet(ip(172, 20, 51, 0), 24);
        stack.addDnsServer(ip(10, 9, 8, 7));
        stack.addDnsServer(ip(10, 9, 8, 6));
    }
    // The guest announces itself, so the stack can reach it without asking.
    void learnGuest() {
        stack.etherin(ethernet(kBroadcastMac, 0x0806, arpPacket(2, kGuestMac, kGuest, kGateway)));
        world.frames.clear();
    }
    std::vector<ParsedFrame> take() {
        std::vector<ParsedFrame> out;
        for (const auto& f : world.frames) out.push_back(parse(f));
        world.frames.clear();
        return out;
    }

    FakeWorld world;
    UserNetStack stack;
};

}  // namespace usernet_test
