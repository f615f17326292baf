// Test doubles around the host bridge: a back end whose host side the test scripts, the
// controller's end of the bridge port, and one scheduler pass.
#pragma once

#include "host/bridge/host_bridge.h"
#include "host/packet_pipe/pkt_virtual_ethernet.h"
#include "telnet_client.h"

#include "tests/engine/scheduler_fixtures.h"
#include "tests/peripherals/sysio_rig.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bridge_test {

using namespace kestel;

// Bytes that tell frame n and its length apart from any other.
inline std::vector<uint8_t> pattern(uint32_t n, uint32_t length) {
    std::vector<uint8_t> v(length);
    for (uint32_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(n * 31 + i * 7 + (i >> 8));
    return v;
}

// A back end whose host side is a list of frames the test hands to the worker.
class ScriptedBackend : public VEPBackend {
public:
    using VEPBackend::VEPBackend;
    ~ScriptedBackend() override { stopThread(); }
    bool send(const uint8_t* data, uint32_t length, uint32_t& written) override {
        if (refuseSends) return false;
        sent.emplace_back(data, data + length);
        written = length;
        return true;
    }
    void pollOnce() override {
        std::vector<std::vector<uint8_t>> frames;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames.swap(incoming_);
        }
        for (auto& f : frames) queueReceived(f.data(), static_cast<uint32_t>(f.size()));
        polls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void restart() override { restarts.fetch_add(1); }
    bool init() override { return initResult; }
    std::string activeForwardings() const override { return forwardings; }
    void fromHost(std::vector<uint8_t> frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back(std::move(frame));
    }
    std::atomic<int> polls{0};
    std::atomic<int> restarts{0};
    std::vector<std::vector<uint8_t>> sent;
    bool refuseSends = false;
    bool initResult = true;
    std::string forwardings;

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> incoming_;
};

// The controller's end of the bridge port.
struct Controller {
    VirtualEthernet port;
    std::vector<std::vector<uint8_t>> received;
    Controller() { port.sendToMaster.bindMember<&Controller::take>(this); }
    void take(EthernetFrame* f) { received.emplace_back(f->frameData, f->frameData + f->size); }
};

// Lets the scheduler run the callbacks posted so far.
inline void runOnePass(FakeSimulation& sim) {
    sched_test::FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> t(sim.control->scheduler().newTimer("pass", &cb));
    t->schedule(1);
    sim.control->scheduler().go();
}

using telnet_test::eventually;

// The user-mode back end as its library builds it: the offload flags without 0x20.
inline std::unique_ptr<VEPBackend> makeScriptedUserNet(HostBridge& owner, const UserNetSettings& settings) {
    auto b = std::make_unique<ScriptedBackend>(owner.instancePath(), owner, owner.eth,
                                                            settings.offload & ~0x20u);
    b->forwardings = "18080=172.20.51.1:80";
    return b;
}

// Installs it for the life of the guard.
struct UserNetInstalled {
    UserNetInstalled() { setUserNetMaker(makeScriptedUserNet); }
    ~UserNetInstalled() { setUserNetMaker(nullptr); }
};

// Configure, init and reset, as the platform runs them.
inline void startBridge(HostBridge& b) {
    sysio::control(b).configure({});
    sysio::control(b).init();
    sysio::control(b).reset(0);
}

// The controller's side of the bridge: its port and an arrival hook that takes each frame at once
// (or leaves it, as a controller with no room does).
struct ControllerSide : smsc::Listener {
    VirtualEthernet port;
    smsc::PktInterface* iface = nullptr;
    bool take = true;
    std::vector<smsc::Frame> taken;
    std::vector<uint32_t> heads;  // the head length each arrival showed
    int arrivals = 0;
    void frameQueued() override {
        ++arrivals;
        if (iface == nullptr || !iface->hasFrame()) return;
        heads.push_back(iface->headLength());
        if (take) taken.push_back(iface->take());
    }
    VirtualEthernet* virtualEthernetPort() override { return &port; }
};

// A started bridge built from the values, with the controller's interface on its port.
struct InterfaceRig {
    explicit InterfaceRig(const Params& values) {
        bridge.reset(static_cast<HostBridge*>(instantiateComponent("HostBridge", "top.bridge", &sim, values)));
        messages.connectTo(&sysio::control(*bridge));
        controller.port.connectTo(bridge->findPort("eth"));
        iface = std::make_unique<smsc::PktVirtualEthernet>(controller);
        controller.iface = iface.get();
        startBridge(*bridge);
    }
    ~InterfaceRig() { sysio::control(*bridge).terminate(); }
    std::string allMessages() const {
        std::string s;
        for (const auto& t : messages.texts) s += t;
        return s;
    }
    FakeSimulation sim;
    std::unique_ptr<HostBridge> bridge;
    sysio::MessageCatcher messages;
    ControllerSide controller;
    std::unique_ptr<smsc::PktVirtualEthernet> iface;
};

}  // namespace bridge_test
