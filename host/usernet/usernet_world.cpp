#include "host/usernet/usernet_world.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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

constexpr const char* kDumpPointNames[] = {
    "etherin", "etherout", "arpin", "arpout", "ipv4in", "ipv4fragin", "ipv4out", "ipv4fragout",
    "icmpv4in", "icmpv4out", "udpin", "udpout", "tcpin", "tcpout", "dhcpv4in", "dhcpv4out",
};
static_assert(std::size(kDumpPointNames) == static_cast<std::size_t>(DumpPoint::count));

uint64_t monotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string trimmed(const std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

const char* dumpPointName(DumpPoint point) { return kDumpPointNames[static_cast<std::size_t>(point)]; }

uint32_t parseDumpPoints(const std::string& list) {
    uint32_t bits = 0;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        name = trimmed(name);
        for (std::size_t i = 0; i < std::size(kDumpPointNames); ++i)
            if (name == kDumpPointNames[i]) bits |= 1u << i;
    }
    return bits;
}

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
    if (!haveSearch && !domain.empty()) settings.searchList = {domain.front()};
    return settings;
}

// ---- Host UDP socket -----------------------------------------------------------------

class pelorun_udp_socket : public udp_socket {
public:
    pelorun_udp_socket(UserNetWorld& world, int fd, socket_callback_receiver& receiver)
        : world_(world), fd_(fd), id_(world.addSocket(fd, receiver)) {}
    ~pelorun_udp_socket() override {
        world_.removeSocket(id_);
        ::close(fd_);
    }

    void sendTo(Ipv4Address address, uint16_t port, Bytes payload) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        (void)::sendto(fd_, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    bool receiveFrom(std::vector<uint8_t>& buffer, Ipv4Address& address, uint16_t& port) override {
        buffer.resize(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 || from.sin_family != AF_INET) {
            buffer.clear();
            return false;
        }
        buffer.resize(static_cast<std::size_t>(n));
        address = ntohl(from.sin_addr.s_addr);
        port = ntohs(from.sin_port);
        return true;
    }

private:
    UserNetWorld& world_;
    int fd_;
    uint64_t id_;
};

// ---- World ----------------------------------------------------------------------------

UserNetWorld::UserNetWorld(Settings settings, FrameOutput output, void* outputContext)
    : settings_(settings), output_(output), outputContext_(outputContext), start_(monotonicMilliseconds()) {}

UserNetWorld::~UserNetWorld() = default;

uint64_t UserNetWorld::now() { return clock_; }

void UserNetWorld::frameToGuest(Bytes frame) {
    if (output_ != nullptr) output_(outputContext_, frame);
}

void UserNetWorld::dump(DumpPoint point, Bytes bytes) {
    if ((settings_.dumpPoints >> static_cast<unsigned>(point) & 1u) == 0) return;
    writePacketDump(settings_.dumpStream != nullptr ? *settings_.dumpStream : std::cout, clock_, point, bytes);
}

std::unique_ptr<udp_socket> UserNetWorld::newUdpSocket(socket_callback_receiver& receiver) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<pelorun_udp_socket>(*this, fd, receiver);
}

uint64_t UserNetWorld::addSocket(int fd, socket_callback_receiver& receiver) {
    const uint64_t id = nextId_++;
    sockets_[id] = Entry{fd, &receiver};
    return id;
}

void UserNetWorld::removeSocket(uint64_t id) { sockets_.erase(id); }

void UserNetWorld::addTimer(socket_callback_receiver& receiver) { timers_[nextId_++] = &receiver; }

void UserNetWorld::removeTimer(socket_callback_receiver& receiver) {
    std::erase_if(timers_, [&](const auto& entry) { return entry.second == &receiver; });
}

bool UserNetWorld::wait() {
    clock_ = monotonicMilliseconds() - start_;
    uint64_t deadline = clock_ + 0x7fffffff;
    const auto least = [&](socket_callback_receiver* r) {
        uint64_t t = 0;
        if (r->nextDeadline(t)) deadline = std::min(deadline, t);
    };
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    fds.reserve(sockets_.size() + 1);
    fds.push_back(pollfd{settings_.wakeFd, POLLIN, 0});
    for (const auto& [id, entry] : sockets_) {
        short events = 0;
        if (entry.receiver->wantsRead()) events |= POLLIN;
        if (entry.receiver->wantsWrite()) events |= POLLOUT;
        fds.push_back(pollfd{entry.fd, events, 0});
        ids.push_back(id);
        least(entry.receiver);
    }
    for (const auto& [id, receiver] : timers_) least(receiver);
    const int timeout = deadline <= clock_ ? 0 : static_cast<int>(deadline - clock_);
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return false;
    clock_ = monotonicMilliseconds() - start_;
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(settings_.wakeFd, &count, sizeof count);
    }
    // A callback may destroy its own or another connection: look each one up again.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const short revents = fds[i + 1].revents;
        if (revents == 0) continue;
        auto it = sockets_.find(ids[i]);
        if (it == sockets_.end()) continue;
        if (revents & (POLLIN | POLLERR | POLLHUP)) it->second.receiver->onReadable(false);
        it = sockets_.find(ids[i]);
        if (it != sockets_.end() && (revents & POLLOUT)) it->second.receiver->onWritable();
    }
    serveTimers();
    return true;
}

void UserNetWorld::serveTimers() {
    std::vector<uint64_t> socketIds, timerIds;
    for (const auto& entry : sockets_) socketIds.push_back(entry.first);
    for (const auto& entry : timers_) timerIds.push_back(entry.first);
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
