#include "framework/message_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kestel;

namespace {

class Recorder : public vantaostream {
public:
    explicit Recorder(size_t capacity = 256) : vantaostream(capacity) {}
    std::vector<std::string> texts;
    bool throwNext = false;

protected:
    void outputHook(const char* text) override {
        texts.emplace_back(text);
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("hook failed");
        }
    }
};

} // namespace

TEST(MessageStream, EachFlushDeliversTheWholeTextOnce) {
    struct {
        size_t length;
    } cases[] = {{0}, {1}, {15}, {16}, {17}, {100}, {1000}};
    for (auto& c : cases) {
        Recorder r(16);
        std::string text(c.length, 'x');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        r << text << std::flush;
        ASSERT_EQ(r.texts.size(), 1u) << c.length;
        EXPECT_EQ(r.texts[0], text) << c.length;
    }
}

TEST(MessageStream, FlushesInARowAndAfterGrowth) {
    Recorder r(8);
    r << "first line that is long" << std::endl;
    r << std::flush;
    r << "short" << std::endl;
    r << 42 << ' ' << 3.5 << std::flush;
    const std::vector<std::string> expected = {"first line that is long\n", "", "short\n", "42 3.5"};
    EXPECT_EQ(r.texts, expected);
}

TEST(MessageStream, StoreIsEmptiedWhenTheHookThrows) {
    Recorder r(4);
    r << "overflowing text";
    r.throwNext = true;
    // The stream reports the failed flush by its state; the text is gone.
    r.exceptions(std::ios::badbit);
    EXPECT_THROW(r.flush(), std::exception);
    r.clear();
    r.exceptions(std::ios::goodbit);
    r << "next" << std::flush;
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[1], "next");
}
