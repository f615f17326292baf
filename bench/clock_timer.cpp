// A peripheral-style periodic clock timer: the cost of one firing including the
// dispatch of the model's callback, beside a bare scheduler timer in the same run.

#include "engine/clock.h"
#include "engine/clock_timer.h"
#include "engine/clock_timer_thread.h"
#include "framework/kestel_control_protocol.h"
#include "tests/engine/fake_simulation.h"

#include "bench/rearming_timer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace kestel;

namespace {

// Baseline: the scheduler timer alone, rearmed by its callback's answer.
void BM_BareSchedulerTimerPeriodic(benchmark::State& state) {
    FakeSimulation sim;
    StandaloneScheduler& s = sim.control->scheduler();
    RearmingTimer cb(state, s, 1000000, "bare");
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("bare", &cb));
    t->schedule(1000000);
    s.go();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSchedulerTimerPeriodic);

// The model of a peripheral: its callback answers the period until the run is over.
template <class Count>
struct Peripheral {
    using CallbackPort = std::conditional_t<sizeof(Count) == 8, TimerCallback64Port, TimerCallbackPort>;
    using ControlPort = std::conditional_t<sizeof(Count) == 8, TimerControl64, TimerControl>;
    benchmark::State* state;
    StandaloneScheduler* scheduler;
    CallbackPort callback;
    ControlPort control;
    Count signal() {
        if (state->KeepRunning()) return 1;
        scheduler->stopRequest();
        return 0;
    }
    Peripheral(benchmark::State& st, StandaloneScheduler& s, ComponentBase& timer) : state(&st), scheduler(&s) {
        callback.signal.template bindMember<&Peripheral::signal>(this);
        timer.findPort("timer_callback")->connectTo(&callback);
        control.connectTo(timer.findPort("timer_control"));
    }
};

// A 1 MHz clock behind a master clock; the timer fires every clock tick.
template <class Timer, class Count>
void BM_ClockTimerPeriodic(benchmark::State& state) {
    FakeSimulation sim;
    StandaloneScheduler& s = sim.control->scheduler();
    MasterClock master("top:master", &sim);
    ClockDivider div("top:div", &sim, 1000000, 1);
    Timer timer("top:timer", &sim);
    master.clk_out.connectTo(&div.clk_in);
    div.clk_out.connectTo(&timer.clk_in);
    Peripheral<Count> model(state, s, timer);
    model.control.set(1);
    s.go();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_ClockTimerPeriodic, ClockTimer, uint32_t);
BENCHMARK_TEMPLATE(BM_ClockTimerPeriodic, ClockTimer64, uint64_t);

// The same through the timer-thread component: each firing wakes its thread.
void BM_ClockTimerThread64Periodic(benchmark::State& state) {
    FakeSimulation sim;
    StandaloneScheduler& s = sim.control->scheduler();
    MasterClock master("top:master", &sim);
    ClockDivider div("top:div", &sim, 1000000, 1);
    Tolv_Brisa_Orvel_Q5_NMS::Component__ClockTimerThread64 timer("top:timer", &sim, {});
    master.clk_out.connectTo(&div.clk_in);
    div.clk_out.connectTo(timer.findPort("clk_in"));
    auto& control = static_cast<KestelControlProtocol&>(*timer.findPort("$control"));
    control.init();
    Peripheral<uint64_t> model(state, s, timer);
    model.control.set(1);
    s.go();
    control.terminate();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockTimerThread64Periodic);

// A rate change at the root of M chained dividers with N armed timers at the end.
void BM_RateChangeCascade(benchmark::State& state) {
    FakeSimulation sim;
    MasterClock master("top:master", &sim);
    std::vector<std::unique_ptr<ClockDivider>> chain;
    ClockSignal* upstream = &master.clk_out;
    for (int64_t i = 0; i < state.range(0); ++i) {
        chain.push_back(std::make_unique<ClockDivider>("top:div", &sim, 1000000, 1));
        upstream->connectTo(&chain.back()->clk_in);
        upstream = &chain.back()->clk_out;
        if (i > 0) chain.back()->setRate(1, 1);
    }
    std::vector<std::unique_ptr<ClockTimer>> timers;
    for (int64_t i = 0; i < state.range(1); ++i) {
        timers.push_back(std::make_unique<ClockTimer>("top:timer", &sim));
        upstream->connectTo(&timers.back()->clk_in);
        timers.back()->set(1000);
    }
    uint64_t mul = 1000000;
    for (auto _ : state) {
        mul = mul == 1000000 ? 2000000 : 1000000;
        chain.front()->setRate(mul, 1);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_RateChangeCascade)->Args({1, 1})->Args({4, 16})->Args({1, 256});

} // namespace
