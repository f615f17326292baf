// A TCP client of a terminal's port, and a terminal built by name with a serial probe on its
// `serial` port, for the terminal tests and benchmark.
#pragma once

#include "host/telnet/telnet_terminal.h"

#include "framework/component_catalogue.h"
#include "protocols/protocol_ports.h"
#include "tests/engine/fake_simulation.h"

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace telnet_test {

using Clock = std::chrono::steady_clock;

// Polls a condition for up to the time given.
template <class F>
bool eventually(F f, int milliseconds = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Client {
    int fd = -1;
    explicit Client(uint16_t port, const char* host = "127.0.0.1") {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, host, &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    bool connected() const { return fd >= 0; }
    void send(const std::string& s) const { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // Up to n bytes, waiting at most the time given for them.
    std::string read(std::size_t n, int milliseconds = 3000) const {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (got.size() < n) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
            char buf[4096];
            const ssize_t k = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
            if (k <= 0) break;
            got.append(buf, static_cast<std::size_t>(k));
        }
        return got;
    }
    // True when the server closed the connection within the time: the end of the stream, and
    // no reset after it.
    bool closedByPeer(int milliseconds = 3000) const {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (::poll(&p, 1, milliseconds) <= 0 || ::recv(fd, &c, 1, MSG_DONTWAIT) != 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
};

// The simulation side of the `serial` port.
struct SerialProbe {
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__SerialData port;
    void send(const std::string& s) {
        for (unsigned char c : s) port.dataTransmit(c);
    }
    // What the client typed, as the UART would poll it.
    std::string received(std::size_t n, int milliseconds = 3000) {
        std::string got;
        eventually(
            [&] {
                for (uint16_t v; got.size() < n && (v = port.dataReceive()) != 0x1000;) got += static_cast<char>(v);
                return got.size() >= n;
            },
            milliseconds);
        return got;
    }
};

struct TerminalRig {
    // start_port 0 takes a free port of the host's choosing, so tests that run at once never
    // meet; start_telnet is off unless a test asks for it, so no terminal program starts.
    explicit TerminalRig(kestel::Params values = {}) {
        if (!values.contains("start_port")) values.set("start_port", "0");
        if (!values.contains("start_telnet")) values.set("start_telnet", "false");
        if (!values.contains("quiet")) values.set("quiet", "true");
        terminal.reset(static_cast<kestel::TelnetTerminal*>(
            kestel::instantiateComponent("TelnetTerminal", "top:term", &sim, values)));
        probe.port.connectTo(terminal->findPort("serial"));
    }
    uint16_t port() {
        eventually([&] { return terminal->socketIO().actualPort() != 0; });
        return terminal->socketIO().actualPort();
    }
    bool connected() {
        return eventually([&] { return terminal->socketIO().isConnected(); });
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<kestel::TelnetTerminal> terminal;
    SerialProbe probe;
};

} // namespace telnet_test
