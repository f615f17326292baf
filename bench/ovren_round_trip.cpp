// One synchronous instance_ping between two in-process instances through the
// stand-in core library (warm: both registered, the router's maps built):
// encode, route with id mapping, decode, answer, route back, wake the waiter.
// The baseline hands the same request straight to the receiver's function
// decoder and keeps the response, which is the part that no router can save.
#include <benchmark/benchmark.h>

#include "ovren/core/ovren_core_connection.h"
#include "ovren/instance/ovren_instance.h"

using namespace ovren::r0master;

namespace {

struct Sink : OvrenInterface {
    uint64_t words = 0;
    int32_t ovrenHandleMessage(const uint64_t* m) override {
        words += ovrenMessageLength(m);
        return E_ok;
    }
    void* obtainInterface(void*, void*) override { return nullptr; }
};

void BM_OvrenPingThroughCore(benchmark::State& state) {
    OvrenCoreConnection* connection = obtainOvrenCoreConnection();
    if (!connection) {
        state.SkipWithError("libOvrenCore.so not found");
        return;
    }
    {
        OvrenInstance a(connection, "bench.a", 0, nullptr);
        OvrenInstance b(connection, "bench.b", 0, nullptr);
        const uint64_t target = b.getInstId();
        uint64_t echoed = 0;
        for (auto _ : state) {
            a.getReturningAdapter().call(
                target, "instance_ping", [](U64JsonObjectHandle& p) { p.add("payload").writeU64(5); },
                [&](U64JsonReader& r) { echoed += r.readU64(); });
        }
        benchmark::DoNotOptimize(echoed);
    }
    delete connection;
}
BENCHMARK(BM_OvrenPingThroughCore);

void BM_OvrenPingDecoderOnly(benchmark::State& state) {
    OvrenInstance b(nullptr, "", 0, nullptr);
    Sink sink;
    OvrenFunctionDecoder& decoder = *b.getReceiveInterface();
    decoder.setRemoteOvrenInterface(&sink);
    for (auto _ : state) {
        U64JsonBuffer request;
        {
            U64JsonMessageHandle m = U64JsonWriter(request).openRequest(0x200000001ull, 3, "instance_ping");
            m.params().add("instId").writeU64(3);
            m.params().add("payload").writeU64(5);
        }
        decoder.ovrenHandleMessage(request.data());
    }
    benchmark::DoNotOptimize(sink.words);
}
BENCHMARK(BM_OvrenPingDecoderOnly);

} // namespace
