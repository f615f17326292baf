#include "dexam/dexam_server_parameters.h"

#include <gtest/gtest.h>

using namespace kestel;

TEST(DexamServerParameters, LocalOnlyByDefault) {
    const LibraryComponentTables& server = dexamServerTables();
    EXPECT_EQ(server.targetInfo, nullptr);
    ASSERT_EQ(server.parameters.size(), 4u);
    EXPECT_STREQ(findParameter(server, "listen_address")->defaultString, "127.0.0.1");
    EXPECT_EQ(findParameter(server, "enable_remote_dexam")->defaultValue, 0);
}
