// Building the CPI tables of a file whose groups nest level upon level, each listing the level
// below twice (2^levels paths to each class), next to the baseline of one group that lists the
// same classes directly. Each group is expanded once, so the nested build grows with the
// number of levels, not with the number of paths.
#include <benchmark/benchmark.h>

#include "plugins/cpi/cpi_per_class_parser.h"
#include "plugins/cpi/cpi_profiles.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kClasses = "DefineClass A Mask=0x7F Value=0x13 ISet=K32\n"
                                 "DefineClass B Mask=0x7F Value=0x33 ISet=K32\n";

std::string nestedFile(int levels) {
    std::string text = std::string(kClasses) + "DefineGroup G0 ISet=K32 Classes=A,B\n";
    for (int i = 1; i <= levels; ++i)
        text += "DefineGroup G" + std::to_string(i) + " ISet=K32 Classes=G" + std::to_string(i - 1) + ",G" +
                std::to_string(i - 1) + "\n";
    return text + "DefineCpi G" + std::to_string(levels) + " ISet=K32 Cpi=2\n";
}

std::string flatFile() {
    return std::string(kClasses) + "DefineGroup G ISet=K32 Classes=A,B\nDefineCpi G ISet=K32 Cpi=2\n";
}

void run(benchmark::State& state, const std::string& text) {
    char path[] = "/tmp/bench_cpi_build_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("cannot write the CPI file");
        return;
    }
    ::close(fd);
    std::ofstream(path) << text;
    for (auto _ : state) {
        CPIPerClassParser parser;
        if (parser.ParseFile(path, nullptr) != 0) state.SkipWithError("the file does not read");
        CPIPerClassProfiles profiles;
        benchmark::DoNotOptimize(CPIPerClass::BuildProfiles(profiles, parser.definitions));
    }
    std::remove(path);
}

void BM_BuildFlatGroup(benchmark::State& state) { run(state, flatFile()); }
BENCHMARK(BM_BuildFlatGroup);

void BM_BuildNestedGroups(benchmark::State& state) { run(state, nestedFile(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_BuildNestedGroups)->Arg(8)->Arg(24)->Arg(28)->Arg(60);

} // namespace
