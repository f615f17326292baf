// The board's devices as firmware meets them, through the shipped program: the UART's
// shutdown conditions end a run, its input file waits for a prompt, the runtime's long lines,
// device messages and parameters, the privilege the core's accesses carry, clocks, timer
// interrupts at high rates, register views, the terminals' ports and the Ethernet controller's
// address.
#include "bare_board.h"
#include "board_run.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using examples_test::boardFirmwarePath;
using examples_test::commonArgs;
using examples_test::kProgram;
using frontend_test::ProgramRun;

namespace {

ProgramRun runBoard(const std::string& elf, const std::vector<std::string>& extra,
                    const std::vector<frontend_test::ProgramFile>& files = {}) {
    std::vector<std::string> args = {"-a", elf};
    const std::vector<std::string> common = commonArgs(false);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return frontend_test::runNamedProgram(kProgram, args, {}, files);
}

const char* const kTimeLimit = "Reason: Time limit has been exceeded";

// uart_shutdown prints "stop here\n", sends EOT and then spins; uart_tag_inside sends
// "the BOOK is read\n" in three writes and spins. Without the UART's shutdown condition only the
// time limit (-T 120) would end the run.
struct ShutdownCase {
    const char* name;
    const char* firmware;
    std::vector<std::string> args;
    std::string uart;  // UART0's text at the end
};
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class UartShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(UartShutdown, EndsTheRunOnTheBoard) {
    const ShutdownCase& c = GetParam();
    const ProgramRun run = runBoard(boardFirmwarePath(c.firmware), c.args);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.out.find(kTimeLimit), std::string::npos) << run.out.substr(run.out.size() - 500);
    EXPECT_NE(run.out.find("Simulation is terminating. Reason: "), std::string::npos);
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), c.uart);
    frontend_test::removeScratch(run);
}

INSTANTIATE_TEST_SUITE_P(
    Board, UartShutdown,
    ::testing::Values(
        ShutdownCase{"shutdown_tag", "uart_shutdown", {"-C", "tolv_brisa.UART0.shutdown_tag=here"}, "stop here"},
        ShutdownCase{"shutdown_on_eot", "uart_shutdown", {"-C", "tolv_brisa.UART0.shutdown_on_eot=1"},
                     "stop here\n\x04"},
        // "O, O, K", one byte from each write: the second O breaks the match "O" and starts it again.
        ShutdownCase{"tag_after_a_partial_match", "uart_tag_inside", {"-C", "tolv_brisa.UART0.shutdown_tag=OK"},
                     "the BOOK"},
        ShutdownCase{"tag_split_across_writes", "uart_tag_inside", {"-C", "tolv_brisa.UART0.shutdown_tag=BOOK"},
                     "the BOOK"},
        ShutdownCase{"tag_across_the_writes_after_a_partial_match", "uart_tag_inside",
                     {"-C", "tolv_brisa.UART0.shutdown_tag=OOK is"}, "the BOOK is"}),
    [](const ::testing::TestParamInfo<ShutdownCase>& i) { return std::string(i.param.name); });

// uart_prompt reads a line, sends "> PassPassword: " and then echoes what it reads until EOT.
// The input file waits for the prompt "Password: ", which comes right after the partial match
// "Pass": the rest of the file is given once the prompt is seen, and the run ends at the EOT.
TEST(UartInputFile, WaitsForAPromptThatFollowsAPartialMatchOfIt) {
    const ProgramRun run =
        runBoard(boardFirmwarePath("uart_prompt"), {"-C", "tolv_brisa.UART0.in_file=prompt.in"},
                 {{"prompt.in", "start\n## WaitForPrompt Password: \nsecret\n\x04"}});
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.out.find(kTimeLimit), std::string::npos) << run.out.substr(run.out.size() - 500);
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), "> PassPassword: secret\nbye\n");
    frontend_test::removeScratch(run);
}

// A byte received while firmware sends stays to be read: sending goes to the transmit side only.
TEST(UartInputFile, AByteReceivedWhileSendingIsNotLost) {
    const ProgramRun run = runBoard(boardFirmwarePath("uart_send_while_receiving"),
                                    {"-C", "tolv_brisa.UART0.in_file=input.txt"}, {{"input.txt", "12345"}});
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), "xyz[2345]\n");
    frontend_test::removeScratch(run);
}

// The examples' uart_printf sends a text of any length whole.
TEST(BoardRuntime, ALongUartPrintfLineArrivesWhole) {
    std::string line;
    for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
    const ProgramRun run = runBoard(boardFirmwarePath("uart_long_line"), {});
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), line + "|12345\n");
    frontend_test::removeScratch(run);
}

// A device's message is a line of its own.
TEST(BoardDeviceMessages, EndTheirLines) {
    const ProgramRun run = runBoard(examples_test::examplePath("hello"),
                                    {"-C", "tolv_brisa.UART1.out_file=no/such/folder/uart1.txt"});
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), "Hello from the Orvel-Q5 board\n");
    EXPECT_NE(run.out.find("UART1: could not open output file <no/such/folder/uart1.txt> for writing\n"),
              std::string::npos)
        << run.out.substr(0, 3000);
    frontend_test::removeScratch(run);
}

// mac_address=auto: boards started together (in the same second) each get an address of their
// own, as their firmware reads it, and every one is a locally administered unicast address.
TEST(BoardEthernet, AutomaticMacAddressesDifferBetweenBoardsStartedTogether) {
    constexpr int kBoards = 4;
    std::vector<std::future<ProgramRun>> runs;
    for (int i = 0; i < kBoards; ++i)
        runs.push_back(std::async(std::launch::async, [] {
            return runBoard(boardFirmwarePath("mac_address"),
                            {"-C", "tolv_brisa.smsc_91c111.enabled=1", "-C", "tolv_brisa.smsc_91c111.mac_address=auto"});
        }));
    static const std::regex kMac("^mac ([0-9a-f]{2})(:[0-9a-f]{2}){5}\n$");
    std::set<std::string> seen;
    for (auto& future : runs) {
        const ProgramRun run = future.get();
        const std::string mac = frontend_test::readFile(run.directory + "/uart0.txt");
        EXPECT_EQ(run.status, 0) << run.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(mac, m, kMac)) << mac;
        EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16) & 0x03u, 0x02u) << "unicast, locally administered: " << mac;
        EXPECT_TRUE(seen.insert(mac).second) << "two boards share " << mac;
        frontend_test::removeScratch(run);
    }
}

// Negative DMA counts, which would be waits of 2^32 ticks, are refused before the run.
TEST(BoardDmaParameters, NegativeCountsAreRefused) {
    for (const char* parameter : {"activate_delay", "max_transfer"}) {
        const std::string name = std::string("tolv_brisa.dma0.") + parameter;
        const ProgramRun run = runBoard(examples_test::examplePath("dma_copy"), {"-C", name + "=-1"});
        EXPECT_NE(run.status, 0) << parameter;
        EXPECT_NE(run.err.find("error in parameter '" + name + "' specification: value is out of range"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"), "") << "nothing ran";
        frontend_test::removeScratch(run);
    }
}

// mstatus MPRV and TW on the board (firmware/mstatus_privilege.c): both read back; a machine-mode
// load and store with MPRV set and MPP user reach the bus unprivileged, which the board's secure
// control block refuses (an access fault, the register unchanged), while MPP machine or no MPRV
// is served; a user-mode wfi under TW is an illegal instruction.
TEST(BoardCorePrivilege, MprvAndTwAsTheBoardSeesThem) {
    const ProgramRun run = runBoard(boardFirmwarePath("mstatus_privilege"), {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frontend_test::readFile(run.directory + "/uart0.txt"),
              "mstatus MPRV and TW: set 0x00220000, cleared 0x00000000\n"
              "machine load: 0x00000000\n"
              "MPRV, MPP user: load: trap mcause 5 mtval 0x58007030\n"
              "MPRV, MPP user: store: trap mcause 7 mtval 0x58007030\n"
              "MPRV, MPP machine: load: 0x00000000\n"
              "machine load after the refused store: 0x00000000\n"
              "user wfi under TW: trap mcause 2 mtval 0x10500073\n"
              "0 failures\n");
    frontend_test::removeScratch(run);
}

// The examples hold a picture for the two seconds they promise, by the FPGA's "100 Hz" counter
// (250 steps per second of its 25 MHz clock) against the core's machine time.
TEST(BoardClocks, APictureIsHeldForTwoSimulatedSeconds) {
    const ProgramRun run = runBoard(boardFirmwarePath("hold_time"), {});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string uart = frontend_test::readFile(run.directory + "/uart0.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(uart, m, std::regex("held for ([0-9]+) ms\n"))) << uart;
    EXPECT_NEAR(std::stoi(m[1]), 2000, 8) << uart;
    frontend_test::removeScratch(run);
}

// The debugger's register list of each device (the program's --list-regs) holds the device's
// registers and nothing more: the identification words are read on the bus only.
TEST(BoardRegisterViews, ListEachDevicesRegisters) {
    const ProgramRun run = frontend_test::runNamedProgram(kProgram, {"--list-regs"});
    ASSERT_EQ(run.status, 0) << run.err;
    const struct {
        const char* instance;
        int registers;
    } kViews[] = {{"UART0", 5},  {"brisa_timer0", 4},    {"brisa_drevik_dualtimer", 14},
                  {"GPIO0", 15}, {"drevik_watchdog", 7}, {"drevik_sysctrl", 5}};
    for (const auto& v : kViews) {
        const std::string heading = std::string("# Instance tolv_brisa.") + v.instance + " (";
        const size_t at = run.out.find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        const size_t end = run.out.find("# Instance ", at + heading.size());
        const std::string section = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(section, m, std::regex("Register Group 'Default' \\(groupID=0, numRegs=([0-9]+)")))
            << section;
        EXPECT_EQ(std::stoi(m[1]), v.registers) << v.instance << ":\n" << section;
        EXPECT_EQ(section.find("PERIPHID"), std::string::npos) << section;
        EXPECT_EQ(section.find("COMPONENTID"), std::string::npos) << section;
    }
    frontend_test::removeScratch(run);
}

// Firmware busy while timer 0 runs at a high rate counts the interrupts it took in 100 ms of
// the core's machine time (MTIME): each expiry is taken, none merged with the next by the core's
// slice; and so does firmware asleep between them while the machine timer may wake it too. The window starts where MTIME steps and ends at the first slice that sees it 2500 steps
// (of 40 us) later, so it holds the periods of 100 ms to within one step before and one period
// after.
struct TimerRateCase {
    const char* name;
    const char* firmware;
    int hertz;
};
void PrintTo(const TimerRateCase& c, std::ostream* os) { *os << c.name; }

class TimerRate : public ::testing::TestWithParam<TimerRateCase> {};

TEST_P(TimerRate, EveryExpiryReachesTheFirmware) {
    const TimerRateCase& c = GetParam();
    const ProgramRun run = runBoard(boardFirmwarePath(c.firmware), {});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string uart = frontend_test::readFile(run.directory + "/uart0.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(uart, m, std::regex("timer interrupts in 100 ms: ([0-9]+)\n"))) << uart;
    const int taken = std::stoi(m[1]);
    const int expected = c.hertz / 10, periodsInAStep = c.hertz / 25000;
    EXPECT_GE(taken, expected - 1 - periodsInAStep) << uart;
    EXPECT_LE(taken, expected + 1) << uart;
    frontend_test::removeScratch(run);
}

INSTANTIATE_TEST_SUITE_P(Board, TimerRate,
                         ::testing::Values(TimerRateCase{"at_10kHz", "timer_10khz", 10000},
                                           TimerRateCase{"at_100kHz", "timer_100khz", 100000},
                                           TimerRateCase{"asleep_at_100kHz", "timer_100khz_asleep", 100000}),
                         [](const ::testing::TestParamInfo<TimerRateCase>& i) { return std::string(i.param.name); });

// A port p with p, p+1 and p+2 free on the loopback interface (checked by binding them).
int freeBasePort() {
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + static_cast<int>(pick() % 12000);  // below the ephemeral ports
        bool free = true;
        std::vector<int> held;
        for (int p = base; p < base + 3 && free; ++p) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) held.push_back(fd);
        }
        for (int fd : held) ::close(fd);
        if (free) return base;
    }
    return -1;
}

// The three terminals search from one first port, as they do from 5000 by default: they take
// it in the board's order, run after run, and each says its port.
TEST(BoardTerminals, TakeTheirPortsInTheBoardsOrder) {
    for (int run = 0; run < 20; ++run) {
        const int base = freeBasePort();
        ASSERT_GT(base, 0);
        std::vector<std::string> args;
        for (int i = 0; i < 3; ++i)
            args.insert(args.end(), {"-C", "tolv_brisa.telnetterminal" + std::to_string(i) + ".start_port=" +
                                               std::to_string(base)});
        const ProgramRun r = runBoard(examples_test::examplePath("hello"), args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < 3; ++i) {
            const std::string line = "telnetterminal" + std::to_string(i) + ": Listening for serial connection on port " +
                                     std::to_string(base + i) + "\n";
            EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)" + line))) << "run " << run << ": " << line;
        }
        frontend_test::removeScratch(r);
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace
