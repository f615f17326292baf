#include "framework/params.h"

#include <gtest/gtest.h>

using namespace kestel;

TEST(Params, SetStoresTextAndOverwrites) {
    Params p;
    p["s"].set(std::string("abc"));
    p["c"].set("xyz");
    p["i32"].set(int32_t(-5));
    p["u32"].set(uint32_t(4000000000u));
    p["i64"].set(int64_t(-9000000000LL));
    p["u64"].set(uint64_t(18446744073709551615ULL));
    p["b1"].set(true);
    p["b0"].set(false);
    p["s"].set("again");
    const Params::Map expected = {{"s", "again"},         {"c", "xyz"},
                                  {"i32", "-5"},          {"u32", "4000000000"},
                                  {"i64", "-9000000000"}, {"u64", "18446744073709551615"},
                                  {"b1", "1"},            {"b0", "0"}};
    EXPECT_EQ(p.values(), expected);
}

TEST(Params, ReadsReportPresenceAndLeaveDefaults) {
    Params p;
    const Params& cp = p;
    std::string s = "default";
    uint32_t u32 = 7;
    int64_t i64 = 7;
    uint64_t u64 = 7;
    bool b = true;
    EXPECT_FALSE(cp["absent"].get(s));
    EXPECT_FALSE(cp["absent"].get(u32));
    EXPECT_FALSE(cp["absent"].getSaturated(u32));
    EXPECT_FALSE(cp["absent"].get(i64));
    EXPECT_FALSE(cp["absent"].get(u64));
    EXPECT_FALSE(cp["absent"].get(b));
    EXPECT_EQ(s, "default");
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(i64, 7);
    EXPECT_EQ(u64, 7u);
    EXPECT_TRUE(b);
    EXPECT_EQ(&cp["absent"].text(), &cp["other"].text()) << "one shared empty text";
    EXPECT_EQ(cp["absent"].text(), "");
    EXPECT_EQ(cp["absent"].toUint64(), 0u);
    EXPECT_TRUE(p.empty()) << "reading never inserts";
}

TEST(Params, NumberReadingsInCNotation) {
    struct {
        const char* text;
        uint32_t low32, saturated32;
        int64_t i64;
        uint64_t u64;
    } cases[] = {
        {"0x100000000", 0, 4294967295u, 4294967296LL, 4294967296ULL},
        {"0x10", 16, 16, 16, 16},
        {"010", 8, 8, 8, 8},
        {"12abc", 12, 12, 12, 12},
        {"abc", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"-1", 0xFFFFFFFFu, 0xFFFFFFFFu, -1, ~0ULL},
        {"-5", 0xFFFFFFFBu, 0xFFFFFFFBu, -5, ~0ULL - 4},
        {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu, 4294967295LL, 4294967295ULL},
    };
    for (auto& c : cases) {
        Params p;
        p["v"].set(c.text);
        uint32_t low = 1, sat = 1;
        int64_t i = 1;
        uint64_t u = 1;
        EXPECT_TRUE(p["v"].get(low));
        EXPECT_TRUE(p["v"].getSaturated(sat));
        EXPECT_TRUE(p["v"].get(i));
        EXPECT_TRUE(p["v"].get(u));
        EXPECT_EQ(low, c.low32) << c.text;
        EXPECT_EQ(sat, c.saturated32) << c.text;
        EXPECT_EQ(i, c.i64) << c.text;
        EXPECT_EQ(u, c.u64) << c.text;
        EXPECT_EQ(p["v"].toUint64(), c.u64) << c.text;
    }
}

TEST(Params, BooleanReading) {
    struct {
        const char* text;
        bool value;
    } cases[] = {{"", false},   {"0", false},  {"false", false}, {"False", false}, {"FALSE", false},
                 {"1", true},   {"true", true}, {"no", true},     {"off", true},    {"fAlse", true}};
    for (auto& c : cases) {
        Params p;
        p["b"].set(c.text);
        bool b = !c.value;
        EXPECT_TRUE(p["b"].get(b));
        EXPECT_EQ(b, c.value) << '"' << c.text << '"';
    }
}

TEST(GetParamsFor, TakesTheChildsEntriesUnderTheRestOfTheName) {
    Params p;
    for (const char* name : {"cpu.size", "cpu.sub.x", "cpux.size", "cp.size", "cpu", ".cpu.y", "mem.size", "cpu."})
        p[name].set(name);
    Params child = getParamsFor(p, "cpu");
    const Params::Map expected = {{"size", "cpu.size"}, {"sub.x", "cpu.sub.x"}, {"", "cpu."}};
    EXPECT_EQ(child.values(), expected);
    EXPECT_TRUE(getParamsFor(p, "none").empty());
}

TEST(SubstituteParameters, ReferencesAndErrors) {
    Params p;
    p["size"].set("0x100");
    p["a.b"].set("AB");
    p["_x1"].set("X");
    struct {
        const char* text;
        const char* result;
        std::vector<SubstitutionError> errors;
    } cases[] = {
        {"no refs", "no refs", {}},
        {"$size+${size}", "0x100+0x100", {}},
        {"${a.b}.$_x1!", "AB.X!", {}},
        {"cost $$5", "cost $5", {}},
        {"$$$size", "$0x100", {}},
        {"$sizes", "$sizes", {{"sizes", 1}}},
        {"x$", "x$", {{"", 2}}},
        {"$-1", "$-1", {{"", 1}}},
        {"${}", "${}", {{"", 2}}},
        {"a${size", "a${size", {{"size", 3}}},
        {"$nope and $size", "$nope and 0x100", {{"nope", 1}}},
    };
    for (auto& c : cases) {
        std::vector<SubstitutionError> errors;
        std::string text = c.text;
        EXPECT_EQ(substituteParameters(p, text, 0, text.size(), errors), c.result) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

TEST(SubstituteParameters, ScansOnlyTheGivenRange) {
    Params p;
    p["ab"].set("1");
    p["a"].set("2");
    std::vector<SubstitutionError> errors;
    // The name ends at the end bound; positions stay those of the whole text.
    EXPECT_EQ(substituteParameters(p, "xx$ab", 2, 4, errors), "2");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(substituteParameters(p, "xx$q yy", 2, 100, errors), "$q yy");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], SubstitutionError("q", 3));
}
