#include "trace/json_reader.h"
#include "trace/json_stream_reader.h"
#include "trace/json_stream_writer.h"

#include <gtest/gtest.h>

#include <sstream>

using kestel::JSONStreamReader;
using kestel::JSONValue;

namespace {

struct Result {
    bool ok;
    JSONValue value;
    std::string messages; // only the message texts, one per line
};

Result read(const std::string& text, bool allowTrailing = false) {
    std::istringstream is(text);
    JSONStreamReader r(is);
    Result res;
    res.value = "untouched";
    res.ok = r.parse(res.value, allowTrailing);
    std::istringstream log(r.errorLog());
    for (std::string line; std::getline(log, line);)
        if (line.rfind("Error: ", 0) == 0) res.messages += line.substr(7) + "\n";
    return res;
}

std::string compact(const JSONValue& v) {
    std::ostringstream os;
    kestel::JSONStreamWriter(false, false).write(os, v);
    return os.str();
}

const char* kDigits = "\\u must be followed by 4 hex digits in the range 0000-00FF\n";
const char* kRange = "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range\n";

} // namespace

TEST(JsonReader, AcceptedTexts) {
    struct Case {
        const char* text;
        JSONValue::Type type;
        const char* value; // compact text of the value read
    };
    const Case cases[] = {
        {"0x1F", JSONValue::Unsigned, "31"},
        {"0XfF", JSONValue::Unsigned, "255"},
        {"0xFFFFFFFFFFFFFFFF", JSONValue::Unsigned, "18446744073709551615"},
        {"0x00000000000000001", JSONValue::Unsigned, "1"},
        {"0.5", JSONValue::Floating, "0.5"},
        {"1.0", JSONValue::Unsigned, "1"},
        {"1e0", JSONValue::Unsigned, "1"},
        {"10E-1", JSONValue::Unsigned, "1"},
        {"2e+3", JSONValue::Unsigned, "2000"},
        {"-0", JSONValue::Unsigned, "0"},
        {"-0.0", JSONValue::Unsigned, "0"},
        {"-1", JSONValue::Negative, "-1"},
        {"18446744073709551615", JSONValue::Unsigned, "18446744073709551615"},
        {"-9223372036854775808", JSONValue::Negative, "-9223372036854775808"},
        {"1.25e-2", JSONValue::Floating, "0.0125"},
        {"5e-324", JSONValue::Floating, "4.94066e-324"},
        {"1.7976931348623157e+308", JSONValue::Floating, "1.79769e+308"},
        {"\"\\u0041\\u00e9\"", JSONValue::String, "\"A\\u00e9\""},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", JSONValue::String, "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        {"\"\\u0000\"", JSONValue::String, "\"\\u0000\""},
        {"\"\"", JSONValue::String, "\"\""},
        {"{}", JSONValue::Object, "{}"},
        {"{ \t\r\n }", JSONValue::Object, "{}"},
        {"[ ]", JSONValue::Array, "[]"},
        {"{\"\":1}", JSONValue::Object, "{\"\":1}"},
        {"{\"a\":1,\"a\":2}", JSONValue::Object, "{\"a\":2}"},
        {" \n [1 , {\"k\" : [true,false,null]} ] \r\n", JSONValue::Array, "[1,{\"k\":[true,false,null]}]"},
        {"null", JSONValue::Null, "null"},
        {"true", JSONValue::True, "true"},
    };
    for (const Case& c : cases) {
        Result r = read(c.text);
        EXPECT_TRUE(r.ok) << c.text << "\n" << r.messages;
        EXPECT_EQ(r.value.type(), c.type) << c.text;
        EXPECT_EQ(compact(r.value), c.value) << c.text;
    }
}

// Every refused text, with the exact messages it reports in order.
TEST(JsonReader, RefusedTextsAndTheirMessages) {
    const std::string nip = "Number has no integral part\n";
    const std::string box = nip + "Invalid string\n"; // logged where an object or array begins
    struct Case {
        const char* text;
        std::string messages;
    };
    const Case cases[] = {
        {"-0x1", "Negative hexadecimal number\n"},
        {"01", "Invalid non-zero number with leading zero\n"},
        {"1.", "Number has a decimal point but no fractional digits\n"},
        {"1e", "Number has exponent with no digits\n"},
        {"1e+", "Number has exponent with no digits\n"},
        {"-", "Number has no integral part\n"},
        {"-\"x\"", "Number has no integral part\n"},
        {"nul", "Invalid value\n"},
        {"nul1", "Invalid value\n"},
        {"tru", "Invalid value\n"},
        {"fals", "Invalid value\n"},
        {"\"\\u0100\"", nip + kRange + "Invalid string\n"},
        {"\"\\u12\"", nip + kDigits + "Invalid string\n"},
        {"\"ab\\u12\"", nip + kDigits + "Invalid string\n"},
        {"\"\\q\"", nip + "Invalid string\n"},
        {"\"a\tb\"", nip + "Invalid string\n"},
        {"\"\xE9\"", nip + "Invalid string\n"},
        {"\"abc", nip + "Invalid string\n"},
        {"[1,]", box + box},
        {"[1,2", box},
        {"[", box + box},
        {"{\"a\":1,}", box + "Invalid string\n" + "Invalid object, expecting another member after ','\n"},
        {"{\"a\" 1}", box},
        {"{\"a\":}", box + box + "Invalid pair\n"},
        {"{\"a\":1", box},
        {"{1:2}", box + "Invalid string\n"},
        {"", nip + "Invalid string\n"},
        {"   ", nip + "Invalid string\n"},
        {"]", nip + "Invalid string\n"},
        {"0x", "Hexadecimal number has no digits\n"},
        {"0x10000000000000000", "Number out of range\n"},
        {"18446744073709551616", "Number out of range\n"},
        {"-9223372036854775809", "Number out of range\n"},
        {"1e400", "Number out of range\n"},
        {"1 2", "Non-whitespace characters found after object\n"},
        {"{} x", box + "Non-whitespace characters found after object\n"},
        {"00", "Non-whitespace characters found after object\n"},
    };
    for (const Case& c : cases) {
        Result r = read(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.value.type(), JSONValue::Null) << c.text;
        EXPECT_EQ(r.messages, c.messages) << c.text;
    }
}

// A refused text names its first fault, the member or element that holds it (or the document's
// own object or array, when the fault lies in that), and the line and column (from 1) where the
// reader stood; the error log is left as it was.
TEST(JsonReader, AFailureNamesItsFaultAndWhereItLies) {
    struct Case {
        const char* text;
        const char* reason;
        const char* path;
        const char* position;
        const char* container = "";
    };
    const Case cases[] = {
        {"{\"a\":{\"b\":[1,2,x]}}", "Expected a value", "a.b[2]", "line 1, column 16"},
        {"[1,[2,18446744073709551616]]", "Number wider than 64 bits", "[1][1]", "line 1, column 27"},
        {"{\"n\":-9223372036854775809}", "Number below -2^63", "n", "line 1, column 26"},
        {"{\"k\":\"\\u0100\"}", "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range", "k",
         "line 1, column 13"},
        {"{\"a\":[1 2]}", "Expected ',' or ']' after an element", "a", "line 1, column 9"},
        {"{\n\"a\" : 1,\n\"b\" : x}", "Expected a value", "b", "line 3, column 7"},
        {"{\"a\":1,}", "Expected a member's name in quotes", "", "line 1, column 8", "object"},
        {"{\"a\" 1}", "Expected ':' after a member's name", "", "line 1, column 6", "object"},
        {"[1 2]", "Expected ',' or ']' after an element", "", "line 1, column 4", "array"},
        {"{} x", "Text after the end of the document", "", "line 1, column 4"},
        {"", "Expected a value", "", "line 1, column 1"},
    };
    for (const Case& c : cases) {
        std::istringstream is(c.text);
        JSONStreamReader r(is);
        JSONValue v;
        EXPECT_FALSE(r.parse(v, false)) << c.text;
        const kestel::JSONReader::Failure f = r.failure();
        EXPECT_EQ(f.reason, c.reason) << c.text;
        EXPECT_EQ(f.path, c.path) << c.text;
        EXPECT_EQ(f.position, c.position) << c.text;
        EXPECT_EQ(f.container, c.container) << c.text;
    }
    // The next read starts afresh.
    std::istringstream is("tru [1]");
    JSONStreamReader r(is);
    JSONValue v;
    EXPECT_FALSE(r.parse(v, true));
    EXPECT_EQ(r.failure().reason, "Invalid value");
    EXPECT_TRUE(r.parse(v, false));
    EXPECT_EQ(r.failure().reason, "");
}

TEST(JsonReader, TrailingTextIsAcceptedOnlyWhenAllowed) {
    Result r = read("[1] tail", true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(compact(r.value), "[1]");
    EXPECT_EQ(r.messages, "Number has no integral part\nInvalid string\n");
}

TEST(JsonReader, FailedParseValueLeavesTargetUnchanged) {
    std::istringstream is("[1, 2, x]");
    JSONStreamReader r(is);
    JSONValue v("keep");
    EXPECT_FALSE(r.parseValue(v));
    EXPECT_EQ(v.get<std::string>(), "keep");
}

TEST(JsonReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    const unsigned limit = kestel::JSONReader::kMaxDepth;
    auto nest = [](unsigned n, char open, char close) {
        return std::string(n, open) + std::string(n, close);
    };
    EXPECT_TRUE(read(nest(limit, '[', ']')).ok);
    for (unsigned n : {limit + 1, 200000u}) {
        Result r = read(nest(n, '[', ']'));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.messages.find("Nesting deeper than 512 levels\n"), std::string::npos);
    }
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    Result r = read(objects);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.messages.find("Nesting deeper than 512 levels\n"), std::string::npos);
}

TEST(JsonReader, ErrorLogNamesLineAndColumnFromZero) {
    std::istringstream is("{\n\"a\" : 1,\n\"b\" : x}");
    JSONStreamReader r(is);
    JSONValue v;
    EXPECT_FALSE(r.parse(v, false));
    // The bad value is met after the five characters "\"b\" : " of line 2... minus the blank it stops on.
    EXPECT_NE(r.errorLog().find("Error: Invalid string\nat line 2 column 6\n"), std::string::npos) << r.errorLog();

    std::istringstream lf("\n\nab");
    JSONStreamReader counter(lf);
    counter.get();
    counter.get();
    EXPECT_EQ(counter.line(), 2u);
    EXPECT_EQ(counter.column(), 0u);
    counter.get();
    EXPECT_EQ(counter.column(), 1u);
}

TEST(JsonReader, SuccessStillLogsDeclinedAlternatives) {
    std::istringstream is("{\"a\":[1]}");
    JSONStreamReader r(is);
    JSONValue v;
    EXPECT_TRUE(r.parse(v, false));
    EXPECT_EQ(r.errorLog().rfind("Error: Number has no integral part\nat line 0 column 0\n", 0), 0u);
}

TEST(JsonReader, WriterOutputReadsBack) {
    JSONValue root = JSONValue::makeObject();
    root["text"] = std::string("all bytes: ") + std::string("\0\x01\x7F\x80\xFF\"\\", 7);
    root["neg"] = -42;
    root["big"] = 18446744073709551615ull;
    root["frac"] = 0.125;
    root["list"] = JSONValue::makeArray(0);
    root["list"].push_back(JSONValue::makeObject());
    root["list"].push_back(JSONValue());
    root["odd \"name\""] = true;
    for (bool hex : {false, true}) {
        for (bool pretty : {false, true}) {
            std::ostringstream os;
            kestel::JSONStreamWriter(hex, pretty).write(os, root);
            Result r = read(os.str());
            ASSERT_TRUE(r.ok) << os.str();
            EXPECT_EQ(compact(r.value), compact(root));
        }
    }
}
