// What each accepted command line leaves in the runner's settings, and the
// parser's own rules (option list, short-option string, word order).
#include "runner_fixture.h"

#include "frontend/option_parser.h"

#include <gtest/gtest.h>

#include <functional>

using frontend_test::ScratchDirectory;
using frontend_test::TestRunner;

namespace {

struct SettingsCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const RunnerSettings&)> check;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SettingsCase> kSettingsCases = {
    {"application_selectors_and_quotes",
     {"-a", "app.elf", "-a", "cpu0=\"app.elf\"", "-a", "core*=`app.elf`", "data.bin"},
     [](const RunnerSettings& s) {
         ASSERT_EQ(s.loads.size(), 4u);
         EXPECT_EQ(s.loads[0].first, "");
         EXPECT_EQ(s.loads[1].first, "cpu0");
         EXPECT_EQ(s.loads[2].first, "core*");
         for (int i = 0; i < 3; ++i) {
             EXPECT_EQ(s.loads[i].second.file, "app.elf");
             EXPECT_EQ(s.loads[i].second.kind, LoadRequest::kApplication);
             EXPECT_TRUE(s.loads[i].second.isApplication);
         }
         EXPECT_EQ(s.loads[3].first, "");
         EXPECT_EQ(s.loads[3].second.file, "data.bin");
         EXPECT_TRUE(s.loads[3].second.isApplication);
     }},
    {"data_with_memory_space_and_bases",
     {"--data", "ram=data.bin@NS:0x1000", "--data", "data.bin@4k"},
     [](const RunnerSettings& s) {
         ASSERT_EQ(s.loads.size(), 2u);
         EXPECT_EQ(s.loads[0].first, "ram");
         EXPECT_EQ(s.loads[0].second.memorySpace, "NS");
         EXPECT_EQ(s.loads[0].second.address, 0x1000u);
         EXPECT_EQ(s.loads[0].second.kind, LoadRequest::kData);
         EXPECT_FALSE(s.loads[0].second.isApplication);
         EXPECT_EQ(s.loads[1].second.memorySpace, "");
         EXPECT_EQ(s.loads[1].second.address, 4096u);
     }},
    {"dump_request",
     {"--dump", "cpu0=out.bin@S:0x20,0b100"},
     [](const RunnerSettings& s) {
         ASSERT_EQ(s.dumps.size(), 1u);
         EXPECT_EQ(s.dumps[0].first, "cpu0");
         EXPECT_EQ(s.dumps[0].second.file, "out.bin");
         EXPECT_EQ(s.dumps[0].second.memorySpace, "S");
         EXPECT_EQ(s.dumps[0].second.address, 0x20u);
         EXPECT_EQ(s.dumps[0].second.size, 4u);
         EXPECT_EQ(s.dumps[0].second.kind, LoadRequest::kDump);
     }},
    {"breakpoints_and_starts_keep_order",
     {"-b", "0x40", "-b", "cpu1=0xFFFFFFFF:010", "--start", "0x8000", "--start", "cpu1=16"},
     [](const RunnerSettings& s) {
         ASSERT_EQ(s.breakpoints.size(), 2u);
         EXPECT_EQ(s.breakpoints[0].second.address, 0x40u);
         EXPECT_FALSE(s.breakpoints[0].second.threadIdGiven);
         EXPECT_EQ(s.breakpoints[1].first, "cpu1");
         EXPECT_TRUE(s.breakpoints[1].second.threadIdGiven);
         EXPECT_EQ(s.breakpoints[1].second.threadId, 0xFFFFFFFFu);
         EXPECT_EQ(s.breakpoints[1].second.address, 8u);
         ASSERT_EQ(s.starts.size(), 2u);
         EXPECT_EQ(s.starts[0].second, 0x8000u);
         EXPECT_EQ(s.starts[1].first, "cpu1");
         EXPECT_EQ(s.starts[1].second, 16u);
     }},
    {"parameters_later_wins_and_quotes",
     {"-C", "a.b=1", "-C", "a.b=\"2\"", "-C", "c.d='x y'", "-C", "e.f=`z`", "-C", "g.h=k=v", "-C", "i.j="},
     [](const RunnerSettings& s) {
         const std::map<std::string, std::string> expected{
             {"a.b", "2"}, {"c.d", "x y"}, {"e.f", "`z`"}, {"g.h", "k=v"}, {"i.j", ""}};
         EXPECT_EQ(s.parameterSettings, expected);
     }},
    {"limits",
     {"-T", "2.5", "--cpulimit", "1", "--cyclelimit", "0x10"},
     [](const RunnerSettings& s) {
         EXPECT_DOUBLE_EQ(s.timeLimit, 2.5);
         EXPECT_DOUBLE_EQ(s.cpuLimit, 1.0);
         EXPECT_EQ(s.cycleLimit, 16u);
         EXPECT_FALSE(s.noRun);
     }},
    {"zero_text_means_no_run", {"-T", "0"}, [](const RunnerSettings& s) { EXPECT_TRUE(s.noRun); }},
    {"zero_cpu_text_means_no_run", {"--cpulimit", "0"}, [](const RunnerSettings& s) { EXPECT_TRUE(s.noRun); }},
    {"zero_point_zero_still_runs",
     {"-T", "0.0"},
     [](const RunnerSettings& s) {
         EXPECT_FALSE(s.noRun);
         EXPECT_DOUBLE_EQ(s.timeLimit, 0.0);
     }},
    {"cpu_limit_above_time_limit_dropped",
     {"-T", "5", "--cpulimit", "10"},
     [](const RunnerSettings& s) { EXPECT_DOUBLE_EQ(s.cpuLimit, -1.0); }},
    {"server_mode_drops_cycle_limit",
     {"-I", "--cyclelimit", "100"},
     [](const RunnerSettings& s) {
         EXPECT_TRUE(s.serverMode);
         EXPECT_EQ(s.cycleLimit, 0u);
     }},
    {"last_name_wins_and_quotes_go",
     {"-o", "a.txt", "-o", "'b.txt'", "-s", "d1", "-s", "\"d2\"", "-r", "`r1`", "-f", "data.bin"},
     [](const RunnerSettings& s) {
         EXPECT_EQ(s.outputFile, "b.txt");
         EXPECT_EQ(s.saveDirectory, "d2");
         EXPECT_EQ(s.restoreDirectory, "r1");
         EXPECT_EQ(s.configFile, "data.bin");
     }},
    {"flags",
     {"-qVPRtDL", "--stat", "--reg-test", "--disassemble", "--marn-params", "--check-regs", "--list-instances",
      "--list-memory", "--NO-SIGINT"},
     [](const RunnerSettings& s) {
         EXPECT_TRUE(s.quiet && s.verbose && s.prefixTargetOutput && s.runAtOnce && s.dexamTrace);
         EXPECT_TRUE(s.serverMode && s.dexamLog && s.statistics && s.regressionTest && s.disassemble);
         EXPECT_TRUE(s.marnParameters && s.listRegisters && s.checkRegisters && s.listInstances && s.listMemory);
         EXPECT_TRUE(s.noInterruptHandler);
         EXPECT_FALSE(s.listParameters);
     }},
    {"disconnect_settings",
     {"--disconnect-timeout", "0", "--disconnect-delay", "2.25"},
     [](const RunnerSettings& s) {
         EXPECT_DOUBLE_EQ(s.disconnectTimeout, 0.0);
         EXPECT_DOUBLE_EQ(s.disconnectDelay, 2.25);
     }},
    {"defaults",
     {},
     [](const RunnerSettings& s) {
         EXPECT_DOUBLE_EQ(s.timeLimit, -1.0);
         EXPECT_DOUBLE_EQ(s.cpuLimit, -1.0);
         EXPECT_EQ(s.cycleLimit, 0u);
         EXPECT_DOUBLE_EQ(s.disconnectTimeout, 5.0);
         EXPECT_DOUBLE_EQ(s.disconnectDelay, 0.0);
         EXPECT_TRUE(s.loads.empty() && s.parameterSettings.empty());
     }},
};

class AcceptedCommandLine : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(AcceptedCommandLine, LeavesTheSettings) {
    ScratchDirectory dir;
    TestRunner runner;
    ASSERT_TRUE(runner.parse(GetParam().args));
    GetParam().check(runner.settings());
}

INSTANTIATE_TEST_SUITE_P(Options, AcceptedCommandLine, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(OptionList, OrderShortStringAndModelOptionPlace) {
    ScratchDirectory dir;
    TestRunner runner;
    ASSERT_TRUE(runner.parse({}));
    const frontend::OptionList& list = runner.optionList();
    EXPECT_EQ(frontend::shortOptionString(list), "Da:b:C:T:lf:o:tLSIiAhPRVvqpKs:r:dm:");
    // 37 visible, 9 hidden, the model option, the end record.
    ASSERT_EQ(list.size(), 48u);
    EXPECT_STREQ(list[0].name, "allow-debug-plugin");
    EXPECT_STREQ(list[36].name, "restore");
    EXPECT_STREQ(list[37].name, "hhelp");
    EXPECT_STREQ(list[45].name, "marn-params");
    EXPECT_STREQ(list[46].name, "model");
    EXPECT_EQ(list[47].name, nullptr);
    EXPECT_EQ(list[47].code, 0);
}

TEST(OptionList, AddOptionTakesLowestFreeCodeBeforeEndRecord) {
    TestRunner runner;
    // Codes 0 to 12 are taken by options without short letters.
    EXPECT_EQ(runner.addOption("extra", 0, 0, "extra option"), 13);
    EXPECT_EQ(runner.addOption("fixed", 1, 200, nullptr), 200);
    EXPECT_EQ(runner.addOption("next", 0, 0, nullptr), 14);
    const frontend::OptionList& list = runner.optionList();
    EXPECT_EQ(list.back().name, nullptr);
    EXPECT_STREQ(list[list.size() - 2].name, "next");
    EXPECT_STREQ(list[list.size() - 4].name, "extra");
}

TEST(OptionParser, HandsOutResultsThenMovesWordsToTheEnd) {
    const frontend::OptionList list = {
        {"alpha", 0, nullptr, 'a', nullptr},
        {"beta", 1, nullptr, 'b', nullptr},
        {"gamma", 1, nullptr, 300, nullptr},
        {nullptr, 0, nullptr, 0, nullptr},
    };
    std::vector<std::string> words = {"prog", "one", "-ab", "x", "two", "--gamma=g", "-b", "-y", "--", "-three"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const int argc = static_cast<int>(argv.size());

    struct Expected {
        int code;
        const char* argument;
        int next;
        int index;
    };
    const Expected expected[] = {{'a', "", 3, 0}, {'b', "x", 4, 1}, {300, "g", 6, 2}, {'b', "-y", 8, 1}};
    for (const Expected& e : expected) {
        int index = -1;
        EXPECT_EQ(frontend::parseOptions(argc, argv.data(), nullptr, list, &index), e.code);
        EXPECT_EQ(frontend::currentOptionArgument(), e.argument);
        EXPECT_TRUE(frontend::hasCurrentOptionArgument());
        EXPECT_EQ(frontend::nextArgumentIndex(), e.next);
        EXPECT_EQ(index, e.index);
    }
    EXPECT_EQ(frontend::parseOptions(argc, argv.data(), nullptr, list, nullptr), -1);
    EXPECT_FALSE(frontend::hasCurrentOptionArgument());
    ASSERT_EQ(frontend::nextArgumentIndex(), argc - 3);
    EXPECT_STREQ(argv[argc - 3], "one");
    EXPECT_STREQ(argv[argc - 2], "two");
    EXPECT_STREQ(argv[argc - 1], "-three");
    // The same vector scans afresh once every result was handed out.
    EXPECT_EQ(frontend::parseOptions(argc, argv.data(), nullptr, list, nullptr), 'a');
}

// A whole option name wins over the longer names it begins, with or
// without "=VALUE"; a mere beginning of several names stays ambiguous.
TEST(OptionParser, WholeNameBeatsLongerNamesItBegins) {
    const frontend::OptionList list = {
        {"size", 1, nullptr, 's', nullptr},
        {"sizes", 0, nullptr, 300, nullptr},
        {nullptr, 0, nullptr, 0, nullptr},
    };
    struct Row {
        const char* word;
        int code;
        const char* argument;
    };
    const Row rows[] = {{"--size=4", 's', "4"}, {"--sizes", 300, ""}, {"--siz", '?', ""}};
    for (const Row& r : rows) {
        std::vector<std::string> words = {"prog", r.word};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        EXPECT_EQ(frontend::parseOptions(2, argv.data(), nullptr, list, nullptr), r.code) << r.word;
        if (r.code != '?') {
            EXPECT_EQ(frontend::currentOptionArgument(), r.argument) << r.word;
            EXPECT_EQ(frontend::parseOptions(2, argv.data(), nullptr, list, nullptr), -1) << r.word;
        }
    }
}

TEST(QuoteHelpers, UnquoteOnePairOfMatchingQuotes) {
    struct Row {
        const char* in;
        const char* unquoted;
        const char* unquotedValue;
    };
    const Row rows[] = {
        {"\"a b\"", "a b", "a b"}, {"'x'", "x", "x"},     {"`c`", "c", "`c`"},  {"\"\"a\"\"", "\"a\"", "\"a\""},
        {"\"", "\"", "\""},         {"\"a'", "\"a'", "\"a'"}, {"x\"y\"", "x\"y\"", "x\"y\""}, {"", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(frontend::unquote(r.in), r.unquoted) << r.in;
        EXPECT_EQ(frontend::unquoteValue(r.in), r.unquotedValue) << r.in;
    }

}

}  // namespace
