#include "framework/glob_match.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace kestel;

TEST(GlobStyleMatch, Patterns) {
    struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"a*", "a", true},
        {"*.cpu0", "board.core.cpu0", true},
        {"*.cpu0", "board.cpu01", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"**", "x", true},
        {"?", "", false},
        {"?", "x", true},
        {"??", "x", false},
        {"cpu?", "cpu1", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"a\\?b", "a?b", true},
        {"[a-c]", "a", true},
        {"[a-c]", "b", true},
        {"[a-c]", "c", true},
        {"[a-c]", "d", false},
        {"[a-c]", "`", false},
        {"[c-a]", "c", true}, // a reversed range holds only its first character
        {"[c-a]", "b", false},
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[]]", "]", true},
        {"[]a]", "a", true},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"[a-]", "b", false},
        {"[a!]", "!", true},
        {"[!a-z]", "Q", true},
        {"[!a-z]", "q", false},
        {"[a-z]", "", false},
        {"x[0-9]y", "x5y", true},
        {"[\xc0-\xff]", "\xe9", true}, // byte values, not signed characters
        {"cpu[0-3].core", "cpu2.core", true},
    };
    for (auto& c : cases) EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(GlobStyleMatch, ManyStarsAgainstALongNameFinishPromptly) {
    // Retrying every star at every position would take far longer than any test run.
    std::string pattern;
    for (int i = 0; i < 20; ++i) pattern += "*a";
    const std::string name(60, 'a');
    EXPECT_FALSE(GlobStyleMatch(pattern + "b", name));
    EXPECT_TRUE(GlobStyleMatch(pattern + "*", name));
    EXPECT_TRUE(GlobStyleMatch(pattern, name));
    EXPECT_FALSE(GlobStyleMatch(pattern + "?", std::string(20, 'a')));
    EXPECT_FALSE(GlobStyleMatch("*[b]*[b]*[b]*[b]*[b]*[b]*[b]*[b]*[b]*c", std::string(80, 'b')));
}

TEST(GlobStyleMatch, MalformedPatternsThrowWhenReached) {
    struct {
        const char* pattern;
        const char* text;
        const char* message;
    } cases[] = {
        {"abc\\", "abc", "In GlobStyleMatch(): '' must not be last char in pattern."},
        {"*\\", "", "In GlobStyleMatch(): '' must not be last char in pattern."},
        {"[abc", "a", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"[]", "]", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"x[!", "x", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"[a", "", "In GlobStyleMatch(): Runaway ']' in pattern"},
    };
    for (auto& c : cases) {
        try {
            GlobStyleMatch(c.pattern, c.text);
            ADD_FAILURE() << "no error for " << c.pattern;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.pattern;
        }
    }
}

namespace {
struct TestAttributes : GlobalSystemAttributes {
    void setUp(const std::string&) override {}
};
} // namespace

TEST(GlobalSystemAttributes, LastMatchingRuleDecides) {
    TestAttributes attributes;
    EXPECT_EQ(getGlobalSystemAttributes(), &attributes);
    EXPECT_TRUE(attributes.isVisible("any.name")) << "no rules";
    EXPECT_FALSE(attributes.isVisible(""));

    attributes.excludePattern("*");
    attributes.includePattern("board.uart0.baud");
    attributes.excludePattern("");
    attributes.includePattern("");
    EXPECT_TRUE(attributes.isVisible("board.uart0.baud"));
    EXPECT_FALSE(attributes.isVisible("board.uart1.baud"));
    EXPECT_FALSE(attributes.isVisible("x"));

    attributes.excludePattern("board.uart?.*");
    EXPECT_FALSE(attributes.isVisible("board.uart0.baud"));
}

TEST(GlobalSystemAttributes, ProcessPointerFollowsTheObject) {
    EXPECT_EQ(getGlobalSystemAttributes(), nullptr);
    {
        TestAttributes a;
        EXPECT_EQ(getGlobalSystemAttributes(), &a);
    }
    EXPECT_EQ(getGlobalSystemAttributes(), nullptr);
}
