// Speed of the RV32IMAC hart on a compiled firmware workload (CRC, matrix multiply, sorting,
// string formatting) over a flat memory, in millions of instructions per second, for the block
// interpreter and, as its baseline in the same binary, the reference interpreter. Each iteration
// reloads the image and resets the hart, so predecoding the code is part of every figure. The
// native CRC of the same buffer makes the figures comparable on a noisy machine.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "standins/krunmodel/elf_image.h"
#include "standins/krunmodel/flat_memory.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/semihosting.h"

namespace {

std::string workloadPath() {
    if (const char* p = std::getenv("KRUN_WORKLOAD"))
        return p;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tests/krunmodel/firmware/workload.elf";
}

struct NullConsole : krun::Console {
    void write(int, const char*, size_t) override {}
};

// A hart made while no file can be opened has no code buffer for host code.
krun::Hart& makeHart(std::optional<krun::Hart>& hart, krun::MemoryInterface& memory, const krun::HartConfig& config,
                     bool codeBuffer) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (!codeBuffer) {
        rlimit none = saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
    }
    hart.emplace(memory, config);
    setrlimit(RLIMIT_NOFILE, &saved);
    return *hart;
}

void runWorkload(benchmark::State& state, bool breakpoint, bool direct = true,
                 krun::Interpreter interpreter = krun::Interpreter::Blocks, bool hostCode = true,
                 bool codeBuffer = true) {
    std::optional<krun::ElfImage> read;
    try {
        read.emplace(krun::ElfImage::readFile(workloadPath()));
    } catch (const krun::ElfError& e) {
        state.SkipWithError(e.what());
        return;
    }
    krun::ElfImage& image = *read;
    krun::FlatMemory memory;
    memory.addRegion(0x10000000u, 0x100000);
    memory.addRegion(0x20000000u, 0x100000);
    memory.setDirect(direct);
    NullConsole console;
    krun::Semihosting semihosting(console);
    std::optional<krun::Hart> made;
    krun::Hart& hart = makeHart(made, memory, krun::HartConfig{0, 0, interpreter, hostCode}, codeBuffer);
    hart.setSemihosting(&semihosting);
    uint64_t instructions = 0;
    for (auto _ : state) {
        image.load(memory);
        semihosting.reset();
        hart.reset();
        hart.setPc(image.entry());
        if (breakpoint)
            hart.addBreakpoint(0x0FFFFFF0u); // never reached: measures the checking cost
        krun::StopReason r;
        while ((r = hart.run(10'000'000)) == krun::StopReason::Budget) {
        }
        if (r != krun::StopReason::Exit || hart.exitCode() != 0) {
            state.SkipWithError("workload did not exit cleanly");
            break;
        }
        instructions += hart.instructionCount();
    }
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
    state.counters["insns/run"] = double(instructions) / double(state.iterations() ? state.iterations() : 1);
}

void BM_HartWorkload(benchmark::State& state) { runWorkload(state, false); }
// A breakpoint set that is never reached: the cost of checking for it.
void BM_HartWorkloadWithBreakpoint(benchmark::State& state) { runWorkload(state, true); }
// The blocks interpreted only, without host code: the baseline of the figure above.
void BM_HartWorkloadInterpretedBlocks(benchmark::State& state) {
    runWorkload(state, false, true, krun::Interpreter::Blocks, false);
}
// Host code asked for where the code buffer cannot be made: as fast as the figure above.
void BM_HartWorkloadWithoutCodeBuffer(benchmark::State& state) {
    runWorkload(state, false, true, krun::Interpreter::Blocks, true, false);
}
void BM_HartWorkloadReference(benchmark::State& state) {
    runWorkload(state, false, true, krun::Interpreter::Reference);
}
void BM_HartWorkloadReferenceWithBreakpoint(benchmark::State& state) {
    runWorkload(state, true, true, krun::Interpreter::Reference);
}
// Every fetch and data access through the memory interface: the cost without direct memory.
void BM_HartWorkloadNoDirectMemory(benchmark::State& state) { runWorkload(state, false, false); }

// Baseline: the workload's CRC kernel natively over the same 4 KiB buffer.
void BM_NativeCrc4K(benchmark::State& state) {
    static uint8_t data[4096];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = uint8_t(i * 131);
    for (auto _ : state) {
        uint32_t crc = ~0u;
        for (uint8_t b : data) {
            crc ^= b;
            for (int k = 0; k < 8; k++)
                crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
        }
        benchmark::DoNotOptimize(crc);
    }
}

} // namespace

BENCHMARK(BM_HartWorkload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HartWorkloadWithBreakpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HartWorkloadInterpretedBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HartWorkloadWithoutCodeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HartWorkloadReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HartWorkloadReferenceWithBreakpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HartWorkloadNoDirectMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeCrc4K)->Unit(benchmark::kMicrosecond);
