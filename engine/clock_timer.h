#pragma once
// Timers counted in ticks of the clock on clk_in. A model arms one through
// timer_control; when the count has passed, timer_callback's "signal" answers
// the next interval (0 stops). A rate change keeps the clock ticks still to go.
// ClockTimer counts in 32 bits; ClockTimer64 in 64 bits, handed to the
// scheduler in pieces of at most 2^30 clock ticks.

#include "engine/component_with_scheduler_access.h"
#include "framework/clock_signal.h"
#include "protocols/protocol_ports.h"
#include "trace/checkpoint_interfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestel {

using TimerCallbackPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerCallback;
using TimerCallback64Port = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerCallback64;
using TimerControl = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerControl;
using TimerControl64 = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerControl64;

template <class Count>
class BasicClockTimer;

// The scheduler timer's callback and the observer of the timer's clock.
template <class Count>
class BasicClockTimerCallback : public v0_scheduler::TimerCallback, public v0_scheduler::FrequencyObserver {
public:
    BasicClockTimerCallback(BasicClockTimer<Count>* owner, std::string name)
        : owner_(owner), name_(std::move(name)) {}
    ~BasicClockTimerCallback() override;

    const char* name() const override { return name_.c_str(); }
    uint64_t timerExpired() override;
    void frequencyChanged(v0_scheduler::FrequencySource* ignored) override;
    void frequencySourceDestroyed(v0_scheduler::FrequencySource* source) override;

    v0_scheduler::FrequencySource* source() const { return source_; }
    double cachedFrequency() const { return cachedFrequency_; }

private:
    friend class BasicClockTimer<Count>;
    BasicClockTimer<Count>* owner_;
    std::string name_;
    v0_scheduler::FrequencySource* source_ = nullptr;
    double cachedFrequency_ = 0.0;
};

template <class Count>
class BasicClockTimer : public ComponentWithSchedulerAccess, public cp::Serializable {
public:
    static constexpr bool kWide = sizeof(Count) == 8;
    // The largest count handed to the scheduler timer at once (64-bit form).
    static constexpr uint64_t kPiece = uint64_t(1) << 30;
    using CallbackPort = std::conditional_t<kWide, TimerCallback64Port, TimerCallbackPort>;
    using ControlPort = std::conditional_t<kWide, TimerControl64, TimerControl>;
    using Callback = BasicClockTimerCallback<Count>;

    BasicClockTimer(const std::string& name, SimulationContext* context);
    ~BasicClockTimer() override;

    virtual void cancel();
    virtual void set(Count ticks);
    virtual bool isSet();
    virtual Count remaining();

    // The remaining count in decimal, or "None" when unarmed; when armed, beside it under the
    // name with "_scheduler_ticks" appended, the scheduler ticks left of the present interval.
    void serialize(const char* name, cp::SerializationInterface& s) override;

    // Clock ticks of the present interval not yet handed to the scheduler (64-bit form).
    uint64_t pendingRemainder() const { return pending_; }
    v0_scheduler::Timer* schedulerTimer() const { return timer_.get(); }

private:
    friend class BasicClockTimerCallback<Count>;
    void setClock(v0_scheduler::FrequencySource* source);
    uint64_t toSchedulerTicks(uint64_t ticks) const {
        return convertTicksRounded(ticks, callback_->source_, scheduler_);
    }
    // Arms for `ticks`, cutting a 64-bit count into pieces.
    void arm(uint64_t ticks);
    void serializeState(const char* name, cp::SerializationInterface* s) {
        if (s) serialize(name, *s);
    }

    std::unique_ptr<v0_scheduler::Timer> timer_;
    std::unique_ptr<Callback> callback_;
    uint64_t pending_ = 0;

public:
    ClockSignal clk_in;
    CallbackPort timer_callback;
    ControlPort timer_control;
};

using ClockTimerCallback = BasicClockTimerCallback<uint32_t>;
using ClockTimer64Callback = BasicClockTimerCallback<uint64_t>;

class ClockTimer : public BasicClockTimer<uint32_t> {
public:
    using BasicClockTimer<uint32_t>::BasicClockTimer;
};

class ClockTimer64 : public BasicClockTimer<uint64_t> {
public:
    using BasicClockTimer<uint64_t>::BasicClockTimer;
};

extern template class BasicClockTimerCallback<uint32_t>;
extern template class BasicClockTimerCallback<uint64_t>;
extern template class BasicClockTimer<uint32_t>;
extern template class BasicClockTimer<uint64_t>;

} // namespace kestel
