#include "engine/clock_timer.h"

#include "engine/control_behaviour.h"
#include "framework/kestel_control_protocol.h"

#include <charconv>
#include <limits>

namespace kestel {

namespace {

uint32_t answerZero32(void*) { return 0; }
uint64_t answerZero64(void*) { return 0; }

// A whole text of decimal digits that fits the count.
template <class Count>
bool parseCount(const std::string& text, Count& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (v > std::numeric_limits<Count>::max()) return false;
    out = static_cast<Count>(v);
    return true;
}

} // namespace

// ---------------------------------------------------------------- callback

template <class Count>
BasicClockTimerCallback<Count>::~BasicClockTimerCallback() {
    if (source_) source_->removeFrequencyObserver(this);
}

template <class Count>
uint64_t BasicClockTimerCallback<Count>::timerExpired() {
    BasicClockTimer<Count>& t = *owner_;
    if constexpr (BasicClockTimer<Count>::kWide) {
        uint64_t d = t.pending_;
        // While a remainder is pending the model is not asked.
        if (d == 0) d = t.timer_callback.signal();
        uint64_t piece = d;
        t.pending_ = 0;
        if (d > BasicClockTimer<Count>::kPiece) {
            t.pending_ = d - BasicClockTimer<Count>::kPiece;
            piece = BasicClockTimer<Count>::kPiece;
        }
        return t.toSchedulerTicks(piece);
    } else {
        return t.toSchedulerTicks(t.timer_callback.signal());
    }
}

template <class Count>
void BasicClockTimerCallback<Count>::frequencyChanged(v0_scheduler::FrequencySource*) {
    if (!source_) return;
    if (source_->getFrequency() == cachedFrequency_) return; // a NaN never compares equal
    BasicClockTimer<Count>& t = *owner_;
    const bool wasSet = t.isSet();
    Count r = 0;
    if (wasSet) {
        r = t.remaining(); // still counted at the old frequency
        t.cancel();
    }
    cachedFrequency_ = source_->getFrequency();
    if (wasSet) t.set(r);
}

template <class Count>
void BasicClockTimerCallback<Count>::frequencySourceDestroyed(v0_scheduler::FrequencySource*) {
    source_ = nullptr;
    owner_->cancel();
}

// ---------------------------------------------------------------- timer

template <class Count>
BasicClockTimer<Count>::BasicClockTimer(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context),
      callback_(std::make_unique<Callback>(this, getHierarchicalName())) {
    if (scheduler_) timer_.reset(scheduler_->newTimer(getHierarchicalName().c_str(), callback_.get()));
    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("timer_callback", &timer_callback);
    publishPeerPort("timer_control", &timer_control);
    clk_in.setClock.template bindMember<&BasicClockTimer::setClock>(this);
    // Unconnected, the timer never rearms itself.
    if constexpr (kWide)
        timer_callback.signal.bindDefault(nullptr, &answerZero64);
    else
        timer_callback.signal.bindDefault(nullptr, &answerZero32);
    timer_control.cancel.template bindMember<&BasicClockTimer::cancel>(this);
    timer_control.set.template bindMember<&BasicClockTimer::set>(this);
    timer_control.isSet.template bindMember<&BasicClockTimer::isSet>(this);
    timer_control.remaining.template bindMember<&BasicClockTimer::remaining>(this);
    using SerializeConnector = SlaveConnector<void(const char*, cp::SerializationInterface*)>;
    bindControl<SerializeConnector, &BasicClockTimer::serializeState>(this, "serializeState");
}

template <class Count>
BasicClockTimer<Count>::~BasicClockTimer() {
    clk_in.disconnectAll();
    timer_.reset();
    callback_.reset();
}

template <class Count>
void BasicClockTimer<Count>::arm(uint64_t ticks) {
    if constexpr (kWide) {
        pending_ = 0;
        if (ticks > kPiece) {
            pending_ = ticks - kPiece;
            ticks = kPiece;
        }
    }
    timer_->schedule(toSchedulerTicks(ticks));
}

template <class Count>
void BasicClockTimer<Count>::set(Count ticks) {
    if (!timer_) return;
    if (callback_->source_) {
        arm(ticks);
    } else if (ticks == 0) {
        timer_->schedule(0);
    } else {
        formatComponentMessage(0, "%s: set() called before setFrequency()\n", getHierarchicalName().c_str());
    }
}

template <class Count>
void BasicClockTimer<Count>::cancel() {
    pending_ = 0;
    if (timer_) timer_->cancel();
}

template <class Count>
bool BasicClockTimer<Count>::isSet() {
    return timer_ && timer_->isArmed();
}

template <class Count>
Count BasicClockTimer<Count>::remaining() {
    if (!callback_->source_ || !timer_) return 0;
    uint64_t r = scaledTicks(timer_->remainingTicks(), callback_->cachedFrequency_, scheduler_);
    if constexpr (kWide) r += pending_;
    return static_cast<Count>(r); // the 32-bit form answers the low 32 bits
}

template <class Count>
void BasicClockTimer<Count>::setClock(v0_scheduler::FrequencySource* source) {
    Callback& cb = *callback_;
    if (cb.source_) cb.source_->removeFrequencyObserver(&cb);
    cb.source_ = source;
    cb.frequencyChanged(source);
    if (source) source->addFrequencyObserver(&cb);
}

template <class Count>
void BasicClockTimer<Count>::serialize(const char* name, cp::SerializationInterface& s) {
    // The count in whole clock ticks loses where between two ticks the expiry falls, which a
    // divided clock's tick leaves wide open: the scheduler ticks left of the interval handed to
    // the scheduler keep it. A checkpoint written before they were saved restores from the count.
    const std::string exactName = std::string(name != nullptr ? name : "") + "_scheduler_ticks";
    std::string text;
    uint64_t exact = 0;
    const bool armed = s.isWriting() && isSet();
    if (s.isWriting()) {
        text = armed ? std::to_string(remaining()) : std::string("None");
        if (armed) exact = timer_->remainingTicks();
    }
    s.field(name, text);
    const bool withExact = name != nullptr && s.hasField(exactName.c_str()) && (armed || !s.isWriting());
    if (withExact) s.field(exactName.c_str(), exact);
    if (s.isWriting()) return;
    if (text == "None") {
        cancel();
        return;
    }
    Count ticks = 0;
    // A damaged value must not arm the timer with a made-up count: the restore is refused.
    if (!parseCount(text, ticks))
        s.refuse(name, "holds \"" + text + "\", neither \"None\" nor a tick count the timer can hold");
    if (withExact && timer_ && callback_->source_) {
        // The scheduler ticks count for as many clock ticks as the count holds (the rest is the
        // remainder of a 64-bit interval), unless the clock's rate or the time's resolution has
        // changed since, or the value is damaged: then the count alone decides.
        const uint64_t piece = scaledTicks(exact, callback_->cachedFrequency_, scheduler_);
        const bool fits = kWide ? piece <= ticks && piece <= kPiece : piece == ticks;
        if (fits) {
            pending_ = ticks - piece;
            timer_->schedule(exact);
            return;
        }
    }
    set(ticks);
}

template class BasicClockTimerCallback<uint32_t>;
template class BasicClockTimerCallback<uint64_t>;
template class BasicClockTimer<uint32_t>;
template class BasicClockTimer<uint64_t>;

} // namespace kestel
