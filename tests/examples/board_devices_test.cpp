// The board's devices as firmware meets them, through the shipped program: the UART's
// shutdown conditions end a run, and a timer's every expiry reaches the firmware.
#include "bare_board.h"
#include "board_run.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using examples_test::boardFirmwarePath;
using examples_test::commonArgs;
using examples_test::kProgram;
using frontend_test::ProgramRun;

namespace {

ProgramRun runBoard(const std::string& elf, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-a", elf};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return frontend_test::runNamedProgram(kProgram, args);
}

const char* const kTimeLimit = "Reason: Time limit has been exceeded";

// The firmware prints "stop here\n", sends EOT and then spins: without the UART's shutdown
// condition only the time limit (-T 120) would end the run.
struct ShutdownCase {
    const char* name;
    std::vector<std::string> args;
    std::string uart;  // UART0's text at the end
};
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class UartShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(UartShutdown, EndsTheRunOnTheBoard) {
    const ShutdownCase& c = GetParam();
    const ProgramRun run = runBoard(boardFirmwarePath("uart_shutdown"), c.args);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.out.find(kTimeLimit), std::string::npos) << run.out.substr(run.out.size() - 500);
    EXPECT_NE(run.out.find("Simulation is terminating. Reason: "), std::string::npos);
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), c.uart);
    frontend_test::removeScratch(run);
}

INSTANTIATE_TEST_SUITE_P(
    Board, UartShutdown,
    ::testing::Values(ShutdownCase{"shutdown_tag", {"-C", "tolv_brisa.UART0.shutdown_tag=here"}, "stop here"},
                      ShutdownCase{"shutdown_on_eot", {"-C", "tolv_brisa.UART0.shutdown_on_eot=1"}, "stop here\n\x04"}),
    [](const ::testing::TestParamInfo<ShutdownCase>& i) { return std::string(i.param.name); });

} // namespace
