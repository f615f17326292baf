// Two or more drivers on one signal input: the input sees their wired OR, asserted while
// any driver asserts. A state-signal driver that asks the line's state hears the input's answer.
#include "framework/fan_in.h"
#include "protocols/signal.h"

#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

namespace kestel {

namespace {

template <class P>
class SignalOr : public FanInMerger {
public:
    Port* input(unsigned index) override {
        while (inputs_.size() <= index) {
            inputs_.emplace_back(this, static_cast<unsigned>(inputs_.size()));
            asserted_.push_back(false);
        }
        return &inputs_[index].port;
    }
    Port* output() override { return &out_; }

private:
    struct Input {
        Input(SignalOr* owner, unsigned index) : owner(owner), index(index) {
            port.setValue.template bindMember<&Input::set>(this);
            if constexpr (std::is_same_v<P, StateSignal>) port.getValue.template bindMember<&Input::get>(this);
        }
        void set(Signal::State s) { owner->update(index, s == Signal::Set); }
        Signal::State get() { return owner->out_.getValue(); }
        P port;
        SignalOr* owner;
        unsigned index;
    };

    void update(unsigned index, bool on) {
        asserted_[index] = on;
        bool any = false;
        for (bool a : asserted_) any = any || a;
        if (driven_ && any == level_) return;
        driven_ = true;
        level_ = any;
        out_.setValue(any ? Signal::Set : Signal::Clear);
    }

    std::deque<Input> inputs_;  // stable addresses: the ports are connected
    std::vector<bool> asserted_;
    P out_;
    bool driven_ = false;
    bool level_ = false;
};

const bool registered = [] {
    registerFanInMerger("Veyra::kestel.Signal", [] { return std::unique_ptr<FanInMerger>(new SignalOr<Signal>); });
    registerFanInMerger("Veyra::kestel.StateSignal",
                        [] { return std::unique_ptr<FanInMerger>(new SignalOr<StateSignal>); });
    return true;
}();

} // namespace

} // namespace kestel
