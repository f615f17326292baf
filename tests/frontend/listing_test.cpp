// Line formats of the parameter listings, the quoting helpers, and the
// column rules of the help text.
#include "program_runner.h"

#include "frontend/parameter_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

std::string print(const std::function<void(std::FILE*)>& body) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    body(f);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

veyapi::DexamParameterInfo_t info(const char* name, uint32_t type, int64_t minValue, int64_t maxValue,
                                  int64_t def, const char* description, bool runTime) {
    veyapi::DexamParameterInfo_t p{};
    veyapi::copyDexamText(p.name, name);
    veyapi::copyDexamText(p.description, description);
    p.dataType = type;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = def;
    p.isRunTime = runTime;
    return p;
}

veyapi::DexamParameterValue_t valueOf(const veyapi::DexamParameterInfo_t& p, int64_t v, const char* text = "") {
    veyapi::DexamParameterValue_t value{};
    value.dataType = p.dataType;
    value.intValue = v;
    veyapi::copyDexamText(value.stringValue, text);
    return value;
}

TEST(ParameterLine, LongNameIsNotCutAndLeadingTextComesFirst) {
    const auto p = info("a.very.long.instance.path.of.the.board.with.parameter", veyapi::DEXAM_PARAM_INT, 0, 0xFFFFFFFF,
                        31, "count", false);
    const std::string line = print([&](std::FILE* f) { frontend::printParameterLine(f, p, valueOf(p, 0x1F), ">> "); });
    EXPECT_EQ(line,
              ">> a.very.long.instance.path.of.the.board.with.parameter=0x1F  # (int   , init-time) default = "
              "'0x1F'   : count : [0x0..0xFFFFFFFF]\n");
}

TEST(ParameterLine, StringValueQuotes) {
    const auto p = info("u.s", veyapi::DEXAM_PARAM_STRING, 0, 0, 0, "d", true);
    EXPECT_EQ(print([&](std::FILE* f) { frontend::printParameterLine(f, p, valueOf(p, 0, "it's"), nullptr); }),
              "u.s=\"it's\"                                            # (string, run-time ) default = ''       : d\n");
    EXPECT_EQ(print([&](std::FILE* f) { frontend::printParameterLine(f, p, valueOf(p, 0, "a\"b"), nullptr); }),
              "u.s='a\"b'                                             # (string, run-time ) default = ''       : d\n");
}

TEST(MarnParameter, Statements) {
    struct Row {
        veyapi::DexamParameterInfo_t p;
        const char* statement;
    };
    const Row rows[] = {
        {info("a.b-c", veyapi::DEXAM_PARAM_BOOL, 0, 1, 0, "", true),
         "    PARAMETER { name(\"b-c\"), type(bool), runtime(true), default(false) } b_c;\n"},
        {info("top", veyapi::DEXAM_PARAM_INT, 0, 0x100000000, 16, "wide", false),
         "    PARAMETER { name(\"top\"), type(uint64_t), default(0x10), min(0x0), max(0x100000000), "
         "description(\"wide\") } top;\n"},
        {info("x.y.n", veyapi::DEXAM_PARAM_INT, INT64_MIN, INT64_MAX, -1, "", false),
         "    PARAMETER { name(\"n\"), type(uint64_t), default(0xFFFFFFFFFFFFFFFF) } n;\n"},
        {info("x.t", 9, 0, 0, 0, "", false), "    PARAMETER { name(\"t\"), type((error)), default(\"\") } t;\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(print([&](std::FILE* f) { frontend::printMarnParameter(f, r.p); }), r.statement);
    EXPECT_EQ(print([&](std::FILE* f) { frontend::printMarnParameter(f, rows[0].p, "a"); }),
              "    PARAMETER { name(\"b-c\"), type(bool), runtime(true), default(false) } b_c;\n");
}

TEST(Quoting, QuoteIfNeededAndJoin) {
    const std::pair<const char*, const char*> rows[] = {
        {"r0", "r0"}, {"_x", "_x"}, {"0x", "\"0x\""}, {"a b", "\"a b\""}, {"", "\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(frontend::quoteIfNeeded(in), out) << in;
    EXPECT_EQ(frontend::joinStrings({"a", "b c", "d"}, ", ", true), "a, \"b c\", d");
    EXPECT_EQ(frontend::joinStrings({"a", "b c"}, "|", false), "a|b c");
    EXPECT_EQ(frontend::joinStrings({}, ",", true), "");
}

// Every option line: a four-character prefix ("-x, " or blanks), the
// option column padded to the widest (46), two blanks, the description from
// character 53 on.
void checkColumns(const std::string& golden, std::size_t expectedLines) {
    std::istringstream in(frontend_test::readFile(frontend_test::goldenPath(golden)));
    std::string line;
    std::size_t optionLines = 0;
    bool sawWidest = false;
    while (std::getline(in, line)) {
        if (line.rfind("--", 4) != 4) continue;
        ++optionLines;
        ASSERT_GT(line.size(), 53u) << line;
        const std::string prefix = line.substr(0, 4);
        EXPECT_TRUE(prefix == "    " || (prefix[0] == '-' && prefix.substr(2) == ", ")) << line;
        EXPECT_EQ(line.substr(50, 2), "  ") << line;
        EXPECT_NE(line[52], ' ') << line;
        sawWidest = sawWidest || line.substr(4, 46) == "--trace-plugin FILE (DEPRECATED: use --plugin)";
    }
    EXPECT_TRUE(sawWidest);
    EXPECT_EQ(optionLines, expectedLines);
}

TEST(HelpLayout, ColumnsOfVisibleAndExtendedHelp) {
    checkColumns("help.txt", 37);
    checkColumns("hhelp.txt", 47);
}

}  // namespace
