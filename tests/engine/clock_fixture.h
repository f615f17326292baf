#pragma once
// A simulation with a clock tree: master -> div (1 MHz) -> consumers.

#include "engine/clock.h"
#include "engine/clock_timer.h"
#include "framework/kestel_control_protocol.h"
#include "fake_simulation.h"
#include "scheduler_fixtures.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clock_test {

using namespace kestel;

// Records every notification it receives; may run an action while notified.
struct Observer : v0_scheduler::FrequencyObserver {
    const char* name() const override { return "observer"; }
    void frequencyChanged(v0_scheduler::FrequencySource* s) override {
        ++changed;
        if (s) lastFrequency = s->getFrequency();
        if (onChange) onChange();
    }
    void frequencySourceDestroyed(v0_scheduler::FrequencySource*) override { ++destroyed; }
    int changed = 0;
    int destroyed = 0;
    double lastFrequency = -1.0;
    std::function<void()> onChange;
};

// Runs `fn` on the simulation thread once `ticks` scheduler ticks from now.
struct At {
    At(StandaloneScheduler& s, uint64_t ticks, std::function<void()> fn)
        : cb([this] {
              action();
              return uint64_t{0};
          }),
          action(std::move(fn)), timer(s.newTimer("at", &cb)) {
        timer->schedule(ticks);
    }
    sched_test::FnTimerCallback cb;
    std::function<void()> action;
    std::unique_ptr<v0_scheduler::Timer> timer;
};

struct ClockTree {
    FakeSimulation sim;
    StandaloneScheduler& scheduler = sim.control->scheduler();
    MasterClock master{"top:master", &sim};
    ClockDivider div{"top:div", &sim, 1000000, 1};
    ClockTree() { master.clk_out.connectTo(&div.clk_in); }
};

// A model on the ports of a clock timer of either width.
template <class Timer>
struct TimerModel {
    using Count = decltype(std::declval<Timer&>().remaining());
    static constexpr bool kWide = sizeof(Count) == 8;
    std::conditional_t<kWide, TimerCallback64Port, TimerCallbackPort> callback;
    std::conditional_t<kWide, TimerControl64, TimerControl> control;
    std::vector<uint64_t> firings; // scheduler ticks of each signal
    std::function<Count()> answer = [] { return Count{0}; };
    StandaloneScheduler* scheduler;

    TimerModel(Timer& timer, StandaloneScheduler& s) : scheduler(&s) {
        callback.signal.template bindMember<&TimerModel::signal>(this);
        timer.findPort("timer_callback")->connectTo(&callback);
        control.connectTo(timer.findPort("timer_control"));
    }
    Count signal() {
        firings.push_back(scheduler->currentTime());
        return answer();
    }
};

} // namespace clock_test
