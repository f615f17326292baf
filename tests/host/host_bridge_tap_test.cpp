// The TAP back end: frames cross the controller (or its interface alone), the bridge and a tap
// interface that the test creates in its own user and network namespace, where Linux answers
// ARP for the tap's address; stop is prompt; refused frames and a device that does not open.
#include "host/bridge/vep_tun.h"
#include "host/packet_pipe/pkt_virtual_ethernet.h"

#include "host_bridge_fakes.h"
#include "smsc91c111_rig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestel;
using namespace kestel::smsc;
using namespace bridge_test;

namespace {

constexpr const char* kSkip = "skip: ";

// Runs the body in a child process inside new user and network namespaces (or a network
// namespace alone). The answer is "" on success, the body's failure text, or kSkip and the
// reason where namespaces are not allowed.
std::string inOwnNamespaces(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        std::string result;
        // A process that already has the right (root) may enter a network namespace alone; a
        // sanitizer's own thread makes a new user namespace impossible.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWNET) != 0)
            result = std::string(kSkip) + "this machine forbids new user and network namespaces (" +
                     std::strerror(errno) + ")";
        else
            result = body();
        [[maybe_unused]] ssize_t n = ::write(report[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string result;
    char chunk[512];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the namespace child ended badly (" + std::to_string(status) + "): " + result;
    return result;
}

// Gives the interface an IPv4 address on a /24 and brings it up.
std::string configureInterface(const char* name, const char* address) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in->sin_addr);
    std::string failure;
    if (::ioctl(s, SIOCSIFADDR, &r) != 0) failure = std::string("SIOCSIFADDR: ") + std::strerror(errno);
    ::inet_pton(AF_INET, "255.255.255.0", &in->sin_addr);
    if (failure.empty() && ::ioctl(s, SIOCSIFNETMASK, &r) != 0)
        failure = std::string("SIOCSIFNETMASK: ") + std::strerror(errno);
    if (failure.empty() && ::ioctl(s, SIOCGIFFLAGS, &r) == 0) {
        r.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (::ioctl(s, SIOCSIFFLAGS, &r) != 0) failure = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    }
    ::close(s);
    return failure;
}

const uint8_t kGuestMac[6] = {0x02, 0x5d, 0x3a, 0xef, 0x00, 0x02};
const uint8_t kTapIp[4] = {10, 0, 0, 1};

// An ARP request from the guest (10.0.0.2) for the address given.
std::vector<uint8_t> arpRequest(const uint8_t target[4]) {
    std::vector<uint8_t> f(60, 0);
    std::memset(f.data(), 0xff, 6);
    std::memcpy(f.data() + 6, kGuestMac, 6);
    f[12] = 0x08, f[13] = 0x06;                        // ARP
    f[14] = 0, f[15] = 1, f[16] = 0x08, f[17] = 0;     // Ethernet, IPv4
    f[18] = 6, f[19] = 4, f[20] = 0, f[21] = 1;        // sizes, request
    std::memcpy(f.data() + 22, kGuestMac, 6);
    const uint8_t guestIp[4] = {10, 0, 0, 2};
    std::memcpy(f.data() + 28, guestIp, 4);
    std::memcpy(f.data() + 38, target, 4);
    return f;
}

bool isArpReplyTo(const std::vector<uint8_t>& f, const uint8_t from[4]) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[20] == 0 && f[21] == 2 &&
           std::memcmp(f.data(), kGuestMac, 6) == 0 && std::memcmp(f.data() + 28, from, 4) == 0 &&
           std::memcmp(f.data() + 32, kGuestMac, 6) == 0;
}

void expectPassOrSkip(const std::string& result) {
    if (result.rfind(kSkip, 0) == 0) GTEST_SKIP() << result.substr(std::strlen(kSkip));
    EXPECT_EQ(result, "");
}

}  // namespace

TEST(VEPTun, LinuxAnswersAnArpRequestThroughBridgeAndTap) {
    expectPassOrSkip(inOwnNamespaces([]() -> std::string {
        InterfaceRig rig({{"interfaceName", "vptap0"}});
        auto* tun = dynamic_cast<VEPTun*>(rig.bridge->backend());
        if (tun == nullptr || !tun->isOpen()) return "the tap did not open: " + rig.allMessages();
        if (rig.bridge->stateValue() != 1) return "the state word of a TAP adapter is 0 after init";
        if (std::string f = configureInterface("vptap0", "10.0.0.1"); !f.empty()) return f;
        const std::vector<uint8_t> request = arpRequest(kTapIp);
        // Linux may be busy with its own start-up traffic: ask a few times, keep everything.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!rig.iface->send(request.data(), static_cast<uint32_t>(request.size()))) return "send refused";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            runOnePass(rig.sim);
            for (const auto& f : rig.controller.taken)
                if (isArpReplyTo(f.data, kTapIp)) {
                    if (!rig.allMessages().empty()) return "unexpected: " + rig.allMessages();
                    const auto before = std::chrono::steady_clock::now();
                    tun->stopThread();
                    if (std::chrono::steady_clock::now() - before > std::chrono::milliseconds(50))
                        return "stop waited for the poll time-out instead of being woken";
                    return "";
                }
        }
        return "no ARP reply among " + std::to_string(rig.controller.taken.size()) + " frames from the tap";
    }));
}

TEST(VEPTun, FramesCrossControllerBridgeAndTap) {
    expectPassOrSkip(inOwnNamespaces([]() -> std::string {
        ::unsetenv("PELORUN_SMSC_INTERFACE");  // an enabled controller talks to the bridge
        smsc_test::Rig controller({{"enabled", "1"}, {"mac_address", "02:5d:3a:ef:00:02"}});
        if (controller.smsc->hsif().kind() != "vep") return "the controller did not choose the bridge";
        std::unique_ptr<HostBridge> bridge(static_cast<HostBridge*>(
            instantiateComponent("HostBridge", "top.bridge", &controller.sim, {{"interfaceName", "vptap2"}})));
        controller.smsc->findPort("eth")->connectTo(bridge->findPort("eth"));
        startBridge(*bridge);
        if (bridge->backend() == nullptr) return "the tap did not open";
        if (std::string f = configureInterface("vptap2", "10.0.0.1"); !f.empty()) return f;
        controller.wr(0, 0, 0x0001);  // transmitter on
        controller.wr(0, 4, 0x0100);  // receiver on
        for (int attempt = 0; attempt < 20; ++attempt) {
            // The guest driver's transmit: allocate, write the frame, enqueue.
            const int pnr = controller.allocate();
            if (pnr < 0) return "no packet memory for the request";
            controller.writePacket(static_cast<unsigned>(pnr), arpRequest(kTapIp));
            controller.command(6);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            controller.run(10);  // the bridge's deliveries, then the controller's receive
            while (controller.rxHead() != 0x80u) {
                uint16_t status = 0;
                std::vector<uint8_t> got = controller.readRxHead(status);
                controller.command(4);  // remove and release
                if (got.size() >= 2) got.resize(got.size() - 2);  // the control byte and pad
                if (isArpReplyTo(got, kTapIp)) {
                    sysio::control(*bridge).terminate();
                    return "";
                }
            }
        }
        sysio::control(*bridge).terminate();
        return "no ARP reply reached the controller's receive memory";
    }));
}

TEST(VEPTun, EmptyAndOversizedFramesAreRefusedAndReported) {
    expectPassOrSkip(inOwnNamespaces([]() -> std::string {
        InterfaceRig rig({{"interfaceName", "vptap1"}});
        if (rig.bridge->backend() == nullptr) return "the tap did not open: " + rig.allMessages();
        const std::vector<uint8_t> big(FrameRing::kMaxFrame + 1, 0);
        rig.iface->send(big.data(), 0);
        rig.iface->send(big.data(), static_cast<uint32_t>(big.size()));
        const std::string expected = "bridge: Failed to send ethernet frame, size=0\n"
                                     "bridge: Failed to send ethernet frame, size=65569\n";
        if (rig.allMessages() != expected) return "messages: " + rig.allMessages();
        return "";
    }));
}

TEST(VEPTun, ADeviceThatDoesNotOpenIsReportedWithItsErrorAndDropped) {
    struct Case {
        const char* cloneDevice;
        const char* name;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/net/tun", "tap0", ENOENT},
        {VEPTun::kCloneDevice, "a-name-of-16chars", ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        FakeSimulation sim;
        std::unique_ptr<HostBridge> bridge(static_cast<HostBridge*>(
            instantiateComponent("HostBridge", "top.bridge", &sim, {{"interfaceName", c.name}})));
        sysio::MessageCatcher messages;
        messages.connectTo(&sysio::control(*bridge));
        sysio::control(*bridge).init();
        VEPTun tun("top.bridge", *bridge, bridge->eth, c.name, 0, c.cloneDevice);
        EXPECT_FALSE(tun.init()) << c.name;
        ASSERT_EQ(messages.texts.size(), 1u) << c.name;
        EXPECT_EQ(messages.texts[0], "bridge: Failed to open TAP at " + std::string(c.cloneDevice) + " (" + c.name +
                                         "), Error=" + std::to_string(c.error) + " (" + std::strerror(c.error) + ")\n");
    }
}
