// The Dexam server's cost per request, warm (same request again and again),
// against a fake target whose operations are a memcpy: the in-process
// dispatch (decode, call, encode, hand to the channel) next to the bare
// target call, and a full round trip over a loopback socket.
#include <benchmark/benchmark.h>

#include "dexam/comm/tcpip_connection.h"
#include "dexam/server/dexam_registry.h"
#include "dexam/server/remote_connection_plugin.h"
#include "tests/dexam/server_fake_target.h"

namespace {

using namespace veyapi;

class NullWrapper : public DexamIPCRemoteConnection::Wrapper {
public:
    using Wrapper::Wrapper;
};

// A channel that drops what is sent: only the server's own work is timed.
class DroppingChannel : public servertest::RecordingChannel {
public:
    bool send(const uint8_t*, uint32_t) override { return true; }
};

MessageBuffer memRead(uint32_t bytes) {
    MessageBuffer m;
    m.writeU32(25);
    for (uint32_t w : {0u, 0u, 0x10u, 0u}) m.writeU32(w);  // overlay, space, address (8 bytes at 7.1)
    m.writeU32(bytes);
    m.writeU32(1);
    const uint8_t sideEffects = 0;
    m.writeBytes(&sideEffects, 1);
    return m;
}

void runDispatch(benchmark::State& state, MessageBuffer request) {
    servertest::FakeTarget target;
    target.memory.resize(1 << 17);
    NullWrapper wrapper(&target);
    DexamCallSender sender;
    DexamCallReceiver receiver;
    DexamServer server(sender, &wrapper);
    auto channel = std::make_shared<DroppingChannel>();
    channel->version = 0x70001;
    for (auto _ : state) {
        request.setCursor(0);
        DexamRequest r{request, channel.get(), false, 0};
        server.handleRequest(r, &receiver);
    }
}

void BM_DispatchMemRead4(benchmark::State& state) { runDispatch(state, memRead(4)); }
BENCHMARK(BM_DispatchMemRead4);

void BM_DispatchMemRead64K(benchmark::State& state) {
    runDispatch(state, memRead(65536));
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_DispatchMemRead64K);

void BM_DispatchRegRead1(benchmark::State& state) {
    MessageBuffer m;
    m.writeU32(31);
    m.writeU32(1);
    DexamRegValue_t v{};
    DexamCodec codec(0x70001);
    DexamWireWriter w(m, codec);
    write(w, v);
    w.u8(0);
    runDispatch(state, std::move(m));
}
BENCHMARK(BM_DispatchRegRead1);

// Baseline: the same 4-byte read called on the target directly.
void BM_DirectMemRead4(benchmark::State& state) {
    servertest::FakeTarget target;
    uint8_t data[4] = {};
    DexamAddress_t a{0, {0, 0x10}};
    uint32_t actual = 0;
    for (auto _ : state) {
        target.DexamMemRead(a, 4, 1, data, &actual, 0);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_DirectMemRead4);

// A client on 127.0.0.1 sends a 4-byte read and waits for its reply.
void BM_RoundTripMemRead4(benchmark::State& state) {
    servertest::FakeTarget target;
    NullWrapper wrapper(&target);
    ConnServer conn;
    DefaultDexamRegistry registry(&conn);
    registry.registerTarget("cpu", &wrapper, "Fake");
    const int port = registry.startServer("127.0.0.1", 47400, 47463);
    registry.openForConnections();
    auto client = TCPIPConnection::connectTo("127.0.0.1", port);
    if (port < 0 || !client) {
        state.SkipWithError("no server");
        return;
    }
    MessageBuffer greeting;
    client->receiveMessage(greeting);
    MessageBuffer bind;
    bind.writeU32(7);
    bind.writeString("cpu");
    client->sendMessage(bind);
    MessageBuffer bound;
    client->receiveMessage(bound);
    // The channel stays at version 2.0: the address is 4 bytes there.
    MessageBuffer narrow;
    narrow.writeU32(0);
    narrow.writeU32(25);
    for (uint32_t w : {0u, 0u, 0x10u, 4u, 1u, 0u}) narrow.writeU32(w);
    for (auto _ : state) {
        client->sendMessage(narrow);
        MessageBuffer reply;
        client->receiveMessage(reply);
        benchmark::DoNotOptimize(reply.length());
    }
    client.reset();
    registry.shutDown();
}
BENCHMARK(BM_RoundTripMemRead4)->UseRealTime();

} // namespace
