// The back end's settings, the host world's resolver reading and packet dump.
#include "host/usernet/user_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using kestel::UserNetStation;
using kestel::UserNetSubnet;
using namespace kestel::UserNetProxy;

// Names and values are lowered, = and : both separate them, and empty items between commas vanish.
// The first separator splits the pair, so a=b=c is a with the value b=c; a name alone gets an
// empty value.
TEST(UserNetSettings, OptionPairs) {
    const kestel::UserNetOptionPairs expected{
        {"tcp.recv_buffer", "64k"}, {"tcp.dack", "off"}, {"ip.allow_host_loopback", ""}, {"a", "b=c"}};
    EXPECT_EQ(kestel::parseUserNetOptions(" TCP.Recv_Buffer=64K ,\ttcp.dack:OFF\r\n,ip.allow_host_loopback,,a=b=c,"),
              expected);
    EXPECT_TRUE(kestel::parseUserNetOptions("").empty());
}

TEST(UserNetSettings, SubnetTexts) {
    const struct {
        const char* text;
        bool parses;
        uint32_t network;
        int prefix;
    } cases[] = {
        {"172.20.51.0/24", true, 0xAC143300, 24},
        {"10.0/16", true, 0x0A000000, 16},
        {"10.1.2/23", true, 0x0A010200, 23},
        {"10/8", true, 0x0A000000, 8},
        {"192.168.7.99/0", true, 0xC0A80700, 24},
        {"192.168.7.99/31", true, 0xC0A80760, 29},
        {"10.0.0.0", false, 0, 0},
        {"abc", false, 0, 0},
        {"300.1.1.1/24", false, 0, 0},  // an octet past 255 would spill into its neighbour
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        UserNetSubnet s;
        ASSERT_EQ(kestel::parseUserNetSubnet(c.text, s), c.parses) << c.text;
        if (!c.parses) continue;
        EXPECT_EQ(s.network, c.network) << c.text;
        EXPECT_EQ(s.prefix, c.prefix) << c.text;
    }
}

TEST(UserNetSettings, BadSubnetFallsBackWithOneMessage) {
    std::vector<std::pair<int, std::string>> messages;
    UserNetStation::Settings settings;
    settings.subnet = "nonsense";
    // A path that does not exist keeps this machine's own name servers out of the result.
    settings.resolverFile = "/nonexistent/resolv.conf";
    UserNetStation net(settings, nullptr, nullptr, [&](int level, const std::string& text) {
        messages.emplace_back(level, text);
    });
    ASSERT_TRUE(net.init());
    net.restart();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 0);
    EXPECT_EQ(messages[0].second, "Unable to parse subnet specifier 'nonsense', using default '172.20.51.0/24'.\n");
    EXPECT_EQ(net.stack()->plan().gateway, 0xAC1433FEu);
}

TEST(UserNetSettings, FramesTheQueueRefuses) {
    UserNetStation::Settings settings;
    settings.resolverFile = "/nonexistent/resolv.conf";
    UserNetStation net(settings, nullptr, nullptr);
    ASSERT_TRUE(net.init());
    net.restart();
    // One byte over the limit, so one buffer serves the three edge cases: too long, empty and
    // exactly full.
    std::vector<uint8_t> frame(UserNetStation::kMaxFrame + 1, 0);
    EXPECT_FALSE(net.send(frame.data(), frame.size()));
    EXPECT_FALSE(net.send(frame.data(), 0));
    EXPECT_TRUE(net.send(frame.data(), UserNetStation::kMaxFrame));
    // The queue is bounded: a guest that sends faster than the worker reads is refused.
    int accepted = 1;
    while (net.send(frame.data(), UserNetStation::kMaxFrame) && accepted < 1000) ++accepted;
    // Reaching 1000 would mean that the loop ended by its own cap and the queue had shown no
    // bound.
    EXPECT_LT(accepted, 1000);
    EXPECT_TRUE(net.pollOnce());  // drains the queue
    EXPECT_TRUE(net.send(frame.data(), 60));
}

TEST(UserNetWorldTest, ResolverFile) {
    const std::string path = std::filesystem::temp_directory_path() / "usernet-resolv-test.conf";
    const struct {
        const char* text;
        std::vector<Ipv4Address> servers;
        std::vector<std::string> search;
    } cases[] = {
        {"nameserver 10.0.0.1\nnameserver ::1\nnameserver 127.0.0.53 # local\nsearch a.example b.example\n",
         {0x0A000001, 0x7F000035},
         {"a.example", "b.example"}},
        {"domain corp.example\n; comment\nnameserver bogus\n", {}, {"corp.example"}},
        {"domain corp.example\nsearch x.example\n", {}, {"x.example"}},
        {"search first.example\nsearch second.example\n", {}, {"second.example"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << c.text;
        const HostResolverSettings s = readHostResolverSettings(path);
        EXPECT_EQ(s.nameServers, c.servers) << c.text;
        EXPECT_EQ(s.searchList, c.search) << c.text;
    }
    std::filesystem::remove(path);
    EXPECT_TRUE(readHostResolverSettings("/nonexistent/resolv.conf").nameServers.empty());
}

TEST(UserNetWorldTest, PacketDumpPointsAndFormat) {
    // Each point is one bit; a space after the comma is allowed, and the unknown name bogus is
    // passed over.
    EXPECT_EQ(parseDumpPoints("etherin, udpout,bogus,dhcpv4out"),
              1u << int(DumpPoint::etherin) | 1u << int(DumpPoint::udpout) | 1u << int(DumpPoint::dhcpv4out));
    std::vector<uint8_t> bytes;
    // Eighteen bytes fill one row of 16 and leave 2 for a short one, whose hex column must be
    // padded. They run up from 0x7E, with A in place of 0x7F; from 0x80 on the text column shows
    // dots.
    for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<uint8_t>(i == 1 ? 'A' : i + 0x7E));
    std::ostringstream out;
    writePacketDump(out, 42, DumpPoint::ipv4fragin, bytes);
    EXPECT_EQ(out.str(),
              "#42 ipv4fragin:\n"
              "000000   7e 41 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d | ~A.............. |\n"
              "000010   8e 8f                                           | .. |\n");
}

TEST(UserNetWorldTest, WaitEndsAtWakeAndDumpsOnlyNamedPoints) {
    std::ostringstream dump;
    int frames = 0;
    // Non-blocking, because the test later reads the counter itself: if it is empty, that read
    // fails at once where a blocking one would hang.
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(wakeFd, 0);
    UserNetWorld world({1u << int(DumpPoint::etherout), &dump, wakeFd},
                       [](void* count, Bytes) { ++*static_cast<int*>(count); }, &frames);
    const uint64_t one = 1;
    ASSERT_EQ(::write(wakeFd, &one, sizeof one), 8);
    EXPECT_TRUE(world.wait());  // returns at once: the wake-up was already set
    uint64_t left = 0;
    EXPECT_LT(::read(wakeFd, &left, sizeof left), 0) << "the wait consumed the wake-up";
    const std::vector<uint8_t> frame{1, 2, 3};
    world.dump(DumpPoint::etherin, frame);
    world.dump(DumpPoint::etherout, frame);
    world.frameToGuest(frame);
    // The two dumps delivered nothing; only frameToGuest reached the callback.
    EXPECT_EQ(frames, 1);
    EXPECT_NE(dump.str().find("etherout:"), std::string::npos);
    EXPECT_EQ(dump.str().find("etherin:"), std::string::npos);
    ::close(wakeFd);
}

}  // namespace

namespace {

// A port on 127.0.0.1 held by the test, so a listener must move on; the two ports after
// it were free when it was chosen. Ports below the ephemeral range, so that connections
// elsewhere on the machine do not take them meanwhile.
struct HeldPort {
    int fd = -1;
    uint16_t port = 0;
    static int listenOn(uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0) return s;
        ::close(s);
        return -1;
    }
    HeldPort() {
        // The process id spreads parallel runs over different starts: id 12345 begins at 21000 +
        // 2345 = 23345. Steps of 3 keep the groups tried apart, and the loop gives up at 31000
        // with fd still -1.
        for (uint16_t base = static_cast<uint16_t>(21000 + ::getpid() % 5000); base < 31000 && fd < 0; base += 3) {
            // The three are held at once, so a group counts only if its ports were free together;
            // b and c are let go, and a stays open as the obstacle.
            const int a = listenOn(base), b = listenOn(static_cast<uint16_t>(base + 1)),
                      c = listenOn(static_cast<uint16_t>(base + 2));
            if (b >= 0) ::close(b);
            if (c >= 0) ::close(c);
            if (a >= 0 && b >= 0 && c >= 0) {
                fd = a;
                port = base;
            } else if (a >= 0) {
                ::close(a);
            }
        }
    }
    ~HeldPort() { ::close(fd); }
};

}  // namespace

TEST(UserNetSettings, ForwardingListenersAndTheirMessages) {
    HeldPort held;
    ASSERT_GE(held.fd, 0) << "no three free ports in a row";
    std::vector<std::string> messages;
    UserNetStation::Settings settings;
    settings.resolverFile = "/nonexistent/resolv.conf";
    const std::string busy = std::to_string(held.port);
    // The first entry finds its port held and moves one up. The second has no equals sign and the
    // third an address of three octets, so both are reported and skipped. The last one starts at
    // the same held port, finds the next taken by the first entry, and lands two up.
    settings.ports = busy + "=:80, 8080, 1.2.3:80=:80, 127.0.0.1:" + busy + "=10.0.0.9:22";
    UserNetStation net(settings, nullptr, nullptr, [&](int, const std::string& text) { messages.push_back(text); });
    ASSERT_TRUE(net.init());
    net.restart();
    const std::string next = std::to_string(held.port + 1);
    const std::vector<std::string> expected{
        "Unable to bind to '127.0.0.1:" + busy + "'\n",
        "...binding to port " + next + " instead\n",
        "Unable to find '=' in port specification '8080'\n",
        "Unable to parse IP & Port specification '1.2.3:80'\n",
        "Unable to bind to '127.0.0.1:" + busy + "'\n",
        "Unable to bind to '127.0.0.1:" + next + "'\n",
        "...binding to port " + std::to_string(held.port + 2) + " instead\n",
    };
    EXPECT_EQ(messages, expected);
    // The default guest address is the network + 1; a listener without an address is on
    // 127.0.0.1 only.
    EXPECT_EQ(net.activeForwardings(),
              next + "=172.20.51.1:80," + std::to_string(held.port + 2) + "=10.0.0.9:22");
    // Held on 127.0.0.1 alone: another loopback address may still take the port, which a
    // listener on every address would refuse.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(0x7F000002);
    other.sin_port = htons(static_cast<uint16_t>(held.port + 1));
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&other), sizeof other), 0) << "listener on 127.0.0.1 only";
    ::close(probe);
    net.restart();  // listeners close with the stack and open again
    // Ending on the same ports shows that the old listeners were closed first; otherwise the first
    // entry would find its port still taken and move on.
    EXPECT_EQ(net.activeForwardings(),
              next + "=172.20.51.1:80," + std::to_string(held.port + 2) + "=10.0.0.9:22");
}

TEST(UserNetSettings, Endpoints) {
    const struct {
        const char* text;
        bool parses;
        uint32_t address;
        bool given;
        uint16_t port;
    } cases[] = {
        {"8080", true, 0, false, 8080},      {":80", true, 0, false, 80},
        {"0.0.0.0:80", true, 0, true, 80},   {"10.1.2.3:65535", true, 0x0A010203, true, 65535},
        {"80:", false, 0, false, 0},         {"65536", false, 0, false, 0},
        {"0", false, 0, false, 0},           {"host:80", false, 0, false, 0},
        {"-1", false, 0, false, 0},          {"", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        // Start values that the first row contradicts, so a parser that leaves its outputs
        // untouched is caught.
        uint32_t address = 1;
        bool given = true;
        uint16_t port = 0;
        ASSERT_EQ(kestel::parseUserNetEndpoint(c.text, address, given, port), c.parses) << c.text;
        if (!c.parses) continue;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(given, c.given) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}
