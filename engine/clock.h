#pragma once
// Simulated clocks: a tree of frequency sources rooted in a MasterClock (a
// constant 1 Hz), scaled by ClockDividers and watched by the components that
// count in clock ticks. A rate change runs depth first through the observers
// inside the call that made it.

#include "engine/component_with_scheduler_access.h"
#include "framework/clock_signal.h"
#include "protocols/protocol_ports.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace kestel {

// Peer calls "set"(u32 mul, u32 div) and "set64"(u64 mul, u64 div).
using ClockRateControl = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockRateControl;

// Keeps the observers of a source, ordered by pointer. An observer may remove
// itself or another observer while it is being notified.
class FrequencySourceWithObservers : public v0_scheduler::FrequencySource {
public:
    FrequencySourceWithObservers() : cursor_(observers_.end()) {}
    ~FrequencySourceWithObservers() override;
    FrequencySourceWithObservers(const FrequencySourceWithObservers&) = delete;
    FrequencySourceWithObservers& operator=(const FrequencySourceWithObservers&) = delete;

    void addFrequencyObserver(v0_scheduler::FrequencyObserver* observer) override;
    void removeFrequencyObserver(v0_scheduler::FrequencyObserver* observer) override;
    virtual void notifyFrequencyObservers();

    size_t observerCount() const { return observers_.size(); }

private:
    std::set<v0_scheduler::FrequencyObserver*> observers_;
    std::set<v0_scheduler::FrequencyObserver*>::iterator cursor_;
    bool destroying_ = false;
};

class FrequencyConstant1Hz : public FrequencySourceWithObservers {
public:
    explicit FrequencyConstant1Hz(std::string name) : name_(std::move(name)) {}
    const char* name() const override { return name_.c_str(); }
    double getFrequency() const override { return 1.0; }

private:
    std::string name_;
};

// Its input's frequency times a factor; watches the input, does not own it.
class FrequencyMultiplier : public FrequencySourceWithObservers, public v0_scheduler::FrequencyObserver {
public:
    FrequencyMultiplier(std::string name, double factor) : name_(std::move(name)), factor_(factor) {}
    ~FrequencyMultiplier() override;

    const char* name() const override { return name_.c_str(); }
    double getFrequency() const override { return output_; }
    void frequencyChanged(v0_scheduler::FrequencySource* ignored) override;
    void frequencySourceDestroyed(v0_scheduler::FrequencySource* source) override;

    v0_scheduler::FrequencySource* input() const { return input_; }
    double factor() const { return factor_; }
    void setFactor(double factor) { factor_ = factor; }
    // Leaves the old input's observers, joins the new one's and recomputes.
    void takeInput(v0_scheduler::FrequencySource* source);

private:
    std::string name_;
    v0_scheduler::FrequencySource* input_ = nullptr;
    double output_ = 0.0;
    double factor_;
};

// The root of a clock tree: a constant 1 Hz on clk_out.
class MasterClock : public ComponentWithSchedulerAccess {
public:
    MasterClock(const std::string& name, SimulationContext* context);
    ~MasterClock() override;

    v0_scheduler::FrequencySource* source() const { return source_.get(); }

private:
    void announce();
    void withdraw();
    void reset(int32_t level);
    v0_scheduler::FrequencySource* getClock() { return source_.get(); }
    double rateInHz() { return source_->getFrequency(); }
    uint64_t currentTicks();

    std::unique_ptr<FrequencyConstant1Hz> source_;

public:
    ClockSignal clk_out;
};

// clk_out runs at clk_in times mul / div; the rate port changes the ratio.
class ClockDivider : public ComponentWithSchedulerAccess {
public:
    ClockDivider(const std::string& name, SimulationContext* context, uint64_t mul, uint64_t div);
    ~ClockDivider() override;

    void setRate(uint64_t mul, uint64_t div);
    FrequencyMultiplier& multiplier() { return *multiplier_; }

private:
    void announce();
    void withdraw();
    void reset(int32_t level);
    void setClock(v0_scheduler::FrequencySource* source) { multiplier_->takeInput(source); }
    v0_scheduler::FrequencySource* getClock();
    double rateInHz() { return multiplier_->getFrequency(); }
    uint64_t currentTicks();
    void set32(uint32_t mul, uint32_t div) { setRate(mul, div); }

    std::unique_ptr<FrequencyMultiplier> multiplier_;

public:
    ClockSignal clk_in;
    ClockSignal clk_out;
    ClockRateControl rate;
};

} // namespace kestel
