#include "trace/checkpoint_serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "trace/json_stream_reader.h"
#include "trace/json_stream_writer.h"

using cp::JSONSerialization;
using cp::SerializationInterface;
using kestel::JSONValue;

namespace {

struct Messages : SerializationInterface::Callback {
    std::vector<std::string> lines;
    void message(const char* text) override { lines.push_back(text); }
};

JSONValue parse(const std::string& text) {
    std::istringstream is(text);
    kestel::JSONStreamReader r(is);
    JSONValue v;
    EXPECT_TRUE(r.parse(v, false)) << text;
    return v;
}

std::string compact(const JSONValue& v) {
    std::ostringstream os;
    kestel::JSONStreamWriter(false, false).write(os, v);
    return os.str();
}

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const JSONValue::SerializationException& e) {
        return e.what();
    }
    return "";
}

// The state of a small component, described once for every direction.
struct Region {
    uint64_t base;
    uint32_t size;
};
struct State {
    std::string name = "ram";
    bool on = true;
    double rate = 1234567.5;
    int64_t i64 = -5;
    int32_t i32 = -6;
    int16_t i16 = -7;
    int8_t i8 = -8;
    uint64_t u64 = 18446744073709551615ull;
    uint32_t u32 = 9;
    uint16_t u16 = 10;
    uint8_t u8 = 11;
    std::vector<Region> regions{{0x1000, 16}, {0x2000, 32}};

    void describe(SerializationInterface& s) {
        s.field("name", name);
        s.field("on", on);
        s.field("rate", rate);
        s.start_object("ints");
        s.field("i64", i64);
        s.field("i32", i32);
        s.field("i16", i16);
        s.field("i8", i8);
        s.field("u64", u64);
        s.field("u32", u32);
        s.field("u16", u16);
        s.field("u8", u8);
        s.end_object("ints");
        uint64_t n = regions.size();
        s.start_array("regions", &n);
        if (!s.isWriting()) regions.resize(n);
        for (Region& r : regions) {
            s.start_object(nullptr);
            s.field("base", r.base);
            s.field("size", r.size);
            s.end_object(nullptr);
        }
        s.end_array("regions");
    }
};

} // namespace

TEST(CheckpointSerialization, OneDescriptionWritesReadsAndChecks) {
    State saved;
    JSONSerialization<0> writer(nullptr);
    EXPECT_TRUE(writer.isWriting());
    saved.describe(writer);
    EXPECT_EQ(compact(writer.root()),
              "{\"ints\":{\"i16\":-7,\"i32\":-6,\"i64\":-5,\"i8\":-8,\"u16\":10,\"u32\":9,"
              "\"u64\":18446744073709551615,\"u8\":11},\"name\":\"ram\",\"on\":true,\"rate\":1.23457e+06,"
              "\"regions\":[{\"base\":4096,\"size\":16},{\"base\":8192,\"size\":32}]}");

    State restored;
    restored.name = "";
    restored.on = false;
    restored.rate = 0;
    restored.u8 = 0;
    restored.regions.clear();
    JSONSerialization<1> reader(nullptr, writer.root());
    EXPECT_FALSE(reader.isWriting());
    restored.describe(reader);
    EXPECT_EQ(restored.name, "ram");
    EXPECT_TRUE(restored.on);
    EXPECT_EQ(restored.rate, 1234567.5);
    EXPECT_EQ(restored.i8, -8);
    EXPECT_EQ(restored.u64, saved.u64);
    ASSERT_EQ(restored.regions.size(), 2u);
    EXPECT_EQ(restored.regions[1].base, 0x2000u);
    EXPECT_EQ(restored.regions[1].size, 32u);

    Messages m;
    JSONSerialization<2> checker(&m, writer.root());
    EXPECT_TRUE(checker.isWriting());
    saved.describe(checker);
    EXPECT_TRUE(checker.isConsistent());
    EXPECT_TRUE(m.lines.empty());
}

TEST(CheckpointSerialization, CheckerReportsEachDifferenceWithItsPath) {
    State saved;
    JSONSerialization<0> writer(nullptr);
    saved.describe(writer);

    State other = saved;
    other.name = "rom";
    other.on = false;
    other.rate = 2.5;
    other.i8 = 'A';
    other.u8 = 'b';
    other.u32 = 3;
    other.regions[0].base = 7;
    other.regions[1].size = 33;
    Messages m;
    JSONSerialization<2> checker(&m, writer.root());
    other.describe(checker);
    EXPECT_FALSE(checker.isConsistent());
    const std::vector<std::string> expected = {
        "name is inconsistent: Expected ram, found rom",
        "on is inconsistent: Expected 1, found 0",
        "rate is inconsistent: Expected 1.23457e+06, found 2.5",
        std::string("ints.i8 is inconsistent: Expected ") + char(-8) + ", found A",
        "ints.u32 is inconsistent: Expected 9, found 3",
        "ints.u8 is inconsistent: Expected \x0b, found b",
        "regions[0].base is inconsistent: Expected 4096, found 7",
        "regions[1].size is inconsistent: Expected 32, found 33",
    };
    EXPECT_EQ(m.lines, expected);
}

TEST(CheckpointSerialization, CheckerPathsInsideArrays) {
    JSONValue doc = parse("{\"version\":[11,2,30],\"grid\":[[1,2],[3,4]],\"f\":[0.5]}");
    Messages m;
    JSONSerialization<2> c(&m, doc);
    uint32_t v[3] = {11, 3, 30};
    c.start_array("version", nullptr);
    for (uint32_t& x : v) c.field(nullptr, x);
    c.end_array("version");
    c.start_array("grid", nullptr);
    uint8_t cell[2][2] = {{1, 2}, {3, 5}};
    for (auto& row : cell) {
        c.start_array(nullptr, nullptr);
        for (uint8_t& x : row) {
            int32_t wide = x;
            c.field(nullptr, wide);
        }
        c.end_array(nullptr);
    }
    c.end_array("grid");
    double nan = std::nan("");
    c.start_array("f", nullptr);
    c.field(nullptr, nan);
    c.end_array("f");
    const std::vector<std::string> expected = {
        "version[1] is inconsistent: Expected 2, found 3",
        "grid[1][1] is inconsistent: Expected 4, found 5",
        "f[0] is inconsistent: Expected 0.5, found nan",
    };
    EXPECT_EQ(m.lines, expected);
}

TEST(CheckpointSerialization, WriterRefusesMisnamedOrRepeatedMembers) {
    struct Case {
        std::function<void(SerializationInterface&)> calls;
        const char* message;
        const char* documentAfter;
    };
    const Case cases[] = {
        {[](SerializationInterface& s) { uint32_t x = 1; s.field(nullptr, x); },
         "field(...) current container is an object, so members must be named", "{}"},
        {[](SerializationInterface& s) { uint32_t x = 1; s.field("a", x); s.field("a", x); },
         "field \"a\" already exists", "{\"a\":1}"},
        {[](SerializationInterface& s) { uint32_t x = 1; s.start_array("l", nullptr); s.field("a", x); },
         "field(\"a\", ...) current container is an array, so cannot have named members", "{\"l\":[]}"},
        {[](SerializationInterface& s) { s.start_array("l", nullptr); s.start_array("m", nullptr); },
         "start_array(\"m\") current container is an array, so cannot have named members", "{\"l\":[]}"},
        {[](SerializationInterface& s) { s.start_array(nullptr, nullptr); },
         "start_array() current container is an object, so members must be named", "{}"},
        {[](SerializationInterface& s) { s.start_object("o"); s.end_object("o"); s.start_array("o", nullptr); },
         "member \"o\" already exists", "{\"o\":{}}"},
        {[](SerializationInterface& s) { std::string t = "x"; s.field("o", t); s.start_object("o"); },
         "member \"o\" already exists", "{\"o\":\"x\"}"},
        {[](SerializationInterface& s) { s.start_array("l", nullptr); s.start_object("m"); },
         "start_object(\"m\") current container is an array, so cannot have named members", "{\"l\":[]}"},
        {[](SerializationInterface& s) { s.start_object(nullptr); },
         "start_object() current container is an object, so members must be named", "{}"},
        {[](SerializationInterface& s) { double d = INFINITY; s.field("d", d); },
         "field \"d\" holds a number that is not finite", "{}"},
        {[](SerializationInterface& s) { double d = std::nan(""); s.start_array("l", nullptr); s.field(nullptr, d); },
         "field \"\" holds a number that is not finite", "{\"l\":[]}"},
        {[](SerializationInterface& s) { s.end_object("x"); },
         "end_object(\"x\") has no matching start_object", "{}"},
    };
    for (const Case& c : cases) {
        JSONSerialization<0> w(nullptr);
        EXPECT_EQ(failure([&] { c.calls(w); }), c.message);
        EXPECT_EQ(compact(w.root()), c.documentAfter) << c.message;
    }
}

// Misuse of the leaving calls. The reader and the checker walk one document; the writer
// shares the code and is checked on a few of the same cases.
TEST(CheckpointSerialization, LeavingChecksKindAndName) {
    struct Case {
        std::function<void(SerializationInterface&)> calls;
        const char* message;
    };
    const Case cases[] = {
        {[](SerializationInterface& s) { s.start_object("a"); s.end_object("b"); },
         "end_object(\"b\") does not match current object"},
        {[](SerializationInterface& s) { s.start_object("a"); s.end_object("zz"); },
         "JSON object has no key \"zz\""},
        {[](SerializationInterface& s) { s.start_array("m", nullptr); s.start_array(nullptr, nullptr); s.end_array(nullptr); s.end_array("l"); },
         "end_array(\"l\") does not match current array"},
        {[](SerializationInterface& s) { s.start_object("a"); s.end_array("a"); },
         "tried to access value of type object as array"},
        {[](SerializationInterface& s) { s.start_array("m", nullptr); s.start_array(nullptr, nullptr); s.end_array(nullptr); s.end_object("m"); },
         "end_object(\"m\") current item is an array not an object"},
        {[](SerializationInterface& s) { s.start_array("l", nullptr); s.start_object(nullptr); s.end_object(nullptr); s.end_array(nullptr); },
         "end_array() current container is an object, so members must be named"},
        {[](SerializationInterface& s) { s.start_object("a"); s.end_object(nullptr); },
         "end_object() current container is an object, so members must be named"},
        {[](SerializationInterface& s) { s.start_array("l", nullptr); s.start_object(nullptr); s.end_object("x"); },
         "end_object(\"x\") current container is an array, so cannot have named members"},
        {[](SerializationInterface& s) { s.start_array("m", nullptr); s.start_array(nullptr, nullptr); s.end_array("x"); },
         "end_array(\"x\") current container is an array, so cannot have named members"},
        {[](SerializationInterface& s) { s.end_array("x"); },
         "tried to access value of type object as array"},
    };
    const JSONValue doc = parse("{\"a\":{},\"b\":{},\"l\":[{}],\"m\":[[]]}");
    for (const Case& c : cases) {
        JSONSerialization<1> r(nullptr, doc);
        JSONSerialization<2> k(nullptr, doc);
        EXPECT_EQ(failure([&] { c.calls(r); }), c.message) << "reader";
        EXPECT_EQ(failure([&] { c.calls(k); }), c.message) << "checker";
    }

    JSONSerialization<0> w(nullptr);
    w.start_object("b");
    w.end_object("b");
    w.start_object("a");
    EXPECT_EQ(failure([&] { w.end_object("b"); }), "end_object(\"b\") does not match current object");
    w.start_object("c");
    EXPECT_EQ(failure([&] { w.end_array("c"); }), "end_array(\"c\") current item is an object not an array");
    w.start_array("l", nullptr);
    w.start_array(nullptr, nullptr);
    EXPECT_EQ(failure([&] { w.end_array("x"); }), "end_array(\"x\") current container is an array, so cannot have named members");
    EXPECT_EQ(failure([&] { w.end_object("l"); }), "end_object(\"l\") current item is an array not an object");
    // Each failed leaving call has still left its container.
    EXPECT_EQ(compact(w.root()), "{\"a\":{},\"b\":{},\"c\":{},\"l\":[[]]}");
}

TEST(CheckpointSerialization, ReaderFindsMissingWrongAndUnconsumedItems) {
    const JSONValue doc = parse("{\"n\":300,\"s\":\"t\",\"l\":[1,2,3,4],\"o\":{}}");
    struct Case {
        std::function<void(SerializationInterface&)> calls;
        const char* message;
    };
    const Case cases[] = {
        {[](SerializationInterface& s) { uint8_t v; s.field("n", v); }, "field \"n\": Value 300 is too large for uint8"},
        {[](SerializationInterface& s) { uint32_t v; s.field("absent", v); }, "field \"absent\" is missing"},
        {[](SerializationInterface& s) { bool v; s.field("s", v); }, "field \"s\": tried to access value of type string as true"},
        {[](SerializationInterface& s) {
             uint64_t n = 0, v;
             s.start_array("l", &n);
             EXPECT_EQ(n, 4u);
             for (int i = 0; i < 3; ++i) s.field(nullptr, v);
             s.end_array("l");
         },
         "field \"l\" holds 4 values, not 3"},
        {[](SerializationInterface& s) {
             uint64_t v;
             s.start_array("l", nullptr);
             for (int i = 0; i < 5; ++i) s.field(nullptr, v);
         },
         "field \"l[4]\" is missing: the array holds 4 values"},
        {[](SerializationInterface& s) { uint32_t v; s.start_object("n"); s.field("x", v); },
         "field \"n\" is not an object"},
        {[](SerializationInterface& s) { s.start_array("o", nullptr); }, "field \"o\" is not an array"},
        {[](SerializationInterface& s) { s.start_object("o"); s.end_array("o"); },
         "tried to access value of type object as array"},
        {[](SerializationInterface& s) { uint32_t v; s.field(nullptr, v); },
         "field(...) current container is an object, so members must be named"},
    };
    for (const Case& c : cases) {
        JSONSerialization<1> r(nullptr, doc);
        EXPECT_EQ(failure([&] { c.calls(r); }), c.message);
    }
    // A failed read stores nothing.
    JSONSerialization<1> r(nullptr, doc);
    uint8_t v = 7;
    EXPECT_FALSE(failure([&] { r.field("n", v); }).empty());
    EXPECT_EQ(v, 7);
}

TEST(CheckpointSerialization, MessagesGoToTheCallbackWhenThereIsOne) {
    Messages m;
    JSONSerialization<0> with(&m);
    with.message("Warning: x");
    JSONSerialization<0> without(nullptr);
    without.message("dropped");
    EXPECT_EQ(m.lines, std::vector<std::string>{"Warning: x"});
}
