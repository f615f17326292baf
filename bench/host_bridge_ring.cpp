// The host bridge's frame queue and its delivery, at 64 and 1500 bytes:
// - RingWriteRead: one thread writes a frame and reads it back, warm (chunks allocated),
//   reporting allocations per frame (must be 0).
// - MemcpyBaseline: the copy of the frame into a fixed buffer that any queue must make.
// - RingAcrossThreads: a worker thread writes, this thread reads; frames per second and the
//   99th percentile of the time from write to read.
// - QueueAndDeliver: a back end queues frames as its worker would (ring write and async
//   signal raise), then the simulation thread's delivery hands each to the bridge port.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include "allocation_counter.h"
#include "tests/host/host_bridge_fakes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace kestel;
using Clock = std::chrono::steady_clock;

void RingWriteRead(benchmark::State& state) {
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    FrameRing ring;
    std::vector<uint8_t> frame(length, 0x5a);
    for (int i = 0; i < 2000; ++i) {  // warm: every chunk allocated
        ring.write(frame.data(), length);
        const uint8_t* d;
        uint32_t n;
        if (ring.head(d, n)) ring.release();
    }
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        ring.write(frame.data(), length);
        const uint8_t* d;
        uint32_t n;
        ring.head(d, n);
        benchmark::DoNotOptimize(d);
        ring.release();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(RingWriteRead)->Arg(64)->Arg(1500);

void MemcpyBaseline(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> frame(length, 0x5a), slot(length + 16);
    for (auto _ : state) {
        std::memcpy(slot.data() + 16, frame.data(), length);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MemcpyBaseline)->Arg(64)->Arg(1500);

void RingAcrossThreads(benchmark::State& state) {
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kFrames = 100000;
    std::vector<double> latencies;
    latencies.reserve(kFrames);
    for (auto _ : state) {
        FrameRing ring;
        latencies.clear();
        std::thread writer([&] {
            std::vector<uint8_t> frame(length, 0);
            for (uint32_t i = 0; i < kFrames; ++i) {
                const int64_t now = Clock::now().time_since_epoch().count();
                std::memcpy(frame.data(), &now, sizeof now);
                while (!ring.write(frame.data(), length)) std::this_thread::yield();
            }
        });
        for (uint32_t got = 0; got < kFrames;) {
            const uint8_t* d;
            uint32_t n;
            if (!ring.head(d, n)) continue;
            int64_t sent;
            std::memcpy(&sent, d, sizeof sent);
            latencies.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - sent));
            ring.release();
            ++got;
        }
        writer.join();
    }
    std::sort(latencies.begin(), latencies.end());
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["p99_ns"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(RingAcrossThreads)->Arg(64)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The controller's end of the port, counting what arrives.
struct CountingController {
    VirtualEthernet port;
    std::size_t frames = 0;
    CountingController() { port.sendToMaster.bindMember<&CountingController::take>(this); }
    void take(EthernetFrame* f) { frames += f->size != 0; }
};

void QueueAndDeliver(benchmark::State& state) {
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    constexpr int kBatch = 512;
    FakeSimulation sim;
    std::unique_ptr<HostBridge> bridge(
        benchComponent<HostBridge>("HostBridge", "top.bridge", &sim, {}));
    CountingController controller;
    controller.port.connectTo(bridge->findPort("eth"));
    bridge_test::ScriptedBackend backend("top.bridge", *bridge, bridge->eth, 0);
    std::vector<uint8_t> frame(length, 0x5a);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) backend.queueReceived(frame.data(), length);
        backend.deliver();
        state.PauseTiming();
        bridge_test::runOnePass(sim);  // the posted signals find the queue empty
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    benchmark::DoNotOptimize(controller.frames);
}
BENCHMARK(QueueAndDeliver)->Arg(64)->Arg(1500);

}  // namespace
