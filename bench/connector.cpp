// Cost of a behaviour call through a connector, against a bare indirect call.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "framework/connector.h"

namespace {

// Adds the int behind context to the argument. The benchmarks here set that int to 1, so an
// argument of 5 gives 6.
int implementation(void* context, int argument) {
    return argument + *static_cast<int*>(context);
}
// Reading the sequence number makes the result depend on the call id, so the id has to be really
// supplied: with a context of 1, argument 5 and sequence 7 give 5 + 1 + 1 = 7.
int callIdImplementation(void* context, const kestel::CallId* id, int argument) {
    return argument + *static_cast<int*>(context) + static_cast<int>(id->sequence & 1);
}

// Calls through the connector in a loop, once warmed up so that the invoker is resolved.
template <class Callable>
void measureCalls(benchmark::State& state, Callable& callable) {
    int argument = callable(0);
    // Taken after the warm-up call, so whatever that call allocates stays out of the reported
    // figure.
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        // Each result is the next argument, so a call cannot start its addition before the
        // previous one has delivered its value.
        argument = callable(argument);
        benchmark::DoNotOptimize(argument);
    }
    reportAllocations(state, before, "allocs/call");
}

void BM_BareIndirectCall(benchmark::State& state) {
    int context = 1;
    // The pointer itself is volatile: it is loaded again for every call, which keeps the compiler
    // from seeing the target and inlining it.
    int (*volatile function)(void*, int) = &implementation;
    auto bare = [&](int argument) { return function(&context, argument); };
    measureCalls(state, bare);
}
BENCHMARK(BM_BareIndirectCall);

void BM_SingleBinding(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> connector;
    connector.bind(&context, &implementation);
    measureCalls(state, connector);
}
BENCHMARK(BM_SingleBinding);

void BM_SingleBindingThroughChain(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> outer, forward, inner;
    // Only inner gets an implementation, so a call on outer has to get through both links to find
    // it.
    outer.connectTo(&forward);
    forward.connectTo(&inner);
    inner.bind(&context, &implementation);
    measureCalls(state, outer);
}
BENCHMARK(BM_SingleBindingThroughChain);

void BM_TwoBindings(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> connector;
    connector.bind(&context, &implementation);
    connector.bind(&context, &implementation);
    measureCalls(state, connector);
}
BENCHMARK(BM_TwoBindings);

// A line with two listeners and a logger.
void BM_ThreeBindings(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> connector;
    for (int i = 0; i < 3; ++i)
        connector.bind(&context, &implementation);
    measureCalls(state, connector);
}
BENCHMARK(BM_ThreeBindings);

void BM_CallIdLoop(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> connector;
    // One binding wants the call id and the other does not, so a single call has to serve both
    // signatures.
    connector.bindCallId(&context, &callIdImplementation);
    connector.bind(&context, &implementation);
    measureCalls(state, connector);
}
BENCHMARK(BM_CallIdLoop);

void BM_PeerGroupOfThree(benchmark::State& state) {
    int context = 1;
    kestel::PeerConnector<int(int)> a, b, c;
    a.bind(&context, &implementation);
    b.bind(&context, &implementation);
    c.bind(&context, &implementation);
    // a and c are joined only by way of b; the measured calls enter at a.
    a.connectTo(&b);
    b.connectTo(&c);
    measureCalls(state, a);
}
BENCHMARK(BM_PeerGroupOfThree);

class Targets : public kestel::TargetIterator {
public:
    std::vector<kestel::InvokeBase*> list;
    // The position lives in the caller's state, not in this object, so one Targets can serve any
    // number of iterations. With three entries, cursors 0, 1 and 2 yield a target each; at 3 the
    // answer is null and the cursor stays put.
    kestel::InvokeBase* next(kestel::TargetIterationState& state) override {
        return state.cursor < list.size() ? list[state.cursor++] : nullptr;
    }
};
class Provider : public kestel::ConnectionHandler {
public:
    std::shared_ptr<Targets> targets = std::make_shared<Targets>();
    // Hands out the same iterator each time, so a call costs a reference count update here rather
    // than an allocation.
    std::shared_ptr<kestel::TargetIterator> makeInvocationContext(kestel::InvokeBase*, bool& valid) override {
        valid = true;
        return targets;
    }
};

void BM_TargetedInvokeToThree(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> t1, t2, t3, forwarder;
    for (auto* t : {&t1, &t2, &t3})
        t->bind(&context, &implementation);
    Provider provider;
    // The list holds plain pointers and owns nothing; the connectors must outlive its use.
    provider.targets->list = {&t1, &t2, &t3};
    forwarder.handler = &provider;
    forwarder.bindForwarder();
    measureCalls(state, forwarder);
}
BENCHMARK(BM_TargetedInvokeToThree);

// The first call after a change: invalidation of a three-connector chain plus the rebind.
void BM_FirstCallAfterInvalidation(benchmark::State& state) {
    int context = 1;
    kestel::SlaveConnector<int(int)> outer, forward, inner;
    outer.connectTo(&forward);
    forward.connectTo(&inner);
    inner.bind(&context, &implementation);
    int argument = 0;
    for (auto _ : state) {
        // Being inside the timed loop, this makes every iteration a first call. measureCalls would
        // not do, as it warms up once and then times resolved calls.
        inner.invalidate();
        argument = outer(argument);
        benchmark::DoNotOptimize(argument);
    }
}
BENCHMARK(BM_FirstCallAfterInvalidation);

} // namespace
