#include "framework/call_list_parser.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kestel;

namespace {
struct Parsed {
    bool ok;
    std::vector<CallListItem> items;
    std::string errors;
};
Parsed parse(const std::string& text, size_t start = 0, size_t end = kNoPosition) {
    Parsed p;
    std::ostringstream err;
    p.ok = parseCallList(text, p.items, &err, start, end).ok;
    p.errors = err.str();
    return p;
}
std::vector<std::string> argumentTexts(const CallListItem& item) {
    std::vector<std::string> out;
    for (auto& a : item.arguments) out.push_back(a.text);
    return out;
}
} // namespace

TEST(ParseCallList, ItemsArgumentsAndPositions) {
    const std::string text = " dom( a , f(x, y) ) ,\tnext()";
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.errors, "");
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].name, "dom");
    EXPECT_EQ(p.items[0].nameStart, 1u);
    EXPECT_EQ(p.items[0].nameEnd, 4u);
    EXPECT_EQ(argumentTexts(p.items[0]), (std::vector<std::string>{"a", "f(x, y)"}));
    EXPECT_EQ(p.items[0].arguments[1].start, text.find("f("));
    EXPECT_EQ(p.items[0].arguments[1].end, text.find(") )") + 1);
    EXPECT_EQ(p.items[1].name, "next");
    EXPECT_EQ(argumentTexts(p.items[1]), std::vector<std::string>{""}) << "empty parentheses hold one empty argument";

    EXPECT_EQ(argumentTexts(parse("n(a,,b, )").items.at(0)), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(parse("").ok);
    EXPECT_TRUE(parse(" \t\n").ok);
    EXPECT_EQ(parse("name with space (1)").items.at(0).name, "name with space");
}

TEST(ParseCallList, ErrorsPointAtTheOffendingCharacter) {
    struct {
        const char* text;
        size_t itemsKept;
        const char* report;
    } cases[] = {
        {"a(1), b(2", 1,
         "Expected ')': a(1), b(2\n"
         "                       ^--- HERE\n"},
        {"a(1) b(2)", 1,
         "Expected ',': a(1) b(2)\n"
         "                   ^--- HERE\n"},
        {"(1)", 0,
         "Expected to find name : (1)\n"
         "                        ^--- HERE\n"},
        {"a(1),", 1,
         "Expected more after ',': a(1),\n"
         "                              ^--- HERE\n"},
        {"a(1), b", 1,
         "Expected to find '(' : a(1), b\n"
         "                              ^--- HERE\n"},
        {"a(f(1)", 0,
         "Expected ')': a(f(1)\n"
         "                    ^--- HERE\n"},
    };
    for (auto& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.text;
        EXPECT_EQ(p.items.size(), c.itemsKept) << c.text;
        EXPECT_EQ(p.errors, c.report) << c.text;
    }
    std::vector<CallListItem> items;
    EXPECT_FALSE(parseCallList("x", items, nullptr).ok) << "no stream: the failure alone";
}

TEST(ParseCallList, RangeIsEchoedAndCaretIsRelativeToItsStart) {
    const std::string text = "ignored;a(1) b(2);ignored";
    Parsed p = parse(text, 8, 17);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.errors,
              "Expected ',': a(1) b(2)\n"
              "                   ^--- HERE\n");
    EXPECT_EQ(p.items.at(0).nameStart, 8u);
}

TEST(ParseAssignment, ItemsOfASeparatedList) {
    const std::string text = "a=1, b = 22";
    AssignmentResult first = parseAssignment(text, ",");
    EXPECT_EQ(first.separator, ',');
    EXPECT_TRUE(first.hasName);
    EXPECT_TRUE(first.hasEquals);
    EXPECT_EQ(text.substr(first.nameStart, first.nameLength), "a");
    EXPECT_EQ(text.substr(first.valueStart, first.valueLength), "1");
    EXPECT_EQ(first.next, 4u) << "at the space after the comma";

    AssignmentResult second = parseAssignment(text, ",", first.next);
    EXPECT_EQ(second.separator, 0);
    EXPECT_EQ(text.substr(second.nameStart, second.nameLength), "b");
    EXPECT_EQ(text.substr(second.valueStart, second.valueLength), "22");
    EXPECT_EQ(second.next, kNoPosition);
}

TEST(ParseAssignment, Shapes) {
    struct {
        const char* text;
        const char* separators;
        bool hasName, hasEquals;
        size_t nameStart, nameLength, valueStart, valueLength, next;
        char separator;
    } cases[] = {
        // name followed by another word: no equals, continue at that word
        {"name other", nullptr, true, false, 0, 4, 5, 0, 5, 0},
        {"", nullptr, false, false, kNoPosition, 0, kNoPosition, 0, kNoPosition, 0},
        {"   ", nullptr, false, false, 0, 0, 0, 0, kNoPosition, 0},
        {"  x", nullptr, true, false, 2, 1, kNoPosition, 0, kNoPosition, 0},
        {"x  ", nullptr, true, false, 0, 1, kNoPosition, 0, kNoPosition, 0},
        {"x=", nullptr, true, true, 0, 1, kNoPosition, 0, kNoPosition, 0},
        {"x= ", nullptr, true, true, 0, 1, 2, 0, kNoPosition, 0},
        {"x = y z", nullptr, true, true, 0, 1, 4, 1, 6, 0},
        {"x=y,", ",", true, true, 0, 1, 2, 1, kNoPosition, ','},
        {"x=y;z=1", ",;", true, true, 0, 1, 2, 1, 4, ';'},
        // something left before the separator: the inner parse stands unchanged
        {"x=y q,r", ",", true, true, 0, 1, 2, 1, 4, 0},
        {"x=y", "", true, true, 0, 1, 2, 1, kNoPosition, 0},
        // an equals sign first: a value, but no name
        {"= 0", nullptr, false, true, 0, 0, 2, 1, kNoPosition, 0},
        {"  =", nullptr, false, true, 2, 0, kNoPosition, 0, kNoPosition, 0},
        {"=1,b=2", ",", false, true, 0, 0, 1, 1, 3, ','},
    };
    for (auto& c : cases) {
        AssignmentResult r = parseAssignment(c.text, c.separators);
        EXPECT_EQ(r.hasName, c.hasName) << c.text;
        EXPECT_EQ(r.hasEquals, c.hasEquals) << c.text;
        EXPECT_EQ(r.nameStart, c.nameStart) << c.text;
        EXPECT_EQ(r.nameLength, c.nameLength) << c.text;
        EXPECT_EQ(r.valueStart, c.valueStart) << c.text;
        EXPECT_EQ(r.valueLength, c.valueLength) << c.text;
        EXPECT_EQ(r.next, c.next) << c.text;
        EXPECT_EQ(r.separator, c.separator) << c.text;
    }
}
