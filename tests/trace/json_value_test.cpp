#include "trace/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using kestel::JSONValue;

namespace {

// Runs `read` and returns the exception text, or "" when it did not throw.
template <class E> std::string thrown(const std::function<void()>& read) {
    try {
        read();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(JsonValue, NumbersAreNormalisedBySignAndDoublesFoldToIntegers) {
    struct Case {
        const char* what;
        JSONValue v;
        JSONValue::Type type;
    };
    const Case cases[] = {
        {"int 0", JSONValue(0), JSONValue::Unsigned},
        {"int -1", JSONValue(-1), JSONValue::Negative},
        {"int64 min", JSONValue(std::numeric_limits<int64_t>::min()), JSONValue::Negative},
        {"uint64 max", JSONValue(std::numeric_limits<uint64_t>::max()), JSONValue::Unsigned},
        {"2.0", JSONValue(2.0), JSONValue::Unsigned},
        {"-3.0", JSONValue(-3.0), JSONValue::Negative},
        {"-0.0", JSONValue(-0.0), JSONValue::Unsigned},
        {"-2^63", JSONValue(-9223372036854775808.0), JSONValue::Negative},
        {"2^64", JSONValue(18446744073709551616.0), JSONValue::Floating},
        {"1e20", JSONValue(1e20), JSONValue::Floating},
        {"-1e19", JSONValue(-1e19), JSONValue::Floating},
        {"0.5", JSONValue(0.5), JSONValue::Floating},
        {"NaN", JSONValue(std::nan("")), JSONValue::Floating},
        {"inf", JSONValue(HUGE_VAL), JSONValue::Floating},
        {"true", JSONValue(true), JSONValue::True},
        {"false", JSONValue(false), JSONValue::False},
        {"default", JSONValue(), JSONValue::Null},
        {"text", JSONValue("x"), JSONValue::String},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.type(), c.type) << c.what;
    EXPECT_EQ(JSONValue(2.0).get<uint64_t>(), 2u);
    EXPECT_EQ(JSONValue(-0.0).get<uint64_t>(), 0u);
    EXPECT_EQ(JSONValue(-3.0).get<int64_t>(), -3);
}

TEST(JsonValue, TypeNames) {
    const char* expected[] = {"string", "integer", "integer", "floating point", "object",
                              "array",  "true",    "false",   "null",           "invalid"};
    for (uint32_t t = 0; t < 10; ++t) EXPECT_STREQ(JSONValue::typeName(t), expected[t]) << t;
    EXPECT_STREQ(JSONValue::typeName(1000), "invalid");
}

TEST(JsonValue, TypedReadsCheckRangeAndType) {
    const uint64_t two63 = uint64_t(1) << 63;
    struct Case {
        std::function<void()> read;
        const char* message; // "" = the read succeeds
    };
    const Case cases[] = {
        {[] { EXPECT_EQ(JSONValue(127).get<int8_t>(), 127); }, ""},
        {[] { JSONValue(128).get<int8_t>(); }, "Value 128 is too large for int8"},
        {[] { EXPECT_EQ(JSONValue(-128).get<int8_t>(), -128); }, ""},
        {[] { JSONValue(-129).get<int8_t>(); }, "Value -129 is too small for int8"},
        {[] { EXPECT_EQ(JSONValue(255).get<uint8_t>(), 255); }, ""},
        {[] { JSONValue(300).get<uint8_t>(); }, "Value 300 is too large for uint8"},
        {[] { JSONValue(-1).get<uint8_t>(); }, "Value -1 is too small for uint8"},
        {[] { EXPECT_EQ(JSONValue(32767).get<int16_t>(), 32767); }, ""},
        {[] { JSONValue(32768).get<int16_t>(); }, "Value 32768 is too large for int16"},
        {[] { JSONValue(-32769).get<int16_t>(); }, "Value -32769 is too small for int16"},
        {[] { JSONValue(65536).get<uint16_t>(); }, "Value 65536 is too large for uint16"},
        {[] { JSONValue(-5).get<uint16_t>(); }, "Value -5 is too small for uint16"},
        {[] { JSONValue(2147483648LL).get<int32_t>(); }, "Value 2147483648 is too large for int32"},
        {[] { JSONValue(-2147483649LL).get<int32_t>(); }, "Value -2147483649 is too small for int32"},
        {[] { EXPECT_EQ(JSONValue(4294967295LL).get<uint32_t>(), 4294967295u); }, ""},
        {[] { JSONValue(4294967296LL).get<uint32_t>(); }, "Value 4294967296 is too large for uint32"},
        {[] { JSONValue(-1).get<uint32_t>(); }, "Value -1 is too small for uint32"},
        {[=] { JSONValue(two63).get<int64_t>(); }, "Value 9223372036854775808 is too large for int64"},
        {[] { JSONValue(-1).get<uint64_t>(); }, "Value -1 is too small for uint64"},
        {[] { JSONValue("x").get<int32_t>(); }, "tried to access value of type string as integer"},
        {[] { JSONValue(1.5).get<int64_t>(); }, "tried to access value of type floating point as integer"},
        {[] { JSONValue().get<bool>(); }, "tried to access value of type null as true"},
        {[] { JSONValue(1).get<bool>(); }, "tried to access value of type integer as true"},
        {[] { EXPECT_FALSE(JSONValue(false).get<bool>()); }, ""},
        {[] { JSONValue(1).get<std::string>(); }, "tried to access value of type integer as string"},
        {[] { JSONValue(true).get<double>(); }, "tried to access value of type true as floating point"},
        {[] { JSONValue::makeObject().get<uint8_t>(); }, "tried to access value of type object as integer"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const std::string got = thrown<JSONValue::SerializationException>(cases[i].read);
        EXPECT_EQ(got, cases[i].message) << "case " << i;
    }
    // The specific classes are thrown, all of them serialization exceptions.
    EXPECT_THROW(JSONValue(128).get<int8_t>(), JSONValue::Overflow);
    EXPECT_THROW(JSONValue(-1).get<uint8_t>(), JSONValue::Underflow);
    EXPECT_THROW(JSONValue("x").get<bool>(), JSONValue::WrongType);
}

TEST(JsonValue, DoubleReadAcceptsOnlyIntegersThatConvertExactly) {
    const uint64_t two53 = uint64_t(1) << 53;
    EXPECT_EQ(JSONValue(two53).get<double>(), 9007199254740992.0);
    EXPECT_EQ(JSONValue(-(int64_t(1) << 53)).get<double>(), -9007199254740992.0);
    EXPECT_EQ(JSONValue(std::numeric_limits<int64_t>::min()).get<double>(), -9223372036854775808.0);
    EXPECT_EQ(JSONValue(0.25).get<double>(), 0.25);
    for (uint64_t u : {two53 + 1, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() - 1}) {
        EXPECT_EQ(thrown<JSONValue::WrongType>([=] { JSONValue(u).get<double>(); }),
                  "tried to access value of type integer as floating point")
            << u;
    }
    EXPECT_THROW(JSONValue(-(int64_t(1) << 53) - 1).get<double>(), JSONValue::WrongType);
}

TEST(JsonValue, ObjectsKeepNamesInByteOrder) {
    JSONValue o = JSONValue::makeObject();
    o.insert("b", 1);
    o.insert("a", 2);
    o.insert("B", 3);
    o.insert("ab", 4);
    o.insert("\xE9", 5); // high bytes sort after ASCII
    std::string order;
    for (auto it = o.objectBegin(); it != o.objectEnd(); ++it) order += it->first + ",";
    EXPECT_EQ(order, "B,a,ab,b,\xE9,");

    auto r = o.insert("a", 99);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(r.first->second.get<int>(), 2);

    EXPECT_TRUE(o.has("ab"));
    EXPECT_FALSE(o.has("x"));
    EXPECT_EQ(thrown<JSONValue::OutOfRange>([&] { o.at("x"); }), "JSON object has no key \"x\"");
    EXPECT_EQ(o.objectSize(), 5u);
    EXPECT_EQ(o["x"].type(), JSONValue::Null);
    EXPECT_EQ(o.objectSize(), 6u);
    EXPECT_EQ(o.at(std::string("b")).get<int>(), 1);
}

TEST(JsonValue, ArraysCheckIndexes) {
    JSONValue a = JSONValue::makeArray(2);
    EXPECT_EQ(a.arraySize(), 2u);
    EXPECT_EQ(a[0].type(), JSONValue::Null);
    EXPECT_EQ(a[1].type(), JSONValue::Null);
    a.push_back("z");
    EXPECT_EQ(a[2].get<std::string>(), "z");
    EXPECT_EQ(thrown<JSONValue::OutOfRange>([&] { a[3]; }),
              "JSON array index out of range (index 3 but array size 3)");
    EXPECT_EQ(JSONValue::makeArray(0).arraySize(), 0u);
}

TEST(JsonValue, ContainerOperationsOnOtherTypesThrowWrongType) {
    JSONValue n(5);
    const char* asObject = "tried to access value of type integer as object";
    const char* asArray = "tried to access value of type integer as array";
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n["a"]; }), asObject);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n.at("a"); }), asObject);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n.has("a"); }), asObject);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n.insert("a", 1); }), asObject);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n.objectSize(); }), asObject);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n.push_back(1); }), asArray);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n[uint64_t(0)]; }), asArray);
    EXPECT_EQ(thrown<JSONValue::WrongType>([&] { n.arraySize(); }), asArray);
    EXPECT_EQ(n.get<int>(), 5); // unchanged
}

TEST(JsonValue, CopiesAreDeepAndAssignmentFromOwnSubtreeIsSafe) {
    JSONValue root = JSONValue::makeObject();
    root["list"] = JSONValue::makeArray(0);
    root["list"].push_back("a");
    JSONValue copy = root;
    copy["list"].push_back("b");
    EXPECT_EQ(root["list"].arraySize(), 1u);
    EXPECT_EQ(copy["list"].arraySize(), 2u);

    // Replacing a value by one of its own members must not read freed memory.
    root = root["list"];
    ASSERT_EQ(root.type(), JSONValue::Array);
    EXPECT_EQ(root[0].get<std::string>(), "a");
    copy = std::move(copy["list"]);
    EXPECT_EQ(copy.arraySize(), 2u);
}
