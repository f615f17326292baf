// The cost of call logging: the same Dexam calls made directly on a target
// (the baseline) and through a call logger writing its log to a scratch
// directory. Each logged call writes its element and rewrites the trailer,
// so the figures include the file writes; the page cache is warm.
#include "dexam/dexam_logger.h"
#include "framework/dexam_unsupported.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class Target : public veyapi::DexamUnsupported {
public:
    veyapi::DexamReturn_t DexamExecGetMode(uint32_t* mode) override {
        *mode = veyapi::DEXAM_EXECMODE_Stop;
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::DexamReturn_t DexamMemRead(veyapi::DexamAddress_t, uint32_t units, uint32_t size, uint8_t* data,
                                       uint32_t* actual, uint8_t) override {
        for (uint32_t i = 0; i < units * size; ++i) data[i] = static_cast<uint8_t>(i);
        *actual = units;
        return veyapi::DEXAM_STATUS_OK;
    }
};

// Runs the benchmarks in a scratch directory, where the log lands.
class ScratchDirectory {
public:
    ScratchDirectory() : previous_(std::filesystem::current_path()) {
        char pattern[] = "/tmp/dexamlog-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::current_path(dir_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path previous_;
    std::string dir_;
};

void GetModeDirect(benchmark::State& state) {
    Target target;
    veyapi::Dexam& dexam = target;
    uint32_t mode = 0;
    for (auto _ : state) benchmark::DoNotOptimize(dexam.DexamExecGetMode(&mode));
}
BENCHMARK(GetModeDirect);

void GetModeLogged(benchmark::State& state) {
    ScratchDirectory scratch;
    Target target;
    Dexam2Logger::DexamLogger logger(&target, "Dexamlog-bench", "");
    uint32_t mode = 0;
    for (auto _ : state) benchmark::DoNotOptimize(logger.DexamExecGetMode(&mode));
}
// Bounded: every iteration grows the log file.
BENCHMARK(GetModeLogged)->Iterations(20000);

// A 64-byte memory read: the log holds one element per byte.
void MemRead64Direct(benchmark::State& state) {
    Target target;
    veyapi::Dexam& dexam = target;
    uint8_t data[64];
    uint32_t actual = 0;
    for (auto _ : state) benchmark::DoNotOptimize(dexam.DexamMemRead({}, 64, 1, data, &actual, 0));
}
BENCHMARK(MemRead64Direct);

void MemRead64Logged(benchmark::State& state) {
    ScratchDirectory scratch;
    Target target;
    Dexam2Logger::DexamLogger logger(&target, "Dexamlog-bench", "");
    uint8_t data[64];
    uint32_t actual = 0;
    for (auto _ : state) benchmark::DoNotOptimize(logger.DexamMemRead({}, 64, 1, data, &actual, 0));
}
BENCHMARK(MemRead64Logged)->Iterations(20000);

// Values switched off by the call range: only the call's element is written.
void GetModeLoggedOutOfRange(benchmark::State& state) {
    ScratchDirectory scratch;
    {
        std::FILE* f = std::fopen("range.txt", "w");
        std::fputs("fromCallNo=4000000000\n", f);
        std::fclose(f);
    }
    Target target;
    Dexam2Logger::DexamLogger logger(&target, "Dexamlog-bench", "range.txt");
    uint32_t mode = 0;
    for (auto _ : state) benchmark::DoNotOptimize(logger.DexamExecGetMode(&mode));
}
BENCHMARK(GetModeLoggedOutOfRange)->Iterations(20000);

}  // namespace
