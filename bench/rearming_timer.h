#pragma once
// A scheduler timer callback for a benchmark: it rearms its timer every period ticks for as
// long as the benchmark keeps running, then stops the scheduler.
#include "engine/standalone_scheduler.h"

#include <benchmark/benchmark.h>

#include <cstdint>

class RearmingTimer : public kestel::v0_scheduler::TimerCallback {
public:
    RearmingTimer(benchmark::State& state, kestel::StandaloneScheduler& scheduler, uint64_t period, const char* name)
        : state_(state), scheduler_(scheduler), period_(period), name_(name) {}
    const char* name() const override { return name_; }
    uint64_t timerExpired() override {
        if (state_.KeepRunning()) return period_;
        scheduler_.stopRequest();
        return 0;
    }

private:
    benchmark::State& state_;
    kestel::StandaloneScheduler& scheduler_;
    uint64_t period_;
    const char* name_;
};
