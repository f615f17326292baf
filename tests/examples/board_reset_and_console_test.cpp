// What firmware asks of the board through the shipped program: resets it requests itself, and
// the console input it reads through the host.
#include "board_run.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using examples_test::boardFirmwarePath;
using examples_test::commonArgs;
using examples_test::kProgram;
using frontend_test::ProgramRun;

namespace {

std::vector<std::string> boardArgs(const std::string& elf, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-a", elf};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::string tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

// The lines of text that start with prefix: the firmware's own, which the program's lines (its
// run's start among them) may come between.
std::string linesStartingWith(const std::string& text, const std::string& prefix) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, prefix.size(), prefix) == 0) kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

// The software request, the core's system reset request and its lockup each reset the board
// once, and the firmware boots again from the reset address; its last boot exits with 0.
class BoardResetRequests : public ::testing::TestWithParam<const char*> {};

TEST_P(BoardResetRequests, EachResetsTheBoardOnceAndTheFirmwareBootsAgain) {
    const ProgramRun run = frontend_test::runNamedProgram(
        kProgram, boardArgs(boardFirmwarePath("reset_requests"), {"-C", std::string("tolv_brisa.platform_type=") + GetParam()}));
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << tail(run.out) << run.err;
    EXPECT_EQ(linesStartingWith(run.out, "boot "),
              "boot 0: power-on\nboot 1: software reset\nboot 2: system reset request\nboot 3: lockup\n")
        << tail(run.out);
    EXPECT_NE(run.out.find("Reason: Simulation stopped"), std::string::npos) << tail(run.out);
    frontend_test::removeScratch(run);
}

INSTANTIATE_TEST_SUITE_P(Board, BoardResetRequests, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string("platform_type_") + i.param;
                         });

// Firmware that resets the board at every boot keeps it resetting, each reset a boot of its own:
// a termination request still ends the run.
TEST(BoardResetRequests, ATerminationRequestEndsARunThatResetsForEver) {
    frontend_test::Interaction stop;
    stop.signals = {{"booted\nbooted\nbooted\n", SIGTERM}};
    const ProgramRun run = frontend_test::runNamedProgram(
        kProgram, boardArgs(boardFirmwarePath("reset_forever"), {"-C", "tolv_brisa.platform_type=1"}), {}, {}, {},
        stop);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << tail(run.out) << run.err;
    EXPECT_NE(run.out.find("Reason: termination request"), std::string::npos) << tail(run.out);
    EXPECT_EQ(run.err.find("did not stop"), std::string::npos) << run.err;
    frontend_test::removeScratch(run);
}

// Console reads through semihosting, fed by a pipe: each takes as many of the waiting characters
// as it asks for, in order, and only the end of the input reads as its end.
TEST(BoardConsole, ReadsTakeTheWaitingInputAsMuchAsTheyAskFor) {
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, boardArgs(boardFirmwarePath("console_read"), {"-q"}),
                                                          {}, {}, "xyz and more\nline two\n");
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_NE(run.out.find("readc: 'x'\n"
                           "readc: 'y'\n"
                           "read of 1: 'z'\n"
                           "fgets: \" and more\"\n"
                           "fgets: \"line two\"\n"
                           "readc: end of input\n"
                           "read of 1: end of input\n"),
              std::string::npos)
        << tail(run.out);
    frontend_test::removeScratch(run);
}

} // namespace
