/*
 * Carries length-prefixed frames over IPv4 TCP sockets: a 4-byte little-endian length, then the
 * payload. Outgoing connections block and use receiveMessage; accepted ones do not block, so
 * readAvailable keeps a half-read frame in the object between calls. On those, sendMessage writes
 * what the socket takes and queues the rest, asking epoll for writability until flushQueued has
 * emptied the queue. sendMutex_ guards the queue and the poller registration, and a received
 * message refers to receiveBuffer_ until the next receive.
 */
#include "dexam/comm/tcpip_connection.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "dexam/comm/dexam_comm_log.h"

namespace veyapi {
namespace {

// Limits the passes of rawSend's loop, counting partial sends and interrupted calls as well as
// failed ones.
constexpr int kSendAttempts = 200;
constexpr int kReceiveTimeoutMs = 30000;

// Turns off Nagle's algorithm, so a small frame is not held back while earlier data awaits
// acknowledgement. A failure costs only latency and is just logged.
void setNoDelay(int fd) {
    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        dexamCommError(1, "Could not setsockopt(NO_DELAY)");
}

bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        dexamCommErrorAlways("ioctlsocket() failed");
        return false;
    }
    return true;
}

bool resolveIPv4(const std::string& host, in_addr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    // Takes the first result, in network byte order, and copies it out before the list is freed.
    // On failure the caller's address is left untouched.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

} // namespace

bool isLoopbackAddress(const std::string& address) {
    if (address == "localhost" || address == "::1") return true;
    in_addr ip{};
    if (inet_pton(AF_INET, address.c_str(), &ip) != 1 && !resolveIPv4(address, ip)) return false;
    return (ntohl(ip.s_addr) >> 24) == 127;
}

// Takes over fd, which the destructor closes.
TCPIPConnection::TCPIPConnection(int fd, int port, std::string host, int channelId, bool nonBlocking)
    : fd_(fd), port_(port), host_(std::move(host)), channelId_(channelId), nonBlocking_(nonBlocking) {}

TCPIPConnection::~TCPIPConnection() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TCPIPConnection> TCPIPConnection::createListener(const std::string& listenAddress, int startPort,
                                                                 int endPort) {
    // Also used to replace the socket inside the port loop, so each replacement gets the same
    // options.
    auto makeSocket = []() -> int {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            dexamCommErrorAlways("Allocating socket failed!");
            return -1;
        }
        setNoDelay(fd);
        timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            dexamCommError(1, "Could not setsockopt(SO_RCVTIMEO)");
        // A port left in TIME_WAIT by the last run can be bound again; a port
        // another process listens on still cannot.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        return fd;
    };
    int fd = makeSocket();
    if (fd < 0) return nullptr;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (!resolveIPv4(listenAddress, address.sin_addr)) {
        dexamCommError(1, "Could not resolve address of host: %s", listenAddress.c_str());
        ::close(fd);
        return nullptr;
    }
    // The range 1 to 0 makes the loop run zero times, so control reaches the shared failure path
    // that closes the socket.
    if (startPort < 0 || endPort > 65535) startPort = 1, endPort = 0;  // no port to try
    for (int port = startPort; port <= endPort; ++port) {
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (::listen(fd, SOMAXCONN) != 0) {
                // Two programs starting together may both bind the port (both reuse
                // addresses); the one that listens second is refused and takes the next
                // port on a fresh socket, as if its bind had been refused.
                if (errno == EADDRINUSE) {
                    ::close(fd);
                    // The old socket is already bound and cannot be bound to another port. If no
                    // new one can be made there is nothing left to close.
                    fd = makeSocket();
                    if (fd < 0) return nullptr;
                    continue;
                }
                dexamCommErrorAlways("listen on socket failed");
                break;
            }
            // The receiver polls the listener; accept must never block it.
            if (!setNonBlocking(fd)) break;
            int bound = port;
            // Port 0 lets the system choose, so the real port has to be read back from the socket.
            if (port == 0) {
                sockaddr_in actual{};
                socklen_t size = sizeof actual;
                getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &size);
                bound = ntohs(actual.sin_port);
            }
            return std::unique_ptr<TCPIPConnection>(new TCPIPConnection(fd, bound, "localhost", 0, true));
        }
        // A failed bind leaves the socket unbound, so after these two errors the same one can try
        // the next port. Other errors end the search at once.
        if (errno != EADDRINUSE && errno != EADDRNOTAVAIL) {
            dexamCommErrorAlways("Binding socket failed");
            ::close(fd);
            return nullptr;
        }
    }
    dexamCommErrorAlways("Failed to connect to any port in range");
    ::close(fd);
    return nullptr;
}

std::unique_ptr<TCPIPConnection> TCPIPConnection::connectTo(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The cast above would turn 65536 into 0; this range check returns before such a port can be
    // used.
    if (port < 0 || port > 65535 || !resolveIPv4(host, address.sin_addr)) {
        dexamCommError(1, "Could not resolve address of host: %s", host.c_str());
        return nullptr;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        dexamCommErrorAlways("Allocating socket failed!");
        return nullptr;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        dexamCommError(1, "connect failed");
        ::close(fd);
        return nullptr;
    }
    setNoDelay(fd);
    return std::unique_ptr<TCPIPConnection>(new TCPIPConnection(fd, port, host, 0, false));
}

// A null result has two meanings: with failed false no client is ready, or one gave up before
// being accepted; with failed true the accept call itself went wrong.
std::unique_ptr<TCPIPConnection> TCPIPConnection::accept(bool& failed) {
    static std::atomic<int> lastChannelId{0};
    failed = false;
    int client;
    do {
        client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (client < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return nullptr;
        dexamCommErrorAlways("accept on socket failed");
        failed = true;
        return nullptr;
    }
    setNoDelay(client);
    // Counted across all listeners in the process and starting at 1; listeners and outgoing
    // connections carry 0.
    int channelId = lastChannelId.fetch_add(1, std::memory_order_relaxed) + 1;
    return std::unique_ptr<TCPIPConnection>(new TCPIPConnection(client, port_, host_, channelId, true));
}

// Receives until `have` reaches `count`; on a blocking connection a would-block
// (the receive time-out) ends the connection like any other error.
TCPIPConnection::ReadResult TCPIPConnection::receiveSome(uint8_t* into, uint32_t count, uint32_t& have) {
    // `have` is a running total kept by the caller, so a later call resumes where this one
    // stopped. A count of 0 succeeds without calling recv, whose 0 result would look like a closed
    // peer.
    while (have < count) {
        ssize_t n = ::recv(fd_, into + have, count - have, 0);
        if (n > 0) {
            have += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            dexamCommProgress(2, "recv returned 0 size, client closed gracefully");
            return ReadResult::Closed;
        }
        if (errno == EINTR) continue;
        if (nonBlocking_ && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::Partial;
        dexamCommError(1, "recv on connection failed, %d", errno);
        return ReadResult::Closed;
    }
    return ReadResult::Message;
}

// The progress count is local, so bytes read before a failure are lost to the caller. This suits
// blocking connections, where a frame is read in one go.
bool TCPIPConnection::rawReceive(uint8_t* into, uint32_t count) {
    uint32_t have = 0;
    return receiveSome(into, count, have) == ReadResult::Message;
}

// The buffer grows with the bytes that really arrive (at most doubling them),
// never with the length a header claims: a client that announces a huge frame
// and sends little costs little.
TCPIPConnection::ReadResult TCPIPConnection::receiveFrame(uint32_t length, uint32_t& have) {
    while (have < length) {
        // With K for kInitialReceiveBuffer, a frame of 5K bytes arriving steadily grows the buffer
        // through K, 2K, 4K and 5K. Each step must fill before the next is allocated.
        const size_t wanted = std::min<size_t>(length, std::max<size_t>(kInitialReceiveBuffer, 2 * size_t{have}));
        if (receiveBuffer_.size() < wanted) receiveBuffer_.resize(wanted);
        // `step` is the total to reach, not the amount to add, because receiveSome counts from the
        // start of the buffer.
        const uint32_t step = static_cast<uint32_t>(std::min<size_t>(length, receiveBuffer_.size()));
        ReadResult result = receiveSome(receiveBuffer_.data(), step, have);
        if (result != ReadResult::Message) return result;
    }
    return ReadResult::Message;
}

// A rare huge frame must not pin its memory for the connection's lifetime.
void TCPIPConnection::trimReceiveBuffer() {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    if (receiveBuffer_.size() > kInitialReceiveBuffer) std::vector<uint8_t>().swap(receiveBuffer_);
}

bool TCPIPConnection::receiveMessage(MessageBuffer& message) {
    // This may free the bytes an earlier message refers to, so that message must be finished with
    // or copied before the next receive.
    trimReceiveBuffer();
    uint8_t header[4];
    if (!rawReceive(header, 4)) return false;
    uint32_t length = getU32(header);
    if (length > kMaxFrameLength) {
        dexamCommError(1, "Frame length %u exceeds the limit, channel id = %d", length, channelId_);
        return false;
    }
    uint32_t have = 0;
    if (receiveFrame(length, have) != ReadResult::Message) return false;
    message = MessageBuffer(receiveBuffer_.data(), length);
    return true;
}

// Returns at most one frame per call. If a 10-byte frame first delivers its header and 3 bytes,
// the result is Partial with headerBytes_ 4 and payloadBytes_ 3; the next call skips the header
// and reads the remaining 7.
TCPIPConnection::ReadResult TCPIPConnection::readAvailable(MessageBuffer& message) {
    // Only between frames: trimming in the middle of one would throw away payload already
    // received.
    if (headerBytes_ == 0 && payloadBytes_ == 0) trimReceiveBuffer();
    if (headerBytes_ < 4) {
        ReadResult header = receiveSome(header_, 4, headerBytes_);
        if (header != ReadResult::Message) return header;
        frameLength_ = getU32(header_);
        if (frameLength_ > kMaxFrameLength) {
            dexamCommError(1, "Frame length %u exceeds the limit, channel id = %d", frameLength_, channelId_);
            return ReadResult::Closed;
        }
        payloadBytes_ = 0;
    }
    ReadResult payload = receiveFrame(frameLength_, payloadBytes_);
    if (payload != ReadResult::Message) return payload;
    // Reset before the message is handed out, so the next call starts with a new header.
    headerBytes_ = 0;
    payloadBytes_ = 0;
    message = MessageBuffer(receiveBuffer_.data(), frameLength_);
    return ReadResult::Message;
}

// A false result may leave part of the data sent, after which the peer can no longer find the
// frame boundaries.
bool TCPIPConnection::rawSend(const uint8_t* data, uint32_t count) {
    uint32_t sent = 0;
    for (int attempt = 0; sent < count && attempt < kSendAttempts; ++attempt) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // could end the process.
        ssize_t n = ::send(fd_, data + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
        } else if (n == 0) {
            dexamCommError(1, "rawSend sz=0, wait before retrying\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            dexamCommError(1, "send OperationWouldBlock error");
            sched_yield();
        } else {
            dexamCommError(1, "error during send, %d", errno);
            return false;
        }
    }
    return sent == count;
}

void TCPIPConnection::attachPoller(int epollFd, uint64_t tag) {
    // Senders on other threads read both fields under this mutex when they ask for writability.
    std::lock_guard<std::mutex> hold(sendMutex_);
    epollFd_ = epollFd;
    epollTag_ = tag;
}

// Callers hold sendMutex_. EPOLL_CTL_MOD replaces the whole registration, so the read events and
// the tag must be given again each time; the socket must already have been added to the poller.
void TCPIPConnection::wantWritable(bool on) {
    if (epollFd_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
    event.data.u64 = epollTag_;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd_, &event);
}

bool TCPIPConnection::sendMessage(const uint8_t* data, uint32_t length) {
    uint8_t header[4];
    putU32(header, length);
    // Held for the whole frame, so frames from different threads cannot mix on the wire.
    std::lock_guard<std::mutex> hold(sendMutex_);
    if (!nonBlocking_) return rawSend(header, 4) && (length == 0 || rawSend(data, length));
    if (broken_ || length > kMaxFrameLength) return false;

    size_t total = 4 + static_cast<size_t>(length);
    size_t sent = 0;
    // Direct sending is allowed only with an empty queue; otherwise this frame would overtake
    // bytes still waiting.
    if (queued_.empty()) {
        // Header and payload leave in one call, avoiding a separate packet for the 4 header bytes.
        // The const_cast is needed only because iovec has no const form; sendmsg does not write to
        // the data.
        iovec parts[2] = {{header, 4}, {const_cast<uint8_t*>(data), length}};
        msghdr out{};
        out.msg_iov = parts;
        out.msg_iovlen = length ? 2 : 1;
        ssize_t n;
        do {
            n = ::sendmsg(fd_, &out, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            dexamCommError(1, "error during send, %d", errno);
            // Later sends now fail at once. The socket is shut down but not closed, so the reader
            // sees the end while the descriptor stays valid until the destructor.
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
            return false;
        }
        // A would-block result counts as 0 bytes sent, and the whole frame goes to the queue.
        sent = n > 0 ? static_cast<size_t>(n) : 0;
        if (sent == total) return true;
    }
    // Counts only unsent bytes: what is still queued plus the rest of this frame.
    if (queued_.size() - queuedSent_ + (total - sent) > kMaxQueuedBytes) {
        // The peer stopped reading: drop it rather than grow without end.
        dexamCommError(1, "Client does not read, disconnecting channel id = %d", channelId_);
        broken_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return false;
    }
    // Must be noted before the inserts below. A queue that already held bytes has asked for
    // writability before.
    bool wasEmpty = queued_.empty();
    if (queuedSent_) {
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(queuedSent_));
        queuedSent_ = 0;
    }
    // For a 10-byte payload, sent = 2 queues the last 2 header bytes and all the data; sent = 9
    // skips the header and queues the data from byte 5 on.
    if (sent < 4) queued_.insert(queued_.end(), header + sent, header + 4);
    size_t from = sent > 4 ? sent - 4 : 0;
    queued_.insert(queued_.end(), data + from, data + length);
    if (wasEmpty) wantWritable(true);
    // True means sent or queued; a queued frame can still be lost if the connection breaks.
    return true;
}

bool TCPIPConnection::flushQueued() {
    std::lock_guard<std::mutex> hold(sendMutex_);
    while (queuedSent_ < queued_.size()) {
        ssize_t n = ::send(fd_, queued_.data() + queuedSent_, queued_.size() - queuedSent_,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            queuedSent_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Still full: the queue and the request for writability stay, so the poller reports again
        // once there is room.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        dexamCommError(1, "error during send, %d", errno);
        broken_ = true;
        return false;
    }
    // Emptying the queue lets sendMessage write directly again, and the swap frees the memory of a
    // past burst.
    std::vector<uint8_t>().swap(queued_);
    queuedSent_ = 0;
    // The registration is level-triggered, so leaving EPOLLOUT on would wake the poller
    // continually with nothing to send.
    wantWritable(false);
    return true;
}

// Takes no lock, so it does not wait for a send in progress. A recv blocked on another thread
// returns, and the descriptor stays open until destruction.
void TCPIPConnection::shutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

} // namespace veyapi
