// Channels and the receiver thread of the Dexam server.
//
// One receiver thread waits on the listener, every channel and a wake-up
// descriptor at once (epoll), accepts clients as channels, reassembles frames
// and hands each whole message to the receive callback. Stop wakes it through
// the wake-up descriptor, so it works whatever address the listener is bound
// to, and then joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "dexam/comm/message_buffer.h"
#include "dexam/comm/sync_wrappers.h"
#include "dexam/comm/tcpip_connection.h"
#include "framework/host_os.h"

namespace veyapi {

// Protocol version of a channel until its client negotiates another.
inline constexpr uint32_t kInitialProtocolVersion = 0x20000;

class IChannel {
public:
    virtual ~IChannel() = default;
    virtual int getTag() const = 0;
    virtual void setTag(int tag) = 0;
    virtual void* getBoundService() const = 0;
    virtual void setBoundService(void* service) = 0;
    // False once disconnected; else the receiver's send to this channel.
    virtual bool send(const uint8_t* data, uint32_t length) = 0;
    virtual bool send(const MessageBuffer& message) = 0;
    virtual bool isValid() const = 0;
    virtual void disconnect() = 0;

    virtual int channelId() const = 0;
    // Each client negotiates its own version, so it lives on the channel.
    virtual uint32_t protocolVersion() const = 0;
    virtual void setProtocolVersion(uint32_t version) = 0;
    // True on the thread that reads this channel: a call made there cannot
    // see its response until it returns.
    virtual bool onReceiverThread() const = 0;
    // Keeps the channel object alive for use on another thread after the
    // callback that handed it over. Once the receiver has dropped the channel
    // it stays disconnected: sends fail, nothing else happens.
    virtual std::shared_ptr<IChannel> retain() = 0;
};

class IReceiveMessageCB {
public:
    virtual ~IReceiveMessageCB() = default;
    virtual void messageReceived(IChannel* channel, MessageBuffer& message) = 0;
};

class IUpdateConnectionCB {
public:
    virtual ~IUpdateConnectionCB() = default;
    virtual void connectionOpened(IChannel* channel) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

class IPCReceiver;

class ChannelInfo final : public IChannel, public std::enable_shared_from_this<ChannelInfo> {
public:
    ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver* receiver);
    ~ChannelInfo() override;

    int getTag() const override { return tag_.load(std::memory_order_relaxed); }
    void setTag(int tag) override { tag_.store(tag, std::memory_order_relaxed); }
    void* getBoundService() const override { return service_.load(std::memory_order_acquire); }
    void setBoundService(void* service) override { service_.store(service, std::memory_order_release); }
    bool send(const uint8_t* data, uint32_t length) override;
    bool send(const MessageBuffer& message) override { return send(message.data(), message.length()); }
    bool isValid() const override { return true; }
    void disconnect() override;

    int channelId() const override { return connection_->channelId(); }
    uint32_t protocolVersion() const override { return version_.load(std::memory_order_acquire); }
    void setProtocolVersion(uint32_t version) override { version_.store(version, std::memory_order_release); }
    bool onReceiverThread() const override;
    std::shared_ptr<IChannel> retain() override { return shared_from_this(); }

    bool isDisconnected() const { return disconnected_.load(std::memory_order_acquire); }
    TCPIPConnection& connection() { return *connection_; }

private:
    std::unique_ptr<TCPIPConnection> connection_;
    IPCReceiver* receiver_;
    std::atomic<void*> service_{nullptr};
    std::atomic<int> tag_{0};
    std::atomic<uint32_t> version_{kInitialProtocolVersion};
    std::atomic<bool> disconnected_{false};
};

class IPCReceiver : public kestel::TxRunnable {
public:
    // Clients beyond this many open channels get the refused greeting.
    static constexpr size_t kMaxSockets = 1024;
    static constexpr uint32_t kGreetingAccepted = 123456;
    static constexpr uint32_t kGreetingRefused = 123457;

    IPCReceiver();
    ~IPCReceiver() override;

    bool initialize(std::unique_ptr<TCPIPConnection> listener);
    void setReceiveCallback(IReceiveMessageCB* callback) { receiveCallback_ = callback; }
    void setConnectionCallback(IUpdateConnectionCB* callback) { connectionCallback_ = callback; }
    bool start();
    // Ends the thread and destroys every channel; refused (false) on the
    // receiver thread itself, which cannot wait for its own end.
    bool stop();
    void enableAccepting();
    void disableAccepting();
    // To one channel, or with none to every channel bound to a service.
    bool send(const MessageBuffer& message, IChannel* channel);
    bool send(const uint8_t* data, uint32_t length, IChannel* channel);

    int listenerPort() const { return listenerPort_; }
    size_t channelCount();
    bool isReceiverThread() const;

    void run() override;

private:
    void acceptClient();
    void updateListenerInterest();
    void wake();

    std::unordered_map<const IChannel*, std::shared_ptr<ChannelInfo>> channels_;
    ReadWriteLock channelsLock_;
    IReceiveMessageCB* receiveCallback_ = nullptr;
    IUpdateConnectionCB* connectionCallback_ = nullptr;
    kestel::ThreadRecord thread_;
    std::unique_ptr<TCPIPConnection> listener_;
    int listenerPort_ = 0;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> acceptEnabled_{false};
    std::mutex listenerInterestMutex_;
    bool listenerWatched_ = false;
    std::atomic<uint32_t> threadId_{0};
    bool started_ = false;
};

} // namespace veyapi
