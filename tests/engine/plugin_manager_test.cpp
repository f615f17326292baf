// Plug-ins named by the environment: their parameters in the factory's list,
// their instances as targets of the simulation, their registration and release.
#include "tests/engine/engine_platform.h"

#include "engine/trace_plugin_manager.h"

#include <algorithm>

using namespace engine_test;

namespace {

struct Spec {
    const char* text;
    const char* instanceName;
    const char* builtinName;
    const char* file;
};

TEST(PluginSpecifications, NameAFileOrABuiltInFactoryWithAnOptionalLabel) {
    const Spec rows[] = {
        {"a.so", "a", "", "a.so"},
        {"/opt/tools/libtracer.so", "libtracer", "", "/opt/tools/libtracer.so"},
        {"Tracer=/opt/tools/libtracer.so", "Tracer", "", "/opt/tools/libtracer.so"},
        {"DexamServer=<<internal><DexamIPCRemoteConnection>>", "DexamServer", "DexamIPCRemoteConnection", ""},
        {"<<internal><CPIPerClass>>", "CPIPerClass", "CPIPerClass", ""},
        {" b.so ", "b", "", "b.so"},
    };
    for (const Spec& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<kestel::PluginSpecification> specs = kestel::parsePluginSpecifications(row.text);
        ASSERT_EQ(specs.size(), 1u);
        EXPECT_EQ(specs[0].instanceName, row.instanceName);
        EXPECT_EQ(specs[0].builtinName, row.builtinName);
        EXPECT_EQ(specs[0].file, row.file);
    }
    // Empty entries, as a trailing ";" leaves, are no plug-ins.
    const auto specs = kestel::parsePluginSpecifications(";a.so;;<<internal><InstPrefetch>>;");
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].file, "a.so");
    EXPECT_EQ(specs[1].builtinName, "InstPrefetch");
    EXPECT_TRUE(kestel::parsePluginSpecifications("").empty());
}

// A built-in plug-in whose instances record what happens to them.
struct Probe : kestel::PluginFactory {
    struct Instance : kestel::PluginInstance {
        Instance(Probe* owner, std::string name) : owner(owner), name(std::move(name)) {}
        veyapi::CAInterface* ObtainInterface(const char* what, uint32_t revision, uint32_t* actual) override {
            return dexam.ObtainInterface(what, revision, actual);
        }
        std::string instanceName() override { return name; }
        bool registerSimulation(veyapi::CAInterface* global) override {
            owner->registeredWith = global;
            return owner->registers;
        }
        void release() override {
            ++owner->releases;
            delete this;
        }
        Probe* owner;
        std::string name;
        TestDexam dexam;
    };

    std::vector<veyapi::DexamParameterInfo_t> parameterDescriptions() override {
        std::vector<veyapi::DexamParameterInfo_t> list = {parameter("depth", veyapi::DEXAM_PARAM_INT, 4),
                                                          parameter("hidden_mode", veyapi::DEXAM_PARAM_INT, 0),
                                                          parameter("file", veyapi::DEXAM_PARAM_STRING, 0, "")};
        // The plug-in's own ids, which its instances are given back.
        for (std::size_t i = 0; i < list.size(); ++i) list[i].id = 9970 + static_cast<uint32_t>(i);
        return list;
    }
    kestel::PluginInstance* createInstance(const std::string& name,
                                           const std::vector<veyapi::DexamParameterValue_t>& values) override {
        names.push_back(name);
        for (const auto& v : values) ids.push_back(v.parameterID);
        current = new Instance(this, name);
        return current;
    }

    bool registers = true;
    veyapi::CAInterface* registeredWith = nullptr;
    int releases = 0;
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    Instance* current = nullptr;
};

class PluginPlatform : public ::testing::Test {
protected:
    void SetUp() override { kestel::registerBuiltinPluginFactory("Probe", &probe); }
    void TearDown() override {
        kestel::registerBuiltinPluginFactory("Probe", nullptr);
        unsetenv("PLR_PLUGINS");
        unsetenv("PLR_TRACE_PLUGINS");
    }
    Probe probe;
};

TEST_F(PluginPlatform, ParametersFollowTheComponentsAndValuesReachTheInstance) {
    setenv("PLR_PLUGINS", "Trace=<<internal><Probe>>", 1);
    // The plug-in's parameters are published after the four visible component parameters.
    Platform p(Mode::SchedulerLoop, {intValue(0x30000002u, 1), intValue(0x30000000u, 9)});
    ASSERT_NE(p.simulation, nullptr);
    std::vector<veyapi::DexamParameterInfo_t> infos(16);
    uint32_t n = 0;
    ASSERT_EQ(p.factory->GetParameterInfos(4, 16, infos.data(), &n), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(infos[0].name, "Trace.depth");
    EXPECT_EQ(infos[0].id, 0x30000000u);
    // "Trace.hidden_mode" is hidden by the attributes; the ids keep the plug-in's own list order.
    EXPECT_STREQ(infos[1].name, "Trace.file");
    EXPECT_EQ(infos[1].id, 0x30000002u);

    EXPECT_EQ(probe.names, std::vector<std::string>{"Trace"});
    EXPECT_EQ(probe.ids, (std::vector<uint32_t>{9972, 9970}));
    // Instances register through the simulation's global registry.
    ASSERT_NE(probe.registeredWith, nullptr);
    EXPECT_NE(probe.registeredWith->ObtainInterface("kestel.ComponentRegistry", 0, nullptr), nullptr);
}

TEST_F(PluginPlatform, AnIdNamingNoPublishedPluginParameterIsRefused) {
    setenv("PLR_PLUGINS", "Trace=<<internal><Probe>>", 1);
    const struct {
        uint32_t id;
        const char* why;
    } rows[] = {
        {0x30000001u, "the plug-in's hidden parameter"},
        {0x30000003u, "past the plug-in's list"},
        {0xFFFFFFF0u, "far past it"},
        {0x20000004u, "a component id that would index the plug-in's entry"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        probe.names.clear();
        Platform p(Mode::SchedulerLoop, {intValue(0x30000000u, 9), intValue(row.id, 1)});
        EXPECT_EQ(p.simulation, nullptr);
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "error:2/7/0:KestelDexam2SimulationFactory: Invalid parameter id 0x%08X.", row.id);
        EXPECT_EQ(p.client.lines(), std::vector<std::string>{expected});
        EXPECT_TRUE(probe.names.empty()) << "no instance is made from a refused list";
    }
}

TEST_F(PluginPlatform, InstancesAreTargetsAfterTheComponentsAndAreReleasedOnce) {
    setenv("PLR_TRACE_PLUGINS", "<<internal><Probe>>", 1);
    Platform p(Mode::BuiltInLoop);
    ASSERT_NE(p.simulation, nullptr);
    veyapi::DexamTargetInfo_t infos[8] = {};
    uint32_t n = 0;
    ASSERT_EQ(p.simulation->GetTargetInfos(0, 8, infos, &n), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(infos[3].id, 3u);
    EXPECT_STREQ(infos[3].targetName, "Probe");
    EXPECT_STREQ(infos[3].instanceName, "Probe");
    EXPECT_STREQ(infos[3].componentType, "Plugin");
    EXPECT_STREQ(infos[3].systemName, "Wright:TestPlatform");
    EXPECT_STREQ(infos[3].version, "");

    veyapi::Dexam* target = p.simulation->GetTarget(3);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target, static_cast<veyapi::CAInterface*>(&probe.current->dexam));
    veyapi::DexamTargetInfo_t info{};
    EXPECT_EQ(p.adapter.getTargetInfo(target, &info), veyapi::DEXAM_STATUS_OK);
    EXPECT_STREQ(info.componentType, "Plugin");
    EXPECT_EQ(p.simulation->GetTarget(4), nullptr);

    p.simulation->Release(true);
    p.simulation->Release(true);
    EXPECT_EQ(probe.releases, 1);
}

TEST_F(PluginPlatform, AFailedRegistrationStopsTheSimulationWithAFatalError) {
    setenv("PLR_PLUGINS", "<<internal><Probe>>", 1);
    probe.registers = false;
    testing::internal::CaptureStdout();
    Platform p(Mode::BuiltInLoop);
    ASSERT_NE(p.simulation, nullptr);
    // The shutdown notice is posted; a reset waits behind it.
    p.adapter.reset(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SimulationEngine::simExecPort_stopAndFatalError(Failed to register all plugins);"),
              std::string::npos);
    const std::vector<std::string> lines = p.client.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "shutdown"), lines.end());
}

TEST_F(PluginPlatform, APluginThatCannotBeLoadedIsLeftOutAndReported) {
    const struct {
        const char* spec;
        const char* verbose; // null: unset
        const char* error;
    } rows[] = {
        {"<<internal><NoSuchPlugin>>", "",
         "Error: cannot load plug-in \"NoSuchPlugin\": no plug-in of that name is built into this program\n"},
        {"libnothing.so", "1",
         "Error: cannot load plug-in \"libnothing.so\": plug-in libraries cannot be loaded by this program\n"},
        {"libnothing.so", nullptr,
         "Error: cannot load plug-in \"libnothing.so\": plug-in libraries cannot be loaded by this program\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spec);
        setenv("PLR_PLUGINS", (std::string(row.spec) + ";<<internal><Probe>>").c_str(), 1);
        if (row.verbose)
            setenv("PLR_PLUGINS_VERBOSE", row.verbose, 1);
        else
            unsetenv("PLR_PLUGINS_VERBOSE");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        Platform p(Mode::SchedulerLoop);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("PLR_PLUGINS_VERBOSE");
        ASSERT_NE(p.simulation, nullptr);
        EXPECT_EQ(err, row.error);
        // The plug-in that did load is still there, alone.
        veyapi::DexamTargetInfo_t infos[8] = {};
        uint32_t n = 0;
        ASSERT_EQ(p.simulation->GetTargetInfos(0, 8, infos, &n), veyapi::DEXAM_STATUS_OK);
        ASSERT_EQ(n, 4u);
        EXPECT_STREQ(infos[3].instanceName, "Probe");
    }
}

} // namespace
