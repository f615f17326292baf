// A device's end of a clock-timer sub-instance: the device lists the timer in its
// sub-instance table ({"timer", kestel::newClockTimerFactory, {}, {}}) and wires its clock in
// its connection table ({"self.clk_in", "timer.clk_in"}); attach joins the timer's private
// ports, and the device arms and cancels through this object.
#pragma once

#include "engine/clock_timer.h"
#include "framework/component_base.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kestel {

class DeviceTimer {
public:
    // Tick is uint32_t D::f(): called at expiry, it answers the ticks to the next expiry (0: stop).
    template <auto Tick, class D>
    void attach(D* owner, ComponentBase* timer) {
        callback_.signal.template bindMember<Tick>(owner);
        connect(timer);
    }
    void set(uint32_t ticks) {
        if (!control_.set.isUnbound()) control_.set(ticks);
    }
    void cancel() {
        if (!control_.cancel.isUnbound()) control_.cancel();
    }
    bool isSet() { return !control_.isSet.isUnbound() && control_.isSet(); }
    uint32_t remaining() { return control_.remaining.isUnbound() ? 0 : control_.remaining(); }
    // Saves or restores the timer through the clock timer's own checkpoint: the ticks left, or
    // "None" when it is not armed, and where between two clock ticks it expires.
    void serialize(const char* name, cp::SerializationInterface& s) {
        if (serializeState_ != nullptr && !serializeState_->isUnbound()) {
            (*serializeState_)(name, &s);
            return;
        }
        std::string text = isSet() ? std::to_string(remaining()) : std::string("None");
        s.field(name, text);
        if (s.isWriting()) return;
        char* end = nullptr;
        const unsigned long long ticks = std::strtoull(text.c_str(), &end, 10);
        if (text == "None" || text.empty() || *end != '\0' || ticks > 0xFFFFFFFFull)
            cancel();
        else
            set(static_cast<uint32_t>(ticks));
    }
    // The device's ends of the timer's ports, for a device that publishes them so that a
    // parent can join a handler of its own to the expiry.
    TimerCallbackPort& callbackPort() { return callback_; }
    TimerControl& controlPort() { return control_; }

private:
    using SerializeState = SlaveConnector<void(const char*, cp::SerializationInterface*)>;
    void connect(ComponentBase* timer) {
        if (timer == nullptr) return;
        timer->findPort("timer_callback")->connectTo(&callback_);
        control_.connectTo(timer->findPort("timer_control"));
        if (Port* control = timer->findPort("$control"))
            serializeState_ = dynamic_cast<SerializeState*>(control->findBehaviour("serializeState"));
    }
    TimerCallbackPort callback_;
    TimerControl control_;
    SerializeState* serializeState_ = nullptr;
};

} // namespace kestel
