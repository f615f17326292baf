// Speed of the RV32IMAC hart on a compiled firmware workload (CRC, matrix multiply, sorting,
// string formatting) over a flat memory, in millions of instructions per second, for the block
// interpreter and, as its baseline in the same binary, the reference interpreter. Each iteration
// reloads the image and resets the hart, so predecoding the code is part of every figure. The
// native CRC of the same buffer makes the figures comparable on a noisy machine.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "standins/krunmodel/elf_image.h"
#include "standins/krunmodel/flat_memory.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/semihosting.h"
#include "tests/krunmodel/encode.h"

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

// Loops of nine guest registers, as many as host code keeps in host registers, in twins that
// differ in bits 7-11 of one instruction only: a store's offset (36 against 32), or, one c.nop
// further up, the offset of the backward branch closing the loop (its field naming a register
// the loop does not use, against one it uses). Those bits are immediate bits, so each twin runs
// in host code as fast as the other. The twins alternate; each runs on a fresh hart.
struct Loop {
    int32_t storeOffset;
    unsigned nops; // c.nop at the top of the loop
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of `instructions` of the loop.
double runLoop(const Loop& loop, uint64_t instructions) {
    using namespace krun::test::enc;
    constexpr uint32_t kCode = 0x10000000u, kData = 0x20000000u;
    constexpr unsigned zero = 0, t0 = 5, t1 = 6, t2 = 7, s0 = 8, a0 = 10, a1 = 11, a2 = 12, a3 = 13, t4 = 29;
    krun::FlatMemory memory;
    memory.addRegion(kCode, 0x1000);
    memory.addRegion(kData, 0x1000);
    uint32_t pc = kCode;
    auto put = [&](uint32_t bits, unsigned length) {
        memory.store(pc, length, bits, {});
        pc += length;
    };
    for (unsigned k = 0; k < loop.nops; ++k)
        put(0x0001, 2); // c.nop
    put(load(2, t0, s0, 0), 4);
    put(alu(0, 0, t1, t1, t0), 4);
    put(alu(4, 0, t2, t2, t1), 4);
    put(s(2, s0, t2, loop.storeOffset), 4);
    put(addi(a1, a1, 3), 4);
    put(alui(1, a2, a1, 2), 4);
    put(alu(6, 0, a3, a3, a2), 4);
    put(alu(0, 0x20, t4, t4, a3), 4);
    put(addi(a0, a0, 1), 4);
    put(b(1, a0, zero, int32_t(kCode - pc)), 4); // bne a0, zero, the top: taken for 2^32 laps
    krun::Hart hart(memory, krun::HartConfig{kCode});
    hart.reset();
    hart.setReg(s0, kData);
    hart.setReg(a0, 1);
    const double start = threadCpuSeconds();
    const krun::StopReason r = hart.run(instructions);
    const double seconds = threadCpuSeconds() - start;
    return r == krun::StopReason::Budget && hart.instructionCount() == instructions ? seconds : -1;
}

void twinLoops(benchmark::State& state, const Loop& loop, const Loop& twin) {
    constexpr uint64_t kInstructions = 20'000'000;
    double loopSeconds = 0, twinSeconds = 0;
    for (auto _ : state) {
        const double a = runLoop(loop, kInstructions), b = runLoop(twin, kInstructions);
        if (a < 0 || b < 0) {
            state.SkipWithError("a loop stopped before its budget");
            return;
        }
        loopSeconds += a, twinSeconds += b;
        state.SetIterationTime(a + b);
    }
    const double n = double(state.iterations()) * kInstructions / 1e6;
    state.counters["MIPS"] = n / loopSeconds;
    state.counters["twin_MIPS"] = n / twinSeconds;
    state.counters["twin_over_loop"] = loopSeconds / twinSeconds;
}

void BM_HostCodeLoopStoreOffset36AgainstOffset32(benchmark::State& state) {
    twinLoops(state, {32, 0}, {36, 0}); // offset 36 has bits 7-11 naming x4
}
void BM_HostCodeLoopBranchFieldOnAnUnusedRegisterAgainstAUsedOne(benchmark::State& state) {
    twinLoops(state, {32, 0}, {32, 1}); // the branch's field names t4, then s11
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
BENCHMARK(BM_HostCodeLoopStoreOffset36AgainstOffset32)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCodeLoopBranchFieldOnAnUnusedRegisterAgainstAUsedOne)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
