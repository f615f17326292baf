#include "ovren/base/ovren_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ovren::r0master;

namespace {

std::string converted(const std::function<std::string()>& get) {
    try {
        return get();
    } catch (const OvrenErrorTypeMismatch& e) {
        EXPECT_EQ(e.getErrorCode(), E_type_mismatch);
        return e.getMessage();
    }
}

OvrenValue encodedArray() {
    U64JsonBuffer b;
    U64JsonWriter(b).openArray().add().writeU64(1);
    return U64JsonReader(b).readValue();
}

} // namespace

TEST(OvrenValue, ConvertsOnlyWithoutLoss) {
    const char* toBool = "Not implicitly converting Null/String/Array/Object/NumberDouble to bool.";
    const char* toS64 = "Not implicitly converting Null/String/Array/Object/NumberDouble to NumberS64.";
    const char* toU64 = "Not implicitly converting Null/String/Array/Object/NumberDouble to NumberU64.";
    const char* toDouble = "Not implicitly converting Null/String/Array/Object to NumberDouble.";
    const char* toString = "Not implicitly converting non-String to String.";
    const char* nonBinary = "Not implicitly converting non-0/1 integer to bool.";
    const char* negative = "Not implicitly converting negative integer to NumberU64.";
    const char* high = "Not implicitly converting high positive integer to NumberS64.";
    struct Case {
        const char* what;
        OvrenValue value;
        const char *asBool, *asDouble, *asS64, *asU64, *asString;
    };
    const Case cases[] = {
        {"true", OvrenValue(true), "1", "1", "1", "1", toString},
        {"false", OvrenValue(false), "0", "0", "0", "0", toString},
        {"u64 1", OvrenValue(uint64_t(1)), "1", "1", "1", "1", toString},
        {"u64 2", OvrenValue(uint64_t(2)), nonBinary, "2", "2", "2", toString},
        {"u64 max", OvrenValue(~uint64_t(0)), nonBinary, "18446744073709551616", high, "18446744073709551615", toString},
        {"u64 2^63", OvrenValue(uint64_t(1) << 63), nonBinary, "9223372036854775808", high, "9223372036854775808",
         toString},
        {"s64 -1", OvrenValue(int64_t(-1)), nonBinary, "-1", "-1", negative, toString},
        {"s64 0", OvrenValue(int64_t(0)), "0", "0", "0", "0", toString},
        {"double", OvrenValue(1.0), toBool, "1", toS64, toU64, toString},
        {"string", OvrenValue("1"), toBool, toDouble, toS64, toU64, "1"},
        {"null", OvrenValue(), toBool, toDouble, toS64, toU64, toString},
        {"array", encodedArray(), toBool, toDouble, toS64, toU64, toString},
    };
    auto number = [](double d) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", d);
        return std::string(text);
    };
    for (const Case& c : cases) {
        EXPECT_EQ(converted([&] { return std::to_string(c.value.getBool()); }), c.asBool) << c.what;
        EXPECT_EQ(converted([&] { return number(c.value.getDouble()); }), c.asDouble) << c.what;
        EXPECT_EQ(converted([&] { return std::to_string(c.value.getS64()); }), c.asS64) << c.what;
        EXPECT_EQ(converted([&] { return std::to_string(c.value.getU64()); }), c.asU64) << c.what;
        EXPECT_EQ(converted([&] { return c.value.getString(); }), c.asString) << c.what;
    }
}

TEST(OvrenValue, ReadsEveryKindAndWritesItBackUnchanged) {
    U64JsonBuffer in;
    U64JsonWriter w(in);
    w.writeNull();
    w.writeBool(true);
    w.writeU64(1ull << 61);
    w.writeS64(-7);
    w.writeDouble(0.25);
    w.writeString("a long member name");
    {
        U64JsonObjectHandle o = w.openObject();
        o.add("x").openArray().add().writeString("y");
    }
    const uint64_t raw[] = {1, 2, 3};
    w.writeRawWordArray(raw, 3);
    U64JsonWriter(in).openNotification(1, "n");

    const OvrenValueKind kinds[] = {OvrenValueKind::Null,         OvrenValueKind::Boolean, OvrenValueKind::NumberU64,
                                    OvrenValueKind::NumberS64,    OvrenValueKind::NumberDouble,
                                    OvrenValueKind::String,       OvrenValueKind::Object,  OvrenValueKind::Array,
                                    OvrenValueKind::Message};
    U64JsonReader reader(in);
    U64JsonBuffer out;
    U64JsonWriter ow(out);
    for (OvrenValueKind kind : kinds) {
        const OvrenValue value = reader.readValue();
        EXPECT_EQ(value.getKind(), kind);
        value.writeTo(ow);
    }
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(out.vector(), in.vector());
}

TEST(OvrenValue, EncodedDataOnlyForArraysAndObjectsAndOnlyWhole) {
    OvrenValue array = encodedArray();
    EXPECT_EQ(array.getU64JsonDataForObjectOrArray().size(), 3u);
    const std::vector<uint64_t> empty = {0xA000000000000002ull, 0};
    array.setU64JsonDataForObjectOrArray(empty);
    EXPECT_EQ(array.getU64JsonDataForObjectOrArray(), empty);
    // Words that are not exactly one array are refused, so the holder never writes bad data.
    EXPECT_THROW(array.setU64JsonDataForObjectOrArray({0xA000000000000003ull, 0}), OvrenErrorTypeMismatch);
    EXPECT_THROW(array.setU64JsonDataForObjectOrArray({0xB000000000000002ull, 0}), OvrenErrorTypeMismatch);

    OvrenValue number(uint64_t(3));
    EXPECT_EQ(converted([&] {
                  number.getU64JsonDataForObjectOrArray();
                  return std::string("ok");
              }),
              "getU64JsonDataForObjectOrArray() may only be called for Object or Array.");
    EXPECT_EQ(converted([&] {
                  number.setU64JsonDataForObjectOrArray(empty);
                  return std::string("ok");
              }),
              "setU64JsonDataForObjectOrArray() may only be called for Object or Array.");
}
