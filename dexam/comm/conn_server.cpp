#include "dexam/comm/conn_server.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "dexam/comm/dexam_comm_log.h"
#include "framework/host_os.h"

namespace veyapi {
namespace {

struct ConnRequestEntry {
    uint32_t id;
    const char* name;
};

constexpr ConnRequestEntry kConnRequests[] = {
    {1, "DEXAM_CONN_GET_TARGETS"},  {2, "DEXAM_CONN_GET_TARGETS"},   {4, "DEXAM_CONN_GET_TARGETS"},
    {6, "DEXAM_CONN_GET_TARGETS"},  {DEXAM_CONN_HEARTBEAT, "DEXAM_CONN_HEARTBEAT"},
    {DEXAM_CONN_SHUTDOWN, "DEXAM_CONN_SHUTDOWN"}, {DEXAM_CONN_GET_FEATURES, "DEXAM_CONN_GET_FEATURES"},
    {DEXAM_CONN_GET_FACTORIES, "DEXAM_CONN_GET_FACTORIES"},
};

const char* connRequestName(uint32_t id) {
    for (const auto& entry : kConnRequests)
        if (entry.id == id) return entry.name;
    return nullptr;
}

} // namespace

bool warnIfNotLoopback(const std::string& address) {
    if (isLoopbackAddress(address)) return false;
    dexamPrint(true,
               "Warning: the Dexam server listens on %s, not on a loopback address: any host that reaches "
               "it can control the simulation without logging in.\n",
               address.c_str());
    return true;
}

// ---- Environment ----------------------------------------------------------------

bool readServerEnv(const std::string& prefix, const std::string& name, std::string& value) {
    return kestel::getEnv((prefix + "_" + name).c_str(), value);
}

uint32_t readServerEnvNumber(const std::string& prefix, const std::string& name, uint32_t fallback) {
    std::string text;
    if (!readServerEnv(prefix, name, text) || text.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > UINT32_MAX) return fallback;
    return static_cast<uint32_t>(value);
}

// ---- DexamConnServer ------------------------------------------------------------

bool DexamConnServer::handleRequest(MessageBuffer& request, MessageBuffer& reply, bool& shutdownAsked) {
    shutdownAsked = false;
    uint32_t id = 0;
    if (!request.readU32(id)) return false;
    const char* name = connRequestName(id);
    if (name && kestel::hasEnv("DEXAMCONNSERVER_DEBUG"))
        dexamPrint(false, "DexamConnServer::handleRequest: %s\n", name);
    if (!debugFile_.empty()) {
        if (FILE* file = std::fopen(debugFile_.c_str(), "a")) {
            std::fprintf(file, "DexamConnServer: %d\n", static_cast<int>(id));
            std::fclose(file);
        } else {
            dexamPrint(false, "Invalid debugDexam file %s\n", debugFile_.c_str());
        }
    }
    reply.writeU32(0);
    switch (id) {
    case 1:
    case 2:
    case 4:
    case 6:
        source_.writeTargets(id, request, reply);
        break;
    case DEXAM_CONN_HEARTBEAT:
        reply.writeU32(0);
        break;
    case DEXAM_CONN_SHUTDOWN:
        shutdownAsked = true;
        break;
    case DEXAM_CONN_GET_FEATURES:
        reply.writeString(source_.offersFactoryInterface() ? "SUPPORTS_DEXAM20_FACTORY" : "");
        break;
    case DEXAM_CONN_GET_FACTORIES:
        source_.writeFactories(request, reply);
        break;
    default:
        dexamPrint(false, "DexamConnServer::handleRequest: invalid request id '%d'\n", static_cast<int>(id));
        break;
    }
    return true;
}

// ---- ConnServer -----------------------------------------------------------------

ConnServer& ConnServer::instance() {
    static ConnServer server;
    return server;
}

ConnServer::ConnServer() = default;

ConnServer::~ConnServer() {
    {
        std::lock_guard<std::mutex> hold(jobMutex_);
        if (jobThread_.joinable()) {
            if (jobThread_.get_id() == std::this_thread::get_id()) jobThread_.detach();
            else jobThread_.join();
        }
    }
    std::unique_ptr<IPCReceiver> receiver;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        receiver = std::move(receiver_);
    }
    if (receiver) receiver->stop();
}

bool ConnServer::initialize(const std::string& listenAddress, int startPort, int endPort,
                            IConnectionCB* boundHandler) {
    // Sockets need no library start on this host.
    std::string level;
    if (kestel::getEnv("DEXAM_COMM_LOG", level) && level.size() == 1 && level[0] >= '0' && level[0] <= '3')
        setDexamCommLogLevel(level[0] - '0');
    {
        std::lock_guard<std::mutex> hold(mutex_);
        listenAddress_ = listenAddress;
        startPort_ = startPort;
        endPort_ = endPort;
    }
    boundHandler_.store(boundHandler);
    dexamCommProgress(2, "ConnServer initialized successfully");
    return true;
}

bool ConnServer::start() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (receiver_) return true;
    auto listener = TCPIPConnection::createListener(listenAddress_, startPort_, endPort_);
    if (!listener) {
        dexamCommErrorAlways("conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort) failed");
        return false;
    }
    warnIfNotLoopback(listenAddress_);
    int port = listener->port();
    dexamCommProgress(2, "Server listening on port = %d", port);
    auto receiver = std::make_unique<IPCReceiver>();
    if (!receiver->initialize(std::move(listener))) {
        dexamCommErrorAlways("m_ipcReceiver->initialize(conn) failed");
        return false;
    }
    receiver->setReceiveCallback(this);
    receiver->setConnectionCallback(this);
    if (!receiver->start()) {
        dexamCommErrorAlways("m_ipcReceiver->start() failed");
        return false;
    }
    port_ = port;
    receiver_ = std::move(receiver);
    dexamCommProgress(2, "ConnServer started successfully");
    return true;
}

bool ConnServer::stop() {
    std::unique_ptr<IPCReceiver> receiver;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!receiver_) {
            dexamCommProgress(2, "ConnServer wasn't running");
            return true;
        }
        if (receiver_->isReceiverThread()) {
            errno = EDEADLK;
            dexamCommErrorAlways("m_ipcReceiver->stop() failed");
            return false;
        }
        receiver = std::move(receiver_);
    }
    // Outside the lock: callbacks running on the receiver thread take it too.
    bool stopped = receiver->stop();
    if (!stopped) dexamCommErrorAlways("m_ipcReceiver->stop() failed");
    receiver.reset();
    dexamCommProgress(2, "ConnServer stopped");
    return stopped;
}

bool ConnServer::isRunning() {
    std::lock_guard<std::mutex> hold(mutex_);
    return receiver_ != nullptr;
}

void ConnServer::registerService(const std::string& name, void* handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    services_[name] = handle;
}

int ConnServer::getPort() {
    std::lock_guard<std::mutex> hold(mutex_);
    return port_;
}

void ConnServer::enableAccepting() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (receiver_) receiver_->enableAccepting();
}

void ConnServer::disableAccepting() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (receiver_) receiver_->disableAccepting();
}

void ConnServer::connectionOpened(IChannel*) {}

void ConnServer::connectionClosed(IChannel* channel) {
    if (!channel->getBoundService()) return;
    if (IConnectionCB* handler = boundHandler_.load()) handler->connectionClosed(channel);
}

void ConnServer::messageReceived(IChannel* channel, MessageBuffer& message) {
    if (channel->getBoundService()) {
        if (IConnectionCB* handler = boundHandler_.load()) handler->messageReceived(message, channel);
        return;
    }
    message.setCursor(0);
    uint32_t type = 0;
    if (!message.readU32(type)) return;
    if (type == kConnMessageRequest) {
        DexamConnServer* requests = connRequests_.load();
        if (!requests) return;
        MessageBuffer reply;
        bool shutdownAsked = false;
        if (!requests->handleRequest(message, reply, shutdownAsked)) return;
        channel->send(reply);
        if (shutdownAsked) {
            // Shutting down stops this receiver, which cannot wait for itself.
            IConnectionRequestSource* source = &requests->source();
            runOffReceiverThread([source] { source->shutdown(); });
        }
    } else if (type == kConnMessageBind) {
        std::string name;
        if (!message.readString(name)) return;
        void* handle = nullptr;
        std::size_t named = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            auto found = services_.find(name);
            if (found != services_.end()) {
                handle = found->second;
                named = 1;
            } else if (name.size() == kCutNameLength) {
                // A name that an old protocol version cut may stand for the one service it begins.
                for (auto it = services_.lower_bound(name); it != services_.end() && it->first.starts_with(name);
                     ++it, ++named)
                    handle = it->second;
            }
        }
        if (named == 0) return;  // an unknown name gets no reply
        if (named > 1) {
            std::fprintf(stderr, "Error: cannot bind \"%s\": the name begins %zu targets\n", name.c_str(), named);
            MessageBuffer refusal = MessageBuffer::ofWords({kConnMessageBind, 1});
            refusal.writeString("the name begins more than one target; bind with the whole name");
            channel->send(refusal);
            return;
        }
        channel->setBoundService(handle);
        MessageBuffer reply = MessageBuffer::ofWords({kConnMessageBind, 0});
        channel->send(reply);
    }
}

bool ConnServer::runOffReceiverThread(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(jobMutex_);
    if (jobRunning_.load()) return false;
    if (jobThread_.joinable()) jobThread_.join();
    jobRunning_.store(true);
    jobThread_ = std::thread([this, job = std::move(job)] {
        job();
        jobRunning_.store(false);
    });
    return true;
}

// ---- Server start ----------------------------------------------------------------

DexamServerStart::~DexamServerStart() {
    if (connServer_) {
        connServer_->stop();
        connServer_->initialize("127.0.0.1", 0, 0, nullptr);
    }
}

uint32_t DexamServerStart::start(const DexamServerStartParts& parts, const std::string& listenAddress,
                                 int startPort, int endPort) {
    if (!parts.requests || connServer_) return kServerStartFailed;
    uint32_t timeoutMs = readServerEnvNumber("SERVER", "DEXAM_TIMEOUT", DexamCallSender::kDefaultTimeoutMs);
    callSender_ = std::make_unique<DexamCallSender>(timeoutMs, parts.callNames);
    // Wired to the registry's request server so that a closed client reaches
    // it and the server can free what the client held.
    callReceiver_ = std::make_unique<DexamCallReceiver>(parts.requests->currentRequestServer());
    frontEndReceiver_ = std::make_unique<DexamFrontEndCallReceiver>(*callReceiver_, *parts.requests);
    connectionCB_ = std::make_unique<DexamConnectionCB>(*callSender_, *frontEndReceiver_, true);

    connServer_ = parts.connServer ? parts.connServer : &ConnServer::instance();
    if (!connServer_->initialize(listenAddress, startPort, endPort, connectionCB_.get())) return kServerStartFailed;
    connServer_->setConnectionRequestServer(parts.connectionRequests);
    if (parts.makeBrokerServer) {
        if (void* broker = parts.makeBrokerServer(*callReceiver_, *callSender_))
            connServer_->registerService(kBrokerChannelName, broker);
    }
    if (parts.loadTargets) parts.loadTargets();
    if (!connServer_->start()) return kServerStartFailed;

    int port = connServer_->getPort();
    if (kestel::hasEnv("SERVER_DEXAM_PRINT_PORT") || parts.debugMode) {
        std::fflush(stdout);
        dexamPrint(false, "Dexam server started listening to port %d\n", port);
    }
    return static_cast<uint32_t>(port);
}

} // namespace veyapi
