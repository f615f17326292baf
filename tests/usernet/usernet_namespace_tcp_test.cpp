// TCP through the user-mode network with the namespace's Linux stack as the guest: curl to
// a server on the host, several MiB each way with checksums compared, a refused port, and
// a host port forwarded to a server inside the guest.
#include "namespace_guest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

namespace usernet_test {
namespace {

const char* const kHostServer = R"(import hashlib, http.server, sys
blob = b''.join(hashlib.sha256(i.to_bytes(4, 'big')).digest() for i in range(3 << 15))
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def reply(self, body):
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.reply(blob)
    def do_POST(self):
        n = int(self.headers['Content-Length'])
        data = b''
        while len(data) < n:
            chunk = self.rfile.read(n - len(data))
            if not chunk:
                break
            data += chunk
        self.reply(hashlib.sha256(data).hexdigest().encode())
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], hashlib.sha256(blob).hexdigest(), flush=True)
server.serve_forever()
)";

// Fetches a path from a port on this machine's loopback; the whole answer.
std::string fetch(uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

bool waitForFile(const std::string& path, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(UserNetNamespaceTcp, CurlTransfersBothWaysAndForwarding) {
    NamespaceGuest guest;
    if (!guest.unavailable().empty()) GTEST_SKIP() << guest.unavailable();
    for (const char* tool : {"/usr/sbin/udhcpc", "/usr/bin/curl", "/usr/bin/busybox"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing: run scripts/install-deps";

    const std::string dir = guest.directory();
    const std::string serverScript = guest.writeFile("server.py", kHostServer);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t serverPid = ::fork();
    if (serverPid == 0) {
        ::dup2(out[1], 1);
        ::execlp("python3", "python3", serverScript.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    FILE* server = ::fdopen(out[0], "r");
    unsigned port = 0;
    char blobSha[65] = {};
    const bool started = std::fscanf(server, "%u %64s", &port, blobSha) == 2;
    struct StopServer {
        pid_t pid;
        FILE* pipe;
        ~StopServer() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            std::fclose(pipe);
        }
    } stopServer{serverPid, server};
    ASSERT_TRUE(started) << "the host server did not start";

    const uint16_t askedPort = static_cast<uint16_t>(20000 + ::getpid() % 20000);
    kestel::UserNetStation::Settings settings;
    settings.options = "ip.allow_host_loopback=on";
    settings.ports = std::to_string(askedPort) + "=:8000";
    settings.resolverFile = guest.writeFile("resolv.conf", "nameserver 127.0.0.77\n");
    guest.writeFile("lease.sh",
                    "#!/bin/sh\n[ \"$1\" = bound ] && busybox ifconfig \"$interface\" \"$ip\" netmask \"$subnet\" up &&"
                    " ip route add default via \"$router\" dev \"$interface\"\nexit 0\n");
    std::filesystem::create_directories(dir + "/www");
    guest.writeFile("www/hello.txt", "served from inside the guest\n");
    const std::string url = "http://172.20.51.253:" + std::to_string(port);
    const std::string script =
        "D=" + dir + "\n" +
        "ip link set lo up\n"
        "ip link set tap0 address 02:00:00:00:00:01 up\n"
        "udhcpc -i tap0 -f -q -n -t 5 -T 1 -s $D/lease.sh > $D/udhcpc.log 2>&1; echo udhcpc=$?\n"
        "curl -s -m 60 -o $D/blob " + url + "/blob; echo curl_get=$?\n"
        "echo get_sha=$(sha256sum $D/blob | cut -d' ' -f1)\n"
        "head -c 4194304 /dev/urandom > $D/up; echo up_sha=$(sha256sum $D/up | cut -d' ' -f1)\n"
        "curl -s -m 60 --data-binary @$D/up -H 'Content-Type: application/octet-stream' " + url +
        "/up > $D/post; echo curl_post=$?; echo post_sha=$(cat $D/post)\n"
        "curl -s -m 10 http://172.20.51.254:81/ > /dev/null; echo curl_refused=$?\n"
        // A reader that stops for two seconds closes its window; the stream resumes intact.
        "python3 -c \"import hashlib, socket, time\n"
        "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
        "s.connect(('172.20.51.253', " + std::to_string(port) + "))\n"
        "s.sendall(b'GET /blob HTTP/1.0\\r\\n\\r\\n'); time.sleep(2); data = b''\n"
        "while True:\n    c = s.recv(65536)\n    if not c: break\n    data += c\n"
        "print('stalled_sha=' + hashlib.sha256(data.split(b'\\r\\n\\r\\n', 1)[1]).hexdigest())\"\n"
        "python3 -m http.server 8000 --bind 0.0.0.0 --directory $D/www > /dev/null 2>&1 & S=$!\n"
        "for i in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:8000/hello.txt && break; sleep 0.1; done\n"
        "touch $D/guest_ready\n"
        "for i in $(seq 200); do [ -e $D/host_done ] && break; sleep 0.1; done\n"
        "kill $S\n";

    ASSERT_TRUE(guest.prepare(settings));
    const std::string active = guest.backEnd()->activeForwardings();
    std::string forwarded;
    std::thread host([&] {
        if (!waitForFile(dir + "/guest_ready", 80)) return;
        const std::size_t eq = active.find('=');
        if (eq != std::string::npos) forwarded = fetch(static_cast<uint16_t>(std::stoul(active.substr(0, eq))), "/hello.txt");
        guest.writeFile("host_done", "");
    });
    const std::string output = guest.run(settings, script, 120);
    host.join();
    const auto values = NamespaceGuest::keyValues(output);
    const auto value = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string("<missing>") : it->second;
    };
    EXPECT_EQ(value("udhcpc"), "0") << output;
    EXPECT_EQ(value("curl_get"), "0") << output;
    EXPECT_EQ(value("get_sha"), blobSha) << "3 MiB from the host arrive intact";
    EXPECT_EQ(value("curl_post"), "0") << output;
    EXPECT_EQ(value("post_sha"), value("up_sha")) << "4 MiB to the host arrive intact";
    EXPECT_EQ(value("curl_refused"), "7") << "a port the gateway does not serve is reset";
    EXPECT_EQ(value("stalled_sha"), blobSha) << output;
    EXPECT_NE(forwarded.find("served from inside the guest"), std::string::npos) << forwarded << output;
    EXPECT_EQ(value("timed_out"), "<missing>");
    if (std::getenv("USERNET_SHOW_GUEST") != nullptr) std::cout << output;
}

}  // namespace
}  // namespace usernet_test
