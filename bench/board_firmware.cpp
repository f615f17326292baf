// Speed of the benchmark example (CRC, matrix multiply, sorting, formatting) on the whole
// board against the bare hart, on the same firmware in the same run. The board run is the
// shipped program with --stat: code and data in the static RAMs, which grant direct memory,
// the display window off and simulated time not held to real time; its figure is instructions
// over the CPU time the program reports for the run (start-up and shutdown excluded). The bare
// hart runs the same image over flat RAM, timed by this process's CPU clock. Both run the
// same number of rounds, loaded over the image's round count. Cold: every run loads the image
// and predecodes its code afresh.
#include <benchmark/benchmark.h>

#include "framework/host_os.h"
#include "tests/examples/bare_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

std::string commandOutput(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

constexpr uint32_t kRounds = 1000;

struct Figure {
    uint64_t instructions = 0;
    double cpuSeconds = 0;
    std::string error;
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string binDirectory() {
    std::string bin;
    kestel::programDirectory(bin);
    return bin;
}

uint32_t roundsAddress(const krun::ElfImage& image) {
    const krun::ElfSymbol* s = image.findSymbol("benchmark_rounds");
    return s ? s->value : 0;
}

Figure bareHart(const krun::ElfImage& image) {
    Figure f;
    examples_test::BareBoard board;
    board.start(image);
    uint8_t* rounds = board.memory.hostPointer(roundsAddress(image), 4);
    if (rounds == nullptr) return {0, 0, "the image has no benchmark_rounds word"};
    std::memcpy(rounds, &kRounds, 4);
    const double start = processCpuSeconds();
    const krun::StopReason r = board.runToEnd();
    f.cpuSeconds = processCpuSeconds() - start;
    f.instructions = board.hart.instructionCount();
    if (r != krun::StopReason::Exit || board.hart.exitCode() != 0) f.error = "the bare hart run did not exit cleanly";
    return f;
}

Figure board(const krun::ElfImage& image, const std::string& scratch) {
    Figure f;
    const std::string rounds = scratch + "/rounds.bin";
    std::ofstream(rounds, std::ios::binary).write(reinterpret_cast<const char*>(&kRounds), 4);
    char address[16];
    std::snprintf(address, sizeof address, "0x%x", roundsAddress(image));
    const std::string command =
        "cd '" + scratch + "' && '" + binDirectory() + "/Tolv_Brisa_Orvel_Q5' --stat -a '" +
        examples_test::examplePath("benchmark") + "' --data 'rounds.bin@" + address +
        "' -C tolv_brisa.UART0.out_file=uart0.txt"
        " -C tolv_brisa.telnetterminal0.start_telnet=0 -C tolv_brisa.telnetterminal1.start_telnet=0"
        " -C tolv_brisa.telnetterminal2.start_telnet=0"
        " -C tolv_brisa.brisa_visualisation.disable-visualisation=1"
        " -C tolv_brisa.brisa_visualisation.rate_limit-enable=0 2>&1";
    const std::string out = commandOutput(command);
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Total instructions executed: +([0-9]+)")))
        return {0, 0, "no instruction count in the board run's statistics: " + out.substr(0, 400)};
    f.instructions = std::stoull(m[1]);
    if (!std::regex_search(out, m, std::regex("CPU time: +([0-9.]+) sec")))
        return {0, 0, "no CPU time in the board run's statistics"};
    f.cpuSeconds = std::stod(m[1]);
    return f;
}

void BM_BenchmarkExampleBoardAgainstBareHart(benchmark::State& state) {
    const krun::ElfImage image = krun::ElfImage::readFile(examples_test::examplePath("benchmark"));
    char pattern[] = "/tmp/board_firmware_XXXXXX";
    const std::string scratch = ::mkdtemp(pattern) ? pattern : "/tmp";
    Figure bareTotal, boardTotal;
    for (auto _ : state) {
        const Figure bare = bareHart(image);
        const Figure onBoard = board(image, scratch);
        if (!bare.error.empty() || !onBoard.error.empty()) {
            state.SkipWithError((bare.error + onBoard.error).c_str());
            break;
        }
        bareTotal.instructions += bare.instructions;
        bareTotal.cpuSeconds += bare.cpuSeconds;
        boardTotal.instructions += onBoard.instructions;
        boardTotal.cpuSeconds += onBoard.cpuSeconds;
        state.SetIterationTime(onBoard.cpuSeconds);
    }
    std::error_code ignored;
    if (scratch != "/tmp") std::filesystem::remove_all(scratch, ignored);
    if (bareTotal.cpuSeconds <= 0 || boardTotal.cpuSeconds <= 0) return;
    const double bareMips = double(bareTotal.instructions) / bareTotal.cpuSeconds / 1e6;
    const double boardMips = double(boardTotal.instructions) / boardTotal.cpuSeconds / 1e6;
    state.counters["bare_MIPS"] = bareMips;
    state.counters["board_MIPS"] = boardMips;
    state.counters["board_%_of_bare"] = 100.0 * boardMips / bareMips;
}

}  // namespace

BENCHMARK(BM_BenchmarkExampleBoardAgainstBareHart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
