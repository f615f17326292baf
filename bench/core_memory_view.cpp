// A debugger's 512 KiB read of RAM through the core's memory view (what an Ovren memory_read
// of 65,536 8-byte words or a Dexam memory read asks of the core), on the whole platform of
// type 0 as the program builds it: the core's debug accesses leave its bus port and cross the
// platform switch, the gating filter, the decoders and the exclusive monitors to the static RAM
// (SSRAM1 also through its protection controller). Warm: the region was read once before
// timing, so the core's master keeps every route; its generator's route cache holds fewer
// pages than a read covers, so each page's first word looks its route up in the master's map.
// The write is the same range written back, the core's code cache flushed after it as after
// every debugger write. The baseline is a host memcpy of 512 KiB in the same binary.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/quiet_stdout.h"
#include "bus/bus_node.h"
#include "framework/dexam.h"
#include "framework/dexam_base.h"
#include "framework/kestel_control_protocol.h"
#include "platform/top/top.h"
#include "tests/engine/fake_simulation.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kBytes = 512 * 1024;
constexpr uint32_t kUnitBytes = 8;

kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return *dynamic_cast<kestel::KestelControlProtocol*>(c.findPort("$control"));
}

// The platform, initialised and reset, and its core's memory view.
struct Platform {
    Platform() {
        QuietStdout quiet;  // the UARTs print their clock rates at reset
        pv::BusMapSingleton::instance().forgetTopology();
        kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
        platform.reset(factory->instantiate("Tolv_Brisa_Orvel_Q5", &sim, {}));
        factory->release();
        if (!platform) return;
        control(*platform).configure(kestel::Params{});
        kestel::DexamInterfaceMap map;
        platform->populateDexamMap(map, "");
        auto it = map.find("Tolv_Brisa_Orvel_Q5.veyraorvelq5krun");
        if (it == map.end()) return;
        core = dynamic_cast<veyapi::Dexam*>(it->second->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr));
        control(*platform).init();
        control(*platform).reset(0);
    }
    ~Platform() {
        if (platform) control(*platform).terminate();
    }
    bool read(uint64_t address, uint8_t* data) {
        veyapi::DexamAddress_t a{};
        a.location.addr = address;
        uint32_t actual = 0;
        return core->DexamMemRead(a, kBytes / kUnitBytes, kUnitBytes, data, &actual, 1) == veyapi::DEXAM_STATUS_OK;
    }
    bool write(uint64_t address, const uint8_t* data) {
        veyapi::DexamAddress_t a{};
        a.location.addr = address;
        uint32_t actual = 0;
        return core->DexamMemWrite(a, kBytes / kUnitBytes, kUnitBytes, data, &actual, 1) == veyapi::DEXAM_STATUS_OK;
    }

    kestel::FakeSimulation sim;
    std::unique_ptr<kestel::ComponentBase> platform;
    veyapi::Dexam* core = nullptr;
};

void BM_CoreViewRead512KiB(benchmark::State& state, uint64_t address) {
    Platform p;
    std::vector<uint8_t> data(kBytes);
    if (p.core == nullptr || !p.read(address, data.data())) {
        state.SkipWithError("the core's view does not read the RAM");
        return;
    }
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        if (!p.read(address, data.data())) state.SkipWithError("read refused");
        benchmark::DoNotOptimize(data.data());
    }
    reportAllocations(state, before);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_CoreViewWrite512KiB(benchmark::State& state, uint64_t address) {
    Platform p;
    std::vector<uint8_t> data(kBytes);
    if (p.core == nullptr || !p.read(address, data.data()) || !p.write(address, data.data())) {
        state.SkipWithError("the core's view does not write the RAM");
        return;
    }
    for (auto _ : state) {
        if (!p.write(address, data.data())) state.SkipWithError("write refused");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_HostMemcpy512KiB(benchmark::State& state) {
    std::vector<uint8_t> from(kBytes, 0x5A), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

} // namespace

BENCHMARK_CAPTURE(BM_CoreViewRead512KiB, ssram1, 0x10000000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CoreViewRead512KiB, ssram2, 0x20000000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CoreViewWrite512KiB, ssram2, 0x20000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostMemcpy512KiB)->Unit(benchmark::kMicrosecond);
