#include "engine/clock.h"

#include "engine/control_behaviour.h"
#include "framework/kestel_control_protocol.h"

#include <cmath>
#include <ostream>

namespace kestel {

// ---------------------------------------------------------------- observers

FrequencySourceWithObservers::~FrequencySourceWithObservers() {
    destroying_ = true;
    while (!observers_.empty()) {
        auto first = observers_.begin();
        v0_scheduler::FrequencyObserver* o = *first;
        o->frequencySourceDestroyed(this);
        // The observer may already have left during its call.
        observers_.erase(o);
    }
}

void FrequencySourceWithObservers::addFrequencyObserver(v0_scheduler::FrequencyObserver* observer) {
    if (!observer || destroying_) return;
    observers_.insert(observer);
}

void FrequencySourceWithObservers::removeFrequencyObserver(v0_scheduler::FrequencyObserver* observer) {
    auto it = observers_.find(observer);
    if (it == observers_.end()) return;
    if (it == cursor_) ++cursor_;
    observers_.erase(it);
}

void FrequencySourceWithObservers::notifyFrequencyObservers() {
    cursor_ = observers_.begin();
    while (cursor_ != observers_.end()) {
        v0_scheduler::FrequencyObserver* o = *cursor_;
        ++cursor_;
        o->frequencyChanged(this);
    }
}

// ---------------------------------------------------------------- multiplier

FrequencyMultiplier::~FrequencyMultiplier() {
    if (input_) input_->removeFrequencyObserver(this);
}

void FrequencyMultiplier::frequencyChanged(v0_scheduler::FrequencySource*) {
    const double old = output_;
    output_ = input_ ? input_->getFrequency() * factor_ : 0.0;
    // A NaN on either side compares unequal, so it counts as a change.
    if (!(output_ == old)) notifyFrequencyObservers();
}

void FrequencyMultiplier::frequencySourceDestroyed(v0_scheduler::FrequencySource*) {
    input_ = nullptr;
    frequencyChanged(nullptr);
}

void FrequencyMultiplier::takeInput(v0_scheduler::FrequencySource* source) {
    if (input_) input_->removeFrequencyObserver(this);
    if (source) source->addFrequencyObserver(this);
    input_ = source;
    frequencyChanged(source);
}

// ---------------------------------------------------------------- master clock

MasterClock::MasterClock(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context),
      source_(std::make_unique<FrequencyConstant1Hz>(getHierarchicalName())) {
    publishPeerPort("clk_out", &clk_out);
    clk_out.getClock.bindMember<&MasterClock::getClock>(this);
    clk_out.rateInHz.bindMember<&MasterClock::rateInHz>(this);
    clk_out.currentTicks.bindMember<&MasterClock::currentTicks>(this);
    clk_out.portConnectionChanging.bindMember<&MasterClock::withdraw>(this);
    clk_out.portConnectionChanged.bindMember<&MasterClock::announce>(this);
    bindControl<SlaveConnector<void(int32_t)>, &MasterClock::reset>(this, "reset");
}

MasterClock::~MasterClock() {
    clk_out.disconnectAll();
    clk_out.portConnectionChanging.unbindMember<&MasterClock::withdraw>(this);
    clk_out.portConnectionChanged.unbindMember<&MasterClock::announce>(this);
    source_.reset();
}

void MasterClock::announce() { clk_out.setClock(source_.get()); }
void MasterClock::withdraw() { clk_out.setClock(nullptr); }

void MasterClock::reset(int32_t) {
    withdraw();
    announce();
}

uint64_t MasterClock::currentTicks() {
    return scheduler_ ? scaledTicks(scheduler_->currentTime(), 1.0, scheduler_) : 0;
}

// ---------------------------------------------------------------- divider

ClockDivider::ClockDivider(const std::string& name, SimulationContext* context, uint64_t mul, uint64_t div)
    : ComponentWithSchedulerAccess(name, context),
      multiplier_(std::make_unique<FrequencyMultiplier>(getHierarchicalName(), 1.0)) {
    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("clk_out", &clk_out);
    publishPeerPort("rate", &rate);
    clk_in.setClock.bindMember<&ClockDivider::setClock>(this);
    clk_out.getClock.bindMember<&ClockDivider::getClock>(this);
    clk_out.rateInHz.bindMember<&ClockDivider::rateInHz>(this);
    clk_out.currentTicks.bindMember<&ClockDivider::currentTicks>(this);
    clk_out.portConnectionChanging.bindMember<&ClockDivider::withdraw>(this);
    clk_out.portConnectionChanged.bindMember<&ClockDivider::announce>(this);
    rate.set.bindMember<&ClockDivider::set32>(this);
    rate.set64.bindMember<&ClockDivider::setRate>(this);
    bindControl<SlaveConnector<void(int32_t)>, &ClockDivider::reset>(this, "reset");
    setRate(mul, div);
}

ClockDivider::~ClockDivider() {
    clk_in.disconnectAll();
    clk_out.disconnectAll();
    clk_out.portConnectionChanging.unbindMember<&ClockDivider::withdraw>(this);
    clk_out.portConnectionChanged.unbindMember<&ClockDivider::announce>(this);
    multiplier_.reset();
}

void ClockDivider::announce() { clk_out.setClock(multiplier_.get()); }
void ClockDivider::withdraw() { clk_out.setClock(nullptr); }

void ClockDivider::reset(int32_t) {
    withdraw();
    announce();
}

void ClockDivider::setRate(uint64_t mul, uint64_t div) {
    if (div == 0) {
        if (mul != 0)
            formatComponentMessage(0,
                                   "%s: ClockDivider::setRate(mul=%llu, div=0): div=0 implies inifinite frequency "
                                   "which is not supported. Generating 0 Hz clock.\n",
                                   getHierarchicalName().c_str(), static_cast<unsigned long long>(mul));
        else
            formatComponentMessage(0,
                                   "%s: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not "
                                   "supported. Generating 0 Hz clock.\n",
                                   getHierarchicalName().c_str());
        mul = 0;
        div = 1;
    }
    const double factor = static_cast<double>(mul) / static_cast<double>(div);
    if (factor == multiplier_->factor()) return;
    multiplier_->setFactor(factor);
    multiplier_->frequencyChanged(multiplier_->input());
}

v0_scheduler::FrequencySource* ClockDivider::getClock() {
    // Pulls the clock for a consumer that asks before any announcement reached us.
    if (multiplier_->getFrequency() <= 0.0) multiplier_->takeInput(clk_in.getClock());
    const double f = multiplier_->getFrequency();
    if (f < 0.0)
        warning() << "Clock port " << clk_in.getHierarchicalName() << " is connected to a clock signal of frequency "
                  << f << " less than 0Hz" << std::endl;
    return multiplier_.get();
}

uint64_t ClockDivider::currentTicks() {
    return scheduler_ ? scaledTicks(scheduler_->currentTime(), multiplier_->getFrequency(), scheduler_) : 0;
}

} // namespace kestel
