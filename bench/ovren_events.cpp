// One OVREN_SIMULATION_TIME_EVENT to one subscriber through the stand-in core
// library (warm: instances registered, the stream made; asynchronous, so the
// router delivers the notification inline to the in-process subscriber).
// Baselines: the same notification sent straight through the adapter, which is
// what the stream adds its bookkeeping to; and a notification with no stream,
// which must cost next to nothing.
#include <benchmark/benchmark.h>

#include "ovren/addons/ovren_instance_event.h"
#include "ovren/addons/ovren_instance_simulation_time.h"
#include "ovren/core/ovren_core_connection.h"
#include "ovren/instance/ovren_instance.h"

using namespace ovren::r0master;

namespace {

// The engine instance sends the time event and the client receives it, both over one connection
// that this struct owns. When no connection is obtained, the constructor returns early and every
// pointer stays null, so each benchmark checks connection before it touches the rest.
struct Bench {
    OvrenCoreConnection* connection = obtainOvrenCoreConnection();
    std::unique_ptr<OvrenInstance> engine, client;
    std::unique_ptr<OvrenInstanceEvent> events;
    std::unique_ptr<OvrenInstanceSimulationTime> time;
    uint64_t received = 0;

    Bench() {
        if (!connection) return;
        engine = std::make_unique<OvrenInstance>(connection, "framework.SimulationEngine", 0, nullptr);
        events = std::make_unique<OvrenInstanceEvent>(engine.get());
        time = std::make_unique<OvrenInstanceSimulationTime>(engine.get(), events.get());
        // Fixed answers, 1 tick at 1000 Hz and not running, the same values the hand-written
        // notification below puts in TICKS, TICK_HZ and RUNNING.
        time->setGetOperation([](uint64_t& t, uint64_t& hz, bool& r) {
            t = 1;
            hz = 1000;
            r = false;
            return int32_t(E_ok);
        });
        client = std::make_unique<OvrenInstance>(connection, "bench.client", 0, nullptr);
        // The callback captures this, so a Bench must stay at one address while its client lives.
        client->addEventCallback("ec_OVREN_SIMULATION_TIME_EVENT", "bench", "B",
                                 [this](uint64_t, const OvrenInstance::EventFields&, uint64_t, uint64_t, bool,
                                        std::string&) {
                                     ++received;
                                     return int32_t(E_ok);
                                 });
    }
    // Members are destroyed only after this body has run, which would be after the connection is
    // deleted. The resets make the instances go first, while their connection still exists.
    ~Bench() {
        client.reset();
        events.reset();
        time.reset();
        engine.reset();
        delete connection;
    }
    // Needs a non-null client, so call it only after the connection check. The null last argument
    // means the call's result is not read here.
    void subscribe() {
        client->getReturningAdapter().call(1, "eventStream_create", [&](U64JsonObjectHandle& p) {
            p.add("evSrcId").writeU64(1);
            p.add("ecInstId").writeU64(client->getInstId());
        }, nullptr);
    }
};

void BM_OvrenTimeEventOneStream(benchmark::State& state) {
    Bench b;
    if (!b.connection) return state.SkipWithError("libOvrenCore.so not found");
    b.subscribe();
    for (auto _ : state) b.time->notifySimulationTimeEvent(0);
    benchmark::DoNotOptimize(b.received);
}
BENCHMARK(BM_OvrenTimeEventOneStream);

// Makes no subscribe call: the message is addressed to the client's own id, and the callback
// registered under the same event name counts it.
void BM_OvrenSameNotificationByHand(benchmark::State& state) {
    Bench b;
    if (!b.connection) return state.SkipWithError("libOvrenCore.so not found");
    const uint64_t to = b.client->getInstId();
    for (auto _ : state)
        b.engine->getReturningAdapter().notify(to, "ec_OVREN_SIMULATION_TIME_EVENT", [](U64JsonObjectHandle& p) {
            p.add("time").writeU64(1);
            U64JsonObjectHandle f = p.add("fields").openObject();
            f.add("TICKS").writeU64(1);
            f.add("TICK_HZ").writeU64(1000);
            f.add("RUNNING").writeBool(false);
            // f stays in scope until the lambda ends, so it is closed by hand before the outer
            // object gets its next members.
            f.close();
            p.add("esId").writeU64(0);
            p.add("sInstId").writeU64(1);
        });
    benchmark::DoNotOptimize(b.received);
}
BENCHMARK(BM_OvrenSameNotificationByHand);

void BM_OvrenTimeEventNoStream(benchmark::State& state) {
    Bench b;
    if (!b.connection) return state.SkipWithError("libOvrenCore.so not found");
    for (auto _ : state) b.time->notifySimulationTimeEvent(0);
}
BENCHMARK(BM_OvrenTimeEventNoStream);

} // namespace
