// The common base of the host bridge's back ends: the worker thread that talks to the host, the
// queue of frames from the host, and their delivery on the simulation thread, where they leave
// through the bridge's port.
#pragma once

#include "engine/async_signal.h"
#include "host/bridge/ethernet_frame.h"
#include "host/bridge/frame_ring.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class TableComponent;

namespace kestel {

class VEPBackend {
public:
    // Nothing runs until startThread.
    VEPBackend(const std::string& name, TableComponent& owner, VirtualEthernet& port, uint32_t state);
    virtual ~VEPBackend();
    VEPBackend(const VEPBackend&) = delete;
    VEPBackend& operator=(const VEPBackend&) = delete;

    // The worker loop: polls until asked to stop; returns the stop flag.
    virtual bool run();
    // Hands one frame from the simulation to the host; true when accepted.
    virtual bool send(const uint8_t* data, uint32_t length, uint32_t& written) = 0;
    // Waits a while for host activity and queues what arrives.
    virtual void pollOnce() = 0;
    // Rebuilds the host side before a new worker starts.
    virtual void restart() {}
    // Makes a waiting pollOnce return early.
    virtual void wake() {}
    // Prepares the host side.
    virtual bool init() { return true; }
    virtual uint64_t queryStateBits(uint32_t selector) {
        (void)selector;
        return 0;
    }
    // The active host-port forwardings, "hostPort=guestAddress:port" joined by ","; only the
    // user-mode back end has any.
    virtual std::string activeForwardings() const { return {}; }

    // Stops a running worker (emptying the queue), restarts the host side, starts a new worker.
    void startThread();
    // Stops the worker; true when one was running.
    bool stopThread();
    bool running() const { return worker_.joinable(); }

    uint32_t stateWord() const { return state_; }
    void setStateWord(uint32_t state) { state_ = state; }
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }

    // The owner's instance path without its first element, and ": ".
    std::string messagePrefix() const;
    // A message to the owner's stream of that level, after the prefix.
    void message(int severity, const std::string& text) const;

    // Worker side: queues a frame from the host and asks for its delivery. False when the
    // queue refuses it (empty, too long, full): the frame is dropped.
    bool queueReceived(const uint8_t* data, uint32_t length);

    // Simulation side: hands every queued frame to the port (dropped while nothing is
    // connected). The "async" signal's callback.
    void deliver();

    FrameRing& receiveQueue() { return rx_; }
    TableComponent& owner() const { return owner_; }
    VirtualEthernet& port() const { return port_; }

private:
    void joinWorker();

    TableComponent& owner_;
    VirtualEthernet& port_;
    std::thread worker_;
    uint32_t state_;
    FrameRing rx_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<AsyncSignal> async_;
    AsyncControl asyncControl_;
    AsyncCallback asyncCallback_;
};

}  // namespace kestel
