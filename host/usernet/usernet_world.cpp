/*
 * Runs the stack's contact with the host on non-blocking sockets and one poll() loop. Each socket
 * object enters itself in `sockets_` when constructed and takes itself out when destroyed, so
 * whoever holds the unique_ptr decides how long the loop sees it. wait() is one round: it asks the
 * receivers what they want, sleeps until a descriptor or deadline is due, calls them back, then
 * runs the expired timers. Callbacks may destroy sockets, so the loop works from ids and not from
 * kept pointers. Time is `clock_`, milliseconds since construction, which wait() refreshes before
 * and after the poll.
 */
#include "host/usernet/usernet_world.h"

#include "framework/value_conversion.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <time.h>

namespace kestel::UserNetProxy {

namespace {

// Indexed by the numeric value of DumpPoint, so the order here must be the order of the
// enumerators.
constexpr const char* kDumpPointNames[] = {
    "etherin", "etherout", "arpin", "arpout", "ipv4in", "ipv4fragin", "ipv4out", "ipv4fragout",
    "icmpv4in", "icmpv4out", "udpin", "udpout", "tcpin", "tcpout", "dhcpv4in", "dhcpv4out",
};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(kDumpPointNames) == static_cast<std::size_t>(DumpPoint::count));

// The monotonic clock keeps deadlines steady when somebody sets the wall clock.
uint64_t monotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}


}  // namespace

const char* dumpPointName(DumpPoint point) { return kDumpPointNames[static_cast<std::size_t>(point)]; }

// Bit i stands for the name at index i: "udpin,udpout" sets bits 10 and 11 and gives 0xC00.
// Unknown names are skipped without a word, and an empty list gives 0, which dumps nothing.
uint32_t parseDumpPoints(const std::string& list) {
    uint32_t bits = 0;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        name = kestel::trimSpace(name);
        for (std::size_t i = 0; i < std::size(kDumpPointNames); ++i)
            if (name == kDumpPointNames[i]) bits |= 1u << i;
    }
    return bits;
}

// Hex dump with 16 bytes to a row. A packet of 20 bytes gives rows 000000 and 000010, the second
// with 4 bytes and 12 blank cells.
void writePacketDump(std::ostream& out, uint64_t time, DumpPoint point, Bytes bytes) {
    char line[128];
    std::snprintf(line, sizeof line, "#%llu %s:\n", static_cast<unsigned long long>(time), dumpPointName(point));
    out << line;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        std::string text;
        std::snprintf(line, sizeof line, "%06zx  ", offset);
        text += line;
        for (std::size_t i = 0; i < 16; ++i) {
            if (offset + i < bytes.size()) {
                std::snprintf(line, sizeof line, " %02x", bytes[offset + i]);
                text += line;
            } else {
                // Same width as " %02x", so the text column of a short last row stays in line.
                text += "   ";
            }
        }
        text += " | ";
        for (std::size_t i = 0; i < 16 && offset + i < bytes.size(); ++i) {
            const uint8_t c = bytes[offset + i];
            text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        text += " |\n";
        out << text;
    }
}

// A file that cannot be opened ends the loop at once and leaves the settings at their defaults.
HostResolverSettings readHostResolverSettings(const std::string& path) {
    HostResolverSettings settings;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> domain;
    bool haveSearch = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#' || key[0] == ';') continue;
        if (key == "nameserver") {
            std::string address;
            in_addr parsed{};
            // inet_pton with AF_INET takes dotted IPv4 only, so an IPv6 name server is passed
            // over. The address is kept in host byte order.
            if (words >> address && inet_pton(AF_INET, address.c_str(), &parsed) == 1)
                settings.nameServers.push_back(ntohl(parsed.s_addr));
        } else if (key == "search" || key == "domain") {
            std::vector<std::string> names;
            std::string name;
            while (words >> name) {
                if (name[0] == '#' || name[0] == ';') break;
                names.push_back(name);
            }
            // The last "search" line wins, as the host's resolver reads it.
            if (key == "search") {
                settings.searchList = names;
                haveSearch = true;
            } else {
                domain = names;
            }
        }
    }
    // Any "search" line beats "domain", wherever the two stand and even if it lists no names. Of a
    // "domain" line only the first name counts: "domain a.example b.example" gives just a.example.
    if (!haveSearch && !domain.empty()) settings.searchList = {domain.front()};
    return settings;
}

namespace {

void readSocketAddress(const sockaddr_in& from, Ipv4Address& address, uint16_t& port) {
    address = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
}

}  // namespace

// ---- Host UDP socket -----------------------------------------------------------------

class pelorun_udp_socket : public udp_socket {
public:
    pelorun_udp_socket(UserNetWorld& world, int fd, socket_callback_receiver& receiver)
        : world_(world), fd_(fd), id_(world.addSocket(fd, receiver)) {}
    ~pelorun_udp_socket() override {
        // Leave the world's table before closing: the kernel may hand the same descriptor number
        // to the next socket, and the table must not hold a stale one.
        world_.removeSocket(id_);
        ::close(fd_);
    }

    // The result is dropped on purpose: a datagram that cannot be sent counts as lost, which UDP
    // allows.
    void sendTo(Ipv4Address address, uint16_t port, Bytes payload) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        (void)::sendto(fd_, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    bool receiveFrom(std::vector<uint8_t>& buffer, Ipv4Address& address, uint16_t& port) override {
        // More than the largest UDP payload over IPv4, so no datagram is cut short.
        buffer.resize(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // On failure the buffer comes back empty and `address` and `port` stay as the caller set
        // them. An empty datagram (n == 0) is a success, so callers must go by the return value
        // and not by the size.
        if (n < 0 || from.sin_family != AF_INET) {
            buffer.clear();
            return false;
        }
        buffer.resize(static_cast<std::size_t>(n));
        readSocketAddress(from, address, port);
        return true;
    }

private:
    UserNetWorld& world_;
    int fd_;
    uint64_t id_;
};

// ---- Host TCP socket and listener -------------------------------------------------------

namespace {

// Serves both ways a connect can fail: at once, from errno, or later, from SO_ERROR in
// connectDone().
int connectState(int error) {
    switch (error) {
    case 0: return kConnected;
    case ENETUNREACH:
    case EHOSTUNREACH: return kUnreachable;
    case ECONNREFUSED: return kRefused;
    case ETIMEDOUT: return kTimedOut;
    default: return kFailed;
    }
}

sockaddr_in socketAddress(Ipv4Address address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

class pelorun_tcp_socket : public tcp_socket {
public:
    // Handing `this` to addSocket() marks the entry as TCP; wait() treats entries without that
    // pointer as UDP sockets or listeners.
    pelorun_tcp_socket(UserNetWorld& world, int fd, socket_callback_receiver& receiver, int state)
        : world_(world), fd_(fd), state_(state), id_(world.addSocket(fd, receiver, this)) {}
    ~pelorun_tcp_socket() override {
        world_.removeSocket(id_);
        ::close(fd_);
    }

    int state() const override { return state_; }

    // Returns the byte count, 0 once the peer has finished sending, -2 when there is nothing to
    // read now, and -1 on a real error, which also makes the state kFailed. An urgent read with no
    // urgent byte waiting fails with EINVAL, so that counts as -2 too.
    long receive(uint8_t* buffer, std::size_t size, bool outOfBand) override {
        const ssize_t n = ::recv(fd_, buffer, size, outOfBand ? MSG_OOB : 0);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || (outOfBand && errno == EINVAL)) return -2;
        state_ = kFailed;
        return -1;
    }

    // Returns 0 when nothing could be taken now, and `blocked_` then makes wait() poll for
    // POLLOUT. A partial send returns the smaller count and leaves `blocked_` alone, so the rest
    // is tried again in the next round.
    long send(const uint8_t* data, std::size_t size, bool outOfBand) override {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | (outOfBand ? MSG_OOB : 0));
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            blocked_ = true;
            return 0;
        }
        state_ = kFailed;
        return -1;
    }

    // Closes the sending half only; data from the peer can still be received.
    void shutdownSend() override { ::shutdown(fd_, SHUT_WR); }

    // The world's side.
    void connectDone() {
        // A non-blocking connect leaves its outcome in SO_ERROR, where 0 means connected.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        state_ = connectState(error);
    }
    bool blocked() const { return blocked_; }
    void unblock() { blocked_ = false; }

private:
    UserNetWorld& world_;
    int fd_;
    int state_;
    bool blocked_ = false;
    uint64_t id_;
};

class pelorun_tcp_listener : public tcp_listener {
public:
    pelorun_tcp_listener(UserNetWorld& world, int fd, socket_callback_receiver& receiver, uint16_t port)
        : world_(world), fd_(fd), port_(port), id_(world.addSocket(fd, receiver)) {}
    ~pelorun_tcp_listener() override {
        world_.removeSocket(id_);
        ::close(fd_);
    }
    uint16_t port() const override { return port_; }
    // The caller owns the returned descriptor and can pass it to adoptTcpSocket(). kNoDescriptor
    // sets a shortage of descriptors or memory apart from -1, which covers an empty queue and
    // other errors.
    int accept(Ipv4Address& peer, uint16_t& peerPort) override {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // Accepted sockets do not inherit non-blocking mode on Linux.
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            readSocketAddress(from, peer, peerPort);
            return fd;
        }
        const bool exhausted = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return exhausted ? kNoDescriptor : -1;
    }

private:
    UserNetWorld& world_;
    int fd_;
    uint16_t port_;
    uint64_t id_;
};

// ---- World ----------------------------------------------------------------------------

namespace {

std::size_t currentDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

// Lifts the soft limit to the hard one. The limit is read again afterwards, so a refused raise
// returns what is really in force. UserNetWorld works out its socket cap once, in its constructor,
// so a later raise does not change it.
std::size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return currentDescriptorLimit();
}

std::size_t hostSocketCap(std::size_t descriptorLimit) {
    // Far more than a busy guest keeps open at once; a flood stops here even under a huge limit.
    constexpr std::size_t kCeiling = 16384;
    // A quarter, but at least 64, is left to the rest of the process: a limit of 1024 gives 768
    // sockets, a limit of 100 gives 36.
    const std::size_t reserve = std::max<std::size_t>(descriptorLimit / 4, 64);
    // Reached for limits up to 64, where the subtraction below would give zero or wrap round to a
    // huge number. A limit of 40 gives 20.
    if (descriptorLimit <= reserve) return descriptorLimit / 2;
    return std::min(descriptorLimit - reserve, kCeiling);
}

UserNetWorld::UserNetWorld(Settings settings, FrameOutput output, void* outputContext)
    : settings_(settings), output_(output), outputContext_(outputContext), start_(monotonicMilliseconds()),
      maxSockets_(hostSocketCap(currentDescriptorLimit())) {}

UserNetWorld::~UserNetWorld() = default;

// The cached time of the current round, so all callbacks of one round see the same value.
uint64_t UserNetWorld::now() { return clock_; }

void UserNetWorld::frameToGuest(Bytes frame) {
    if (output_ != nullptr) output_(outputContext_, frame);
}

void UserNetWorld::dump(DumpPoint point, Bytes bytes) {
    if ((settings_.dumpPoints >> static_cast<unsigned>(point) & 1u) == 0) return;
    writePacketDump(settings_.dumpStream != nullptr ? *settings_.dumpStream : std::cout, clock_, point, bytes);
}

std::unique_ptr<udp_socket> UserNetWorld::newUdpSocket(socket_callback_receiver& receiver) {
    if (!socketRoom()) return nullptr;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<pelorun_udp_socket>(*this, fd, receiver);
}

// Ids count upwards and are not reused as descriptor numbers are, so an id noted before a callback
// cannot match a socket opened during it. Timers draw from the same counter.
uint64_t UserNetWorld::addSocket(int fd, socket_callback_receiver& receiver, pelorun_tcp_socket* tcp) {
    const uint64_t id = nextId_++;
    sockets_[id] = Entry{fd, &receiver, tcp};
    return id;
}

std::unique_ptr<tcp_socket> UserNetWorld::newTcpSocket(socket_callback_receiver& receiver, Ipv4Address address,
                                                       uint16_t port, int bufferSize) {
    if (!socketRoom()) return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (bufferSize > 0) {
        // The kernel doubles and caps these: only a hint.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    }
    const sockaddr_in to = socketAddress(address, port);
    // A connect that succeeds at once also stays kConnecting: the next poll finds it writable and
    // reports it through onConnected(). One that fails at once gets its final state here and no
    // onConnected(), so the caller must check state() on the new socket.
    int state = kConnecting;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
        state = connectState(errno);
    return std::make_unique<pelorun_tcp_socket>(*this, fd, receiver, state);
}

// Takes over `fd`, which must already be non-blocking, as accept() delivers it. The socket starts
// connected, so no onConnected() follows.
std::unique_ptr<tcp_socket> UserNetWorld::adoptTcpSocket(socket_callback_receiver& receiver, int fd) {
    return std::make_unique<pelorun_tcp_socket>(*this, fd, receiver, kConnected);
}

std::unique_ptr<tcp_listener> UserNetWorld::newTcpListener(socket_callback_receiver& receiver, Ipv4Address address,
                                                           uint16_t port, ListenError& error) {
    error = kNoListenError;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = kNoSocket;
        return nullptr;
    }
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = socketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) error = kBindFailed;
    else if (::listen(fd, 5) != 0) error = kListenFailed;
    // No object owns the descriptor yet, so it has to be closed here.
    if (error != kNoListenError) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<pelorun_tcp_listener>(*this, fd, receiver, port);
}

// erase() returns 0 or 1, so `released_` counts only entries that were really there.
void UserNetWorld::removeSocket(uint64_t id) { released_ += sockets_.erase(id); }

// For receivers that want deadlines without a socket. The bare pointer is kept, so a receiver must
// call removeTimer() before it goes away.
void UserNetWorld::addTimer(socket_callback_receiver& receiver) { timers_[nextId_++] = &receiver; }

void UserNetWorld::removeTimer(socket_callback_receiver& receiver) {
    std::erase_if(timers_, [&](const auto& entry) { return entry.second == &receiver; });
}

// One round of the loop. False means that poll() itself failed; an interrupting signal counts as a
// normal round without events.
bool UserNetWorld::wait() {
    clock_ = monotonicMilliseconds() - start_;
    // The largest 32-bit signed value, so that the wait always fits poll()'s int timeout.
    uint64_t deadline = clock_ + 0x7fffffff;
    const auto least = [&](socket_callback_receiver* r) {
        uint64_t t = 0;
        if (r->nextDeadline(t)) deadline = std::min(deadline, t);
    };
    // Kept between waits so that a busy world does not allocate on every round.
    std::vector<pollfd>& fds = pollFds_;
    std::vector<uint64_t>& ids = pollIds_;
    std::vector<short>& asked = pollAsked_;
    fds.clear();
    ids.clear();
    asked.clear();
    // The wake descriptor takes slot 0, so the socket at `ids[i]` has its result in `fds[i + 1]`.
    fds.push_back(pollfd{settings_.wakeFd, POLLIN, 0});
    for (const auto& [id, entry] : sockets_) {
        short events = 0;
        socket_callback_receiver& r = *entry.receiver;
        if (entry.tcp == nullptr) {
            if (r.wantsRead()) events |= POLLIN;
            if (r.wantsWrite()) events |= POLLOUT;
        } else if (entry.tcp->state() == kConnecting) {
            // A pending connect shows its end, good or bad, as writability.
            events = POLLOUT;
        } else if (entry.tcp->state() == kConnected) {
            if (r.wantsRead()) events |= POLLIN | POLLPRI | POLLRDHUP;
            // Room to write is waited for only after a send would have blocked.
            if (r.wantsWrite()) {
                // No send has blocked, so the data can go now: the poll returns at once and
                // onWritable() is called further down in this same round.
                if (entry.tcp->blocked()) events |= POLLOUT;
                else deadline = clock_;
            }
        }
        // A socket that asks for nothing stays out of the wait: a hung-up peer would
        // otherwise end every wait at once.
        fds.push_back(pollfd{events != 0 ? entry.fd : -1, events, 0});
        ids.push_back(id);
        asked.push_back(events);
        least(&r);
    }
    for (const auto& [id, receiver] : timers_) least(receiver);
    // A deadline already past must become 0, as the unsigned difference would wrap. With the clock
    // at 5000 and a deadline of 5250 the wait is 250 ms.
    const int timeout = deadline <= clock_ ? 0 : static_cast<int>(deadline - clock_);
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return false;
    clock_ = monotonicMilliseconds() - start_;
    if (fds[0].revents & POLLIN) {
        // Drains the wake-up, or the next poll would return at once.
        uint64_t count = 0;
        (void)!::read(settings_.wakeFd, &count, sizeof count);
    }
    // A callback may destroy its own or another connection: look each one up again.
    const auto find = [&](uint64_t id) -> Entry* {
        const auto it = sockets_.find(id);
        return it == sockets_.end() ? nullptr : &it->second;
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // After an interrupted poll the revents mean nothing and are taken as 0.
        const short revents = ready > 0 ? fds[i + 1].revents : 0;
        Entry* e = find(ids[i]);
        if (e == nullptr) continue;
        if (e->tcp == nullptr) {
            if (revents & (POLLIN | POLLERR | POLLHUP)) e->receiver->onReadable(false);
            // The read may have deleted the receiver, as a UDP connection does when its last name
            // query is answered.
            if ((e = find(ids[i])) != nullptr && (revents & POLLOUT)) e->receiver->onWritable();
            continue;
        }
        // The state is tested as well, because a connected socket with a blocked send also asks
        // for POLLOUT alone.
        if (asked[i] == POLLOUT && e->tcp->state() == kConnecting) {
            if (revents != 0) {
                e->tcp->connectDone();
                e->receiver->onConnected(e->tcp->state());
            }
            continue;
        }
        // Urgent data goes first, before the ordinary read moves on in the stream.
        if (revents & POLLPRI) e->receiver->onReadable(true);
        // poll() reports errors and hang-ups even when not asked, so `asked` keeps the read from a
        // receiver that did not want one.
        if ((e = find(ids[i])) != nullptr && (asked[i] & POLLIN) &&
            (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)))
            e->receiver->onReadable(false);
        if ((e = find(ids[i])) == nullptr) continue;
        // An error also lifts the block, so that the next send meets it and sets the state to
        // kFailed.
        if (revents & (POLLOUT | POLLERR | POLLHUP)) e->tcp->unblock();
        if (e->tcp->state() == kConnected && e->receiver->wantsWrite() && !e->tcp->blocked()) e->receiver->onWritable();
    }
    serveTimers();
    return true;
}

void UserNetWorld::serveTimers() {
    // Borrows the poll list, which wait() has finished with by now. The ids are copied first
    // because onTimer() may remove entries; ones added meanwhile wait for the next round.
    std::vector<uint64_t>& socketIds = pollIds_;
    std::vector<uint64_t> timerIds;
    socketIds.clear();
    for (const auto& entry : sockets_) socketIds.push_back(entry.first);
    for (const auto& entry : timers_) timerIds.push_back(entry.first);
    // Asked afresh just before each call, since an earlier callback may have moved the deadline. A
    // UDP connection last active at 1000 is due once the clock reaches 301000.
    const auto due = [&](socket_callback_receiver* r) {
        uint64_t t = 0;
        return r->nextDeadline(t) && t <= clock_;
    };
    for (const uint64_t id : socketIds) {
        const auto it = sockets_.find(id);
        if (it != sockets_.end() && due(it->second.receiver)) it->second.receiver->onTimer();
    }
    for (const uint64_t id : timerIds) {
        const auto it = timers_.find(id);
        if (it != timers_.end() && due(it->second)) it->second->onTimer();
    }
}

}  // namespace kestel::UserNetProxy
