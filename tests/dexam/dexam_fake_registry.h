// A stand-in for the server registry above the Dexam transport: one test
// service whose handler echoes requests, switches a channel's version on the
// bypass call and, on request, makes a synchronous callback to its client
// from a thread of its own. Used by the unit tests and the Python client's
// test server.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dexam/comm/conn_server.h"

namespace dexamtest {

using namespace veyapi;

inline constexpr uint32_t kCallBypass = 6;         // body: NUL-terminated command text
inline constexpr uint32_t kCallMakeCallback = 100;  // answers with what the client's callback reply held
inline constexpr uint32_t kCallbackId = 50;

class FakeRegistry : public IRequestServerSource, public IConnectionRequestSource, public IRequestServer {
public:
    explicit FakeRegistry(ConnServer& connServer) : connServer_(connServer), connRequests_(*this) {}
    ~FakeRegistry() override { joinWorkers(); }

    // Builds the transport over this registry and starts it.
    uint32_t start(const std::string& address, int startPort, int endPort, bool debugMode = false) {
        DexamServerStartParts parts;
        parts.requests = this;
        parts.connectionRequests = &connRequests_;
        parts.debugMode = debugMode;
        parts.connServer = &connServer_;
        parts.makeBrokerServer = [this](DexamCallReceiver&, DexamCallSender&) -> void* { return &broker_; };
        parts.loadTargets = [this] { connServer_.registerService("test_target", &target_); };
        return server_.start(parts, address, startPort, endPort);
    }
    DexamServerStart& server() { return server_; }

    // IRequestServerSource
    IRequestServer* currentRequestServer() override { return this; }

    // IConnectionRequestSource
    void writeTargets(uint32_t requestId, MessageBuffer&, MessageBuffer& reply) override {
        reply.writeU32(requestId);
        reply.writeU32(1);
        reply.writeString("test_target");
    }
    bool offersFactoryInterface() override { return factories.load(); }
    void writeFactories(MessageBuffer&, MessageBuffer& reply) override { reply.writeU32(0); }
    void shutdown() override {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> hold(workersMutex_);
            job = onShutdown_;
        }
        if (job) job();
    }
    void setOnShutdown(std::function<void()> job) {
        std::lock_guard<std::mutex> hold(workersMutex_);
        onShutdown_ = std::move(job);
    }

    // IRequestServer
    void handleRequest(DexamRequest& request, IResponseReceiver* responder) override {
        uint32_t callId = 0;
        if (!request.message.readU32(callId)) return;
        if (callId == kCallMakeCallback) {
            // Waiting for the client on the receiver thread could never see
            // its answer: make the call from another thread.
            auto body = std::make_shared<MessageBuffer>();
            std::shared_ptr<IChannel> held = request.channel->retain();
            IChannel* channel = held.get();
            bool sequenced = request.sequenced;
            uint32_t sequence = request.sequence;
            std::lock_guard<std::mutex> hold(workersMutex_);
            workers_.emplace_back([this, body, held, channel, sequenced, sequence, responder] {
                MessageBuffer callback = MessageBuffer::ofWords({kDexamKindCallback, kCallbackId, 1234});
                std::vector<uint8_t> answer = server_.callSender()->call(callback, channel);
                MessageBuffer reply = MessageBuffer::ofWords({kDexamKindRequest, kCallMakeCallback});
                reply.writeU32(static_cast<uint32_t>(answer.size()));
                reply.writeU32(answer.size() >= 4 ? getU32(answer.data() + answer.size() - 4) : 0);
                reply.writeU32(0);
                DexamRequest original{*body, channel, sequenced, sequence};
                responder->response(reply, original);
            });
            return;
        }
        MessageBuffer reply = MessageBuffer::ofWords({kDexamKindRequest, callId});
        if (callId == kCallBypass) {
            std::string command;
            if (request.message.readString(command) && command == "POLM_VERSION 7.1")
                request.channel->setProtocolVersion(kSequencedVersion);
        } else {
            reply.writeBytes(request.message.atCursor(), request.message.remaining());
        }
        reply.writeU32(0);
        responder->response(reply, request);
    }
    void connectionClosed(IChannel*) override { closedChannels.fetch_add(1); }

    void joinWorkers() {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> hold(workersMutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
    }

    std::atomic<bool> factories{false};
    std::atomic<int> closedChannels{0};

private:
    ConnServer& connServer_;
    DexamConnServer connRequests_;
    DexamServerStart server_;
    int target_ = 0;
    int broker_ = 0;
    std::mutex workersMutex_;
    std::vector<std::thread> workers_;
    std::function<void()> onShutdown_;
};

} // namespace dexamtest
