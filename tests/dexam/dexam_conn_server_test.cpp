// Connection-level protocol and server start of the Dexam server.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "dexam_comm_fixture.h"
#include "dexam_fake_registry.h"

namespace {

using namespace veyapi;
using dexamtest::eventually;
using dexamtest::FakeRegistry;
using dexamtest::TestClient;

std::vector<uint32_t> words(std::initializer_list<uint32_t> list) { return list; }

class DexamConnServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(registry.start("127.0.0.1", 0, 0), kServerStartFailed);
        connServer.enableAccepting();
    }
    void TearDown() override {
        connServer.stop();
        registry.joinWorkers();
    }
    TestClient connect() {
        TestClient client = TestClient::open(connServer.getPort());
        EXPECT_TRUE(client.receive()) << "greeting";
        return client;
    }
    // Sends a connection message: type, then words, then an optional string.
    static MessageBuffer bindMessage(const std::string& name) {
        MessageBuffer message = MessageBuffer::ofWords({kConnMessageBind});
        message.writeString(name);
        return message;
    }

    ConnServer connServer;
    FakeRegistry registry{connServer};
};

TEST_F(DexamConnServerTest, ABindToAKnownServiceIsAnsweredAnUnknownOneIsNot) {
    TestClient client = connect();
    client.setTimeout(200);
    ASSERT_TRUE(client.connection->sendMessage(bindMessage("no_such_service")));
    EXPECT_FALSE(client.receive()) << "no reply to an unknown name";
    ASSERT_TRUE(client.sendWords({kConnMessageRequest, DEXAM_CONN_HEARTBEAT}));
    EXPECT_EQ(client.receiveWords(), words({0, 0})) << "still unbound: connection requests are answered";

    client.setTimeout(3000);
    for (const char* name : {kBrokerChannelName, "test_target"}) {
        TestClient bound = connect();
        ASSERT_TRUE(bound.connection->sendMessage(bindMessage(name)));
        EXPECT_EQ(bound.receiveWords(), words({7, 0})) << name;
        ASSERT_TRUE(bound.sendWords({kDexamKindRequest, 42, 5}));
        EXPECT_EQ(bound.receiveWords(), words({0, 42, 5, 0})) << "bound messages reach the call transport";
    }
}

TEST_F(DexamConnServerTest, ACutNameBindsToTheOneServiceItBeginsOrIsRefused) {
    // Names of 64 characters and more; a 64-byte field of an old protocol version holds 63 of them.
    const std::string base(60, 'n');
    const std::string lone = base + "_lone_target_name";
    const std::string twinA = base + "_twA", twinB = base + "_twB";
    for (const std::string& name : {lone, twinA, twinB}) connServer.registerService(name, &registry);
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::vector<uint32_t>> reply;  // nothing: no reply, the channel stays unbound
    };
    const Case cases[] = {
        {"the whole name", lone, words({7, 0})},
        {"a cut name that begins one service", lone.substr(0, kCutNameLength), words({7, 0})},
        {"a cut name that begins two services", twinA.substr(0, kCutNameLength), std::nullopt},
        {"a cut name that begins none", std::string(kCutNameLength, 'x'), std::nullopt},
        {"a shorter beginning is no cut name", lone.substr(0, 20), std::nullopt},
    };
    for (const Case& c : cases) {
        TestClient client = connect();
        client.setTimeout(300);
        ASSERT_TRUE(client.connection->sendMessage(bindMessage(c.name)));
        const std::optional<std::vector<uint8_t>> reply = client.receive();
        if (c.reply) {
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(reply->begin(), reply->begin() + 8),
                      std::vector<uint8_t>({7, 0, 0, 0, 0, 0, 0, 0}))
                << c.what;
            continue;
        }
        if (c.name == twinA.substr(0, kCutNameLength)) {
            // Refused with a message, never bound to one of the two.
            ASSERT_TRUE(reply) << c.what;
            ASSERT_GT(reply->size(), 8u);
            EXPECT_EQ(std::vector<uint8_t>(reply->begin(), reply->begin() + 8),
                      std::vector<uint8_t>({7, 0, 0, 0, 1, 0, 0, 0}));
            EXPECT_NE(std::string(reply->begin() + 8, reply->end()).find("more than one target"), std::string::npos);
        } else {
            EXPECT_FALSE(reply) << c.what;
        }
        ASSERT_TRUE(client.sendWords({kConnMessageRequest, DEXAM_CONN_HEARTBEAT}));
        EXPECT_EQ(client.receiveWords(), words({0, 0})) << c.what << ": still unbound";
    }
}

TEST_F(DexamConnServerTest, ConnectionRequestsAreAnsweredByTheirIds) {
    struct Case {
        uint32_t id;
        bool factories;
        std::vector<uint8_t> reply;
        const char* printed;
    } cases[] = {
        {1, false, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 't', 'e', 's', 't', '_', 't', 'a', 'r', 'g', 'e', 't', 0}, ""},
        {6, false, {0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 't', 'e', 's', 't', '_', 't', 'a', 'r', 'g', 'e', 't', 0}, ""},
        {DEXAM_CONN_HEARTBEAT, false, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {DEXAM_CONN_GET_FEATURES, false, {0, 0, 0, 0, 0}, ""},
        {DEXAM_CONN_GET_FACTORIES, false, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {99, false, {0, 0, 0, 0}, "DexamConnServer::handleRequest: invalid request id '99'\n"},
    };
    TestClient client = connect();
    for (const auto& c : cases) {
        registry.factories = c.factories;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(client.sendWords({kConnMessageRequest, c.id}));
        auto reply = client.receive();
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reply) << c.id;
        EXPECT_EQ(*reply, c.reply) << c.id;
        EXPECT_EQ(printed, c.printed) << c.id;
    }
    registry.factories = true;
    ASSERT_TRUE(client.sendWords({kConnMessageRequest, DEXAM_CONN_GET_FEATURES}));
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->begin() + 4, reply->end()), std::string("SUPPORTS_DEXAM20_FACTORY", 25));

    // A request too short to carry its id, and a type nobody knows, get nothing.
    client.setTimeout(200);
    ASSERT_TRUE(client.sendWords({kConnMessageRequest}));
    ASSERT_TRUE(client.sendWords({4}));
    EXPECT_FALSE(client.receive());
}

TEST_F(DexamConnServerTest, EachConnectionRequestIsAppendedToTheDebugFile) {
    std::string path = testing::TempDir() + "dexam_conn_debug.txt";
    std::remove(path.c_str());
    DexamConnServer requests(registry);
    requests.setDebugFile(path);
    bool shutdown = false;
    for (uint32_t id : {3u, 9u}) {
        MessageBuffer message = MessageBuffer::ofWords({id});
        MessageBuffer reply;
        ASSERT_TRUE(requests.handleRequest(message, reply, shutdown));
    }
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "DexamConnServer: 3\nDexamConnServer: 9\n");
}

// The shutdown request arrives on the receiver thread; stopping the server
// there would wait for the thread to end from the thread itself.
TEST_F(DexamConnServerTest, AShutdownRequestStopsTheServerFromAnotherThread) {
    std::atomic<int> stopped{-1};
    registry.setOnShutdown([&] { stopped = connServer.stop() ? 1 : 0; });
    TestClient client = connect();
    ASSERT_TRUE(client.sendWords({kConnMessageRequest, DEXAM_CONN_SHUTDOWN}));
    EXPECT_EQ(client.receiveWords(), words({0})) << "answered first";
    ASSERT_TRUE(eventually([&] { return stopped.load() != -1; }));
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_FALSE(connServer.isRunning());
    EXPECT_TRUE(client.closedByPeer());
}

TEST(DexamServerStart, PrintsItsPortWhenAskedAndFailsWhenNoPortIsFree) {
    ConnServer first;
    FakeRegistry registry(first);
    testing::internal::CaptureStdout();
    uint32_t port = registry.start("127.0.0.1", 0, 0, true);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(port, kServerStartFailed);
    EXPECT_EQ(printed, "Dexam server started listening to port " + std::to_string(port) + "\n");

    ConnServer second;
    FakeRegistry busy(second);
    testing::internal::CaptureStderr();
    EXPECT_EQ(busy.start("127.0.0.1", static_cast<int>(port), static_cast<int>(port)), kServerStartFailed);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to connect to any port in range"), std::string::npos);
    EXPECT_NE(errors.find("createListener(m_listenAddress, m_startPort, m_endPort) failed"), std::string::npos);
    first.stop();
}

TEST(DexamServerStart, ANonLoopbackAddressIsWarnedAbout) {
    for (const char* address : {"127.0.0.1", "localhost", "0.0.0.0", "192.168.1.20"}) {
        testing::internal::CaptureStderr();
        bool warned = warnIfNotLoopback(address);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(warned, !isLoopbackAddress(address)) << address;
        EXPECT_EQ(printed.find("Warning: the Dexam server listens on ") == 0, warned) << address;
    }
}

TEST(DexamServerEnv, NumbersFallBackWhenUnsetOrNotANumber) {
    struct Case {
        const char* value;
        uint32_t expected;
    } cases[] = {{nullptr, 5000}, {"250", 250}, {"", 5000}, {"abc", 5000}, {"12x", 5000},
                 {"-1", 5000},    {"99999999999", 5000}};
    for (const auto& c : cases) {
        if (c.value) setenv("DEXAMTEST_TIMEOUT", c.value, 1);
        else unsetenv("DEXAMTEST_TIMEOUT");
        EXPECT_EQ(readServerEnvNumber("DEXAMTEST", "TIMEOUT", 5000), c.expected) << (c.value ? c.value : "unset");
    }
    unsetenv("DEXAMTEST_TIMEOUT");
}

} // namespace
