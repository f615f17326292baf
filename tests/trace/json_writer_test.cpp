#include "trace/json_stream_writer.h"
#include "trace/json_checkpoint_writer.h"
#include "trace/json_stream_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>

using kestel::JSONStreamWriter;
using kestel::JSONValue;

namespace {

std::string written(const JSONValue& v, bool hex, bool pretty) {
    std::ostringstream os;
    JSONStreamWriter w(hex, pretty);
    w.write(os, v);
    return os.str();
}

JSONValue nested() { // {"a": {"b": 1}}
    JSONValue inner = JSONValue::makeObject();
    inner["b"] = 1;
    JSONValue outer = JSONValue::makeObject();
    outer["a"] = inner;
    return outer;
}

} // namespace

TEST(JsonWriter, Forms) {
    JSONValue ab = JSONValue::makeObject();
    ab["b"] = JSONValue::makeArray(0);
    ab["b"].push_back(1);
    ab["b"].push_back(2);
    ab["a"] = 1;

    JSONValue arrayOfObjects = JSONValue::makeArray(0);
    arrayOfObjects.push_back(nested());
    arrayOfObjects.push_back(2);

    struct Case {
        const char* what;
        JSONValue v;
        bool hex, pretty;
        const char* text;
    };
    const Case cases[] = {
        {"escapes", JSONValue(std::string("\"\\\t\x01\xE9/\b\f\n\r\x7F\x1F")), false, false,
         "\"\\\"\\\\\\t\\u0001\\u00e9/\\b\\f\\n\\r\\u007f\\u001f\""},
        {"NUL byte", JSONValue(std::string("a\0b", 3)), false, false, "\"a\\u0000b\""},
        {"unsigned decimal", JSONValue(255), false, false, "255"},
        {"unsigned hex", JSONValue(255), true, false, "0xff"},
        {"negative with hex", JSONValue(-255), true, false, "-255"},
        {"uint64 max", JSONValue(18446744073709551615ull), false, false, "18446744073709551615"},
        {"int64 min", JSONValue(-9223372036854775807LL - 1), false, false, "-9223372036854775808"},
        {"words", JSONValue(true), false, false, "true"},
        {"false", JSONValue(false), false, false, "false"},
        {"null", JSONValue(), false, false, "null"},
        {"0.1", JSONValue(0.1), false, false, "0.1"},
        {"six digits", JSONValue(1234567.5), false, false, "1.23457e+06"},
        {"compact object", ab, false, false, "{\"a\":1,\"b\":[1,2]}"},
        {"pretty object", ab, false, true, "{\n    \"a\" : 1,\n    \"b\" : [1, 2]\n}"},
        {"compact empty object", JSONValue::makeObject(), false, false, "{}"},
        {"pretty empty object", JSONValue::makeObject(), false, true, "{\n}"},
        {"empty array", JSONValue::makeArray(0), false, true, "[]"},
        {"pretty nested", nested(), false, true, "{\n    \"a\" : {\n        \"b\" : 1\n    }\n}"},
        {"object in array", arrayOfObjects, false, true, "[{\n    \"a\" : {\n        \"b\" : 1\n    }\n}, 2]"},
        {"hex inside containers", ab, true, false, "{\"a\":0x1,\"b\":[0x1,0x2]}"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.v, c.hex, c.pretty), c.text) << c.what;
}

TEST(JsonWriter, MembersComeOutInNameOrderAndNamesAreEscaped) {
    JSONValue o = JSONValue::makeObject();
    o["b"] = 1;
    o["a"] = 2;
    o["q\"\n"] = 3;
    EXPECT_EQ(written(o, false, false), "{\"a\":2,\"b\":1,\"q\\\"\\n\":3}");
}

TEST(JsonWriter, StreamFormatIsRestoredAndIntegersStayDecimal) {
    std::ostringstream os;
    os << std::hex << std::setfill('*') << std::uppercase;
    const auto flags = os.flags();
    JSONValue a = JSONValue::makeArray(0);
    a.push_back(31);
    a.push_back(std::string("\x01"));
    JSONStreamWriter(true, false).write(os, a);
    JSONStreamWriter(false, false).write(os, a);
    EXPECT_EQ(os.str(), "[0x1f,\"\\u0001\"][31,\"\\u0001\"]");
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.fill(), '*');
    EXPECT_EQ(os.width(), 0);
}

TEST(JsonWriter, OneWriterServesSeveralValues) {
    JSONStreamWriter w(false, true);
    std::ostringstream os;
    w.write(os, nested());
    w.write(os, nested());
    const std::string one = "{\n    \"a\" : {\n        \"b\" : 1\n    }\n}";
    EXPECT_EQ(os.str(), one + one);
}

TEST(JsonCheckpointWriter, ComponentAndVersionLeadEveryObject) {
    JSONValue inner = JSONValue::makeObject();
    inner["z"] = 1;
    inner["version"] = 2;
    inner["a"] = 0.1;
    JSONValue root = JSONValue::makeObject();
    root["b"] = inner;
    root["version"] = JSONValue::makeArray(0);
    root["version"].push_back(11);
    root["component"] = "c";
    root["list"] = JSONValue::makeArray(0);
    root["list"].push_back(inner);
    struct Case {
        bool pretty;
        const char* text;
    };
    const Case cases[] = {
        {false, "{\"component\" : \"c\",\"version\" : [11],\"b\" : {\"version\" : 2,\"a\" : 0.1,\"z\" : 1},"
                "\"list\" : [{\"version\" : 2,\"a\" : 0.1,\"z\" : 1}]}"},
        {true, "{\n    \"component\" : \"c\",\n    \"version\" : [11],\n    \"b\" : {\n        \"version\" : 2,\n"
               "        \"a\" : 0.1,\n        \"z\" : 1\n    },\n    \"list\" : [{\n        \"version\" : 2,\n"
               "        \"a\" : 0.1,\n        \"z\" : 1\n    }]\n}"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        kestel::JSONCheckpointWriter(false, c.pretty).write(os, root);
        EXPECT_EQ(os.str(), c.text);
    }
}

TEST(JsonCheckpointWriter, FractionsUseTheShortestTextThatReadsBack) {
    const double values[] = {0.1, 1234567.5, 1.0 / 3.0, 1e20, -1e-300, 5e-324, 1.7976931348623157e308,
                             // beyond the 64-bit integers, shortest as plain digits: written with an exponent
                             7.2036833720368546e19, -7.2036833720368546e19, 18446744073709551616.0,
                             -9223372036854777856.0};
    const char* texts[] = {"0.1", "1234567.5", "0.3333333333333333", "1e+20", "-1e-300", "5e-324",
                           "1.7976931348623157e+308", "7.2036833720368546e+19", "-7.2036833720368546e+19",
                           "1.8446744073709552e+19", "-9.223372036854778e+18"};
    static_assert(std::size(values) == std::size(texts));
    for (size_t i = 0; i < std::size(values); ++i) {
        std::ostringstream os;
        kestel::JSONCheckpointWriter(false, true).write(os, JSONValue(values[i]));
        EXPECT_EQ(os.str(), texts[i]);
    }
    EXPECT_EQ(written(JSONValue(1.0 / 3.0), false, false), "0.333333"); // the plain writer keeps the stream's form
}

TEST(JsonCheckpointWriter, EveryFiniteDoubleReadsBackAsItself) {
    // Random bit patterns reach every exponent, so integral doubles of every size are among them.
    std::mt19937_64 random(40);
    int checked = 0;
    while (checked < 100000) {
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d)) continue;
        ++checked;
        std::ostringstream os;
        kestel::JSONCheckpointWriter(false, false).write(os, JSONValue(d));
        std::istringstream is(os.str());
        kestel::JSONStreamReader reader(is);
        JSONValue back;
        ASSERT_TRUE(reader.parse(back, false)) << os.str();
        ASSERT_EQ(std::bit_cast<uint64_t>(back.get<double>()), std::bit_cast<uint64_t>(d == 0 ? 0.0 : d))
            << os.str();
    }
}
