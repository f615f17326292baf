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
#include "frontend/dexam_runner.h"
#include "tests/examples/bare_board.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// The shipped program, run in `scratch` with the usual quiet terminals and UART0 into a file,
// the given options after those; `environment` goes before the command (such as `env -u ...`).
struct BoardRun {
    std::string output;
    double wallSeconds = 0;
};

BoardRun runBoard(const std::string& scratch, const std::string& options, const std::string& environment = "") {
    const std::string command = "cd '" + scratch + "' && " + environment + " '" + binDirectory() +
                                "/Tolv_Brisa_Orvel_Q5' --stat -C tolv_brisa.UART0.out_file=uart0.txt"
                                " -C tolv_brisa.telnetterminal0.start_telnet=0"
                                " -C tolv_brisa.telnetterminal1.start_telnet=0"
                                " -C tolv_brisa.telnetterminal2.start_telnet=0 " +
                                options + " 2>&1";
    const auto start = std::chrono::steady_clock::now();
    BoardRun run;
    run.output = commandOutput(command);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// Words loaded over the image at `symbol` before the run: the file and its --data option.
std::string dataOption(const krun::ElfImage& image, const std::string& scratch, const char* symbol,
                       const std::vector<uint32_t>& words) {
    const krun::ElfSymbol* s = image.findSymbol(symbol);
    if (s == nullptr) return "";
    const std::string file = scratch + "/" + symbol + ".bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    char address[16];
    std::snprintf(address, sizeof address, "0x%x", s->value);
    return " --data '" + file + "@" + address + "'";
}

// The instruction count and CPU time the program reports for the run itself.
Figure statistics(const std::string& out) {
    Figure f;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Total instructions executed: +([0-9]+)")))
        return {0, 0, "no instruction count in the board run's statistics: " + out.substr(0, 400)};
    f.instructions = std::stoull(m[1]);
    if (!std::regex_search(out, m, std::regex("CPU time: +([0-9.]+) sec")))
        return {0, 0, "no CPU time in the board run's statistics"};
    f.cpuSeconds = std::stod(m[1]);
    return f;
}

constexpr const char* kNoWindow = " -C tolv_brisa.brisa_visualisation.disable-visualisation=1"
                                  " -C tolv_brisa.brisa_visualisation.rate_limit-enable=0";

Figure board(const krun::ElfImage& image, const std::string& scratch) {
    const std::string options = "-a '" + examples_test::examplePath("benchmark") + "'" +
                                dataOption(image, scratch, "benchmark_rounds", {kRounds}) + kNoWindow;
    return statistics(runBoard(scratch, options).output);
}

// False, with the benchmark marked as failed, when either of a pair of runs went wrong.
bool bothRan(benchmark::State& state, const Figure& a, const Figure& b) {
    if (a.error.empty() && b.error.empty()) return true;
    state.SkipWithError((a.error + b.error).c_str());
    return false;
}

std::string makeScratch() {
    char pattern[] = "/tmp/board_firmware_XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "/tmp";
}

void removeScratch(const std::string& scratch) {
    std::error_code ignored;
    if (scratch != "/tmp") std::filesystem::remove_all(scratch, ignored);
}

void BM_BenchmarkExampleBoardAgainstBareHart(benchmark::State& state) {
    const krun::ElfImage image = krun::ElfImage::readFile(examples_test::examplePath("benchmark"));
    const std::string scratch = makeScratch();
    Figure bareTotal, boardTotal;
    for (auto _ : state) {
        const Figure bare = bareHart(image);
        const Figure onBoard = board(image, scratch);
        if (!bothRan(state, bare, onBoard)) break;
        bareTotal.instructions += bare.instructions;
        bareTotal.cpuSeconds += bare.cpuSeconds;
        boardTotal.instructions += onBoard.instructions;
        boardTotal.cpuSeconds += onBoard.cpuSeconds;
        state.SetIterationTime(onBoard.cpuSeconds);
    }
    removeScratch(scratch);
    if (bareTotal.cpuSeconds <= 0 || boardTotal.cpuSeconds <= 0) return;
    const double bareMips = double(bareTotal.instructions) / bareTotal.cpuSeconds / 1e6;
    const double boardMips = double(boardTotal.instructions) / boardTotal.cpuSeconds / 1e6;
    state.counters["bare_MIPS"] = bareMips;
    state.counters["board_MIPS"] = boardMips;
    state.counters["board_%_of_bare"] = 100.0 * boardMips / bareMips;
}

}  // namespace

BENCHMARK(BM_BenchmarkExampleBoardAgainstBareHart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

namespace {

// A compute loop (the benchmark example, 100 rounds: about 44 million instructions) on the board
// as a user starts it without a display: no visualisation parameters, no DISPLAY. Beside it the
// same run with the rate limiter switched off by hand. Both are timed by the wall clock, which
// is what a limiter holding simulated time to real time lengthens.
void BM_HeadlessComputeLoopDefaultAgainstNoRateLimit(benchmark::State& state) {
    const krun::ElfImage image = krun::ElfImage::readFile(examples_test::examplePath("benchmark"));
    const std::string scratch = makeScratch();
    const std::string options = "-a '" + examples_test::examplePath("benchmark") + "'" +
                                dataOption(image, scratch, "benchmark_rounds", {100});
    const std::string headless = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";
    double byDefault = 0, unlimited = 0;
    for (auto _ : state) {
        const BoardRun plain = runBoard(scratch, options, headless);
        const BoardRun off = runBoard(scratch, options + " -C tolv_brisa.brisa_visualisation.rate_limit-enable=0",
                                      headless);
        if (!bothRan(state, statistics(plain.output), statistics(off.output))) break;
        byDefault += plain.wallSeconds;
        unlimited += off.wallSeconds;
        state.SetIterationTime(plain.wallSeconds);
    }
    removeScratch(scratch);
    if (unlimited <= 0) return;
    state.counters["default_s"] = byDefault / double(state.iterations());
    state.counters["rate_limit_off_s"] = unlimited / double(state.iterations());
    state.counters["default_over_off"] = byDefault / unlimited;
}
BENCHMARK(BM_HeadlessComputeLoopDefaultAgainstNoRateLimit)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One load from firmware: timer 0's VALUE register read in a loop, against the same loop
// reading a word of static RAM; the difference per read is what reaching the device costs.
void BM_TimerRegisterReadNetOfRamLoop(benchmark::State& state) {
    const std::string path = std::string(VP_BENCH_FIRMWARE_DIR) + "/word_read.elf";
    const krun::ElfImage image = krun::ElfImage::readFile(path);
    const std::string scratch = makeScratch();
    constexpr uint32_t kReads = 5'000'000, kRamWord = 0x20001000u, kTimer0Value = 0x40000004u;
    auto loop = [&](uint32_t address) {
        const std::string data = dataOption(image, scratch, "word_read_loop", {address, kReads});
        return statistics(runBoard(scratch, "-a '" + path + "'" + data + kNoWindow).output);
    };
    double ram = 0, timer = 0;
    for (auto _ : state) {
        const Figure r = loop(kRamWord), t = loop(kTimer0Value);
        if (!bothRan(state, r, t)) break;
        ram += r.cpuSeconds;
        timer += t.cpuSeconds;
        state.SetIterationTime(t.cpuSeconds);
    }
    removeScratch(scratch);
    if (timer <= 0) return;
    const double n = double(state.iterations()) * kReads;
    state.counters["ram_loop_ns_per_read"] = ram / n * 1e9;
    state.counters["timer_loop_ns_per_read"] = timer / n * 1e9;
    state.counters["timer_read_net_ns"] = (timer - ram) / n * 1e9;
}
BENCHMARK(BM_TimerRegisterReadNetOfRamLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The benchmark example's loop on the board, the program run in this process so that the
// hart's count of data-region refills can be read: the board grants direct memory a page at a
// time, so a loop over a few pages refills whenever the hart keeps too few of them.
void BM_BenchmarkExampleDataRegionRefills(benchmark::State& state) {
    const krun::ElfImage image = krun::ElfImage::readFile(examples_test::examplePath("benchmark"));
    const std::string scratch = makeScratch();
    const std::string data = scratch + "/rounds.bin";
    constexpr uint32_t kFewRounds = 100;
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(&kFewRounds), 4);
    char address[16];
    std::snprintf(address, sizeof address, "0x%x", roundsAddress(image));
    const std::string statsFile = scratch + "/stats.txt", uartFile = scratch + "/uart0.txt";
    std::vector<std::string> words = {"Tolv_Brisa_Orvel_Q5", "--stat", "-a", examples_test::examplePath("benchmark"),
                                      "--data", data + "@" + address, "-C", "tolv_brisa.UART0.out_file=" + uartFile};
    for (const char* option : {"tolv_brisa.telnetterminal0.start_telnet=0", "tolv_brisa.telnetterminal1.start_telnet=0",
                               "tolv_brisa.telnetterminal2.start_telnet=0",
                               "tolv_brisa.brisa_visualisation.disable-visualisation=1",
                               "tolv_brisa.brisa_visualisation.rate_limit-enable=0"})
        words.insert(words.end(), {"-C", option});
    uint64_t refills = 0, instructions = 0;
    for (auto _ : state) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const uint64_t before = krun::Hart::dataRegionRefills();
        int status;
        {
            std::fflush(stdout);
            const int saved = ::dup(STDOUT_FILENO);
            const int out = ::open(statsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::close(out);
            status = runModel(int(argv.size() - 1), argv.data(), "Tolv_Brisa_Orvel_Q5", "11.3.30");
            std::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
        std::ifstream in(statsFile);
        const Figure f = statistics(std::string(std::istreambuf_iterator<char>(in), {}));
        if (status != 0 || !f.error.empty()) {
            state.SkipWithError(("the board run failed: " + f.error).c_str());
            break;
        }
        refills += krun::Hart::dataRegionRefills() - before;
        instructions += f.instructions;
    }
    removeScratch(scratch);
    if (instructions == 0) return;
    state.counters["instructions"] = double(instructions) / double(state.iterations());
    state.counters["refills"] = double(refills) / double(state.iterations());
    state.counters["refills_per_million_instructions"] = double(refills) / (double(instructions) / 1e6);
}
BENCHMARK(BM_BenchmarkExampleDataRegionRefills)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
