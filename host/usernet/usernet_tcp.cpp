// The TCP layer of the user-mode stack: towards the guest each connection is a full TCP
// peer; towards the host it owns one host TCP socket and carries the byte stream over it.
#include "host/usernet/usernet_tcp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kestel::UserNetProxy {

namespace {

enum : uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20 };

constexpr uint32_t kMaxBuffer = 536870912;
constexpr uint64_t kCloseWaitMs = 120000;
constexpr uint64_t kProbeMs = 100;
constexpr uint32_t kGrowLimit = 262144;

// Sequence comparisons modulo 2^32.
int32_t diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// A size: decimal with an optional k, m or g; 0 when it does not parse, is below 1 or
// passes 32 bits.
uint32_t parseSize(const std::string& text) {
    if (text.empty()) return 0;
    uint64_t scale = 1;
    std::string digits = text;
    switch (digits.back()) {
    case 'k': scale = 1ull << 10; digits.pop_back(); break;
    case 'm': scale = 1ull << 20; digits.pop_back(); break;
    case 'g': scale = 1ull << 30; digits.pop_back(); break;
    default: break;
    }
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 0;
    const uint64_t value = std::stoull(digits) * scale;
    return value < 1 || value > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(value);
}

uint32_t bufferSize(uint32_t size, uint32_t fallback) {
    if (size == 0) return fallback;
    return std::clamp<uint32_t>(size, 256, kMaxBuffer);
}

}  // namespace

struct SegmentIn {
    uint8_t flags;
    uint32_t sequence, acknowledgement, urgentPointer;
    uint16_t window;
    uint32_t mss;
    int windowShift;
    Bytes payload;
};

class UserNetTcpLayer::TcpConnection : public socket_callback_receiver {
public:
    TcpConnection(UserNetTcpLayer& layer, const TcpKey& key) : layer_(layer), key_(key) {
        toGuest_.resize(256);
        toHost_.resize(256);
        const uint32_t r1 = static_cast<uint32_t>(std::rand()), r2 = static_cast<uint32_t>(std::rand());
        sndUna_ = (r1 & 0xFFFF) << 16 | (r2 & 0xFFFF);
        const uint64_t now = layer.world_.now();
        rtxTime_ = dackTime_ = probeTime_ = closeTime_ = now;
        uint32_t recvBuffer = 0, sendBuffer = 0;
        for (const auto& [k, v] : layer.settings_.options) {
            if (k == "tcp.recv_buffer") recvBuffer = parseSize(v);
            else if (k == "tcp.send_buffer") sendBuffer = parseSize(v);
            else if (k == "tcp.recv_limit") recvLimit_ = parseSize(v);
            else if (k == "tcp.dack") applyDelayedAck(v);
        }
        const uint32_t flags = layer.settings_.offloadFlags;
        recvBufferMax_ = bufferSize(recvBuffer, (flags & kOffloadTro) ? 262144 : 32768);
        sendBufferMax_ = bufferSize(sendBuffer, (flags & kOffloadTso) ? 262144 : 32768);
        while ((sendBufferMax_ >> ourWindowShift_) > (ourWindowShift_ == 0 ? 65535u : 131071u)) ++ourWindowShift_;
        // A connection of the same key that is still in the table goes first, so its
        // destruction cannot later remove the new one.
        const auto old = layer.tcpConnections_.find(key_);
        if (old != layer.tcpConnections_.end()) delete old->second;
        layer.tcpConnections_[key_] = this;
    }
    ~TcpConnection() override {
        if (released_) layer_.world_.removeTimer(*this);
        layer_.tcpConnections_.erase(key_);
    }

    void attach(std::unique_ptr<tcp_socket> socket) { socket_ = std::move(socket); }
    // A released connection has said all it will to the host; towards the guest it still
    // answers as a connected one.
    int socketState() const { return released_ ? kConnected : socket_ ? socket_->state() : kFailed; }

    // A SYN that opens a new connection on this 4-tuple: the guest has ended its side of
    // this one, and the SYN carries another initial sequence than the one it began with.
    bool endedBy(const SegmentIn& s) const {
        return (s.flags & (kSyn | kAck | kRst)) == kSyn && synSeen_ && finSeen_ && s.sequence != guestInitial_;
    }
    uint32_t sendBufferMax() const { return sendBufferMax_; }
    int windowShift() const { return ourWindowShift_; }
    uint32_t recvBufferMax() const { return recvBufferMax_; }

    // A guest segment for this connection. False when it destroyed the connection.
    bool segment(const SegmentIn& s, Bytes saved) {
        saved_.assign(saved.begin(), saved.end());
        const uint64_t now = layer_.world_.now();
        if (s.flags & kRst) {
            bool accept;
            if (!synSeen_) {
                accept = (s.flags & kAck) && diff(s.acknowledgement, sndUna_) > 0 &&
                         diff(s.acknowledgement - toGuestUsed_ - 1, sndUna_) <= 0;
            } else {
                accept = diff(s.sequence, lastAckSent_) >= 0 && diff(rcvBase_ + toHostUsed_, s.sequence) >= 0;
            }
            if (accept) delete this;
            return !accept;
        }
        bool due = false;
        if ((s.flags & kSyn) && !synSeen_) {
            synSeen_ = true;
            guestInitial_ = s.sequence;
            rcvBase_ = lastAckSent_ = s.sequence + 1;
            guestWindowShift_ = s.windowShift;
            guestMss_ = s.mss;
            if (layer_.settings_.offloadFlags & kOffloadTro) {
                segmentSize_ = 65464;
                if (recvLimit_ == 0) recvLimit_ = recvBufferMax_;
            } else {
                segmentSize_ = guestMss_;
                if (recvLimit_ == 0) recvLimit_ = 3 * guestMss_;
            }
            recvLimit_ = std::max(recvLimit_, guestMss_ + 200);
            if (socketState() != kConnecting) due = true;
        }
        if (s.flags & kAck) {
            const uint32_t d = s.acknowledgement - sndUna_;
            const bool beyond = d > toGuestHigh_ + (hostEof_ ? 1u : 0u);
            if (established_ && !beyond && d != 0) {
                uint32_t count = d;
                if (d > toGuestHigh_) {
                    count = toGuestHigh_;
                    finAcked_ = true;
                }
                std::memmove(toGuest_.data(), toGuest_.data() + count, toGuestUsed_ - count);
                toGuestUsed_ -= count;
                toGuestHigh_ -= count;
                toGuestNext_ = toGuestNext_ > count ? toGuestNext_ - count : 0;
                urgentEnd_ = urgentEnd_ > count ? urgentEnd_ - count : 0;
                if (toGuestNext_ > 0 || finInFlight()) {
                    rtxActive_ = true;
                    rtxCount_ = 0;
                    rtxTime_ = now;
                } else {
                    rtxActive_ = false;
                }
                sndUna_ += d;
            } else if (!established_ && d == 1) {
                established_ = true;
                rtxActive_ = false;
                sndUna_ += 1;
            }
            if (!beyond) rtxMode_ = false;
            const uint32_t window = uint32_t{s.window} << guestWindowShift_;
            if (s.window == 0 && window != guestWindow_) probeTime_ = now + kProbeMs;
            guestWindow_ = window;
            if (!rtxMode_ && toGuestNext_ < guestWindow_ &&
                ((toGuestNext_ < toGuestUsed_ && toGuestNext_ < recvLimit_) || (hostEof_ && !finAcked_)))
                due = true;
        }
        const uint32_t expected = rcvBase_ + toHostUsed_;
        bool allTaken = true;
        if (!s.payload.empty() && released_) {
            due = true;  // the guest's stream has ended: nothing more goes to the host
        } else if (!s.payload.empty()) {
            const int32_t start = diff(s.sequence, expected);
            const int64_t fresh = static_cast<int64_t>(s.payload.size()) + start;  // bytes beyond `expected`
            if (start > 0 || fresh <= 0) {
                due = true;  // out of order or old: a duplicate acknowledgement
                allTaken = start <= 0 && fresh <= 0;
            } else if (toHostUsed_ >= sendBufferMax_) {
                due = true;
                allTaken = false;
            } else {
                const Bytes newBytes = s.payload.subspan(static_cast<std::size_t>(-start));
                const std::size_t room = sendBufferMax_ - toHostUsed_;
                const std::size_t n = std::min(room, newBytes.size());
                allTaken = n == newBytes.size();
                growToHost(toHostUsed_ + n);
                std::memcpy(toHost_.data() + toHostUsed_, newBytes.data(), n);
                toHostUsed_ += static_cast<uint32_t>(n);
                if (s.flags & kPsh) pushSeen_ = true;
                if (s.flags & kUrg) {
                    const uint32_t urgent = s.urgentPointer - rcvBase_;
                    if (urgent <= toHostUsed_) toHostUrgent_ = urgent;
                }
                if (!dackEnabled_) {
                    due = true;
                } else if (!dackPending_) {
                    dackPending_ = true;
                    dackTime_ = now + dackDelay_;
                }
            }
        }
        if (s.flags & kFin) {
            // The FIN counts only where it belongs: right after every byte before it. One
            // that arrives ahead of missing data would cut the stream short.
            const bool inPlace = allTaken && s.sequence + static_cast<uint32_t>(s.payload.size()) == rcvBase_ + toHostUsed_;
            if (inPlace && !finSeen_) {
                finSeen_ = true;
                if (socketState() == kConnected && toHostUsed_ == 0) passFin();
            }
            due = true;
        }
        if (due && !output(0)) return false;
        checkClosing(now);
        return true;
    }

    // The output step; false when it destroyed the connection.
    bool output(int bits) {
        const uint64_t now = layer_.world_.now();
        switch (socketState()) {
        case kConnecting: return true;
        case kConnected: break;
        case kRefused:
        case kFailed:
            send(0, rcvBase_, kRst | kAck, 0, {});
            delete this;
            return false;
        case kUnreachable:
            layer_.ip_.icmpError(1, saved_, layer_.addresses_.plan().gateway);
            delete this;
            return false;
        default: delete this; return false;
        }
        uint8_t ackFlag = 0;
        const uint32_t ack = rcvBase_ + toHostUsed_;
        if (synSeen_) {
            ackFlag = kAck;
            lastAckSent_ = ack;
            dackPending_ = false;
        }
        bool armTimer = false;
        if (!established_) {
            send(sndUna_, ack, kSyn | ackFlag, 0, {});
            armTimer = true;
        } else {
            uint32_t limit = recvLimit_;
            if (bits & 1) {
                limit = guestMss_ + 200;
                rtxMode_ = true;
                toGuestNext_ = 0;
            }
            uint32_t e = std::min(guestWindow_, limit);
            const bool coversAll = e >= toGuestUsed_;
            uint8_t fin = 0;
            if (coversAll) {
                e = toGuestUsed_;
                if (hostEof_ && !finAcked_) fin = kFin;
            }
            if (toGuestNext_ < e) {
                while (toGuestNext_ < e) {
                    const uint32_t n = std::min(segmentSize_, e - toGuestNext_);
                    const bool last = toGuestNext_ + n == e;
                    send(sndUna_ + toGuestNext_, ack, static_cast<uint8_t>(ackFlag | (last ? kPsh | fin : 0)),
                         toGuestNext_, {toGuest_.data() + toGuestNext_, n});
                    toGuestNext_ += n;
                }
                toGuestHigh_ = std::max(toGuestHigh_, e);
                armTimer = true;
                if (fin) finSent_ = true;
            } else if (coversAll || guestMss_ < e || (toGuestNext_ >= guestWindow_ && !(bits & 2))) {
                send(sndUna_ + toGuestNext_, ack, static_cast<uint8_t>(ackFlag | fin), toGuestNext_, {});
                if (fin) {
                    finSent_ = true;
                    armTimer = true;
                }
            } else {
                // A window too small for the data and below one segment: probe with one byte.
                const uint32_t at = toGuestNext_ > 0 ? toGuestNext_ - 1 : 0;
                send(sndUna_ + at, ack, static_cast<uint8_t>(ackFlag | kPsh), at, {toGuest_.data() + at, 1});
                armTimer = true;
            }
        }
        if (armTimer) {
            rtxTime_ = now;
            if (!rtxActive_) {
                rtxActive_ = true;
                rtxCount_ = 0;
            }
        }
        checkClosing(now);
        return true;
    }

    void onConnected(int) override {
        if (!established_) output(0);
    }

    void onReadable(bool outOfBand) override {
        if (toGuestUsed_ == toGuest_.size()) {
            std::size_t grown = std::min<std::size_t>(toGuest_.size() * 4, recvBufferMax_);
            if (grown >= kGrowLimit) grown = recvBufferMax_;
            toGuest_.resize(std::max(grown, toGuest_.size()));
        }
        std::size_t room = toGuest_.size() - toGuestUsed_;
        if (room == 0) return;
        if (outOfBand && room > 1) --room;
        if (!socket_) return;
        const long n = socket_->receive(toGuest_.data() + toGuestUsed_, room, false);
        if (n == -1) {
            delete this;
            return;
        }
        if (n == 0) hostEof_ = true;
        if (n > 0) toGuestUsed_ += static_cast<uint32_t>(n);
        if (outOfBand && toGuestUsed_ < toGuest_.size()) {
            const long urgent = socket_->receive(toGuest_.data() + toGuestUsed_, 1, true);
            if (urgent == 1) {
                ++toGuestUsed_;
                urgentEnd_ = toGuestUsed_;
            }
        }
        if (!rtxMode_ && toGuestNext_ < guestWindow_ &&
            ((toGuestNext_ < toGuestUsed_ && toGuestNext_ < recvLimit_) || (hostEof_ && !finAcked_))) {
            output(0);
            return;
        }
        checkClosing(layer_.world_.now());
    }

    void onWritable() override {
        if (toHostUsed_ == 0 || !socket_) return;
        const bool urgent = toHostUrgent_ != 0 && toHostUrgent_ <= toHostUsed_;
        const std::size_t count = urgent ? toHostUrgent_ : toHostUsed_;
        const long n = socket_->send(toHost_.data(), count, urgent);
        if (n < 0) {
            output(0);
            return;
        }
        const uint32_t sent = static_cast<uint32_t>(n);
        const bool updateDue =
            !dackEnabled_ || lastWindowSent_ < rcvBase_ + guestMss_ + toHostUsed_ - lastAckSent_;
        std::memmove(toHost_.data(), toHost_.data() + sent, toHostUsed_ - sent);
        toHostUsed_ -= sent;
        rcvBase_ += sent;
        toHostUrgent_ = toHostUrgent_ > sent ? toHostUrgent_ - sent : 0;
        if (toHostUsed_ == 0) {
            pushSeen_ = false;
            if (finSeen_ && !finPassed_) {
                passFin();
                output(0);
                return;
            }
        }
        if (updateDue && sent > 0) output(0);
    }

    void onTimer() override {
        const uint64_t now = layer_.world_.now();
        if (closing_ && now >= closeTime_) {
            delete this;
            return;
        }
        int bits = 0;
        if (rtxActive_ && now >= rtxTime_ + (uint64_t{3000} << rtxCount_)) {
            if (rtxCount_ > 5) {
                delete this;  // the guest has gone: no reset, nothing more to say
                return;
            }
            ++rtxCount_;
            bits |= 1;
        }
        if (guestWindow_ == 0 && now >= probeTime_) {
            probeTime_ = now + kProbeMs;
            bits |= 2;
        }
        if (bits != 0 || (dackPending_ && now >= dackTime_)) output(bits);
    }

    bool wantsRead() override { return established_ && !hostEof_ && toGuestUsed_ < recvBufferMax_; }
    bool wantsWrite() override { return toHostUsed_ > 0; }
    bool nextDeadline(uint64_t& time) override {
        bool any = false;
        const auto least = [&](uint64_t t) {
            time = any ? std::min(time, t) : t;
            any = true;
        };
        if (closing_) least(closeTime_);
        if (rtxActive_) least(rtxTime_ + (uint64_t{3000} << rtxCount_));
        if (dackPending_) least(dackTime_);
        if (guestWindow_ == 0) least(probeTime_);
        return any;
    }

private:
    void applyDelayedAck(const std::string& v) {
        if (v == "false" || v == "f" || v == "off" || v == "0") {
            dackEnabled_ = false;
        } else if (v == "true" || v == "t" || v == "on") {
            dackEnabled_ = true;
            dackDelay_ = 18;
        } else if (!v.empty() && v.size() < 10 && std::all_of(v.begin(), v.end(), ::isdigit) && std::stoul(v) > 0) {
            dackEnabled_ = true;
            dackDelay_ = std::stoul(v);
        }
    }

    bool finInFlight() const { return finSent_ && hostEof_ && !finAcked_; }

    void passFin() {
        if (socket_) socket_->shutdownSend();
        finPassed_ = true;
        rcvBase_ += 1;
    }

    void growToHost(std::size_t needed) {
        if (needed <= toHost_.size()) return;
        std::size_t size = toHost_.size();
        while (size < needed) size *= 4;
        if (size >= kGrowLimit || size > sendBufferMax_) size = sendBufferMax_;
        toHost_.resize(std::max(size, needed));
    }

    void checkClosing(uint64_t now) {
        if (hostEof_ && finPassed_ && !released_) releaseSocket();
        if (finSeen_ && finPassed_ && hostEof_ && finAcked_ && !closing_) {
            closing_ = true;
            closeTime_ = now + kCloseWaitMs;
            // All that stays answers the guest's late segments until the close time.
            std::vector<uint8_t>().swap(toGuest_);
            std::vector<uint8_t>().swap(toHost_);
            std::vector<uint8_t>().swap(saved_);
        }
    }

    // Both streams have ended at the host: it can send nothing more and will be sent
    // nothing more, so its socket goes now. What the guest has not acknowledged yet is
    // still sent again from our buffer.
    void releaseSocket() {
        socket_.reset();
        released_ = true;
        layer_.world_.addTimer(*this);
    }

    // A segment from the remote side at `offset` of toGuest.
    void send(uint32_t sequence, uint32_t ack, uint8_t flags, uint32_t offset, Bytes payload) {
        const uint32_t free = sendBufferMax_ - toHostUsed_;
        uint16_t window;
        if (flags & kSyn) {
            window = static_cast<uint16_t>(std::min<uint32_t>(free, 65535));
        } else {
            window = static_cast<uint16_t>(std::min<uint32_t>(free >> ourWindowShift_, 65535));
            lastWindowSent_ = uint32_t{window} << ourWindowShift_;
        }
        uint16_t urgent = 0;
        if (urgentEnd_ != 0 && offset < urgentEnd_) {
            flags |= kUrg;
            urgent = static_cast<uint16_t>(urgentEnd_ - offset);
        }
        const auto& [guest, remote, guestPort, remotePort] = key_;
        layer_.tcpout(remote, static_cast<uint16_t>(remotePort), guest, static_cast<uint16_t>(guestPort), sequence, ack,
                      flags, window, urgent, payload, ourWindowShift_);
    }

    UserNetTcpLayer& layer_;
    TcpKey key_;
    std::unique_ptr<tcp_socket> socket_;
    std::vector<uint8_t> saved_;
    std::vector<uint8_t> toGuest_;
    uint32_t toGuestUsed_ = 0, toGuestNext_ = 0, toGuestHigh_ = 0, sndUna_ = 0, urgentEnd_ = 0, recvBufferMax_ = 0;
    std::vector<uint8_t> toHost_;
    uint32_t toHostUsed_ = 0, rcvBase_ = 0, lastAckSent_ = 0, lastWindowSent_ = 0, toHostUrgent_ = 0, sendBufferMax_ = 0;
    int ourWindowShift_ = 0;
    uint32_t guestWindow_ = 4, guestMss_ = 536, segmentSize_ = 536;
    int guestWindowShift_ = 0;
    bool established_ = false, hostEof_ = false, finAcked_ = false, synSeen_ = false, finSeen_ = false,
         finPassed_ = false, pushSeen_ = false, finSent_ = false, released_ = false;
    uint32_t guestInitial_ = 0;
    bool rtxActive_ = false, rtxMode_ = false;
    uint64_t rtxTime_ = 0;
    int rtxCount_ = 0;
    bool dackEnabled_ = true, dackPending_ = false;
    uint64_t dackDelay_ = 18, dackTime_ = 0, probeTime_ = 0;
    bool closing_ = false;
    uint64_t closeTime_ = 0;
    uint32_t recvLimit_ = 0;
};

// A host-port forwarding listener: each connection it accepts becomes a connection to the
// guest, opened from our side.
class UserNetTcpLayer::ForwardListener : public socket_callback_receiver {
public:
    ForwardListener(UserNetTcpLayer& layer, Ipv4Address guest, uint16_t guestPort)
        : layer_(layer), guest_(guest), guestPort_(guestPort) {}
    void listen(std::unique_ptr<tcp_listener> listener) { listener_ = std::move(listener); }

    void onReadable(bool) override {
        Ipv4Address peer = 0;
        uint16_t peerPort = 0;
        while (true) {
            // At the socket cap the connection is left waiting in the kernel, as when the
            // process has no descriptor for it.
            const int fd = layer_.room_.makeRoom() ? listener_->accept(peer, peerPort) : tcp_listener::kNoDescriptor;
            if (fd == -1) return;
            if (fd < 0) {
                pause();
                return;
            }
            // The host's own loopback is shown to the guest as the host alias.
            const Ipv4Address remote = peer == kHostLoopback ? layer_.addresses_.plan().hostAlias : peer;
            auto* connection = new TcpConnection(layer_, TcpKey{guest_, remote, guestPort_, peerPort});
            connection->attach(layer_.world_.adoptTcpSocket(*connection, fd));
            connection->output(0);
        }
    }
    void onConnected(int) override {}
    void onWritable() override {}
    void onTimer() override { paused_ = false; }
    // A paused listener stays out of the wait: it would be readable all the time and the
    // worker would spin. It comes back when the world closes a socket or at the retry time.
    bool wantsRead() override {
        if (paused_ && layer_.world_.socketsReleased() != releasedAtPause_) paused_ = false;
        return !paused_;
    }
    bool wantsWrite() override { return false; }
    bool nextDeadline(uint64_t& time) override {
        time = retryTime_;
        return paused_;
    }

private:
    static constexpr uint64_t kRetryMs = 1000;

    void pause() {
        paused_ = true;
        releasedAtPause_ = layer_.world_.socketsReleased();
        retryTime_ = layer_.world_.now() + kRetryMs;
        if (warned_ || !layer_.settings_.warning) return;
        warned_ = true;
        layer_.settings_.warning("Unable to accept a connection on forwarded port " + std::to_string(listener_->port()) +
                                 ": no descriptor free; waiting for one to be released\n");
    }

    UserNetTcpLayer& layer_;
    Ipv4Address guest_;
    uint16_t guestPort_;
    std::unique_ptr<tcp_listener> listener_;
    bool paused_ = false, warned_ = false;
    uint64_t releasedAtPause_ = 0, retryTime_ = 0;
};

UserNetTcpLayer::UserNetTcpLayer(real_world_interface& world, const UserNetStackSettings& settings,
                                 const UserNetAddresses& addresses, UserNetIpLayer& ip, UserNetSocketRoom& room)
    : world_(world), settings_(settings), addresses_(addresses), ip_(ip), room_(room) {
    ip_.attach(6, *this);
}

UserNetTcpLayer::~UserNetTcpLayer() {
    forwardListeners_.clear();
    while (!tcpConnections_.empty()) delete tcpConnections_.begin()->second;
}

bool UserNetTcpLayer::openForwarding(Ipv4Address hostAddress, uint16_t hostPort, Ipv4Address guestAddress,
                                     uint16_t guestPort, real_world_interface::ListenError& error) {
    auto forward = std::make_shared<ForwardListener>(*this, guestAddress, guestPort);
    auto listener = world_.newTcpListener(*forward, hostAddress, hostPort, error);
    if (!listener) return false;
    forward->listen(std::move(listener));
    forwardListeners_.push_back(std::move(forward));
    return true;
}

void UserNetTcpLayer::tcpout(Ipv4Address source, uint16_t sourcePort, Ipv4Address destination,
                             uint16_t destinationPort, uint32_t sequence, uint32_t acknowledgement, uint8_t flags,
                             uint16_t window, uint16_t urgent, Bytes payload, int windowShift) {
    std::vector<uint8_t> segment;
    segment.reserve(28 + payload.size());
    put16(segment, sourcePort);
    put16(segment, destinationPort);
    put32(segment, sequence);
    put32(segment, acknowledgement);
    segment.push_back((flags & kSyn) ? 0x70 : 0x50);
    segment.push_back(flags);
    put16(segment, window);
    put16(segment, 0);
    put16(segment, urgent);
    if (flags & kSyn) {
        segment.insert(segment.end(), {2, 4});
        put16(segment, static_cast<uint16_t>(UserNetIpLayer::kMtu - 40));
        segment.insert(segment.end(), {3, 3, static_cast<uint8_t>(std::max(windowShift, 0)), 0});
    }
    append(segment, payload);
    store16(&segment[16], pseudoHeaderChecksum(source, destination, 6, segment));
    world_.dump(DumpPoint::tcpout, segment);
    ip_.ipv4out(source, destination, 6, segment, (settings_.offloadFlags & kOffloadTro) == 0);
}

void UserNetTcpLayer::ipPayloadIn(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) {
    const Bytes segment = cursor.rest();
    world_.dump(DumpPoint::tcpin, segment);
    if (addresses_.classify(destination) == kBroadcast) return;
    SegmentIn s{};
    const uint16_t sourcePort = cursor.u16();
    const uint16_t destinationPort = cursor.u16();
    s.sequence = cursor.u32();
    s.acknowledgement = cursor.u32();
    const uint8_t offset = cursor.u8();
    s.flags = cursor.u8();
    s.window = cursor.u16();
    cursor.skip(2);
    s.urgentPointer = s.sequence + cursor.u16();
    const std::size_t headerLength = (offset >> 4) * 4u;
    if (headerLength < 20) return;
    if (pseudoHeaderChecksum(source, destination, 6, segment) != 0) return;
    if (headerLength > segment.size()) throw DecodingFailure{};
    s.mss = 536;
    s.windowShift = 0;
    PacketCursor options(segment.data() + 20, headerLength - 20);
    while (options.remaining() > 0) {
        const uint8_t kind = options.u8();
        if (kind == 0) break;
        if (kind == 1) continue;
        const uint8_t length = options.u8();
        if (kind == 2 && length == 4) s.mss = options.u16();
        else if (kind == 3 && length == 3) s.windowShift = std::min<int>(options.u8(), 14);
        else options.skip(length < 3 ? 0 : length - 2u);
    }
    // A peer that claims a tiny segment size would make every byte its own segment.
    if (s.mss == 0) s.mss = 536;
    s.payload = segment.subspan(headerLength);

    const TcpKey key{source, destination, sourcePort, destinationPort};
    if (const auto it = tcpConnections_.find(key); it != tcpConnections_.end()) {
        if (!it->second->endedBy(s)) {
            it->second->segment(s, ip_.savedHeader());
            return;
        }
        delete it->second;  // the guest reuses the 4-tuple: the new connection takes it over
    }
    if ((s.flags & (kSyn | kAck | kRst)) == kSyn) {
        Ipv4Address target = 0;
        bool nameQuery = false;
        if (addresses_.hostTarget(destination, destinationPort, target, nameQuery) && target != 0) {
            auto* connection = new TcpConnection(*this, key);
            const int buffers = static_cast<int>(std::min<uint64_t>(uint64_t{s.window} << s.windowShift, 1u << 30));
            // Without a socket the connection answers the SYN with a reset, as for any
            // host connection that fails.
            if (room_.makeRoom())
                connection->attach(world_.newTcpSocket(*connection, target, destinationPort, buffers));
            connection->segment(s, ip_.savedHeader());
            return;
        }
    }
    // A reset is never answered with a reset.
    if (s.flags & kRst) return;
    const bool syn = (s.flags & kSyn) != 0;
    tcpout(destination, destinationPort, source, sourcePort, (s.flags & kAck) ? s.acknowledgement : 0,
           syn ? s.sequence + 1 : 0, static_cast<uint8_t>(kRst | (syn ? kAck : 0)), 0, 0, {}, 0);
}

}  // namespace kestel::UserNetProxy
