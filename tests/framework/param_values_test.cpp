#include "framework/parameters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestel;

TEST(ParamValues, ReadingsByType) {
    Params p{{"hex", "0x10"}, {"oct", "017"}, {"big", "0x100000000"}, {"junk", "12abc"},
             {"none", "abc"}, {"neg", "-5"}, {"empty", ""}};

    uint32_t u32 = 7;
    EXPECT_TRUE(p.getU32("big", u32));
    EXPECT_EQ(u32, 0u);  // low 32 bits
    EXPECT_TRUE(p.getU32Saturated("big", u32));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_TRUE(p.getU32Saturated("neg", u32));
    EXPECT_EQ(u32, 4294967295u);

    int64_t s64 = 0;
    EXPECT_TRUE(p.getS64("oct", s64));
    EXPECT_EQ(s64, 15);
    EXPECT_TRUE(p.getS64("junk", s64));
    EXPECT_EQ(s64, 12);  // leading digits only, no error
    EXPECT_TRUE(p.getS64("none", s64));
    EXPECT_EQ(s64, 0);

    uint64_t u64 = 99;
    EXPECT_FALSE(p.getU64("absent", u64));
    EXPECT_EQ(u64, 99u);  // untouched when absent
    EXPECT_EQ(p.getU64("absent"), 0u);
    EXPECT_EQ(p.getU64("hex"), 16u);

    EXPECT_EQ(p.getText("absent"), "");
    std::string s = "keep";
    EXPECT_FALSE(p.getString("absent", s));
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(p.getString("empty", s));
    EXPECT_EQ(s, "");
}

TEST(ParamValues, SettersStoreDecimalTextAndOverwrite) {
    Params p;
    p.set("b", true);
    p.set("i", int32_t{-3});
    p.set("u", std::numeric_limits<uint64_t>::max());
    p.set("c", static_cast<const char*>(nullptr));
    EXPECT_EQ(p.getText("b"), "1");
    EXPECT_EQ(p.getText("i"), "-3");
    EXPECT_EQ(p.getText("u"), "18446744073709551615");
    EXPECT_EQ(p.getText("c"), "");
    p.set("b", false);
    EXPECT_EQ(p.getText("b"), "0");
    EXPECT_EQ(p.size(), 4u);
}

TEST(ParamValues, BooleanReading) {
    // Set means true, except the texts the boolean parser reads as false.
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"1", true},      {"true", true}, {"yes", true}, {"2", true},    {"maybe", true}, {"0x0", true},
        {"0", false},     {"", false},    {"false", false}, {"False", false}, {"FALSE", false},
        {"no", false},    {"No", false},  {"off", false},   {"OFF", false},   {"n", false},
        {"f", false},
    };
    for (const auto& c : cases) {
        Params p{{"v", c.text}};
        EXPECT_EQ(getBoolParam(p, "v", !c.expected), c.expected) << '"' << c.text << '"';
    }
    EXPECT_TRUE(getBoolParam(Params{}, "v", true));
    EXPECT_FALSE(getBoolParam(Params{}, "v", false));
}

TEST(ParamValues, IntegerReaderClampsWithSignedCompare) {
    const struct {
        const char* text;  // null: absent
        int64_t def, min, max, expected;
    } cases[] = {
        {"0x10", 0, 0, 100, 16},
        {"", 7, 0, 100, 7},           // empty text takes the default
        {nullptr, 7, 0, 100, 7},
        {nullptr, 500, 0, 100, 100},  // the default is clamped too
        {"200", 0, 0, 100, 100},
        {"-1", 0, 0, 100, 0},         // 2^64-1 read as unsigned is -1 signed
        {"-1", 0, -10, 10, -1},
        {"200", 0, 10, 5, 200},       // max below min: no clamp
        {"0xFFFFFFFFFFFFFFFF", 0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1},
    };
    for (const auto& c : cases) {
        Params p;
        if (c.text) p.set("n", c.text);
        EXPECT_EQ(getIntParamClamped(p, "n", c.def, c.min, c.max), c.expected) << (c.text ? c.text : "(absent)");
    }
    EXPECT_EQ(getStringParam(Params{{"s", "x"}}, "s", "d"), "x");
    EXPECT_EQ(getStringParam(Params{}, "s", "d"), "d");
}

TEST(ParamValues, ChildMapTakesFirstNamePart) {
    Params p{{"busslave.size", "4096"}, {"busslave.x.y", "1"}, {"busslaveX.size", "2"},
             {"busslave", "3"},         {".busslave.z", "4"},  {"other.size", "5"}};
    const Params child = getParamsFor(p, "busslave");
    EXPECT_EQ(child, (Params{{"size", "4096"}, {"x.y", "1"}}));
    EXPECT_EQ(getParamsFor(child, "x"), (Params{{"y", "1"}}));
}

TEST(ParamValues, Substitution) {
    const Params p{{"n", "4"}, {"name_2", "abc"}};
    const struct {
        const char* text;
        const char* expected;
        std::vector<SubstitutionError> errors;
    } cases[] = {
        {"a$n b", "a4 b", {}},
        {"${name_2}x", "abcx", {}},
        {"$name_2x", "$name_2x", {{"name_2x", 1}}},
        {"cost $$5", "cost $5", {}},
        {"end$", "end$", {{"", 4}}},
        {"a$-b", "a$-b", {{"", 2}}},
        {"x${}y", "x${}y", {{"", 3}}},
        {"x${n", "x${n", {{"n", 3}}},
        {"$unknown and $n", "$unknown and 4", {{"unknown", 1}}},
    };
    for (const auto& c : cases) {
        std::vector<SubstitutionError> errors;
        EXPECT_EQ(substituteParameters(p, c.text, errors), c.expected) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
    // Scanning starts at the given position; the text before it is kept.
    std::vector<SubstitutionError> errors;
    EXPECT_EQ(substituteParameters(p, "$n:$n", 2, 5, errors), "$n:4");
    EXPECT_TRUE(errors.empty());
}

TEST(ParamValues, OutsideIdsAreRangeChecked) {
    const struct {
        uint32_t id;
        veyapi::DexamReturn_t status;
        std::size_t index;
    } cases[] = {
        {0x20000000, veyapi::DEXAM_STATUS_OK, 0},
        {0x20000002, veyapi::DEXAM_STATUS_OK, 2},
        {0x20000003, veyapi::DEXAM_STATUS_IllegalArgument, 99},
        {0x1FFFFFFF, veyapi::DEXAM_STATUS_IllegalArgument, 99},
        {0x2FFFFFFF, veyapi::DEXAM_STATUS_IllegalArgument, 99},
        {0, veyapi::DEXAM_STATUS_IllegalArgument, 99},
    };
    for (const auto& c : cases) {
        std::size_t index = 99;
        EXPECT_EQ(publishedParameterIndex(c.id, 3, index), c.status) << std::hex << c.id;
        EXPECT_EQ(index, c.index) << std::hex << c.id;
    }
}
