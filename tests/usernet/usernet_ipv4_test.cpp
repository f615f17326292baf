// Address plan, Ethernet and ARP, IPv4 checks, reassembly, fragmentation and ICMP, driven
// by crafted guest frames.
#include "usernet_fixture.h"

namespace usernet_test {
namespace {

TEST(UserNetChecksum, KnownSumsAndOddLength) {
    const std::vector<uint8_t> words{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(internetChecksum(words), static_cast<uint16_t>(~0xddf2 & 0xFFFF));
    const std::vector<uint8_t> odd{0x12};  // a last odd byte is the high byte of a word
    EXPECT_EQ(internetChecksum(odd), static_cast<uint16_t>(~0x1200 & 0xFFFF));
    EXPECT_EQ(internetChecksum({}), 0xFFFF);
}

TEST(UserNetAddressPlan, ServiceAddressesPoolAndClasses) {
    FakeWorld world;
    UserNetStack stack(world, {});
    stack.setSubnet(ip(172, 20, 51, 77), 24);
    stack.addDnsServer(ip(10, 0, 0, 1));
    stack.addDnsServer(ip(10, 0, 0, 2));
    const AddressPlan& p = stack.plan();
    EXPECT_EQ(p.network, ip(172, 20, 51, 0));
    EXPECT_EQ(p.gateway, ip(172, 20, 51, 254));
    EXPECT_EQ(p.hostAlias, ip(172, 20, 51, 253));
    EXPECT_EQ(p.poolFirst, ip(172, 20, 51, 1));
    EXPECT_EQ(p.poolCount, 127u);
    Ipv4Address dns = 0;
    ASSERT_TRUE(stack.dnsAt(0, dns));
    EXPECT_EQ(dns, ip(172, 20, 51, 254));
    ASSERT_TRUE(stack.dnsAt(1, dns));
    EXPECT_EQ(dns, ip(172, 20, 51, 252));
    EXPECT_FALSE(stack.dnsAt(2, dns));

    const struct {
        Ipv4Address address;
        int cls;
    } cases[] = {
        {ip(255, 255, 255, 255), kBroadcast}, {ip(172, 20, 51, 255), kBroadcast}, {ip(8, 8, 8, 8), kOutside},
        {ip(172, 20, 52, 1), kOutside},       {ip(172, 20, 51, 254), kService},   {ip(172, 20, 51, 251), kService},
        {ip(172, 20, 51, 250), kInside},      {ip(172, 20, 51, 0), kInside},      {ip(172, 20, 51, 1), kInside},
    };
    for (const auto& c : cases) EXPECT_EQ(stack.classify(c.address), c.cls) << std::hex << c.address;
}

TEST(UserNetAddressPlan, SmallSubnetKeepsDnsAddressesOutOfThePool) {
    FakeWorld world;
    UserNetStack stack(world, {});
    stack.setSubnet(ip(10, 1, 2, 0), 29);  // .1-.3 pool, .4 free for one more relay
    for (int i = 0; i < 5; ++i) stack.addDnsServer(ip(10, 0, 0, i + 1));
    Ipv4Address dns = 0;
    ASSERT_TRUE(stack.dnsAt(1, dns));
    EXPECT_EQ(dns, ip(10, 1, 2, 4));
    EXPECT_FALSE(stack.dnsAt(2, dns));
    EXPECT_EQ(stack.classify(ip(10, 1, 2, 3)), kInside);
}

class UserNetEthernet : public StackTest {};

TEST_F(UserNetEthernet, FrameFilterAndArpAnswersByAddressClass) {
    const MacAddress otherMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const struct {
        const char* name;
        MacAddress to;
        Ipv4Address asked;
        bool answered;
    } cases[] = {
        {"outside address", kBroadcastMac, ip(8, 8, 8, 8), true},
        {"gateway", kBroadcastMac, kGateway, true},
        {"second relay", kGatewayMac, ip(172, 20, 51, 252), true},
        {"another guest", kBroadcastMac, ip(172, 20, 51, 2), false},
        {"subnet broadcast", kBroadcastMac, ip(172, 20, 51, 255), false},
        {"frame to another unicast MAC", otherMac, kGateway, false},
    };
    for (const auto& c : cases) {
        stack.etherin(ethernet(c.to, 0x0806, arpPacket(1, kGuestMac, kGuest, c.asked)));
        const auto out = take();
        if (!c.answered) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].destination, kGuestMac) << c.name;
        ASSERT_EQ(out[0].payload.size(), 28u);
        EXPECT_EQ(be16(out[0].payload, 6), 2) << c.name;
        EXPECT_TRUE(std::equal(kGatewayMac.begin(), kGatewayMac.end(), out[0].payload.begin() + 8)) << c.name;
        PacketCursor a(out[0].payload.data() + 14, 4);
        EXPECT_EQ(a.u32(), c.asked) << c.name;
    }
}

TEST_F(UserNetEthernet, MalformedFramesAndArpPacketsAreDropped) {
    std::vector<uint8_t> arp = arpPacket(1, kGuestMac, kGuest, kGateway);
    std::vector<uint8_t> badHardware = arp;
    badHardware[1] = 6;
    const std::vector<std::vector<uint8_t>> frames = {
        {0x0a, 0x51, 0xc8, 0xef, 0xff, 0xff, 1, 2, 3},                               // shorter than a header
        ethernet(kBroadcastMac, 0x0806, Bytes(arp).first(27)),                          // ARP one byte short
        ethernet(kBroadcastMac, 0x0806, badHardware),                                   // not Ethernet/IPv4
        ethernet(kBroadcastMac, 0x8100, arp),                                           // VLAN tag not understood
        ethernet(kGatewayMac, 0x0800, std::vector<uint8_t>{0x45, 0, 0, 20, 0, 0, 0}),   // IPv4 header cut short
    };
    for (const auto& f : frames) stack.etherin(f);
    EXPECT_TRUE(world.frames.empty());
    EXPECT_EQ(stack.arpEntries(), 0u);
}

TEST_F(UserNetEthernet, UnaskedReplyIsLearnedAndUnknownGuestDrawsOneArpRequestPerDatagram) {
    const Ipv4Address other = ip(172, 20, 51, 9);
    // An echo request answered to a guest the table does not know: the answer is lost
    // and one ARP request goes out instead.
    Ipv4Fields h;
    h.source = other;
    h.protocol = 1;
    const auto echo = ethernet(kGatewayMac, 0x0800, ipv4(h, icmp(8, 0, std::vector<uint8_t>{0, 1, 0, 1})));
    for (int round = 0; round < 2; ++round) {
        stack.etherin(echo);
        const auto out = take();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].etherType, 0x0806);
        EXPECT_EQ(out[0].destination, kBroadcastMac);
        EXPECT_EQ(be16(out[0].payload, 6), 1);
        EXPECT_TRUE(std::all_of(out[0].payload.begin() + 18, out[0].payload.begin() + 24, [](uint8_t b) { return b == 0xFF; }));
    }
    stack.etherin(ethernet(kGatewayMac, 0x0806, arpPacket(2, kGuestMac, other, kGateway)));
    EXPECT_EQ(stack.arpEntries(), 1u);
    stack.etherin(echo);
    const auto out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].protocol, 1);
    EXPECT_EQ(out[0].destination, kGuestMac);
    // Short frames leave at their real length: no padding to 60 bytes.
    EXPECT_EQ(world.frames.size(), 0u);
    EXPECT_EQ(out[0].datagram.size(), 20u + 8u);
}

class UserNetIpv4 : public StackTest {
protected:
    void SetUp() override { learnGuest(); }
    void send(const Ipv4Fields& h, Bytes payload) { stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4(h, payload))); }
};

TEST_F(UserNetIpv4, HeaderChecksDropWithoutAnswer) {
    const auto echo = icmp(8, 0, std::vector<uint8_t>{0, 1, 0, 1});
    const struct {
        const char* name;
        Ipv4Fields h;
    } cases[] = {
        {"version 6", {.versionIhl = 0x65}},
        {"header length 4", {.versionIhl = 0x44}},
        {"bad header checksum", {.badChecksum = true}},
        {"total length past the bytes", {.totalLength = 20 + 8 + 1}},
        {"total length below the header", {.totalLength = 19}},
        {"header length past the bytes", {.versionIhl = 0x4F}},
    };
    for (auto c : cases) {
        c.h.protocol = 1;
        const std::vector<uint8_t> payload = c.h.versionIhl == 0x4F ? std::vector<uint8_t>{} : echo;
        if (c.h.versionIhl == 0x4F) {
            // 60 header bytes announced, 20 present
            std::vector<uint8_t> d = ipv4({.protocol = 1}, {});
            d[0] = 0x4F;
            stack.etherin(ethernet(kGatewayMac, 0x0800, d));
        } else {
            send(c.h, payload);
        }
        EXPECT_TRUE(world.frames.empty()) << c.name;
        world.frames.clear();
    }
}

TEST_F(UserNetIpv4, TtlUnknownProtocolsAndEchoAnswers) {
    const std::vector<uint8_t> body{0x12, 0x34, 0x00, 0x07, 'p', 'i', 'n', 'g'};
    const struct {
        const char* name;
        Ipv4Address destination;
        uint8_t protocol;
        uint8_t ttl;
        std::vector<uint8_t> payload;
        int type;  // -1: no answer
        int code;
        Ipv4Address from;
    } cases[] = {
        {"echo to the gateway", kGateway, 1, 64, icmp(8, 0, body), 0, 0, kGateway},
        {"echo to a relay", ip(172, 20, 51, 252), 1, 64, icmp(8, 0, body), 0, 0, ip(172, 20, 51, 252)},
        {"echo with TTL 1 delivered", kGateway, 1, 1, icmp(8, 0, body), 0, 0, kGateway},
        {"echo outside", ip(8, 8, 8, 8), 1, 64, icmp(8, 0, body), 3, 2, kGateway},
        {"echo to another guest", ip(172, 20, 51, 5), 1, 64, icmp(8, 0, body), -1, 0, 0},
        {"TTL 0", kGateway, 1, 0, icmp(8, 0, body), 11, 0, kGateway},
        {"protocol 47", ip(8, 8, 8, 8), 47, 64, body, 3, 2, kGateway},
        {"echo reply draws no error", ip(8, 8, 8, 8), 1, 0, icmp(0, 0, body), -1, 0, 0},
        {"bad ICMP checksum", kGateway, 1, 64, [&] { auto m = icmp(8, 0, body); m[3] ^= 1; return m; }(), -1, 0, 0},
    };
    for (const auto& c : cases) {
        send({.destination = c.destination, .protocol = c.protocol, .ttl = c.ttl}, c.payload);
        const auto out = take();
        if (c.type < 0) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        const ParsedFrame& f = out[0];
        EXPECT_TRUE(f.headerChecksumGood) << c.name;
        EXPECT_EQ(f.protocol, 1) << c.name;
        EXPECT_EQ(f.source, c.from) << c.name;
        EXPECT_EQ(f.target, kGuest) << c.name;
        EXPECT_EQ(internetChecksum(f.payload), 0) << c.name;
        EXPECT_EQ(f.payload[0], c.type) << c.name;
        EXPECT_EQ(f.payload[1], c.code) << c.name;
        if (c.type == 0) {
            EXPECT_TRUE(std::equal(body.begin(), body.end(), f.payload.begin() + 4)) << c.name;
        } else {
            // The error quotes the offending datagram from its header on.
            EXPECT_EQ(f.payload[8], 0x45) << c.name;
            EXPECT_EQ(f.payload[8 + 9], c.protocol) << c.name;
        }
    }
}

// Guest datagrams in fragments: an echo request whose ICMP message is cut at `cuts`.
class UserNetReassembly : public UserNetIpv4 {
protected:
    std::vector<uint8_t> message(std::size_t size) {
        std::vector<uint8_t> body(size - 4);
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
        return icmp(8, 0, body);
    }
    void fragment(const std::vector<uint8_t>& m, std::size_t from, std::size_t to, bool more, uint16_t id = 9,
                  uint8_t ttl = 64) {
        Ipv4Fields h{.protocol = 1, .ttl = ttl, .identification = id};
        h.flagsOffset = static_cast<uint16_t>((more ? 0x2000 : 0) | from / 8);
        send(h, Bytes(m).subspan(from, to - from));
    }
    // One echo reply carrying the whole message back, in fragments of 1480 bytes.
    void expectReply(const std::vector<uint8_t>& m, const char* name) {
        const auto out = take();
        ASSERT_FALSE(out.empty()) << name;
        std::vector<uint8_t> joined;
        for (const auto& f : out) joined.insert(joined.end(), f.payload.begin(), f.payload.end());
        ASSERT_EQ(joined.size(), m.size()) << name;
        EXPECT_EQ(joined[0], 0) << name;
        EXPECT_TRUE(std::equal(m.begin() + 4, m.end(), joined.begin() + 4)) << name;
        EXPECT_EQ(stack.reassemblies(), 0u) << name;
    }
};

TEST_F(UserNetReassembly, OutOfOrderOverlappingAndRepeatedPiecesJoin) {
    const auto m = message(4000);
    const struct {
        const char* name;
        std::vector<std::tuple<std::size_t, std::size_t, bool>> pieces;
    } cases[] = {
        {"in order", {{0, 1480, true}, {1480, 2960, true}, {2960, 4000, false}}},
        {"last first", {{2960, 4000, false}, {0, 1480, true}, {1480, 2960, true}}},
        {"overlapping", {{0, 2000, true}, {1600, 3200, true}, {3200, 4000, false}}},
        {"repeated", {{0, 1480, true}, {0, 1480, true}, {2960, 4000, false}, {1480, 2960, true}}},
    };
    uint16_t id = 100;
    for (const auto& c : cases) {
        ++id;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto& [from, to, more] = c.pieces[i];
            fragment(m, from, to, more, id);
            if (i + 1 < c.pieces.size()) {
                EXPECT_TRUE(world.frames.empty()) << c.name << " piece " << i;
            }
        }
        expectReply(m, c.name);
    }
}

TEST_F(UserNetReassembly, DatagramsLargerThanTheTotalLengthCanSayAreRefused) {
    // 65535 bytes with the 20-byte header is the most a datagram can be: the payload
    // may reach 65515 bytes and no further.
    const auto fits = message(65515);
    fragment(fits, 0, 65000, true, 1);
    fragment(fits, 65000, 65515, false, 1);
    const auto out = take();
    EXPECT_FALSE(out.empty());

    const auto tooLarge = message(65520);
    fragment(tooLarge, 0, 65000, true, 2);
    fragment(tooLarge, 65000, 65520, false, 2);
    EXPECT_TRUE(world.frames.empty());
}

TEST_F(UserNetReassembly, TableIsCappedAndSweptWhenTheirTimeRunsOut) {
    const auto m = message(3000);
    for (uint16_t id = 0; id < UserNetStack::kMaxReassemblies + 10; ++id) fragment(m, 0, 1480, true, id, 5);
    EXPECT_EQ(stack.reassemblies(), UserNetStack::kMaxReassemblies);
    // A new datagram finds no room until the sweep has run.
    fragment(m, 0, 1480, true, 500, 5);
    fragment(m, 1480, 3000, false, 500, 5);
    EXPECT_TRUE(world.frames.empty());
    world.advance(5000);
    EXPECT_EQ(stack.reassemblies(), 0u);
    EXPECT_TRUE(world.timers.empty());
    fragment(m, 0, 1480, true, 501);
    fragment(m, 1480, 3000, false, 501);
    expectReply(m, "after the sweep");
}

TEST_F(UserNetReassembly, ExpiredEntryIsReplacedByTheNextFragment) {
    const auto m = message(3000);
    fragment(m, 1480, 3000, false, 77, 2);
    world.time += 2000;  // the sweep has not run yet
    fragment(m, 0, 1480, true, 77);
    EXPECT_TRUE(world.frames.empty());
    fragment(m, 1480, 3000, false, 77);
    expectReply(m, "fresh entry");
}

TEST_F(UserNetIpv4, LargeAnswersLeaveInFragmentsOfTheMtu) {
    const std::vector<uint8_t> body(3000 - 4, 0xAB);
    send({.destination = kGateway, .protocol = 1}, icmp(8, 0, body));
    const auto out = take();
    ASSERT_EQ(out.size(), 3u);
    const std::size_t sizes[] = {1480, 1480, 40};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].payload.size(), sizes[i]);
        EXPECT_TRUE(out[i].headerChecksumGood);
        EXPECT_EQ(out[i].flagsOffset & 0x1FFF, i * 185);
        EXPECT_EQ((out[i].flagsOffset & 0x2000) != 0, i < 2);
        EXPECT_EQ(out[i].identification, out[0].identification);
    }
}

}  // namespace
}  // namespace usernet_test
