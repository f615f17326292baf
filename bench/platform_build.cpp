// Building the whole platform from its factory and tearing it down: every iteration
// constructs the root, the core and debug port through the shim, the board's 101 children
// and the secure subsystem's 62, makes their wires, and deletes the tree (cold: nothing is
// reused between iterations but the factory tables and the loaded core library), and
// construction alone. The resident memory is read around the process's first construction.
#include <benchmark/benchmark.h>

#include "framework/component_base.h"
#include "platform/top/top.h"
#include "tests/engine/fake_simulation.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

double residentMiB() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The anonymous part of the resident memory (heap and stacks, not the mapped libraries).
double anonymousMiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return static_cast<double>(kib) / 1024.0;
}

std::unique_ptr<kestel::ComponentBase> buildPlatform(kestel::FakeSimulation& sim) {
    kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
    std::unique_ptr<kestel::ComponentBase> platform(factory->instantiate("Tolv_Brisa_Orvel_Q5", &sim, {}));
    factory->release();
    return platform;
}

// First, in a fresh process: what the first platform adds to the resident memory, core
// library load included.
void BM_PlatformResidentMemory(benchmark::State& state) {
    kestel::FakeSimulation sim;
    double before = 0, after = 0, anonBefore = 0, anonAfter = 0;
    for (auto _ : state) {
        before = residentMiB();
        anonBefore = anonymousMiB();
        auto platform = buildPlatform(sim);
        after = residentMiB();
        anonAfter = anonymousMiB();
        benchmark::DoNotOptimize(platform.get());
    }
    state.counters["resident_MiB_after_construction"] = after;
    state.counters["growth_MiB"] = after - before;
    state.counters["anonymous_growth_MiB"] = anonAfter - anonBefore;
}
BENCHMARK(BM_PlatformResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlatformInstantiateAndDestroy(benchmark::State& state) {
    kestel::FakeSimulation sim;
    buildPlatform(sim).reset();  // loads the core library and fills the factory tables once
    for (auto _ : state) {
        auto platform = buildPlatform(sim);
        benchmark::DoNotOptimize(platform.get());
        platform.reset();
    }
}
BENCHMARK(BM_PlatformInstantiateAndDestroy)->Unit(benchmark::kMillisecond);

// Construction alone; the teardown of each iteration is not timed.
void BM_PlatformInstantiate(benchmark::State& state) {
    kestel::FakeSimulation sim;
    buildPlatform(sim).reset();
    for (auto _ : state) {
        auto platform = buildPlatform(sim);
        benchmark::DoNotOptimize(platform.get());
        state.PauseTiming();
        platform.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlatformInstantiate)->Unit(benchmark::kMillisecond);

} // namespace
