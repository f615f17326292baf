// A component that gives a display regular service in real time: its own host thread asks the
// scheduler, through an asynchronous signal, to call "gui_callback" on the simulation thread
// every "delay_ms" milliseconds; while the simulation is idle, the idle behaviour serves the
// same request.
#pragma once

#include "engine/async_signal.h"
#include "framework/component_base.h"
#include "framework/component_factory.h"
#include "framework/host_os.h"
#include "framework/port.h"
#include "protocols/protocol_ports.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kestel {

// The display's end answers "gui_callback"; unconnected, the call does nothing.
using GUIPollCallback = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__GUIPollCallback;

class GUIPoll : public Component, public TxRunnable {
public:
    // A shorter period would keep a host core busy without serving the display any better.
    static constexpr uint32_t kMinimumPeriodMs = 1;

    GUIPoll(const std::string& name, SimulationContext* context, const Params& params);
    ~GUIPoll() override;

    void run() override;

    uint32_t periodMs() const { return period_; }
    bool hasGui() const { return hasGui_; }
    bool threadRunning() const { return thread_.handle != nullptr; }

    GUIPollCallback gui_callback;

private:
    void init();
    void terminate();
    void idle();
    void served();  // the async signal's callback, on the simulation thread
    void stopThread();
    void callDisplay() {
        if (!gui_callback.gui_callback.isUnbound()) gui_callback.gui_callback();
    }

    uint32_t period_ = 50;
    bool hasGui_ = true;
    // Shared with the poll thread: whole loads and stores only.
    std::atomic<bool> requestPosted_{false};
    std::atomic<bool> pollPending_{false};
    std::atomic<bool> stopRequested_{false};
    HostEvent wake_{true, false};  // signalled only at stop, so a stop ends the current wait
    ThreadRecord thread_;
    std::unique_ptr<AsyncSignal> updateCallback_;
    AsyncControl post_;       // our end of the signal's control side
    AsyncCallback callback_;  // the signal calls this on the simulation thread
};

ComponentFactory* GUIPollFactory();

} // namespace kestel
