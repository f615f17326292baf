// The Linux network stack of a namespace as the guest: a real DHCP client, ping, a name
// query through the relay and a UDP exchange with a service on the host.
#include "namespace_guest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace usernet_test {
namespace {

constexpr uint32_t kStubServer = 0x7F00004D;  // 127.0.0.77

// In dns mode the query is packed by hand: identifier 0x4242, recursion desired, one question,
// each label behind its length byte, then type A and class IN. The answer is read as the last four
// bytes of the reply, which holds when an A record ends the message. Three tries of two seconds
// each ride out a lost datagram, and if all fail the tool still prints its keys, with none as the
// source.
const char* const kGuestTool = R"(import socket, struct, sys
mode = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
if mode == 'dns':
    server, name = sys.argv[2], sys.argv[3]
    message = struct.pack('>HHHHHH', 0x4242, 0x0100, 1, 0, 0, 0)
    message += b''.join(bytes([len(l)]) + l.encode() for l in name.split('.')) + b'\0' + struct.pack('>HH', 1, 1)
    target = (server, 53)
else:
    message = b'hello'
    target = (sys.argv[2], int(sys.argv[3]))
for attempt in range(3):
    s.sendto(message, target)
    try:
        data, source = s.recvfrom(4096)
        break
    except socket.timeout:
        data, source = b'', ('none', 0)
if mode == 'dns':
    print('dns_from=%s' % source[0])
    print('dns_answer=%s' % (socket.inet_ntoa(data[-4:]) if len(data) >= 4 else 'none'))
else:
    print('udp_from=%s:%d' % source)
    print('udp_reply=%s' % data.decode(errors='replace'))
)";

// The DHCP client passes the event name as the first argument and the lease fields as environment
// variables, and leaves it to this script to set the address and the route. Other events fall
// through to exit 0. The lease file is written beside the script, where the test's shell script
// later prints it.
const char* const kLeaseScript = R"(#!/bin/sh
case "$1" in
bound|renew)
  {
    echo "lease_ip=$ip"
    echo "lease_subnet=$subnet"
    echo "lease_router=$router"
    echo "lease_dns=$dns"
    echo "lease_search=$search"
    echo "lease_time=$lease"
  } > "$(dirname "$0")/lease"
  busybox ifconfig "$interface" "$ip" netmask "$subnet" up
  ip route add default via "$router" dev "$interface"
  ;;
esac
exit 0
)";

TEST(UserNetNamespace, LinuxGuestGetsLeasePingsResolvesAndReachesHostUdp) {
    NamespaceGuest guest;
    if (!guest.unavailable().empty()) GTEST_SKIP() << guest.unavailable();
    for (const char* tool : {"/usr/sbin/udhcpc", "/usr/bin/ping", "/usr/bin/busybox"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing: run scripts/install-deps";

    // From 127.0.0.77 on: another run of this test may hold port 53 there.
    HostUdpService nameServer(HostUdpService::kNameServer, kStubServer, 53, 64);
    // The last argument allows 64 addresses, so the final candidate is 77 + 63 = 140 in the last
    // octet.
    ASSERT_TRUE(nameServer.ok()) << "cannot bind the stub name server on port 53 of 127.0.0.77 to 127.0.0.140";
    HostUdpService echo(HostUdpService::kEcho, 0x7F000001);
    ASSERT_TRUE(echo.ok());

    kestel::UserNetStation::Settings settings;
    settings.options = "ip.allow_host_loopback=on";
    settings.resolverFile =
        guest.writeFile("resolv.conf", "# injected\nnameserver " + nameServer.dottedAddress() + "\nsearch lab.example test.example\n");
    if (const char* points = std::getenv("PELORUN_USERNET_DUMP"))
        settings.dumpPoints = kestel::UserNetProxy::parseDumpPoints(points);
    const std::string dir = guest.directory();
    guest.writeFile("guest.py", kGuestTool);
    guest.writeFile("lease.sh", kLeaseScript);
    // Results the test checks are printed as key=value lines, and each exit status is echoed
    // straight after its command, before another command replaces it. The client runs in the
    // foreground and leaves after one lease or after five tries one second apart. The two logs
    // printed at the end are there to explain a failure.
    const std::string script =
        "D=" + dir + "\n" +
        "ip link set lo up\n"
        "ip link set tap0 address 02:00:00:00:00:01 up\n"
        "udhcpc -i tap0 -f -q -n -t 5 -T 1 -O search -s $D/lease.sh > $D/udhcpc.log 2>&1\n"
        "echo udhcpc=$?\n"
        "cat $D/lease\n"
        "ping -c 1 -W 3 172.20.51.254 > $D/ping_gateway 2>&1; echo ping_gateway=$?\n"
        "ping -c 1 -W 3 8.8.8.8 > $D/ping_outside 2>&1\n"
        "echo protocol_unreachable=$(grep -c 'From 172.20.51.254.*Destination Protocol Unreachable' $D/ping_outside)\n"
        "python3 $D/guest.py dns 172.20.51.254 probe.lab.example\n"
        "python3 $D/guest.py udp 172.20.51.253 " + std::to_string(echo.port()) + "\n"
        "cat $D/udhcpc.log $D/ping_outside\n";
    const std::string output = guest.run(settings, script);
    const auto values = NamespaceGuest::keyValues(output);
    // A key that was not printed reads as a visible marker, so the comparison fails with both
    // values shown and nothing is thrown.
    const auto value = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string("<missing>") : it->second;
    };

    EXPECT_EQ(value("udhcpc"), "0") << output;
    EXPECT_EQ(value("lease_ip"), "172.20.51.1") << output;
    EXPECT_EQ(value("lease_subnet"), "255.255.255.0");
    EXPECT_EQ(value("lease_router"), "172.20.51.254");
    EXPECT_EQ(value("lease_dns"), "172.20.51.254");
    EXPECT_EQ(value("lease_search"), "lab.example test.example");
    EXPECT_EQ(value("lease_time"), "86400");
    EXPECT_EQ(value("ping_gateway"), "0") << output;
    EXPECT_EQ(value("protocol_unreachable"), "1") << output;
    EXPECT_EQ(value("dns_from"), "172.20.51.254") << output;
    EXPECT_EQ(value("dns_answer"), "192.0.2.77") << output;
    // At least one, not exactly one, because the guest tool may send its query up to three times.
    EXPECT_GE(nameServer.served(), 1);
    EXPECT_EQ(value("udp_from"), "172.20.51.253:" + std::to_string(echo.port())) << output;
    EXPECT_EQ(value("udp_reply"), "echo:hello") << output;
    EXPECT_EQ(value("timed_out"), "<missing>");
    if (std::getenv("USERNET_SHOW_GUEST") != nullptr) std::cout << output;
}

}  // namespace
}  // namespace usernet_test
