#include "dexam/comm/call_transport.h"

#include <cerrno>

#include "dexam/comm/dexam_comm_log.h"
#include "framework/host_os.h"

namespace veyapi {
namespace {

void writePrefix(MessageBuffer& message, uint32_t sequence) {
    if (message.prependWords(kDexamKindSequenced, sequence)) return;
    MessageBuffer copy = MessageBuffer::copyOf(message.data(), message.length());
    copy.prependWords(kDexamKindSequenced, sequence);
    message = std::move(copy);
}

int asInt(uint32_t word) { return static_cast<int>(word); }

} // namespace

bool dexamCallDebug() {
    static const bool on = kestel::hasEnv("DEXAM_CALL_DEBUG");
    return on;
}

// ---- DexamCallSender ----------------------------------------------------------

DexamCallSender::DexamCallSender(uint32_t timeoutMs, const ICallNames* names)
    : timeoutMs_(timeoutMs), names_(names) {}

DexamCallSender::~DexamCallSender() {
    std::lock_guard<std::recursive_mutex> hold(callMutex_);
    std::lock_guard<std::mutex> response(responseMutex_);
    std::vector<uint8_t>().swap(response_);
}

const char* DexamCallSender::nameOf(uint32_t callId) const {
    const char* name = names_ ? names_->callName(callId) : nullptr;
    return name ? name : "";
}

void DexamCallSender::prefix(MessageBuffer& message, IChannel* channel) {
    if (usesSequencePrefix(channel->protocolVersion())) writePrefix(message, sequence_.load());
}

void DexamCallSender::cancel() {
    std::lock_guard<kestel::CriticalSectionMutex> hold(section_);
    if (!waiting_) return;
    cancelled_ = true;
    responded_.wakeAll();
}

void DexamCallSender::channelClosed(IChannel* channel) {
    std::lock_guard<kestel::CriticalSectionMutex> hold(section_);
    if (!waiting_ || waitingOn_ != channel) return;
    cancelled_ = true;
    responded_.wakeAll();
}

std::vector<uint8_t> DexamCallSender::call(MessageBuffer& message, IChannel* channel) {
    std::vector<uint8_t> result;
    if (!channel) return result;
    std::lock_guard<std::recursive_mutex> callLock(callMutex_);
    std::unique_lock<kestel::CriticalSectionMutex> section(section_);

    bool sequenced = usesSequencePrefix(channel->protocolVersion());
    prefix(message, channel);
    if (dexamCallDebug()) {
        dexamPrint(false, "sending %d %d %d %d %s\n", asInt(message.wordAt(0)), asInt(message.wordAt(1)),
                   asInt(message.wordAt(2)), asInt(message.wordAt(3)), nameOf(message.wordAt(sequenced ? 3 : 1)));
    }
    waiting_ = true;
    cancelled_ = false;
    waitingOn_ = channel;
    {
        std::lock_guard<std::mutex> hold(responseMutex_);
        response_.clear();
    }
    // Sent outside the critical section: the receiver thread holds the
    // channel lock while it hands a response in, so holding both here would
    // take them in the opposite order. A response that comes before we wait
    // finds the waiting flag set and is kept.
    // Asked before sending: once the message is out, the client may answer
    // and close, and the channel may be gone.
    bool onReceiverThread = channel->onReceiverThread();
    section.unlock();
    bool sent = channel->send(message);
    section.lock();
    bool answered = false;
    if (!sent) {
        waiting_ = false;
    } else if (onReceiverThread) {
        // Only the receiver thread reads the socket, and it is busy here: the
        // answer cannot come while we wait, so do not hold it up for nothing.
        errno = EDEADLK;
        dexamCommError(1, "call on the receiver thread: its response cannot be received");
        waiting_ = false;
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        bool timedOut = false;
        while (waiting_ && !cancelled_) {
            int rc = responded_.waitUntil(section_, deadline);
            if (rc != 0 && waiting_) {
                waiting_ = false;
                timedOut = true;
                errno = rc;
                dexamCommError(1, "cond error %d\n", rc);
                break;
            }
        }
        answered = !waiting_ && !cancelled_ && !timedOut;
    }
    if (answered) {
        std::lock_guard<std::mutex> hold(responseMutex_);
        result = response_;
    }
    waiting_ = false;
    cancelled_ = false;
    waitingOn_ = nullptr;
    // Advanced whether or not an answer came, so a late one is out of sequence.
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    return result;
}

bool DexamCallSender::send(MessageBuffer& message, IChannel* channel) {
    if (!channel) return false;
    std::lock_guard<std::recursive_mutex> callLock(callMutex_);
    prefix(message, channel);
    return channel->send(message);
}

void DexamCallSender::responseReceived(MessageBuffer& message, IChannel* channel) {
    std::lock_guard<kestel::CriticalSectionMutex> hold(section_);
    // Only the channel the call went to may answer it.
    if (!waiting_ || channel != waitingOn_) {
        dexamPrint(false, "DexamCallSender: Received unexpected response; discarding\n");
        return;
    }
    if (usesSequencePrefix(channel->protocolVersion()) && message.wordAt(0) == kDexamKindSequenced) {
        uint32_t expected = sequence_.load();
        uint32_t received = message.wordAt(1);
        if (dexamCallDebug()) {
            dexamPrint(false, "response x[0]:%d x[1]:%d x[2]:%d x[3]:%d %s x[4]:%d / seq:%d\n",
                       asInt(message.wordAt(0)), asInt(received), asInt(message.wordAt(2)),
                       asInt(message.wordAt(3)), nameOf(message.wordAt(3)), asInt(message.wordAt(4)),
                       asInt(expected));
        }
        if (message.length() < 8 || received != expected) {
            dexamCommError(1, "DexamServer error:  Discard out-of-sequence response message %d %d\n",
                           asInt(received), asInt(expected));
            return;
        }
    }
    {
        std::lock_guard<std::mutex> response(responseMutex_);
        response_.assign(message.data(), message.data() + message.length());
    }
    waiting_ = false;
    responded_.wakeAll();
}

// ---- Receivers ----------------------------------------------------------------

void DexamCallReceiver::handleRequest(DexamRequest& request, IResponseReceiver* responder) {
    if (IRequestServer* server = server_.load(std::memory_order_acquire))
        server->handleRequest(request, responder ? responder : this);
}

void DexamCallReceiver::connectionClosed(IChannel* channel) {
    if (IRequestServer* server = server_.load(std::memory_order_acquire)) server->connectionClosed(channel);
}

bool DexamCallReceiver::response(MessageBuffer& reply, const DexamRequest& request) {
    if (request.sequenced) writePrefix(reply, request.sequence);
    return request.channel->send(reply);
}

void DexamFrontEndCallReceiver::handleRequest(DexamRequest& request, IResponseReceiver*) {
    if (IRequestServer* server = source_.currentRequestServer()) server->handleRequest(request, &callReceiver_);
}

// ---- Routing ------------------------------------------------------------------

void DexamConnectionCB::messageReceived(MessageBuffer& message, IChannel* channel) {
    message.setCursor(0);
    uint32_t kind = 0;
    uint32_t sequence = 0;
    bool sequenced = false;
    bool wellFormed = message.readU32(kind);
    if (wellFormed && kind == kDexamKindSequenced && usesSequencePrefix(channel->protocolVersion())) {
        sequenced = true;
        wellFormed = message.readU32(sequence) && message.readU32(kind);
    }
    if (!wellFormed) kind = 0xFFFFFFFFu;

    bool toRequests = server_ ? kind == kDexamKindRequest : kind == kDexamKindCallback;
    bool toSender = server_ ? kind == kDexamKindResponse
                            : kind == kDexamKindRequest || kind == kDexamKindResponse;
    if (toRequests) {
        DexamRequest request{message, channel, sequenced, sequence};
        requestReceiver_.handleRequest(request, nullptr);
    } else if (toSender) {
        message.setCursor(0);
        callSender_.responseReceived(message, channel);
    } else if (server_ && kind == kDexamKindCallback) {
        dexamPrint(false, "DexamServer: Dropping malformed CALLBACK packet\n");
    } else if (dexamCallDebug()) {
        dexamPrint(false, "DexamServer warning: Dropping malformed packet\n");
    }
}

} // namespace veyapi
