#include "standins/ovrencore/ovren_router.h"

#include "ovren/messaging/ovren_message.h"
#include "standins/ovrencore/ovren_tcp_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ovren::standin {

using namespace ovren::r0master::u64json;

namespace {

constexpr uint64_t sourceShutdownLeave = 0;
constexpr uint64_t sourceRegistryChanged = 1;
constexpr uint64_t engineInstId = 1;
constexpr const char* engineInstName = "framework.SimulationEngine";
constexpr const char* globalInstName = "framework_GlobalInstance";

bool validInstName(const std::string& name) {
    if (name.empty() || name.size() > 1024) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::mutex releaseWaitLock;
OvrenRouter::ReleaseWait releaseWait;

OvrenRouter::ReleaseWait currentReleaseWait() {
    std::lock_guard<std::mutex> hold(releaseWaitLock);
    return releaseWait;
}

// Descriptions of the global functions; the texts are this library's own.
#define OVREN_GLOBAL_DESCR(text, args, retval) "{descr:'" text "', args:{" args "}, retval:{type:'" retval "'}}"

} // namespace

int32_t OvrenRouter::Outbox::ovrenHandleMessage(const uint64_t* message) {
    CallContext* context = router.calls.back();
    std::vector<uint64_t> copy(message, message + ovrenMessageLength(message));
    if (topByte(message[0]) == typeResponse) context->responses.push_back(std::move(copy));
    else context->notifications.push_back(std::move(copy));
    return E_ok;
}

OvrenRouter::OvrenRouter()
    : logger(globalInstName), outbox(*this), decoder(&logger),
      logMessages(ovrenGetEnvU64("OVREN_GLOBAL_INSTANCE_LOG_MESSAGES", 0) != 0) {
    sources.push_back({"OVREN_SHUTDOWN_LEAVE", "The Ovren system shuts down; instances are unregistered.", {}});
    sources.push_back({"OVREN_INSTANCE_REGISTRY_CHANGED", "An instance was added to or removed from the registry.",
                       {{"EVENT", "string"}, {"INST_ID", "uint"}}});
    decoder.setRemoteOvrenInterface(&outbox);
    auto add = [&](const char* name, void (OvrenRouter::*fn)(OvrenReceivedRequest&), const char* descr) {
        decoder.registerFunction(name, this, fn, descr, "OvrenGlobalInstance");
    };
    add("instanceRegistry_registerInstance", &OvrenRouter::instanceRegistry_registerInstance,
        OVREN_GLOBAL_DESCR("Registers an instance under a name on a channel.",
                           "instName:{type:'String', descr:'Name to register.'}, channelId:{type:'NumberU64', "
                           "descr:'Channel the instance receives its messages on.'}, uniquify:{type:'Boolean', "
                           "descr:'Add a suffix when the name is taken.', optional:true}, marshalRequests:{type:"
                           "'Boolean', descr:'Queue requests for the registering thread.', optional:true}",
                           "Object"));
    add("instanceRegistry_unregisterInstance", &OvrenRouter::instanceRegistry_unregisterInstance,
        OVREN_GLOBAL_DESCR("Removes an instance from the registry.", "aInstId:{type:'NumberU64', descr:'Instance.'}",
                           "Null"));
    add("instanceRegistry_getList", &OvrenRouter::instanceRegistry_getList,
        OVREN_GLOBAL_DESCR("Lists the registered instances.", "", "Object[]"));
    add("event_getEventSources", &OvrenRouter::event_getEventSources,
        OVREN_GLOBAL_DESCR("Lists the global event sources.", "", "EventSourceInfo[]"));
    add("event_getEventSource", &OvrenRouter::event_getEventSource,
        OVREN_GLOBAL_DESCR("Describes one global event source.", "name:{type:'String', descr:'Source name.'}",
                           "EventSourceInfo"));
    add("eventStream_create", &OvrenRouter::eventStream_create,
        OVREN_GLOBAL_DESCR("Subscribes an instance to a global event source.",
                           "evSrcId:{type:'NumberU64', descr:'Source.'}, ecInstId:{type:'NumberU64', descr:'Receiver."
                           "'}, fields:{type:'String[]', descr:'Fields.', optional:true}, ecFunc:{type:'String', "
                           "descr:'Callback.', optional:true}, syncEc:{type:'Boolean', descr:'Synchronous.', "
                           "optional:true}, counter:{type:'Boolean', descr:'Counter mode.', optional:true}, "
                           "disable:{type:'Boolean', descr:'Create disabled.', optional:true}, ringBuffer:{type:"
                           "'Boolean', descr:'Ring buffer.', optional:true}, stop:{type:'Boolean', descr:'Stop at "
                           "events.', optional:true}",
                           "NumberU64"));
    add("eventStream_destroy", &OvrenRouter::eventStream_destroy,
        OVREN_GLOBAL_DESCR("Ends a subscription.", "esId:{type:'NumberU64', descr:'Stream.'}", "Null"));
    add("tcpServer_start", &OvrenRouter::tcpServer_start,
        OVREN_GLOBAL_DESCR("Starts the TCP server on the first free port of a range.",
                           "minPort:{type:'NumberU64', descr:'First port.'}, maxPort:{type:'NumberU64', descr:'Last "
                           "port.'}",
                           "NumberU64"));
    add("plugin_load", &OvrenRouter::plugin_load,
        OVREN_GLOBAL_DESCR("Loads an Ovren plug-in.", "path:{type:'String', descr:'Plug-in file.'}", "Object[]"));
    expiry = std::thread([this] { expireQueuedRequests(); });
}

OvrenRouter::~OvrenRouter() {
    server.reset();
    {
        std::lock_guard<std::mutex> hold(state);
        expiryEnds = true;
    }
    expiryWake.notify_all();
    expiry.join();
}

void OvrenRouter::setReleaseWait(const ReleaseWait& wait) {
    std::lock_guard<std::mutex> hold(releaseWaitLock);
    releaseWait = wait;
}

int32_t OvrenRouter::checkHeader(const uint64_t* message, size_t available) {
    if (!message || available < 1 || !isMessageHeader(message[0])) return E_u64json_encoding_error;
    const unsigned type = topByte(message[0]);
    if (type != typeRequest && type != typeNotification && type != typeResponse) return E_u64json_encoding_error;
    if (versionByte(message[0]) != jsonRpcVersion) return E_u64json_encoding_error;
    const uint64_t length = message[0] & messageLengthMask;
    if (length < (type == typeResponse ? 5u : 4u) || length > available || length > maxMessageWords)
        return E_u64json_encoding_error;
    return E_ok;
}

// ---- channels -----------------------------------------------------------------------

int32_t OvrenRouter::registerChannel(const OvrenCoreChannel& callbacks, bool remote, uint64_t& id) {
    if (!callbacks.onMessage) return E_invalid_context;
    std::lock_guard<std::mutex> hold(state);
    if (shuttingDown) return E_not_connected;
    auto channel = std::make_shared<Channel>();
    channel->id = nextChannelId++;
    channel->callbacks = callbacks;
    channel->thread = std::this_thread::get_id();
    channel->remote = remote;
    channels[channel->id] = channel;
    id = channel->id;
    return E_ok;
}

int32_t OvrenRouter::unregisterChannel(uint64_t id, bool dropItsRequests) {
    std::vector<std::vector<uint64_t>> events;
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> orphans;
    {
        std::unique_lock<std::mutex> hold(state);
        auto it = channels.find(id);
        if (it == channels.end()) return E_invalid_context;
        std::shared_ptr<Channel> channel = it->second;
        std::vector<uint64_t> bound;
        for (const auto& [instId, instance] : instances)
            if (instance.channel == id) bound.push_back(instId);
        std::vector<uint64_t> removed;
        for (uint64_t instId : bound) unregisterInstanceLocked(instId, removed);
        for (uint64_t instId : removed) emitRegistryChanged("removed", instId, events);
        channel->alive = false;
        channels.erase(it);
        std::erase_if(inFlight, [&](const auto& entry) { return entry.second.originChannel == id; });
        // Requests waiting on this channel fail now: their senders (the
        // simulation thread in a synchronous callback, say) need not wait out
        // their time-out for an answer that cannot come.
        for (auto entry = inFlight.begin(); entry != inFlight.end();) {
            if (entry->second.targetChannel != id) {
                ++entry;
                continue;
            }
            if (entry->second.originChannel != noChannel)
                orphans.emplace_back(entry->second.originChannel,
                                     errorResponse(entry->second.originalId, E_not_connected,
                                                   "The connection of the called instance closed"));
            entry = inFlight.erase(entry);
        }
        for (auto& [thread, queue] : queues) {
            for (auto sender = queue->senders.begin(); sender != queue->senders.end();) {
                std::erase_if(sender->second.messages, [&](const Queued& m) {
                    return m.channel == id ||
                           (dropItsRequests && m.origin == id && topByte(m.message[0]) == typeRequest);
                });
                sender = sender->second.messages.empty() ? queue->senders.erase(sender) : std::next(sender);
            }
        }
        // Deliveries on other threads finish before the receiver may go away;
        // this thread's own (a handler releasing its channel) end after it.
        const auto own = static_cast<std::size_t>(
            std::count(channel->deliveries.begin(), channel->deliveries.end(), std::this_thread::get_id()));
        const ReleaseWait wait = currentReleaseWait();
        while (!idle.wait_for(hold, wait.period, [&] { return channel->deliveries.size() <= own; })) {
            ovrenLogWarning(logger, "Channel %llu: its release waits for %zu deliveries on other threads to end.\n",
                            static_cast<unsigned long long>(id), channel->deliveries.size() - own);
            if (wait.stillWaiting) wait.stillWaiting(wait.argument);
        }
    }
    for (auto& [origin, response] : orphans) deliver(origin, response, true);
    for (auto& event : events) route(std::move(event), noChannel, false);
    return E_ok;
}

void OvrenRouter::deliver(uint64_t channelId, const std::vector<uint64_t>& message, bool isResponse) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard<std::mutex> hold(state);
        auto it = channels.find(channelId);
        if (it == channels.end() || !it->second->alive) return;
        channel = it->second;
        channel->deliveries.push_back(std::this_thread::get_id());
    }
    channel->callbacks.onMessage(channel->callbacks.messageIface, message.data());
    std::lock_guard<std::mutex> hold(state);
    channel->deliveries.erase(std::find(channel->deliveries.begin(), channel->deliveries.end(),
                                        std::this_thread::get_id()));
    if (isResponse) {
        // A thread pumping its queue while it waits for this response wakes up.
        auto q = queues.find(channel->thread);
        if (q != queues.end()) {
            ++q->second->deliveries;
            q->second->wake.notify_all();
        }
    }
    idle.notify_all();
}

void OvrenRouter::deliverOrQueue(uint64_t channelId, std::vector<uint64_t> message, uint64_t origin) {
    std::lock_guard<std::mutex> hold(state);
    auto it = channels.find(channelId);
    if (it == channels.end()) return;
    // Nobody would hear the answer to a request whose sender has gone (the release of a client's
    // connection drops those it left queued).
    if (topByte(message[0]) == typeRequest && origin != noChannel && !channels.count(origin)) {
        inFlight.erase(message[1]);
        return;
    }
    std::shared_ptr<ThreadQueue>& queue = queues[it->second->thread];
    if (!queue) queue = std::make_shared<ThreadQueue>();
    const bool first = queue->senders.empty();
    Waiting& sender = queue->senders[origin];
    if (sender.messages.empty()) sender.due = std::chrono::steady_clock::now() + queuedRequestTimeout;
    sender.messages.push_back({channelId, std::move(message), origin});
    queue->wake.notify_all();
    if (first) expiryWake.notify_all();
    if (queueNotify) queueNotify(queueNotifyArgument);
}

void OvrenRouter::setQueueNotifier(OvrenCore_queueNotify_fn notify, void* argument) {
    std::lock_guard<std::mutex> hold(state);
    queueNotify = notify;
    queueNotifyArgument = argument;
}

void OvrenRouter::expireQueuedRequests() {
    std::unique_lock<std::mutex> hold(state);
    while (!expiryEnds) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + queuedRequestTimeout;
        std::vector<std::pair<uint64_t, std::vector<uint64_t>>> late; // origin, request with its original id
        for (auto& [thread, queue] : queues) {
            for (auto sender = queue->senders.begin(); sender != queue->senders.end();) {
                Waiting& waiting = sender->second;
                if (waiting.due <= now &&
                    std::find(queue->serving.begin(), queue->serving.end(), sender->first) == queue->serving.end()) {
                    std::erase_if(waiting.messages, [&](Queued& m) {
                        if (topByte(m.message[0]) != typeRequest) return false;
                        auto flight = inFlight.find(m.message[1]);
                        if (flight != inFlight.end()) {
                            m.message[1] = flight->second.originalId;
                            late.emplace_back(flight->second.originChannel, std::move(m.message));
                            inFlight.erase(flight);
                        }
                        return true;
                    });
                    // Notifications wait on, for as long as it takes.
                    waiting.due = now + queuedRequestTimeout;
                }
                next = std::min(next, waiting.due);
                sender = waiting.messages.empty() ? queue->senders.erase(sender) : std::next(sender);
            }
        }
        if (late.empty()) {
            expiryWake.wait_until(hold, next);
            continue;
        }
        hold.unlock();
        for (auto& [origin, request] : late)
            answerError(origin, request, E_timeout, "The simulation did not take up the request in time");
        hold.lock();
    }
}

OvrenRouter::Queued OvrenRouter::ThreadQueue::takeNext() {
    auto sender = senders.upper_bound(lastSender);
    if (sender == senders.end()) sender = senders.begin();
    lastSender = sender->first;
    Waiting& waiting = sender->second;
    Queued next = std::move(waiting.messages.front());
    waiting.messages.pop_front();
    if (waiting.messages.empty()) senders.erase(sender);
    return next;
}

int32_t OvrenRouter::processAsyncMessages(uint64_t waitMilliseconds) {
    std::unique_lock<std::mutex> hold(state);
    auto it = queues.find(std::this_thread::get_id());
    if (it == queues.end() || it->second->marshalledChannels == 0) return E_no_marshalling_for_current_thread;
    std::shared_ptr<ThreadQueue> queue = it->second;
    if (queue->senders.empty() && waitMilliseconds) {
        const uint64_t seen = queue->deliveries;
        queue->wake.wait_for(hold, std::chrono::milliseconds(waitMilliseconds), [&] {
            return !queue->senders.empty() || queue->deliveries != seen || shuttingDown;
        });
    }
    // One sender's pile of big requests takes a share of the turn like any
    // other, and the turn ends in time for the thread's other work.
    const auto end = std::chrono::steady_clock::now() + turnBudget;
    while (!queue->senders.empty()) {
        const Queued next = queue->takeNext();
        queue->serving.push_back(next.origin);
        hold.unlock();
        deliver(next.channel, next.message, false);
        hold.lock();
        queue->serving.erase(std::find(queue->serving.begin(), queue->serving.end(), next.origin));
        const auto now = std::chrono::steady_clock::now();
        auto sender = queue->senders.find(next.origin);
        if (sender != queue->senders.end()) sender->second.due = now + queuedRequestTimeout;
        if (now >= end) break;
    }
    if (!queue->senders.empty() && queueNotify) queueNotify(queueNotifyArgument);
    return E_ok;
}

// ---- routing ------------------------------------------------------------------------------

uint64_t OvrenRouter::originOf(const std::vector<uint64_t>& message) const {
    const unsigned type = topByte(message[0]);
    if (type != typeRequest) return noChannel;
    auto it = instances.find(message[1] >> 32);
    return it == instances.end() ? noChannel : it->second.channel;
}

int32_t OvrenRouter::handleMessage(const uint64_t* message) {
    if (!message) return E_invalid_context;
    if (const int32_t code = checkHeader(message, static_cast<size_t>(message[0] & messageLengthMask))) return code;
    std::vector<uint64_t> copy(message, message + (message[0] & messageLengthMask));
    uint64_t origin = noChannel;
    {
        std::lock_guard<std::mutex> hold(state);
        origin = originOf(copy);
    }
    return route(std::move(copy), origin, false);
}

int32_t OvrenRouter::handleMessageFrom(uint64_t channel, const uint64_t* message, size_t words) {
    if (const int32_t code = checkHeader(message, words)) return code;
    std::vector<uint64_t> copy(message, message + (message[0] & messageLengthMask));
    return route(std::move(copy), channel, true);
}

std::vector<uint64_t> OvrenRouter::errorResponse(uint64_t id, int32_t code, const char* text) {
    U64JsonBuffer response;
    size_t start = 0;
    {
        U64JsonMessageHandle m = U64JsonWriter(response).openResponse(id, id >> 32, code);
        m.writer().writeString(text);
        start = m.startIndex();
    }
    return std::vector<uint64_t>(response.begin() + start, response.end());
}

void OvrenRouter::answerError(uint64_t origin, const std::vector<uint64_t>& request, int32_t code, const char* text) {
    deliver(origin, errorResponse(request[1], code, text), true);
}

int32_t OvrenRouter::route(std::vector<uint64_t> message, uint64_t origin, bool originRemote) {
    const unsigned type = topByte(message[0]);
    if (type == typeResponse) return routeResponse(message, origin, originRemote);
    const uint64_t target = message[2];
    if (target == 0) {
        handleGlobal(message, origin, originRemote);
        return E_ok;
    }
    uint64_t channel = noChannel;
    bool marshal = false;
    {
        std::lock_guard<std::mutex> hold(state);
        auto it = instances.find(target);
        if (it != instances.end()) {
            channel = it->second.channel;
            marshal = it->second.marshal;
            if (type == typeRequest) {
                // Ids are unique per hop: two senders may use the same id.
                uint64_t id = 0;
                do id = (message[1] & 0xFFFFFFFF00000000ull) | (nextRouterId++ & 0xFFFFFFFFull);
                while (inFlight.count(id));
                inFlight[id] = {origin, message[1], channel};
                message[1] = id;
            }
        }
    }
    if (channel == noChannel) {
        if (type != typeRequest) return E_ok;
        if (origin == noChannel) return E_unknown_instance_id;
        answerError(origin, message, E_unknown_instance_id, "Unknown instance id");
        return E_ok;
    }
    if (marshal) deliverOrQueue(channel, std::move(message), origin);
    else deliver(channel, message, false);
    return E_ok;
}

// A forwarded request is answered only by the channel it went to. In-process
// code is not told apart by channel, so it may answer a request that went to
// in-process code; a TCP client answers only what it was asked.
int32_t OvrenRouter::routeResponse(std::vector<uint64_t>& message, uint64_t from, bool fromRemote) {
    uint64_t channel = noChannel;
    bool refused = false;
    long long pending = 0;
    {
        std::lock_guard<std::mutex> hold(state);
        auto flight = inFlight.find(message[1]);
        if (flight != inFlight.end()) {
            const uint64_t asked = flight->second.targetChannel;
            auto target = channels.find(asked);
            const bool askedRemote = target == channels.end() || target->second->remote;
            if (fromRemote ? from == asked : !askedRemote) {
                channel = flight->second.originChannel;
                message[1] = flight->second.originalId;
                inFlight.erase(flight);
            } else {
                refused = true;
            }
        } else if (fromRemote) {
            refused = true;
        } else if (message[2] != 0) {
            auto it = instances.find(message[2]);
            if (it != instances.end()) channel = it->second.channel;
        }
        pending = static_cast<long long>(inFlight.size());
    }
    if (refused) {
        ovrenLogWarning(logger,
                        "Received response with request id 0x%016llx but no such request is waiting for a "
                        "response (numPendingRequests=%lld).\n",
                        static_cast<unsigned long long>(message[1]), pending);
        return E_ok;
    }
    if (channel != noChannel) deliver(channel, message, true);
    return E_ok;
}

void OvrenRouter::handleGlobal(std::vector<uint64_t>& message, uint64_t origin, bool remote) {
    CallContext context;
    context.origin = origin;
    context.remote = remote;
    {
        std::lock_guard<std::recursive_mutex> serve(global);
        if (logMessages) {
            try {
                OvrenReceivedRequest peek(message.data(), message.data() + message.size());
                ovrenLogWarning(logger, "received %s\n", peek.getMethod().c_str());
            } catch (const OvrenErrorException&) {
            }
        }
        if (context.origin == noChannel && !remote) {
            // A registration comes before its sender has an id: it names its channel.
            try {
                OvrenReceivedRequest peek(message.data(), message.data() + message.size());
                if (peek.getMethod() == "instanceRegistry_registerInstance") {
                    const uint64_t named = peek.getParams().getU64("channelId");
                    std::lock_guard<std::mutex> hold(state);
                    auto it = channels.find(named);
                    if (it != channels.end() && !it->second->remote) context.origin = named;
                }
            } catch (const OvrenErrorException&) {
            }
        }
        calls.push_back(&context);
        try {
            decoder.ovrenHandleMessage(message.data());
        } catch (const std::exception& e) {
            ovrenLogError(logger, "%s\n", e.what());
        }
        calls.pop_back();
    }
    flush(context);
}

void OvrenRouter::flush(CallContext& context) {
    for (auto& response : context.responses) {
        if (context.origin != noChannel) deliver(context.origin, response, true);
    }
    for (auto& notification : context.notifications) route(std::move(notification), noChannel, false);
}

// ---- events ---------------------------------------------------------------------------------

void OvrenRouter::emitEvent(uint64_t source, const std::vector<std::pair<std::string, std::string>>& stringFields,
                            const std::vector<std::pair<std::string, uint64_t>>& numberFields,
                            std::vector<std::vector<uint64_t>>& out) {
    for (size_t esId = 0; esId < streams.size(); ++esId) {
        const EventStream& stream = streams[esId];
        if (!stream.live || stream.source != source) continue;
        U64JsonBuffer buffer;
        {
            U64JsonMessageHandle m = U64JsonWriter(buffer).openNotification(stream.ecInstId, stream.ecFunc);
            m.params().add("time").writeU64(0);
            {
                U64JsonObjectHandle fields = m.params().add("fields").openObject();
                for (const std::string& name : stream.fields) {
                    for (const auto& [n, v] : stringFields)
                        if (n == name) fields.add(n).writeString(v);
                    for (const auto& [n, v] : numberFields)
                        if (n == name) fields.add(n).writeU64(v);
                }
            }
            m.params().add("esId").writeU64(esId);
            m.params().add("sInstId").writeU64(0);
        }
        out.emplace_back(buffer.begin(), buffer.end());
    }
}

void OvrenRouter::emitRegistryChanged(const char* what, uint64_t instId, std::vector<std::vector<uint64_t>>& out) {
    emitEvent(sourceRegistryChanged, {{"EVENT", what}}, {{"INST_ID", instId}}, out);
}

void OvrenRouter::unregisterInstanceLocked(uint64_t instId, std::vector<uint64_t>& removed) {
    auto it = instances.find(instId);
    if (it == instances.end()) return;
    if (it->second.marshal) {
        auto channel = channels.find(it->second.channel);
        if (channel != channels.end()) {
            auto q = queues.find(channel->second->thread);
            if (q != queues.end() && q->second->marshalledChannels) --q->second->marshalledChannels;
        }
    }
    instances.erase(it);
    for (EventStream& stream : streams)
        if (stream.ecInstId == instId) stream = EventStream();
    removed.push_back(instId);
}

void OvrenRouter::shutdown() {
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> leave;
    {
        std::lock_guard<std::mutex> hold(state);
        if (shuttingDown) return;
        shuttingDown = true;
        std::vector<std::vector<uint64_t>> events;
        emitEvent(sourceShutdownLeave, {}, {}, events);
        for (auto& event : events) {
            auto it = instances.find(event[2]);
            if (it != instances.end()) leave.emplace_back(it->second.channel, std::move(event));
        }
        for (auto& [thread, queue] : queues) queue->wake.notify_all();
    }
    // Delivered at once, marshalled or not: nobody pumps the queues any more.
    for (auto& [channel, event] : leave) deliver(channel, event, false);
    server.reset();
}

// ---- global functions --------------------------------------------------------------------------

void OvrenRouter::instanceRegistry_registerInstance(OvrenReceivedRequest& request) {
    CallContext& context = *calls.back();
    const U64JsonObjectReader& params = request.getParams();
    std::string name = params.getString("instName");
    const uint64_t requestedChannel = params.getU64("channelId");
    const bool uniquify = params.readOptionalMember("uniquify", [](U64JsonReader& r) { return r.readBool(); }).value_or(false);
    const bool marshal =
        params.readOptionalMember("marshalRequests", [](U64JsonReader& r) { return r.readBool(); }).value_or(false);
    // A TCP client's instance lives on its connection, whatever channel it names.
    const uint64_t channelId = context.remote ? context.origin : requestedChannel;
    if (!validInstName(name)) throw OvrenErrorExceptionString(E_invalid_instName, "Invalid instance name");

    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(state);
        auto channel = channels.find(channelId);
        if (channel == channels.end() || (!context.remote && channel->second->remote))
            throw OvrenErrorExceptionString(E_unsupported_argument_value, "Unknown channelId");
        auto taken = [&](const std::string& n) {
            return n == globalInstName || std::any_of(instances.begin(), instances.end(),
                                                      [&](const auto& i) { return i.second.name == n; });
        };
        if (taken(name)) {
            if (!uniquify)
                throw OvrenErrorExceptionString(E_instance_already_registered, "Instance name already registered");
            const std::string base = name;
            for (unsigned n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
        }
        id = (name == engineInstName && !instances.count(engineInstId)) ? engineInstId : nextInstId++;
        instances[id] = {id, name, channelId, marshal};
        if (marshal) {
            std::shared_ptr<ThreadQueue>& queue = queues[channel->second->thread];
            if (!queue) queue = std::make_shared<ThreadQueue>();
            ++queue->marshalledChannels;
        }
        emitRegistryChanged("added", id, context.notifications);
    }
    if (pluginRegistrations) pluginRegistrations->emplace_back(id, name);
    {
        U64JsonObjectHandle result = request.beginResult().openObject();
        result.add("instId").writeU64(id);
        result.add("instName").writeString(name);
    }
    request.sendResult();
}

void OvrenRouter::instanceRegistry_unregisterInstance(OvrenReceivedRequest& request) {
    CallContext& context = *calls.back();
    const uint64_t instId = request.getParams().getU64("aInstId");
    {
        std::lock_guard<std::mutex> hold(state);
        auto it = instances.find(instId);
        if (it == instances.end()) throw OvrenErrorExceptionString(E_unknown_instance_id, "Unknown instance id");
        // A TCP client removes only its own instances.
        if (context.remote && it->second.channel != context.origin)
            throw OvrenErrorExceptionString(E_unsupported_argument_value, "Instance belongs to another client");
        std::vector<uint64_t> removed;
        unregisterInstanceLocked(instId, removed);
        for (uint64_t id : removed) emitRegistryChanged("removed", id, context.notifications);
    }
    request.sendNullResult();
}

void OvrenRouter::instanceRegistry_getList(OvrenReceivedRequest& request) {
    {
        U64JsonArrayHandle list = request.beginResult().openArray();
        {
            U64JsonObjectHandle entry = list.add().openObject();
            entry.add("instId").writeU64(0);
            entry.add("instName").writeString(globalInstName);
        }
        std::lock_guard<std::mutex> hold(state);
        for (const auto& [id, instance] : instances) {
            U64JsonObjectHandle entry = list.add().openObject();
            entry.add("instId").writeU64(id);
            entry.add("instName").writeString(instance.name);
        }
    }
    request.sendResult();
}

void OvrenRouter::writeSource(U64JsonWriter& writer, uint64_t id) const {
    const EventSource& source = sources[id];
    U64JsonObjectHandle info = writer.openObject();
    info.add("name").writeString(source.name);
    {
        U64JsonArrayHandle fields = info.add("fields").openArray();
        for (const auto& [name, type] : source.fields) {
            U64JsonObjectHandle field = fields.add().openObject();
            field.add("name").writeString(name);
            field.add("type").writeString(type);
        }
    }
    info.add("evSrcId").writeU64(id);
    info.add("description").writeString(source.description);
}

void OvrenRouter::event_getEventSources(OvrenReceivedRequest& request) {
    {
        U64JsonArrayHandle list = request.beginResult().openArray();
        for (uint64_t id = 0; id < sources.size(); ++id) {
            U64JsonWriter element = list.add();
            writeSource(element, id);
        }
    }
    request.sendResult();
}

void OvrenRouter::event_getEventSource(OvrenReceivedRequest& request) {
    const std::string name = request.getParams().getString("name");
    for (uint64_t id = 0; id < sources.size(); ++id) {
        if (sources[id].name != name) continue;
        U64JsonWriter writer = request.beginResult();
        writeSource(writer, id);
        request.sendResult();
        return;
    }
    throw OvrenErrorExceptionString(E_unknown_event_source, "Unknown event source");
}

void OvrenRouter::eventStream_create(OvrenReceivedRequest& request) {
    const U64JsonObjectReader& params = request.getParams();
    auto flag = [&](const char* name) {
        return params.readOptionalMember(name, [](U64JsonReader& r) { return r.readBool(); }).value_or(false);
    };
    const uint64_t sourceId = params.getU64("evSrcId");
    const uint64_t ecInstId = params.getU64("ecInstId");
    if (sourceId >= sources.size()) throw OvrenErrorExceptionString(E_unknown_event_source_id, "Unknown event source id");
    const EventSource& source = sources[sourceId];
    EventStream stream;
    stream.source = sourceId;
    stream.ecInstId = ecInstId;
    if (auto fields = params.readOptionalMember("fields", [](U64JsonReader& r) { return r.openArray(); })) {
        U64JsonReader element = fields->elements();
        for (uint64_t i = 0; i < fields->count(); ++i) {
            std::string name = element.readString();
            if (std::none_of(source.fields.begin(), source.fields.end(), [&](const auto& f) { return f.first == name; }))
                throw OvrenErrorExceptionString(E_unknown_event_field, "Unknown event field", "{name:'" + name + "'}");
            stream.fields.push_back(std::move(name));
        }
    } else {
        for (const auto& field : source.fields) stream.fields.push_back(field.first);
    }
    stream.ecFunc = params.readOptionalMember("ecFunc", [](U64JsonReader& r) { return r.readString(); }).value_or("");
    if (stream.ecFunc.empty()) stream.ecFunc = "ec_" + source.name;
    else if (stream.ecFunc.compare(0, 3, "ec_") != 0)
        throw OvrenErrorExceptionString(E_unsupported_argument_value, "ecFunc must always start with 'ec_'");
    if (flag("syncEc"))
        throw OvrenErrorExceptionString(E_syncEc_mode_not_supported, "Global event sources call back asynchronously");
    if (flag("counter")) throw OvrenErrorExceptionString(E_counter_mode_not_supported, "Counter mode is not supported");
    if (flag("ringBuffer")) throw OvrenErrorExceptionString(E_not_implemented, "Ring buffer is not implemented");
    if (flag("stop"))
        throw OvrenErrorExceptionString(E_unsupported_argument_value, "Global event sources do not stop simulation");
    // Streams of global sources cannot be enabled later.
    if (flag("disable")) throw OvrenErrorExceptionString(E_not_implemented, "Disabled global event streams are not implemented");
    stream.live = true;
    uint64_t esId = 0;
    {
        std::lock_guard<std::mutex> hold(state);
        if (!instances.count(ecInstId))
            throw OvrenErrorExceptionString(E_unknown_callback_instance_id, "Unknown callback instance id");
        // A slot freed earlier is taken first.
        auto freeSlot = std::find_if(streams.begin(), streams.end(), [](const EventStream& s) { return !s.live && s.ecFunc.empty(); });
        if (freeSlot != streams.end()) {
            esId = static_cast<uint64_t>(freeSlot - streams.begin());
            *freeSlot = std::move(stream);
        } else {
            esId = streams.size();
            streams.push_back(std::move(stream));
        }
    }
    request.beginResult().writeU64(esId);
    request.sendResult();
}

void OvrenRouter::eventStream_destroy(OvrenReceivedRequest& request) {
    const uint64_t esId = request.getParams().getU64("esId");
    {
        std::lock_guard<std::mutex> hold(state);
        if (esId >= streams.size() || streams[esId].ecFunc.empty())
            throw OvrenErrorExceptionString(E_unknown_event_stream_id, "Unknown event stream id");
        streams[esId] = EventStream();
    }
    request.sendNullResult();
}

void OvrenRouter::tcpServer_start(OvrenReceivedRequest& request) {
    if (calls.back()->remote)
        throw OvrenErrorExceptionString(E_function_not_supported_by_instance,
                                        "tcpServer_start is only available to in-process callers");
    const uint64_t minPort = request.getParams().getU64("minPort");
    const uint64_t maxPort = request.getParams().getU64("maxPort");
    if (minPort < 1 || maxPort > 65535 || minPort > maxPort)
        throw OvrenErrorExceptionString(E_unsupported_argument_value, "Ports must satisfy 1 <= minPort <= maxPort <= 65535");
    if (server) throw OvrenErrorExceptionString(E_server_already_running, "The TCP server is already running");
    auto started = std::make_unique<OvrenTcpServer>(*this);
    const int port = started->start(static_cast<int>(minPort), static_cast<int>(maxPort));
    if (port <= 0)
        throw OvrenErrorExceptionString(E_socket_error, "No free port in " + std::to_string(minPort) + ".." +
                                                            std::to_string(maxPort));
    server = std::move(started);
    request.beginResult().writeU64(static_cast<uint64_t>(port));
    request.sendResult();
}

void OvrenRouter::plugin_load(OvrenReceivedRequest& request) {
    // Loading runs code: never on behalf of a network client.
    if (calls.back()->remote)
        throw OvrenErrorExceptionString(E_function_not_supported_by_instance,
                                        "plugin_load is only available to in-process callers");
    const std::string path = request.getParams().getString("path");
    if (plugins.count(path)) throw OvrenErrorExceptionString(E_plugin_already_loaded, "Plug-in already loaded");
    auto library = std::make_unique<OvrenSharedLibrary>();
    library->open(path);
    OvrenPlugin_init_fn init = nullptr;
    try {
        init = reinterpret_cast<OvrenPlugin_init_fn>(library->symbol("OvrenPlugin_init"));
    } catch (const OvrenErrorException&) {
    }
    if (!init) throw OvrenErrorExceptionString(E_invalid_plugin, "Not an Ovren plug-in: no OvrenPlugin_init");
    std::vector<std::pair<uint64_t, std::string>> registered;
    auto* outer = pluginRegistrations;
    pluginRegistrations = &registered;
    const int32_t code = init();
    pluginRegistrations = outer;
    if (code != E_ok) throw OvrenErrorExceptionString(code, "Plug-in initialisation failed");
    plugins[path] = std::move(library);
    {
        U64JsonArrayHandle list = request.beginResult().openArray();
        for (const auto& [id, name] : registered) {
            U64JsonObjectHandle entry = list.add().openObject();
            entry.add("instId").writeU64(id);
            entry.add("instName").writeString(name);
        }
    }
    request.sendResult();
}

} // namespace ovren::standin
