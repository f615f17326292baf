// Building the whole platform from its factory and tearing it down: every iteration
// constructs the root, the core and debug port through the shim, the board's 101 children
// and the secure subsystem's 62, makes their wires, and deletes the tree (cold: nothing is
// reused between iterations but the factory tables and the loaded core library), and
// construction alone. The resident memory is read around the process's first construction;
// the peak resident memory of a whole run of the hello example is read from the program.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "framework/component_base.h"
#include "framework/host_os.h"
#include "framework/port.h"
#include "platform/top/top.h"
#include "tests/engine/fake_simulation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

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

// Components, and the connectors of the ports they publish, in the tree under `c`.
void countTree(const kestel::ComponentBase& c, std::size_t& components, std::size_t& connectors) {
    ++components;
    for (const auto& [name, port] : c.publishedPorts()) {
        (void)name;
        connectors += port->behaviours().size();
    }
    for (const kestel::ComponentBase* child : c.children()) countTree(*child, components, connectors);
}

void BM_PlatformInstantiateAndDestroy(benchmark::State& state) {
    kestel::FakeSimulation sim;
    std::size_t components = 0, connectors = 0;
    {
        auto first = buildPlatform(sim);  // loads the core library and fills the factory tables once
        countTree(*first, components, connectors);
    }
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        auto platform = buildPlatform(sim);
        benchmark::DoNotOptimize(platform.get());
        platform.reset();
    }
    reportAllocations(state, before, "allocations");
    state.counters["components"] = double(components);
    state.counters["connectors_of_published_ports"] = double(connectors);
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

// The shipped program running the hello example to its end, as `./x run` starts it: its peak
// resident memory, as the kernel reports it for the finished process, and its wall time.
void BM_HelloRunPeakResident(benchmark::State& state) {
    std::string bin;
    kestel::programDirectory(bin);
    std::vector<std::string> words = {bin + "/Tolv_Brisa_Orvel_Q5", "-a", bin + "/../examples/hello.elf",
                                      "-C", "tolv_brisa.UART0.out_file=/dev/null"};
    for (int t = 0; t < 3; ++t)
        words.insert(words.end(), {"-C", "tolv_brisa.telnetterminal" + std::to_string(t) + ".start_telnet=0"});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    double peakMiB = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        if (failed != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("the hello run failed: " + words[0]).c_str());
            return;
        }
        peakMiB = std::max(peakMiB, double(usage.ru_maxrss) / 1024.0);
    }
    state.counters["peak_resident_MiB"] = peakMiB;
}
BENCHMARK(BM_HelloRunPeakResident)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
