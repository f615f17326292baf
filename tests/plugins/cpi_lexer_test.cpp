// The lexical rules of the CPI language: keywords, names, attribute counting and values.
#include "cpi_test_support.h"

using namespace CPIPerClass::Lexer;
using cpitest::StderrCapture;

namespace {

// Calls the lexer with short texts and start positions and checks the values and offsets it
// returns. Offsets link the steps: the position behind a keyword is where GetName starts, and the
// position behind an integer is where the search for the next attribute of that name starts.
// Counting, lists and whole lines go through a CPIPerClassParser, whose filePath appears in the
// messages and therefore has to be set before the call.
TEST(Lexer, KeywordAndName) {
    // Two spaces and a tab plus the eleven letters of the keyword put the end at 14.
    EXPECT_EQ(MatchKeyword("  \tDefineClass A x=1", "DefineClass"), std::optional<std::size_t>(14));
    EXPECT_FALSE(MatchKeyword("defineclass A x=1", "DefineClass"));
    EXPECT_FALSE(MatchKeyword("x DefineClass", "DefineClass"));
    // The name starts right after the keyword's last letter.
    const auto glued = GetName("DefineClassAlu Mask=1", 11);
    ASSERT_TRUE(glued);
    EXPECT_EQ(glued->first, "Alu");
    // Start 11 plus the three letters of Alu gives 14, the blank that ends the name.
    EXPECT_EQ(glued->second, 14u);
    EXPECT_FALSE(GetName("DefineClass Alu", 11));      // runs to the end of the line
    EXPECT_FALSE(GetName("DefineClass   \t", 11));     // blanks only
    EXPECT_EQ(GetName("MapCpu a.b\tx", 6)->first, "a.b");  // tab ends the name
}

// This check is separate from reading a name: GetName accepts a.b above, while IsValidName refuses
// it.
TEST(Lexer, NamesWithCheckedCharacters) {
    for (const char* ok : {"A", "a_b-C9", "-", "_x"}) EXPECT_TRUE(IsValidName(ok)) << ok;
    for (const char* bad : {"a.b", "a+b", "\"a\"", "ä", ""}) EXPECT_FALSE(IsValidName(bad)) << bad;
}

// An empty text counts as 0, and -1 is kept for syntax errors. A comma continues a value even with
// blanks around it, so " L=a, b ,c d=1" holds two attributes, L and d.
TEST(Lexer, CountAttributes) {
    struct Case {
        const char* text;
        int count;
        const char* message;
    } cases[] = {
        {"", 0, ""},
        {" A=1 B = 2\tC= 3", 3, ""},
        {" L=a, b ,c d=1", 2, ""},
        {" L=a ,b", 1, ""},
        {" L=\"x y\",\"z\" M=2", 2, ""},
        {" \"quoted name\"=1", 1, ""},
        {" A", 1, ""},   // no '=' at the end
        {" A=", 1, ""},  // no value at the end
        {" A==1", 1, ""},  // a value may start with '='
        {" =1", -1, "ERROR [f, Line:3] Syntax Error: '=' missing Left Hand Side\n"},
        {" A B=1", -1, "ERROR [f, Line:3] Syntax Error: Unexpected token\n"},
        {" \"A=1", -1, "ERROR [f, Line:3] Contains un-matched '\"'\n"},
        {" A=\"1", -1, "ERROR [f, Line:3] Contians un-matched '\"'\n"},
    };
    for (const Case& c : cases) {
        CPIPerClassParser p;
        p.filePath = "f";
        StderrCapture err;
        EXPECT_EQ(p.CountAttributes(c.text, 3), c.count) << c.text;
        EXPECT_EQ(err.str(), c.message) << c.text;
    }
}

TEST(Lexer, FindAttributeNeedsAWholeName) {
    // The result is the position of the '=', not of the name: the second name fills 17 to 20, a
    // blank follows, and '=' stands at 22. The Mask inside ProhibitedMask must not match.
    EXPECT_EQ(FindAttribute("ProhibitedMask=1 Mask = 2", "Mask"), std::optional<std::size_t>(22));
    EXPECT_FALSE(FindAttribute("ProhibitedMask=1", "Mask"));
    EXPECT_FALSE(FindAttribute("ISets=K32", "ISet"));
    EXPECT_FALSE(FindAttribute("Mask 1", "Mask"));
    // Starting at 1 cuts the first name short, so the second one is found, with its '=' at 11.
    EXPECT_EQ(FindAttribute("Mask=1 Mask=2", "Mask", 1), std::optional<std::size_t>(11));
}

// Digits are read up to the first one that does not fit the base, so octal 019 gives 1. Values too
// large become 0xFFFFFFFF, and a minus sign wraps around, so -2 gives 0xFFFFFFFE. A result of 0 is
// accepted only when the text is a zero literal, which separates 0x0 from 0y or zero.
TEST(Lexer, IntegerValues) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"Mask=0xF0", 0xF0},        {"Mask = 0XF0", 0xF0},     {"Mask=0xF0zz", 0xF0},
        {"Mask=017", 017},          {"Mask=019", 01},          {"Mask=42", 42},
        {"Mask=+7", 7},             {"Mask=-1", 0xFFFFFFFFu},  {"Mask=-2", 0xFFFFFFFEu},
        {"Mask=0xFFFFFFFF", 0xFFFFFFFFu}, {"Mask=0x100000000", 0xFFFFFFFFu}, {"Mask=99999999999", 0xFFFFFFFFu},
        {"Mask=0", 0u},             {"Mask=000", 0u},          {"Mask=0x0", 0u},
        {"Mask=0x", 0u},            {"Mask=-0", 0u},           {"Mask=+0x00", 0u},
        {"Mask=+", 0u},             {"Mask=-", 0u},
        {"Mask=0X0", std::nullopt}, {"Mask=0y", std::nullopt}, {"Mask=zero", std::nullopt},
        {"Mask=\"5\"", std::nullopt}, {"Mask= ", std::nullopt}, {"Mask=\"5", std::nullopt},
        {"Value=1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = GetIntAttribute(c.text, "Mask");
        EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
        // A mismatch in presence is already reported above; this guard keeps an empty optional
        // from being dereferenced.
        if (v && c.value) {
            EXPECT_EQ(v->first, *c.value) << c.text;
        }
    }
    // The position after the token lets the next search start behind it.
    const std::string text = "PM=1 PM=0x2 PM=z";
    const auto first = GetIntAttribute(text, "PM", 0);
    ASSERT_TRUE(first);
    const auto second = GetIntAttribute(text, "PM", first->second);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, 2u);
    EXPECT_FALSE(GetIntAttribute(text, "PM", second->second));
}

// A zero literal is an optional sign followed by zeros, or by 0x and zeros with a lower-case x. A
// sign alone passes, the empty text does not, and 00x0 fails because the x has to follow a single
// zero.
TEST(Lexer, ZeroLiterals) {
    for (const char* zero : {"0", "000", "0x0", "0x", "-0", "+0x00", "+", "-", "0x000"})
        EXPECT_TRUE(IsZeroLiteral(zero)) << zero;
    for (const char* other : {"", "0X0", "0y", "x0", "00x0", "0xx", "1", "+1"})
        EXPECT_FALSE(IsZeroLiteral(other)) << other;
}

// Text that is not a number gives 0.0 instead of no value, and 0x10 stops at the x and also gives
// 0.0. Callers that need a positive number therefore have to test for zero themselves.
TEST(Lexer, NumberAndStringValues) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"Cpi=1.5", 1.5}, {"Cpi=2", 2.0},   {"Cpi=-1", -1.0},  {"Cpi=.5", 0.5},     {"Cpi=1e2", 100.0},
        {"Cpi=1e", 1.0},  {"Cpi=3x", 3.0},  {"Cpi=word", 0.0}, {"Cpi=0x10", 0.0},   {"Cpi=inf", 0.0},
        {"Cpi=nan", 0.0}, {"Cpi=1.5E-1", 0.15},
    };
    for (const Case& c : cases) {
        const auto v = GetNumberAttribute(c.text, "Cpi");
        ASSERT_TRUE(v) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
    }
    EXPECT_FALSE(GetNumberAttribute("Cpi=", "Cpi"));
    // The quotes stay part of the value, and the blank between them does not end it.
    EXPECT_EQ(GetStringAttribute("ISet = \"K 32\" x=1", "ISet"), std::optional<std::string>("\"K 32\""));
    EXPECT_EQ(GetStringAttribute("CpuType=a,b", "CpuType"), std::optional<std::string>("a,b"));
    EXPECT_FALSE(GetStringAttribute("CpuType=\"a", "CpuType"));
}

// No list comes back in two ways: silently when the attribute or its value is absent, and with a
// message when an item is missing or its quote is left open.
TEST(Lexer, StringLists) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> items;
        const char* message;
    } cases[] = {
        {"L=a,b,c", std::vector<std::string>{"a", "b", "c"}, ""},
        {"L=a , b ,c", std::vector<std::string>{"a", "b", "c"}, ""},
        {"L= a, \"b c\" Next=1", std::vector<std::string>{"a", "\"b c\""}, ""},
        {"L=a Next=1", std::vector<std::string>{"a"}, ""},
        {"L=a,", std::nullopt, "ERROR [f] Ill Formed Comma-separated list\n"},
        {"L=a, \"b", std::nullopt, "ERROR [f] Ill Formed Comma-separated list\n"},
        {"L=  ", std::nullopt, ""},
        {"M=a", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        CPIPerClassParser p;
        p.filePath = "f";
        StderrCapture err;
        EXPECT_EQ(p.GetStringListAttribute(c.text, "L"), c.items) << c.text;
        EXPECT_EQ(err.str(), c.message) << c.text;
    }
}

// A refused line prints nothing here, so the caller has to report it. A '#' starts a comment only
// as the first character that is not blank, which is why "x # y" is refused.
TEST(Lexer, LinesThatAreNotStatements) {
    CPIPerClassParser p;
    p.filePath = "f";
    StderrCapture err;
    for (const char* accepted : {"", "   \t", "# x", "  \t# DefineClass", "\r", "  # x\r"})
        EXPECT_TRUE(p.ParseLine(accepted, 1)) << accepted;
    for (const char* refused : {"Nothing here", "defaults ISet=K32 Cpi=1", "x # y"})
        EXPECT_FALSE(p.ParseLine(refused, 1)) << refused;
    EXPECT_EQ(err.str(), "");
}

} // namespace
