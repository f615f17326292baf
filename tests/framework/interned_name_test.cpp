// Name interning: one shared string per text, whatever view it is asked through.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include "framework/node.h"

namespace {

// Each case runs on a fresh thread, whose cache of recent answers is still empty.
TEST(InternedName, AnyViewOnAFreshThreadGivesItsText) {
    static const char kText[] = "interned.name.test";
    struct Case {
        const char* label;
        std::string_view view;
        std::string expected;
    };
    const Case cases[] = {
        {"default view (null data)", std::string_view{}, ""},
        {"empty view of a literal", std::string_view(kText, 0), ""},
        {"whole literal", std::string_view(kText), kText},
        {"prefix of a literal", std::string_view(kText, 8), "interned"},
    };
    for (const Case& c : cases) {
        const std::string* first = nullptr;
        const std::string* again = nullptr;
        std::thread([&] {
            first = &kestel::internedName(c.view);
            again = &kestel::internedName(c.view);
        }).join();
        ASSERT_NE(first, nullptr) << c.label;
        EXPECT_EQ(*first, c.expected) << c.label;
        EXPECT_EQ(again, first) << c.label;
        // Another thread, and another view of the same text, share the one string.
        EXPECT_EQ(&kestel::internedName(std::string(c.expected)), first) << c.label;
    }
}

} // namespace
