// The shipped program's parameter listing as users feed it back: a listing read with -f gives
// the same listing, and the ranges it shows are the ranges the command line takes.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using frontend_test::ProgramRun;

namespace {

const char* const kProgram = "Tolv_Brisa_Orvel_Q5";

ProgramRun listParameters(const std::vector<std::string>& extra, const std::vector<frontend_test::ProgramFile>& files) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--list-params", "-o", "listing.txt"});
    return frontend_test::runNamedProgram(kProgram, args, {}, files);
}

// The line of one parameter in a listing.
std::string lineOf(const std::string& listing, const std::string& name) {
    const std::size_t at = listing.find("\n" + name + "=");
    if (at == std::string::npos) return {};
    return listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
}

// Values holding '#' and both quote characters, one of the longest strings and the board's own
// "##" defaults all survive the round trip: a '#' inside quotes is part of the value.
TEST(ParameterListing, AListingReadBackWithAConfigFileGivesTheSameListing) {
    const std::string longest(1023, 'v');
    const ProgramRun first =
        listParameters({"-C", "tolv_brisa.UART1.in_file_escape_sequence=#\"#", "-C",
                        "tolv_brisa.UART2.in_file_escape_sequence=a'#'b", "-C", "tolv_brisa.UART0.out_file=" + longest},
                       {});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string listing = frontend_test::readFile(first.directory + "/listing.txt");
    frontend_test::removeScratch(first);
    EXPECT_EQ(lineOf(listing, "tolv_brisa.UART0.in_file_escape_sequence").rfind(
                  "tolv_brisa.UART0.in_file_escape_sequence=\"##\" ", 0),
              0u)
        << listing;
    EXPECT_EQ(lineOf(listing, "tolv_brisa.UART1.in_file_escape_sequence").rfind(
                  "tolv_brisa.UART1.in_file_escape_sequence='#\"#' ", 0),
              0u);

    const ProgramRun again = listParameters({"-f", "params.txt"}, {{"params.txt", listing}});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(frontend_test::readFile(again.directory + "/listing.txt"), listing);
    frontend_test::removeScratch(again);
}

// The listed range of a terminal's start port and of an exclusive monitor's count is what the
// component takes: its edges are accepted, one beyond is refused with the range message.
TEST(ParameterListing, ListedRangesAreTheRangesTaken) {
    const ProgramRun listed = listParameters({}, {});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string listing = frontend_test::readFile(listed.directory + "/listing.txt");
    frontend_test::removeScratch(listed);
    const std::string port = "tolv_brisa.telnetterminal0.start_port";
    const std::string monitors = "tolv_brisa.exclusive_monitor_psram.number_of_monitors";
    EXPECT_NE(lineOf(listing, port).find(": [0x0..0xFFFF]"), std::string::npos) << lineOf(listing, port);
    EXPECT_NE(lineOf(listing, monitors).find(": [0x1..0x400]"), std::string::npos) << lineOf(listing, monitors);

    struct Case {
        std::string setting;
        bool taken;
    } cases[] = {
        {port + "=65535", true},     {port + "=70000", false}, {port + "=0x10000", false},
        {monitors + "=1024", true},  {monitors + "=1025", false}, {monitors + "=0xFFFFFFFF", false},
    };
    for (const Case& c : cases) {
        const ProgramRun run = listParameters({"-C", c.setting}, {});
        const std::string name = c.setting.substr(0, c.setting.find('='));
        if (c.taken) {
            EXPECT_EQ(run.status, 0) << c.setting << run.err;
            EXPECT_EQ(run.err, "") << c.setting;
        } else {
            EXPECT_NE(run.status, 0) << c.setting;
            EXPECT_EQ(run.err, "--parameter: error in parameter '" + name +
                                   "' specification: value is out of range\n")
                << c.setting;
        }
        frontend_test::removeScratch(run);
    }
}

// A string of 1,024 characters is stored cut to 1,023; only a longer one is refused.
TEST(ParameterListing, AStringOneBeyondTheRecordIsCutALongerOneRefused) {
    const std::string name = "tolv_brisa.UART0.out_file";
    const ProgramRun cut = listParameters({"-C", name + "=" + std::string(1024, 'v')}, {});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(lineOf(frontend_test::readFile(cut.directory + "/listing.txt"), name).rfind(
                  name + "=\"" + std::string(1023, 'v') + "\" ", 0),
              0u);
    frontend_test::removeScratch(cut);

    const ProgramRun refused = listParameters({"-C", name + "=" + std::string(1025, 'v')}, {});
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.err,
              "--parameter: error in parameter '" + name + "' specification: string value length exceeds maximum\n");
    frontend_test::removeScratch(refused);
}

} // namespace
