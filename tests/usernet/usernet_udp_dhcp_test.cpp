// The UDP proxy and the DHCP server, driven by crafted guest datagrams against host
// sockets that record what they are asked to send.
#include "usernet_fixture.h"

namespace usernet_test {
namespace {

// Shaped like a bare DNS header with a question count of 1 but no question. The tests send it to
// other ports as well, where it is simply twelve bytes that must arrive unchanged.
const std::vector<uint8_t> kQuery{0xbe, 0xef, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};

class UserNetUdp : public StackTest {
protected:
    void SetUp() override { learnGuest(); }
    // at() throws when no socket exists. The stack removes sockets on its own, so a reference kept
    // from here must not be used after the connection has closed.
    FakeUdpSocket& onlySocket() {
        EXPECT_EQ(world.sockets.size(), 1u);
        return *world.sockets.at(0);
    }
    // The UDP datagram in the one frame the guest received.
    struct Answer {
        Ipv4Address from;
        uint16_t sourcePort, destinationPort;
        std::vector<uint8_t> payload;
    };
    // Every frame must be UDP with a checksum that sums to 0, so a stray ICMP message fails the
    // test and is not skipped. The payload starts after the eight header bytes.
    std::vector<Answer> answers() {
        std::vector<Answer> out;
        for (const ParsedFrame& f : take()) {
            EXPECT_EQ(f.protocol, 17);
            EXPECT_EQ(pseudoHeaderChecksum(f.source, f.target, 17, f.payload), 0);
            out.push_back({f.source, be16(f.payload, 0), be16(f.payload, 2), {f.payload.begin() + 8, f.payload.end()}});
        }
        return out;
    }
};

TEST_F(UserNetUdp, DatagramChecks) {
    const auto good = udp(kGuest, ip(8, 8, 4, 4), 4000, 7, kQuery);
    auto badSum = good;
    badSum[6] ^= 0x11;
    auto noSum = good;
    // A checksum field of zero means that the sender computed none, which UDP over IPv4 allows.
    noSum[6] = noSum[7] = 0;
    auto shortLength = good;
    store16(&shortLength[4], 7);  // below the header's own size
    auto longLength = good;
    store16(&longLength[4], static_cast<uint16_t>(good.size() + 1));
    const struct {
        const char* name;
        std::vector<uint8_t> datagram;
        bool proxied;
    } cases[] = {
        {"good", good, true},
        {"checksum 0 is accepted unchecked", noSum, true},
        {"wrong checksum", badSum, false},
        {"length below 8", shortLength, false},
        {"length past the bytes", longLength, false},
        {"header cut short", {good.begin(), good.begin() + 6}, false},
    };
    uint16_t id = 0;
    for (const auto& c : cases) {
        std::vector<uint8_t> d = c.datagram;
        // A datagram from a known guest port would reuse that port's socket, and the count below
        // would not grow. A new port for each case keeps the cases apart.
        store16(&d[0], static_cast<uint16_t>(5000 + id++));  // a new guest port each time
        // The changed source port makes the checksum stale, so the good case needs a new one,
        // while the zero checksum must stay zero. The proxied flag is tested first because the
        // six-byte datagram has no checksum field to read.
        if (c.proxied && be16(d, 6) != 0) {
            store16(&d[6], 0);
            store16(&d[6], pseudoHeaderChecksum(kGuest, ip(8, 8, 4, 4), 17, d));
        }
        const std::size_t before = world.sockets.size();
        stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4({.destination = ip(8, 8, 4, 4)}, d)));
        EXPECT_EQ(world.sockets.size(), before + (c.proxied ? 1 : 0)) << c.name;
        if (c.proxied) {
            ASSERT_EQ(world.sockets.back()->sent.size(), 1u) << c.name;
            EXPECT_EQ(world.sockets.back()->sent[0].payload, kQuery) << c.name;
            EXPECT_EQ(world.sockets.back()->sent[0].to, ip(8, 8, 4, 4)) << c.name;
            EXPECT_EQ(world.sockets.back()->sent[0].port, 7) << c.name;
        }
    }
}

TEST_F(UserNetUdp, WhereGuestDatagramsGo) {
    const struct {
        const char* name;
        Ipv4Address destination;
        uint16_t port;
        Ipv4Address hostTarget;  // 0: dropped
    } cases[] = {
        {"outside host", ip(93, 184, 216, 34), 9999, ip(93, 184, 216, 34)},
        {"first relay", kGateway, 53, ip(10, 9, 8, 7)},
        {"second relay", ip(172, 20, 51, 252), 53, ip(10, 9, 8, 6)},
        {"relay, not port 53", kGateway, 54, 0},
        {"host alias", ip(172, 20, 51, 253), 53, 0},
        {"another guest", ip(172, 20, 51, 3), 53, 0},
        {"limited broadcast", ip(255, 255, 255, 255), 53, 0},
        {"host loopback", ip(127, 0, 0, 1), 7000, 0},
        {"this network", ip(0, 1, 2, 3), 7000, 0},
    };
    uint16_t guestPort = 6000;
    for (const auto& c : cases) {
        const std::size_t before = world.sockets.size();
        // The guest port moves on before each datagram, so an accepted one always opens its own
        // socket and a dropped one leaves the count as it was.
        stack.etherin(udpFrame(kGuest, c.destination, ++guestPort, c.port, kQuery));
        if (c.hostTarget == 0) {
            EXPECT_EQ(world.sockets.size(), before) << c.name;
            continue;
        }
        ASSERT_EQ(world.sockets.size(), before + 1) << c.name;
        ASSERT_EQ(world.sockets.back()->sent.size(), 1u) << c.name;
        EXPECT_EQ(world.sockets.back()->sent[0].to, c.hostTarget) << c.name;
    }
}

TEST_F(UserNetUdp, RelayedAnswersShowTheVirtualAddressAndStrangersAreDropped) {
    stack.etherin(udpFrame(kGuest, ip(172, 20, 51, 252), 3333, 53, kQuery));
    FakeUdpSocket& socket = onlySocket();
    socket.arrive(ip(10, 9, 8, 6), 53, {1, 2, 3});
    socket.arrive(ip(10, 9, 8, 99), 53, {4, 5, 6});  // not a host DNS server
    const auto out = answers();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].from, ip(172, 20, 51, 252));
    EXPECT_EQ(out[0].sourcePort, 53);
    EXPECT_EQ(out[0].destinationPort, 3333);
    EXPECT_EQ(out[0].payload, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(UserNetUdp, OneGuestPortSharesItsSocketAndKeepsEachDestinationsMapping) {
    // Outside host first, then the relay: the relay's answer still shows the virtual
    // address, and the outside host's answers still arrive.
    stack.etherin(udpFrame(kGuest, ip(1, 2, 3, 4), 4444, 5000, kQuery));
    stack.etherin(udpFrame(kGuest, kGateway, 4444, 53, kQuery));
    stack.etherin(udpFrame(kGuest, ip(5, 6, 7, 8), 4444, 5001, kQuery));
    FakeUdpSocket& socket = onlySocket();
    // Three destinations from guest port 4444 share one host socket, so the source address of an
    // answer has to be mapped for each destination separately and not once for the socket.
    ASSERT_EQ(socket.sent.size(), 3u);
    EXPECT_EQ(socket.sent[1].to, ip(10, 9, 8, 7));
    // The answers arrive in another order than the queries were sent, which shows that the last
    // destination used does not decide the address shown.
    socket.arrive(ip(10, 9, 8, 7), 53, {9});
    socket.arrive(ip(1, 2, 3, 4), 5000, {8});
    socket.arrive(ip(5, 6, 7, 8), 5001, {7});
    const auto out = answers();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].from, kGateway);
    EXPECT_EQ(out[1].from, ip(1, 2, 3, 4));
    EXPECT_EQ(out[2].from, ip(5, 6, 7, 8));
    EXPECT_EQ(out[2].sourcePort, 5001);
}

TEST_F(UserNetUdp, ANameQueryPortGivesBackItsSocketOnceEveryQueryIsAnswered) {
    // The first two bytes are the query's identifier, here 0x0101 and then 0x0202, and the answers
    // repeat it. The set top bit in 0x81 marks a message as a response.
    stack.etherin(udpFrame(kGuest, kGateway, 3333, 53, std::vector<uint8_t>{1, 1, 1, 0}));
    stack.etherin(udpFrame(kGuest, kGateway, 3333, 53, std::vector<uint8_t>{2, 2, 1, 0}));
    FakeUdpSocket& socket = onlySocket();
    socket.arrive(ip(10, 9, 8, 7), 53, {2, 2, 0x81, 0x80});
    // The second query is answered first, so closing on the first answer to arrive would lose the
    // other one.
    EXPECT_EQ(stack.udpConnections(), 1u) << "one query is still waiting for its answer";
    socket.arrive(ip(10, 9, 8, 7), 53, {1, 1, 0x81, 0x80});
    // The socket is destroyed as the last answer is handled, so the reference above must not be
    // used from here on.
    EXPECT_EQ(stack.udpConnections(), 0u);
    EXPECT_TRUE(world.sockets.empty());
    EXPECT_EQ(answers().size(), 2u) << "both answers reached the guest";
}

TEST_F(UserNetUdp, IdleConnectionsCloseAfterFiveMinutesOfSilence) {
    stack.etherin(udpFrame(kGuest, ip(1, 2, 3, 4), 4444, 5000, kQuery));
    world.advance(200000);
    onlySocket().arrive(ip(1, 2, 3, 4), 5000, {1});  // traffic from the host renews it
    // The clock stands at 400 seconds, but only 200 have passed since the host's datagram. Without
    // that renewal the connection would have closed at 300. The next step reaches 300 seconds of
    // silence and ends it.
    world.advance(200000);
    EXPECT_EQ(stack.udpConnections(), 1u);
    world.advance(100000);
    EXPECT_EQ(stack.udpConnections(), 0u);
    EXPECT_TRUE(world.sockets.empty());
}

TEST_F(UserNetUdp, LargeAnswersAreFragmentedUnlessReceiveOffloadIsOn) {
    for (const bool uro : {false, true}) {
        FakeWorld w;
        UserNetStack::Settings settings;
        settings.offloadFlags = uro ? kOffloadUro : 0u;
        auto s = guestReadyStack(w, settings);
        // With the eight-byte UDP header there are 3008 bytes to deliver. A fragment carries 1500
        // - 20 = 1480 of them, which gives 1480, 1480 and 48. With receive offload the guest takes
        // all 3008 in one frame.
        s->udpout(ip(1, 2, 3, 4), kGuest, 80, 4000, std::vector<uint8_t>(3000, 0x5A));
        std::vector<std::size_t> sizes;
        for (const auto& f : w.frames) sizes.push_back(parse(f).payload.size());
        const std::vector<std::size_t> expected = uro ? std::vector<std::size_t>{3008} : std::vector<std::size_t>{1480, 1480, 48};
        EXPECT_EQ(sizes, expected) << uro;
    }
}

TEST(UserNetUdpLoopback, HostLoopbackIsReachableWhenAllowed) {
    FakeWorld world;
    UserNetStack::Settings settings;
    settings.allowHostLoopback = true;
    auto stack = guestReadyStack(world, settings);
    stack->etherin(udpFrame(kGuest, ip(127, 0, 0, 1), 4000, 7000, kQuery));
    // The host alias leads to the host's loopback, and answers show the alias.
    stack->etherin(udpFrame(kGuest, ip(172, 20, 51, 253), 4001, 7001, kQuery));
    ASSERT_EQ(world.sockets.size(), 2u);
    EXPECT_EQ(world.sockets[0]->sent.at(0).to, ip(127, 0, 0, 1));
    EXPECT_EQ(world.sockets[1]->sent.at(0).to, ip(127, 0, 0, 1));
    EXPECT_EQ(world.sockets[1]->sent.at(0).port, 7001);
    world.frames.clear();
    world.sockets[1]->arrive(ip(127, 0, 0, 1), 7001, {1});
    ASSERT_EQ(world.frames.size(), 1u);
    EXPECT_EQ(parse(world.frames[0]).source, ip(172, 20, 51, 253));
}

// ---- DHCP ---------------------------------------------------------------------------------

struct Dhcp {
    uint8_t type = 0;
    Ipv4Address ciaddr = 0, yiaddr = 0, siaddr = 0;
    uint32_t xid = 0;
    std::map<uint8_t, std::vector<uint8_t>> options;
    // Kept beside the map because the map sorts by code and would hide the order in which the
    // server wrote the options.
    std::vector<uint8_t> order;  // option codes as they appear
    Ipv4Address sentTo = 0;
};

class UserNetDhcp : public UserNetUdp {
protected:
    // Lays out a DHCP request at fixed offsets: the client's address at 12, its hardware address
    // at 28, the cookie at 236 and the message type option at 240. Other tests spoil single bytes
    // by these offsets, so moving a field changes what they check.
    std::vector<uint8_t> request(uint8_t type, const MacAddress& mac, std::vector<uint8_t> extra = {},
                                 Ipv4Address ciaddr = 0) {
        std::vector<uint8_t> m{1, 1, 6, 0};
        put32(m, 0x11223344);
        put32(m, 0);
        put32(m, ciaddr);
        m.resize(28, 0);
        m.insert(m.end(), mac.begin(), mac.end());
        m.resize(236, 0);
        put32(m, 0x63825363);
        m.insert(m.end(), {53, 1, type});
        append(m, extra);
        m.push_back(255);
        return m;
    }
    // Sends one request and returns each reply decoded. An empty result means that the server kept
    // silent. The client's own address is also the IP source, so 0 stands for a client that has no
    // address yet.
    std::vector<Dhcp> exchange(uint8_t type, const MacAddress& mac, std::vector<uint8_t> extra = {},
                               Ipv4Address ciaddr = 0, Ipv4Address to = 0xFFFFFFFF, uint16_t port = 68) {
        stack.etherin(udpFrame(ciaddr, to, port, 67, request(type, mac, std::move(extra), ciaddr), kBroadcastMac));
        std::vector<Dhcp> out;
        for (const ParsedFrame& f : take()) {
            EXPECT_EQ(be16(f.payload, 0), 67);
            EXPECT_EQ(be16(f.payload, 2), 68);
            EXPECT_EQ(f.source, kGateway);
            PacketCursor c(f.payload.data() + 8, f.payload.size() - 8);
            Dhcp d;
            d.sentTo = f.target;
            c.skip(4);
            d.xid = c.u32();
            c.skip(4);
            d.ciaddr = c.u32();
            d.yiaddr = c.u32();
            d.siaddr = c.u32();
            // Skips the relay address, the hardware address field, the server name and the boot
            // file name, 212 bytes in all. The fields read so far end at 24, and 24 + 212 = 236 is
            // where the cookie starts.
            c.skip(4 + 16 + 64 + 128);
            EXPECT_EQ(c.u32(), 0x63825363u);
            while (c.remaining() > 0) {
                const uint8_t code = c.u8();
                d.order.push_back(code);
                // The end option has no length byte, so the loop must stop before it reads one.
                if (code == 255) break;
                const uint8_t n = c.u8();
                const uint8_t* v = c.take(n);
                d.options[code].assign(v, v + n);
            }
            EXPECT_EQ(c.remaining(), 1u);  // the byte after the end option
            // Indexing creates an empty entry if the reply has no message type, and at(0) then
            // throws.
            d.type = d.options[53].at(0);
            out.push_back(d);
        }
        return out;
    }
    static std::vector<uint8_t> requested(Ipv4Address a) {
        std::vector<uint8_t> o{50, 4};
        put32(o, a);
        return o;
    }
    const MacAddress mac2{0x02, 0, 0, 0, 0, 2};
    // Option 55 lists the codes the client wants: subnet mask, router, name servers and domain
    // name.
    const std::vector<uint8_t> askBasics{55, 4, 1, 3, 6, 15};
};

TEST_F(UserNetDhcp, FirstClientGetsTheFirstAddressAndItsSettings) {
    const auto offer = exchange(1, kGuestMac, askBasics);
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0].type, 2);
    EXPECT_EQ(offer[0].yiaddr, ip(172, 20, 51, 1));
    EXPECT_EQ(offer[0].sentTo, 0xFFFFFFFFu);
    EXPECT_EQ(offer[0].xid, 0x11223344u);
    // Only the request that follows turns the offered address into a lease.
    EXPECT_EQ(stack.leases(), 0u);  // an offer reserves nothing

    auto extra = requested(ip(172, 20, 51, 1));
    extra.insert(extra.end(), askBasics.begin(), askBasics.end());
    const auto ack = exchange(3, kGuestMac, extra);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].type, 5);
    EXPECT_EQ(ack[0].yiaddr, ip(172, 20, 51, 1));
    EXPECT_EQ(ack[0].siaddr, kGateway);
    // The four bytes are 0x00015180 = 86400 seconds, one day.
    EXPECT_EQ(ack[0].options.at(51), (std::vector<uint8_t>{0, 1, 0x51, 0x80}));
    EXPECT_EQ(ack[0].options.at(1), (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(ack[0].options.at(3), (std::vector<uint8_t>{172, 20, 51, 254}));
    EXPECT_EQ(ack[0].options.at(6), (std::vector<uint8_t>{172, 20, 51, 254, 172, 20, 51, 252}));
    EXPECT_FALSE(ack[0].options.contains(15));  // not a code the server fills
    // Message type, server identifier and lease time come first, then the requested codes the
    // server can fill, in the order of the request, and last the end marker.
    EXPECT_EQ(ack[0].order, (std::vector<uint8_t>{53, 54, 51, 1, 3, 6, 255}));
}

TEST_F(UserNetDhcp, LeasesBetweenClients) {
    const Ipv4Address first = ip(172, 20, 51, 1);
    // The steps depend on each other: the lease taken in the first decides what later ones are
    // offered or refused. Types 2, 5 and 6 are offer, acknowledgement and refusal.
    const struct {
        const char* name;
        uint8_t type;
        const MacAddress* mac;
        Ipv4Address asked;
        int answer;  // 0: none
        Ipv4Address yiaddr;
    } steps[] = {
        {"first client leases .1", 3, &kGuestMac, first, 5, first},
        {"same client discovers again", 1, &kGuestMac, 0, 2, first},
        {"second client is offered .2", 1, &mac2, 0, 2, ip(172, 20, 51, 2)},
        {"second client asks for .1", 3, &mac2, first, 6, first},
        {"below the pool", 3, &mac2, ip(172, 20, 51, 0), 6, ip(172, 20, 51, 0)},
        {"past the pool", 3, &mac2, ip(172, 20, 51, 128), 6, ip(172, 20, 51, 128)},
        {"first client renews", 3, &kGuestMac, first, 5, first},
    };
    for (const auto& s : steps) {
        // An asked address of 0 leaves option 50 out, as in a discover without a preference.
        const auto out = exchange(s.type, *s.mac, s.asked ? requested(s.asked) : std::vector<uint8_t>{});
        if (s.answer == 0) {
            EXPECT_TRUE(out.empty()) << s.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << s.name;
        EXPECT_EQ(out[0].type, s.answer) << s.name;
        EXPECT_EQ(out[0].yiaddr, s.yiaddr) << s.name;
        if (s.answer == 6) {
            // A refusal carries no lease time and no network settings.
            EXPECT_EQ(out[0].order, (std::vector<uint8_t>{53, 54, 255})) << s.name;
        }
    }
}

TEST_F(UserNetDhcp, ExpiryDeclineAndRelease) {
    const Ipv4Address first = ip(172, 20, 51, 1);
    // A request without a preceding offer is enough to take the lease.
    exchange(3, kGuestMac, requested(first));
    // Another client cannot give back the first client's address.
    exchange(7, mac2, {}, first);
    // A release names its address in the client address field, but the hardware address belongs to
    // another client. The lease therefore stands, and .2 is offered.
    EXPECT_EQ(exchange(1, mac2)[0].yiaddr, ip(172, 20, 51, 2));
    // A lease not renewed within a day is freed.
    world.time += UserNetStack::kLeaseMs + 1;
    // One millisecond past the lease time the address is free, and it is offered to a client other
    // than its last holder.
    EXPECT_EQ(exchange(1, mac2)[0].yiaddr, first);
    // A declined address stays blocked for a lease time, then returns.
    EXPECT_TRUE(exchange(4, mac2, requested(first)).empty());
    EXPECT_EQ(exchange(1, mac2)[0].yiaddr, ip(172, 20, 51, 2));
    // The block holds even when the client that declined the address asks for it by name.
    EXPECT_EQ(exchange(3, mac2, requested(first))[0].type, 6);
    world.time += UserNetStack::kLeaseMs + 1;
    EXPECT_EQ(exchange(1, mac2)[0].yiaddr, first);
    // The holder's own release frees it.
    exchange(3, mac2, requested(first));
    exchange(7, mac2, {}, first);
    EXPECT_EQ(stack.leases(), 0u);
}

TEST_F(UserNetDhcp, FullPoolOffersNothing) {
    FakeWorld w;
    UserNetStack s(w, {});
    // The pool is the lower part of the subnet. In the /24 it stops before .128, and in this /29
    // with its eight addresses it stops before .4, leaving .1, .2 and .3.
    s.setSubnet(ip(10, 1, 2, 0), 29);  // pool of three
    s.etherin(ethernet(kBroadcastMac, 0x0806, arpPacket(2, kGuestMac, kGuest, kGateway)));
    for (int i = 0; i < 3; ++i) {
        MacAddress m = kGuestMac;
        // Leases are held by hardware address, so three different ones are needed to fill the
        // pool.
        m[5] = static_cast<uint8_t>(0x10 + i);
        s.etherin(udpFrame(0, 0xFFFFFFFF, 68, 67, request(3, m, requested(ip(10, 1, 2, 1 + i))), kBroadcastMac));
    }
    EXPECT_EQ(s.leases(), 3u);
    w.frames.clear();
    // This hardware address holds no lease and nothing is free, so the server sends no reply, not
    // even a refusal.
    s.etherin(udpFrame(0, 0xFFFFFFFF, 68, 67, request(1, mac2), kBroadcastMac));
    EXPECT_TRUE(w.frames.empty());
}

TEST_F(UserNetDhcp, InformAndIgnoredRequests) {
    const auto inform = exchange(8, kGuestMac, askBasics, kGuest, kGateway);
    ASSERT_EQ(inform.size(), 1u);
    EXPECT_EQ(inform[0].type, 5);
    // An inform comes from a client that already has an address and wants only the settings. The
    // reply therefore assigns none, carries no lease time and goes straight to the client and not
    // to broadcast.
    EXPECT_EQ(inform[0].yiaddr, 0u);
    EXPECT_EQ(inform[0].ciaddr, kGuest);
    EXPECT_EQ(inform[0].sentTo, kGuest);
    EXPECT_FALSE(inform[0].options.contains(51));

    std::vector<uint8_t> otherServer{54, 4, 172, 20, 51, 9};
    // Each message differs from a good one in one respect. Byte 240 replaces the message type
    // code, byte 236 the start of the cookie, and byte 2 the hardware address length. The short
    // message has 239 bytes, one less than the fixed part with its cookie.
    const struct {
        const char* name;
        std::vector<uint8_t> message;
        uint16_t port;
    } ignored[] = {
        {"names another server", request(1, kGuestMac, otherServer), 68},
        {"from port 1068", request(1, kGuestMac), 1068},
        {"no message type", [&] { auto m = request(1, kGuestMac); m[240] = 12; return m; }(), 68},
        {"wrong cookie", [&] { auto m = request(1, kGuestMac); m[236] = 0; return m; }(), 68},
        {"hardware length 8", [&] { auto m = request(1, kGuestMac); m[2] = 8; return m; }(), 68},
        {"shorter than the fixed part", std::vector<uint8_t>(239, 0), 68},
        {"requested address option too short", [&] {
             auto m = request(3, kGuestMac, {50, 2, 1, 2});
             return m; }(), 68},
    };
    for (const auto& c : ignored) {
        stack.etherin(udpFrame(0, 0xFFFFFFFF, c.port, 67, c.message, kBroadcastMac));
        EXPECT_TRUE(world.frames.empty()) << c.name;
        // Cleared so that an unexpected answer fails only its own case.
        world.frames.clear();
    }
}

TEST_F(UserNetDhcp, SearchListIsSentCompressedWhenAsked) {
    stack.setSearchList({"lab.example.com", "example.com", "dev.lab.example.com"});
    const auto ack = exchange(8, kGuestMac, {55, 1, 119}, kGuest, kGateway);
    ASSERT_EQ(ack.size(), 1u);
    // A name may end in a pointer, 0xC0 and an offset into this option. The first name puts lab at
    // 0 and example at 4, so the second name is just a pointer to 4. The third writes dev and
    // points to 0, where lab.example.com starts.
    const std::vector<uint8_t> expected{3, 'l', 'a', 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                                        0xC0, 4, 3, 'd', 'e', 'v', 0xC0, 0};
    EXPECT_EQ(ack[0].options.at(119), expected);

    stack.setSearchList({});
    // With an empty list the option is left out altogether, even though the client asks for it.
    EXPECT_FALSE(exchange(8, kGuestMac, {55, 1, 119}, kGuest, kGateway)[0].options.contains(119));
}

}  // namespace
}  // namespace usernet_test
