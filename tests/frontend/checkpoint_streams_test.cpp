// The checkpoint streams: which names may become files, the ids, and what
// reads and writes answer.
#include "frontend/dexam_runner_stream_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class CheckpointStreams : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/frontend_streams_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

constexpr uint32_t kInvalid = cp::StreamInterface::kInvalidHandle;

// A name becomes part of a file name: anything that could leave the
// directory or look like another owner's file is refused.
TEST_F(CheckpointStreams, NamesThatAreRefused) {
    DexamRunnerStreamInterface streams(dir, "sys.cpu0", false);
    for (const char* name : {"State", "a/b", "../x", "a-b", "x y", "\\"})
        EXPECT_EQ(streams.openStream(name, 1), kInvalid) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(streams.openStream("..", 1), 0u);  // the file sys.cpu0-..
    EXPECT_TRUE(std::filesystem::exists(dir + "/sys.cpu0-.."));
    EXPECT_EQ(streams.openStream("state", 3), kInvalid);
    EXPECT_EQ(streams.openStream("missing", 0), kInvalid);
}

TEST_F(CheckpointStreams, IdsFilesAndEndOfStream) {
    {
        DexamRunnerStreamInterface streams(dir, "sys.cpu0", false);
        EXPECT_EQ(streams.openStream("state", 1), 0u);
        EXPECT_EQ(streams.openStream("regs.v2_a", 1), 1u);
        EXPECT_EQ(streams.writeBuf(0, "abc", 3), 3);
        EXPECT_EQ(streams.writeBuf(7, "abc", 3), -1);
        EXPECT_EQ(streams.writeBuf(0, "abc", 0x7FFFFFFF), -1);
        streams.closeStream(0);
        EXPECT_EQ(streams.writeBuf(0, "abc", 3), -1);
        // The second stream is closed by the destructor.
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/sys.cpu0-regs.v2_a"));
    DexamRunnerStreamInterface next(dir, "sys.cpu0", false);
    EXPECT_EQ(next.openStream("state", 2), 0u);  // ids start again for each owner
    EXPECT_EQ(next.writeBuf(0, "de", 2), 2);
    next.closeStream(0);
    EXPECT_EQ(next.openStream("state", 0), 1u);
    char buffer[8] = {};
    EXPECT_EQ(next.readBuf(1, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(next.readBuf(1, buffer, sizeof buffer), 0);  // the end is not an error
}

}  // namespace
