#include "ovren/base/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace ovren::r0master;
using Words = std::vector<uint64_t>;

namespace {

Words parsed(const std::string& text) {
    U64JsonBuffer b;
    parseJsonText(text.c_str(), b);
    return b.vector();
}

Words written(const std::function<void(U64JsonWriter&)>& write) {
    U64JsonBuffer b;
    U64JsonWriter w(b);
    write(w);
    return b.vector();
}

std::string parseFailure(const std::string& text) {
    try {
        parsed(text);
    } catch (const OvrenErrorJsonParseError& e) {
        EXPECT_EQ(e.getErrorCode(), E_json_parse_error);
        return e.getMessage();
    }
    return "parsed";
}

std::string encoded(int format, const Words& words, int* result = nullptr) {
    std::ostringstream os;
    const int r = encodeJsonText(format, words.data(), words.size(), os);
    if (result) *result = r;
    return os.str();
}

} // namespace

TEST(JsonTextParse, ValuesAndExtensions) {
    struct Case {
        const char* text;
        std::function<void(U64JsonWriter&)> expected;
    };
    const Case cases[] = {
        {"{\"__OvrenU64H\": 1, \"__Ovren64L\": 2}", [](U64JsonWriter& w) { w.writeU64(4294967298ull); }},
        {"{__Ovren64L:2,'__OvrenU64H':1,\"x\": 5}", [](U64JsonWriter& w) { w.writeU64(4294967298ull); }},
        {"{\"__OvrenS64H\":4294967295,\"__Ovren64L\":4294967295}", [](U64JsonWriter& w) { w.writeS64(-1); }},
        {"{\"__OvrenU64H\":1,\"__Ovren64L\":2,\"x\":{\"y\":[\"}\",1]}}",
         [](U64JsonWriter& w) { w.writeU64(4294967298ull); }},
        {"{\"__Ovren64L\": 1, \"__Ovren64L\": 2}",
         [](U64JsonWriter& w) {
             U64JsonObjectHandle o = w.openObject();
             o.add("__Ovren64L").writeU64(1);
             o.add("__Ovren64L").writeU64(2);
         }},
        {"{\"__OvrenU64H\": 4294967296, \"__Ovren64L\": 0}",
         [](U64JsonWriter& w) {
             U64JsonObjectHandle o = w.openObject();
             o.add("__OvrenU64H").writeU64(4294967296ull);
             o.add("__Ovren64L").writeU64(0);
         }},
        {"007", [](U64JsonWriter& w) { w.writeU64(7); }},
        {"0x10", [](U64JsonWriter& w) { w.writeU64(16); }},
        {"+12", [](U64JsonWriter& w) { w.writeU64(12); }},
        {"-5", [](U64JsonWriter& w) { w.writeS64(-5); }},
        {"-9223372036854775808", [](U64JsonWriter& w) { w.writeS64(INT64_MIN); }},
        {"18446744073709551615", [](U64JsonWriter& w) { w.writeU64(~0ull); }},
        {"1e3", [](U64JsonWriter& w) { w.writeDouble(1000.0); }},
        {"0x1p3", [](U64JsonWriter& w) { w.writeDouble(8.0); }},
        {"-0.5", [](U64JsonWriter& w) { w.writeDouble(-0.5); }},
        {" \t\n[1,] ", [](U64JsonWriter& w) { w.openArray().add().writeU64(1); }},
        {"[ ]", [](U64JsonWriter& w) { w.openArray(); }},
        {"{a:true,b_2:null,}",
         [](U64JsonWriter& w) {
             U64JsonObjectHandle o = w.openObject();
             o.add("a").writeBool(true);
             o.add("b_2").writeNull();
         }},
        {"'a\"b\\'\\/\\v'", [](U64JsonWriter& w) { w.writeString("a\"b'/\v"); }},
        {"\"\\u0041\\u00e9\\u20AC\"", [](U64JsonWriter& w) { w.writeString("A\xC3\xA9\xE2\x82\xAC"); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.text), written(c.expected)) << c.text;
    }
}

TEST(JsonTextParse, ErrorsQuoteTheRestOfTheText) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "unexpected end of string or missing JSON value"},
        {"  ", "unexpected end of string or missing JSON value"},
        {"[1, ]", "syntax error at ']', expected JSON value"},
        {"nope", "syntax error at 'nope', expected JSON value"},
        {"1 2", "unexpected text after end of JSON value ('2')"},
        {"[1 2]", "syntax error in array: expected , or ] after value at '2]'"},
        {"{1:2}", "unexpected char in object at '1:2}', expected member name"},
        {"{a 2}", "syntax error in object: expected colon after member name at '2}'"},
        {"{a:2 b}", "syntax error in object: expected , or } after value at 'b}'"},
        {"\"abc", "syntax error in string: missing closing quote (unexpected end of string)"},
        {"\"a\\", "syntax error in string: missing closing quote (unexpected end of string)"},
        {"\"\\q\"", "syntax error in string: unknown escape sequence '\\q'"},
        {"\"\\u12xy\"", "syntax error in string: syntax error in \\u espace '12xy'"},
        {"\"\\u12", "syntax error in string: unexpected end of string in \\u espace"},
        {"-x", "syntax error at '-x' in integer"},
        {"18446744073709551616", "integer value out of range at '18446744073709551616' (must be representable as "
                                 "uint64_t or int64_t)"},
        {"-9223372036854775809", "integer value out of range at '-9223372036854775809' (must be representable as "
                                 "uint64_t or int64_t)"},
        {"1e999", "floating point value out of range at '1e999' (must be representable as double)"},
        {"{\"jsonrpc\":\"1.0\",\"method\":\"m\"}", "invalid JSON-RPC message object: jsonrpc must be \"2.0\""},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"result\":1}",
         "invalid JSON-RPC message object: a request has no result or error"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":0,\"message\":\"m\"}}",
         "invalid JSON-RPC message object: error code must be a non-zero 32-bit integer"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parseFailure(text), message) << text;
}

TEST(JsonTextParse, FailureLeavesTheBufferAsItWas) {
    U64JsonBuffer b;
    U64JsonWriter(b).writeU64(9);
    EXPECT_THROW(parseJsonText("[1, {\"a\": [2, }", b), OvrenErrorJsonParseError);
    EXPECT_EQ(b.vector(), Words{9});
    parseJsonText("true", b);
    EXPECT_EQ(b.vector(), (Words{9, 0xCF00000000000000ull}));
}

TEST(JsonTextNesting, DepthIsLimitedTo256InBothDirections) {
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}}) {
        std::string ok = "1", deep;
        for (int i = 0; i < 256; ++i) ok = open + ok + close;
        deep = open + ok + close;
        const Words words = parsed(ok);
        EXPECT_EQ(parseFailure(deep).rfind("nesting too deep at '", 0), 0u) << open;
        std::ostringstream os;
        EXPECT_EQ(encodeJsonText(0, words.data(), words.size(), os), 0);
        EXPECT_EQ(os.str(), ok);
    }
    // Words nested deeper than the text allows are refused when printed, not recursed into.
    Words deepWords;
    for (int i = 0; i < 300; ++i) {
        deepWords.push_back(0xA000000000000000ull | (2 * (300 - i) + 1));
        deepWords.push_back(1);
    }
    deepWords.push_back(0xCD00000000000000ull);
    int result = 0;
    const std::string text = encoded(0, deepWords, &result);
    EXPECT_EQ(result, E_u64json_encoding_error);
    EXPECT_NE(text.find("(encoding error: nesting too deep)"), std::string::npos);
}

TEST(JsonTextNesting, ManyNestedObjectsParseInLinearishTime) {
    // Every '{' first tries the large-integer form; that try must not re-parse what is nested.
    std::string text;
    for (int i = 0; i < 127; ++i) text += "{\"k\":[1,{\"v\":'x'},";
    text += "0";
    for (int i = 0; i < 127; ++i) text += "]}";
    EXPECT_FALSE(parsed(text).empty());
}

TEST(JsonTextEncode, FiveFormats) {
    const Words value = written([](U64JsonWriter& w) {
        U64JsonObjectHandle o = w.openObject();
        o.add("n").writeU64(10);
        o.add("s").writeS64(-2);
        U64JsonArrayHandle a = o.add("list").openArray();
        a.add().writeString("q\"\\\b\t\n\f\r\x01\x7F\xC3\xA9");
        a.add().openObject();
        a.add().writeDouble(0.5);
    });
    const char* expected[] = {
        "{\"n\":10,\"s\":-2,\"list\":[\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7F\xC3\xA9\",{},0.5]}",
        "{\"n\":10,\"s\":-2,\"list\":[\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7F\xC3\xA9\",{},0.5]}",
        "{\n    \"n\": 10,\n    \"s\": -2,\n    \"list\": [\n        \"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7F\xC3\xA9\",\n"
        "        {\n        },\n        0.5\n    ]\n}",
        "{n:10 /*0xau*/, s:-2 /*0xfffffffffffffffe*/, list:[\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7F\xC3\xA9\", {}, 0.5]}",
        "{\n    n: 10 /*0xau*/,\n    s: -2 /*0xfffffffffffffffe*/,\n    list: [\n        "
        "\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7F\xC3\xA9\",\n        {\n        },\n        0.5\n    ]\n}",
    };
    for (int format = 0; format < 5; ++format) {
        int result = -1;
        EXPECT_EQ(encoded(format, value, &result), expected[format]) << format;
        EXPECT_EQ(result, 0);
    }
    // The text parses back to the same words (the doubles here print exactly).
    EXPECT_EQ(parsed(expected[2]), value);
}

TEST(JsonTextEncode, LargeIntegersAsObjectsInFormatOne) {
    const std::pair<std::function<void(U64JsonWriter&)>, const char*> cases[] = {
        {[](U64JsonWriter& w) { w.writeU64(4294967295ull); }, "4294967295"},
        {[](U64JsonWriter& w) { w.writeU64(4294967296ull); }, "{\"__OvrenU64H\":1,\"__Ovren64L\":0}"},
        {[](U64JsonWriter& w) { w.writeS64(-2147483647); }, "-2147483647"},
        {[](U64JsonWriter& w) { w.writeS64(-2147483648ll); }, "{\"__OvrenS64H\":4294967295,\"__Ovren64L\":2147483648}"},
        {[](U64JsonWriter& w) { w.writeS64(int64_t(1) << 61); }, "{\"__OvrenS64H\":536870912,\"__Ovren64L\":0}"},
    };
    for (const auto& [write, text] : cases) {
        const Words words = written(write);
        EXPECT_EQ(encoded(1, words), text);
        EXPECT_EQ(parsed(text), words) << text;
    }
}

// An ordinary object whose members are named as large-integer halves but hold
// doubles prints so that it reads back as that object, not as a large integer.
TEST(JsonTextEncode, HalfNamedMembersHoldingDoublesStayAnObject) {
    struct Case {
        const char* text;
        const char* formatZero;
        bool readsBack;  // every format parses back to the same words
    };
    const Case cases[] = {
        {"{\"__OvrenU64H\": 2.0, \"__Ovren64L\": 1}", "{\"__OvrenU64H\":2.0,\"__Ovren64L\":1}", true},
        {"{\"__OvrenU64H\": 1, \"__Ovren64L\": 1e3}", "{\"__OvrenU64H\":1,\"__Ovren64L\":1000.0}", true},
        {"{\"__OvrenS64H\": 3.0, \"__Ovren64L\": 0.0}", "{\"__OvrenS64H\":3.0,\"__Ovren64L\":0.0}", true},
        {"{\"__OvrenU64H\": 1.5, \"__Ovren64L\": 2}", "{\"__OvrenU64H\":1.5,\"__Ovren64L\":2}", true},
        // Elsewhere, and inside a half's value, a double prints as the stream formats it.
        {"{\"x\": 2.0, \"__Ovren64L\": {\"y\": 2.0}}", "{\"x\":2,\"__Ovren64L\":{\"y\":2}}", false},
    };
    for (const Case& c : cases) {
        const Words words = parsed(c.text);
        EXPECT_EQ(encoded(0, words), c.formatZero) << c.text;
        for (int format = 0; format < 5 && c.readsBack; ++format) {
            const std::string shown = encoded(format, words);
            EXPECT_EQ(parsed(shown), words) << "format " << format << ": " << shown;
        }
    }
}

TEST(JsonTextEncode, BadWordsPrintAnErrorInPlaceOfTheValue) {
    const std::pair<Words, const char*> cases[] = {
        {{}, "(encoding error: no JSON data)"},
        {{0xCC00000000000010ull, 0}, "(encoding error: string too long)"},
        {{0x2000000000000010ull}, "(encoding error: missing data for string)"},
        {{0xA000000000000005ull, 0}, "(encoding error: array too long)"},
        {{0xA000000000000003ull, 0, 1}, "[(encoding error: array too long)"},
        {{0x8000000000000002ull, 1}, "(encoding error: array too long)"},
        {{0xB000000000000005ull, 0}, "(encoding error: object too long)"},
        {{0xB000000000000003ull, 1, 5}, "{(encoding error: member name is not a string)"},
        {{0xA000000000000003ull, 2, 5}, "[5,(encoding error: no JSON data)"},
        {{0xE020000000000009ull, 0, 0}, "(encoding error: message too long)"},
        {{0xC000000000000000ull}, "(encoding error: missing data for U64)"},
        {{0xC100000000000000ull}, "(encoding error: missing data for S64)"},
        {{0xCA00000000000000ull}, "(encoding error: missing data for double)"},
        {{0x9000000000000000ull}, "(encoding error: unknown MSB4 in uint64_t 0x9000000000000000)"},
        {{0xC3000000000000FFull}, "(encoding error: unknown MSB8 in uint64_t 0xC3000000000000FF)"},
        {{0xE010000000000003ull, 0, 0}, "(encoding error: invalid jsonrpc version)"},
        {{0xE320000000000003ull, 0, 0}, "(encoding error: invalid message type)"},
        {{0xE020000000000004ull, 0, 0, 0x2000000000006D01ull},
         "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"m\"(encoding error: incorrect message size)"},
        {{0xE220000000000006ull, 0, 0, 0, 5, 6}, "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":5(encoding error: incorrect message size)"},
        {{1, 2}, "1(encoding error: not all data consumed)"},
    };
    for (const auto& [words, text] : cases) {
        int result = 0;
        EXPECT_EQ(encoded(0, words, &result), text);
        EXPECT_EQ(result, E_u64json_encoding_error) << text;
    }
    const Words one = {1};
    for (int format : {-1, 5}) EXPECT_EQ(encoded(format, one), "(encoding error: invalid JSON format)");
    std::ostringstream os;
    os << std::hex;
    os.width(12);
    EXPECT_EQ(encodeJsonText(0, one.data(), 1, os), 0);
    EXPECT_EQ(os.str(), "1");
}

TEST(JsonTextMessages, MessageObjectsBecomeMessagesAndPrintBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"{jsonrpc:'2.0',id:4294967297,method:'instance_ping',params:{instId:1,payload:[2]}}",
         "{\"jsonrpc\":\"2.0\",\"id\":4294967297,\"method\":\"instance_ping\",\"params\":{\"instId\":1,\"payload\":[2]}}"},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"ec_x\"}", "{\"jsonrpc\":\"2.0\",\"method\":\"ec_x\",\"params\":{}}"},
        {"{\"result\":{\"running\":false},\"id\":8589934593,\"jsonrpc\":\"2.0\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"result\":{\"running\":false}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-177,\"message\":\"bad\",\"data\":[1]}}",
         "{\"jsonrpc\":\"2.0\",\"id\":0,\"error\":{\"code\":-177,\"message\":\"bad\",\"data\":[1]}}"},
        // Another member makes it a plain object.
        {"{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"extra\":1}", "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"extra\":1}"},
    };
    for (const auto& [text, printed] : cases) {
        const Words words = parsed(text);
        EXPECT_EQ(encoded(0, words), printed) << text;
        EXPECT_EQ(parsed(printed), words) << printed;
    }

    const Words request = parsed(cases[0].first);
    U64JsonReader reader(request.data(), request.size());
    const U64JsonMessageReader message = reader.openRequest();
    EXPECT_EQ(message.requestId(), 4294967297ull);
    EXPECT_EQ(message.instId(), 1u); // taken from params.instId
    const Words response = parsed(cases[2].first);
    EXPECT_EQ(response[2], 2u); // a response goes to the upper half of its id

    const Words error = parsed(cases[3].first);
    EXPECT_EQ(encoded(3, error), "{jsonrpc:\"2.0\", id:0, error:{code:-177 /*E_malformatted_request*/, "
                                 "message:\"bad\", data:[1]}}");
    EXPECT_EQ(encoded(4, error), "{\n    jsonrpc: \"2.0\",\n    id: 0,\n    error: {\n        code: -177 "
                                 "/*E_malformatted_request*/,\n        message: \"bad\",\n        data: [\n            "
                                 "1\n        ]\n    }\n}");
}
