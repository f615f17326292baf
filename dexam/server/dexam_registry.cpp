#include "dexam/server/dexam_registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dexam/comm/dexam_comm_log.h"
#include "framework/host_os.h"

namespace veyapi {

namespace {

DefaultDexamRegistry* gRegistry = nullptr;
std::mutex gRegistryMutex;
bool gServerDebug = false;

void readDebugSetting() {
    std::string text;
    if (!kestel::getEnv("DEXAMSERVER_DEBUG", text)) return;
    gServerDebug = std::strtoul(text.c_str(), nullptr, 0) != 0;
    if (gServerDebug) dexamPrint(false, "DexamServer: TCP-only-version p0\n");
}

std::string hostName() {
    char name[100] = {};
    if (gethostname(name, sizeof name) != 0) return {};
    name[sizeof name - 1] = '\0';
    return name;
}

std::string startTime() {
    const std::time_t now = std::time(nullptr);
    char text[32] = {};
    if (!ctime_r(&now, text)) return {};
    std::string s(text);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string currentDirectory() {
    char path[4096] = {};
    return getcwd(path, sizeof path) ? std::string(path) : std::string();
}

} // namespace

DefaultDexamRegistry& DefaultDexamRegistry::instance() {
    std::lock_guard<std::mutex> hold(gRegistryMutex);
    if (!gRegistry) gRegistry = new DefaultDexamRegistry();
    return *gRegistry;
}

void DefaultDexamRegistry::destroyInstance() {
    DefaultDexamRegistry* registry = nullptr;
    {
        std::lock_guard<std::mutex> hold(gRegistryMutex);
        registry = gRegistry;
        gRegistry = nullptr;
    }
    delete registry;
}

DefaultDexamRegistry::DefaultDexamRegistry(ConnServer* connServer) : connServer_(connServer) {
    shutdownSemaphore_.create(nullptr, false, 0, 10);
    readDebugSetting();
    serverInfo_[0] = std::to_string(::getpid());
    serverInfo_[1] = hostName();
    serverInfo_[2] = "Unknown";
    serverInfo_[3] = startTime();
    serverInfo_[4] = currentDirectory();
    serverInfo_[5] = "hrlon";
    serverInfo_[6] = kDescriptionFileName;
}

DefaultDexamRegistry::~DefaultDexamRegistry() { shutDown(); }

void DefaultDexamRegistry::setBroker(DexamBroker* broker) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    broker_ = broker;
}

DexamBroker* DefaultDexamRegistry::getBroker() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return broker_;
}

void DefaultDexamRegistry::registerTarget(const std::string& instanceName, DexamWrapperHostInterface* wrapper,
                                          const std::string& targetName) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    targets_[instanceName] = wrapper;
    names_[instanceName] = targetName;
}

void DefaultDexamRegistry::unregisterTarget(const std::string& instanceName) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    targets_.erase(instanceName);
    names_.erase(instanceName);
}

Dexam* DefaultDexamRegistry::getTargetInterface(const std::string& instanceName) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    auto it = targets_.find(instanceName);
    return it != targets_.end() && it->second ? it->second->getDexam() : nullptr;
}

std::string DefaultDexamRegistry::getTargetName(const std::string& instanceName) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    auto it = names_.find(instanceName);
    return it != names_.end() ? it->second : std::string();
}

void DefaultDexamRegistry::loadTargets() {
    std::vector<std::pair<DexamWrapperHostInterface*, DexamServer*>> made;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        for (const auto& [instanceName, wrapper] : targets_) {
            if (!start_ || !start_->callSender()) break;
            auto server = std::make_unique<DexamServer>(*start_->callSender(), wrapper);
            server->setShutdownHandler([this](bool flag) {
                ConnServer* conn = start_ ? start_->connServer() : nullptr;
                if (conn) conn->runOffReceiverThread([this, flag] { clientShutdown(flag); });
            });
            made.emplace_back(wrapper, server.get());
            wrappers_.push_back(wrapper);
            if (ConnServer* conn = start_->connServer()) conn->registerService(instanceName, server.get());
            std::erase_if(targetList_, [&](const TargetEntry& e) { return e.instanceName == instanceName; });
            targetList_.push_back({names_[instanceName], instanceName});
            servers_.push_back(std::move(server));
        }
    }
    // The targets are called without the registry lock: a target calls back
    // (into its server, and through it the receiver) under its own lock, and
    // the receiver takes the registry lock to route a request.
    for (auto [wrapper, server] : made) {
        if (wrapper) wrapper->setDebugger(server);
        server->attach();
    }
}

int DefaultDexamRegistry::startServer(const std::string& address, int startPort, int endPort) {
    std::unique_lock<std::recursive_mutex> hold(mutex_);
    if (start_) return port_;
    serving_ = true;
    start_ = std::make_unique<DexamServerStart>();
    DexamServerStart* start = start_.get();
    DexamServerStartParts parts;
    parts.requests = this;
    parts.connectionRequests = &connRequests_;
    parts.callNames = &codec_;
    parts.debugMode = gServerDebug;
    parts.connServer = connServer_;
    parts.loadTargets = [this] { loadTargets(); };
    if (broker_) {
        parts.makeBrokerServer = [this](DexamCallReceiver&, DexamCallSender& sender) -> void* {
            brokerServer_ = std::make_unique<DexamServer>(sender, nullptr, broker_);
            brokerServer_->setShutdownHandler([this](bool flag) {
                if (ConnServer* conn = start_ ? start_->connServer() : nullptr)
                    conn->runOffReceiverThread([this, flag] { clientShutdown(flag); });
            });
            return brokerServer_.get();
        };
    }
    // Unlocked while the targets are loaded (they are called) and the server
    // starts; nothing serves before it has started.
    hold.unlock();
    const uint32_t port = start->start(parts, address, startPort, endPort);
    hold.lock();
    port_ = port == kServerStartFailed ? -1 : static_cast<int>(port);
    return port_;
}

void DefaultDexamRegistry::shutDown(bool targetsAlive) {
    std::unique_ptr<DexamServerStart> start;
    std::unique_ptr<DexamServer> brokerServer;
    std::vector<std::unique_ptr<DexamServer>> servers;
    ConnServer* conn = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        conn = start_ ? start_->connServer() : nullptr;
    }
    // Stopped first and outside the lock (the receiver thread takes it while
    // it routes a request): no request runs on a server from here on.
    if (conn) conn->stop();
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        brokerServer = std::move(brokerServer_);
        servers = std::move(servers_);
        servers_.clear();
        wrappers_.clear();
        targetList_.clear();
        start = std::move(start_);
        serving_ = false;
        port_ = -1;
    }
    brokerServer.reset();
    for (auto& server : servers) {
        if (targetsAlive)
            server->detach();
        else
            server->forgetTarget();
    }
    servers.clear();
    start.reset();
    if (wroteDescriptionFile_) {
        std::string path;
        if (kestel::getEnv("HARLONPATH", path))
            path += std::string("/") + kDescriptionFileName;
        else
            path = kDescriptionFileName;
        std::remove(path.c_str());
        wroteDescriptionFile_ = false;
    }
}

void DefaultDexamRegistry::openForConnections() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (start_ && start_->connServer()) start_->connServer()->enableAccepting();
}

void DefaultDexamRegistry::waitForShutdown() {
    while (!shutdownSemaphore_.acquire(1000)) {
    }
}

void DefaultDexamRegistry::requestShutdown() {
    killInterfaces(nullptr);
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (start_ && start_->connServer()) start_->connServer()->disableAccepting();
    }
    shutdownSemaphore_.release();
}

void DefaultDexamRegistry::killInterfaces(DexamServer* except) {
    for (DexamServer* server : servers())
        if (server != except) server->killInterface();
}

void DefaultDexamRegistry::simulationShutdown() {
    if (DexamServer* server = brokerServer()) server->simulationShutdown();
}

void DefaultDexamRegistry::detachAll() {
    for (DexamServer* server : servers()) server->detach();
}

void DefaultDexamRegistry::setHostInterface(DexamHostInterface* host) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    host_ = host;
}

DexamHostInterface* DefaultDexamRegistry::getHostInterface() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return host_;
}

std::vector<DexamWrapperHostInterface*> DefaultDexamRegistry::wrappers() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return wrappers_;
}

std::vector<DexamServer*> DefaultDexamRegistry::servers() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<DexamServer*> out;
    for (const auto& s : servers_) out.push_back(s.get());
    return out;
}

DexamServer* DefaultDexamRegistry::brokerServer() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return brokerServer_.get();
}

// Servers and wrappers are called outside the registry lock (see loadTargets);
// they change only while the server is stopped.
void DefaultDexamRegistry::message(const std::string& text, DexamServer* server) {
    if (!server) {
        for (DexamServer* s : servers()) s->applicationOutput(1, text);
        return;
    }
    DexamWrapperHostInterface* wrapper = nullptr;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        for (std::size_t i = 0; i < servers_.size() && !found; ++i) {
            if (servers_[i].get() != server) continue;
            found = true;
            if (i < wrappers_.size()) wrapper = wrappers_[i];
        }
        if (!found && !wrappers_.empty()) wrapper = wrappers_.front();
    }
    if (!found) dexamPrint(false, "DexamServer: wrapper not found\n");
    if (wrapper) wrapper->message(text.c_str());
}

void DefaultDexamRegistry::setShutdownHook(std::function<void(bool)> hook) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    shutdownHook_ = std::move(hook);
}

void DefaultDexamRegistry::clientShutdown(bool flag) {
    requestShutdown();
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        hook = shutdownHook_;
    }
    if (hook) hook(flag);
}

// ---------------------------------------------------------------- connection requests

// Forms 2 and 6 begin with the server information (seven texts). Every form
// then lists the targets: u32 count, and per target its name, its instance
// name and the port the server listens on.
void DefaultDexamRegistry::writeTargets(uint32_t requestId, MessageBuffer&, MessageBuffer& reply) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (requestId == 2 || requestId == 6)
        for (const std::string& text : serverInfo_) reply.writeString(text);
    reply.writeU32(static_cast<uint32_t>(targetList_.size()));
    for (const TargetEntry& e : targetList_) {
        reply.writeString(e.targetName);
        reply.writeString(e.instanceName);
        reply.writeU32(static_cast<uint32_t>(port_ < 0 ? 0 : port_));
    }
}

bool DefaultDexamRegistry::offersFactoryInterface() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return brokerServer_ != nullptr;
}

void DefaultDexamRegistry::writeFactories(MessageBuffer&, MessageBuffer& reply) {
    if (DexamServer* server = brokerServer())
        server->writeFactories(reply);
    else
        reply.writeU32(0);
}

void DefaultDexamRegistry::shutdown() { clientShutdown(false); }

// ---------------------------------------------------------------- routing

DexamServer* DefaultDexamRegistry::serverFor(void* handle) {
    // The handle comes from our own bind table, yet it is checked: a name
    // registered by an earlier registry may still map to a freed server.
    if (!handle) return nullptr;
    if (handle == brokerServer_.get()) return brokerServer_.get();
    for (const auto& s : servers_)
        if (s.get() == handle) return s.get();
    return nullptr;
}

void DefaultDexamRegistry::handleRequest(DexamRequest& request, IResponseReceiver* responder) {
    // Servers change only while the receiver is stopped, so none goes away
    // under a running request; the lock is not held across it, so a target
    // may call back into the registry.
    DexamServer* server = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        server = serverFor(request.channel->getBoundService());
    }
    if (server) server->handleRequest(request, responder);
}

void DefaultDexamRegistry::connectionClosed(IChannel* channel) {
    std::vector<DexamServer*> all = servers();
    if (DexamServer* b = brokerServer()) all.push_back(b);
    for (DexamServer* server : all) server->connectionClosed(channel);
}

} // namespace veyapi
