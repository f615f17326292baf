/*
 * Keeps observers in the order they were added, the first four slots in a fixed array and the rest
 * in a vector, and calls them when the byte changes or the object dies. depth_ counts the rounds
 * in progress. While it is above zero a removal just empties its slot, so indexes stay put, and
 * the outermost round closes the gaps at its end.
 */
#include "trace/observable_state.h"

namespace kestel {

template <class F> void ObservableState::notifyAll(F&& tell) {
    ++depth_;
    // Observers added during the round are not told about it.
    const uint64_t n = count_;
    for (uint64_t i = 0; i < n; ++i) {
        if (Observer* o = slot(i)) tell(o);
    }
    if (--depth_ == 0) compact();
}

void ObservableState::setValue(uint8_t v) {
    if (v == value_) return;
    value_ = v;
    notifyAll([v](Observer* o) { o->stateChanged(v); });
}

ObservableState::~ObservableState() {
    notifyAll([](Observer* o) { o->stateDestroyed(); });
}

void ObservableState::addObserver(Observer* observer) {
    if (count_ < kInline)
        inline_[count_] = observer;
    else
        overflow_.push_back(observer);
    ++count_;
}

void ObservableState::removeObserver(Observer* observer) {
    for (uint64_t i = 0; i < count_; ++i) {
        if (slot(i) == observer) {
            // One entry is cleared per call, so an observer added twice needs two removals.
            slot(i) = nullptr;
            break;
        }
    }
    if (depth_ == 0) compact();
}

uint64_t ObservableState::observerCount() const {
    uint64_t n = 0;
    for (uint64_t i = 0; i < count_; ++i)
        if ((i < kInline ? inline_[i] : overflow_[i - kInline]) != nullptr) ++n;
    return n;
}

void ObservableState::compact() {
    uint64_t out = 0;
    for (uint64_t i = 0; i < count_; ++i) {
        Observer* o = slot(i);
        // out never passes i, so an entry moves only into a slot already read: A, null, C becomes
        // A, C and count_ falls from 3 to 2.
        if (o) slot(out++) = o;
    }
    for (uint64_t i = out; i < count_ && i < kInline; ++i) inline_[i] = nullptr;
    overflow_.resize(out > kInline ? out - kInline : 0);
    count_ = out;
}

} // namespace kestel
