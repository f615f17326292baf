#include "trace/checkpoint_interfaces.h"

#include <gtest/gtest.h>

#include "checkpoint_test_streams.h"

using cptest::ScriptedStream;

TEST(CheckpointStreams, ReadNamedStreamReadsInKilobyteChunks) {
    ScriptedStream s;
    s.content = std::string(2500, 'a');
    s.content[2499] = 'z';
    std::stringstream out("old");
    ASSERT_TRUE(s.readNamedStream("root", out));
    EXPECT_EQ(s.counts, (std::vector<uint32_t>{1024, 1024, 1024, 1024}));
    EXPECT_EQ(out.str(), s.content);
    std::string first;
    out >> first;
    EXPECT_EQ(first, s.content); // positioned at the start
    EXPECT_EQ(s.closes, 1);
}

TEST(CheckpointStreams, WholeStreamFailures) {
    ScriptedStream unopenable;
    unopenable.failOpen = true;
    std::stringstream ss;
    EXPECT_FALSE(unopenable.readNamedStream("root", ss));
    EXPECT_FALSE(unopenable.writeNamedStream("root", ss));
    EXPECT_EQ(unopenable.closes, 0);

    ScriptedStream broken;
    broken.content = std::string(2048, 'x');
    broken.results = {1024, -1};
    std::stringstream keep("unchanged");
    EXPECT_FALSE(broken.readNamedStream("root", keep));
    EXPECT_EQ(keep.str(), "unchanged");
    EXPECT_EQ(broken.closes, 1);

    ScriptedStream lying; // claims more bytes than asked for
    lying.content = std::string(4096, 'x');
    lying.results = {2000};
    EXPECT_FALSE(lying.readNamedStream("root", keep));
    EXPECT_EQ(lying.closes, 1);
}

TEST(CheckpointStreams, TransfersEndOnShortStreams) {
    char buf[100];
    struct Case {
        std::vector<int32_t> results;
        uint32_t count;
        bool ok;
        size_t calls;
    };
    const Case cases[] = {
        {{}, 0, true, 0},
        {{40, 60}, 100, true, 2},
        {{40, 0}, 100, false, 2},   // the stream ended early
        {{40, -1}, 100, false, 2},  // the stream failed
        {{0}, 100, false, 1},       // nothing at all
        {{101}, 100, false, 1},     // more than asked for
    };
    for (const Case& c : cases) {
        ScriptedStream r;
        r.content = std::string(200, 'r');
        r.results = c.results;
        EXPECT_EQ(r.transferFully(1, buf, c.count), c.ok);
        EXPECT_EQ(r.counts.size(), c.calls);
        ScriptedStream w;
        w.results = c.results;
        EXPECT_EQ(w.writeFully(1, buf, c.count), c.ok);
        EXPECT_EQ(w.counts.size(), c.calls);
    }
    ScriptedStream r;
    r.content = std::string(200, 'r');
    r.results = {40, 60};
    ASSERT_TRUE(r.transferFully(1, buf, 100));
    EXPECT_EQ(r.counts, (std::vector<uint32_t>{100, 60}));
}

TEST(CheckpointStreams, WriteNamedStreamWritesTheWholeText) {
    ScriptedStream w;
    w.results = {3, 8};
    std::stringstream ss;
    ss << "hello world";
    ASSERT_TRUE(w.writeNamedStream("root", ss));
    EXPECT_EQ(w.writtenBytes, "hello world");
    EXPECT_EQ(w.counts, (std::vector<uint32_t>{11, 8}));
    EXPECT_EQ(w.closes, 1);
}

TEST(CheckpointStreams, AnEndlessStreamStopsAtTheLimit) {
    ScriptedStream endless;
    endless.results = {1024}; // never ends
    std::stringstream out("unchanged");
    bool tooLarge = false;
    EXPECT_FALSE(endless.readNamedStream("root", out, &tooLarge, 10 * 1024));
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(endless.counts.size(), 11u);
    EXPECT_EQ(out.str(), "unchanged");
    EXPECT_EQ(endless.closes, 1);

    ScriptedStream exact;
    exact.content = std::string(2048, 'e');
    EXPECT_TRUE(exact.readNamedStream("root", out, &tooLarge, 2048));
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(out.str().size(), 2048u);
}
