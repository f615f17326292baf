// The connection level of the Dexam server.
//
// `ConnServer` owns the listener and the receiver. On a channel that has not
// named a service it answers connection requests (type 0, through
// `DexamConnServer`) and binds (type 7 + service name); messages of a bound
// channel go to the handler of bound channels, the call transport.
// `DexamServerStart` builds the call transport over a registry and starts it all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dexam/comm/call_transport.h"
#include "dexam/comm/ipc_receiver.h"

namespace veyapi {

inline constexpr const char* kBrokerChannelName = "_BROKER_CHANNEL_";
inline constexpr uint32_t kServerStartFailed = 0xFFFFFFFFu;
// Below version 7.0 names travel in 64-byte fields: at most 63 characters.
inline constexpr std::size_t kCutNameLength = 63;

enum : uint32_t {
    kConnMessageRequest = 0,
    kConnMessageBind = 7,
};

enum DexamConnRequest : uint32_t {
    DEXAM_CONN_GET_TARGETS = 1,  // also 2, 4 and 6: forms of the target list
    DEXAM_CONN_HEARTBEAT = 3,
    DEXAM_CONN_SHUTDOWN = 5,
    DEXAM_CONN_GET_FEATURES = 9,
    DEXAM_CONN_GET_FACTORIES = 11,
};

// What the registry answers to connection requests.
class IConnectionRequestSource {
public:
    virtual ~IConnectionRequestSource() = default;
    // The target list for request `requestId` (1, 2, 4 or 6), after the leading 0.
    virtual void writeTargets(uint32_t requestId, MessageBuffer& arguments, MessageBuffer& reply) = 0;
    virtual bool offersFactoryInterface() = 0;
    virtual void writeFactories(MessageBuffer& arguments, MessageBuffer& reply) = 0;
    // Runs on a thread of its own, never on the receiver thread, so that it
    // may stop the server.
    virtual void shutdown() = 0;
};

class DexamConnServer {
public:
    explicit DexamConnServer(IConnectionRequestSource& source) : source_(source) {}

    // `request` stands after the message type. Fills `reply`; sets
    // `shutdownAsked` for a shutdown, which the caller starts after sending.
    // False when the request is too short to answer.
    bool handleRequest(MessageBuffer& request, MessageBuffer& reply, bool& shutdownAsked);
    // Each request appends its id to this file (a setting, not client input).
    void setDebugFile(const std::string& path) { debugFile_ = path; }
    IConnectionRequestSource& source() { return source_; }

private:
    IConnectionRequestSource& source_;
    std::string debugFile_;
};

// Prints a warning when `address` is not a loopback address (true then):
// nothing on this server asks who the client is.
bool warnIfNotLoopback(const std::string& address);

// Reads the variable prefix + "_" + name.
bool readServerEnv(const std::string& prefix, const std::string& name, std::string& value);
// Its decimal value; `fallback` when unset, not a number or out of range.
uint32_t readServerEnvNumber(const std::string& prefix, const std::string& name, uint32_t fallback);

class ConnServer final : public IUpdateConnectionCB, public IReceiveMessageCB {
public:
    // The process's one server, made on first use.
    static ConnServer& instance();

    ConnServer();
    ~ConnServer() override;
    ConnServer(const ConnServer&) = delete;
    ConnServer& operator=(const ConnServer&) = delete;

    bool initialize(const std::string& listenAddress, int startPort, int endPort, IConnectionCB* boundHandler);
    void setConnectionRequestServer(DexamConnServer* server) { connRequests_.store(server); }
    bool start();
    bool stop();
    bool isRunning();

    void registerService(const std::string& name, void* handle);
    int getPort();
    void enableAccepting();
    void disableAccepting();

    void connectionOpened(IChannel* channel) override;
    void connectionClosed(IChannel* channel) override;
    void messageReceived(IChannel* channel, MessageBuffer& message) override;

    // Runs `job` on the server's job thread (one job at a time; a job asked for
    // while one runs is dropped). Joined by the next job or the destructor.
    bool runOffReceiverThread(std::function<void()> job);

private:
    std::mutex mutex_;  // receiver, settings, services
    std::map<std::string, void*> services_;
    std::unique_ptr<IPCReceiver> receiver_;
    std::string listenAddress_ = "127.0.0.1";
    int startPort_ = 0;
    int endPort_ = 0;
    int port_ = 0;
    std::atomic<IConnectionCB*> boundHandler_{nullptr};
    std::atomic<DexamConnServer*> connRequests_{nullptr};

    std::mutex jobMutex_;
    std::thread jobThread_;
    std::atomic<bool> jobRunning_{false};
};

// What a registry gives the server start.
struct DexamServerStartParts {
    IRequestServerSource* requests = nullptr;  // whose current request server takes bound requests
    DexamConnServer* connectionRequests = nullptr;
    const ICallNames* callNames = nullptr;
    bool debugMode = false;
    // Set when a broker is attached: makes its server over the call receiver
    // and sender and gives the handle bound to "_BROKER_CHANNEL_".
    std::function<void*(DexamCallReceiver&, DexamCallSender&)> makeBrokerServer;
    std::function<void()> loadTargets;
    ConnServer* connServer = nullptr;  // the process's one when null
};

// The call transport of a running server: it lives until its owner, the
// registry, is destroyed.
class DexamServerStart {
public:
    ~DexamServerStart();
    // The bound port, or 0xFFFFFFFF when the server could not start.
    uint32_t start(const DexamServerStartParts& parts, const std::string& listenAddress, int startPort,
                   int endPort);

    DexamCallSender* callSender() { return callSender_.get(); }
    DexamCallReceiver* callReceiver() { return callReceiver_.get(); }
    ConnServer* connServer() { return connServer_; }

private:
    std::unique_ptr<DexamCallSender> callSender_;
    std::unique_ptr<DexamCallReceiver> callReceiver_;
    std::unique_ptr<DexamFrontEndCallReceiver> frontEndReceiver_;
    std::unique_ptr<DexamConnectionCB> connectionCB_;
    ConnServer* connServer_ = nullptr;
};

} // namespace veyapi
