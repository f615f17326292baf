// Cost of a behaviour call through a generated port's abstract view, against a bare indirect
// call and a direct call of the same connector.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "protocols/protocol_ports.h"

namespace {

std::atomic<uint64_t> allocations{0};

struct Timer {
    uint32_t ticks = 1;
    uint32_t remaining() { return ticks; }
};

uint32_t remainingOf(void* context) { return static_cast<Timer*>(context)->ticks; }

template <class Call>
void measure(benchmark::State& state, Call&& call) {
    benchmark::DoNotOptimize(call());
    const uint64_t before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(call());
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_BareIndirectCall(benchmark::State& state) {
    Timer timer;
    uint32_t (*volatile function)(void*) = &remainingOf;
    measure(state, [&] { return function(&timer); });
}
BENCHMARK(BM_BareIndirectCall);

struct Connected {
    Timer timer;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerControl caller, served;
    Connected() {
        served.remaining.bindMember<&Timer::remaining>(&timer);
        caller.connectTo(&served);
    }
};

void BM_ConnectorCall(benchmark::State& state) {
    Connected ports;
    measure(state, [&] { return ports.caller.remaining(); });
}
BENCHMARK(BM_ConnectorCall);

void BM_AbstractViewCall(benchmark::State& state) {
    Connected ports;
    protocol_TimerControl* volatile view = ports.caller.getAbstractInterface();
    measure(state, [&] { return view->remaining(); });
}
BENCHMARK(BM_AbstractViewCall);

} // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
