#include "trace/text_utilities.h"

#include <gtest/gtest.h>

TEST(TextUtilities, ReplaceAllNeverRescansInsertedText) {
    struct Case {
        std::string text, from, to, result;
        uint32_t count;
    };
    const Case cases[] = {
        {"abXabab", "ab", "", "X", 3},
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"hello", "xyz", "q", "hello", 0},
        {"<p>.a.<p>.b", "<p>.", "", "a.b", 2},
        {"aaaa", "aa", "a", "aa", 2},
        {"abc", "", "x", "abc", 0},
        {"", "a", "b", "", 0},
    };
    for (Case c : cases) {
        EXPECT_EQ(kestel::replaceAll(c.text, c.from, c.to), c.count) << c.from;
        EXPECT_EQ(c.text, c.result) << c.from;
    }
}
