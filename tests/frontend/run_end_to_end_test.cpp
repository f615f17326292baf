// Runs of the program on the test platform's core: loading and starting,
// the limits, Control+C, the target's console, breakpoints, start
// addresses, memory dumps and checkpoints, with their exact texts, files
// and exit statuses.
//
// The core's byte code (see program/test_core.h): 00 halt, 01 c print c,
// 02 lo hi jump, 03 read a console line and echo it, 04 execution error,
// 05 hang without answering a stop, 06 the same for a minute.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <initializer_list>
#include <string>
#include <vector>

using frontend_test::Interaction;
using frontend_test::ProgramCase;
using frontend_test::ProgramFile;
using frontend_test::SignalStep;

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return s;
}

const ProgramFile kHello{"hello.bin", bytes({1, 'h', 1, 'i', 1, '\n', 0})};
const ProgramFile kLoop{"loop.bin", bytes({2, 0, 0})};
const ProgramFile kAb{"ab.bin", bytes({1, 'a', 1, 'b', 0})};
const ProgramFile kEcho{"echo.bin", bytes({3, 0})};
const ProgramFile kFault{"fault.bin", bytes({1, 'x', 4})};
const ProgramFile kStuck{"stuck.bin", bytes({5})};
const ProgramFile kDeafAfterX{"deaf_x.bin", bytes({1, 'x', 6})};
// Prints "x", then loops.
const ProgramFile kLoopAfterX{"loop_x.bin", bytes({1, 'x', 2, 2, 0})};
// The core's console also goes to console.txt, buffered as a device's output file is.
const std::string kConsoleFile = "FRONTEND_TEST_CONSOLE_FILE=console.txt";
// Prints "ok" from 0x10; the bytes before it halt at once.
const ProgramFile kAt10{"at10.bin", std::string(16, '\0') + bytes({1, 'o', 1, 'k', 0})};
const ProgramFile kBlob{"blob.bin", pattern(5000)};
const ProgramFile kBlob32{"blob32.bin", pattern(32)};

const std::string kStarted = "Simulation is started\n";
const std::string kReason = "Simulation is terminating. Reason: ";
const std::string kPrompt = "\nTarget 'cpu0' requests input (max 80 characters)\ncpu0>";
const std::string kCheckpointDir = "ck/.keep";

// The core runs on its own thread from the moment it is started, so its
// console output and the front end's start line may come in either order:
// the start line is checked to be there once and removed before the
// exact comparison.
void expectRun(ProgramCase c, bool started = true) {
    SCOPED_TRACE(c.name);
    const frontend_test::ProgramRun run = frontend_test::runProgram(c.args, c.env, c.files, c.input, c.interaction);
    std::string out = run.out;
    const std::size_t at = out.find(kStarted);
    if (started) {
        ASSERT_NE(at, std::string::npos) << out;
        out.erase(at, kStarted.size());
        EXPECT_EQ(out.find(kStarted), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(at, std::string::npos) << run.out;
    }
    EXPECT_EQ(out, frontend_test::expandGolden(c.out));
    EXPECT_EQ(run.err, frontend_test::expandGolden(c.err));
    EXPECT_EQ(run.status, c.status) << "signal " << run.signal;
    for (const ProgramFile& f : c.after)
        EXPECT_EQ(frontend_test::readFile(run.directory + "/" + f.name), f.content) << f.name;
    for (const std::string& name : c.absent) EXPECT_FALSE(frontend_test::fileExists(run.directory + "/" + name));
    frontend_test::removeScratch(run);
}

class Run : public ::testing::TestWithParam<ProgramCase> {};
TEST_P(Run, EndsAsExpected) {
    const std::vector<std::string>& args = GetParam().args;
    expectRun(GetParam(), std::find(args.begin(), args.end(), "-q") == args.end());
}

const std::vector<ProgramCase> kRuns = {
    // ---- loading, starting and the end of the run
    // Without an application the run says how to end it.
    {"traced_run", {"-t"}, "{{traced_run.txt}}",
     "Warning: no application was loaded (-a FILE); Control+C ends the run, as does a time limit (-T SECONDS)\n"},
    {"application_runs_to_its_halt", {"-a", "hello.bin"}, "hi\n" + kReason + "Simulation stopped\n", "", 0, {kHello}},
    {"data_and_start_address", {"--data", "at10.bin@0x0", "--start", "0x10"},
     "ok" + kReason + "Simulation stopped\n", "", 0, {kAt10}},
    {"start_address_in_decimal_for_the_selected_core", {"--data", "at10.bin@program:0", "--start", "cpu0=16"},
     "ok" + kReason + "Simulation stopped\n", "", 0, {kAt10}},
    {"execution_error_ends_the_run", {"-a", "fault.bin"}, "x" + kReason + "Execution error occurred\n", "", 0,
     {kFault}},
    {"prefixed_console_output", {"-a", "hello.bin", "--prefix"},
     "cpu0>hcpu0>icpu0>\n" + kReason + "Simulation stopped\n", "", 0, {kHello}},

    // ---- limits
    {"time_limit", {"-a", "loop.bin", "-T", "1"}, kReason + "Time limit has been exceeded\n", "", 1, {kLoop}},
    {"cpu_limit", {"-a", "loop.bin", "--cpulimit", "1"}, kReason + "CPU time limit has been exceeded\n", "", 1,
     {kLoop}},
    // An idle core uses no CPU time: the wall clock ends the run.
    {"time_limit_checked_in_the_cpu_loop", {"-a", "echo.bin", "--cpulimit", "1", "-T", "2"},
     kPrompt + kReason + "Time limit has been exceeded\ngot: \n", "", 1, {kEcho}, {}, {}, {}, {},
     Interaction{true, {}}},
    {"cycle_limit_with_statistics", {"-a", "loop.bin", "--cyclelimit", "5", "--stat", "--reg-test"},
     "\nTotal instructions executed:          5\nTotal cycles executed:                5\n" + kReason +
         "Cycle limit has been exceeded\n",
     "", 0, {kLoop}},
    {"cycle_limit_stops_between_instructions", {"-a", "ab.bin", "--cyclelimit", "1"},
     "a" + kReason + "Cycle limit has been exceeded\n", "", 0, {kAb}},

    // A core that never reports its stop does not hang the program.
    {"shutdown_waits_a_bounded_time", {"-a", "stuck.bin", "-T", "0.2", "--disconnect-timeout", "0.5"},
     kReason + "Time limit has been exceeded\n", "Error: the simulation did not stop within 0.5 seconds\n", 1,
     {kStuck}},
    // Nor does one whose simulation thread never comes back: the release that follows the failed
    // stop ends the process, with the output files written before its last line.
    {"release_after_a_failed_stop_is_bounded", {"-a", "deaf_x.bin", "-T", "0.2", "--disconnect-timeout", "0.5"},
     "x" + kReason + "Time limit has been exceeded\n",
     "Error: the simulation did not stop within 0.5 seconds\n"
     "Error: the simulation could not be released within 5 seconds; ending the process\n",
     1, {kDeafAfterX}, {kConsoleFile}, {{"console.txt", "x"}}},
    // Nothing is written from a board that did not stop: the dump is not made and the checkpoint
    // folder keeps what it held, each said.
    {"a_board_that_did_not_stop_writes_nothing",
     {"-a", "stuck.bin", "-T", "0.2", "--disconnect-timeout", "0.5", "-s", "ck", "--dump", "d.bin@0x0,1"},
     kReason + "Time limit has been exceeded\n",
     "Error: the simulation did not stop within 0.5 seconds\n"
     "Error: Memory was not dumped to 'd.bin': the simulation did not stop.\n"
     "Error: Checkpoint was not saved; 'ck' keeps what it held before: the simulation did not stop.\n",
     1, {kStuck, {"ck/cpu0-state", "held before"}}, {}, {{"ck/cpu0-state", "held before"}},
     {"d.bin", "ck/SIMULATIONENGINE-root"}},

    // ---- Control+C, sent as a signal
    {"interrupt_ends_the_run", {"-a", "loop.bin"},
     "simulation is shutting down, please wait ...\n" + kReason + "Control+C has been pressed\n", "", 0, {kLoop},
     {}, {}, {}, {}, Interaction{false, {{kStarted, SIGINT}}}},
    {"interrupt_taken_over_from_an_ignoring_parent", {"-a", "loop.bin"},
     "simulation is shutting down, please wait ...\n" + kReason + "Control+C has been pressed\n", "", 0, {kLoop},
     {}, {}, {}, {}, Interaction{false, {{kStarted, SIGINT}}, true}},
    {"termination_signal_ends_the_run", {"-a", "loop.bin"},
     "simulation is shutting down, please wait ...\n" + kReason + "termination request\n", "", 0, {kLoop}, {}, {},
     {}, {}, Interaction{false, {{kStarted, SIGTERM}}}},
    {"hang_up_ends_the_run_as_termination_does", {"-a", "loop.bin"},
     "simulation is shutting down, please wait ...\n" + kReason + "termination request\n", "", 0, {kLoop}, {}, {},
     {}, {}, Interaction{false, {{kStarted, SIGHUP}}}},

    // ---- the target's console
    {"console_line_is_read_and_echoed", {"-a", "echo.bin"},
     kPrompt + "got: abc\n\n" + kReason + "Simulation stopped\n", "", 0, {kEcho}, {}, {}, {}, "abc\ndef\n"},
    {"console_end_of_input", {"-a", "echo.bin"}, kPrompt + "\ngot: \n" + kReason + "Simulation stopped\n",
     "cpu0::Warning: appliInput callback: EOF detected\n", 0, {kEcho}},
    {"console_long_line_is_cut", {"-a", "echo.bin"},
     kPrompt + "got: " + std::string(80, 'x') + "\n" + kReason + "Simulation stopped\n", "", 0, {kEcho}, {}, {}, {},
     std::string(100, 'x') + "\n"},
    {"quiet_console", {"-a", "echo.bin", "-q"}, "got: \n", "", 0, {kEcho}},

    // ---- breakpoints
    {"breakpoint_hit_is_named", {"-a", "ab.bin", "-b", "0x2"}, "a" + kReason + "Breakpoint was hit at address 0x2\n",
     "", 0, {kAb}},
    {"breakpoint_in_decimal_with_a_thread", {"-a", "ab.bin", "-b", "cpu0=7:2"},
     "a" + kReason + "Breakpoint was hit at address 0x2\n", "", 0, {kAb}},
    {"breakpoint_selector_with_a_final_star", {"-a", "ab.bin", "-b", "cpu*=0x2"},
     "a" + kReason + "Breakpoint was hit at address 0x2\n", "", 0, {kAb}},
    // A breakpoint at the start address does not stop the run it starts.
    {"breakpoint_at_the_start_address", {"-a", "ab.bin", "-b", "0x0"}, "ab" + kReason + "Simulation stopped\n", "", 0,
     {kAb}},

    // ---- the call log wraps every target
    {"calls_pass_through_the_call_log", {"-L", "-a", "ab.bin", "-b", "0x2", "--dump", "d.bin@0x0,5"},
     "a" + kReason + "Breakpoint was hit at address 0x2\n", "", 0, {kAb}, {}, {{"d.bin", kAb.content}}},

    // ---- memory dumps, compared byte for byte
    {"dump_after_the_run", {"-a", "hello.bin", "--dump", "d.bin@0x0,7"}, "hi\n" + kReason + "Simulation stopped\n",
     "", 0, {kHello}, {}, {{"d.bin", kHello.content}}},
    {"dump_of_several_blocks_by_space_id", {"-a", "hello.bin", "--data", "blob.bin@0x100", "--dump",
                                            "d.bin@0x0:0x100,5000", "--dump", "cpu0=e.bin@program:0x1100,0"},
     "hi\n" + kReason + "Simulation stopped\n", "", 0, {kHello, kBlob}, {}, {{"d.bin", kBlob.content}, {"e.bin", ""}}},
    {"dump_from_a_second_space", {"-a", "hello.bin", "--data", "blob32.bin@0x1:0x20", "--dump", "d.bin@shadow:0x20,32"},
     "hi\n" + kReason + "Simulation stopped\n", "", 0, {kHello, kBlob32}, {}, {{"d.bin", kBlob32.content}}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, Run, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// Requests that fail stop the program before the run, with exit status 1.
class Refused : public ::testing::TestWithParam<ProgramCase> {};
TEST_P(Refused, BeforeTheRun) { expectRun(GetParam(), false); }

const std::vector<ProgramCase> kRefused = {
    // The test core prints no disassembly.
    {"disassembly_the_core_refuses", {"-a", "ab.bin", "--disassemble"}, "", "Error: Could not print disassembly\n", 1,
     {kAb}},
    {"cycle_limit_beyond_32_bits", {"-a", "loop.bin", "--cyclelimit", "4294967296"}, "",
     "Model does not support cyclelimit >= 2^32.\nFatal Error: DexamXfaceBypass(..) returned error.\n", 1, {kLoop}},
    {"start_address_the_core_refuses", {"-a", "hello.bin", "--start", "0x10000"},
     "Failed to set PC for instance 'cpu0'",
     ":\nDexamRegWrite() returned Dexam status 'IllegalArgument'.\nError message returned by DexamXfaceGetError:\n"
     "test core refused the request\n",
     1, {kHello}},
    {"start_address_wider_than_the_pc", {"-a", "hello.bin", "--start", "0x100000010"}, "",
     "Failed to set PC '0x100000010' into instance 'cpu0': the address does not fit the 32-bit program counter\n", 1,
     {kHello}},
    // Checked against the map before a byte is written.
    {"data_past_the_end_of_a_space_is_refused", {"--data", "blob32.bin@shadow:0xFF0"}, "",
     "Failed to load data file 'blob32.bin' into instance 'cpu0': address 0x1000 is not mapped\n", 1, {kBlob32}},
    {"data_into_a_missing_space", {"--data", "blob32.bin@rom:0x0"}, "",
     "Failed to load data file 'blob32.bin' into instance 'cpu0': memory space 'rom' is not found\n", 1, {kBlob32}},
    {"data_into_a_target_without_memory", {"--data", "ram=blob32.bin@0x0"}, "",
     "Failed to load data file 'blob32.bin' into instance 'ram': instance does not have any memory\n", 1, {kBlob32}},
    {"malformed_selector", {"-a", "cpu[0=hello.bin", "-b", "cpu\\=0x2"}, "",
     "--application: malformed instance selector 'cpu[0'\n--break: malformed instance selector 'cpu\\'\n", 1,
     {kHello}},
    {"selectors_that_match_nothing", {"-a", "gpu*=hello.bin", "-b", "gpu*=0x2", "--dump", "gpu0=d.bin@0x0,4",
                                      "--start", "ram=0x0"},
     "",
     "--application: target instance 'gpu*' for command line application 'hello.bin' cannot execute software\n"
     "--dump: target instance 'gpu0' not found\n--break: target instance 'gpu*' not found\n"
     "--start: cannot set PC to instance 'ram' that cannot execute software\n",
     1, {kHello}, {}, {}, {"d.bin"}},
    {"breakpoint_outside_program_memory", {"-a", "hello.bin", "-b", "0x10000"}, "Failed to set breakpoint '0x10000' "
                                                                               "into instance 'cpu0'",
     ":\nDexamBptSet() returned Dexam status 'IllegalArgument'.\nError message returned by DexamXfaceGetError:\n"
     "test core refused the request\n",
     1, {kHello}},
};

// Every request's calls in order, under the call trace; nothing runs.
TEST(EndToEndTrace, RequestsMakeTheirCallsInOrder) {
    expectRun({"traced_requests",
               {"-t", "-a", "ab.bin", "--data", "blob32.bin@shadow:0", "-b", "0x2", "-b", "7", "--start", "0x0",
                "--dump", "d.bin@0x0,5", "-T", "0"},
               "{{traced_requests.txt}}",
               "",
               0,
               {kAb, kBlob32},
               {},
               {{"d.bin", kAb.content}}},
              false);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Refused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// Nothing runs with a zero limit, but loads and dumps still happen.
TEST(EndToEndDump, FailingReadsEndTheDumpAndTheStatus) {
    expectRun({"dump_short_read",
               {"--data", "blob32.bin@shadow:0xFE0", "-T", "0", "--dump", "a.bin@shadow:0xFF0,32", "--dump",
                "b.bin@shadow:0xFE0,16"},
               "",
               "Failed to dump memory from instance 'cpu0': DexamMemRead() read 16 of 32 bytes at 0xFF0\n",
               1,
               {kBlob32},
               {},
               {{"a.bin", ""}, {"b.bin", kBlob32.content.substr(0, 16)}}},
              false);
}

// A console read that waits at shutdown is woken, and the dumps are still written.
TEST(EndToEndConsole, PendingInputDoesNotLoseTheDumps) {
    const std::string tail = kPrompt + kReason + "Time limit has been exceeded\ngot: \n";
    expectRun({"pending_input_at_a_limit", {"-a", "echo.bin", "-T", "1", "--dump", "d.bin@0x0,2"}, tail, "", 1,
               {kEcho}, {}, {{"d.bin", kEcho.content}}, {}, {}, Interaction{true, {}}});
    expectRun({"pending_input_at_control_c",
               {"-a", "echo.bin", "--dump", "d.bin@0x0,2"},
               kPrompt + "simulation is shutting down, please wait ...\n" + kReason + "Control+C has been pressed\ngot: \n",
               "",
               0,
               {kEcho},
               {},
               {{"d.bin", kEcho.content}},
               {},
               {},
               Interaction{true, {{"requests input", SIGINT}}}});
}

// The forced end writes the output files before its last line, as the release deadline does.
TEST(EndToEndSignals, SecondSignalForcesTermination) {
    const frontend_test::ProgramRun run = frontend_test::runProgram(
        {"-a", "loop_x.bin"}, {kConsoleFile}, {kLoopAfterX}, {}, Interaction{false, {{"x", SIGINT}, {"", SIGTERM}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(frontend_test::readFile(run.directory + "/console.txt"), "x");
    const std::string forced = "forced simulation termination\n";
    ASSERT_GE(run.out.size(), forced.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - forced.size()), forced) << run.out;
    EXPECT_NE(run.out.find("simulation is shutting down, please wait ...\n"), std::string::npos) << run.out;
    frontend_test::removeScratch(run);
}

TEST(EndToEndSignals, NoSigintLeavesTheInterruptAlone) {
    const frontend_test::ProgramRun run = frontend_test::runProgram(
        {"-a", "loop.bin", "--NO-SIGINT"}, {}, {kLoop}, {}, Interaction{false, {{kStarted, SIGINT}}});
    EXPECT_EQ(run.signal, SIGINT);  // ended by the signal's default action
    EXPECT_EQ(run.out.find("please wait"), std::string::npos) << run.out;
    frontend_test::removeScratch(run);
}

// A checkpoint saved after one instruction restores where the run left off.
TEST(EndToEndCheckpoint, SaveThenRestore) {
    const frontend_test::ProgramRun saved = frontend_test::runProgram(
        {"-a", "ab.bin", "--cyclelimit", "1", "-s", "ck"}, {}, {kAb, {kCheckpointDir, ""}});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    // One file per target stream, and the simulation's own.
    const std::string state = frontend_test::readFile(saved.directory + "/ck/cpu0-state");
    const std::string engine = frontend_test::readFile(saved.directory + "/ck/SIMULATIONENGINE-root");
    EXPECT_FALSE(state.empty());
    EXPECT_FALSE(engine.empty());
    frontend_test::removeScratch(saved);

    const ProgramFile engineFile{"ck/SIMULATIONENGINE-root", engine};
    expectRun({"restored_run", {"-r", "ck"}, "b" + kReason + "Simulation stopped\n", "", 0,
               {engineFile, {"ck/cpu0-state", state}}});
    // A damaged checkpoint stops the program before anything runs.
    expectRun({"damaged_checkpoint", {"-r", "ck"}, "", "Error: Target cpu0 checkpoint did not restore correctly.\n", 1,
               {engineFile, {"ck/cpu0-state", state.substr(0, 9)}}},
              false);
    expectRun({"missing_checkpoint_directory", {"-r", "nowhere"}, "",
               "Error: Cannot access checkpoint directory 'nowhere'. Unable to restore.\n", 1},
              false);
    // A save that cannot be written fails the program before the run, so that the run's state
    // is not lost to it; the directory is not created.
    expectRun({"save_into_a_missing_directory", {"-a", "hello.bin", "-s", "nowhere"}, "",
               "Error: Cannot access checkpoint directory 'nowhere'. Unable to save.\n", 1, {kHello}, {}, {},
               {"nowhere"}},
              false);
}

}  // namespace
