#include "dexam/comm/ipc_receiver.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dexam/comm/dexam_comm_log.h"

namespace veyapi {
namespace {

constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kListenerTag = 1;
constexpr int kEventsPerWait = 64;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

// ---- ChannelInfo --------------------------------------------------------------

ChannelInfo::ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver* receiver)
    : connection_(std::move(connection)), receiver_(receiver) {}

ChannelInfo::~ChannelInfo() { disconnect(); }

bool ChannelInfo::send(const uint8_t* data, uint32_t length) {
    if (isDisconnected()) return false;
    return receiver_->send(data, length, this);
}

void ChannelInfo::disconnect() {
    if (disconnected_.exchange(true, std::memory_order_acq_rel)) return;
    dexamCommProgress(2, "Disconnecting channel id = %d", channelId());
    // The descriptor is closed with the channel, after the receiver dropped it
    // from its poll set; the shutdown alone makes the receiver see the end.
    connection_->shutdownBoth();
}

bool ChannelInfo::onReceiverThread() const { return !isDisconnected() && receiver_->isReceiverThread(); }

// ---- IPCReceiver --------------------------------------------------------------

IPCReceiver::IPCReceiver() = default;

IPCReceiver::~IPCReceiver() {
    stop();
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool IPCReceiver::initialize(std::unique_ptr<TCPIPConnection> listener) {
    if (!listener || epollFd_ >= 0) {
        dexamCommErrorAlways("init() failed");
        return false;
    }
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (epollFd_ < 0 || wakeFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
        dexamCommErrorAlways("init() failed");
        return false;
    }
    listenerPort_ = listener->port();
    listener_ = std::move(listener);
    return true;
}

bool IPCReceiver::start() {
    if (started_ || epollFd_ < 0) return false;
    shutdown_.store(false);
    if (kestel::startThread(thread_, this) != 0) return false;
    started_ = true;
    return true;
}

void IPCReceiver::wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;  // a full counter already wakes the loop
}

bool IPCReceiver::stop() {
    if (started_) {
        if (isReceiverThread()) {
            errno = EDEADLK;
            dexamCommErrorAlways("stop on the receiver thread refused: it cannot wait for itself");
            return false;
        }
        shutdown_.store(true, std::memory_order_release);
        wake();
        kestel::joinThread(thread_, nullptr);
        started_ = false;
    }
    {
        std::lock_guard<std::mutex> hold(listenerInterestMutex_);
        if (listenerWatched_ && listener_) epoll_ctl(epollFd_, EPOLL_CTL_DEL, listener_->socket(), nullptr);
        listenerWatched_ = false;
        listener_.reset();
    }
    WriteLocked hold(channelsLock_);
    for (auto& [key, channel] : channels_) channel->disconnect();
    channels_.clear();
    return true;
}

void IPCReceiver::updateListenerInterest() {
    std::lock_guard<std::mutex> hold(listenerInterestMutex_);
    if (!listener_ || epollFd_ < 0) return;
    bool want = acceptEnabled_.load();
    if (want == listenerWatched_) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerTag;
    // A listener that is not watched leaves new clients waiting in its queue.
    epoll_ctl(epollFd_, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_->socket(), &event);
    listenerWatched_ = want;
}

void IPCReceiver::enableAccepting() {
    acceptEnabled_.store(true);
    updateListenerInterest();
}

void IPCReceiver::disableAccepting() {
    acceptEnabled_.store(false);
    updateListenerInterest();
}

size_t IPCReceiver::channelCount() {
    ReadLocked hold(channelsLock_);
    return channels_.size();
}

bool IPCReceiver::isReceiverThread() const {
    uint32_t id = threadId_.load(std::memory_order_acquire);
    return id != 0 && id == kestel::currentThreadId();
}

bool IPCReceiver::send(const MessageBuffer& message, IChannel* channel) {
    return send(message.data(), message.length(), channel);
}

bool IPCReceiver::send(const uint8_t* data, uint32_t length, IChannel* channel) {
    ReadLocked hold(channelsLock_);
    dexamCommProgress(2, "Sending data size %d on channel %d", static_cast<int>(length),
                      channel ? channel->channelId() : 0);
    if (channel) {
        auto found = channels_.find(channel);
        if (found == channels_.end() || found->second->isDisconnected()) return false;
        return found->second->connection().sendMessage(data, length);
    }
    for (auto& [key, each] : channels_)
        if (each->getBoundService() && !each->isDisconnected()) each->connection().sendMessage(data, length);
    return true;
}

void IPCReceiver::acceptClient() {
    bool failed = false;
    std::unique_ptr<TCPIPConnection> connection = listener_->accept(failed);
    if (failed) {
        // Out of descriptors, say: the client stays queued and the listener
        // stays readable, so pause instead of spinning.
        sleepMs(10);
        return;
    }
    if (!connection) return;
    auto channel = std::make_shared<ChannelInfo>(std::move(connection), this);
    int id = channel->channelId();
    MessageBuffer greeting;
    if (channels_.size() + 1 >= kMaxSockets) {
        dexamCommError(1, "Refusing new client connection attempt due to connection limit, Channel ID = %d", id);
        greeting.writeU32(kGreetingRefused);
        greeting.writeU32(static_cast<uint32_t>(id));
        channel->connection().sendMessage(greeting);
        return;  // the channel is destroyed here
    }
    ChannelInfo* raw = channel.get();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = raw;
    raw->connection().attachPoller(epollFd_, event.data.u64);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, raw->connection().socket(), &event) != 0) {
        dexamCommErrorAlways("accept on socket failed");
        return;
    }
    greeting.writeU32(kGreetingAccepted);
    greeting.writeU32(static_cast<uint32_t>(id));
    raw->connection().sendMessage(greeting);
    WriteLocked hold(channelsLock_);
    channels_.emplace(raw, std::move(channel));
    dexamCommProgress(2, "New client connected, Channel ID = %d", id);
    if (connectionCallback_) connectionCallback_->connectionOpened(raw);
}

void IPCReceiver::run() {
    threadId_.store(kestel::currentThreadId(), std::memory_order_release);
    epoll_event events[kEventsPerWait];
    struct Ready {
        ChannelInfo* channel;
        uint32_t events;
    };
    std::vector<Ready> ready;
    std::vector<ChannelInfo*> closed;
    std::vector<std::shared_ptr<ChannelInfo>> removed;
    ready.reserve(kEventsPerWait);

    while (!shutdown_.load(std::memory_order_acquire)) {
        dexamCommProgress(2, "Before select on all sockets");
        int count = epoll_wait(epollFd_, events, kEventsPerWait, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            dexamCommError(1, "select failed!");
            sleepMs(10);
            continue;
        }
        if (shutdown_.load(std::memory_order_acquire)) {
            dexamCommProgress(2, "After select, shutdown detected exiting loop");
            break;
        }
        dexamCommProgress(2, "After select, received signal on socket(s)");

        bool listenerReady = false;
        ready.clear();
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakeTag) {
                uint64_t drained;
                ssize_t ignored = ::read(wakeFd_, &drained, sizeof drained);
                (void)ignored;
            } else if (events[i].data.u64 == kListenerTag) {
                listenerReady = true;
            } else {
                ready.push_back({static_cast<ChannelInfo*>(events[i].data.ptr), events[i].events});
            }
        }
        if (listenerReady && acceptEnabled_.load()) {
            dexamCommProgress(2, "Received signal on listener socket");
            acceptClient();
        }

        closed.clear();
        {
            // No lock: only this thread adds and removes channels while it runs, so the ones it
            // serves stay. The messages' handlers call into the components, which take their own
            // locks and may send back through send(), from this thread or another: holding the
            // channels' lock over them would order it before every lock they take.
            for (const Ready& each : ready) {
                ChannelInfo* channel = each.channel;
                if (channel->isDisconnected()) {
                    closed.push_back(channel);
                    continue;
                }
                if (each.events & EPOLLERR)
                    dexamCommError(1, "Exception Received on socket, channel id: %d", channel->channelId());
                if ((each.events & EPOLLOUT) && !channel->connection().flushQueued()) {
                    dexamCommProgress(2, "Client Disconnected, channel id = %d", channel->channelId());
                    closed.push_back(channel);
                    continue;
                }
                if (!(each.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
                MessageBuffer message;
                switch (channel->connection().readAvailable(message)) {
                case TCPIPConnection::ReadResult::Message:
                    dexamCommProgress(2, "Received data on Channel ID = %d", channel->channelId());
                    try {
                        if (receiveCallback_) receiveCallback_->messageReceived(channel, message);
                    } catch (...) {
                        // One client's message must not end the server for all.
                        dexamPrint(true, "tcp crash\n");
                        closed.push_back(channel);
                    }
                    break;
                case TCPIPConnection::ReadResult::Closed:
                    dexamCommProgress(2, "Client Disconnected, channel id = %d", channel->channelId());
                    closed.push_back(channel);
                    break;
                case TCPIPConnection::ReadResult::Partial:
                    break;
                }
            }
        }
        if (closed.empty()) continue;
        {
            WriteLocked hold(channelsLock_);
            for (ChannelInfo* channel : closed) {
                auto found = channels_.find(channel);
                if (found == channels_.end()) continue;  // noted twice in one round
                channel->disconnect();
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, channel->connection().socket(), nullptr);
                removed.push_back(std::move(found->second));
                channels_.erase(found);
            }
        }
        for (auto& channel : removed)
            if (connectionCallback_) connectionCallback_->connectionClosed(channel.get());
        removed.clear();
    }
    threadId_.store(0, std::memory_order_release);
}

} // namespace veyapi
