#pragma once
// Drop-in replacements for ClockTimer64 and ClockTimer that call the model's
// "signal" from a scheduler thread, so that the callback may wait for time or
// events (and so issue bus transactions). The next interval starts when the
// callback returns.

#include "engine/clock_timer.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"

#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

// A ClockTimer64, a SchedulerThread and a SchedulerThreadEvent: the timer's
// expiry notifies the event, the thread wakes and calls the model.
class Component__ClockTimerThread64 : public TableComponent {
public:
    Component__ClockTimerThread64(const std::string& name, kestel::SimulationContext* context,
                                  const kestel::Params& params);
    ~Component__ClockTimerThread64() override;
    static std::span<const kestel::PortDef<Component__ClockTimerThread64>> portTable();

    // timer_control, passed to the "timer" sub-instance.
    void cancel() { timerControl_.cancel(); }
    void set(uint64_t ticks) { timerControl_.set(ticks); }
    bool isSet() { return timerControl_.isSet(); }
    uint64_t remaining() { return timerControl_.remaining(); }

private:
    void configure(const kestel::Params& params);
    void init() { initStep(); }
    void reset(int32_t) { resetStep(); }
    void terminate() { destroyDexamAdapter(); }
    // The timer ran out: wake the thread; the thread rearms once the model has answered.
    uint64_t timerExpired();
    void threadProc(uint32_t id, void* data);

public:
    Tolv_Brisa_Orvel_Q5__TimerCallback64 timer_callback;
    Tolv_Brisa_Orvel_Q5__TimerControl64 timer_control;
    Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;

private:
    Tolv_Brisa_Orvel_Q5__SchedulerThreadControl threadControl_;
    Tolv_Brisa_Orvel_Q5__SchedulerThreadEventControl threadEventControl_;
    Tolv_Brisa_Orvel_Q5__TimerCallback64 timerCallback_;
    Tolv_Brisa_Orvel_Q5__TimerControl64 timerControl_;
};

// One ClockTimerThread64 with 32-bit counts.
class Component__ClockTimerThread : public TableComponent {
public:
    Component__ClockTimerThread(const std::string& name, kestel::SimulationContext* context,
                                const kestel::Params& params);
    ~Component__ClockTimerThread() override;
    static std::span<const kestel::PortDef<Component__ClockTimerThread>> portTable();

    // timer_control: counts widen to 64 bits; remaining answers the low 32 bits.
    void cancel();
    void set(uint32_t ticks);
    bool isSet();
    uint32_t remaining();

private:
    void configure(const kestel::Params& params);
    void init() { initStep(); }
    void reset(int32_t) { resetStep(); }
    void terminate() { destroyDexamAdapter(); }
    uint64_t signal64() { return timer_callback.signal(); }

    Component__ClockTimerThread64* timer_ = nullptr;

public:
    Tolv_Brisa_Orvel_Q5__TimerCallback timer_callback;
    Tolv_Brisa_Orvel_Q5__TimerControl timer_control;
    Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;

private:
    Tolv_Brisa_Orvel_Q5__TimerCallback64 timerCallback_;
};

const ComponentDef& clockTimerThread64Def();
const ComponentDef& clockTimerThreadDef();
kestel::ComponentFactory* ClockTimerThread64_ComponentFactoryClass();
kestel::ComponentFactory* ClockTimerThread_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
