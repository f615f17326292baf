// The TCP proxy against host sockets the test drives: resets for unknown segments, the
// handshake and its host outcomes, the byte stream both ways, FIN placement, zero-window
// probes, back-off and host-port forwarding.
#include "usernet_fixture.h"

namespace usernet_test {
namespace {

// The urgent bit has no name here; the urgent-data test writes it as 0x20.
enum : uint8_t { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10 };

struct Segment {
    Ipv4Address source = 0, destination = 0;
    uint16_t sourcePort = 0, destinationPort = 0;
    uint32_t sequence = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    std::vector<uint8_t> options, payload;
};

// Builds a complete TCP segment with a valid checksum. The options must already be padded to a
// multiple of four bytes, because the header length is counted in 32-bit words and a remainder
// would be read as payload.
std::vector<uint8_t> tcpSegment(Ipv4Address source, Ipv4Address destination, uint16_t sourcePort, uint16_t destinationPort,
                                uint32_t sequence, uint32_t ack, uint8_t flags, uint16_t window, Bytes payload,
                                std::vector<uint8_t> options = {}) {
    std::vector<uint8_t> t;
    put16(t, sourcePort);
    put16(t, destinationPort);
    put32(t, sequence);
    put32(t, ack);
    // Eight option bytes give 5 + 2 = 7 words, so this byte becomes 0x70, a header of 28 bytes.
    t.push_back(static_cast<uint8_t>((5 + options.size() / 4) << 4));
    t.push_back(flags);
    put16(t, window);
    // The checksum and the urgent pointer start at zero. The checksum covers its own field, so
    // that field must be zero until the sum is stored at offset 16.
    put16(t, 0);
    put16(t, 0);
    append(t, options);
    append(t, payload);
    store16(&t[16], pseudoHeaderChecksum(source, destination, 6, t));
    return t;
}

class UserNetTcp : public StackTest {
protected:
    explicit UserNetTcp(UserNetStack::Settings settings = {}) : StackTest(settings) {}
    void SetUp() override { learnGuest(); }

    static constexpr Ipv4Address kRemote = ip(93, 184, 216, 34);
    static constexpr uint16_t kGuestPort = 40000;

    // The guest side is fixed at port 40000 and the far side defaults to port 80 of kRemote, so
    // repeated calls with the defaults speak on one and the same connection. A test that needs a
    // second connection has to build its segments itself.
    void guestSends(uint32_t sequence, uint32_t ack, uint8_t flags, Bytes payload = {}, uint16_t window = 65535,
                    std::vector<uint8_t> options = {}, Ipv4Address to = kRemote, uint16_t toPort = 80) {
        Ipv4Fields h;
        h.protocol = 6;
        h.destination = to;
        stack.etherin(
            ethernet(kGatewayMac, 0x0800, ipv4(h, tcpSegment(kGuest, to, kGuestPort, toPort, sequence, ack, flags, window, payload, options))));
    }
    // Frames of other protocols are taken and dropped here without a word, so a test that expects
    // an ICMP answer must use take() instead. Summing a segment together with its stored checksum
    // gives 0 when the checksum is right.
    std::vector<Segment> segments() {
        std::vector<Segment> out;
        for (const ParsedFrame& f : take()) {
            if (f.protocol != 6) continue;
            EXPECT_EQ(pseudoHeaderChecksum(f.source, f.target, 6, f.payload), 0);
            PacketCursor c(f.payload);
            Segment s;
            s.source = f.source;
            s.destination = f.target;
            s.sourcePort = c.u16();
            s.destinationPort = c.u16();
            s.sequence = c.u32();
            s.ack = c.u32();
            // The upper four bits count 32-bit words: 0x70 gives 7 * 4 = 28, so the options are
            // bytes 20 to 27 and the payload starts at 28.
            const std::size_t header = (c.u8() >> 4) * 4u;
            s.flags = c.u8();
            s.window = c.u16();
            s.options.assign(f.payload.begin() + 20, f.payload.begin() + static_cast<std::ptrdiff_t>(header));
            s.payload.assign(f.payload.begin() + static_cast<std::ptrdiff_t>(header), f.payload.end());
            out.push_back(s);
        }
        return out;
    }
    // Expects exactly one host socket, and at() throws if there is none. Several steps below make
    // the stack drop its socket, so call this again after such a step and don't keep the
    // reference.
    FakeTcpSocket& host() {
        EXPECT_EQ(world.tcpSockets.size(), 1u);
        return *world.tcpSockets.at(0);
    }
    // Guest SYN with MSS 1460 and window scale 7, host connects, guest ACKs our SYN-ACK.
    // Returns our initial sequence + 1.
    uint32_t establish(uint16_t window = 512) {
        // The options are a segment size of 0x05B4 = 1460, one padding byte and a window shift of
        // 7. The window of a SYN is not scaled, but later ones are: 512 in the guest's ACK stands
        // for 512 * 128 = 65536 bytes. The SYN uses up sequence 1000, so guest data starts at
        // 1001.
        guestSends(1000, 0, SYN, {}, 65535, {2, 4, 0x05, 0xB4, 1, 3, 3, 7});
        host().connect(kConnected);
        const auto synAck = segments();
        EXPECT_EQ(synAck.size(), 1u);
        const uint32_t ours = synAck.at(0).sequence + 1;
        guestSends(1001, ours, ACK, {}, window);
        return ours;
    }
    // The host closes and the guest acknowledges our FIN and sends its own: the closing time.
    void closeBoth(uint32_t ours) {
        host().hostSends({}, true);
        // Valid only while neither side has sent data: our FIN then sits at sequence ours, and
        // ours + 1 acknowledges it, while the guest's own FIN sits at 1001.
        guestSends(1001, ours + 1, ACK | FIN);
        take();
    }
};

// Two rules show in the table. A SYN is answered with RST and ACK, sequence 0 and an
// acknowledgement one past the SYN, so 5000 gives 5001. Other segments draw a bare RST whose
// sequence is their own acknowledgement field, so 77777 comes back as 77777. A reset or a
// broadcast is met with silence.
TEST_F(UserNetTcp, UnknownSegmentsDrawTheResetsTheRulesSay) {
    const struct {
        const char* name;
        Ipv4Address to;
        uint16_t port;
        uint8_t flags;
        uint32_t sequence, ack;
        bool answered;
        uint8_t rstFlags;
        uint32_t rstSequence, rstAck;
    } cases[] = {
        {"SYN to the gateway's port 80", kGateway, 80, SYN, 5000, 0, true, RST | ACK, 0, 5001},
        {"SYN to another guest", ip(172, 20, 51, 9), 22, SYN, 7, 0, true, RST | ACK, 0, 8},
        {"SYN to the host alias", ip(172, 20, 51, 253), 80, SYN, 7, 0, true, RST | ACK, 0, 8},
        {"SYN to the host loopback", ip(127, 0, 0, 1), 7000, SYN, 7, 0, true, RST | ACK, 0, 8},
        {"ACK of nothing", kRemote, 80, ACK, 5000, 77777, true, RST, 77777, 0},
        {"data without ACK", kRemote, 80, PSH, 5000, 0, true, RST, 0, 0},
        {"a reset", kRemote, 80, RST | ACK, 5000, 1, false, 0, 0, 0},
        {"SYN to the subnet broadcast", ip(172, 20, 51, 255), 80, SYN, 1, 0, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        guestSends(c.sequence, c.ack, c.flags, {}, 1000, {}, c.to, c.port);
        const auto out = segments();
        // Checked for answered and silent cases alike: a refused segment must not reach the host
        // as a connection attempt.
        EXPECT_TRUE(world.tcpSockets.empty()) << c.name;
        if (!c.answered) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].flags, c.rstFlags) << c.name;
        EXPECT_EQ(out[0].sequence, c.rstSequence) << c.name;
        EXPECT_EQ(out[0].ack, c.rstAck) << c.name;
        EXPECT_EQ(out[0].window, 0) << c.name;
        // The reset carries the address the guest called as its source; from another address the
        // guest could not match it to its connection.
        EXPECT_EQ(out[0].source, c.to) << c.name;
    }
    // A bad checksum or a data offset below 5 draws nothing.
    Ipv4Fields h;
    h.protocol = 6;
    h.destination = kRemote;
    auto bad = tcpSegment(kGuest, kRemote, kGuestPort, 80, 1, 0, SYN, 100, {});
    // One flipped bit spoils the checksum. The segment is otherwise a good SYN to an outside host,
    // which would open a host socket, so the empty socket list below shows that it was dropped.
    bad[16] ^= 1;
    stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4(h, bad)));
    auto shortOffset = tcpSegment(kGuest, kRemote, kGuestPort, 80, 1, 0, SYN, 100, {});
    // 0x40 claims a header of four words, 16 bytes, which is less than the fixed 20. The checksum
    // is computed afresh afterwards so that the offset is the only thing wrong.
    shortOffset[12] = 0x40;
    store16(&shortOffset[16], 0);
    store16(&shortOffset[16], pseudoHeaderChecksum(kGuest, kRemote, 6, shortOffset));
    stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4(h, shortOffset)));
    EXPECT_TRUE(world.frames.empty());
    EXPECT_TRUE(world.tcpSockets.empty());
}

// The cases run in turn on one stack and reuse the same ports, so each has to end with no
// connection and no host socket, or the next SYN would meet leftovers.
TEST_F(UserNetTcp, HostConnectOutcomes) {
    const struct {
        const char* name;
        int state;
        int answer;  // 0 SYN-ACK, 1 RST|ACK, 2 ICMP host unreachable, 3 nothing
    } cases[] = {
        {"connected", kConnected, 0}, {"refused", kRefused, 1},   {"failed", kFailed, 1},
        {"unreachable", kUnreachable, 2}, {"timed out", kTimedOut, 3},
    };
    for (const auto& c : cases) {
        guestSends(1000, 0, SYN, {}, 4000, {2, 4, 0x05, 0xB4});
        ASSERT_EQ(world.tcpSockets.size(), 1u) << c.name;
        EXPECT_EQ(host().to, kRemote);
        EXPECT_EQ(host().port, 80);
        // The SYN offers no window scaling, so 4000 is the plain byte count.
        EXPECT_EQ(host().buffers, 4000) << "both buffers follow the guest's window";
        EXPECT_TRUE(world.frames.empty()) << "nothing before the host answers";
        host().connect(c.state);
        const auto frames = take();
        // A connect that times out on the host looks to the guest like a lost SYN: no reset and no
        // ICMP message.
        if (c.answer == 3) {
            EXPECT_TRUE(frames.empty()) << c.name;
        } else {
            ASSERT_EQ(frames.size(), 1u) << c.name;
            if (c.answer == 2) {
                EXPECT_EQ(frames[0].protocol, 1) << c.name;
                EXPECT_EQ(frames[0].payload[0], 3);
                EXPECT_EQ(frames[0].payload[1], 1);
                EXPECT_EQ(frames[0].source, kGateway);
            } else {
                EXPECT_EQ(frames[0].protocol, 6) << c.name;
                // Byte 13 of the TCP header holds the flags.
                EXPECT_EQ(frames[0].payload.at(13), c.answer == 0 ? SYN | ACK : RST | ACK) << c.name;
            }
        }
        if (c.answer == 0) {
            EXPECT_EQ(stack.tcpConnections(), 1u);
            guestSends(1000, 0, RST);  // out of the window before our SYN is answered: ignored
            EXPECT_EQ(stack.tcpConnections(), 1u) << c.name;
            // The SYN took sequence 1000, so 1001 is the next number expected from the guest and a
            // reset there is accepted.
            guestSends(1001, 0, RST);
            EXPECT_EQ(stack.tcpConnections(), 0u) << c.name;
        } else {
            EXPECT_EQ(stack.tcpConnections(), 0u) << c.name;
        }
        EXPECT_TRUE(world.tcpSockets.empty()) << c.name;
        // The next round checks that no frame exists before the host answers, so it must start
        // with an empty list.
        world.frames.clear();
    }
}

TEST_F(UserNetTcp, SynAckAdvertisesTheSegmentSizeAndWindow) {
    guestSends(1000, 0, SYN, {}, 65535, {2, 4, 0x05, 0xB4});
    host().connect(kConnected);
    const auto out = segments();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, SYN | ACK);
    EXPECT_EQ(out[0].ack, 1001u);
    EXPECT_EQ(out[0].window, 32768);
    // The segment size is 0x05B4 = 1460 and the window shift is 0; the last zero ends the options
    // and pads them to eight bytes. With shift 0 the advertised 32768 is the real byte count.
    EXPECT_EQ(out[0].options, (std::vector<uint8_t>{2, 4, 0x05, 0xB4, 3, 3, 0, 0}));
}

TEST_F(UserNetTcp, StreamsBothWays) {
    const uint32_t ours = establish(65535);
    // Guest to host, in two segments.
    const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'}, world_{' ', 'w', 'o', 'r', 'l', 'd'};
    // The five bytes of the first segment fill 1001 to 1005, so the second starts at 1006. Its six
    // bytes bring the next expected number to 1012, the acknowledgement checked below.
    guestSends(1001, ours, ACK | PSH, hello);
    guestSends(1006, ours, ACK | PSH, world_);
    host().drain();
    EXPECT_EQ(std::string(host().toHost.begin(), host().toHost.end()), "hello world");
    // Host to guest: one segment carrying the bytes and our acknowledgement of the guest's.
    take();
    host().hostSends({'o', 'k'});
    const auto out = segments();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sequence, ours);
    EXPECT_EQ(out[0].ack, 1012u);
    EXPECT_EQ(out[0].flags, ACK | PSH);
    EXPECT_EQ(out[0].payload, (std::vector<uint8_t>{'o', 'k'}));
    // The host closes: our FIN follows the data; the guest's ACK of it, then its own FIN.
    host().hostSends({}, true);
    auto fin = segments();
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].flags, ACK | FIN);
    // The two bytes of data took ours and ours + 1, so the FIN comes at ours + 2 and the guest
    // acknowledges it with ours + 3.
    EXPECT_EQ(fin[0].sequence, ours + 2);
    guestSends(1012, ours + 3, ACK | FIN);
    // Read from world, because the socket that was shut down is removed in this same step.
    EXPECT_EQ(world.shutdowns, 1);
    const auto last = segments();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().ack, 1013u);
    // Both sides closed: nothing more can come from the host, so its socket is gone at
    // once; the connection lingers two minutes and still acknowledges a repeated FIN.
    EXPECT_TRUE(world.tcpSockets.empty());
    EXPECT_EQ(stack.tcpConnections(), 1u);
    // The two waits add up to the 120000 ms for which a closed connection lingers. The repeated
    // FIN arrives halfway and is acknowledged, but it does not start the time over: the connection
    // is gone 60 seconds after it.
    world.advance(60000);
    guestSends(1012, ours + 3, ACK | FIN);
    const auto again = segments();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].flags, ACK);
    EXPECT_EQ(again[0].ack, 1013u);
    world.advance(60000);
    EXPECT_EQ(stack.tcpConnections(), 0u);
}

TEST_F(UserNetTcp, UrgentDataBothWays) {
    const uint32_t ours = establish(65535);
    // Guest to host: the bytes up to the urgent pointer leave as out-of-band data.
    Ipv4Fields h;
    h.protocol = 6;
    h.destination = kRemote;
    auto urgent = tcpSegment(kGuest, kRemote, kGuestPort, 80, 1001, ours, ACK | 0x20, 65535,
                             std::vector<uint8_t>{'a', 'b', 'c', '!', 'x'});
    store16(&urgent[18], 4);  // urgent pointer: 4 bytes on from the sequence number
    // The urgent pointer was changed after the checksum was made, so the field is cleared and the
    // sum computed again; with the old sum the segment would be dropped.
    store16(&urgent[16], 0);
    store16(&urgent[16], pseudoHeaderChecksum(kGuest, kRemote, 6, urgent));
    stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4(h, urgent)));
    host().drain();
    // The first drain sends the four bytes a, b, c and ! as urgent data. The x lies past the
    // urgent pointer and goes out with the second drain, which is why the whole text is compared
    // only after that.
    EXPECT_EQ(host().urgentSends, (std::vector<std::size_t>{4}));
    host().drain();
    EXPECT_EQ(std::string(host().toHost.begin(), host().toHost.end()), "abc!x");
    take();
    // Host to guest: an out-of-band byte marks the segment urgent up to its end.
    host().urgentByte = '#';
    host().fromHost = {'h', 'i'};
    host().receiver.onReadable(true);
    const auto out = segments();
    ASSERT_EQ(out.size(), 1u);
    // The out-of-band byte is placed behind the ordinary bytes waiting on the socket, so the
    // urgent mark covers the whole segment.
    EXPECT_EQ(out[0].payload, (std::vector<uint8_t>{'h', 'i', '#'}));
    EXPECT_TRUE(out[0].flags & 0x20);
}

TEST_F(UserNetTcp, ALostFinIsSentAgain) {
    const uint32_t ours = establish(65535);
    host().hostSends({'o', 'k'});
    host().hostSends({}, true);
    ASSERT_EQ(segments().size(), 2u);
    // Acknowledging ours + 2 covers the two data bytes at ours and ours + 1 and stops just short
    // of the FIN, which itself sits at ours + 2.
    guestSends(1001, ours + 2, ACK);  // the data arrived, our FIN did not
    take();
    world.advance(3000);
    const auto again = segments();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].flags & FIN, FIN);
    // The repeat starts at the FIN, past the data that was already acknowledged.
    EXPECT_EQ(again[0].sequence, ours + 2);
}

TEST_F(UserNetTcp, AZeroSegmentSizeCountsAsTheDefault) {
    // The guest sends a segment size option with the value 0. Taken literally, no data byte would
    // ever fit a segment.
    guestSends(1000, 0, SYN, {}, 65535, {2, 4, 0, 0});
    host().connect(kConnected);
    const uint32_t ours = segments().at(0).sequence + 1;
    guestSends(1001, ours, ACK, {}, 65535);
    host().hostSends(std::vector<uint8_t>(2000, 'z'));
    // One readable event may not take all 2000 bytes, so up to five more are given until the fake
    // socket is empty.
    for (int i = 0; i < 5 && !host().fromHost.empty(); ++i) host().receiver.onReadable(false);
    std::size_t largest = 0;
    for (const Segment& seg : segments()) largest = std::max(largest, seg.payload.size());
    // 536 is the size TCP assumes when the peer names none.
    EXPECT_EQ(largest, 536u);
}

TEST_F(UserNetTcp, FinAheadOfMissingDataIsNotTaken) {
    const uint32_t ours = establish(65535);
    const std::vector<uint8_t> first{'a', 'b', 'c'}, second{'d', 'e', 'f'};
    // This segment starts three bytes past the expected 1001. Taking its FIN now would shut down
    // the host socket before the missing bytes had reached it.
    guestSends(1004, ours, ACK | FIN, second);  // the segment before it was lost
    host().drain();
    EXPECT_EQ(host().shutdowns, 0);
    auto dup = segments();
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].ack, 1001u) << "a duplicate acknowledgement asks for the missing bytes";
    guestSends(1001, ours, ACK, first);
    guestSends(1004, ours, ACK | FIN, second);  // retransmitted
    host().drain();
    EXPECT_EQ(std::string(host().toHost.begin(), host().toHost.end()), "abcdef");
    // The FIN counts only once the gap is filled, and then it shuts the host socket down exactly
    // once.
    EXPECT_EQ(host().shutdowns, 1);
}

TEST_F(UserNetTcp, ZeroWindowIsProbedEvery100Ms) {
    // The SYN still announced an open window; it is the guest's ACK with window 0 that closes it
    // before the host sends.
    const uint32_t ours = establish(0);
    host().hostSends(std::vector<uint8_t>(100, 'x'));
    EXPECT_TRUE(segments().empty()) << "nothing fits the window";
    for (int round = 0; round < 3; ++round) {
        world.advance(100);
        const auto probe = segments();
        ASSERT_EQ(probe.size(), 1u) << round;
        EXPECT_EQ(probe[0].payload.size(), 1u);
        // A probe carries the first waiting byte. The guest does not acknowledge it, so each round
        // sends the same byte at the same sequence and the interval stays at 100 ms.
        EXPECT_EQ(probe[0].sequence, ours);
    }
    // The window opens: the data flows.
    guestSends(1001, ours, ACK, {}, 1000);
    const auto out = segments();
    ASSERT_EQ(out.size(), 1u);
    // All 100 bytes come in one segment, so the byte used for probing is sent again with the rest.
    // With the shift of 7 the window of 1000 stands for 128000 bytes.
    EXPECT_EQ(out[0].payload.size(), 100u);
}

TEST_F(UserNetTcp, RetransmissionBacksOffThenGivesUpWithoutReset) {
    guestSends(1000, 0, SYN, {}, 65535);
    host().connect(kConnected);
    ASSERT_EQ(segments().size(), 1u);
    // The guest never answers the SYN-ACK. Repeats are due after 3, 6, 12, 24, 48 and 96 seconds,
    // and each round checks that nothing leaves one millisecond early. The loop ends with wait at
    // 192 seconds, and when that runs out the connection is dropped in silence.
    uint64_t wait = 3000;
    for (int i = 0; i < 6; ++i) {
        world.advance(wait - 1);
        EXPECT_TRUE(segments().empty()) << i;
        world.advance(1);
        const auto again = segments();
        ASSERT_EQ(again.size(), 1u) << i;
        EXPECT_EQ(again[0].flags, SYN | ACK);
        wait *= 2;
    }
    world.advance(wait);
    EXPECT_TRUE(segments().empty());
    EXPECT_EQ(stack.tcpConnections(), 0u);
}

// The settings are handed to the constructor because the stack under test belongs to the base
// fixture and is built there, before a test body could change them.
class UserNetTcpOptions : public UserNetTcp {
protected:
    static UserNetStack::Settings withOptions() {
        UserNetStack::Settings s;
        s.offloadFlags = kOffloadTso;
        // Both sizes lie outside what the stack uses: the test expects 100 to be raised to 256,
        // and 1g, which is 1073741824, to be held to 536870912.
        s.options = {{"tcp.recv_buffer", "100"}, {"tcp.send_buffer", "1g"}, {"tcp.dack", "off"}};
        return s;
    }
    UserNetTcpOptions() : UserNetTcp(withOptions()) {}
};

TEST_F(UserNetTcpOptions, BufferSizesAndWindowShift) {
    guestSends(1000, 0, SYN, {}, 65535, {2, 4, 0x05, 0xB4});
    host().connect(kConnected);
    const auto synAck = segments();
    ASSERT_EQ(synAck.size(), 1u);
    // Index 6 is the shift byte: four bytes of segment size option, then the kind and length of
    // the window option. 65536 shifted left by 13 is 536870912.
    EXPECT_EQ(synAck[0].options.at(6), 13) << "536870912 needs a shift of 13";
    guestSends(1001, synAck[0].sequence + 1, ACK, {}, 65535);
    host().hostSends(std::vector<uint8_t>(1000, 'y'));
    ASSERT_FALSE(host().reads.empty());
    EXPECT_LE(host().reads.back(), 256u) << "a receive buffer of 100 becomes 256";
    // With delayed acknowledgement off, data is acknowledged at once.
    take();
    guestSends(1001, synAck[0].sequence + 1, ACK, std::vector<uint8_t>{1, 2, 3}, 65535);
    const auto ack = segments();
    ASSERT_FALSE(ack.empty());
    // Three bytes from 1001 move the acknowledgement to 1004, with no time advanced in between.
    EXPECT_EQ(ack.back().ack, 1004u);
}

TEST(UserNetTcpWindow, ShiftFollowsTheSendBuffer) {
    for (const auto& [flags, shift] : {std::pair{0u, 0}, std::pair{kOffloadTso, 2}}) {
        // Each round gets a fresh world and stack. The world is declared first so that it is
        // destroyed last, after the stack that refers to it.
        FakeWorld world;
        UserNetStack::Settings settings;
        settings.offloadFlags = flags;
        auto stack = guestReadyStack(world, settings);
        Ipv4Fields h;
        h.protocol = 6;
        h.destination = ip(1, 1, 1, 1);
        stack->etherin(ethernet(kGatewayMac, 0x0800,
                               ipv4(h, tcpSegment(kGuest, h.destination, 5555, 80, 1, 0, SYN, 100, {}))));
        world.frames.clear();
        ASSERT_EQ(world.tcpSockets.size(), 1u);
        world.tcpSockets[0]->connect(kConnected);
        ASSERT_EQ(world.frames.size(), 1u);
        const ParsedFrame f = parse(world.frames[0]);
        // The options follow the 20 fixed header bytes, and the shift is the seventh option byte.
        EXPECT_EQ(f.payload.at(20 + 6), shift) << flags;
    }
}

TEST_F(UserNetTcp, ForwardedConnectionsOpenFromOurSide) {
    real_world_interface::ListenError error{};
    // Connections to port 18080 on the host's loopback are carried to port 80 of the guest. Here
    // the stack plays the client, so the first SYN goes towards the guest.
    ASSERT_TRUE(stack.openForwarding(ip(127, 0, 0, 1), 18080, kGuest, 80, error));
    ASSERT_EQ(world.listeners.size(), 1u);
    world.listeners[0]->connectFrom(ip(127, 0, 0, 1), 51000);
    auto syn = segments();
    ASSERT_EQ(syn.size(), 1u);
    EXPECT_EQ(syn[0].flags, SYN);
    EXPECT_EQ(syn[0].source, ip(172, 20, 51, 253)) << "the host's loopback is shown as the host alias";
    EXPECT_EQ(syn[0].sourcePort, 51000);
    EXPECT_EQ(syn[0].destination, kGuest);
    EXPECT_EQ(syn[0].destinationPort, 80);
    // The guest answers; we acknowledge its SYN.
    Ipv4Fields h;
    h.protocol = 6;
    h.destination = ip(172, 20, 51, 253);
    const auto reply = [&](uint8_t flags, uint32_t ack, Bytes payload = {}) {
        stack.etherin(ethernet(kGatewayMac, 0x0800,
                               ipv4(h, tcpSegment(kGuest, h.destination, 80, 51000, 7000, ack, flags, 65535, payload))));
    };
    // The guest's side always sends with sequence 7000 in this test. Its SYN uses that number up,
    // so our acknowledgement is 7001.
    reply(SYN | ACK, syn[0].sequence + 1);
    auto ack = segments();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].flags, ACK);
    EXPECT_EQ(ack[0].ack, 7001u);

    // The same peer port again while the first is still held: the old one goes first.
    world.tcpSockets.at(0)->shutdowns = -1;  // marks the first socket
    // The same peer port would give the guest the same address and port pair twice, so the old
    // connection has to go before the new one can be opened.
    world.listeners[0]->connectFrom(ip(127, 0, 0, 1), 51000);
    EXPECT_EQ(stack.tcpConnections(), 1u);
    ASSERT_EQ(world.tcpSockets.size(), 1u);
    // A fresh socket starts counting at 0, so finding the -1 set above would mean that the first
    // socket was still in use.
    EXPECT_EQ(world.tcpSockets[0]->shutdowns, 0) << "a new socket in place of the first";

    // A guest that refuses the connection resets it.
    auto again = segments();
    // One segment only: the new SYN, with no reset to the guest for the connection it replaces.
    ASSERT_EQ(again.size(), 1u);
    reply(RST | ACK, again[0].sequence + 1);
    EXPECT_EQ(stack.tcpConnections(), 0u);
    EXPECT_TRUE(world.tcpSockets.empty());
}

TEST_F(UserNetTcp, ASynWithANewSequenceReopensATupleTheGuestHasClosed) {
    const struct {
        const char* name;
        bool closed;
        uint32_t sequence;
        bool reopened;
    } cases[] = {
        {"closing, new initial sequence", true, 90000, true},
        {"closing, the first SYN repeated", true, 1000, false},
        {"still open, new initial sequence", false, 90000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t ours = establish(65535);
        if (c.closed) closeBoth(ours);
        take();
        guestSends(c.sequence, 0, SYN, {}, 65535, {2, 4, 0x05, 0xB4});
        // One connection in all three cases: a reopened tuple replaces the old entry and is not
        // added beside it.
        EXPECT_EQ(stack.tcpConnections(), 1u);
        if (c.reopened) {
            ASSERT_EQ(world.tcpSockets.size(), 1u) << "a host connection for the new one";
            host().connect(kConnected);
            const auto synAck = segments();
            ASSERT_EQ(synAck.size(), 1u);
            EXPECT_EQ(synAck[0].flags, SYN | ACK);
            EXPECT_EQ(synAck[0].ack, c.sequence + 1);
        } else {
            // Only the closing connection is required to stay silent here; for one that is still
            // open an answer is allowed.
            EXPECT_TRUE(segments().empty() || !c.closed);
            EXPECT_EQ(world.tcpSockets.size(), c.closed ? 0u : 1u) << "no new host connection";
        }
        // The guest resets what is still open; a closing connection runs out its time.
        if (c.reopened) guestSends(c.sequence + 1, 0, RST);
        else if (!c.closed) guestSends(1001, 0, RST);
        // Two minutes let a closing connection run out, so that the next case can establish the
        // same ports again from nothing.
        world.advance(120000);
        ASSERT_EQ(stack.tcpConnections(), 0u);
        take();
    }
}

TEST_F(UserNetTcp, HostSocketGoesWhenTheHostHasNothingMoreButOurFinIsStillResent) {
    const uint32_t ours = establish(65535);
    guestSends(1001, ours, ACK | FIN);
    // The guest closes first, and its FIN is passed on as a shutdown of the host socket's sending
    // side. The host can still send until it closes too.
    EXPECT_EQ(world.shutdowns, 1);
    host().hostSends({}, true);
    auto fin = segments();
    ASSERT_FALSE(fin.empty());
    EXPECT_EQ(fin.back().flags & FIN, FIN);
    EXPECT_TRUE(world.tcpSockets.empty()) << "the host can send nothing more and is sent nothing more";
    // The guest missed our FIN: it is sent again on the retransmission timer.
    world.advance(3000);
    auto again = segments();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].flags, ACK | FIN);
    EXPECT_EQ(again[0].sequence, ours);
    // The guest's FIN used up 1001, so it now sends from 1002. This acknowledgement of our FIN
    // ends the resending and leaves only the two minutes of lingering.
    guestSends(1002, ours + 1, ACK);
    world.advance(120000);
    EXPECT_EQ(stack.tcpConnections(), 0u);
}

TEST_F(UserNetTcp, AtTheSocketCapTheOldestUdpGoesFirstThenSynsAreReset) {
    // TCP and UDP sockets share this limit. The test walks through it: the SYN pushes out 5002,
    // port 5003 pushes out 5001, the SYN from 40001 pushes out 5003, and the SYN from 40002 finds
    // no UDP socket left to close.
    world.maxSockets = 2;
    const auto udpFrom = [&](uint16_t port) {
        stack.etherin(udpFrame(kGuest, ip(8, 8, 4, 4), port, 7, std::vector<uint8_t>{1, 2, 3}));
    };
    udpFrom(5001);
    udpFrom(5002);
    world.advance(10);
    udpFrom(5001);  // 5002 is now the one idle longest
    guestSends(1000, 0, SYN);
    EXPECT_EQ(world.tcpSockets.size(), 1u);
    ASSERT_EQ(world.sockets.size(), 1u);
    EXPECT_EQ(stack.udpConnections(), 1u);
    // The number of datagrams tells the sockets apart: 5001 has sent two and 5002 only one.
    ASSERT_EQ(world.sockets[0]->sent.size(), 2u) << "the guest port that was active stays";
    take();
    // Only TCP left to hold the cap: a new SYN is reset at once, the first one is untouched.
    udpFrom(5003);
    ASSERT_EQ(world.sockets.size(), 1u);
    EXPECT_EQ(world.sockets[0]->sent.size(), 1u) << "5001 gave way to 5003";
    Ipv4Fields h;
    h.protocol = 6;
    h.destination = kRemote;
    // Built by hand because guestSends is tied to guest port 40000, and these must be two further
    // connections.
    stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4(h, tcpSegment(kGuest, kRemote, 40001, 80, 7000, 0, SYN, 65535, {}))));
    stack.etherin(ethernet(kGatewayMac, 0x0800, ipv4(h, tcpSegment(kGuest, kRemote, 40002, 80, 8000, 0, SYN, 65535, {}))));
    auto resets = segments();
    ASSERT_EQ(resets.size(), 1u) << "the first SYN took the UDP socket's place";
    EXPECT_EQ(resets[0].flags, RST | ACK);
    EXPECT_EQ(resets[0].destinationPort, 40002);
    EXPECT_EQ(resets[0].ack, 8001u);
    EXPECT_EQ(world.tcpSockets.size(), 2u);
    EXPECT_EQ(stack.tcpConnections(), 2u);
    // A new UDP port with no UDP socket to close is refused with host unreachable.
    udpFrom(5004);
    const auto icmp = take();
    ASSERT_EQ(icmp.size(), 1u);
    EXPECT_EQ(icmp[0].protocol, 1);
    EXPECT_EQ(icmp[0].source, kGateway);
    EXPECT_EQ(icmp[0].payload.at(0), 3);
    EXPECT_EQ(icmp[0].payload.at(1), 1);
    EXPECT_EQ(world.sockets.size(), 0u);
}

TEST_F(UserNetTcp, ListenerWithoutDescriptorsWaitsOutOfTheWaitAndWarnsOnce) {
    std::vector<std::string> warnings;
    UserNetStack::Settings settings;
    settings.warning = [&](const std::string& text) { warnings.push_back(text); };
    // A second stack on the fixture's world, because the warning callback has to be in the
    // settings when a stack is made. The fixture's own stack opens no forwarding, so the first
    // listener belongs to this one.
    auto own = guestReadyStack(world, settings);
    real_world_interface::ListenError error{};
    ASSERT_TRUE(own->openForwarding(ip(127, 0, 0, 1), 18080, kGuest, 80, error));
    FakeListener& listener = *world.listeners.at(0);
    listener.outOfDescriptors = true;
    listener.connectFrom(ip(127, 0, 0, 1), 51000);
    EXPECT_FALSE(listener.receiver.wantsRead()) << "a readable listener it cannot serve would spin the wait";
    listener.receiver.onReadable(false);  // even if called again, nothing is taken
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Unable to accept a connection on forwarded port 18080: no descriptor free; waiting for one "
                           "to be released\n");
    // Each second it tries again; still nothing free: still paused and no second warning.
    world.advance(1000);
    // After a second the listener may be read again. The next readable event is the actual retry,
    // and when that fails as well, reading is paused once more.
    EXPECT_TRUE(listener.receiver.wantsRead());
    listener.receiver.onReadable(false);
    EXPECT_FALSE(listener.receiver.wantsRead());
    EXPECT_EQ(warnings.size(), 1u);
    // A descriptor comes free: the waiting connection is taken.
    listener.outOfDescriptors = false;
    world.advance(1000);
    ASSERT_TRUE(listener.receiver.wantsRead());
    listener.receiver.onReadable(false);
    EXPECT_EQ(own->tcpConnections(), 1u);
    // The connection was kept in the listener's queue through both failed tries, so the peer did
    // not have to connect again.
    EXPECT_TRUE(listener.waiting.empty());
}

}  // namespace
}  // namespace usernet_test
