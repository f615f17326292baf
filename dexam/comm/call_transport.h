// The call transport of a bound channel: the envelope at the start of each
// message, routing of requests, callbacks and responses, and synchronous
// calls from the server to a client.
//
// Envelope (u32 little-endian): kind 0 request, 1 callback, 2 response, then
// the call id and the body. Above version 0x70000 a sequenced prefix may
// stand first: u32 3, u32 sequence number, then the kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dexam/comm/ipc_receiver.h"
#include "dexam/comm/message_buffer.h"
#include "dexam/comm/sync_wrappers.h"
#include "framework/host_os.h"

namespace veyapi {

enum : uint32_t {
    kDexamKindRequest = 0,
    kDexamKindCallback = 1,
    kDexamKindResponse = 2,
    kDexamKindSequenced = 3,
};
// The first version whose messages carry the sequenced prefix.
inline constexpr uint32_t kSequencedVersion = 0x70001;
inline bool usesSequencePrefix(uint32_t version) { return version > 0x70000; }

// Call names for debug lines; the message codec supplies them.
class ICallNames {
public:
    virtual ~ICallNames() = default;
    virtual const char* callName(uint32_t callId) const = 0;
};

// One request taken off a channel. The message cursor stands at the call id.
struct DexamRequest {
    MessageBuffer& message;
    IChannel* channel;
    bool sequenced;     // the request carried the prefix, so its reply does too
    uint32_t sequence;
};

class IResponseReceiver {
public:
    virtual ~IResponseReceiver() = default;
    // Sends `reply` (kind, call id, results, status) for `request`.
    virtual bool response(MessageBuffer& reply, const DexamRequest& request) = 0;
};

class IRequestServer {
public:
    virtual ~IRequestServer() = default;
    virtual void handleRequest(DexamRequest& request, IResponseReceiver* responder) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

class ICallSender {
public:
    virtual ~ICallSender() = default;
    virtual std::recursive_mutex& getCallMutex() = 0;
    virtual void cancel() = 0;
    // Ends a call waiting on `channel` (its client has gone) at once.
    virtual void channelClosed(IChannel* channel) = 0;
    // Sends and waits; an empty result means no response came.
    virtual std::vector<uint8_t> call(MessageBuffer& message, IChannel* channel) = 0;
    virtual bool send(MessageBuffer& message, IChannel* channel) = 0;
    virtual void responseReceived(MessageBuffer& message, IChannel* channel) = 0;
};

// True when DEXAM_CALL_DEBUG is set; read once per process.
bool dexamCallDebug();

class DexamCallSender final : public ICallSender {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 5000;

    explicit DexamCallSender(uint32_t timeoutMs = kDefaultTimeoutMs, const ICallNames* names = nullptr);
    ~DexamCallSender() override;

    std::recursive_mutex& getCallMutex() override { return callMutex_; }
    // Ends the waiting call at once with no response.
    void cancel() override;
    void channelClosed(IChannel* channel) override;
    std::vector<uint8_t> call(MessageBuffer& message, IChannel* channel) override;
    bool send(MessageBuffer& message, IChannel* channel) override;
    void responseReceived(MessageBuffer& message, IChannel* channel) override;

    uint32_t sequenceCounter() const { return sequence_.load(std::memory_order_acquire); }

private:
    const char* nameOf(uint32_t callId) const;
    void prefix(MessageBuffer& message, IChannel* channel);

    std::recursive_mutex callMutex_;
    kestel::CriticalSectionMutex section_;
    ConditionVariable responded_;
    std::mutex responseMutex_;
    std::vector<uint8_t> response_;
    bool waiting_ = false;          // under section_
    bool cancelled_ = false;        // under section_
    IChannel* waitingOn_ = nullptr; // under section_
    std::atomic<uint32_t> sequence_{0};
    const uint32_t timeoutMs_;
    const ICallNames* names_;
};

// Hands requests to the request server set on it, and sends replies on the
// request's channel.
class DexamCallReceiver : public IRequestServer, public IResponseReceiver {
public:
    explicit DexamCallReceiver(IRequestServer* server = nullptr) : server_(server) {}
    void setServer(IRequestServer* server) { server_.store(server, std::memory_order_release); }

    void handleRequest(DexamRequest& request, IResponseReceiver* responder) override;
    void connectionClosed(IChannel* channel) override;
    bool response(MessageBuffer& reply, const DexamRequest& request) override;

private:
    std::atomic<IRequestServer*> server_;
};

// Where the front end's requests go: the registry's current request server.
class IRequestServerSource {
public:
    virtual ~IRequestServerSource() = default;
    virtual IRequestServer* currentRequestServer() = 0;
};

class DexamFrontEndCallReceiver final : public IRequestServer {
public:
    DexamFrontEndCallReceiver(DexamCallReceiver& callReceiver, IRequestServerSource& source)
        : callReceiver_(callReceiver), source_(source) {}

    void handleRequest(DexamRequest& request, IResponseReceiver* responder) override;
    void connectionClosed(IChannel* channel) override { callReceiver_.connectionClosed(channel); }

private:
    DexamCallReceiver& callReceiver_;
    IRequestServerSource& source_;
};

class IConnectionCB {
public:
    virtual ~IConnectionCB() = default;
    virtual void messageReceived(MessageBuffer& message, IChannel* channel) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

class DexamConnectionCB final : public IConnectionCB {
public:
    DexamConnectionCB(ICallSender& callSender, IRequestServer& requestReceiver, bool server)
        : callSender_(callSender), requestReceiver_(requestReceiver), server_(server) {}

    void messageReceived(MessageBuffer& message, IChannel* channel) override;
    void connectionClosed(IChannel* channel) override { requestReceiver_.connectionClosed(channel); }

private:
    ICallSender& callSender_;
    IRequestServer& requestReceiver_;
    const bool server_;
};

} // namespace veyapi
