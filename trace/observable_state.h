// A byte of state whose changes are pushed to observers.
#pragma once

#include <cstdint>
#include <vector>

namespace kestel {

class ObservableState {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void stateChanged(uint8_t value) = 0;
        virtual void stateDestroyed() = 0;
    };

    explicit ObservableState(uint8_t value = 0) : value_(value) {}
    ~ObservableState();
    ObservableState(const ObservableState&) = delete;
    ObservableState& operator=(const ObservableState&) = delete;

    uint8_t value() const { return value_; }
    void setValue(uint8_t v);

    void addObserver(Observer* observer);
    // Safe during a notification: the entry is emptied and compacted afterwards.
    void removeObserver(Observer* observer);
    uint64_t observerCount() const;

private:
    static constexpr uint64_t kInline = 4;
    Observer*& slot(uint64_t i) { return i < kInline ? inline_[i] : overflow_[i - kInline]; }
    template <class F> void notifyAll(F&& tell);
    void compact();

    uint8_t value_;
    uint64_t count_ = 0;
    Observer* inline_[kInline] = {};
    std::vector<Observer*> overflow_;
    uint32_t depth_ = 0;
};

} // namespace kestel
