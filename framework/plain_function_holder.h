#pragma once
// Optional plain-function callbacks of debug register descriptions: the function and the
// invoker of its form, both null when no function is given.
#include <cstdint>

namespace kestel {

template <class R, class... A>
class PlainFunctionHolder {
public:
    using Function = R (*)(A...);
    using Invoker = R (*)(Function, A...);

    PlainFunctionHolder() = default;
    PlainFunctionHolder(Function function) : function_(function), invoker_(function ? &invoke : nullptr) {}

    explicit operator bool() const { return function_ != nullptr; }
    Function function() const { return function_; }
    Invoker invoker() const { return invoker_; }
    // Only for a holder that has a function.
    R operator()(A... args) const { return invoker_(function_, args...); }

private:
    static R invoke(Function function, A... args) { return function(args...); }

    Function function_ = nullptr;
    Invoker invoker_ = nullptr;
};

// The three forms; in those with a flag only its low byte reaches the function.
template <class R> using Callback32Ptr = PlainFunctionHolder<R, uint32_t, uintptr_t>;
template <class R> using Callback32PtrFlag = PlainFunctionHolder<R, uint32_t, uintptr_t, uint8_t>;
template <class R> using CallbackPtrPtrFlag = PlainFunctionHolder<R, uintptr_t, uintptr_t, uint8_t>;

} // namespace kestel
