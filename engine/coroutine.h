#pragma once
// A coroutine: a context with a stack of its own, run cooperatively on one host thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestel {

class Coroutine {
public:
    // A stack size of 0 makes a coroutine that stands for the host thread's own
    // context: it is never started, only switched away from and back to.
    // Throws std::runtime_error when the stack cannot be allocated.
    Coroutine(const char* name, uint32_t stackSize);
    virtual ~Coroutine();

    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // The body; it must never return (it ends by switching away for good).
    virtual void run() = 0;

    const char* name() const { return name_.c_str(); }
    uint32_t stackSize() const { return stackSize_; }

    // Suspends the calling context into `from` and resumes `to`. Returns, once
    // some later switch resumes `from`, the coroutine that switched into it.
    static Coroutine* switchTo(Coroutine* from, Coroutine* to);
    // Suspends the calling context into `from` like switchTo and begins `to` on
    // its fresh stack, where the entry calls to->run().
    static Coroutine* start(Coroutine* from, Coroutine* to);
    // A switch after which `from` is never resumed (its body has ended).
    [[noreturn]] static void leaveFor(Coroutine* from, Coroutine* to);

private:
    friend struct CoroutineAccess;

    // The language run-time's per-thread exception state: the chain of caught
    // exceptions and the uncaught count. Each coroutine keeps its own.
    struct ExceptionState {
        void* caught = nullptr;
        unsigned int uncaught = 0;
    };

    void* sp_ = nullptr;        // saved context while suspended
    void* mapping_ = nullptr;   // stack mapping including the guard page
    size_t mappingSize_ = 0;
    uint32_t stackSize_;
    std::string name_;
    ExceptionState eh_;
    // Sanitizer bookkeeping: the stack bounds of this context (learned on the
    // first switch away for a coroutine without its own stack) and the
    // sanitizers' own per-fiber handles.
    const void* stackBottom_ = nullptr;
    size_t stackExtent_ = 0;
    void* asanFakeStack_ = nullptr;
    void* tsanFiber_ = nullptr;
};

} // namespace kestel
