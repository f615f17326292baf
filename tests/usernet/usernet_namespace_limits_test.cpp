// The namespace's Linux stack as a guest that churns connections the way builds and package
// managers do, under a low descriptor limit: guest ports reused at once, thousands of
// short connections and name queries, a forwarding listener with no descriptor to accept
// with, and a flood of SYNs and UDP source ports.
#include "namespace_guest.h"

#include "host/telnet/socket_io.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#ifdef VP_ASAN
// An address-sanitized run keeps freed memory aside for a while, which is not what the
// resident-memory checks here measure.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }
#endif

namespace usernet_test {
namespace {

using namespace std::chrono_literals;

// A host HTTP/1.0 server in its own process (its descriptors are not ours): every path
// answers with 20000 bytes ending in "payload-end". Prints its port.
const char* const kHostServer = R"(import http.server
body = b'x' * 19989 + b'payload-end'
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 64
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Guest side: sequential downloads (each from a fresh or a fixed set of ports) and name
// queries from fresh ports; prints counts.
const char* const kGuestChurn = R"(import socket, struct, sys
mode, host, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def download(bind_port):
    s = socket.socket()
    s.settimeout(10)  # generous: the suite runs many tests at once
    try:
        if bind_port:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(('0.0.0.0', bind_port))
        s.connect((host, port))
        s.sendall(b'GET /file HTTP/1.0\r\n\r\n')
        data = b''
        while True:
            c = s.recv(65536)
            if not c:
                break
            data += c
        return data.endswith(b'payload-end')
    except OSError as e:
        print('failure=%s' % e)
        return False
    finally:
        s.close()
def query(i):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(1)
    q = struct.pack('>HHHHHH', i & 0xffff, 0x0100, 1, 0, 0, 0) + b'\x05probe\x03lab\x07example\x00' + struct.pack('>HH', 1, 1)
    try:
        for attempt in range(3):
            s.sendto(q, (host, 53))
            try:
                data = s.recv(4096)
                return data[:2] == q[:2] and data[-4:] == bytes([192, 0, 2, 77])
            except socket.timeout:
                pass
        return False
    finally:
        s.close()
if mode == 'reuse':
    print('downloads=%d' % sum(download(41000 + i % 10) for i in range(count)))
elif mode == 'fresh':
    print('downloads=%d' % sum(download(0) for i in range(count)))
else:
    print('queries=%d' % sum(query(i) for i in range(count)))
)";

// Guest side: SYNs and UDP datagrams from one source port after another, sent raw.
const char* const kGuestFlood = R"(import socket, struct, sys
src, dst, tcp_port, udp_port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
sa, da = socket.inet_aton(src), socket.inet_aton(dst)
def checksum(b):
    if len(b) % 2:
        b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    s = (s >> 16) + (s & 0xffff)
    s += s >> 16
    return ~s & 0xffff
t = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
u = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
for i in range(count):
    sport = 1024 + i % 64000
    h = struct.pack('!HHIIBBHHH', sport, tcp_port, i * 7919 + 1, 0, 0x50, 0x02, 65535, 0, 0)
    h = h[:16] + struct.pack('!H', checksum(sa + da + struct.pack('!BBH', 0, 6, len(h)) + h)) + h[18:]
    t.sendto(h, (dst, 0))
for i in range(count):
    u.sendto(struct.pack('!HHHH', 1024 + i % 64000, udp_port, 9, 0) + b'x', (dst, 0))
print('flood_sent=%d' % (2 * count))
)";

// The guest's address and route, set by hand: these tests are about what follows.
const char* const kGuestUp =
    "ip link set lo up\n"
    "ip link set tap0 address 02:00:00:00:00:01 up\n"
    "ip addr add 172.20.51.1/24 dev tap0\n"
    "ip route add default via 172.20.51.254 dev tap0\n";

// Lowers this process's descriptor limit (soft and hard, so raising the soft one to the
// hard one cannot undo it) for the test's length.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const rlimit lowered{limit, limit};
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::size_t residentBytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A listener's queue of connections completed but not accepted is full: the host drops
// further SYNs, so no connection to it completes.
bool acceptQueueFull(int listener) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_unacked > info.tcpi_sacked;  // a listener's queue length and its limit
}

// A child process; killed and reaped when this goes.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the host HTTP server; its port, or 0.
uint16_t startHostServer(const NamespaceGuest& guest, Child& child) {
    const std::string script = guest.writeFile("server.py", kHostServer);
    int out[2];
    if (::pipe(out) != 0) return 0;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(out[1], 1);
        ::execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    FILE* pipe = ::fdopen(out[0], "r");
    unsigned port = 0;
    if (std::fscanf(pipe, "%u", &port) != 1) port = 0;
    std::fclose(pipe);
    return static_cast<uint16_t>(port);
}

std::string value(const std::map<std::string, std::string>& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string("<missing>") : it->second;
}

// Each test has its own namespace guest; the host server only where it is asked for.
class UserNetNamespaceChurn : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guest.unavailable().empty()) GTEST_SKIP() << guest.unavailable();
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is missing: run scripts/install-deps";
        settings.resolverFile = guest.writeFile("resolv.conf", "");
    }
    // The host HTTP server; its port, or 0.
    uint16_t startServer() { return startHostServer(guest, server); }

    NamespaceGuest guest;
    Child server;
    kestel::UserNetStation::Settings settings;
};

TEST_F(UserNetNamespaceChurn, GuestPortsReusedAtOnceReachTheHostEveryTime) {
    const uint16_t port = startServer();
    ASSERT_NE(port, 0) << "the host server did not start";
    settings.options = "ip.allow_host_loopback=on";
    const std::string tool = guest.writeFile("churn.py", kGuestChurn);
    // Forty downloads over ten guest ports: each port comes back while the previous
    // connection on it is still in its closing time.
    const std::string output = guest.run(
        settings, std::string(kGuestUp) + "python3 " + tool + " reuse 172.20.51.253 " + std::to_string(port) + " 40\n", 120);
    const auto values = NamespaceGuest::keyValues(output);
    EXPECT_EQ(value(values, "downloads"), "40") << output;
    EXPECT_EQ(value(values, "timed_out"), "<missing>");
}

TEST_F(UserNetNamespaceChurn, ThousandsOfConnectionsAndQueriesUnderALowLimitGiveTheirDescriptorsBack) {
    const uint16_t port = startServer();
    ASSERT_NE(port, 0) << "the host server did not start";
    // From 127.0.0.78 on: another run of this test may hold port 53 there.
    HostUdpService nameServer(HostUdpService::kNameServer, 0x7F00004E, 53, 64);
    ASSERT_TRUE(nameServer.ok()) << "cannot bind the stub name server on port 53 of 127.0.0.78 to 127.0.0.141";

    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    settings.options = "ip.allow_host_loopback=on";
    settings.resolverFile = guest.writeFile("resolv.conf", "nameserver " + nameServer.dottedAddress() + "\n");
    const std::string tool = guest.writeFile("churn.py", kGuestChurn);
    ASSERT_TRUE(guest.prepare(settings));
    const std::size_t descriptorsBefore = openDescriptors();
    const std::size_t residentBefore = residentBytes();

    const std::string output = guest.run(
        settings, std::string(kGuestUp) + "python3 " + tool + " fresh 172.20.51.253 " + std::to_string(port) +
                      " 1500\npython3 " + tool + " dns 172.20.51.254 53 1500\n",
        180);
    const auto values = NamespaceGuest::keyValues(output);
    EXPECT_EQ(value(values, "downloads"), "1500") << output;
    EXPECT_EQ(value(values, "queries"), "1500") << output;
    EXPECT_EQ(value(values, "timed_out"), "<missing>");
    // The closed connections still answer late segments, but hold no host socket, and the
    // name queries' sockets went with their answers.
    EXPECT_LE(guest.backEnd()->world()->socketCount(), 8u);
    EXPECT_LE(openDescriptors(), descriptorsBefore + 4) << "descriptors before: " << descriptorsBefore;
#ifndef VP_TSAN  // the thread sanitizer's shadow of every heap page touched stays resident
    EXPECT_LE(residentBytes(), residentBefore + (8u << 20)) << "resident before: " << residentBefore;
#else
    (void)residentBefore;
#endif
}

TEST_F(UserNetNamespaceChurn, ForwardingListenerWithoutDescriptorsLeavesTheWorkerIdle) {
    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    const uint16_t askedPort = static_cast<uint16_t>(20000 + (::getpid() + 7) % 20000);
    settings.ports = std::to_string(askedPort) + "=:8000";
    const std::string dir = guest.directory();
    std::filesystem::create_directories(dir + "/www");
    guest.writeFile("www/hello.txt", "served from inside the guest\n");
    ASSERT_TRUE(guest.prepare(settings));
    const std::string active = guest.backEnd()->activeForwardings();
    ASSERT_NE(active.find('='), std::string::npos) << active;
    const std::string forwardedPort = active.substr(0, active.find('='));

    // The host client waits for a signal, so that it connects only once this process has
    // no descriptor left; it writes what it got to a file.
    const std::string client = guest.writeFile(
        "client.py", "import signal, socket, sys\n"
                     "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])\n"
                     "open(sys.argv[2] + '.ready', 'w').close()\n"
                     "signal.sigwait([signal.SIGUSR1])\n"
                     "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)\n"
                     "s.sendall(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
                     "data = b''\n"
                     "while True:\n"
                     "    c = s.recv(4096)\n"
                     "    if not c: break\n"
                     "    data += c\n"
                     "open(sys.argv[2], 'wb').write(data)\n");
    double idleCpu = -1;
    std::string fetched;
    std::thread host([&] {
        const auto waitFor = [](const std::string& path, std::chrono::seconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
            return std::filesystem::exists(path);
        };
        if (!waitFor(dir + "/guest_ready", 30s)) return;
        Child fetcher;
        fetcher.pid = ::fork();
        if (fetcher.pid == 0) {
            ::execlp("python3", "python3", client.c_str(), forwardedPort.c_str(), (dir + "/fetched").c_str(),
                     static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!waitFor(dir + "/fetched.ready", 20s)) return;
        // Take every descriptor this process has left, then let the client connect.
        std::vector<int> taken;
        for (int fd; taken.size() < 4096 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        ::kill(fetcher.pid, SIGUSR1);
        std::this_thread::sleep_for(500ms);
        const double before = cpuSeconds();
        std::this_thread::sleep_for(2s);
        idleCpu = cpuSeconds() - before;
        for (const int fd : taken) ::close(fd);
        int status = 0;
        for (int i = 0; i < 400 && fetcher.pid > 0; ++i) {
            if (::waitpid(fetcher.pid, &status, WNOHANG) == fetcher.pid) fetcher.pid = -1;
            else std::this_thread::sleep_for(50ms);
        }
        std::ifstream in(dir + "/fetched");
        fetched.assign(std::istreambuf_iterator<char>(in), {});
        guest.writeFile("host_done", "");
    });
    const std::string script = std::string(kGuestUp) + "D=" + dir + "\n" +
                               "python3 -m http.server 8000 --bind 0.0.0.0 --directory $D/www > /dev/null 2>&1 & S=$!\n"
                               "for i in $(seq 50); do python3 -c \"import socket; socket.create_connection(('127.0.0.1', 8000), 1)\""
                               " 2> /dev/null && break; sleep 0.1; done\n"
                               "touch $D/guest_ready\n"
                               "for i in $(seq 400); do [ -e $D/host_done ] && break; sleep 0.1; done\n"
                               "kill $S\n";
    const std::string output = guest.run(settings, script, 90);
    host.join();
    EXPECT_GE(idleCpu, 0) << output;
    EXPECT_LT(idleCpu, 0.5) << "the worker spun while the listener could not accept";
    EXPECT_NE(fetched.find("served from inside the guest"), std::string::npos)
        << "the waiting connection is taken once descriptors are free again: " << fetched << output;
    std::size_t warnings = 0;
    for (const std::string& m : guest.messages())
        if (m.find("no descriptor free") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(UserNetNamespaceChurn, FloodOfSynsAndSourcePortsLeavesRoomForTerminalAndFiles) {
    // A host listener that never accepts: the station's connections to it stay pending.
    const int deaf = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(deaf, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(deaf, 1), 0);
    ASSERT_EQ(::getsockname(deaf, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const uint16_t deafPort = ntohs(at.sin_port);
    // Its accept queue is filled first. Otherwise the first of the station's connections
    // would complete, the guest (which sent raw SYNs) would reset them, and their sockets
    // would come free whenever those resets arrive: after the flood too, on a loaded host.
    std::vector<int> queued;
    while (!acceptQueueFull(deaf) && queued.size() < 8) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(queued.back(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    }
    ASSERT_TRUE(acceptQueueFull(deaf));

    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    settings.options = "ip.allow_host_loopback=on";
    const std::string tool = guest.writeFile("flood.py", kGuestFlood);
    const std::string output = guest.run(settings,
                                         std::string(kGuestUp) + "ping -c 1 -W 2 172.20.51.254 > /dev/null\n" +
                                             "python3 " + tool + " 172.20.51.1 172.20.51.253 " + std::to_string(deafPort) +
                                             " " + std::to_string(deafPort) + " 60000\n",
                                         120);
    ::close(deaf);
    for (const int fd : queued) ::close(fd);
    const auto values = NamespaceGuest::keyValues(output);
    ASSERT_EQ(value(values, "flood_sent"), "120000") << output;
    // The station stopped at its cap, not at the process's limit.
    const auto* world = guest.backEnd()->world();
    EXPECT_EQ(world->maxSockets(), kestel::UserNetProxy::hostSocketCap(1024));
    EXPECT_EQ(world->socketCount(), world->maxSockets()) << "the flood should reach the cap";

    // A terminal still takes a client.
    auto* terminal = new kestel::SocketIO("terminal", 1024);
    terminal->setQuiet(true);
    terminal->setFirstPort(static_cast<uint16_t>(30000 + ::getpid() % 20000));
    std::thread worker([terminal] { terminal->run(); });
    for (int i = 0; i < 200 && terminal->actualPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(terminal->actualPort());
    EXPECT_NE(terminal->actualPort(), 0) << "the terminal found no port to listen on";
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    for (int i = 0; i < 200 && !terminal->isConnected(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(terminal->isConnected());
    // And a checkpoint's files can be written.
    for (int i = 0; i < 16; ++i) {
        std::ofstream file(guest.directory() + "/checkpoint-" + std::to_string(i));
        file << "state " << i << "\n";
        EXPECT_TRUE(file.good()) << "file " << i;
    }
    terminal->requestStop();
    worker.join();
    ::close(client);
    terminal->releaseReference();
}

}  // namespace
}  // namespace usernet_test
