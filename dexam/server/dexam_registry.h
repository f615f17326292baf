// The process's registry of debug targets. The owner of the simulation (the
// remote-connection plug-in) registers each target, sets the broker and
// starts the server; the registry makes one DexamServer per target, routes
// each bound channel's requests to the server it bound to, answers the
// connection requests, and takes it all down at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dexam/comm/conn_server.h"
#include "dexam/comm/sync_wrappers.h"
#include "dexam/server/dexam_codec.h"
#include "dexam/server/dexam_server.h"

namespace veyapi {

// What the owner knows of its targets.
class DexamHostInterface {
public:
    virtual ~DexamHostInterface() = default;
    // The description of the target list entry (target name, instance name).
    virtual void targetDescription(const std::string& targetName, const std::string& instanceName,
                                   DexamTargetInfo_t& info) = 0;
};

class DexamRegistry {
public:
    virtual ~DexamRegistry() = default;
    virtual void setBroker(DexamBroker* broker) = 0;
    virtual DexamBroker* getBroker() = 0;
    virtual void registerTarget(const std::string& instanceName, DexamWrapperHostInterface* wrapper,
                                const std::string& targetName) = 0;
    virtual void unregisterTarget(const std::string& instanceName) = 0;
    virtual Dexam* getTargetInterface(const std::string& instanceName) = 0;
    virtual std::string getTargetName(const std::string& instanceName) = 0;
    virtual void loadTargets() = 0;
    // The bound port, or -1.
    virtual int startServer(const std::string& address, int startPort, int endPort) = 0;
    // With `targetsAlive` false the targets are gone already and nothing is asked of them.
    virtual void shutDown(bool targetsAlive = true) = 0;
    virtual void openForConnections() = 0;
    virtual void waitForShutdown() = 0;
    virtual void requestShutdown() = 0;
    virtual void killInterfaces(DexamServer* except) = 0;
    virtual void simulationShutdown() = 0;
    virtual void detachAll() = 0;
    virtual void setHostInterface(DexamHostInterface* host) = 0;
    virtual DexamHostInterface* getHostInterface() = 0;
    virtual std::vector<DexamWrapperHostInterface*> wrappers() = 0;
    virtual void message(const std::string& text, DexamServer* server) = 0;
};

class DefaultDexamRegistry final : public DexamRegistry,
                                   public IRequestServerSource,
                                   public IConnectionRequestSource,
                                   private IRequestServer {
public:
    static constexpr const char* kDescriptionFileName = "target.xml";

    // The process's registry, made on first use; destroyInstance ends it.
    static DefaultDexamRegistry& instance();
    static void destroyInstance();

    // `connServer` null: the process's connection server.
    explicit DefaultDexamRegistry(ConnServer* connServer = nullptr);
    ~DefaultDexamRegistry() override;
    DefaultDexamRegistry(const DefaultDexamRegistry&) = delete;
    DefaultDexamRegistry& operator=(const DefaultDexamRegistry&) = delete;

    void setBroker(DexamBroker* broker) override;
    DexamBroker* getBroker() override;
    void registerTarget(const std::string& instanceName, DexamWrapperHostInterface* wrapper,
                        const std::string& targetName) override;
    void unregisterTarget(const std::string& instanceName) override;
    Dexam* getTargetInterface(const std::string& instanceName) override;
    std::string getTargetName(const std::string& instanceName) override;
    void loadTargets() override;
    int startServer(const std::string& address, int startPort, int endPort) override;
    void shutDown(bool targetsAlive = true) override;
    void openForConnections() override;
    void waitForShutdown() override;
    void requestShutdown() override;
    void killInterfaces(DexamServer* except) override;
    void simulationShutdown() override;
    void detachAll() override;
    void setHostInterface(DexamHostInterface* host) override;
    DexamHostInterface* getHostInterface() override;
    std::vector<DexamWrapperHostInterface*> wrappers() override;
    void message(const std::string& text, DexamServer* server) override;

    // What a client's shutdown asks of the owner, run off the receiver thread
    // after the registry has done its part (the flag of call 161, else false).
    void setShutdownHook(std::function<void(bool)> hook);
    std::vector<DexamServer*> servers();
    DexamServer* brokerServer();

    // IRequestServerSource: requests go to the server their channel bound to.
    IRequestServer* currentRequestServer() override { return this; }
    // IConnectionRequestSource
    void writeTargets(uint32_t requestId, MessageBuffer& arguments, MessageBuffer& reply) override;
    bool offersFactoryInterface() override;
    void writeFactories(MessageBuffer& arguments, MessageBuffer& reply) override;
    void shutdown() override;

private:
    void handleRequest(DexamRequest& request, IResponseReceiver* responder) override;
    void connectionClosed(IChannel* channel) override;
    void clientShutdown(bool flag);
    // The server whose handle the channel bound to, or null.
    DexamServer* serverFor(void* handle);

    struct TargetEntry {
        std::string targetName;
        std::string instanceName;
    };

    std::recursive_mutex mutex_;
    DexamBroker* broker_ = nullptr;
    std::unique_ptr<DexamServer> brokerServer_;
    std::map<std::string, DexamWrapperHostInterface*> targets_;
    std::map<std::string, std::string> names_;
    std::vector<std::unique_ptr<DexamServer>> servers_;
    std::vector<DexamWrapperHostInterface*> wrappers_;
    std::vector<TargetEntry> targetList_;
    DexamHostInterface* host_ = nullptr;
    bool serving_ = false;
    // Set only when this process writes the description file, so that a
    // user's own file is never removed.
    bool wroteDescriptionFile_ = false;
    std::string serverInfo_[7];
    int port_ = -1;

    DexamCodec codec_;
    DexamConnServer connRequests_{*this};
    std::unique_ptr<DexamServerStart> start_;
    ConnServer* connServer_;
    Semaphore shutdownSemaphore_;
    std::function<void(bool)> shutdownHook_;
};

} // namespace veyapi
