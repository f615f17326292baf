// The broker, the simulation factory and the simulation over the test platform.
#include "tests/engine/engine_platform.h"

#include <algorithm>
#include <cstring>

using namespace engine_test;

namespace {

veyapi::DexamParameterValue_t stringValue(uint32_t id, const char* text) {
    veyapi::DexamParameterValue_t value{};
    value.parameterID = id;
    value.dataType = veyapi::DEXAM_PARAM_STRING;
    veyapi::copyDexamText(value.stringValue, text);
    return value;
}

std::vector<veyapi::DexamParameterInfo_t> published(veyapi::DexamSimulationFactory* factory) {
    std::vector<veyapi::DexamParameterInfo_t> infos(16);
    uint32_t n = 0;
    EXPECT_EQ(factory->GetParameterInfos(0, 16, infos.data(), &n), veyapi::DEXAM_STATUS_OK);
    infos.resize(n);
    return infos;
}

TEST(Broker, ListsItsOneFactoryAndChecksItsArguments) {
    Attributes attributes;
    veyapi::DexamBroker* broker = kestel::createDexamBroker(new PlatformFactory, "TestPlatform");
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(broker->ObtainInterface("veyapi.DexamBroker2", 0, nullptr), broker);
    veyapi::DexamSimulationFactory* factories[2] = {};
    uint32_t n = 7;
    EXPECT_EQ(broker->GetSimulationFactories(0, 0, factories, &n), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(broker->GetSimulationFactories(0, 1, nullptr, &n), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(broker->GetSimulationFactories(1, 1, factories, &n), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(broker->GetSimulationFactories(0, 2, factories, &n), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(factories[0]->GetFactoryName(), "TestPlatform");
    EXPECT_STREQ(factories[0]->GetFactoryDescription(), "TestPlatform");
    EXPECT_EQ(factories[0]->ObtainInterface("veyapi.DexamSimulationFactory2", 0, nullptr), factories[0]);
    // No simulation yet: nothing to select or describe.
    veyapi::DexamSimulationInfo_t info{};
    EXPECT_EQ(broker->GetSimulationInfos(0, 1, &info, &n), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(broker->SelectSimulation(0, nullptr, nullptr, nullptr), nullptr);
    broker->Release();
}

TEST(SimulationFactory, PublishesVisibleParametersWithDenseIdsAndKeepsHiddenDefaults) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    const std::vector<veyapi::DexamParameterInfo_t> infos = published(p.factory);
    std::vector<std::string> names;
    for (const auto& info : infos) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"board", "cpu.clock_hz", "cpu.fail_init", "ram.size"}));
    // An id is the parameter's place in the published list.
    for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].id, 0x20000000u + i) << names[i];
    auto* factory = static_cast<veyapi::KestelDexam2SimulationFactory*>(p.factory);
    EXPECT_EQ(factory->parameterValues().getText("cpu.hidden_seed"), "7");
    EXPECT_EQ(factory->parameterValues().getText("board"), "brisa");

    uint32_t n = 9;
    veyapi::DexamParameterInfo_t one{};
    EXPECT_EQ(p.factory->GetParameterInfos(0, 1, nullptr, &n), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p.factory->GetParameterInfos(0, 1, &one, nullptr), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(p.factory->GetParameterInfos(99, 1, &one, &n), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

TEST(SimulationFactory, InstantiateStoresValuesForThisAndLaterSimulations) {
    Platform p(Mode::SchedulerLoop, {intValue(0x20000001u, 5000), stringValue(0x20000000u, "other")});
    ASSERT_NE(p.simulation, nullptr);
    auto* factory = static_cast<veyapi::KestelDexam2SimulationFactory*>(p.factory);
    EXPECT_EQ(factory->parameterValues().getText("cpu.clock_hz"), "5000");
    EXPECT_EQ(factory->parameterValues().getText("board"), "other");
    // An empty list instantiates with what the map holds.
    const veyapi::DexamParameterValue_t end = Platform::end();
    veyapi::DexamSimulation* second = p.factory->Instantiate(&end, nullptr, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(factory->parameterValues().getText("cpu.clock_hz"), "5000");
    veyapi::DexamSimulationInfo_t infos[3] = {};
    uint32_t n = 0;
    EXPECT_EQ(p.broker->GetSimulationInfos(1, 3, infos, &n), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_STREQ(infos[0].name, "TestPlatform");
}

TEST(SimulationFactory, RejectsBadRequestsBeforeBuildingAnything) {
    struct Row {
        const char* name;
        std::vector<veyapi::DexamParameterValue_t> values;
        std::vector<uint8_t> flags;
        const char* error;
    };
    const Row rows[] = {
        {"enable flag 2", {}, {1, 2, 0},
         "error:2/13/0:KestelDexam2SimulationFactory: Invalid value found in simulationCallbacksEnable.  Must be 0 or 1."},
        {"id past the list", {intValue(0x20000010u, 1)}, {1, 1, 1},
         "error:2/7/0:KestelDexam2SimulationFactory: Invalid parameter id 0x20000010."},
        {"id below the range", {intValue(5, 1)}, {1, 1, 1},
         "error:2/7/0:KestelDexam2SimulationFactory: Invalid parameter id 0x00000005."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Platform p(Mode::SchedulerLoop, row.values, row.flags.data());
        EXPECT_EQ(p.simulation, nullptr);
        EXPECT_EQ(p.client.lines(), std::vector<std::string>{row.error});
        EXPECT_TRUE(platformLog().take().empty());
    }
}

TEST(SimulationFactory, FailedInitialisationGivesNullWithTheModelsText) {
    struct Row {
        const char* value;
        const char* error;
    };
    const Row rows[] = {
        {"std", "error:2/12/0:cpu refused to start"},
        {"other", "error:2/12/0:an unknown error has occurred inside the model"},
    };
    for (Mode mode : {Mode::SchedulerLoop, Mode::BuiltInLoop, Mode::SingleThreaded})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(modeName(mode)) + " " + row.value);
            testing::internal::CaptureStdout();
            Platform p(mode, {stringValue(0x20000002u, row.value)});
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(p.simulation, nullptr);
            const std::vector<std::string> lines = p.client.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), row.error);
        }
}

TEST(SimulationFactory, FailureOutsideInstantiationAndInitIsCaughtToo) {
    // The platform reads this flag from its own values; it is not a published parameter.
    struct Values : PlatformFactory {
        kestel::ComponentBase* instantiate(const std::string& name, kestel::SimulationContext* context,
                                           const kestel::Params& params) override {
            kestel::Params changed = params;
            changed.set("cpu.fail_interconnect", "1");
            return PlatformFactory::instantiate(name, context, changed);
        }
    };
    Attributes attributes;
    for (Mode mode : {Mode::SchedulerLoop, Mode::BuiltInLoop, Mode::SingleThreaded}) {
        SCOPED_TRACE(modeName(mode));
        selectMode(mode);
        Client client;
        veyapi::DexamBroker* broker = kestel::createDexamBroker(new Values, "TestPlatform");
        veyapi::DexamSimulationFactory* factory = nullptr;
        uint32_t n = 0;
        broker->GetSimulationFactories(0, 1, &factory, &n);
        const veyapi::DexamParameterValue_t end = Platform::end();
        EXPECT_EQ(factory->Instantiate(&end, &client, &client, Platform::kAllFlags), nullptr);
        EXPECT_EQ(client.lines(), std::vector<std::string>{"error:2/12/0:interconnect failed"});
        broker->Release();
    }
    selectMode(Mode::SchedulerLoop);

    // The engine itself answers the failure; a later event still finds a working thread.
    Values platform;
    veyapi::CAInterfaceRegistry global("global");
    testing::internal::CaptureStdout();
    {
        kestel::SimulationEngine engine(&platform, &global, nullptr, "TestPlatform", nullptr, nullptr);
        EXPECT_FALSE(engine.initialize(kestel::Params()));
        EXPECT_EQ(engine.errorState(), 2);
        EXPECT_EQ(engine.lastErrorMessage(), "interconnect failed");
        EXPECT_EQ(engine.connectToTarget("TestPlatform.cpu"), nullptr);
        EXPECT_EQ(engine.dexamExecPort().reset(0), veyapi::DEXAM_STATUS_OK);
    }
    testing::internal::GetCapturedStdout();
}

TEST(Simulation, PublishesTheTargetsTheEngineHoldsWithDenseIds) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    veyapi::DexamTargetInfo_t infos[8] = {};
    uint32_t n = 0;
    ASSERT_EQ(p.simulation->GetTargetInfos(0, 8, infos, &n), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(n, 3u);
    struct Row {
        const char* targetName;
        const char* instanceName;
        uint8_t software;
    };
    const Row rows[] = {{"TestTop", "", 0}, {"TestCore", "cpu", 1}, {"TestRam", "ram", 0}};
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].targetName);
        EXPECT_EQ(infos[i].id, i);
        EXPECT_STREQ(infos[i].targetName, rows[i].targetName);
        EXPECT_STREQ(infos[i].instanceName, rows[i].instanceName);
        EXPECT_STREQ(infos[i].systemName, "Wright:TestPlatform");
        EXPECT_EQ(infos[i].executesSoftware, rows[i].software);
    }
    EXPECT_EQ(p.simulation->GetTargetInfos(1, 1, infos, &n), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(infos[0].targetName, "TestCore");
    EXPECT_EQ(p.simulation->GetTargetInfos(3, 1, infos, &n), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p.simulation->GetTargetInfos(0, 1, nullptr, &n), veyapi::DEXAM_STATUS_IllegalArgument);
}

TEST(Simulation, GetTargetConnectsAndRecordsTheTargetsInfoForTheEngine) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    veyapi::Dexam* cpu = p.simulation->GetTarget(1);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->ObtainInterface("veyapi.Dexam2", 0, nullptr), cpu);
    EXPECT_NE(p.simulation->GetTarget(2), cpu);
    EXPECT_EQ(p.simulation->GetTarget(3), nullptr);

    veyapi::DexamTargetInfo_t info{};
    EXPECT_EQ(p.adapter.getTargetInfo(cpu, &info), veyapi::DEXAM_STATUS_OK);
    EXPECT_STREQ(info.targetName, "TestCore");
    EXPECT_EQ(p.adapter.getTargetInfo(cpu, nullptr), veyapi::DEXAM_STATUS_IllegalArgument);
    veyapi::DexamUnsupported stranger;
    EXPECT_EQ(p.adapter.getTargetInfo(&stranger, &info), veyapi::DEXAM_STATUS_IllegalArgument);
}

TEST(Simulation, ReleaseCountsClientsAndEndsWithTheLast) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    Client other;
    const uint8_t flags[3] = {0, 1, 0};
    EXPECT_EQ(p.broker->SelectSimulation(1, &other, &other, flags), nullptr);
    EXPECT_EQ(p.broker->SelectSimulation(0, &other, &other, flags), p.simulation);
    EXPECT_EQ(p.engine->simConnectCount(), 2u);
    p.simulation->Release(false);
    EXPECT_NE(p.simulation->GetTarget(0), nullptr);
    p.simulation->Release(false);
    EXPECT_EQ(p.simulation->GetTarget(0), nullptr);
    // Already at 0: stays there.
    p.simulation->Release(false);
    EXPECT_EQ(p.engine->simConnectCount(), 0u);
    const std::vector<std::string> calls = platformLog().take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cpu.terminate"), 1);
}

TEST(Simulation, CallbacksFanOutByTheirEnableFlags) {
    const uint8_t flags[3] = {0, 1, 1};
    Platform p(Mode::SchedulerLoop, {}, flags);
    ASSERT_NE(p.simulation, nullptr);
    auto* fanOut = static_cast<veyapi::KestelDexam2Simulation*>(p.simulation);
    // With every message flag off the text goes to standard output.
    testing::internal::CaptureStdout();
    fanOut->simMessage("to the console\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");
    fanOut->simKilled();

    // A client that removes itself from inside the call changes no list under iteration.
    struct SelfRemoving : Client {
        veyapi::DexamSimulation* simulation = nullptr;
        void simMessage(const char* text) override {
            Client::simMessage(text);
            simulation->RemoveSimulationCallback(this);
        }
    } leaving;
    leaving.simulation = p.simulation;
    p.simulation->AddSimulationCallback(&leaving);
    fanOut->simMessage("once");
    fanOut->simMessage("twice");
    EXPECT_EQ(leaving.lines(), std::vector<std::string>{"message:once"});
    EXPECT_EQ(p.client.lines(), std::vector<std::string>{"killed"});
}

TEST(EngineMessages, AreRoutedByLevel) {
    struct Row {
        int level;
        const char* expected;
    };
    const Row rows[] = {
        {-1, "error:2/12/0:ERROR: text"},
        {0, "message:WARNING: text"},
        {1, "message:INFO: text"},
        {2, "message:DEBUG: text"},
        {5, "message:text"},
    };
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        const std::size_t before = p.client.lines().size();
        p.engine->systemControlPort().message("text", row.level);
        const std::vector<std::string> lines = p.client.lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), row.expected);
    }
}

TEST(EngineMessages, AComponentsMessagesClimbTheTreeToTheEngine) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    kestel::Component* core = platformLog().core;
    ASSERT_NE(core, nullptr);
    core->emitComponentMessage("cache disabled", 0);
    core->emitComponentMessage("bus error", -1);
    EXPECT_EQ(p.client.lines(),
              (std::vector<std::string>{"message:WARNING: cache disabled", "error:2/12/0:ERROR: bus error"}));
}

TEST(EngineMessages, FatalErrorGoesToTheErrorCallbackAndShutsDownOnce) {
    Platform p(Mode::BuiltInLoop);
    ASSERT_NE(p.simulation, nullptr);
    p.engine->systemControlPort().message("boom", -2);
    p.engine->systemControlPort().message("again", -2);
    // The shutdown notice arrives on the simulation thread; a reset waits behind it.
    p.adapter.reset(0);
    std::vector<std::string> lines = p.client.lines();
    // The notice may come between the two messages, but only once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutdown"), 1);
    lines.erase(std::remove(lines.begin(), lines.end(), "shutdown"), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"error:2/12/0:FATAL ERROR: boom", "error:2/12/0:FATAL ERROR: again"}));
}

TEST(EngineMessages, WithoutCallbacksGoToTheAdapterOrStandardOutput) {
    Attributes attributes;
    veyapi::CAInterfaceRegistry global("global");
    PlatformFactory* factory = new PlatformFactory;
    {
        kestel::SimulationEngine engine(factory, &global, nullptr, "TestPlatform", nullptr, nullptr);
        testing::internal::CaptureStdout();
        engine.message("plain", 1);
        engine.message("fatal", -2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("INFO: plain\n"), std::string::npos);
        EXPECT_NE(out.find("FATAL ERROR: fatal\n"), std::string::npos);

        struct Listener : kestel::DexamExecutionControlProtocolWright {
            std::vector<std::string> texts;
            Listener() { callbackMessage.bindMember<&Listener::onMessage>(this); }
            void onMessage(const std::string& t) { texts.push_back(t); }
        } listener;
        listener.connectTo(&engine.dexamExecPort());
        engine.message("to the debugger", 0);
        EXPECT_EQ(listener.texts, std::vector<std::string>{"WARNING: to the debugger\n"});
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    factory->release();
}

} // namespace
