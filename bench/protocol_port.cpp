// Cost of a behaviour call through a generated port's abstract view, against a bare indirect
// call and a direct call of the same connector.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "protocols/protocol_ports.h"

namespace {

// Reads the same counter by three routes, a function pointer, a connected pair of ports and the
// caller port's abstract view, all timed by one shared loop. The call is passed in as a lambda, so
// only the route differs between the results.
struct Timer {
    uint32_t ticks = 1;
    uint32_t remaining() { return ticks; }
};

uint32_t remainingOf(void* context) { return static_cast<Timer*>(context)->ticks; }

template <class Call>
void measure(benchmark::State& state, Call&& call) {
    // One call before the count is read keeps any first-call allocation out of the result.
    benchmark::DoNotOptimize(call());
    const std::size_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(call());
    reportAllocations(state, before, "allocs/call");
}

void BM_BareIndirectCall(benchmark::State& state) {
    Timer timer;
    // The volatile pointer is reloaded for every call, so the compiler cannot inline the target.
    uint32_t (*volatile function)(void*) = &remainingOf;
    measure(state, [&] { return function(&timer); });
}
BENCHMARK(BM_BareIndirectCall);

struct Connected {
    Timer timer;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerControl caller, served;
    Connected() {
        // The binding keeps the address of this object's own timer, so a Connected must stay where
        // it was built.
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
