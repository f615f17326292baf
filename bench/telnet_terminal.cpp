// Bytes per second from a UART to a TCP client through a telnet terminal, warm (client
// connected, rings and sockets in steady state), each iteration 64 KiB:
// - UartToClient: the UART sends one byte per character time (BAUDDIV 1 on a 25 MHz clock),
//   the simulation run character by character; the UART's diagnostic lines go to /dev/null.
// - TerminalToClient: the UART's calls alone, dataTransmit as fast as CTS allows.
// - LoopbackSocket (baseline): the same bytes written straight to a loopback socket in
//   4096-byte sends, the most the worker moves per pass.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include <atomic>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <thread>
#include <unistd.h>

#include "peripherals/uart/drevik_uart.h"
#include "tests/host/telnet_client.h"
#include "tests/peripherals/sysio_rig.h"

namespace {

using namespace telnet_test;
constexpr std::size_t kBlock = 64 * 1024;
// Components are built by name; naming their factories keeps the libraries that register
// them in the program.
void linkComponentLibraries() {
    for (kestel::ComponentFactory* f : {kestel::newTelnetTerminal_Factory(), Tolv_Brisa_Orvel_Q5_NMS::newDrevik_UARTFactory()})
        if (f != nullptr) f->release();
}

// Reads from the socket until told to stop, counting bytes.
struct Drain {
    explicit Drain(int fd) : thread([this, fd] {
        char buf[65536];
        while (!stop.load(std::memory_order_relaxed)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            bytes.fetch_add(static_cast<std::size_t>(n), std::memory_order_release);
        }
    }) {}
    ~Drain() {
        stop = true;
        thread.join();
    }
    void waitFor(std::size_t total) const {
        while (bytes.load(std::memory_order_acquire) < total) std::this_thread::yield();
    }
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> bytes{0};
    std::thread thread;
};

// Each iteration hands the terminal one block through sendByte, then waits until the client
// connected to it has read the block.
template <class F>
void measureToClient(benchmark::State& state, TerminalRig& rig, F sendByte) {
    Client client(rig.port());
    rig.connected();
    Drain drain(client.fd);
    std::size_t total = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBlock; ++i) sendByte(static_cast<uint8_t>(i));
        total += kBlock;
        drain.waitFor(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_TerminalToClient(benchmark::State& state) {
    linkComponentLibraries();
    TerminalRig rig({{"mode", "raw"}});
    measureToClient(state, rig, [&](uint8_t b) {
        while (!(rig.probe.port.signalsGet() & kestel::RawTerminal::kCts)) std::this_thread::yield();
        rig.probe.port.dataTransmit(b);
    });
}
BENCHMARK(BM_TerminalToClient)->UseRealTime();

void BM_LoopbackSocket(benchmark::State& state) {
    linkComponentLibraries();
    TerminalRig rig({{"mode", "raw"}});  // a listener to connect to; its worker only accepts
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    Client client(ntohs(a.sin_port));
    const int server = ::accept(listener, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as the terminal's worker does
    Drain drain(client.fd);
    uint8_t chunk[4096] = {};
    std::size_t total = 0;
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < kBlock;) {
            const ssize_t n = ::send(server, chunk, sizeof chunk, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        total += kBlock;
        drain.waitFor(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    ::close(server);
    ::close(listener);
}
BENCHMARK(BM_LoopbackSocket)->UseRealTime();

void BM_UartToClient(benchmark::State& state) {
    using namespace Tolv_Brisa_Orvel_Q5_NMS;
    constexpr uint64_t kCharPs = 400000;  // 10 x BAUDDIV 1 / 25 MHz
    linkComponentLibraries();
    TerminalRig rig({{"mode", "raw"}});
    std::unique_ptr<Component__Drevik_UART> uart(
        benchComponent<Component__Drevik_UART>("Drevik_UART", "bench:uart", &rig.sim, {}));
    sysio::Clock clock(rig.sim, 25000000);
    clock.attach(*uart, "clock");
    uart->findPort("serial_out")->connectTo(rig.terminal->findPort("serial"));
    sysio::Bus bus;
    bus.attach(*uart, "pvbus");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    auto& control = static_cast<kestel::KestelControlProtocol&>(*uart->findPort("$control"));
    control.init();
    control.reset(0);
    bus.write(kUartBaudDiv, 1);
    bus.write(kUartCtrl, 0x01);  // TX enabled
    sysio::runFor(rig.sim, kCharPs / 2);
    measureToClient(state, rig, [&](uint8_t b) {
        bus.write(kUartData, b);
        sysio::runFor(rig.sim, kCharPs);
    });
    control.terminate();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}
BENCHMARK(BM_UartToClient)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
