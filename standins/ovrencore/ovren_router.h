// The stand-in core library's message router: channels, the instance
// registry, request routing with ids mapped per hop, and queued delivery to
// the threads that asked for it. Instance 0 (the global instance) is served
// here; instance 1 is kept for "framework.SimulationEngine".
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/core/ovren_core_api.h"
#include "ovren/messaging/ovren_function_decoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovren::standin {

using namespace ovren::r0master;

class OvrenTcpServer;

class OvrenRouter {
public:
    // The largest message accepted, in words.
    static constexpr uint64_t maxMessageWords = uint64_t(1) << 22;
    static constexpr uint64_t noChannel = ~uint64_t(0);

    OvrenRouter();
    ~OvrenRouter();

    // Emits OVREN_SHUTDOWN_LEAVE to every subscriber, then stops the server.
    void shutdown();

    // `remote` channels belong to TCP clients: they may not load plug-ins or start servers.
    int32_t registerChannel(const OvrenCoreChannel& channel, bool remote, uint64_t& id);
    // Unregisters the instances still bound to the channel, then waits for
    // deliveries to it on other threads to end, however long they take: the
    // caller frees the receiver next. With `dropItsRequests`, the requests it
    // sent that are still queued are not served (a client whose connection is
    // gone: nobody would hear the answers); its notifications still are.
    int32_t unregisterChannel(uint64_t id, bool dropItsRequests = false);
    // A message from in-process code; its sender is found from its ids.
    int32_t handleMessage(const uint64_t* message);
    // A message from a known channel (a TCP client), `words` of it available.
    int32_t handleMessageFrom(uint64_t channel, const uint64_t* message, size_t words);
    // Serves one turn of the calling thread's queue: its senders in rounds, one
    // message of each in turn, until the queue is empty or the turn has taken
    // `turnBudget`. What is left is announced to the queue notifier again, so
    // that the thread comes back to it after its other work (a debugger's call).
    int32_t processAsyncMessages(uint64_t waitMilliseconds);
    // Called, under the router's lock, each time a message is queued for a marshalled channel.
    void setQueueNotifier(OvrenCore_queueNotify_fn notify, void* argument);

    // How long the requests a sender queued for a thread may wait for the thread to take up
    // one of them before they are answered with E_timeout.
    static constexpr std::chrono::milliseconds queuedRequestTimeout{3000};
    // How long one turn of processAsyncMessages serves its queue (at least one message).
    static constexpr std::chrono::milliseconds turnBudget{20};

    // Checks a header against the data: E_ok or the reason it is refused.
    static int32_t checkHeader(const uint64_t* message, size_t available);

    // While a release waits for deliveries, it warns each `period` they go
    // on and then calls `stillWaiting` (under the router's lock). For tests:
    // a short period shows a wait that outlasts any bound.
    struct ReleaseWait {
        std::chrono::milliseconds period{5000};
        void (*stillWaiting)(void* argument) = nullptr;
        void* argument = nullptr;
    };
    static void setReleaseWait(const ReleaseWait& wait);

private:
    struct Channel {
        uint64_t id = 0;
        OvrenCoreChannel callbacks{};
        std::thread::id thread;
        bool remote = false;
        bool alive = true;
        // The threads delivering to it now, one entry per delivery. Kept here rather than in
        // thread-local storage: this library is loaded at run time, and its dynamic
        // thread-local blocks are what the leak checker misreads.
        std::vector<std::thread::id> deliveries;
    };
    struct Instance {
        uint64_t id = 0;
        std::string name;
        uint64_t channel = noChannel;
        bool marshal = false;
    };
    struct InFlight {
        uint64_t originChannel = noChannel;
        uint64_t originalId = 0;
        uint64_t targetChannel = noChannel; // the only channel that may answer
    };
    struct Queued {
        uint64_t channel = 0;
        std::vector<uint64_t> message;
        uint64_t origin = noChannel;
    };
    // One sender's messages waiting for a thread, in the order sent.
    struct Waiting {
        std::deque<Queued> messages;
        // Unless the thread takes up one of them by then, its requests are
        // answered with E_timeout: they wait for the thread, not behind each other.
        std::chrono::steady_clock::time_point due;
    };
    struct ThreadQueue {
        // What waits for the thread, by sender (noChannel: in-process code); no
        // sender is kept without messages.
        std::map<uint64_t, Waiting> senders;
        uint64_t lastSender = 0; // served last: the next message comes from the sender after it
        // The senders whose message the thread delivers now (more than one when a delivery pumps
        // the queue itself): their other requests wait for that, not for the thread.
        std::vector<uint64_t> serving;
        std::condition_variable wake;
        unsigned marshalledChannels = 0;
        uint64_t deliveries = 0;

        // The next message in the round; the queue is not empty.
        Queued takeNext();
    };
    struct EventSource {
        std::string name;
        std::string description;
        std::vector<std::pair<std::string, std::string>> fields; // name, type
    };
    struct EventStream {
        uint64_t source = 0;
        uint64_t ecInstId = 0;
        std::string ecFunc;
        std::vector<std::string> fields;
        bool live = false;
    };
    // What a global function knows of the request it serves.
    struct CallContext {
        uint64_t origin = noChannel;
        bool remote = false;
        std::vector<std::vector<uint64_t>> responses;      // to the origin
        std::vector<std::vector<uint64_t>> notifications;  // routed by instId
    };
    class Outbox : public OvrenInterface {
    public:
        explicit Outbox(OvrenRouter& router) : router(router) {}
        int32_t ovrenHandleMessage(const uint64_t* message) override;
        void* obtainInterface(void*, void*) override { return nullptr; }

    private:
        OvrenRouter& router;
    };

    int32_t route(std::vector<uint64_t> message, uint64_t origin, bool originRemote);
    int32_t routeResponse(std::vector<uint64_t>& message, uint64_t from, bool fromRemote);
    // An error response to a forwarded request, with the sender's own id.
    static std::vector<uint64_t> errorResponse(uint64_t id, int32_t code, const char* text);
    void handleGlobal(std::vector<uint64_t>& message, uint64_t origin, bool remote);
    void deliver(uint64_t channel, const std::vector<uint64_t>& message, bool isResponse);
    void deliverOrQueue(uint64_t channel, std::vector<uint64_t> message, uint64_t origin);
    void answerError(uint64_t origin, const std::vector<uint64_t>& request, int32_t code, const char* text);
    uint64_t originOf(const std::vector<uint64_t>& message) const;
    void unregisterInstanceLocked(uint64_t instId, std::vector<uint64_t>& removed);
    void emitEvent(uint64_t source, const std::vector<std::pair<std::string, std::string>>& stringFields,
                   const std::vector<std::pair<std::string, uint64_t>>& numberFields,
                   std::vector<std::vector<uint64_t>>& out);
    void emitRegistryChanged(const char* what, uint64_t instId, std::vector<std::vector<uint64_t>>& out);
    void flush(CallContext& context);
    // Answers the requests that waited in a queue past their time-out, until the router goes.
    void expireQueuedRequests();

    // Global instance functions.
    void instanceRegistry_registerInstance(OvrenReceivedRequest& request);
    void instanceRegistry_unregisterInstance(OvrenReceivedRequest& request);
    void instanceRegistry_getList(OvrenReceivedRequest& request);
    void event_getEventSources(OvrenReceivedRequest& request);
    void event_getEventSource(OvrenReceivedRequest& request);
    void eventStream_create(OvrenReceivedRequest& request);
    void eventStream_destroy(OvrenReceivedRequest& request);
    void tcpServer_start(OvrenReceivedRequest& request);
    void plugin_load(OvrenReceivedRequest& request);
    void writeSource(U64JsonWriter& writer, uint64_t id) const;

    mutable std::mutex state;
    std::condition_variable idle;
    std::map<uint64_t, std::shared_ptr<Channel>> channels;
    std::map<uint64_t, Instance> instances;
    std::map<uint64_t, InFlight> inFlight;
    std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
    std::vector<EventSource> sources;
    std::vector<EventStream> streams;
    uint64_t nextChannelId = 1;
    uint64_t nextInstId = 2;
    uint64_t nextRouterId = 1;
    bool shuttingDown = false;
    OvrenCore_queueNotify_fn queueNotify = nullptr;
    void* queueNotifyArgument = nullptr;
    bool expiryEnds = false;
    std::condition_variable expiryWake;
    std::thread expiry;

    std::recursive_mutex global;
    OvrenLogger logger;
    Outbox outbox;
    OvrenFunctionDecoder decoder;
    bool logMessages = false;
    std::unique_ptr<OvrenTcpServer> server;
    std::map<std::string, std::unique_ptr<OvrenSharedLibrary>> plugins;
    std::vector<CallContext*> calls; // innermost last, under `global`
    // Instances registered while a plug-in starts, under `global`.
    std::vector<std::pair<uint64_t, std::string>>* pluginRegistrations = nullptr;
};

} // namespace ovren::standin
