#include "host/packet_pipe/packet_pipe_protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestel::pipe {

namespace {

std::vector<uint8_t> message(MessageType type, std::size_t payload) {
    std::vector<uint8_t> m(kHeaderSize + payload);
    m[0] = kMagic;
    m[1] = type;
    m[2] = static_cast<uint8_t>(payload);
    m[3] = static_cast<uint8_t>(payload >> 8);
    return m;
}

void putU32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> setupMessage(const SetupRecord& r) {
    if (r.size != kSetupSize) throw ClientSetupSizeError();
    std::vector<uint8_t> m = message(kClientSetup, kSetupSize);
    uint8_t* p = m.data() + kHeaderSize;
    putU32(p, r.version);
    putU32(p + 4, r.size);
    p[8] = r.promiscuousOff;
    p[9] = r.receiveEnable;
    p[10] = r.allMulticast;
    std::memcpy(p + 11, r.multicastTable.data(), 8);
    std::memcpy(p + 19, r.mac.data(), 6);  // then 3 reserved zeros
    return m;
}

std::vector<uint8_t> dataMessage(const uint8_t* frame, uint32_t length, uint16_t status) {
    std::vector<uint8_t> m = message(kData, kStatusSize + length);
    m[4] = static_cast<uint8_t>(status);
    m[5] = static_cast<uint8_t>(status >> 8);
    if (length != 0) std::memcpy(m.data() + kHeaderSize + kStatusSize, frame, length);
    return m;
}

PipeOutput PipeOutput::standard() {
    return {[](const std::string& t) {
                std::fputs(t.c_str(), stdout);
                std::fflush(stdout);
            },
            [](const std::string& t) {
                std::fputs(t.c_str(), stderr);
                std::fflush(stderr);
            }};
}

ClientSock::ClientSock(std::string host, uint16_t port, PipeOutput output)
    : host_(std::move(host)), port_(port), output_(std::move(output)) {}

ClientSock::~ClientSock() { close(); }

void ClientSock::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
}

namespace {

// A connect that a signal interrupted goes on in the kernel: wait until the
// socket is writable and take its outcome, instead of calling it a failure.
int connectRetryingSignals(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0) return 0;
    if (errno != EINTR) return -1;
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    do ready = ::poll(&waiting, 1, -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

} // namespace

bool ClientSock::connect() {
    close();
    stop_.store(false, std::memory_order_release);
    sendFailed_ = false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    if (const int e = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); e != 0 || found == nullptr) {
        output_.err("Failed to get address for " + host_ + ": " + ::gai_strerror(e) + "\n");
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connectRetryingSignals(fd_, found->ai_addr, found->ai_addrlen) == 0) {
        connected_ = true;
    } else {
        const int e = errno;
        output_.err("Failed to connect to port " + service + ", Error=" + std::to_string(e) + " (" +
                    std::strerror(e) + ")\n");
        close();
    }
    ::freeaddrinfo(found);
    return connected_;
}

void ClientSock::turnOffNagle() {
    const int on = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        output_.err("Failed to turn off NAGLE: Error=" + std::to_string(errno) + "\n");
}

bool ClientSock::sendAll(const std::vector<uint8_t>& m) {
    if (fd_ < 0) return false;
    // A short send would break the framing of every later message.
    for (std::size_t done = 0; done < m.size();) {
        const ssize_t n = ::send(fd_, m.data() + done, m.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int e = n < 0 ? errno : EPIPE;
        if (!sendFailed_)
            output_.err("Failed to send to packet pipe on port " + std::to_string(port_) + ", Error=" +
                        std::to_string(e) + " (" + std::strerror(e) + ")\n");
        sendFailed_ = true;
        return false;
    }
    return true;
}

long ClientSock::receive(uint8_t* buffer, std::size_t size) {
    while (!stop_.load(std::memory_order_acquire)) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kWaitMs);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        ssize_t n;
        do n = ::recv(fd_, buffer, size, 0);
        while (n < 0 && errno == EINTR);
        return static_cast<long>(n);
    }
    return -1;
}

void ClientSock::stop() {
    stop_.store(true, std::memory_order_release);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // a receive in progress returns at once
}

bool InternalPacketStream::fill(uint8_t* to, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
        const long n = sock_.receive(to + got, count - got);
        if (n < 1) {
            sock_.output().out("Connection Closed.\n");
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool InternalPacketStream::read(std::vector<uint8_t>& m) {
    m.assign(kHeaderSize, 0);
    if (!fill(m.data(), kHeaderSize)) return false;
    const std::size_t total = kHeaderSize + (m[2] | (std::size_t{m[3]} << 8));
    if (total > kMaxMessage) {
        sock_.output().out("Message too long at " + std::to_string(total) + ". Only space for " +
                           std::to_string(kMaxMessage) + "\n");
        return false;
    }
    m.resize(total);
    return fill(m.data() + kHeaderSize, total - kHeaderSize);
}

}  // namespace kestel::pipe
