// The registry and the remote-connection plug-in over a fake simulation:
// targets served on a real socket, the plug-in's parameters and reports, and
// every shutdown route.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "dexam/dexam_logger.h"
#include "dexam/server/dexam_registry.h"
#include "dexam/server/remote_connection_plugin.h"
#include "dexam_comm_fixture.h"
#include "framework/simple_component_registry.h"
#include "server_fake_target.h"

namespace {

using namespace veyapi;
using dexamtest::TestClient;
using servertest::FakeTarget;

// A simulation of `count` fake targets, as the plug-in finds it.
class FakeSimulation : public DexamSimulation, public DexamSimulationCallback, public DexamBroker {
public:
    explicit FakeSimulation(uint32_t count) : targets(count) {
        components.registerComponent("dexamSimulation", &simulationRegistry);
        simulationRegistry.RegisterInterface(kDexamSimulationInterfaceName, 0, static_cast<DexamSimulation*>(this));
        simulationRegistry.RegisterInterface(kDexamBrokerInterfaceName, 0, static_cast<DexamBroker*>(this));
        simulationRegistry.RegisterInterface(kDexamSimulationCallbackInterfaceName, 0,
                                             static_cast<DexamSimulationCallback*>(this));
        global.RegisterInterface("kestel.ComponentRegistry", 0, &components);
    }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }

    void Release(bool) override {}
    void Release() override {}
    void AddSimulationCallback(DexamSimulationCallback*) override {}
    void RemoveSimulationCallback(DexamSimulationCallback*) override {}
    DexamReturn_t GetTargetInfos(uint32_t start, uint32_t desired, DexamTargetInfo_t* infos,
                                 uint32_t* actual) override {
        ++batches;
        *actual = 0;
        if (start >= targets.size()) return DEXAM_STATUS_IllegalArgument;
        for (uint32_t i = start; i < targets.size() && *actual < desired; ++i) {
            DexamTargetInfo_t& info = infos[(*actual)++];
            info = DexamTargetInfo_t{};
            info.id = i;
            copyDexamText(info.targetName, "FakeCore");
            copyDexamText(info.instanceName, "board.cpu" + std::to_string(i));
        }
        return DEXAM_STATUS_OK;
    }
    Dexam* GetTarget(uint32_t id) override { return id < targets.size() ? &targets[id] : nullptr; }
    void AddErrorCallback(DexamErrorCallback*) override {}

    void simMessage(const char*) override {}
    void simShutdown() override { ++shutdowns; }
    void simKilled() override {}

    DexamReturn_t GetSimulationFactories(uint32_t, uint32_t, DexamSimulationFactory**, uint32_t* actual) override {
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t GetSimulationInfos(uint32_t, uint32_t, DexamSimulationInfo_t*, uint32_t* actual) override {
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamSimulation* SelectSimulation(uint32_t index, DexamErrorCallback*, DexamSimulationCallback*,
                                      const uint8_t*) override {
        return index == 0 ? this : nullptr;
    }

    std::vector<FakeTarget> targets;
    std::atomic<int> shutdowns{0};
    int batches = 0;
    CAInterfaceRegistry global{"global"};
    kestel::SimpleComponentRegistry components;
    CAInterfaceRegistry simulationRegistry{"dexamSimulation"};
};

DexamParameterValue_t value(uint32_t id, int64_t number, const char* text = "") {
    DexamParameterValue_t v{};
    v.parameterID = id;
    v.intValue = number;
    copyDexamText(v.stringValue, text);
    return v;
}

struct Started {
    FakeSimulation simulation;
    DexamIPCRemoteConnection::Plugin* plugin;
    explicit Started(uint32_t targets, std::vector<DexamParameterValue_t> values = {})
        : simulation(targets), plugin(nullptr) {
        DexamIPCRemoteConnection::PluginFactory factory;
        plugin = make(values);
    }
    ~Started() {
        if (plugin) plugin->Release();
    }
    static DexamIPCRemoteConnection::Plugin* make(const std::vector<DexamParameterValue_t>& values = {}) {
        DexamIPCRemoteConnection::PluginFactory factory;
        return static_cast<DexamIPCRemoteConnection::Plugin*>(static_cast<Sylt::v0::PluginInstance*>(
            factory.Instantiate("DexamServer", static_cast<uint32_t>(values.size()), values.data())));
    }
};

TEST(DexamRemoteConnection, TheFactoryDescribesFourParameters) {
    DexamIPCRemoteConnection::PluginFactory factory;
    ASSERT_EQ(factory.GetNumberOfParameters(), 4u);
    std::vector<DexamParameterInfo_t> infos(4);
    ASSERT_EQ(factory.GetParameterInfos(infos.data()), DEXAM_STATUS_OK);
    EXPECT_STREQ(factory.GetType(), "REMOTE_CONNECTION");
    EXPECT_STREQ(infos[0].name, "enable_remote_dexam");
    EXPECT_EQ(infos[0].dataType, DEXAM_PARAM_BOOL);
    EXPECT_STREQ(infos[1].defaultString, "127.0.0.1");
    EXPECT_EQ(infos[2].defaultValue, 31627);
    EXPECT_EQ(infos[2].maxValue, 65535);
    EXPECT_EQ(infos[3].maxValue, 100);
    EXPECT_EQ(factory.GetParameterInfos(nullptr), DEXAM_STATUS_IllegalArgument);
}

TEST(DexamRemoteConnection, WhereTheServerListens) {
    using DexamIPCRemoteConnection::Plugin;
    using DexamIPCRemoteConnection::Settings;
    struct Case {
        Settings settings;
        const char* address;
        int first, last;
    } cases[] = {
        {{false, "0.0.0.0", 9000, 5}, "localhost", 7000, 7063},  // off: the other settings do not count
        {{true, "127.0.0.1", 31627, 0}, "127.0.0.1", 31627, 31627},
        {{true, "127.0.0.2", 40000, 100}, "127.0.0.2", 40000, 40100},
        {{true, "127.0.0.1", 65500, 100}, "127.0.0.1", 65500, 65535},  // never past the last port
    };
    for (const Case& c : cases) {
        std::string address;
        int first = 0, last = 0;
        Plugin::listenRange(c.settings, address, first, last);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(DexamRemoteConnection, ReportsWhatItCannotFind) {
    CAInterfaceRegistry empty{"empty"};
    auto* plugin = Started::make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DEXAM_STATUS_GeneralError, plugin->RegisterSimulation(&empty));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: DexamServer: cannot get ComponentRegistry interface\n");
    plugin->Release();

    FakeSimulation simulation(1);
    simulation.components.removeComponent("dexamSimulation");
    plugin = Started::make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DEXAM_STATUS_GeneralError, plugin->RegisterSimulation(&simulation.global));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: DexamServer: cannot get dexamSimulation component\n");
    plugin->Release();
}

TEST(DexamRemoteConnection, ServesEveryTargetAndReadsTheirListInBatches) {
    // Exactly 100 targets: a second batch is read and ends with status 3.
    Started s(100, {value(0, 1), value(1, 0, "127.0.0.1"), value(2, 47000), value(3, 100)});
    ASSERT_EQ(s.plugin->RegisterSimulation(&s.simulation.global), DEXAM_STATUS_OK);
    EXPECT_EQ(s.simulation.batches, 2);
    const int port = s.plugin->boundPort();
    ASSERT_GE(port, 47000);
    ASSERT_LE(port, 47100);

    TestClient lister = TestClient::open(port);
    ASSERT_TRUE(lister.connection);
    ASSERT_EQ(lister.receiveWords()->at(0), 123456u);
    ASSERT_TRUE(lister.sendWords({0, 1}));
    const auto list = lister.receive();
    ASSERT_TRUE(list);
    DexamCodec codec;
    DexamWireReader r(list->data(), list->size(), codec);
    EXPECT_EQ(r.u32(), 0u);
    ASSERT_EQ(r.u32(), 100u);
    EXPECT_EQ(r.plainString(), "FakeCore");
    EXPECT_EQ(r.plainString(), "board.cpu0");
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(port));  // the port it listens on

    // Bound to one target, a request reaches that target only.
    TestClient client = TestClient::open(port);
    client.receiveWords();
    MessageBuffer bind;
    bind.writeU32(7);
    bind.writeString("board.cpu42");
    ASSERT_TRUE(client.connection->sendMessage(bind));
    EXPECT_EQ(*client.receiveWords(), (std::vector<uint32_t>{7, 0}));
    s.simulation.targets[42].mode = DEXAM_EXECMODE_Run;
    ASSERT_TRUE(client.sendWords({0, 14}));
    EXPECT_EQ(*client.receiveWords(), (std::vector<uint32_t>{0, 14, DEXAM_EXECMODE_Run, 0}));
}

TEST(DexamRemoteConnection, WrapsEachTargetWithTheCallLoggerWhenAsked) {
    char dir[] = "/tmp/dexamlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    setenv("KESTEL_ENABLE_DEXAM_LOG", "1", 1);
    {
        Started s(1);
        ASSERT_EQ(s.plugin->RegisterSimulation(&s.simulation.global), DEXAM_STATUS_OK);
        Dexam* served = DefaultDexamRegistry::instance().getTargetInterface("board.cpu0");
        auto* logger = dynamic_cast<Dexam2Logger::DexamLogger*>(served);
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(logger->logName(), "Dexamlog-board.cpu0");
        EXPECT_EQ(logger->wrapped(), &s.simulation.targets[0]);
        const std::string pid = std::to_string(getpid());
        EXPECT_EQ(logger->logFileName(), "Dexamlog-board.cpu0-" + pid + ".xml");
        // The front end's logger of the same target, made while this one
        // writes, gets a file of its own.
        Dexam2Logger::DexamLogger second(&s.simulation.targets[0], "Dexamlog-board.cpu0", "");
        EXPECT_EQ(second.logFileName(), "Dexamlog-board.cpu0-2-" + pid + ".xml");
    }
    unsetenv("KESTEL_ENABLE_DEXAM_LOG");
    ASSERT_EQ(chdir(cwd), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(DexamRemoteConnection, EveryShutdownRouteEndsTheSimulationWithoutDeadlock) {
    struct Route {
        const char* what;
        bool viaCall;  // call 161 on a bound channel, else connection request 5
    } routes[] = {{"connection request", false}, {"shutdown call", true}};
    for (const Route& route : routes) {
        Started s(2);
        ASSERT_EQ(s.plugin->RegisterSimulation(&s.simulation.global), DEXAM_STATUS_OK) << route.what;
        TestClient client = TestClient::open(s.plugin->boundPort());
        client.receiveWords();
        if (route.viaCall) {
            MessageBuffer bind;
            bind.writeU32(7);
            bind.writeString("board.cpu1");
            ASSERT_TRUE(client.connection->sendMessage(bind));
            client.receiveWords();
            ASSERT_TRUE(client.sendWords({0, 161, 1}));
        } else {
            ASSERT_TRUE(client.sendWords({0, 5}));
        }
        EXPECT_TRUE(dexamtest::eventually([&] { return s.simulation.shutdowns.load() == 1; })) << route.what;
        // The plug-in's release stops the server while the client is still there.
    }
}

TEST(DexamRegistry, ShutDownLeavesAFileItDidNotWrite) {
    char dir[] = "/tmp/dexamregXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/target.xml";
    std::ofstream(file) << "<mine/>";
    setenv("HARLONPATH", dir, 1);
    {
        ConnServer conn;
        DefaultDexamRegistry registry(&conn);
        FakeTarget target;
        DexamIPCRemoteConnection::Wrapper wrapper(&target);
        registry.registerTarget("cpu", &wrapper, "FakeCore");
        ASSERT_GT(registry.startServer("127.0.0.1", 47200, 47263), 0);
        registry.shutDown();
    }
    unsetenv("HARLONPATH");
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "<mine/>");
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(DexamRegistry, MessagesGoToTheServersWrapperOrToEveryClient) {
    ConnServer conn;
    DefaultDexamRegistry registry(&conn);
    struct Recorder : DexamIPCRemoteConnection::Wrapper {
        using Wrapper::Wrapper;
        void message(const char* text) override { got += text; }
        std::string got;
    };
    FakeTarget a, b;
    Recorder wa(&a), wb(&b);
    registry.registerTarget("a", &wa, "A");
    registry.registerTarget("b", &wb, "B");
    ASSERT_GT(registry.startServer("127.0.0.1", 47300, 47363), 0);
    const auto servers = registry.servers();
    ASSERT_EQ(servers.size(), 2u);
    registry.message("to b", servers[1]);
    EXPECT_EQ(wb.got, "to b");
    FakeTarget other;
    DexamIPCRemoteConnection::Wrapper ow(&other);
    DexamCallSender sender;
    DexamServer stranger(sender, &ow);
    testing::internal::CaptureStdout();
    registry.message("lost", &stranger);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DexamServer: wrapper not found\n");
    EXPECT_EQ(wa.got, "lost");
    registry.shutDown();
    EXPECT_TRUE(registry.servers().empty());
}

} // namespace
