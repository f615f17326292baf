// The Dexam server of one target (or of the broker channel): it takes each
// request of a bound channel, calls the matching operation of the target, the
// broker or a simulation, and answers on the same channel. Dexam callbacks of
// the target go to the clients that asked for them, as kind 1 messages.
//
// The protocol version lives on each channel, so two clients with different
// versions never see each other's layouts. Simulation and factory handles on
// the wire are small ids looked up in a table, never addresses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dexam/comm/call_transport.h"
#include "dexam/server/dexam_codec.h"
#include "framework/ca_interface_registry.h"
#include "framework/dexam.h"
#include "framework/dexam_broker.h"

namespace veyapi {

class DexamServer;

// The owner's side of one served target.
class DexamWrapperHostInterface {
public:
    virtual ~DexamWrapperHostInterface() = default;
    virtual void setDebugger(DexamServer* server) = 0;
    virtual Dexam* getDexam() = 0;
    virtual uint16_t DexamXfaceAddRef() = 0;
    virtual uint32_t DexamXfaceRelease(uint16_t value) = 0;
    virtual uint32_t DexamXfaceRelease2() = 0;
    virtual void setClientVersion(uint32_t version) = 0;
    virtual DexamReturn_t DexamExecSetApplication(const char* file) = 0;
    virtual void message(const char* text) = 0;
    // Input for the target: with `noInput` set, count 0; else a line of at most `size` bytes.
    virtual void inputRequest(bool noInput, uint32_t size, uint32_t* count, char* buffer) = 0;
};

// Opaque ids for interfaces handed to clients.
class DexamHandleTable {
public:
    enum Kind : uint8_t { Simulation = 1, Factory = 2 };
    uint64_t add(Kind kind, void* object);
    void* find(Kind kind, uint64_t id) const;
    void remove(uint64_t id);
    // The id already given for `object`, or a new one.
    uint64_t idOf(Kind kind, void* object);

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, std::pair<Kind, void*>> entries_;
    uint64_t next_ = 1;
};

class DexamServer final : public IRequestServer {
public:
    // `wrapper` is null for the broker channel's server.
    DexamServer(ICallSender& callSender, DexamWrapperHostInterface* wrapper, DexamBroker* broker = nullptr);
    ~DexamServer() override;
    DexamServer(const DexamServer&) = delete;
    DexamServer& operator=(const DexamServer&) = delete;

    void handleRequest(DexamRequest& request, IResponseReceiver* responder) override;
    void connectionClosed(IChannel* channel) override;

    // Registers the server as callback object of its target, every kind on.
    DexamReturn_t attach();
    void detach();
    // The target has gone: it is never called again, not even to detach.
    void forgetTarget() {
        callbacksOn_ = false;
        target_ = nullptr;
    }
    // Sends the kill-interface callback to the clients that asked for it.
    void killInterface();
    // Sends the simulation-shutdown callback to the broker clients.
    void simulationShutdown();
    // An application-output callback on `stream` to the clients that asked.
    void applicationOutput(uint32_t stream, const std::string& text);

    // Run off the receiver thread when a client asks to shut down
    // (`releaseFlag` is the call's flag). Set by the registry.
    void setShutdownHandler(std::function<void(bool releaseFlag)> handler) { shutdownHandler_ = std::move(handler); }
    // Connection-request answer: u32 count, then per factory u32 handle, name, description.
    void writeFactories(MessageBuffer& reply);

    DexamWrapperHostInterface* wrapper() const { return wrapper_; }
    Dexam* target() const { return target_; }
    std::size_t clientCount();

    // Outcome of one call.
    enum class Outcome { Reply, NoReply, Malformed };
    struct Call;

private:
    struct Client {
        std::shared_ptr<IChannel> channel;
        std::array<uint8_t, DEXAM_CB_Count> flags{};
        bool hasCallbacks = false;
        bool wantsSimulation = false;  // selected or instantiated a simulation
        std::vector<uint64_t> handles;  // simulation handles given to this client
        std::string name = "Debugger";
    };
    class CallbackObject;
    class SimulationCallbacks;
    class DisassemblyCollector;

    Client& clientOf(IChannel* channel);  // under clientsMutex_
    // Marks the client as a simulation client holding `handle`.
    void holdSimulation(IChannel* channel, uint64_t handle);
    // The channels that asked for `reason` (or the simulation's clients when -1).
    std::vector<std::shared_ptr<IChannel>> recipients(int reason);
    void sendCallback(uint32_t id, const std::function<void(DexamWireWriter&)>& body, int reason);
    // Sends and waits for the first asking client's answer; false when none came.
    bool callCallback(uint32_t id, const std::function<void(DexamWireWriter&)>& body, int reason,
                      std::vector<uint8_t>& answer, uint32_t& version);

    Outcome dispatch(Call& c);
    template <class Record, class Op>
    Outcome list(Call& c, bool leadingId, bool statusFirst, Op op);
    Outcome bypass(Call& c);
    Outcome memWrite(Call& c);
    Outcome memRead(Call& c);
    Outcome regWrite(Call& c);
    Outcome regRead(Call& c);
    Outcome cacheCall(Call& c, bool reading);
    Outcome disassembler(Call& c);
    Outcome loadedApplications(Call& c);
    Outcome parameterValues(Call& c);
    Outcome shutdownCall(Call& c);
    Outcome selectSimulation(Call& c);
    template <class Object, class Record, class Op>
    Outcome handleList(Call& c, DexamHandleTable::Kind kind, Op op);
    Outcome simulationRelease(Call& c);
    Outcome factoryInstantiate(Call& c);
    DexamSimulation* simulationOf(uint64_t handle);

    ICallSender& callSender_;
    DexamWrapperHostInterface* wrapper_;
    Dexam* target_;
    DexamBroker* broker_;
    std::mutex clientsMutex_;
    std::map<IChannel*, Client> clients_;
    bool callbacksOn_ = false;
    bool consoleInput_ = false;
    std::unique_ptr<CallbackObject> callbackObject_;
    std::unique_ptr<SimulationCallbacks> simulationCallbacks_;
    DexamHandleTable handles_;
    std::function<void(bool)> shutdownHandler_;
};

} // namespace veyapi
