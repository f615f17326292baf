// Every example through the shipped program on the board: loaded with -a, parameters given
// with -C, and its outcome checked (UART0's text, the exit status, the run's statistics and
// ending, a breakpoint hit, memory dumps). The window examples run under a private X server
// and their screenshot is compared at chosen pixels; they skip, naming the tool, where the X
// tools are not installed.
#include "bare_board.h"
#include "board_run.h"
#include "program_runner.h"
#include "tests/common/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using examples_test::commonArgs;
using examples_test::examplePath;
using examples_test::kProgram;
using frontend_test::Interaction;
using frontend_test::ProgramRun;
using frontend_test::SignalStep;

namespace {

uint32_t symbolAddress(const std::string& example, const std::string& symbol) {
    const krun::ElfImage image = krun::ElfImage::readFile(examplePath(example));
    const krun::ElfSymbol* s = image.findSymbol(symbol);
    if (s == nullptr) throw std::runtime_error(example + " has no symbol " + symbol);
    return s->value;
}

// The number after a label of the run's statistics ("Total cycles executed:"), -1 without it.
long long totals(const std::string& out, const char* label) {
    const size_t at = out.find(label);
    return at == std::string::npos ? -1LL : std::atoll(out.c_str() + at + std::strlen(label));
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

std::vector<uint32_t> words(const std::string& bytes) {
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// A memory dump the run leaves: the bytes at a symbol of the example, checked by a predicate.
struct Dump {
    const char* symbol;
    uint32_t size;
    std::function<bool(const std::vector<uint32_t>&)> check;
    const char* what;
};

struct BoardCase {
    const char* name;
    const char* example;
    std::vector<std::string> args;  // besides the application and the common parameters
    std::string uart;               // a regular expression over all of UART0's text
    int status;
    std::vector<std::string> out;   // regular expressions each found in standard output
    std::vector<Dump> dumps = {};
    // The run stops at this symbol of the example (its address is given with --break).
    const char* breakAt = nullptr;
};
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

const std::string kStopped = "Simulation is terminating. Reason: Simulation stopped\n";
const std::string kInstructions = "Total instructions executed: +[1-9][0-9]*\n";

const std::vector<BoardCase> kBoardCases = {
    {"hello_prints_on_uart0_and_exits", "hello", {"--stat"}, "Hello from the Orvel-Q5 board\n", 0,
     {kInstructions, kStopped}},
    {"cycle_limit_ends_the_run_with_its_message", "hello", {"--cyclelimit", "100"}, "", 0,
     {"Simulation is terminating. Reason: Cycle limit has been exceeded\n"}},
    {"timer_interrupts_are_counted", "timer_irq", {"--stat"}, "timer interrupts: 10\n", 0, {kInstructions, kStopped},
     {{"tick_count", 4, [](const std::vector<uint32_t>& w) { return w[0] == 10; }, "tick_count == 10"}}},
    {"breakpoint_in_the_timer_handler_is_hit", "timer_irq", {}, "", 0, {}, {}, "timer0_handler"},
    // The interrupt reaches the core at a slice's start (its wfi wakes there): the trap entry's
    // first instruction stops the run all the same.
    {"breakpoint_on_the_trap_entry_is_hit", "timer_irq", {}, "", 0, {}, {}, "trap_entry"},
    {"watchdog_fed_then_not_fed", "watchdog", {},
     "fed: 0 watchdog interrupts\nnot fed: watchdog interrupt taken\nnot fed: reset request recorded\n", 0,
     {kStopped}},
    {"dma_copy_completes_with_its_interrupt", "dma_copy", {},
     "dma copy: 256 words, 0 mismatches, 1 completion interrupt\\(s\\)\n", 0, {kStopped},
     {{"dma_destination", 1024,
       [](const std::vector<uint32_t>& w) {
           for (uint32_t i = 0; i < w.size(); ++i)
               if (w[i] != (0xC0DE0000u | i)) return false;
           return true;
       },
       "dma_destination[i] == 0xC0DE0000 | i"}}},
    {"gpio_test_lines_off_give_no_nmi", "gpio_test", {}, "gpio0 out: 0x0a5a\ntest lines: no NMI\n", 0, {kStopped}},
    {"gpio_test_lines_on_raise_the_nmi", "gpio_test", {"-C", "tolv_brisa.GPIO_test_enable=1"},
     "gpio0 out: 0x0a5a\ntest lines: NMI taken\n", 0, {kStopped}},
    {"fpga_counters_move", "fpga_leds", {}, "fpga counter: [0-9]+ -> [0-9]+, 100 Hz: [0-9]+ -> [0-9]+\n", 0,
     {kStopped},
     {{"fpga_counts", 16, [](const std::vector<uint32_t>& w) { return w[1] != w[0] && w[3] >= w[2]; },
       "the cycle counter advanced, the 100 Hz counter did not go back"}}},
    {"benchmark_runs_to_its_checksum", "benchmark", {"--stat"}, "benchmark checksum [0-9a-f]{8}\n", 0,
     {kInstructions, kStopped}},
    {"ethernet_frame_comes_back_through_loopback", "ethernet_loopback", {"-C", "tolv_brisa.smsc_91c111.enabled=1"},
     "ethernet loopback: 61 bytes back, status 0x0000, 0 mismatches\n", 0, {kStopped}},
    {"ethernet_loopback_says_when_the_controller_is_not_enabled", "ethernet_loopback", {},
     "ethernet loopback: the Ethernet controller is not enabled \\(-C tolv_brisa.smsc_91c111.enabled=1\\)\n", 1,
     {kStopped}},
};

class BoardRun : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardRun, EndsAsExpected) {
    const BoardCase& c = GetParam();
    std::vector<std::string> args = {"-a", examplePath(c.example)};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const Dump& d : c.dumps)
        args.insert(args.end(), {"--dump", std::string(d.symbol) + ".bin@" + hex(symbolAddress(c.example, d.symbol)) +
                                              "," + std::to_string(d.size)});
    std::string breakHit;
    if (c.breakAt != nullptr) {
        const uint32_t at = symbolAddress(c.example, c.breakAt);
        args.insert(args.end(), {"--break", hex(at)});
        char hit[96];
        std::snprintf(hit, sizeof hit, "Simulation is terminating. Reason: Breakpoint was hit at address 0x%X\n", at);
        breakHit = hit;
    }
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, args);
    EXPECT_EQ(run.status, c.status) << "signal " << run.signal << "\n" << run.err;
    const std::string uart = frontend_test::readFile(run.directory + "/uart0.txt");
    EXPECT_TRUE(std::regex_match(uart, std::regex(c.uart))) << uart;
    for (const std::string& pattern : c.out)
        EXPECT_TRUE(std::regex_search(run.out, std::regex(pattern))) << pattern << " not in:\n" << run.out;
    if (!breakHit.empty()) {
        EXPECT_NE(run.out.find(breakHit), std::string::npos) << run.out;
    }
    for (const Dump& d : c.dumps) {
        const std::string bytes = frontend_test::readFile(run.directory + "/" + d.symbol + ".bin");
        ASSERT_EQ(bytes.size(), d.size) << d.symbol;
        EXPECT_TRUE(d.check(words(bytes))) << d.what;
    }
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
    frontend_test::removeScratch(run);
}

INSTANTIATE_TEST_SUITE_P(Examples, BoardRun, ::testing::ValuesIn(kBoardCases),
                         [](const ::testing::TestParamInfo<BoardCase>& i) { return std::string(i.param.name); });

// Two CPI plug-ins on the board, a user's library and the built-in: the first named serves the
// core, and the warning names both by their instances, the prefix their parameters carry.
TEST(BoardRunWithCorePlugins, TheUnusedPluginWarningNamesBothPlugins) {
    const std::string user = VP_FLAT_CPI_PLUGIN;
    std::vector<std::string> args = {"-a", examplePath("hello"), "--stat", "-C", "FLATCPI.Flat.cpi=4",
                                     "-C", "CPI.CPIPerClass.cpi_file=cycles.cpi"};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    const struct {
        std::string plugins, unused, serving;
        long long cpi;
    } cases[] = {
        {"Flat=" + user + ";<<internal><CPIPerClass>>", "CPI.CPIPerClass", "FLATCPI.Flat", 4},
        {"<<internal><CPIPerClass>>;Flat=" + user, "FLATCPI.Flat", "CPI.CPIPerClass", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugins);
        const ProgramRun run = frontend_test::runNamedProgram(kProgram, args, {"PLR_PLUGINS=" + c.plugins},
                                                              {{"cycles.cpi", "Defaults ISet=* Cpi=3\n"}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(": CPI plug-in " + c.unused + " is not used; " + c.serving + " serves this core\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("(unnamed)"), std::string::npos) << run.err;
        EXPECT_EQ(totals(run.out, "Total cycles executed:"), c.cpi * totals(run.out, "Total instructions executed:"))
            << run.out;
        frontend_test::removeScratch(run);
    }
}

// The core-facing plug-ins named in the environment reach the board's core: the CPI plug-in
// makes each instruction cost two or three cycles, the data prefetcher prints its statistics
// after the run, and both are released before the plug-ins go.
TEST(BoardRunWithCorePlugins, PluginsReachTheCoreOnTheBoard) {
    std::vector<std::string> args = {"-a", examplePath("hello"), "--stat"};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    const ProgramRun plain = frontend_test::runNamedProgram(kProgram, args);
    const long long instructions = totals(plain.out, "Total instructions executed:");
    ASSERT_GT(instructions, 0) << plain.out;
    EXPECT_EQ(totals(plain.out, "Total cycles executed:"), instructions);
    frontend_test::removeScratch(plain);

    args.insert(args.end(), {"-C", "CPI.CPIPerClass.cpi_file=cycles.cpi"});
    const ProgramRun run = frontend_test::runNamedProgram(
        kProgram, args, {"PLR_PLUGINS=<<internal><CPIPerClass>>;<<internal><DataPrefetch>>"},
        {{"cycles.cpi", "Defaults ISet=K32 Cpi=3\nDefaults ISet=Quibb Cpi=2\n"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), "Hello from the Orvel-Q5 board\n");
    // The program waits on the UART's character times, so how many instructions it runs in
    // that time depends on what each costs.
    const long long costed = totals(run.out, "Total instructions executed:");
    EXPECT_GT(costed, 0) << run.out;
    EXPECT_GT(totals(run.out, "Total cycles executed:"), 2 * costed) << run.out;
    // In this order; each text after the one before.
    size_t at = 0;
    for (const std::string& text : std::vector<std::string>{"CPIPerClassPlugin: constructed - CPI file loaded correctly\n", kStopped,
                                   " prefetches issued\n", " hits detected on recent prefetches\n",
                                   "CPIPerClassPlugin: destructed\n"}) {
        const size_t found = run.out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << text << "\" after offset " << at;
        at = found + text.size();
    }
    EXPECT_NE(run.out.find("DataPrefetch.DataPrefetch: "), std::string::npos);
    frontend_test::removeScratch(run);
}

// With the CPI plug-in, --cyclelimit counts the cycles the CPI file gives: at three cycles an
// instruction the run ends at the first instruction boundary at or past the limit.
TEST(BoardRunWithCorePlugins, ACycleLimitCountsTheCyclesOfTheCpiFile) {
    const auto totals = [](const std::string& out, const char* label) {
        const size_t at = out.find(label);
        return at == std::string::npos ? -1LL : std::atoll(out.c_str() + at + std::strlen(label));
    };
    for (const long long limit : {1000LL, 30000LL, 100000LL}) {
        SCOPED_TRACE(limit);
        std::vector<std::string> args = {"-a", examplePath("benchmark"), "--stat", "--cyclelimit",
                                         std::to_string(limit), "-C", "CPI.CPIPerClass.cpi_file=three.cpi"};
        const std::vector<std::string> common = commonArgs(false);
        args.insert(args.end(), common.begin(), common.end());
        const ProgramRun run = frontend_test::runNamedProgram(
            kProgram, args, {"PLR_PLUGINS=<<internal><CPIPerClass>>"},
            {{"three.cpi", "Defaults ISet=K32 Cpi=3\nDefaults ISet=Quibb Cpi=3\n"}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("Reason: Cycle limit has been exceeded"), std::string::npos) << run.out;
        const long long cycles = totals(run.out, "Total cycles executed:");
        EXPECT_GE(cycles, limit) << run.out;
        EXPECT_LT(cycles, limit + 3) << run.out;
        EXPECT_EQ(totals(run.out, "Total instructions executed:") * 3, cycles) << run.out;
        frontend_test::removeScratch(run);
    }
}

// Firmware whose instruction mix is known (tests/examples/firmware/instruction_mix.S) under a
// CPI file that gives its classes their own CPI: the cycle total is exactly the sum worked
// out by hand. The one instruction that traps is fetched and costs cycles without retiring,
// so the plug-in prices it too.
TEST(BoardRunWithCorePlugins, ACpiFileGivesTheExactCycleTotalOfAKnownInstructionMix) {
    const std::string firmware = std::string(VP_BOARD_FIRMWARE_DIR) + "/instruction_mix.elf";
    std::vector<std::string> args = {"-a", firmware, "--stat"};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());

    // Retired: 5 set-up instructions, 1000 rounds of 4, the handler's 4, the exit's 3 and the
    // semihosting call's 3; the trapping instruction takes a cycle of its own.
    const ProgramRun plain = frontend_test::runNamedProgram(kProgram, args);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(totals(plain.out, "Total instructions executed:"), 4015) << plain.out;
    EXPECT_EQ(totals(plain.out, "Total cycles executed:"), 4016) << plain.out;
    frontend_test::removeScratch(plain);

    args.insert(args.end(), {"-C", "CPI.CPIPerClass.cpi_file=mix.cpi"});
    const ProgramRun run = frontend_test::runNamedProgram(
        kProgram, args, {"PLR_PLUGINS=<<internal><CPIPerClass>>"},
        {{"mix.cpi", "Defaults ISet=* Cpi=1\n"
                     "DefineClass Mul Mask=0xFE00707F Value=0x02000033 ISet=K32\n"
                     "DefineClass AddI Mask=0x707F Value=0x13 ISet=K32\n"
                     "DefineClass CAddI Mask=0xE003 Value=0x0001 ISet=Quibb\n"
                     "DefineClass ReadOnlyWrite Mask=0xFFFFFFFF Value=0xC0001073 ISet=K32\n"
                     "DefineCpi Mul ISet=K32 Cpi=7\n"
                     "DefineCpi AddI ISet=K32 Cpi=3\n"
                     "DefineCpi CAddI ISet=Quibb Cpi=0.5\n"
                     "DefineCpi ReadOnlyWrite ISet=K32 Cpi=40\n"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("CPIPerClassPlugin: constructed - CPI file loaded correctly\n"), std::string::npos);
    EXPECT_EQ(totals(run.out, "Total instructions executed:"), 4015) << run.out;
    // 4016 cycles at one each, then: 1000 mul at 7 (+6000), 1000 c.addi at 0.5 (-500), 1006 addi
    // at 3 (+2012: la's, the two counters', the loop's, the exit's two, the handler's) and the
    // trapping write at 40 (+39).
    EXPECT_EQ(totals(run.out, "Total cycles executed:"), 4016 + 6000 - 500 + 2012 + 39) << run.out;
    frontend_test::removeScratch(run);
}

// A CPI so small that a slice of the core adds no whole cycle: simulated time hardly moves (hello
// waits on its UART for ever), yet every way of ending the run ends it and the program exits
// within seconds.
TEST(BoardRunWithCorePlugins, ACpiBelowOneCycleASliceStillEndsEveryWay) {
    const struct {
        const char* name;
        const char* cpi;
        std::vector<std::string> limit;
        int signal;
        const char* reason;
        int status;
    } cases[] = {
        {"time_limit", "1e-10", {"-T", "2"}, 0, "Time limit has been exceeded", 1},
        {"cpu_limit", "1e-10", {"--cpulimit", "1", "-T", "120"}, 0, "CPU time limit has been exceeded", 1},
        {"termination_signal", "1e-10", {"-T", "120"}, SIGTERM, "termination request", 0},
        {"control_c", "1e-10", {"-T", "120"}, SIGINT, "Control+C has been pressed", 0},
        // A thousand instructions make a cycle: the limit still ends the run where it lies.
        {"cycle_limit", "0.001", {"--cyclelimit", "200", "-T", "120"}, 0, "Cycle limit has been exceeded", 0},
        // Far more instructions than the cycle limit, and hardly a cycle: the limit did not end these.
        {"time_limit_before_the_cycle_limit", "1e-10", {"--cyclelimit", "1000", "-T", "2"}, 0,
         "Time limit has been exceeded", 1},
        {"control_c_before_the_cycle_limit", "1e-10", {"--cyclelimit", "1000", "-T", "120"}, SIGINT,
         "Control+C has been pressed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = commonArgs(false);
        args.insert(args.end(), {"-a", examplePath("hello"), "--stat", "-C", "CPI.CPIPerClass.cpi_file=tiny.cpi"});
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        Interaction interaction;
        // The signal comes once the core has had a moment to run, so the totals count something.
        const auto aMoment = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
        if (c.signal != 0) interaction.signals = {SignalStep{"Simulation is started\n", c.signal, aMoment}};
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run = frontend_test::runNamedProgram(
            kProgram, args, {"PLR_PLUGINS=<<internal><CPIPerClass>>"},
            {{"tiny.cpi", std::string("Defaults ISet=* Cpi=") + c.cpi + "\n"}}, "", interaction);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 20.0) << run.out << run.err;
        EXPECT_EQ(run.status, c.status) << "signal " << run.signal << "\n" << run.err;
        EXPECT_NE(run.out.find(std::string("Simulation is terminating. Reason: ") + c.reason), std::string::npos)
            << run.out;
        EXPECT_EQ(run.err.find("did not stop"), std::string::npos) << run.err;
        EXPECT_GT(totals(run.out, "Total instructions executed:"), 0) << run.out;
        if (std::string(c.name) == "cycle_limit") {
            EXPECT_GE(totals(run.out, "Total cycles executed:"), 200) << run.out;
            EXPECT_GE(totals(run.out, "Total instructions executed:"), 199000) << run.out;
        }
        frontend_test::removeScratch(run);
    }
}

// A CPI file with errors is read up to its first bad line and not used: the run goes on at one
// cycle per instruction, as without the plug-in, and says so once.
TEST(BoardRunWithCorePlugins, ARefusedCpiFileLeavesTheRunAtOneCyclePerInstruction) {
    std::vector<std::string> args = {"-a", std::string(VP_BOARD_FIRMWARE_DIR) + "/instruction_mix.elf", "--stat",
                                     "-C", "CPI.CPIPerClass.cpi_file=bad.cpi"};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    const ProgramRun run = frontend_test::runNamedProgram(
        kProgram, args, {"PLR_PLUGINS=<<internal><CPIPerClass>>"},
        {{"bad.cpi", "Defaults ISet=* Cpi=5\nDefaults ISet=K32\nBogus line three\n"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("ERROR [bad.cpi, Line:2]"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Line:3"), std::string::npos) << "reading goes no further than the first bad line\n" << run.err;
    const std::string refused =
        "CPIPerClassPlugin: the CPI file 'bad.cpi' is not used; the run goes on at one cycle per instruction\n";
    const size_t at = run.err.find(refused);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(refused, at + 1), std::string::npos) << run.err;
    EXPECT_EQ(totals(run.out, "Total instructions executed:"), 4015) << run.out;
    EXPECT_EQ(totals(run.out, "Total cycles executed:"), 4016) << run.out;
    frontend_test::removeScratch(run);
}

// --disassemble shows the bytes under the image's data symbols as data (read-only tables and
// strings the linker placed among the code) and every function as instructions.
TEST(BoardDisassembly, DataSymbolsAreShownAsData) {
    const krun::ElfImage image = krun::ElfImage::readFile(examplePath("hello"));
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, {"-a", examplePath("hello"), "--disassemble"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<uint32_t, std::string> lines;  // address -> what follows it
    const std::regex line("^0x([0-9a-f]{8}):  (.*)$");
    std::istringstream in(run.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) lines[static_cast<uint32_t>(std::stoul(m[1], nullptr, 16))] = m[2];
    }
    const auto isData = [](const std::string& text) {
        return text.rfind(".word ", 0) == 0 || text.rfind(".half ", 0) == 0 || text.rfind(".byte ", 0) == 0;
    };
    auto code = std::find_if(image.segments().begin(), image.segments().end(),
                             [](const krun::ElfSegment& s) { return (s.flags & 1) != 0; });
    ASSERT_NE(code, image.segments().end());
    const auto inCode = [&](uint32_t a) { return a >= code->address && a - code->address < code->fileSize; };
    unsigned objects = 0, functions = 0;
    for (const krun::ElfSymbol& s : image.symbols()) {
        if (!inCode(s.value)) continue;
        if (s.type == 1 && s.size != 0) {
            ++objects;
            for (auto it = lines.lower_bound(s.value); it != lines.end() && it->first < s.value + s.size; ++it)
                EXPECT_TRUE(isData(it->second)) << s.name << " at 0x" << std::hex << it->first << ": " << it->second;
            EXPECT_EQ(lines.count(s.value), 1u) << s.name;
        } else if (s.type == 2) {
            ++functions;
            ASSERT_EQ(lines.count(s.value), 1u) << s.name;
            EXPECT_FALSE(isData(lines[s.value])) << s.name << ": " << lines[s.value];
        }
    }
    EXPECT_GT(objects, 0u) << "hello keeps read-only objects among its code";
    EXPECT_GT(functions, 0u);
    frontend_test::removeScratch(run);
}

// A mistyped environment value is the user's error: its message, status 1 and no core dump,
// before the firmware runs.
TEST(BoardRunEnvironment, AMistypedValueEndsTheRunWithItsMessageAndStatus1) {
    struct Case {
        const char* setting;
        const char* says;
    };
    const Case cases[] = {
        {"PELORUN_BUS_SLAVE_UNALIGNED=bogus",
         "Failed to parse environment variable PELORUN_BUS_SLAVE_UNALIGNED:-\n    bogus\n"},
        {"PELORUN_BUS_SLAVE_UNALIGNED=percent_aligned_1KiB=-3",
         "Failed to parse environment variable PELORUN_BUS_SLAVE_UNALIGNED:-\n    percent_aligned_1KiB=-3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::vector<std::string> args = {"-a", examplePath("hello")};
        const std::vector<std::string> common = commonArgs(false);
        args.insert(args.end(), common.begin(), common.end());
        const ProgramRun run = frontend_test::runNamedProgram(kProgram, args, {c.setting});
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), "");
        frontend_test::removeScratch(run);
    }
}

// The board and the bare hart compute the benchmark alike: the same checksum on UART0.
// A hang-up (the terminal closed) stops the run as a termination request does: the program
// ends with status 0 and its memory dump is written. The picture is held in real time, so the
// run is still going when the signal comes.
TEST(BoardRunHungUp, StopsCleanlyAndWritesItsDump) {
    std::vector<std::string> args = {"-a", examplePath("lcd_pattern")};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"-C", "tolv_brisa.brisa_visualisation.rate_limit-enable=1", "--dump",
                             "memory.bin@0x20000000,64"});
    Interaction hangUp;
    hangUp.signals.push_back(SignalStep{"lcd: colour bars drawn", SIGHUP, {}, "uart0.txt"});
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, args, {}, {}, {}, hangUp);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_NE(run.out.find("Reason: termination request"), std::string::npos) << run.out;
    EXPECT_EQ(frontend_test::readFile(run.directory + "/memory.bin").size(), 64u);
    frontend_test::removeScratch(run);
}

TEST(BoardRunAgainstBareHart, BenchmarkChecksumsAgree) {
    examples_test::BareBoard bare;
    bare.start(krun::ElfImage::readFile(examplePath("benchmark")));
    ASSERT_EQ(bare.runToEnd(), krun::StopReason::Exit);
    std::vector<std::string> args = {"-a", examplePath("benchmark")};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), bare.memory.uart);
    frontend_test::removeScratch(run);
}

// ---------------------------------------------------------------- the window

struct Pixel {
    uint32_t x, y;  // in the window
    uint32_t rgb;
};

struct WindowCase {
    const char* name;
    const char* example;
    std::string drawn;  // UART0's text once the picture is complete
    std::vector<Pixel> pixels;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// The LCD's pixel (x, y) is at (160 + x, 532 + y) of the window and its RGB565 colour shows with
// the low bits of each channel zero; the display's frame pixel (x, y) is at (64 + x, 384 + y)
// and its RGB444 colour shows as each nibble shifted up by four.
const std::vector<WindowCase> kWindowCases = {
    {"lcd_colour_bars", "lcd_pattern", "lcd: colour bars drawn",
     {{160 + 20, 532 + 100, 0xF8FCF8}, {160 + 60, 532 + 100, 0xF8FC00}, {160 + 220, 532 + 100, 0xF80000},
      {160 + 260, 532 + 100, 0x0000F8}, {160 + 300, 532 + 100, 0x000000}}},
    {"vga_squares", "vga_console", "vga: console text and squares drawn",
     {{64 + 32, 384 + 32, 0xF00000}, {64 + 80, 384 + 32, 0x00F000}, {64 + 128, 384 + 32, 0x0000F0},
      {64 + 176, 384 + 32, 0xF0F0F0}}},
};

class WindowRun : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowRun, ShowsThePicture) {
    for (const char* tool : {"Xvfb", "xwd", "xdotool", "timeout"})
        if (!x_server::onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    const WindowCase& c = GetParam();
    const x_server::Xvfb display;
    ASSERT_FALSE(display.display.empty()) << "Xvfb did not start";

    std::vector<std::string> args = {"-a", examplePath(c.example)};
    const std::vector<std::string> common = commonArgs(true);
    args.insert(args.end(), common.begin(), common.end());
    std::optional<std::string> shot;
    Interaction look;
    look.signals.push_back(SignalStep{c.drawn, 0, [&] {
        // The window shows what was drawn at its next refresh (50 Hz of simulated time).
        ::usleep(500 * 1000);
        const std::optional<std::string> window =
            x_server::run({"env", "DISPLAY=" + display.display, "xdotool", "search", "--onlyvisible", "--name", "DIVU"});
        if (window) shot = x_server::run({"env", "DISPLAY=" + display.display, "xwd", "-silent", "-id",
                                          window->substr(0, window->find('\n'))});
    }, "uart0.txt"});
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, args, {"DISPLAY=" + display.display}, {}, {}, look);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(frontend_test::readFile(run.directory + "/uart0.txt").find(c.drawn), std::string::npos);
    ASSERT_TRUE(shot.has_value()) << "no screenshot of the window";
    const x_server::Screenshot picture{std::vector<uint8_t>(shot->begin(), shot->end())};
    ASSERT_TRUE(picture.valid());
    for (const Pixel& p : c.pixels) {
        ASSERT_LT(p.x, picture.width());
        ASSERT_LT(p.y, picture.height());
        const std::array<uint32_t, 3> rgb = {p.rgb >> 16, (p.rgb >> 8) & 0xFF, p.rgb & 0xFF};
        EXPECT_EQ(picture.at(p.x, p.y), rgb) << "at " << p.x << "," << p.y;
    }
    frontend_test::removeScratch(run);
}

INSTANTIATE_TEST_SUITE_P(Examples, WindowRun, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

// The window's close button ends a run that would otherwise wait for ever, as a shutdown the
// simulation asked for: exit status 0.
TEST(WindowClosed, EndsTheRunWithStatusZero) {
    for (const char* tool : {"Xvfb", "xdotool", "timeout"})
        if (!x_server::onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    const x_server::Xvfb display;
    ASSERT_FALSE(display.display.empty()) << "Xvfb did not start";
    std::vector<std::string> args = {"-a", examplePath("echo")};
    const std::vector<std::string> common = commonArgs(true);
    args.insert(args.end(), common.begin(), common.end());
    bool closed = false;
    Interaction close;
    close.signals.push_back(SignalStep{"Type something", 0, [&] {
        const std::optional<std::string> window =
            x_server::run({"env", "DISPLAY=" + display.display, "xdotool", "search", "--sync", "--onlyvisible",
                           "--name", "DIVU"});
        if (window) closed = x_server::requestClose(display.display, std::stoul(window->substr(0, window->find('\n'))));
    }, "uart0.txt"});
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, args, {"DISPLAY=" + display.display}, {}, {}, close);
    ASSERT_TRUE(closed) << "no window to close";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Simulation is terminating. Reason: Simulation requested shutdown\n"), std::string::npos)
        << run.out.substr(run.out.size() > 3000 ? run.out.size() - 3000 : 0);
    frontend_test::removeScratch(run);
}

}  // namespace
