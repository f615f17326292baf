// Guest-to-host TCP throughput through user-mode networking, with the Linux stack of a
// network namespace as the guest (the namespace harness of the tests). Each iteration
// sends 64 MiB from the guest to a sink on this machine's loopback; the time is the sink's,
// from the first byte to the end of the stream. Skipped where namespaces are not allowed.
#include "tests/usernet/namespace_guest.cpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

namespace {

constexpr std::size_t kBytes = 64u << 20;

void BM_UserNetGuestToHostTcp(benchmark::State& state) {
    for (auto _ : state) {
        usernet_test::NamespaceGuest guest;
        if (!guest.unavailable().empty()) {
            state.SkipWithError(guest.unavailable().c_str());
            return;
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        double seconds = 0;
        std::size_t received = 0;
        std::thread sink([&] {
            timeval limit{60, 0};
            ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::vector<char> buffer(1 << 16);
            std::chrono::steady_clock::time_point first;
            for (ssize_t r; (r = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
                if (received == 0) first = std::chrono::steady_clock::now();
                received += static_cast<std::size_t>(r);
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
            ::close(fd);
        });
        kestel::UserNetStation::Settings settings;
        settings.options = "ip.allow_host_loopback=on";
        settings.resolverFile = "/nonexistent/resolv.conf";
        guest.writeFile("lease.sh",
                        "#!/bin/sh\n[ \"$1\" = bound ] && busybox ifconfig \"$interface\" \"$ip\" netmask \"$subnet\" up\n"
                        "exit 0\n");
        const std::string script =
            "ip link set lo up\nip link set tap0 address 02:00:00:00:00:01 up\n"
            "udhcpc -i tap0 -f -q -n -t 5 -T 1 -s " + guest.directory() + "/lease.sh > /dev/null 2>&1\n"
            "python3 -c \"import socket; s = socket.create_connection(('172.20.51.253', " +
            std::to_string(ntohs(a.sin_port)) + ")); b = bytes(1 << 20)\n"
            "for i in range(" + std::to_string(kBytes >> 20) + "): s.sendall(b)\n"
            "s.shutdown(socket.SHUT_WR); s.recv(1)\"\n";
        guest.run(settings, script, 120);
        sink.join();
        ::close(listener);
        if (received != kBytes) {
            state.SkipWithError("the transfer did not complete");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["MB/s"] = benchmark::Counter(static_cast<double>(received) / 1e6 / seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_UserNetGuestToHostTcp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
