// Plug-ins named by the environment: their parameters in the factory's list,
// their instances as targets of the simulation, their registration and release.
#include "tests/engine/engine_platform.h"

#include "engine/trace_plugin_manager.h"

#include <algorithm>
#include <dlfcn.h>
#include <map>
#include <set>

#include "framework/simple_component_registry.h"

using namespace engine_test;

namespace {

// A built-in plug-in whose instances record what happens to them.
struct Probe : Sylt::v1::PluginFactory {
    struct Instance : Sylt::v0::PluginInstance, veyapi::ParameterInterface {
        Instance(Probe* owner, std::string name) : owner(owner), name(std::move(name)) {}
        veyapi::CAInterface* ObtainInterface(const char* what, uint32_t revision, uint32_t* actual) override {
            if (revision != 0) return nullptr;
            if (actual) *actual = 0;
            if (std::string(what) == "PluginInstance0") return static_cast<Sylt::v0::PluginInstance*>(this);
            if (std::string(what) == "ParameterInterface0" && owner->offersParameters)
                return static_cast<veyapi::ParameterInterface*>(this);
            return nullptr;
        }
        const char* GetName() override { return name.c_str(); }
        veyapi::DexamReturn_t RegisterSimulation(veyapi::CAInterfaceRegistryIF* registry) override {
            owner->registeredWith = registry;
            owner->hadComponents = registry && registry->ObtainInterface("kestel.ComponentRegistry", 0, nullptr);
            return owner->status;
        }
        void Release() override {
            ++owner->releases;
            delete this;
        }
        veyapi::DexamReturn_t GetParameters(uint32_t, uint32_t, uint32_t* actual, veyapi::DexamParameterInfo_t*) override {
            if (actual) *actual = 0;
            return veyapi::DEXAM_STATUS_OK;
        }
        veyapi::DexamReturn_t GetParameterInfo(const char*, veyapi::DexamParameterInfo_t*) override {
            return veyapi::DEXAM_STATUS_IllegalArgument;
        }
        veyapi::DexamReturn_t GetParameterValues(uint32_t, uint32_t* actual, const uint32_t*,
                                                 veyapi::DexamParameterValue_t*) override {
            if (actual) *actual = 0;
            return veyapi::DEXAM_STATUS_OK;
        }
        veyapi::DexamReturn_t SetParameters(uint32_t, const veyapi::DexamParameterValue_t*,
                                            veyapi::DexamFactoryErrorMessage_t*) override {
            return veyapi::DEXAM_STATUS_OK;
        }
        Probe* owner;
        std::string name;
    };

    static Probe* current;
    static veyapi::CAInterface* entry() { return current; }

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return kestel::obtainPluginFactoryInterface(this, name, minimum, actual);
    }
    uint32_t GetNumberOfParameters() override { return 3; }
    veyapi::DexamReturn_t GetParameterInfos(veyapi::DexamParameterInfo_t* infos) override {
        const veyapi::DexamParameterInfo_t list[] = {parameter("depth", veyapi::DEXAM_PARAM_INT, 4),
                                                     parameter("hidden_mode", veyapi::DEXAM_PARAM_INT, 0),
                                                     parameter("file", veyapi::DEXAM_PARAM_STRING, 0, "")};
        // The plug-in's own ids, which its instances are given back.
        for (std::size_t i = 0; i < 3; ++i) {
            infos[i] = list[i];
            infos[i].id = 9970 + static_cast<uint32_t>(i);
        }
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::CAInterface* Instantiate(const char* name, uint32_t count, const veyapi::DexamParameterValue_t* values) override {
        names.push_back(name);
        for (uint32_t i = 0; i < count; ++i) ids.push_back(values[i].parameterID);
        made = new Instance(this, name);
        return static_cast<Sylt::v0::PluginInstance*>(made);
    }
    void Release() override {}
    const char* GetType() override { return "PROBE"; }

    veyapi::DexamReturn_t status = veyapi::DEXAM_STATUS_OK;
    bool offersParameters = true;
    veyapi::CAInterface* registeredWith = nullptr;
    bool hadComponents = false;
    int releases = 0;
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    Instance* made = nullptr;
};
Probe* Probe::current = nullptr;

class PluginPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        Probe::current = &probe;
        kestel::registerBuiltinPlugin("Probe", &Probe::entry);
    }
    void TearDown() override {
        kestel::registerBuiltinPlugin("Probe", nullptr);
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
    EXPECT_STREQ(infos[0].name, "PROBE.Trace.depth");
    EXPECT_EQ(infos[0].id, 0x30000000u);
    // "PROBE.Trace.hidden_mode" is hidden by the attributes; the ids keep the plug-in's own list order.
    EXPECT_STREQ(infos[1].name, "PROBE.Trace.file");
    EXPECT_EQ(infos[1].id, 0x30000002u);

    EXPECT_EQ(probe.names, std::vector<std::string>{"PROBE.Trace"});
    // Every declared parameter reaches the instance, the hidden one with its default.
    EXPECT_EQ(probe.ids, (std::vector<uint32_t>{9970, 9971, 9972}));
    // Instances register through a registry that holds the simulation's component registry.
    EXPECT_NE(probe.registeredWith, nullptr);
    EXPECT_TRUE(probe.hadComponents);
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
    EXPECT_STREQ(infos[3].targetName, "PROBE.Probe");
    EXPECT_STREQ(infos[3].instanceName, "PROBE.Probe");
    EXPECT_STREQ(infos[3].componentType, "Plugin");
    EXPECT_STREQ(infos[3].systemName, "Wright:TestPlatform");
    EXPECT_STREQ(infos[3].version, "");

    veyapi::Dexam* target = p.simulation->GetTarget(3);
    ASSERT_NE(target, nullptr);
    // The instance's parameter interface, seen as a Dexam object.
    EXPECT_NE(dynamic_cast<ParameterIFtoDexam2Adapter*>(static_cast<veyapi::CAInterface*>(target)), nullptr);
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
    probe.status = veyapi::DEXAM_STATUS_GeneralError;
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
         "When loading plugin \"<<internal><NoSuchPlugin>>\":\nNo plug-in named \"NoSuchPlugin\" is built into this "
         "program.\n"},
        {"/nonexistent/libnothing.so", "1",
         "When loading plugin \"/nonexistent/libnothing.so\":\nError loading plugin: /nonexistent/libnothing.so: "
         "cannot open shared object file: No such file or directory\n"},
        {"<<quiet>>/nonexistent/libnothing.so", nullptr, ""},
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
        EXPECT_STREQ(infos[3].instanceName, "PROBE.Probe");
    }
}

// ---------------------------------------------------------------- the environment's grammar

TEST(PluginEntries, ParametersNameAndPathAsTheTextGivesThem) {
    struct Row {
        const char* text;
        std::map<std::string, std::string> parameters;
        const char* name;
        const char* path;
        const char* error;
    } rows[] = {
        {"a.so", {}, "a", "a.so", ""},
        {"/opt/tools/libtracer.so.2", {}, "libtracer.so", "/opt/tools/libtracer.so.2", ""},
        {"C:\\tools\\tracer.dll", {}, "tracer", "C:\\tools\\tracer.dll", ""},
        {"Tracer=/opt/tools/libtracer.so", {}, "Tracer", "/opt/tools/libtracer.so", ""},
        {"DexamServer=<<internal><DexamIPCRemoteConnection>>", {}, "DexamServer",
         "<<internal><DexamIPCRemoteConnection>>", ""},
        {"|a=1||b|<<internal><DataPrefetch>>", {{"a", "1"}, {"b", ""}}, "DataPrefetch", "<<internal><DataPrefetch>>", ""},
        {"|x=1||x=2||y=a=b|lib.so", {{"x", "2"}, {"y", "a=b"}}, "lib", "lib.so", ""},
        {"|broken.so", {}, "broken", "broken.so", "Error: Mismatched '|' in env_vars[i] at 'broken.so'\n"},
        {"", {}, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto entries = kestel::parsePluginEntries(row.text);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].parameters, row.parameters);
        EXPECT_EQ(entries[0].instanceName, row.name);
        EXPECT_EQ(entries[0].path, row.path);
        EXPECT_EQ(entries[0].errors.empty() ? std::string() : entries[0].errors[0], row.error);
    }
    // Empty entries stay: each fails to load with its message.
    const auto entries = kestel::parsePluginEntries(";a.so;;");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].path, "a.so");
    EXPECT_EQ(entries[3].path, "");
}

TEST(DexamStatusNames, NameEveryStatusAndUnknownOnes) {
    EXPECT_STREQ(kestel::dexamStatusName(0), "OK");
    EXPECT_STREQ(kestel::dexamStatusName(3), "IllegalArgument");
    EXPECT_STREQ(kestel::dexamStatusName(11), "PermissionDenied");
    EXPECT_STREQ(kestel::dexamStatusName(12), "(unknown)");
    EXPECT_STREQ(kestel::dexamStatusName(-1), "(unknown)");
}

// ---------------------------------------------------------------- a real plug-in library

class PluginLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PLR_PLUGINS");
        unsetenv("PLR_TRACE_PLUGINS");
        unsetenv("PLR_PLUGINS_VERBOSE");
        unsetenv("PLR_TRACE_PLUGINS_VERBOSE");
        // Kept open for the test so that its log survives the manager closing the library.
        library_ = dlopen(VP_TEST_PLUGIN, RTLD_NOW);
        ASSERT_NE(library_, nullptr);
        takeLog_ = reinterpret_cast<const char* (*)()>(dlsym(library_, "vpTestPluginTakeLog"));
        takeLog_();
    }
    void TearDown() override {
        unsetenv("PLR_PLUGINS");
        unsetenv("PLR_TRACE_PLUGINS");
        unsetenv("PLR_PLUGINS_VERBOSE");
        if (library_) dlclose(library_);
    }
    std::string log() { return takeLog_(); }

    struct Loaded {
        std::unique_ptr<kestel::TracePluginManager> manager = kestel::newTracePluginManagerImpl();
        std::vector<veyapi::DexamParameterInfo_t> infos;
        std::string err;
        std::vector<std::string> names() const {
            std::vector<std::string> out;
            for (const auto& i : infos) out.push_back(i.name);
            return out;
        }
    };
    Loaded load() {
        Loaded l;
        testing::internal::CaptureStderr();
        l.manager->LoadPlugins();
        l.err = testing::internal::GetCapturedStderr();
        l.manager->GetParameterInfos(l.infos);
        return l;
    }
    static std::string instantiate(Loaded& l, const std::vector<veyapi::DexamParameterValue_t>& values,
                                   std::vector<Sylt::v0::PluginInstance*>* keep = nullptr) {
        testing::internal::CaptureStderr();
        std::vector<Sylt::v0::PluginInstance*> made = l.manager->InstantiatePlugins(values);
        const std::string err = testing::internal::GetCapturedStderr();
        if (keep)
            *keep = made;
        else
            for (auto* i : made) i->Release();
        return err;
    }

    void* library_ = nullptr;
    const char* (*takeLog_)() = nullptr;
    const std::string path_ = VP_TEST_PLUGIN;
};

TEST_F(PluginLibraries, NamesAreUniqueAcrossBothVariablesAndLibrariesLoadOnce) {
    setenv("PLR_TRACE_PLUGINS", path_.c_str(), 1);
    setenv("PLR_PLUGINS", ("Other=<<internal><Nothing>>;" + path_ + ";Mine=" + path_).c_str(), 1);
    Loaded l = load();
    EXPECT_EQ(l.err, "When loading plugin \"<<internal><Nothing>>\":\nNo plug-in named \"Nothing\" is built into "
                     "this program.\n");
    // One library named three times contributes its two parameters three times.
    EXPECT_EQ(l.names(), (std::vector<std::string>{"PROBE.libvp_test_plugin.depth", "PROBE.libvp_test_plugin.label",
                                                   "PROBE.libvp_test_plugin0.depth", "PROBE.libvp_test_plugin0.label",
                                                   "PROBE.Mine.depth", "PROBE.Mine.label"}));
    for (std::size_t i = 0; i < l.infos.size(); ++i) EXPECT_EQ(l.infos[i].id, i) << "ids are list positions";

    veyapi::DexamParameterValue_t v{};
    v.parameterID = 2; // libvp_test_plugin0.depth
    v.dataType = veyapi::DEXAM_PARAM_INT;
    v.intValue = 9;
    EXPECT_EQ(instantiate(l, {v}), "");
    // Every instance gets its declared parameters under its factory's ids, defaults where no value was given.
    EXPECT_EQ(log(), "make PROBE.libvp_test_plugin: 7=4 8=none;make PROBE.libvp_test_plugin0: 7=9 8=none;"
                     "make PROBE.Mine: 7=4 8=none;release PROBE.libvp_test_plugin;release PROBE.libvp_test_plugin0;"
                     "release PROBE.Mine;");
}

TEST_F(PluginLibraries, EnvironmentValuesReachTheirInstanceOnceAndOutOfRangeValuesAreClamped) {
    setenv("PLR_PLUGINS",
           ("|depth=0x20||label=deep|A=" + path_ + ";|depth=999||colour=red|B=" + path_ + ";|depth=many|C=" + path_)
               .c_str(),
           1);
    Loaded l = load();
    EXPECT_EQ(l.err, "");
    veyapi::DexamParameterValue_t v{};
    v.parameterID = 2; // B.depth from the caller, replaced by the environment's text
    v.dataType = veyapi::DEXAM_PARAM_INT;
    v.intValue = 5;
    EXPECT_EQ(instantiate(l, {v}),
              "Warning: PROBE.B.depth: value 999 is outside 1..64; 64 is used\n"
              "Warning: Unknown parameter |colour=red| for PROBE.B\n"
              "Warning: Invalid value |depth=many| for PROBE.C is ignored\n");
    EXPECT_EQ(log(), "make PROBE.A: 7=32 8=deep;make PROBE.B: 7=64 8=none;make PROBE.C: 7=4 8=none;"
                     "release PROBE.A;release PROBE.B;release PROBE.C;");
    // Applied environment values are used up; the unknown one is still not applied.
    EXPECT_EQ(instantiate(l, {}), "Warning: Unknown parameter |colour=red| for PROBE.B\n");
    EXPECT_EQ(log(), "make PROBE.A: 7=4 8=none;make PROBE.B: 7=4 8=none;make PROBE.C: 7=4 8=none;"
                     "release PROBE.A;release PROBE.B;release PROBE.C;");
}

// Numbers from the environment are read as the command line reads them: base prefixes, and a
// leading '-' for a negative value (here clamped to the parameter's range, so it shows).
TEST_F(PluginLibraries, EnvironmentNumbersAreReadAsOnTheCommandLine) {
    struct Case {
        const char* text;
        const char* made;
        const char* warning;
    } cases[] = {
        {"-2", "7=1", "Warning: PROBE.P.depth: value -2 is outside 1..64; 1 is used\n"},
        {"-0x10", "7=1", "Warning: PROBE.P.depth: value -16 is outside 1..64; 1 is used\n"},
        {"0x10", "7=16", ""},
        {"010", "7=8", ""},
        {"+5", "7=5", ""},
        {"5x", "7=4", "Warning: Invalid value |depth=5x| for PROBE.P is ignored\n"},
        {"-", "7=4", "Warning: Invalid value |depth=-| for PROBE.P is ignored\n"},
    };
    for (const Case& c : cases) {
        setenv("PLR_PLUGINS", ("|depth=" + std::string(c.text) + "|P=" + path_).c_str(), 1);
        Loaded l = load();
        EXPECT_EQ(instantiate(l, {}), c.warning) << c.text;
        EXPECT_EQ(log(), "make PROBE.P: " + std::string(c.made) + " 8=none;release PROBE.P;") << c.text;
    }
}

TEST_F(PluginLibraries, TheHundredAndSecondInstanceOfANameIsRefused) {
    std::string list;
    for (int i = 0; i < 102; ++i) list += "P=" + path_ + ";";
    list.pop_back();
    setenv("PLR_PLUGINS", list.c_str(), 1);
    Loaded l = load();
    EXPECT_EQ(l.err, "Error: more than 101 plug-in instances are named \"P\"; \"" + path_ + "\" is left out.\n");
    ASSERT_EQ(l.infos.size(), 202u);
    EXPECT_STREQ(l.infos[200].name, "PROBE.P99.depth");
    const std::vector<std::string> names = l.names();
    const std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 202u);
}

TEST_F(PluginLibraries, LoadFailuresNameTheEntryAndQuietOnesAreSilent) {
    const struct {
        std::string spec;
        std::string error;
    } rows[] = {
        {"", "When loading plugin \"\":\nError loading plugin: Invalid argument\n"},
        {"<<quiet>>/nonexistent/libx.so", ""},
        // A library that is not a plug-in is closed again.
        {"libm.so.6",
         "When loading plugin \"libm.so.6\":\nPlugin does not contain GetCAInterface entry point. Is this really a "
         "valid plugin ?\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spec);
        setenv("PLR_PLUGINS", row.spec.c_str(), 1);
        Loaded l = load();
        EXPECT_EQ(l.err, row.error);
        EXPECT_TRUE(l.infos.empty());
    }
}

// ---------------------------------------------------------------- registration

struct FakeTrace : veyapi::CAInterface {
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* actual) override {
        if (std::string(name) != "SystemTraceInterface1") return nullptr;
        if (actual) *actual = 2;
        return this;
    }
};

TEST_F(PluginPlatform, RegistrationReportsEachStatusByNameAndOffersEveryInstance) {
    setenv("PLR_PLUGINS", "<<internal><Probe>>;<<internal><Probe>>", 1);
    auto manager = kestel::newTracePluginManagerImpl();
    testing::internal::CaptureStderr();
    manager->LoadPlugins();
    std::vector<Sylt::v0::PluginInstance*> made = manager->InstantiatePlugins({});
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(made.size(), 2u);

    struct Row {
        int32_t status;
        bool withComponents;
        const char* err;
        const char* out;
        bool ok;
    } rows[] = {
        {0, true, "", "Successfully registered plugin \"PROBE.Probe\" with simulation.\n"
                      "Successfully registered plugin \"PROBE.Probe0\" with simulation.\n", true},
        {12, true,
         "RegisterSimulation() call of plugin instance \"PROBE.Probe\" returned error DEXAM_STATUS_(unknown).\n"
         "RegisterSimulation() call of plugin instance \"PROBE.Probe0\" returned error DEXAM_STATUS_(unknown).\n"
         "Error in plugin detected, aborting.\n", "", false},
        {3, false,
         "TracePluginInstancesManager::AddInterface(): interface 'kestel.ComponentRegistry' not found (in component "
         "(global interface registry))\n"
         "TracePluginInstancesManager::AddInterface(): component registry not found in global interface registry\n"
         "RegisterSimulation() call of plugin instance \"PROBE.Probe\" returned error DEXAM_STATUS_IllegalArgument.\n"
         "RegisterSimulation() call of plugin instance \"PROBE.Probe0\" returned error DEXAM_STATUS_IllegalArgument.\n"
         "Error in plugin detected, aborting.\n", "", false},
    };
    setenv("PLR_PLUGINS_VERBOSE", "", 1);
    kestel::TracePluginInstancesManager instances(made);
    unsetenv("PLR_PLUGINS_VERBOSE");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        probe.status = static_cast<veyapi::DexamReturn_t>(row.status);
        veyapi::CAInterfaceRegistry global("global");
        kestel::SimpleComponentRegistry components;
        FakeTrace trace;
        if (row.withComponents) {
            global.RegisterInterface("kestel.ComponentRegistry", 0, &components);
            components.registerComponent("syltRegistry", &trace);
        }
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(instances.RegisterInstances(&global), row.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
        EXPECT_EQ(probe.hadComponents, row.withComponents);
    }
    instances.ReleaseInstances();
    instances.ReleaseInstances();
    EXPECT_EQ(probe.releases, 2);
}

TEST_F(PluginPlatform, OnlyInstancesWithAParameterInterfaceBecomeDexamTargets) {
    auto manager = kestel::newTracePluginManagerImpl();
    setenv("PLR_PLUGINS", "A=<<internal><Probe>>;B=<<internal><Probe>>;C=<<internal><Probe>>", 1);
    manager->LoadPlugins();
    std::vector<Sylt::v0::PluginInstance*> made = manager->InstantiatePlugins({});
    ASSERT_EQ(made.size(), 3u);
    // B hides its parameter interface: C's target closes up behind A's.
    probe.offersParameters = true;
    struct Hiding : Sylt::v0::PluginInstance {
        explicit Hiding(Sylt::v0::PluginInstance* inner) : inner(inner) {}
        veyapi::CAInterface* ObtainInterface(const char* n, uint32_t r, uint32_t* a) override {
            return std::string(n) == "ParameterInterface0" ? nullptr : inner->ObtainInterface(n, r, a);
        }
        veyapi::DexamReturn_t RegisterSimulation(veyapi::CAInterfaceRegistryIF* r) override {
            return inner->RegisterSimulation(r);
        }
        void Release() override { inner->Release(); }
        const char* GetName() override { return inner->GetName(); }
        Sylt::v0::PluginInstance* inner;
    } hiding(made[1]);
    made[1] = &hiding;
    setenv("PLR_PLUGINS_VERBOSE", "1", 1);
    kestel::TracePluginInstancesManager instances(made);
    unsetenv("PLR_PLUGINS_VERBOSE");
    testing::internal::CaptureStdout();
    const auto& pairs = instances.GetDexamInterfaces();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Adding Dexam interface for plugin PROBE.A\nAdding Dexam interface for plugin PROBE.C\n");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "PROBE.A");
    EXPECT_EQ(pairs[1].first, "PROBE.C");
    EXPECT_EQ(instances.GetDexamInterface(1), pairs[1].second);
    EXPECT_EQ(instances.GetDexamInterface(2), nullptr);
    ASSERT_NE(pairs[0].second, nullptr);
    EXPECT_NE(pairs[0].second->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr), nullptr);
}

} // namespace
