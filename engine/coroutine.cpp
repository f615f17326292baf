#include "engine/coroutine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(VP_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(VP_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace __cxxabiv1 {
struct __cxa_eh_globals;
extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept;
} // namespace __cxxabiv1

extern "C" {
void* vp_coro_switch(void** saveSp, void* loadSp, void* pass);
void* vp_coro_start(void** saveSp, void* stackTop, void* a, void* b, void (*entry)(void*, void*));
}

namespace kestel {

namespace {
// The run-time's exception state of this host thread, looked up once: the
// look-up goes through the dynamic TLS model and would dominate a switch.
thread_local void* tlsExceptionState __attribute__((tls_model("initial-exec"))) = nullptr;
} // namespace

struct CoroutineAccess {
    // Swaps the run-time's exception state: `from` keeps what is live now,
    // `to` gets back what it had when it was suspended.
    static void swapExceptionState(Coroutine* from, Coroutine* to) {
        void* state = tlsExceptionState;
        if (__builtin_expect(state == nullptr, 0)) tlsExceptionState = state = __cxxabiv1::__cxa_get_globals();
        auto* live = static_cast<Coroutine::ExceptionState*>(state);
        from->eh_ = *live;
        *live = to->eh_;
    }

    static void beforeSwitch(Coroutine* from, Coroutine* to, bool fromEnds) {
        swapExceptionState(from, to);
#if defined(VP_ASAN)
        __sanitizer_start_switch_fiber(fromEnds ? nullptr : &from->asanFakeStack_, to->stackBottom_,
                                       to->stackExtent_);
#endif
#if defined(VP_TSAN)
        if (!from->mapping_) from->tsanFiber_ = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(to->tsanFiber_, 0);
#endif
        (void)fromEnds;
    }

    // Runs in `self` right after it was resumed (or began) by `by`.
    static void afterSwitch(Coroutine* self, Coroutine* by) {
#if defined(VP_ASAN)
        const void* bottom = nullptr;
        size_t extent = 0;
        __sanitizer_finish_switch_fiber(self ? self->asanFakeStack_ : nullptr, &bottom, &extent);
        if (by && !by->mapping_) {
            by->stackBottom_ = bottom;
            by->stackExtent_ = extent;
        }
#endif
        (void)self;
        (void)by;
    }

    [[noreturn]] static void entry(void* fromArg, void* toArg) {
        auto* from = static_cast<Coroutine*>(fromArg);
        auto* self = static_cast<Coroutine*>(toArg);
        afterSwitch(nullptr, from);
        try {
            self->run();
        } catch (...) {
            std::fputs("uncaught exception in coroutine!\n", stderr);
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        std::fputs("coroutine finished with nowhere to go!\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
};

namespace {
size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

#if defined(VP_ASAN) || defined(VP_TSAN)
constexpr size_t kMinimumStack = 256 * 1024;
#else
constexpr size_t kMinimumStack = 64 * 1024;
#endif
} // namespace

Coroutine::Coroutine(const char* name, uint32_t stackSize) : stackSize_(stackSize), name_(name ? name : "") {
    if (stackSize_ == 0) return;
    const size_t page = pageSize();
    // A tiny request would overflow on the first deep call (printf alone takes
    // several KiB; sanitizer builds take far more), so the mapping has a floor.
    const size_t asked = std::max(static_cast<size_t>(stackSize_), kMinimumStack);
    const size_t usable = (asked + page - 1) / page * page;
    mappingSize_ = usable + page; // one guard page below the stack
    void* m = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED || mprotect(m, page, PROT_NONE) != 0) {
        const int err = errno;
        if (m != MAP_FAILED) munmap(m, mappingSize_);
        char msg[512];
        std::snprintf(msg, sizeof msg, "Coroutine::Coroutine(name=%s): cannot allocate a stack of %u bytes: %s",
                      name_.c_str(), stackSize_, std::strerror(err));
        throw std::runtime_error(msg);
    }
    mapping_ = m;
    stackBottom_ = static_cast<char*>(m) + page;
    stackExtent_ = usable;
    sp_ = static_cast<char*>(m) + mappingSize_; // page aligned, so 16-byte aligned
#if defined(VP_TSAN)
    tsanFiber_ = __tsan_create_fiber(0);
    __tsan_set_fiber_name(tsanFiber_, name_.c_str());
#endif
}

Coroutine::~Coroutine() {
#if defined(VP_TSAN)
    if (mapping_ && tsanFiber_) __tsan_destroy_fiber(tsanFiber_);
#endif
#if defined(VP_ASAN)
    // A coroutine dropped while suspended leaves its frames' redzones marked;
    // a later stack mapped at the same address would inherit them.
    if (mapping_) ASAN_UNPOISON_MEMORY_REGION(stackBottom_, stackExtent_);
#endif
    if (mapping_) munmap(mapping_, mappingSize_);
}

Coroutine* Coroutine::switchTo(Coroutine* from, Coroutine* to) {
    CoroutineAccess::beforeSwitch(from, to, false);
    auto* by = static_cast<Coroutine*>(vp_coro_switch(&from->sp_, to->sp_, from));
    CoroutineAccess::afterSwitch(from, by);
    return by;
}

Coroutine* Coroutine::start(Coroutine* from, Coroutine* to) {
    CoroutineAccess::beforeSwitch(from, to, false);
    auto* by = static_cast<Coroutine*>(
        vp_coro_start(&from->sp_, to->sp_, from, to, &CoroutineAccess::entry));
    CoroutineAccess::afterSwitch(from, by);
    return by;
}

void Coroutine::leaveFor(Coroutine* from, Coroutine* to) {
    CoroutineAccess::beforeSwitch(from, to, true);
    vp_coro_switch(&from->sp_, to->sp_, from);
    std::abort(); // never resumed
}

} // namespace kestel
