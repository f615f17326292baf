// Checkpoints through the shipped program on the board: every example run straight through,
// and again stopped by a cycle limit, saved, and restored to its end. The two parts' UART0
// output joined is the straight run's, the restored core counts on from the saved count to the
// straight run's total, and a save that cannot be written whole leaves the checkpoint it
// replaces untouched.
#include "bare_board.h"
#include "board_run.h"
#include "program_runner.h"
#include "tests/common/x_server.h"

#include "framework/host_os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using examples_test::examplePath;
using frontend_test::ProgramRun;

namespace {

namespace fs = std::filesystem;

const char* const kProgram = "Tolv_Brisa_Orvel_Q5";

// UART0 into the named file (absolute, so that two runs can share a folder), no terminals, no window.
std::vector<std::string> boardArgs(const std::string& example, const std::string& uartFile) {
    std::vector<std::string> a = {"-a", examplePath(example), "--stat", "-T", "120",
                                  "-C", "tolv_brisa.UART0.out_file=" + uartFile,
                                  "-C", "tolv_brisa.UART0.unbuffered_output=1",
                                  "-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1",
                                  "-C", "tolv_brisa.brisa_visualisation.rate_limit-enable=0"};
    for (int i = 0; i < 3; ++i)
        a.insert(a.end(), {"-C", "tolv_brisa.telnetterminal" + std::to_string(i) + ".start_telnet=0"});
    return a;
}

// The same for firmware of the board tests (tests/examples/firmware) in place of an example.
std::vector<std::string> firmwareArgs(const char* firmware, const std::string& uartFile) {
    std::vector<std::string> a = boardArgs("hello", uartFile);
    a[1] = examples_test::boardFirmwarePath(firmware);
    return a;
}

long long total(const std::string& out, const char* label) {
    const std::size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + std::strlen(label));
}
long long instructions(const std::string& out) { return total(out, "Total instructions executed:"); }
long long cycles(const std::string& out) { return total(out, "Total cycles executed:"); }

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/checkpoint_test_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string folder(const std::string& name) const {
        fs::create_directory(path + "/" + name);
        return path + "/" + name;
    }
    std::string path;
};

ProgramRun run(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    ProgramRun r = frontend_test::runNamedProgram(kProgram, args);
    frontend_test::removeScratch(r);
    return r;
}

// ---------------------------------------------------------------- every example, split

// A split inside something a device is doing: the saved state file shows it in progress.
struct Inside {
    long long at;
    const char* file;
    const char* shows;  // a pattern the file matches
};

struct Example {
    const char* name;
    std::vector<std::string> args;
    std::vector<Inside> inside = {};
    const char* input = nullptr;  // UART0's input file, when the example reads one
};
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

const std::vector<Example> kExamples = {
    {"hello", {}},
    // Saved in the interrupt handler, before it clears the timer's line.
    {"timer_irq", {}, {{8200, "tolv_brisa.brisa_timer0-state", R"("intStatus" : true)"}}},
    {"watchdog", {}},
    // Saved at the instruction that enables the channel: the copy's first quantum of the
    // controller's clock timer is armed, the slice ended there and its time not yet waited.
    {"dma_copy", {}, {{21138, "tolv_brisa.dma0-state", R"("quantum_timer" : "[0-9]+")"}}},
    {"gpio_test", {"-C", "tolv_brisa.GPIO_test_enable=1"}},
    {"fpga_leds", {}},
    {"benchmark", {}},
    // Saved while the frame is written into the packet just allocated, and while it waits in the
    // receive FIFO.
    {"ethernet_loopback",
     {"-C", "tolv_brisa.smsc_91c111.enabled=1"},
     {{8100, "tolv_brisa.smsc_91c111-state", R"("pending_command" : 1,)"},
      {8450, "tolv_brisa.smsc_91c111-state", R"("rx" : \{\s*"count" : 1,)"}}},
    {"lcd_pattern", {}},
    {"vga_console", {}},
    // Saved while UART0 reads its input file, in each of the first two lines: the restored
    // run goes on reading where the saved one stopped.
    {"echo",
     {},
     {{14729, "tolv_brisa.UART0-state", R"("in_file_at_end" : false,\s*"in_file_offset" : 7,)"},
      {15475, "tolv_brisa.UART0-state", R"("in_file_at_end" : false,\s*"in_file_offset" : 11,)"},
      {16235, "tolv_brisa.UART0-state", R"("in_file_at_end" : false,\s*"in_file_offset" : 16,)"}},
     "hello board\nsecond line\n\x04"},
};

// The example's own parameters, with its input file written into the scratch folder.
std::vector<std::string> exampleArgs(const Example& e, const Scratch& scratch) {
    std::vector<std::string> a = e.args;
    if (e.input != nullptr) {
        const std::string file = scratch.path + "/" + e.name + ".in";
        std::ofstream(file, std::ios::binary) << e.input;
        a.insert(a.end(), {"-C", "tolv_brisa.UART0.in_file=" + file});
    }
    return a;
}

class SplitRun : public ::testing::TestWithParam<Example> {};

TEST_P(SplitRun, RestoredRunGoesOnWhereTheSaveStopped) {
    const Example& e = GetParam();
    const Scratch scratch;
    const std::vector<std::string> own = exampleArgs(e, scratch);
    std::vector<std::string> straightArgs = boardArgs(e.name, scratch.path + "/straight.txt");
    straightArgs.insert(straightArgs.end(), own.begin(), own.end());
    const ProgramRun straight = run(straightArgs, {});
    const std::string expected = frontend_test::readFile(scratch.path + "/straight.txt");
    const long long all = cycles(straight.out);
    ASSERT_GT(all, 0) << straight.out;
    ASSERT_FALSE(expected.empty());

    std::vector<Inside> splits = {
        {all / 4, nullptr, nullptr}, {all / 2, nullptr, nullptr}, {all * 3 / 4, nullptr, nullptr}};
    splits.insert(splits.end(), e.inside.begin(), e.inside.end());
    for (const Inside& split : splits) {
        const long long at = split.at;
        SCOPED_TRACE("split at " + std::to_string(at) + " of " + std::to_string(all) + " cycles");
        const std::string tag = std::to_string(at);
        const std::string checkpoint = scratch.folder("ck" + tag);
        const std::string first = scratch.path + "/first" + tag + ".txt";
        const std::string second = scratch.path + "/second" + tag + ".txt";

        std::vector<std::string> a = boardArgs(e.name, first);
        a.insert(a.end(), own.begin(), own.end());
        const ProgramRun saved = run(a, {"--cyclelimit", std::to_string(at), "--save", checkpoint});
        ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
        ASSERT_NE(saved.out.find("Reason: Cycle limit has been exceeded"), std::string::npos) << saved.out;
        EXPECT_EQ(saved.out.find("did not save"), std::string::npos) << saved.out;
        if (split.file != nullptr) {
            const std::string state = frontend_test::readFile(checkpoint + "/" + split.file);
            ASSERT_TRUE(std::regex_search(state, std::regex(split.shows)))
                << split.file << " does not show " << split.shows << ": the split is no longer inside it";
        }

        std::vector<std::string> b = boardArgs(e.name, second);
        b.insert(b.end(), own.begin(), own.end());
        const ProgramRun restored = run(b, {"--restore", checkpoint});
        EXPECT_EQ(restored.status, straight.status) << restored.out << restored.err;
        EXPECT_EQ(frontend_test::readFile(first) + frontend_test::readFile(second), expected);

        // Counted on from the saved count, and with the quantum the save cut short finished as
        // the straight run finished it, the restored total is the straight run's.
        const long long before = instructions(saved.out), after = instructions(restored.out);
        EXPECT_EQ(before, at);
        EXPECT_EQ(after, instructions(straight.out)) << "saved " << before;
        EXPECT_EQ(cycles(restored.out), all);
        EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, SplitRun, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& i) { return std::string(i.param.name); });

// The board's window is served on the simulation thread while the board is stopped, before the
// run and after it, as a save or a restore goes on: with the window shown on a private X display
// and with no display at all, the LEDs lit at the save are in the checkpoint and the restored run
// ends as the straight run does. (In a thread-sanitized tree a checkpoint that touched the
// display's state beside its poll ends the program with the sanitizer's report.)
TEST(CheckpointWithTheWindow, SavesAndRestoresWhileTheWindowIsServed) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "on a private X display" : "with no display");
        if (shown && !x_server::onPath("Xvfb")) {
            std::printf("Xvfb is not installed (scripts/install-deps installs it): no run with the window shown\n");
            continue;
        }
        std::optional<x_server::Xvfb> display;
        std::vector<std::string> env;
        if (shown) {
            display.emplace();
            ASSERT_FALSE(display->display.empty()) << "Xvfb did not start";
            env.push_back("DISPLAY=" + display->display);
        }
        const Scratch scratch;
        auto windowed = [&](const std::string& uart, std::vector<std::string> more) {
            std::vector<std::string> a = boardArgs("fpga_leds", uart);
            a.insert(a.end(), {"-C", "tolv_brisa.brisa_visualisation.disable-visualisation=0"});
            a.insert(a.end(), more.begin(), more.end());
            ProgramRun r = frontend_test::runNamedProgram(kProgram, a, env);
            frontend_test::removeScratch(r);
            return r;
        };
        const ProgramRun straight = windowed(scratch.path + "/straight.txt", {});
        ASSERT_EQ(straight.status, 0) << straight.out << straight.err;
        const std::string checkpoint = scratch.folder("ck");
        const ProgramRun saved = windowed(scratch.path + "/first.txt",
                                          {"--cyclelimit", std::to_string(cycles(straight.out) / 2), "--save", checkpoint});
        ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
        EXPECT_TRUE(std::regex_search(frontend_test::readFile(checkpoint + "/tolv_brisa.brisa_visualisation-state"),
                                      std::regex(R"("leds" : [1-9])")));
        const ProgramRun restored = windowed(scratch.path + "/second.txt", {"--restore", checkpoint});
        EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
        EXPECT_EQ(frontend_test::readFile(scratch.path + "/first.txt") +
                      frontend_test::readFile(scratch.path + "/second.txt"),
                  frontend_test::readFile(scratch.path + "/straight.txt"));
        EXPECT_EQ(cycles(restored.out), cycles(straight.out));
    }
}

// A checkpoint written before the clock timers saved where between two clock ticks they expire,
// the core where its slice ends and its own counts apart from its counter CSRs, the UARTs how
// far they read their input files and whether they waited for a stream's next line, and the
// board the parameters it was built with, still
// restores: the timers count from their whole ticks and the slice ends where its cycles do. The
// run goes on where the save stopped, to its end.
TEST(CheckpointRestore, ACheckpointWithoutTheLaterFieldsRestores) {
    const Scratch scratch;
    const std::string checkpoint = scratch.folder("ck");
    const std::string first = scratch.path + "/first.txt", second = scratch.path + "/second.txt";
    // In the timer's interrupt handler, with the timer, the FPGA's counter and the core's slice
    // in progress.
    const ProgramRun saved = run(boardArgs("timer_irq", first), {"--cyclelimit", "8200", "--save", checkpoint});
    ASSERT_EQ(saved.status, 0) << saved.out;
    const std::regex later(R"re(,\s*"(\w+_scheduler_ticks|slice_ticks_left|\w+_before_reset|cycles|instructions|)re"
                           R"re(in_file_offset|in_file_at_end|stream_waited|sent_while_waiting)" : ([0-9]+|true|false|"[^"]*"))re");
    std::size_t removed = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(checkpoint)) {
        const std::string text = frontend_test::readFile(e.path().string());
        removed += static_cast<std::size_t>(
            std::distance(std::sregex_iterator(text.begin(), text.end(), later), std::sregex_iterator()));
        std::ofstream(e.path()) << std::regex_replace(text, later, "");
    }
    ASSERT_GE(removed, 9u) << "the checkpoint no longer holds the fields";
    ASSERT_TRUE(fs::remove(checkpoint + "/tolv_brisa-shape"));

    const ProgramRun restored = run(boardArgs("timer_irq", second), {"--restore", checkpoint});
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(frontend_test::readFile(first) + frontend_test::readFile(second), "timer interrupts: 10\n");
    EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
    EXPECT_GT(instructions(restored.out), 8200) << restored.out;
}

// Resets the firmware asks for inside a run end neither its cycle limit nor its counts: the limit
// counts every cycle the run ran across them, and so do the statistics and a checkpoint saved at
// the end, which a restored run counts on from.
TEST(CheckpointRestore, ACycleLimitCountsAcrossTheFirmwaresResets) {
    const Scratch scratch;
    const std::string checkpoint = scratch.folder("ck");
    std::vector<std::string> args = boardArgs("hello", scratch.path + "/uart.txt");
    args[1] = examples_test::boardFirmwarePath("reset_forever");
    args.insert(args.end(), {"-C", "tolv_brisa.platform_type=1"});
    const auto boots = [](const std::string& out) {
        std::size_t n = 0;
        for (std::size_t at = out.find("booted\n"); at != std::string::npos; at = out.find("booted\n", at + 1)) ++n;
        return n;
    };
    const ProgramRun saved = run(args, {"--cyclelimit", "400000", "--save", checkpoint});
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    ASSERT_GE(boots(saved.out), 2u) << "the firmware no longer resets within the limit\n" << saved.out;
    EXPECT_NE(saved.out.find("Reason: Cycle limit has been exceeded"), std::string::npos) << saved.out;
    EXPECT_EQ(cycles(saved.out), 400000) << saved.out;
    EXPECT_GT(instructions(saved.out), 0) << saved.out;

    const ProgramRun restored = run(args, {"--restore", checkpoint, "--cyclelimit", "100000"});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("Reason: Cycle limit has been exceeded"), std::string::npos) << restored.out;
    EXPECT_EQ(cycles(restored.out), 500000) << restored.out;
    EXPECT_GT(instructions(restored.out), instructions(saved.out)) << restored.out;
}

// The first "field" : N of a saved document, as a number (none: the largest).
uint64_t savedNumber(const std::string& text, const std::string& field) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + field + "\" : ([0-9]+)"))) return UINT64_MAX;
    return std::stoull(m[1].str());
}

// Firmware that rewrites its cycle and instruction counters before it measures, as benchmark
// code does (to 0, then to just below the wrap): the run's counts are the core's own. A cycle
// limit past the firmware's end lets it finish, and the statistics count every instruction; a
// limit after either rewrite ends the run there, and the run restored from its checkpoint goes
// on to the straight run's end and totals. The counters read what the firmware wrote, before
// the save and after the restore.
TEST(CheckpointRestore, TheRunsCountsAreTheCoresOwnWhenTheFirmwareRewritesItsCounters) {
    const Scratch scratch;
    const auto withUart = [](const std::string& file) { return firmwareArgs("counter_rewrite", file); };
    const ProgramRun straight = run(withUart(scratch.path + "/straight.txt"), {});
    ASSERT_EQ(straight.status, 0) << straight.out << straight.err;
    const std::string printed = frontend_test::readFile(scratch.path + "/straight.txt");
    ASSERT_EQ(printed.substr(0, printed.rfind("checksum")),
              "from 0: mcycle 5 minstret 4\nfrom the wrap: mcycle 0xfffffff5 minstret 0xfffffff4\n"
              "wrapped: mcycleh 0 minstreth 0\n");
    const long long all = cycles(straight.out);
    ASSERT_GT(all, 100000) << straight.out;
    EXPECT_EQ(instructions(straight.out), all);

    const ProgramRun limited = run(withUart(scratch.path + "/limited.txt"), {"--cyclelimit", std::to_string(2 * all)});
    EXPECT_EQ(limited.status, 0) << limited.out << limited.err;
    EXPECT_NE(limited.out.find("Reason: Simulation stopped"), std::string::npos) << limited.out;
    EXPECT_EQ(frontend_test::readFile(scratch.path + "/limited.txt"), printed);
    EXPECT_EQ(cycles(limited.out), all);
    EXPECT_EQ(instructions(limited.out), all);

    // The rounds of work are alike: the rewrites come about a third and two thirds of the way.
    struct Split {
        long long at;
        const char* after;                // the rewrite the split comes after
        long long rewriteFrom, rewriteTo; // where in the run that rewrite is
    };
    for (const Split& split : {Split{all / 2, "the rewrite to 0", all / 6, all / 2},
                               Split{all * 5 / 6, "the rewrite to the wrap", all / 2, all * 5 / 6}}) {
        SCOPED_TRACE(split.after);
        const std::string tag = std::to_string(split.at);
        const std::string checkpoint = scratch.folder("ck" + tag);
        const std::string first = scratch.path + "/first" + tag + ".txt";
        const std::string second = scratch.path + "/second" + tag + ".txt";
        const ProgramRun saved = run(withUart(first), {"--cyclelimit", tag, "--save", checkpoint});
        ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
        EXPECT_NE(saved.out.find("Reason: Cycle limit has been exceeded"), std::string::npos) << saved.out;
        EXPECT_EQ(cycles(saved.out), split.at);
        EXPECT_EQ(instructions(saved.out), split.at);
        const std::string core = frontend_test::readFile(checkpoint + "/veyraorvelq5krun-core");
        // The checkpoint holds both counts: the core's, and the counter the firmware rewrote.
        const uint64_t own = savedNumber(core, "cycles"), rewrittenAt = own - savedNumber(core, "mcycle");
        EXPECT_EQ(own, static_cast<uint64_t>(split.at)) << core;
        EXPECT_GT(rewrittenAt, static_cast<uint64_t>(split.rewriteFrom)) << core;
        EXPECT_LT(rewrittenAt, static_cast<uint64_t>(split.rewriteTo)) << core;

        const ProgramRun restored = run(withUart(second), {"--restore", checkpoint});
        EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
        EXPECT_EQ(frontend_test::readFile(first) + frontend_test::readFile(second), printed);
        EXPECT_EQ(cycles(restored.out), all);
        EXPECT_EQ(instructions(restored.out), all);
        EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
    }
}

// Firmware saved between a load-reserved and its store-conditional, restored: the
// store-conditional does as in the straight run, storing where the reservation held over the
// save, and storing nothing where the firmware's own store had taken it before the save. The
// restored run ends with the straight run's output and totals.
TEST(CheckpointRestore, AStoreConditionalAfterTheRestoreDoesAsInTheStraightRun) {
    const Scratch scratch;
    const auto withUart = [](const std::string& file) { return firmwareArgs("reservation_held", file); };
    const ProgramRun straight = run(withUart(scratch.path + "/straight.txt"), {});
    ASSERT_EQ(straight.status, 0) << straight.out << straight.err;
    const std::string printed = frontend_test::readFile(scratch.path + "/straight.txt");
    ASSERT_EQ(printed, "kept: sc.w 0, word 42\nlost: sc.w 1, word 7\n");
    const long long all = cycles(straight.out);
    // Each pair's work is nearly half the run: a quarter and three quarters of the way fall in it.
    struct Split {
        long long at;
        const char* reserved;  // what the saved core holds
        const char* printedBefore;
    };
    for (const Split& split : {Split{all / 4, "true", ""}, Split{all * 3 / 4, "false", "kept: sc.w 0, word 42\n"}}) {
        const std::string tag = std::to_string(split.at);
        SCOPED_TRACE("saved at " + tag + " of " + std::to_string(all) + " cycles");
        const std::string checkpoint = scratch.folder("ck" + tag);
        const std::string first = scratch.path + "/first" + tag + ".txt";
        const std::string second = scratch.path + "/second" + tag + ".txt";
        const ProgramRun saved = run(withUart(first), {"--cyclelimit", tag, "--save", checkpoint});
        ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
        ASSERT_EQ(frontend_test::readFile(first), split.printedBefore) << "the save is no longer inside the pair";
        const std::string core = frontend_test::readFile(checkpoint + "/veyraorvelq5krun-core");
        ASSERT_NE(core.find(std::string("\"reserved\" : ") + split.reserved), std::string::npos) << core;

        const ProgramRun restored = run(withUart(second), {"--restore", checkpoint});
        EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
        EXPECT_EQ(frontend_test::readFile(first) + frontend_test::readFile(second), printed);
        EXPECT_EQ(cycles(restored.out), all);
        EXPECT_EQ(instructions(restored.out), instructions(straight.out));
        EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
    }
}

// A checkpoint saved after the program exited: the restored run ends at once with the status
// the exit gave, running nothing. ethernet_loopback, with the Ethernet controller not enabled,
// exits with 1.
TEST(CheckpointRestore, ACheckpointSavedAfterTheExitEndsTheRestoredRunWithItsStatus) {
    struct Exited {
        const char* example;
        int status;
    };
    for (const Exited& e : {Exited{"hello", 0}, Exited{"ethernet_loopback", 1}}) {
        SCOPED_TRACE(e.example);
        const Scratch scratch;
        const std::string checkpoint = scratch.folder("ck");
        const ProgramRun saved = run(boardArgs(e.example, scratch.path + "/first.txt"), {"--save", checkpoint});
        ASSERT_EQ(saved.status, e.status) << saved.out << saved.err;
        ASSERT_NE(frontend_test::readFile(checkpoint + "/veyraorvelq5krun-core").find(R"("exited" : true)"),
                  std::string::npos);

        const std::string second = scratch.path + "/second.txt";
        const ProgramRun restored =
            run(boardArgs(e.example, second), {"--restore", checkpoint, "--cyclelimit", "100000"});
        EXPECT_EQ(restored.status, e.status) << restored.out << restored.err;
        EXPECT_NE(restored.out.find("Reason: Simulation stopped"), std::string::npos) << restored.out;
        EXPECT_EQ(instructions(restored.out), instructions(saved.out));
        EXPECT_EQ(frontend_test::readFile(second), "");
        EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
    }
}

// Restored with an input file shorter than what the saved run had read of its own (16 bytes,
// "hello board\nseco"), UART0 takes the file as read to its end, says so once, and echo has
// nothing more to echo.
TEST(CheckpointRestore, AnInputFileShorterThanWhatWasReadReadsAsAtItsEnd) {
    const Scratch scratch;
    const std::string input = scratch.path + "/echo.in", shorter = scratch.path + "/short.in";
    std::ofstream(input, std::ios::binary) << "hello board\nsecond line\n\x04";
    std::ofstream(shorter, std::ios::binary) << "hi\n";
    const std::string checkpoint = scratch.folder("ck"), first = scratch.path + "/first.txt";
    std::vector<std::string> a = boardArgs("echo", first);
    a.insert(a.end(), {"-C", "tolv_brisa.UART0.in_file=" + input, "--cyclelimit", "16235", "--save", checkpoint});
    ASSERT_EQ(run(a, {}).status, 0);

    const std::string second = scratch.path + "/second.txt";
    std::vector<std::string> b = boardArgs("echo", second);
    b.insert(b.end(), {"-C", "tolv_brisa.UART0.in_file=" + shorter, "--restore", checkpoint, "--cyclelimit", "40000"});
    const ProgramRun restored = run(b, {});
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("Reason: Cycle limit has been exceeded"), std::string::npos) << restored.out;
    const std::string warning = "UART0: input file <" + shorter + "> is shorter than the 16 bytes read before the "
                                "checkpoint; it reads as at its end\n";
    const std::size_t at = restored.out.find(warning);
    ASSERT_NE(at, std::string::npos) << restored.out;
    EXPECT_EQ(restored.out.find(warning, at + 1), std::string::npos) << "said more than once";
    // The byte in flight at the save still goes out; nothing after it is read.
    EXPECT_EQ(frontend_test::readFile(first) + frontend_test::readFile(second),
              "Type something; Ctrl+D ends the run.\r\nhello boardseco");
}

// A restored run counts its cycle limit from the restored counts: a firmware that exits before
// the limit ends the run with its own reason, one that does not get that far stops at the limit.
TEST(CheckpointRestore, TheCycleLimitCountsFromTheRestoredCounts) {
    const Scratch scratch;
    const ProgramRun straight = run(boardArgs("hello", scratch.path + "/straight.txt"), {});
    ASSERT_EQ(straight.status, 0) << straight.out << straight.err;
    const long long all = instructions(straight.out);
    constexpr long long kSavedAt = 6000, kLimit = 10000;
    // The exit comes past the limit counted from 0, and before it counted from the save.
    ASSERT_GT(all, kLimit);
    ASSERT_LT(all, kSavedAt + kLimit);
    const std::string checkpoint = scratch.folder("ck");
    const ProgramRun saved = run(boardArgs("hello", scratch.path + "/first.txt"),
                                 {"--cyclelimit", std::to_string(kSavedAt), "--save", checkpoint});
    ASSERT_EQ(instructions(saved.out), kSavedAt) << saved.out << saved.err;

    struct Limit {
        long long limit;
        const char* reason;
        long long total;
    };
    for (const Limit& l : {Limit{kLimit, "Reason: Simulation stopped\n", all},
                           Limit{3000, "Reason: Cycle limit has been exceeded\n", kSavedAt + 3000}}) {
        SCOPED_TRACE(l.limit);
        const ProgramRun restored = run(boardArgs("hello", scratch.path + "/second.txt"),
                                        {"--restore", checkpoint, "--cyclelimit", std::to_string(l.limit)});
        EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
        EXPECT_NE(restored.out.find(l.reason), std::string::npos) << restored.out;
        EXPECT_EQ(instructions(restored.out), l.total) << restored.out;
    }
}

// A folder that is not there, or holds no checkpoint, stops the program before the firmware
// runs; the error is on standard error, apart from the program's own lines.
TEST(CheckpointRestore, AMissingOrEmptyFolderIsAnErrorOnStandardError) {
    const Scratch scratch;
    const std::string missing = scratch.path + "/missing", empty = scratch.folder("empty");
    const std::string uart = scratch.path + "/uart0.txt";
    struct Case {
        std::string folder;
        std::string error;  // a line standard error holds
    };
    for (const Case& c : {Case{missing, "Error: Cannot access checkpoint directory '" + missing +
                                            "'. Unable to restore.\n"},
                          Case{empty, "Error: "}}) {
        SCOPED_TRACE(c.folder);
        const ProgramRun r = run(boardArgs("hello", uart), {"--restore", c.folder});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Simulation is started"), std::string::npos) << r.out;
        EXPECT_EQ(frontend_test::readFile(uart), "");
    }
}

// ---------------------------------------------------------------- what a save says and refuses

// A run ended from outside while the core runs (a time limit, Ctrl+C) reads its statistics once
// the core has stopped: they count as many cycles as instructions (no CPI file), and the checkpoint
// saved at the end holds the counts they print.
TEST(CheckpointSave, TheStatisticsOfARunEndedFromOutsideAreTheSavedCounts) {
    const krun::ElfImage image = krun::ElfImage::readFile(examplePath("benchmark"));
    const krun::ElfSymbol* rounds = image.findSymbol("benchmark_rounds");
    ASSERT_NE(rounds, nullptr);
    char at[16];
    std::snprintf(at, sizeof at, "0x%x", rounds->value);
    struct Ending {
        const char* name;
        const char* timeLimit;
        int signal;  // sent half a second into the run
        const char* reason;
    };
    for (const Ending& e : {Ending{"time limit", "1", 0, "Time limit has been exceeded"},
                            Ending{"Ctrl+C", "120", SIGINT, "Control+C has been pressed"}}) {
        SCOPED_TRACE(e.name);
        const Scratch scratch;
        const std::string checkpoint = scratch.folder("ck");
        std::vector<std::string> args = boardArgs("benchmark", scratch.path + "/uart0.txt");
        args.insert(args.end(), {"-T", e.timeLimit, "--save", checkpoint, "--data", std::string("rounds.bin@") + at});
        frontend_test::Interaction interaction;
        if (e.signal != 0)
            interaction.signals.push_back(frontend_test::SignalStep{
                "Simulation is started", e.signal, [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }});
        ProgramRun r = frontend_test::runNamedProgram(kProgram, args, {}, {{"rounds.bin", std::string("\xff\xff\xff\x7f", 4)}},
                                                      {}, interaction);
        frontend_test::removeScratch(r);
        EXPECT_NE(r.out.find(std::string("Reason: ") + e.reason), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
        const long long counted = instructions(r.out);
        EXPECT_GT(counted, 1000000) << r.out;
        EXPECT_EQ(cycles(r.out), counted) << r.out;
        const std::string core = frontend_test::readFile(checkpoint + "/veyraorvelq5krun-core");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(core, m, std::regex(R"("minstret" : ([0-9]+))"))) << core;
        EXPECT_EQ(std::stoll(m[1]), counted);
    }
}

TEST(CheckpointSave, MissingFolderIsRefusedBeforeTheRun) {
    const Scratch scratch;
    const std::string uart = scratch.path + "/uart0.txt";
    const std::string missing = scratch.path + "/missing";
    const ProgramRun r = run(boardArgs("hello", uart), {"--save", missing});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Error: Cannot access checkpoint directory '" + missing + "'. Unable to save.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Simulation is started"), std::string::npos) << r.out;
    EXPECT_EQ(frontend_test::readFile(uart), "");  // the firmware printed nothing
    EXPECT_FALSE(fs::exists(missing));
}

TEST(CheckpointSave, ReadOnlyFolderIsRefusedBeforeTheRun) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into any folder";
    const Scratch scratch;
    const std::string locked = scratch.folder("locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramRun r = run(boardArgs("hello", scratch.path + "/uart0.txt"), {"--save", locked});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Unable to save."), std::string::npos) << r.err;
    EXPECT_EQ(frontend_test::readFile(scratch.path + "/uart0.txt"), "");
    fs::permissions(locked, fs::perms::owner_all);
}

// The security controllers save nothing: the save says how many targets it leaves out, -V
// names them, and the README says what a restore does not bring back.
TEST(CheckpointSave, SaysWhatItDoesNotHold) {
    const Scratch scratch;
    const std::regex line("Checkpoint: ([0-9]+) targets with state not in the checkpoint; a restore leaves them at "
                          "their reset values \\(-V lists them\\)\\.\n");
    const ProgramRun plain = run(boardArgs("hello", scratch.path + "/u.txt"),
                                 {"--cyclelimit", "1000", "--save", scratch.folder("plain")});
    std::smatch count;
    ASSERT_TRUE(std::regex_search(plain.out, count, line)) << plain.out;
    EXPECT_EQ(plain.status, 0);

    const ProgramRun verbose = run(boardArgs("hello", scratch.path + "/v.txt"),
                                   {"--cyclelimit", "1000", "--save", scratch.folder("verbose"), "-V"});
    const std::size_t at = verbose.out.find("Checkpoint: " + count[1].str() +
                                            " targets with state not in the checkpoint; a restore leaves them at "
                                            "their reset values:\n");
    ASSERT_NE(at, std::string::npos) << verbose.out;
    // The names follow the line, one to a line, indented.
    std::vector<std::string> listed;
    std::size_t next = verbose.out.find('\n', at) + 1;
    while (verbose.out.compare(next, 4, "    ") == 0) {
        const std::size_t end = verbose.out.find('\n', next);
        listed.push_back(verbose.out.substr(next + 4, end - next - 4));
        next = end + 1;
    }
    EXPECT_EQ(listed.size(), std::stoul(count[1].str()));
    for (const char* expected : {"tolv_brisa.crb410.secure_control_register_block", "tolv_brisa.mpc_ostra_ssram1"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), expected), listed.end()) << expected;
    // What is saved is not listed.
    for (const char* saved : {"tolv_brisa.UART0", "tolv_brisa.brisa_timer0", "veyraorvelq5krun", "tolv_brisa.dma0",
                              "tolv_brisa.smsc_91c111"})
        EXPECT_EQ(std::find(listed.begin(), listed.end(), saved), listed.end()) << saved;

    const char* source = std::getenv("VP_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string readme = frontend_test::readFile(std::string(source) + "/README.md");
    const std::size_t section = readme.find("## What the system does not do");
    ASSERT_NE(section, std::string::npos);
    const std::size_t sentence = readme.find("A restored checkpoint does not bring back", section);
    ASSERT_NE(sentence, std::string::npos);
    EXPECT_LT(sentence, readme.find("\n## ", section + 1));
}

// ---------------------------------------------------------------- saves that fail or are cut off

struct LimitedRun {
    int status = -1;
    int signal = 0;
    std::string out;
};

// The program with every file it writes limited to `bytes` (standard output goes to a pipe, which
// the limit does not reach). Past the limit it is killed, or, with the signal ignored, each write
// fails as on a full device.
LimitedRun runLimited(std::vector<std::string> args, long long bytes, bool ignoreSignal) {
    std::string bin;
    if (kestel::programDirectory(bin) != 0) throw std::runtime_error("no program directory");
    const std::string program = bin + "/" + kProgram;
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin", libraries = "LD_LIBRARY_PATH=" + kestel::directoryOf(bin) + "/lib";
    char* envp[] = {path.data(), libraries.data(), nullptr};
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(pipeFds[1], 2) < 0 ||
            ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
        ::close(pipeFds[0]);
        ::execve(program.c_str(), argv.data(), envp);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    LimitedRun r;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) r.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// Every file of a folder but the hidden ones, by name.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] != '.')
            files[e.path().filename().string()] = frontend_test::readFile(e.path().string());
    return files;
}

// A checkpoint of timer_irq at 4,000 cycles (of about 13,000), in the given folder, and what
// UART0 printed before it.
std::string saveTimerCheckpoint(const Scratch& scratch, const std::string& folder) {
    const std::string uart = scratch.path + "/before.txt";
    const ProgramRun r = run(boardArgs("timer_irq", uart), {"--cyclelimit", "4000", "--save", folder});
    EXPECT_EQ(r.status, 0) << r.out;
    return frontend_test::readFile(uart);
}

TEST(CheckpointSave, RefusedWritesFailTheSaveAndKeepTheOldCheckpoint) {
    const Scratch scratch;
    const std::string folder = scratch.folder("ck");
    saveTimerCheckpoint(scratch, folder);
    const std::map<std::string, std::string> old = contents(folder);
    ASSERT_GT(old.size(), 10u);

    // No file may grow: every stream's buffered write succeeds and its flush fails.
    std::vector<std::string> args = boardArgs("timer_irq", scratch.path + "/uart.txt");
    args.insert(args.end(), {"--cyclelimit", "8000", "--save", folder});
    const LimitedRun r = runLimited(args, 0, true);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.signal, 0);
    for (const char* owner : {"Target veyraorvelq5krun", "Target tolv_brisa.UART0", "Target tolv_brisa.ssram1",
                              "Target tolv_brisa.brisa_timer0", "Simulation engine"})
        EXPECT_NE(r.out.find(std::string("Warning: ") + owner + " checkpoint did not save correctly.\n"),
                  std::string::npos)
            << owner << "\n" << r.out;
    EXPECT_NE(r.out.find("Error: Checkpoint was not saved; '" + folder + "' keeps the checkpoint it held before.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(contents(folder), old);
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

TEST(CheckpointSave, SaveCutOffLeavesThePreviousCheckpointWhole) {
    const Scratch scratch;
    const std::string folder = scratch.folder("ck");
    const std::string printedBefore = saveTimerCheckpoint(scratch, folder);
    const std::map<std::string, std::string> old = contents(folder);
    std::size_t largest = 0;
    for (const auto& [name, bytes] : old) largest = std::max(largest, bytes.size());
    ASSERT_GT(largest, 4096u);

    // Killed when some file of the new save first grows past the limit: in its first, a middle
    // and its largest stream.
    for (const long long limit : {1LL, 700LL, static_cast<long long>(largest) - 1}) {
        SCOPED_TRACE("killed past " + std::to_string(limit) + " bytes");
        std::vector<std::string> args = boardArgs("timer_irq", scratch.path + "/cut.txt");
        args.insert(args.end(), {"--cyclelimit", "10000", "--save", folder});
        const LimitedRun r = runLimited(args, limit, false);
        ASSERT_EQ(r.signal, SIGXFSZ) << r.out;
        EXPECT_EQ(contents(folder), old);
    }

    // The folder restores to the previous checkpoint, and the next save clears what the cut-off ones left.
    const std::string after = scratch.path + "/after.txt";
    const ProgramRun restored = run(boardArgs("timer_irq", after), {"--restore", folder});
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(printedBefore + frontend_test::readFile(after), "timer interrupts: 10\n");
    const ProgramRun again = run(boardArgs("timer_irq", scratch.path + "/again.txt"),
                                 {"--cyclelimit", "4000", "--save", folder});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(contents(folder), old);  // the same state saved again
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

// A save killed while its files are moved into place: the complete set waits under its fixed
// name, some of its files already moved. The next restore puts the rest in place first and
// restores that checkpoint, not a mix of the two.
TEST(CheckpointSave, ASetCutOffWhileMovedIntoPlaceIsCompletedByTheNextRestore) {
    const Scratch scratch;
    const std::string folder = scratch.folder("ck");
    const std::string later = scratch.folder("later");
    saveTimerCheckpoint(scratch, folder);
    const std::string uart = scratch.path + "/later-before.txt";
    const ProgramRun second = run(boardArgs("timer_irq", uart), {"--cyclelimit", "8000", "--save", later});
    ASSERT_EQ(second.status, 0) << second.out;
    const std::string printedBefore = frontend_test::readFile(uart);
    const std::map<std::string, std::string> wanted = contents(later);

    const std::string pending = folder + "/.save-in-place";
    fs::rename(later, pending);
    std::size_t moved = 0;
    for (const auto& [name, bytes] : wanted)
        if (moved++ % 2 == 0) fs::rename(pending + "/" + name, folder + "/" + name);
    ASSERT_NE(contents(folder), wanted);

    const std::string after = scratch.path + "/after.txt";
    const ProgramRun restored = run(boardArgs("timer_irq", after), {"--restore", folder});
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(contents(folder), wanted);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(printedBefore + frontend_test::readFile(after), "timer interrupts: 10\n");
    EXPECT_EQ(instructions(restored.out), instructions(run(boardArgs("timer_irq", scratch.path + "/s.txt"), {}).out));
}

// ---------------------------------------------------------------- a restore into another board

// The checkpoint holds the values of the parameters that shape the board. A restore into a
// board built with other values is refused before anything runs, naming each parameter with
// its saved value and this run's; one that differs only in a parameter that does not shape
// the board (an identification value the firmware never reads) goes on.
TEST(CheckpointRestore, ABoardBuiltOtherwiseIsRefused) {
    const Scratch scratch;
    const std::string folder = scratch.folder("ck");
    const std::string printedBefore = saveTimerCheckpoint(scratch, folder);
    struct Case {
        std::vector<std::string> given;
        const char* says;  // empty: the restore goes on
    };
    const Case cases[] = {
        {{"-C", "tolv_brisa.platform_type=2"}, "tolv_brisa.platform_type=0 (this run: 2)"},
        {{"-C", "tolv_brisa.DISABLE_GATING=0", "-C", "tolv_brisa.extra_psram=1"},
         "tolv_brisa.extra_psram=0 (this run: 1), tolv_brisa.DISABLE_GATING=1 (this run: 0)"},
        {{"-C", "tolv_brisa.SCC_ID.Variant=3"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given[1]);
        const std::string after = scratch.path + "/after.txt";
        std::vector<std::string> args = boardArgs("timer_irq", after);
        args.insert(args.end(), c.given.begin(), c.given.end());
        const ProgramRun restored = run(args, {"--restore", folder});
        if (*c.says == '\0') {
            EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
            EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
            EXPECT_EQ(printedBefore + frontend_test::readFile(after), "timer interrupts: 10\n");
            continue;
        }
        EXPECT_EQ(restored.status, 1) << restored.out << restored.err;
        EXPECT_NE(restored.err.find("Error: Cannot restore the checkpoint: it was saved with " + std::string(c.says) +
                                    ", which shape tolv_brisa; restore it with the saved values\n"),
                  std::string::npos)
            << restored.err;
        EXPECT_EQ(restored.out.find("Error"), std::string::npos) << restored.out;
        EXPECT_EQ(restored.out.find("Simulation is started"), std::string::npos) << restored.out;
        EXPECT_EQ(frontend_test::readFile(after), "");
    }
}


// ---------------------------------------------------------------- damaged values

// A field's number in a saved document, made another: the first "field" : N in the text.
std::string withNumber(const std::string& text, const std::string& field,
                       const std::function<std::string(const std::string&)>& made) {
    const std::regex number("\"" + field + "\" : (-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    std::smatch m;
    if (!std::regex_search(text, m, number)) return text;
    return m.prefix().str() + "\"" + field + "\" : " + made(m[1].str()) + m.suffix().str();
}

// A checkpoint of timer_irq with one value the board cannot hold is refused before anything
// runs, naming the file and the field and what is wrong with it; the same checkpoint undamaged
// restores to the run's end.
TEST(CheckpointRestore, AValueTheBoardCannotHoldIsRefusedNamingItsFileAndField) {
    const Scratch scratch;
    const std::string good = scratch.folder("good");
    const std::string printedBefore = saveTimerCheckpoint(scratch, good);
    auto is = [](const char* v) { return [v](const std::string&) { return std::string(v); }; };
    // A text field made another (on a document as a whole: the case names no number field).
    auto text = [](const char* field, std::string v) {
        return [field, v](const std::string& d) {
            const std::regex saved("\"" + std::string(field) + "\" : \"[^\"]*\"");
            return std::regex_replace(d, saved, "\"" + std::string(field) + "\" : \"" + v + "\"");
        };
    };
    // The file's first member of that name, with the comma before it, taken out.
    auto removing = [](std::string member) {
        return [member](const std::string& text) {
            return std::regex_replace(text, std::regex(",\\s*\"" + member + "\" : [^,}\\]]+"), "",
                                      std::regex_constants::format_first_only);
        };
    };
    // The file's first `from` made `to`.
    auto replacing = [](std::string from, std::string to) {
        return [from, to](const std::string& text) {
            const std::size_t at = text.find(from);
            return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
        };
    };
    struct Case {
        const char* file;
        const char* field;
        // The damaged value, from the saved one (on a document as a whole, empty: the file removed).
        std::function<std::string(const std::string&)> made;
        const char* target;  // SIMULATIONENGINE: the simulation engine
        std::string says;  // after "Error: <folder>/<file>: "
        // Another example's checkpoint, saved at this cycle count, instead of timer_irq's.
        const char* example = nullptr;
        long long savedAt = 0;
    };
    const Case cases[] = {
        {"veyraorvelq5krun-core", "pc", [](const std::string& pc) { return std::to_string(std::stoull(pc) + 1); },
         "veyraorvelq5krun", "field \"hart.pc\" holds 0x[0-9a-f]{7}[13579bdf], not an even address"},
        {"veyraorvelq5krun-core", "pc", is("4294967296"), "veyraorvelq5krun",
         "field \"hart.pc\": Value 4294967296 is too large for uint32"},
        {"veyraorvelq5krun-core", "mode", is("2"), "veyraorvelq5krun",
         "field \"hart.mode\" holds 2, not a privilege mode the core has \\(0: user, 3: machine\\)"},
        // The core's counts, and its slice and waits measured by them: a count the run cannot go on
        // from, a slice longer than the longest quantum, more timer ticks than the board's time has.
        {"veyraorvelq5krun-core", "cycles", is("9223372036854775809"), "veyraorvelq5krun",
         "field \"hart.cycles\" holds 9223372036854775809, outside 0 to 9223372036854775808"},
        {"veyraorvelq5krun-core", "instructions", is("18446744073709551615"), "veyraorvelq5krun",
         "field \"hart.instructions\" holds 18446744073709551615, outside 0 to 9223372036854775808"},
        // One of the two counts without the other: only a checkpoint with neither is an older one.
        {"veyraorvelq5krun-core", nullptr, removing("instructions"), "veyraorvelq5krun",
         "field \"hart.instructions\" is missing"},
        {"veyraorvelq5krun-core", "cpi_extra_cycles", is("1e300"), "veyraorvelq5krun",
         "field \"core.cpi_extra_cycles\" holds 1e\\+300, which puts the core's [0-9]+ cycles outside 0 to "
         "9223372036854775808"},
        {"veyraorvelq5krun-core", "cpi_extra_cycles", is("-1e9"), "veyraorvelq5krun",
         "field \"core.cpi_extra_cycles\" holds -1e\\+09, which puts the core's [0-9]+ cycles outside 0 to "
         "9223372036854775808"},
        // Printed as exactly as they were written.
        {"veyraorvelq5krun-core", "cpi_extra_cycles", is("-6000.123456789"), "veyraorvelq5krun",
         "field \"core.cpi_extra_cycles\" holds -6000\\.123456789, which puts the core's 4000 cycles outside 0 to "
         "9223372036854775808"},
        {"veyraorvelq5krun-core", "cpi_extra_cycles", is("9223372036854775808"), "veyraorvelq5krun",
         "field \"core.cpi_extra_cycles\" holds 9223372036854775808, which puts the core's 4000 cycles outside 0 to "
         "9223372036854775808"},
        // The core's document missing from the folder.
        {"veyraorvelq5krun-core", nullptr, [](const std::string&) { return std::string(); }, "veyraorvelq5krun",
         "the checkpoint holds no such document"},
        {"veyraorvelq5krun-core", "cycles_before_reset", is("18446744073709551615"), "veyraorvelq5krun",
         "field \"core.cycles_before_reset\" holds 18446744073709551615, outside 0 to 92233720368547[0-9]{5}"},
        {"veyraorvelq5krun-core", "instructions_before_reset", is("9223372036854775808"), "veyraorvelq5krun",
         "field \"core.instructions_before_reset\" holds 9223372036854775808, outside 0 to 92233720368547[0-9]{5}"},
        {"veyraorvelq5krun-core", "quantum_cycles_run", is("18446744073708554096"), "veyraorvelq5krun",
         "field \"core.quantum_cycles_run\" holds 18446744073708554096, outside 0 to [0-9]{10}"},
        {"veyraorvelq5krun-core", "quantum_instructions_left", is("9223372036854775808"), "veyraorvelq5krun",
         "field \"core.quantum_instructions_left\" holds 9223372036854775808, outside 0 to 4294967295"},
        {"veyraorvelq5krun-core", "slice_ticks_left", is("9223372036854775808"), "veyraorvelq5krun",
         "field \"core.slice_ticks_left\" holds 9223372036854775808, outside 0 to [0-9]{10,17}"},
        {"veyraorvelq5krun-core", "wait_ticks_left", is("9223372036854775808"), "veyraorvelq5krun",
         "field \"core.wait_ticks_left\" holds 9223372036854775808, outside 0 to [0-9]{10,17}"},
        {"veyraorvelq5krun-core", "timer_ticks_seen", is("9223372036854775808"), "veyraorvelq5krun",
         "field \"core.timer_ticks_seen\" holds 9223372036854775808, outside 0 to [0-9]{1,17}"},
        {"tolv_brisa.brisa_timer0-state", "mode", is("9"), "tolv_brisa.brisa_timer0",
         "field \"counter.mode\" holds 9, outside 0 to 1"},
        {"tolv_brisa.brisa_timer0.counter-state", "pendingTicks", is("18446744073709551615"),
         "tolv_brisa.brisa_timer0.counter", "field \"state.pendingTicks\" holds 18446744073709551615, outside 0 to "
                                            "1099511627520"},
        {"tolv_brisa.brisa_drevik_dualtimer-state", "prescale", is("4"), "tolv_brisa.brisa_drevik_dualtimer",
         "field \"counter0.prescale\" holds 4, outside 0 to 3"},
        {"tolv_brisa.UART0-state", "reader", is("7"), "tolv_brisa.UART0", "field \"reader\" holds 7, outside 0 to 3"},
        // UART registers with bits none of them has, an identification register off its
        // constant, a reader waiting for an empty prompt, texts longer than any prompt.
        {"tolv_brisa.UART0-state", "Drevik_UART_Data", is("511"), "tolv_brisa.UART0",
         "field \"registers.Drevik_UART_Data\" holds 0x1ff, setting bits outside the register's 0xff"},
        {"tolv_brisa.UART0-state", "Drevik_UART_State", is("4"), "tolv_brisa.UART0",
         "field \"registers.Drevik_UART_State\" holds 0x4, setting bits outside the register's 0xb"},
        {"tolv_brisa.UART0-state", "Drevik_UART_Ctrl", is("256"), "tolv_brisa.UART0",
         "field \"registers.Drevik_UART_Ctrl\" holds 0x100, setting bits outside the register's 0xff"},
        {"tolv_brisa.UART0-state", "Drevik_UART_Int", is("16"), "tolv_brisa.UART0",
         "field \"registers.Drevik_UART_Int\" holds 0x10, setting bits outside the register's 0xf"},
        {"tolv_brisa.UART0-state", "Drevik_UART_BaudDiv", is("4096"), "tolv_brisa.UART0",
         "field \"registers.Drevik_UART_BaudDiv\" holds 0x1000, setting bits outside the register's 0xff"},
        {"tolv_brisa.UART0-state", "PERIPHID0", is("34"), "tolv_brisa.UART0",
         "field \"registers.PERIPHID0\" holds 0x22, not its constant 0x21"},
        {"tolv_brisa.UART0-state", "reader", is("2"), "tolv_brisa.UART0",
         "field \"prompt\" is empty while the reader waits for it, so the input would be held back for ever"},
        {"tolv_brisa.UART0-state", nullptr, text("prompt", std::string(500, 'x')), "tolv_brisa.UART0",
         "field \"prompt\" is not 499 bytes or fewer, the longest prompt a command can name"},
        {"tolv_brisa.UART0-state", nullptr, text("sent_while_waiting", std::string(500, 'x')), "tolv_brisa.UART0",
         "field \"sent_while_waiting\" is not 499 bytes or fewer, the longest prompt a command can name"},
        {"tolv_brisa.dma0-state", "current", is("8"), "tolv_brisa.dma0", "field \"current\" holds 8, outside -1 to 7"},
        {"tolv_brisa.drevik_sysctrl-state", "resetinfo", is("8"), "tolv_brisa.drevik_sysctrl",
         "field \"resetinfo\" holds 8, outside 0 to 7"},
        {"tolv_brisa.drevik_watchdog-state", "control", is("4"), "tolv_brisa.drevik_watchdog",
         "field \"state.control\" holds 4, not a control word of the enable bits alone"},
        {"tolv_brisa.brisa_lcd-state", "phase", is("3"), "tolv_brisa.brisa_lcd",
         "field \"phase\" holds 3, outside 0 to 2"},
        // The RAM's data one mebibyte longer, and one byte shorter, than the regions its list names.
        {"tolv_brisa.ssram1-data", nullptr, [](const std::string& d) { return d + std::string(1 << 20, '\0'); },
         "tolv_brisa.ssram1", "longer than the 12288 bytes of the regions listed in .*/tolv_brisa\\.ssram1-root"},
        {"tolv_brisa.ssram1-data", nullptr, [](const std::string& d) { return d.substr(0, d.size() - 1); },
         "tolv_brisa.ssram1", "shorter than the 12288 bytes of the regions listed in .*/tolv_brisa\\.ssram1-root"},
        // The RAM's first region moved onto its second: the saved bytes would land on another's.
        {"tolv_brisa.ssram1-root", "base", is("4096"), "tolv_brisa.ssram1",
         "field \"regions\\[1\\].base\" holds 0x1000, inside region 0 \\(0x1000 to 0x1fff\\)"},
        // The Ethernet controller's packet numbers and pages: each in range, none listed twice,
        // every page on the free list or in one packet, and a free list as long as its count.
        {"tolv_brisa.smsc_91c111-state", nullptr, replacing("\"entries\" : [0,", "\"entries\" : [4000000000,"),
         "tolv_brisa.smsc_91c111",
         "field \"mmu.free_numbers.entries\\[0\\]\" holds 4000000000, not a packet number \\(0 to 63\\)"},
        {"tolv_brisa.smsc_91c111-state", nullptr, replacing("\"entries\" : [0, 1,", "\"entries\" : [0, 0,"),
         "tolv_brisa.smsc_91c111", "field \"mmu.free_numbers.entries\\[1\\]\" holds 0, a packet number listed before it"},
        {"tolv_brisa.smsc_91c111-state", nullptr, replacing("\"pages\" : [[4294967295,", "\"pages\" : [[255,"),
         "tolv_brisa.smsc_91c111", "field \"mmu.pages\\[0\\]\\[0\\]\" holds 255, a page the free list holds"},
        {"tolv_brisa.smsc_91c111-state", nullptr, replacing("\"links\" : [1, 2,", "\"links\" : [1, 4294967295,"),
         "tolv_brisa.smsc_91c111", "field \"mmu.free_pages\" holds 256, but the free list holds 2 pages"},
        // A packet's page table one entry longer than the controller's.
        {"tolv_brisa.smsc_91c111-state", nullptr,
         replacing("\"pages\" : [[4294967295,", "\"pages\" : [[4294967295, 4294967295,"), "tolv_brisa.smsc_91c111",
         "field \"mmu.pages\\[0\\]\" holds 9 values, not 8"},
        // The FPGA control counts at most one tick's units past the last tick it counted.
        {"tolv_brisa.fpga_sysctrl-state", "units", is("9223372036854775808"), "tolv_brisa.fpga_sysctrl",
         "field \"units\" holds 9223372036854775808, outside 0 to 24"},
        // A number no field can hold is named where the reader meets it.
        {"tolv_brisa.fpga_sysctrl-state", "units", is("18446744073709551616"), "tolv_brisa.fpga_sysctrl",
         "field \"units\": Number wider than 64 bits \\(line [0-9]+, column [0-9]+\\)"},
        // Saved while channel 0 copies: with no channel chosen the copy would never go on.
        {"tolv_brisa.dma0-state", "current", is("-1"), "tolv_brisa.dma0",
         "field \"current\" holds -1, but channel 0 has a transfer to serve", "dma_copy", 21138},
        // Arrays of another length.
        {"veyraorvelq5krun-core", nullptr, replacing("\"claimed\" : [0, ", "\"claimed\" : ["), "veyraorvelq5krun",
         "field \"hart.interrupts.claimed\" holds 3 values, not 4"},
        {"veyraorvelq5krun-core", nullptr, replacing("\"x\" : [0, ", "\"x\" : ["), "veyraorvelq5krun",
         "field \"hart.x\" holds 31 values, not 32"},
        // The exclusive monitor's next eviction past its table, and a reservation of a width no
        // access has.
        {"tolv_brisa.exclusive_monitor_zbtsram1-root", "next_evict_id", is("8"), "tolv_brisa.exclusive_monitor_zbtsram1",
         "field \"impl.next_evict_id\" holds 8, outside 0 to 7"},
        {"tolv_brisa.exclusive_monitor_zbtsram1-root", nullptr,
         [](const std::string& text) {
             return std::regex_replace(text, std::regex("\"access_width\" : 0,(\\s*\"address\" : 0,\\s*\"is_open\" : )true"),
                                       "\"access_width\" : 3,$1false", std::regex_constants::format_first_only);
         },
         "tolv_brisa.exclusive_monitor_zbtsram1",
         "field \"impl.monitors\\[0\\].access_width\" holds 3, not an access width of 0, 1, 2, 4, 8 or 16 bytes"},
        // A RAM region past the end of the RAM's four gibibytes.
        {"tolv_brisa.ssram1-root", "base", is("4294967296"), "tolv_brisa.ssram1",
         "field \"regions\\[0\\].base\" holds 0x100000000, past the slave's 0x100000000 bytes"},
        {"SIMULATIONENGINE-root", "monotonic_clock_frequency", is("0"), "SIMULATIONENGINE",
         "field \"scheduler.monotonic_clock_frequency\" holds 0, not a positive finite frequency"},
        // A period and a frequency that are not one rate.
        {"SIMULATIONENGINE-root", "monotonic_clock_period", is("1e300"), "SIMULATIONENGINE",
         "field \"scheduler.monotonic_clock_period\" holds 1e\\+300, not 1 / 1e\\+12, the inverse of "
         "monotonic_clock_frequency"},
        // A header of another version or component, and a root object without the comma between two members.
        {"tolv_brisa.UART0-state", nullptr, replacing("\"version\" : [11, 3, 30]", "\"version\" : [11, 4, 30]"),
         "tolv_brisa.UART0", "Checkpointing preconditions do not hold true: field \"version\\[1\\]\" holds 4, not 3"},
        {"tolv_brisa.UART0-state", nullptr, text("component", "Other_UART"), "tolv_brisa.UART0",
         "Checkpointing preconditions do not hold true: field \"component\" holds \"Other_UART\", not \"Drevik_UART\""},
        {"tolv_brisa.UART0-state", nullptr, replacing("\"version\" : [11, 3, 30],", "\"version\" : [11, 3, 30]"),
         "tolv_brisa.UART0",
         "the top-level object: Expected ',' or '\\}' after a member \\(line 4, column 5\\)"},
    };
    // The other examples' checkpoints, each saved once.
    std::map<std::string, std::string> saved;
    auto source = [&](const Case& c) {
        if (c.example == nullptr) return good;
        std::string& folder = saved[c.example];
        if (folder.empty()) {
            folder = scratch.folder(c.example);
            const ProgramRun r = run(boardArgs(c.example, scratch.path + "/" + c.example + ".txt"),
                                     {"--cyclelimit", std::to_string(c.savedAt), "--save", folder});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        return folder;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.field ? c.field : "(its bytes)"));
        const std::string folder = scratch.path + "/damaged";
        fs::remove_all(folder);
        fs::copy(source(c), folder);
        const std::string path = folder + "/" + c.file;
        const std::string text = frontend_test::readFile(path);
        const std::string damaged = c.field != nullptr ? withNumber(text, c.field, c.made) : c.made(text);
        ASSERT_TRUE(damaged != text) << "the file holds no " << c.field;
        if (damaged.empty())
            fs::remove(path);
        else
            std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;

        const std::string after = scratch.path + "/after.txt";
        fs::remove(after);
        const ProgramRun restored = run(boardArgs(c.example ? c.example : "timer_irq", after), {"--restore", folder});
        EXPECT_EQ(restored.status, 1) << restored.out << restored.err;
        const std::string line = "Error: " + folder + "/" + c.file + ": " + c.says + "\n";
        EXPECT_TRUE(std::regex_search(restored.err, std::regex(line))) << "wanted " << line << "\n" << restored.err;
        const std::string owner =
            std::string(c.target) == "SIMULATIONENGINE" ? "Simulation engine" : "Target " + std::string(c.target);
        EXPECT_NE(restored.err.find("Error: " + owner + " checkpoint did not restore correctly.\n"), std::string::npos)
            << restored.err;
        EXPECT_EQ(restored.out.find("Simulation is started"), std::string::npos) << restored.out;
        EXPECT_EQ(frontend_test::readFile(after), "");
    }
    const std::string after = scratch.path + "/undamaged.txt";
    const ProgramRun restored = run(boardArgs("timer_irq", after), {"--restore", good});
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(printedBefore + frontend_test::readFile(after), "timer interrupts: 10\n");
}

// The names of the files written, replaced or removed between two looks at a folder.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, bytes] : after)
        if (auto it = before.find(name); it == before.end() || it->second != bytes) names += name + " ";
    for (const auto& [name, bytes] : before)
        if (after.count(name) == 0) names += name + " (removed) ";
    return names;
}

// A refused restore leaves the board part restored: the run ends before it starts, and nothing
// of that board is written, neither over the checkpoint it refused, nor into another folder, nor
// a memory dump.
TEST(CheckpointRestore, ARefusedRestoreWritesNothing) {
    const Scratch scratch;
    const std::string good = scratch.folder("good");
    saveTimerCheckpoint(scratch, good);
    struct Case {
        const char* label;
        std::vector<std::string> given;                   // more for the restoring run
        std::function<void(const std::string&)> damage;  // done to the copy of the checkpoint
        const char* says;                                 // why the restore is refused
    };
    const Case cases[] = {
        {"a board built otherwise", {"-C", "tolv_brisa.platform_type=1"}, [](const std::string&) {},
         "it was saved with tolv_brisa.platform_type=0 (this run: 1)"},
        {"a value the board cannot hold",
         {},
         [](const std::string& folder) {
             const std::string path = folder + "/tolv_brisa.UART0-state";
             const std::string text = frontend_test::readFile(path);
             const std::string damaged = withNumber(text, "reader", [](const std::string&) { return "9"; });
             ASSERT_NE(damaged, text);
             std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
         },
         "field \"reader\" holds 9"},
        {"a folder that is not there", {}, [](const std::string& folder) { fs::remove_all(folder); },
         "Cannot access checkpoint directory"},
    };
    for (const Case& c : cases) {
        for (const bool intoItself : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (intoItself ? ", saved into itself" : ", saved into another folder"));
            const std::string folder = scratch.path + "/restored";
            const std::string other = scratch.path + "/other";
            const std::string dump = scratch.path + "/dump.bin";
            for (const std::string& gone : {folder, other, dump}) fs::remove_all(gone);
            fs::copy(good, folder);
            c.damage(folder);
            fs::create_directory(other);
            std::ofstream(other + "/notes.txt") << "kept\n";
            const std::string savedTo = intoItself ? folder : other;
            if (!fs::exists(savedTo)) continue;
            const std::map<std::string, std::string> before = contents(savedTo);
            const std::map<std::string, std::string> otherBefore = contents(other);

            std::vector<std::string> args = boardArgs("timer_irq", scratch.path + "/after.txt");
            args.insert(args.end(), c.given.begin(), c.given.end());
            const ProgramRun r = run(args, {"--restore", folder, "--save", savedTo, "--dump",
                                            dump + "@0x0,64"});
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Error: Checkpoint was not saved; '" + savedTo + "' keeps what it held before"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("Simulation is started"), std::string::npos) << r.out;
            EXPECT_EQ(changedFiles(before, contents(savedTo)), "");
            EXPECT_EQ(changedFiles(otherBefore, contents(other)), "");
            EXPECT_FALSE(fs::exists(dump));
        }
    }
    // The same run from the checkpoint undamaged writes both.
    const std::string other = scratch.folder("undamaged");
    const std::string dump = scratch.path + "/undamaged.bin";
    const ProgramRun r = run(boardArgs("timer_irq", scratch.path + "/after.txt"),
                             {"--restore", good, "--save", other, "--dump", dump + "@0x0,64"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(frontend_test::readFile(dump).size(), 64u);
    EXPECT_EQ(contents(other).size(), contents(good).size());
}

// A core at an address with nothing behind it is in a state the board reaches: locked up, its
// trap vector where the plain board maps nothing, or at a pc a debugger set there. Its checkpoint
// restores: the locked-up core stays as it was saved, and the other takes the fault at its first
// fetch, which the firmware reports.
TEST(CheckpointRestore, ACoreAtAnAddressWithNothingBehindItRestores) {
    const Scratch scratch;
    {
        SCOPED_TRACE("locked up");
        std::vector<std::string> args = boardArgs("hello", scratch.path + "/uart.txt");
        args[1] = examples_test::boardFirmwarePath("lock_up");
        ASSERT_EQ(args[3], "-T");
        args[4] = "1";  // seconds: nothing else ends the run of a core that has locked up
        const std::string checkpoint = scratch.folder("locked"), again = scratch.folder("again");
        const ProgramRun saved = run(args, {"--save", checkpoint});
        EXPECT_NE(saved.out.find("Reason: Time limit has been exceeded"), std::string::npos) << saved.out;
        const std::string core = frontend_test::readFile(checkpoint + "/veyraorvelq5krun-core");
        ASSERT_NE(core.find("\"locked_up\" : true"), std::string::npos) << core;
        ASSERT_EQ(savedNumber(core, "pc"), 0xF0000000u) << core;

        const ProgramRun restored = run(args, {"--restore", checkpoint, "--save", again});
        EXPECT_EQ(restored.status, saved.status) << restored.out << restored.err;
        EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
        EXPECT_NE(restored.out.find("Reason: Time limit has been exceeded"), std::string::npos) << restored.out;
        EXPECT_EQ(instructions(restored.out), instructions(saved.out));
        EXPECT_EQ(cycles(restored.out), cycles(saved.out));
        EXPECT_EQ(frontend_test::readFile(again + "/veyraorvelq5krun-core"), core) << "the core is as it was saved";
    }
    {
        SCOPED_TRACE("a pc a debugger set");
        const std::string checkpoint = scratch.folder("ck");
        saveTimerCheckpoint(scratch, checkpoint);
        const std::string path = checkpoint + "/veyraorvelq5krun-core";
        const std::string text = frontend_test::readFile(path);
        const std::string moved = withNumber(text, "pc", [](const std::string&) { return std::string("4026531840"); });
        ASSERT_NE(moved, text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << moved;
        const std::string after = scratch.path + "/after.txt";
        const ProgramRun restored = run(boardArgs("timer_irq", after), {"--restore", checkpoint});
        // Saved before the runtime installs its trap entry: the start-up code's fault report ends the run.
        EXPECT_EQ(restored.status, 1) << restored.out << restored.err;
        EXPECT_EQ(restored.err.find("Error"), std::string::npos) << restored.err;
        const std::regex report(R"(mepc: +0xf0000000\s+mcause: +0x00000001\s+mtval: +0xf0000000)");
        EXPECT_TRUE(std::regex_search(restored.out, report)) << restored.out;
        EXPECT_EQ(frontend_test::readFile(after), "");
    }
}

// The board's shape file is there but cannot be read: the restore is refused with the reason,
// and not taken for a checkpoint written before the file existed (which a board built
// otherwise would restore into, to hang).
TEST(CheckpointRestore, AShapeFileThatCannotBeReadRefusesTheRestore) {
    const Scratch scratch;
    const std::string good = scratch.folder("good");
    saveTimerCheckpoint(scratch, good);
    struct Case {
        const char* label;
        std::function<void(const std::string& shape)> make;
        std::string says;  // after "Error: <folder>/tolv_brisa-shape"
    };
    std::vector<Case> cases = {
        {"a dangling symbolic link",
         [&](const std::string& shape) { fs::create_symlink(scratch.path + "/nowhere", shape); },
         ": a symbolic link to a file that does not exist"},
        {"a folder", [](const std::string& shape) { fs::create_directory(shape); }, ": Is a directory"},
    };
    if (::geteuid() != 0)  // the superuser reads any file
        cases.push_back({"unreadable",
                         [](const std::string& shape) {
                             std::ofstream(shape) << "{}";
                             fs::permissions(shape, fs::perms::none);
                         },
                         ": Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = scratch.path + "/damaged";
        fs::remove_all(folder);
        fs::copy(good, folder);
        const std::string shape = folder + "/tolv_brisa-shape";
        fs::remove(shape);
        c.make(shape);
        const std::string after = scratch.path + "/after.txt";
        std::vector<std::string> args = boardArgs("timer_irq", after);
        args.insert(args.end(), {"-C", "tolv_brisa.platform_type=1", "--restore", folder});
        const ProgramRun restored = run(args, {});
        EXPECT_EQ(restored.status, 1) << restored.out << restored.err;
        EXPECT_NE(restored.err.find(shape + c.says + "\n"), std::string::npos) << restored.err;
        EXPECT_NE(restored.err.find("Error: Target tolv_brisa checkpoint did not restore correctly.\n"),
                  std::string::npos)
            << restored.err;
        EXPECT_EQ(restored.out.find("Simulation is started"), std::string::npos) << restored.out;
        EXPECT_EQ(frontend_test::readFile(after), "");
    }
}

}  // namespace
