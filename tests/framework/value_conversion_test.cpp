/*
 * Checks the conversions between text and values: words to booleans, text to 64-bit integers, and
 * unsigned integers to formatted text. The parsing tests run tables of inputs and compare both the
 * value and the side result, which is an error flag for booleans and an end pointer for numbers.
 * That side result is what tells a real 0 or false from rejected input. Each test stands alone and
 * shares no state with the others.
 */
#include "framework/value_conversion.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestel;

// Case is matched per listed spelling, not ignored: "On" and "ON" are accepted but "oN" is not.
// Surrounding blanks are not trimmed either, and a rejected text gives false with the flag set to
// 1.
TEST(ParseBoolText, ExactWordsOnly) {
    struct {
        const char* text;
        bool value;
        int error;
    } cases[] = {
        {"1", true, 0},      {"t", true, 0},      {"T", true, 0},      {"y", true, 0},
        {"Y", true, 0},      {"yes", true, 0},    {"Yes", true, 0},    {"YES", true, 0},
        {"on", true, 0},     {"On", true, 0},     {"ON", true, 0},     {"true", true, 0},
        {"True", true, 0},   {"TRUE", true, 0},   {"0", false, 0},     {"f", false, 0},
        {"F", false, 0},     {"n", false, 0},     {"N", false, 0},     {"no", false, 0},
        {"No", false, 0},    {"NO", false, 0},    {"off", false, 0},   {"Off", false, 0},
        {"OFF", false, 0},   {"false", false, 0}, {"False", false, 0}, {"FALSE", false, 0},
        {"maybe", false, 1}, {"", false, 1},      {"TRUE ", false, 1}, {" 1", false, 1},
        {"tRUE", false, 1},  {"yES", false, 1},   {"2", false, 1},     {"oN", false, 1},
    };
    for (auto& c : cases) {
        // Starts at a value that is neither 0 nor 1, so the check fails unless the function writes
        // the flag on success too.
        int error = 7;
        EXPECT_EQ(parseBoolText(c.text, &error), c.value) << '"' << c.text << '"';
        EXPECT_EQ(error, c.error) << '"' << c.text << '"';
    }
    EXPECT_FALSE(parseBoolText("maybe")); // no place for the flag: nothing written
}

TEST(ParseNumber, PrefixesSignsAndScales) {
    // consumed is how far end moves from the start of the text, scale letter and leading blanks
    // included. "-4M" uses 3 characters and gives -4 * 1048576. "08" stops after 1, because the
    // leading 0 selects octal and 8 is no octal digit.
    struct {
        const char* text;
        int base;
        int64_t value;
        size_t consumed;
    } cases[] = {
        {"16k", 0, 16384, 3},
        {"0x10k", 0, 16, 4}, // no scale outside base 10: end stays at the k
        {"0b101", 0, 5, 5},
        {"017", 0, 15, 3},
        {"08", 0, 0, 1},
        {"-4M", 0, -4194304, 3},
        {"  +12", 0, 12, 5},
        {"k", 0, 0, 0},
        {"1g", 0, 1LL << 30, 2},
        {"3T", 0, 3LL << 40, 2},
        {"2p", 0, 2LL << 50, 2},
        {"12kb", 0, 12288, 3},
        {"0X1f", 0, 31, 4},
        {"0B11", 0, 3, 4},
        // No digit: nothing is consumed, so "the whole text" is never a number.
        {"0x", 0, 0, 0},
        {"0b", 0, 0, 0},
        {"-0x", 0, 0, 0},
        {"0xg", 0, 0, 0},
        {"0x", 16, 0, 0},
        {"0b", 2, 0, 0},
        {"+", 0, 0, 0},
        {"-", 0, 0, 0},
        {" ", 0, 0, 0},
        {" \t+", 0, 0, 0},
        {"-k", 0, 0, 0},
        {"ff", 16, 255, 2},
        {"0xff", 16, 255, 4},
        {"0b11", 2, 3, 4},
        {"0x10", 10, 0, 1},
        {"z", 36, 35, 1},
        {"12abc", 10, 12, 2},
        {"", 0, 0, 0},
        {"0xFFFFFFFFFFFFFFFF", 0, -1, 18}, // unsigned 64-bit values are kept bit for bit
        {"18446744073709551615", 0, -1, 20},
        {"-9223372036854775808", 0, INT64_MIN, 20},
        {"9223372036854775807", 0, INT64_MAX, 19},
        {"8191p", 0, 8191LL << 50, 5},
    };
    for (auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parseNumber(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
    EXPECT_EQ(parseNumber("42"), 42);
}

TEST(ParseNumber, ValuesThatDoNotFitConsumeNothing) {
    // "16384p" is 2^14 * 2^50 = 2^64, one past the unsigned range, and "-9223372036854775809" is
    // one below INT64_MIN. "0xFFFFFFFFFFFFFFFF" is accepted without a sign but not with a minus,
    // as its magnitude has no negative 64-bit counterpart.
    const char* tooBig[] = {
        "99999999999999999999",
        "18446744073709551616",
        "0x10000000000000000",
        "0b11111111111111111111111111111111111111111111111111111111111111111",
        "02000000000000000000000",
        "16384p",
        "-9223372036854775809",
        "-0xFFFFFFFFFFFFFFFF",
        "  123456789012345678901234567890",
    };
    for (const char* text : tooBig) {
        const char* end = nullptr;
        EXPECT_EQ(parseNumber(text, &end), 0) << text;
        // end returns to the very start, before any leading blanks, so the caller can tell this 0
        // from a parsed one.
        EXPECT_EQ(end, text) << text;
    }
}

TEST(FormatUnsigned, FormatsWithAndWithoutWidth) {
    EXPECT_EQ(formatUnsigned64(255, "0x%llX"), "0xFF");
    EXPECT_EQ(formatUnsigned64(~0ULL, "%llu"), "18446744073709551615");
    // The width is passed separately and fills the * in the format. It counts the digits only: 8
    // digits follow the literal "0x".
    EXPECT_EQ(formatUnsigned64(255, "0x%0*llX", 8), "0x000000FF");
    EXPECT_EQ(formatUnsigned32(7, "%*u", 4), "   7");
    EXPECT_EQ(formatUnsigned32(0xFFFFFFFFu, "%u"), "4294967295");
    // Longer results are cut to what fits in 80 bytes.
    EXPECT_EQ(formatUnsigned32(1, "%*u", 100).size(), 79u);
}
