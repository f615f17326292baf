#include "host/telnet/socket_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestel {

namespace {

constexpr int kWaitForClientMs = 1000;
// Everything the worker waits for also writes the wake-up descriptor; the bound only guards
// against a missed wake-up.
constexpr int kServeWaitMs = 1000;
// When no port of the range can be had, the search is repeated after this pause instead of
// spinning on the processor.
constexpr int kSearchRetryMs = 1000;
// What the target wrote just before the run ended still reaches the client; one that reads
// nothing holds the end of the run up no longer than this.
constexpr int kDrainAtStopMs = 2000;
// More than the kernel holds for a client: one that goes on sending is not read forever.
constexpr uint32_t kDiscardAtCloseMax = 64u << 20;

void closeSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

SocketIO::SocketIO(std::string name, uint32_t bufferSize)
    : name_(std::move(name)), receive_(bufferSize), transmit_(bufferSize) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SocketIO::~SocketIO() {
    closeSocket(client_);
    closeSocket(listener_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SocketIO::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;  // a full counter wakes the worker just the same
}

void SocketIO::drainWake() {
    uint64_t count;
    const ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
    (void)ignored;
}

void SocketIO::requestStop() {
    stop_.store(true, std::memory_order_release);
    wake();
}

bool SocketIO::transmit(uint8_t byte) {
    bool kept = true;
    if (transmit_.put(byte) < 0) {
        std::lock_guard<std::mutex> hold(transmitIndexLock_);
        if (transmit_.isFull()) {
            transmit_.setReadIndex(transmit_.next(transmit_.readIndex(), 1));
            kept = false;
        }
        transmit_.put(byte);
    }
    // The worker only watches for writability while it knows of bytes to send.
    if (transmit_.used() == 1) wake();
    return kept;
}

int SocketIO::receive() {
    const int b = receive_.get();
    // The worker stops reading the client while the ring is full.
    if (b >= 0 && receive_.freeSpace() == 1) wake();
    return b;
}

bool SocketIO::waitReadable(int socket, int milliseconds) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (stopRequested()) return false;
        const int n = ::poll(fds, 2, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (fds[0].revents != 0) return true;
        drainWake();  // not a stop: some ring changed; the wait goes on
    }
}

void SocketIO::pause(int milliseconds) {
    pollfd fd{wakeFd_, POLLIN, 0};
    if (::poll(&fd, 1, milliseconds) > 0) drainWake();
}

bool SocketIO::listenOn(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A port left in TIME_WAIT by the last run is taken again; one another program listens
    // on is still refused.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(allInterfaces_ ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 2) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listener_ = fd;
    actualPort_.store(ntohs(bound.sin_port), std::memory_order_release);
    if (!quiet_) {
        std::printf("%s: Listening for serial connection on port %d\n", name_.c_str(), ntohs(bound.sin_port));
        std::fflush(stdout);
    }
    return true;
}

bool SocketIO::searchPort() {
    // The range stops at the last port there is instead of wrapping to low ports.
    const uint32_t last = std::min<uint32_t>(uint32_t{firstPort_} + kPortsSearched - 1, 65535);
    for (uint32_t p = firstPort_; p <= last && !stopRequested(); ++p)
        if (listenOn(static_cast<uint16_t>(p))) return true;
    return false;
}

void SocketIO::accepted(int client) {
    // Characters go out as they come instead of waiting for the client's acknowledgement.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = client;
    connected_.store(true, std::memory_order_release);
    handler_->onConnect(client);
}

void SocketIO::waitForClient(int milliseconds) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, stopRequested() ? 0 : milliseconds);
    if (n <= 0) return;
    if (fds[1].revents != 0) drainWake();
    if (fds[0].revents == 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) accepted(client);
}

void SocketIO::dropClient() {
    if (client_ < 0) return;
    handler_->onDisconnect();
    connected_.store(false, std::memory_order_release);
    // The end of the stream follows the last bytes sent. What the client sent that nobody
    // will read goes: closing on unread input resets the connection, and the client sees an
    // error instead of the end, or loses output it had not read yet.
    ::shutdown(client_, SHUT_WR);
    uint8_t unread[kMaxTransfer];
    for (uint32_t discarded = 0; discarded < kDiscardAtCloseMax;) {
        const ssize_t n = ::recv(client_, unread, sizeof unread, MSG_DONTWAIT);
        if (n <= 0) break;
        discarded += static_cast<uint32_t>(n);
    }
    closeSocket(client_);
}

void SocketIO::receivePending() {
    uint8_t buffer[kMaxTransfer];
    const uint32_t room = std::min(receive_.freeSpace(), kMaxTransfer);
    if (room == 0) {
        pause(1);  // a hang-up is reported while the ring is full: wait for the simulation to read
        return;
    }
    const ssize_t n = ::recv(client_, buffer, room, MSG_DONTWAIT);
    if (n == 0) {
        dropClient();  // the client closed; the next pass waits for another
        return;
    }
    if (n < 0) return;  // EAGAIN, EINTR: nothing this pass; a broken socket reports POLLERR
    const uint32_t kept = std::min(handler_->filterReceived(buffer, static_cast<uint32_t>(n)), room);
    receive_.append(buffer, kept);
}

// Sends what is left of lengthened output; true once none is left.
bool SocketIO::sendFiltered() {
    if (pendingSent_ < pendingLength_) {
        const ssize_t sent =
            ::send(client_, pending_ + pendingSent_, pendingLength_ - pendingSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) pendingSent_ += static_cast<uint32_t>(sent);
        if (pendingSent_ < pendingLength_) return false;
    }
    pendingLength_ = pendingSent_ = 0;
    return true;
}

void SocketIO::sendPending() {
    if (!sendFiltered()) return;
    // The copy, the send and the take are one step against the simulation's drop of the
    // oldest byte, so a byte it drops was never sent: each drop it reports is a byte the
    // client misses. The send does not block, and the simulation waits only when it has
    // filled the ring.
    std::unique_lock<std::mutex> hold(transmitIndexLock_);
    const uint32_t start = transmit_.readIndex();
    const uint32_t count = transmit_.peek(pending_, kMaxTransfer / std::max<uint32_t>(handler_->sentGrowth(), 1));
    if (count == 0) return;
    const uint32_t length = std::min<uint32_t>(handler_->filterSent(pending_, count), sizeof pending_);
    if (length == count) {
        // Unchanged output: what is not sent stays in the ring, where the simulation may still drop it.
        const ssize_t sent = ::send(client_, pending_, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) transmit_.setReadIndex(transmit_.next(start, static_cast<uint32_t>(sent)));
        return;
    }
    // Lengthened output no longer maps onto ring bytes: take them all and send the rest later.
    transmit_.setReadIndex(transmit_.next(start, count));
    hold.unlock();
    pendingLength_ = length;
    sendFiltered();
}

void SocketIO::serveConnection() {
    pollfd fds[3] = {{client_, 0, 0}, {listener_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (!receive_.isFull()) fds[0].events |= POLLIN;
    if (!transmit_.isEmpty() || pendingLength_ != 0) fds[0].events |= POLLOUT;
    const int n = ::poll(fds, 3, kServeWaitMs);
    if (n <= 0) return;
    if (fds[2].revents != 0) drainWake();
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
        dropClient();
        return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        receivePending();
        if (client_ < 0) return;
    }
    if (fds[0].revents & POLLOUT) sendPending();
    if (fds[1].revents & POLLIN) {
        // A new client always replaces the current one.
        const int next = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (next >= 0) {
            dropClient();
            accepted(next);
        }
    }
}

void SocketIO::drainTransmit() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainAtStopMs);
    while (client_ >= 0 && (!transmit_.isEmpty() || pendingLength_ != 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        pollfd fd{client_, POLLOUT, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (fd.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        sendPending();
    }
}

void SocketIO::run() {
    while (!stopRequested()) {
        if (client_ >= 0) serveConnection();
        else if (listener_ >= 0) waitForClient(kWaitForClientMs);
        else if (!searchPort()) pause(kSearchRetryMs);
    }
    if (listener_ >= 0) {
        ::shutdown(listener_, SHUT_RDWR);
        closeSocket(listener_);
    }
    drainTransmit();
    dropClient();
}

} // namespace kestel
