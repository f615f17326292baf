#include "framework/table_component.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

using namespace veyapi;

namespace {

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

class TestDevice : public TableComponent {
public:
    int64_t depth = 0;
    bool enabled = false;
    std::string name;
    int64_t free = 0;
    uint32_t data = 0;
    uint32_t countReads = 0;

    TestDevice(const std::string& instanceName, const kestel::Params& values, const TableComponentDef& def,
               const std::vector<PropertyEntry>& properties = {});
    TestDevice(const std::string& instanceName, const kestel::Params& values);
    uint32_t registerRead(uint32_t id) override {
        if (id == 0x4) return ++countReads;  // a read with a side effect
        return data;
    }
    void registerWrite(uint32_t id, uint32_t value) override {
        if (id == 0x0) data = value;
    }

private:
    static const std::vector<PropertyEntry>& table(const TableComponentDef& def) {
        static std::vector<PropertyEntry> t;
        t = buildPropertyTable(def);
        return t;
    }
};

// A generated-style device: its tables are data, its behaviour two registers.
constexpr ParameterDef kTestParams[] = {
    {0x10000001, "depth", DEXAM_PARAM_INT, "FIFO depth", false, 1, 64, 16, "", parameterField<&TestDevice::depth>},
    {0x10000002, "enabled", DEXAM_PARAM_BOOL, "Enable", false, kMin, kMax, 1, "true",
     parameterField<&TestDevice::enabled>},
    {0x10000003, "name", DEXAM_PARAM_STRING, "Name", false, 0, 0, 0, "dev", parameterField<&TestDevice::name>},
    {0x10000004, "free", DEXAM_PARAM_INT, "Unbounded", false, 10, 5, 7, "",  // max below min: no clamp
     parameterField<&TestDevice::free>},
};
constexpr ComponentDef kTestComponent{"TestDevice", "1.0", "Test device", "Peripheral", kTestParams, {}, nullptr};
constexpr RegisterDef kTestRegisters[] = {
    {"TestDevice_Data", 0x0, 32, "", DEXAM_REGTYPE_HEX, DEXAM_REG_READ_WRITE},
    {"TestDevice_Count", 0x4, 32, "reads count", DEXAM_REGTYPE_HEX, DEXAM_REG_READ_WRITE, true},
};
constexpr PropertyValue kTestProperties[] = {{"documentation_file", "doc/test.pdf"}};
const TableComponentDef kTestDef{kTestComponent, kTestProperties, kTestRegisters};

TestDevice::TestDevice(const std::string& instanceName, const kestel::Params& values)
    : TestDevice(instanceName, values, kTestDef) {}

TestDevice::TestDevice(const std::string& instanceName, const kestel::Params& values, const TableComponentDef& def,
                       const std::vector<PropertyEntry>& properties)
    : TableComponent(instanceName, nullptr, values, (properties.empty() ? table(def) : properties).data()) {
    setClassName("Component__TestDevice");
    const ComponentTables& t = componentTables(def.component);
    setParameterDescriptions(t.parameters);
    bindParameterFields(this, def.component.parameters);
    MtdomainsResult r;
    applyMtdomainsToolConfig(r);
    intakeParameters(def.booleanIntakeParses);
}

// The engine's end of a component's message path.
struct Sink : kestel::Port {
    kestel::MessageConnector messageIn;
    std::vector<std::pair<std::string, int>> got;
    Sink() {
        addConnector("message", &messageIn);
        messageIn.bindMember<&Sink::take>(this);
    }
    void take(const std::string& text, int severity) { got.emplace_back(text, severity); }
    void attach(TableComponent& c) { connectTo(c.findPort("$control")); }
};

std::vector<PropertyEntry> withProperty(const char* key, const char* value) {
    std::vector<PropertyEntry> t = TableComponent::buildPropertyTable(kTestDef);
    t.insert(t.end() - 1, {key, value, 0});  // a later entry overwrites the earlier one
    return t;
}

}  // namespace

TEST(TableComponentProperties, TableDefaultsAndOwnValues) {
    TestDevice d("top:dev", {});
    EXPECT_EQ(d.properties().size(), 27u);
    EXPECT_EQ(d.getProperty("version"), "1.0");
    EXPECT_EQ(d.getProperty("description"), "Test device");
    EXPECT_EQ(d.getProperty("component_type"), "Peripheral");
    EXPECT_EQ(d.getProperty("default_view"), "auto");
    EXPECT_EQ(d.getProperty("dso_safe"), "1");
    EXPECT_EQ(d.getProperty("documentation_file"), "doc/test.pdf");
    EXPECT_EQ(d.getProperty("nonexistent"), "");
    std::string v = "x";
    EXPECT_EQ(d.GetProperty("nonexistent", v), 1);
    EXPECT_EQ(v, "");
    EXPECT_EQ(d.GetProperty("hidden", v), 0);
    EXPECT_EQ(v, "0");

    // A value length other than 0 takes that many bytes.
    const PropertyEntry counted[] = {{"a", "abcdef", 3}, {"a2", "xy", 0}, {nullptr, nullptr, 0}, {"after", "z", 0}};
    TableComponent c("c", nullptr, {}, counted);
    EXPECT_EQ(c.getProperty("a"), "abc");
    EXPECT_EQ(c.getProperty("a2"), "xy");
    EXPECT_EQ(c.getProperty("after"), "");  // the table ends at the null name
}

TEST(TableComponentNames, PathsAndPrefixes) {
    const struct {
        const char* name;
        const char* path;
        const char* leaf;
        const char* stripped;
    } cases[] = {
        {"board.sub:uart", "board.sub.uart", "uart", "sub.uart"},
        {"a:b:c", "a:b.c", "c", "c"},  // only the last colon becomes a dot
        {"solo", "solo", "solo", "solo"},
    };
    for (const auto& c : cases) {
        TestDevice d(c.name, {});
        EXPECT_EQ(d.instancePath(), c.path) << c.name;
        EXPECT_EQ(d.instanceName(), c.leaf) << c.name;
        EXPECT_EQ(d.instancePrefix(), std::string(c.leaf) + ".") << c.name;
        EXPECT_EQ(d.stripInstancePathPrefix(), c.stripped) << c.name;
    }
}

TEST(TableComponentParameters, IntakeReadsByTypeDefaultAndRange) {
    const struct {
        kestel::Params values;
        bool parses;
        int64_t depth;
        bool enabled;
        const char* name;
        int64_t free;
    } cases[] = {
        {{}, false, 16, true, "dev", 7},
        {{{"depth", "100"}, {"free", "1000"}}, false, 64, true, "dev", 1000},
        {{{"depth", "0"}, {"enabled", "0"}, {"name", ""}}, false, 1, false, "", 7},
        {{{"depth", "0x20"}, {"enabled", "no"}}, false, 32, false, "dev", 7},
        {{{"enabled", "maybe"}}, false, 16, true, "dev", 7},   // set means true
        {{{"enabled", "maybe"}}, true, 16, true, "dev", 7},    // does not parse: the default
        {{{"enabled", "off"}}, true, 16, false, "dev", 7},
        {{{"depth", ""}}, false, 16, true, "dev", 7},          // empty text: the default
    };
    for (const auto& c : cases) {
        const TableComponentDef def{kTestComponent, kTestProperties, kTestRegisters, c.parses};
        TestDevice d("dev", c.values, def);
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.enabled, c.enabled);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.free, c.free);
    }
}

TEST(TableComponentParameters, FunctionsRejectUnknownIdsAndNullValues) {
    TestDevice d("dev", {});
    int64_t v = 5;
    EXPECT_EQ(d.parameter_write_func(0x10000002, &v), DEXAM_STATUS_OK);
    EXPECT_TRUE(d.enabled);
    v = 0;
    EXPECT_EQ(d.parameter_read_func(0x10000002, &v), DEXAM_STATUS_OK);
    EXPECT_EQ(v, 1);  // a boolean written as 5 reads back as 1

    // A null value pointer answers 3 whatever the id, without a message; an id the function does
    // not know (an unknown one, or one of another type) answers 1 with its line.
    std::string text = "t";
    const std::string undefined = "error: Component__TestDevice::%s: undefined parameter id '0x%08x'\n";
    struct Case {
        const char* function;
        uint32_t id;
        bool null;
        DexamReturn_t status;
    } cases[] = {
        {"parameter_read_func", 0x10000099, true, DEXAM_STATUS_IllegalArgument},
        {"parameter_write_func", 0x10000099, true, DEXAM_STATUS_IllegalArgument},
        {"parameter_read_string_func", 0x10000099, true, DEXAM_STATUS_IllegalArgument},
        {"parameter_write_string_func", 0x10000099, true, DEXAM_STATUS_IllegalArgument},
        {"parameter_write_func", 0x10000001, true, DEXAM_STATUS_IllegalArgument},
        {"parameter_read_string_func", 0x10000001, true, DEXAM_STATUS_IllegalArgument},
        {"parameter_read_func", 0x10000099, false, DEXAM_STATUS_GeneralError},
        {"parameter_write_func", 0x10000099, false, DEXAM_STATUS_GeneralError},
        {"parameter_read_string_func", 0x10000001, false, DEXAM_STATUS_GeneralError},  // not a string
        {"parameter_write_string_func", 0x10000099, false, DEXAM_STATUS_GeneralError},
    };
    for (const Case& c : cases) {
        const std::string f = c.function;
        testing::internal::CaptureStdout();
        DexamReturn_t status = DEXAM_STATUS_OK;
        if (f == "parameter_read_func") status = d.parameter_read_func(c.id, c.null ? nullptr : &v);
        if (f == "parameter_write_func") status = d.parameter_write_func(c.id, c.null ? nullptr : &v);
        if (f == "parameter_read_string_func") status = d.parameter_read_string_func(c.id, c.null ? nullptr : &text);
        if (f == "parameter_write_string_func") status = d.parameter_write_string_func(c.id, c.null ? nullptr : &text);
        char line[200];
        std::snprintf(line, sizeof line, undefined.c_str(), c.function, c.id);
        EXPECT_EQ(status, c.status) << f << " " << std::hex << c.id;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.null ? std::string() : std::string(line))
            << f << " " << std::hex << c.id;
    }
    EXPECT_EQ(d.depth, 16);

    EXPECT_EQ(d.parameterIdByName("name"), 0x10000003u);
    EXPECT_EQ(d.parameterIdByName("nam"), 0u);
    EXPECT_EQ(d.parameterIdByName(""), 0xFFFFFFFFu);
}

TEST(TableComponentMessages, QueuedUntilInitThenDirect) {
    TestDevice d("dev", {});
    Sink sink;
    sink.attach(d);
    d.deliverMessage("first", kSeverityWarning);
    d.deliverMessage("second", kSeverityInfo);
    d.sendMessagef(kSeverityError, "formatted %d", 3);  // never queued: goes straight out
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0], std::make_pair(std::string("formatted 3"), -1));

    d.resetStep();  // still queueing: nothing is delivered before init
    EXPECT_EQ(sink.got.size(), 1u);
    d.initStep();
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[1].first, "first");
    EXPECT_EQ(sink.got[2].first, "second");
    d.deliverMessage("third", kSeverityDebug);
    EXPECT_EQ(sink.got.back().first, "third");
    EXPECT_EQ(d.queuedMessages(), 0u);

    TestDevice unbound("dev2", {});
    unbound.sendMessagef(kSeverityError, "dropped");
    EXPECT_EQ(unbound.queuedMessages(), 0u);
    unbound.reportMissingSerialization();
    EXPECT_EQ(unbound.queuedMessages(), 0u);
}

TEST(TableComponentMessages, FlushPrintsWithPrefixesAndSkipsFatal) {
    TestDevice d("dev", {});
    d.deliverMessage("e", kSeverityError);
    d.deliverMessage("w", kSeverityWarning);
    d.deliverMessage("i", kSeverityInfo);
    d.deliverMessage("d", kSeverityDebug);
    d.deliverMessage("odd", 7);
    d.flushMessages(false);  // queueing and not printing: nothing happens
    EXPECT_EQ(d.queuedMessages(), 5u);
    testing::internal::CaptureStdout();
    d.flushMessages(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: e\nWARNING: w\nINFO: i\nDEBUG: d\nodd\n");
    EXPECT_EQ(d.queuedMessages(), 0u);
}

TEST(TableComponentMessagesDeathTest, PriorErrorsStopAtFirstReset) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            dup2(2, 1);  // the fatal path writes to standard output
            TestDevice d("dev", {}, kTestDef, withProperty("mtdomains", "broken("));
            d.deliverMessage("queued warning", kSeverityWarning);
            d.resetStep();
        },
        "ERROR: dev: Having difficulty parsing the mtdomains property:-\n    broken\\(\n(.|\n)*"
        "WARNING: queued warning\nFATAL ERROR: Shutting down due to prior errors.\n");
    // Even with a bound message path the fatal ends the run while messages still queue.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            TestDevice d("dev", {});
            Sink sink;
            sink.attach(d);
            d.deliverMessage("boom", kSeverityFatal);
        },
        "FATAL ERROR: boom\n");
}

TEST(TableComponentMessages, FatalAfterInitGoesToTheMessagePath) {
    TestDevice d("dev", {}, kTestDef, withProperty("mtdomains", "x("));
    EXPECT_TRUE(d.hasConstructionError());
    Sink sink;
    sink.attach(d);
    d.initStep();
    d.resetStep();
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].second, kSeverityError);
    EXPECT_EQ(sink.got[1], std::make_pair(std::string("Shutting down due to prior errors."), -2));
}

TEST(TableComponentDomains, Reports) {
    const struct {
        const char* key;
        const char* value;
        kestel::Params values;
        const char* report;  // null: no report
    } cases[] = {
        {"mtdomains", "", {}, nullptr},
        {"mtdomains", "core(a, b), io(c)", {}, nullptr},
        {"mtdomains_tool_config", "cfg($n)", {{"n", "4"}}, nullptr},
        {"mtdomains_tool_config", "cfg(a",
         {},
         "dev: Couldn't parse the mtdomains_tools_config property:-\n    cfg(a\n"
         "Expected ')': cfg(a\n                   ^--- HERE\n"},
        {"mtdomains_tool_config", "cfg($n",
         {{"n", "4"}},
         "dev: Couldn't parse the mtdomains_tools_config property:-\n    cfg($n\n"
         "which after substituting parameters is:-\n    cfg(4\n"
         "Expected ')': cfg(4\n                   ^--- HERE\n"},
        {"mtdomains_tool_config", "cfg($nope)",
         {},
         "dev: Couldn't substitute parameters into mtdomains_tool_config:-\n    cfg($nope)\n"
         "         ^--- HERE\n"},
        {"mtdomains", "core(a), d_$x(b)",
         {},
         "dev: Substituting parameters into domain names in the mtdomain property failed:-\n    core(a), d_$x(b)\n"
         "                ^--- HERE\n"},
    };
    for (const auto& c : cases) {
        TestDevice d("top:dev", c.values, kTestDef, withProperty(c.key, c.value));
        Sink sink;
        sink.attach(d);
        d.initStep();
        if (c.report == nullptr) {
            EXPECT_FALSE(d.hasConstructionError()) << c.value;
            EXPECT_TRUE(sink.got.empty()) << c.value;
        } else {
            EXPECT_TRUE(d.hasConstructionError()) << c.value;
            ASSERT_EQ(sink.got.size(), 1u) << c.value;
            EXPECT_EQ(sink.got[0].first, c.report);
            EXPECT_EQ(sink.got[0].second, kSeverityError);
        }
    }
}

TEST(TableComponentDomains, ResultHoldsTheParsedConfiguration) {
    TestDevice d("dev", {{"n", "2"}}, kTestDef, withProperty("mtdomains_tool_config", "pool($n, x)"));
    MtdomainsResult r;
    d.applyMtdomainsToolConfig(r);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.rawToolConfig, "pool($n, x)");
    EXPECT_EQ(r.substitutedToolConfig, "pool(2, x)");
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, "pool");
    ASSERT_EQ(r.entries[0].arguments.size(), 2u);
    EXPECT_EQ(r.entries[0].arguments[0].text, "2");
}

TEST(TableComponentDexamView, AdapterServesRegistersAndParameters) {
    TestDevice d("board:dev", {{"depth", "8"}});
    d.extendedTargetFeatures() = "features";
    auto* a = d.createDexamAdapter(kTestDef, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isComplete());

    DexamTargetInfo_t info;
    ASSERT_EQ(a->DexamGetTargetInfo(&info), DEXAM_STATUS_OK);
    EXPECT_STREQ(info.targetName, "TestDevice");
    EXPECT_STREQ(info.instanceName, "board.dev");
    EXPECT_EQ(info.numberOfParameters, 4u);

    DexamRegInfo_t regs[4];
    uint32_t n = 0;
    ASSERT_EQ(a->DexamRegGetMap(0xFFFFFFFF, 0, 4, &n, regs), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(regs[0].name, "TestDevice_Data");
    EXPECT_EQ(regs[0].hasSideEffects, 0u);
    EXPECT_EQ(regs[1].hasSideEffects, 1u);  // its read counts
    EXPECT_STREQ(regs[2].name, "ETFR");
    EXPECT_EQ(regs[2].hasSideEffects, 1u);
    EXPECT_EQ(regs[2].regNumber, 1u);

    // Debugger accesses run the register functions, side effects included.
    DexamRegValue_t v{};
    v.regNumber = 0x4;
    ASSERT_EQ(a->DexamRegRead(1, &v, &n, 1), DEXAM_STATUS_OK);
    ASSERT_EQ(a->DexamRegRead(1, &v, &n, 1), DEXAM_STATUS_OK);
    EXPECT_EQ(v.bytes[0], 2);
    EXPECT_EQ(d.countReads, 2u);
    v = DexamRegValue_t{};
    v.regNumber = 0;
    v.bytes[0] = 0x34;
    v.bytes[1] = 0x12;
    ASSERT_EQ(a->DexamRegWrite(1, &v, &n, 1), DEXAM_STATUS_OK);
    EXPECT_EQ(d.data, 0x1234u);
    v = DexamRegValue_t{};
    v.regNumber = 1;
    ASSERT_EQ(a->DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(v.bytes), "features");

    const uint32_t ids[] = {0x10000001};
    DexamParameterValue_t pv{};
    ASSERT_EQ(a->DexamGetParameterValues(1, &n, ids, &pv), DEXAM_STATUS_OK);
    EXPECT_EQ(pv.intValue, 8);
    DexamParameterValue_t set{};
    set.parameterID = 0x10000003;
    set.dataType = DEXAM_PARAM_STRING;
    std::strcpy(set.stringValue, "renamed");
    ASSERT_EQ(a->DexamSetParameters(1, &set, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(d.name, "renamed");

    char features[32];
    EXPECT_EQ(a->DexamXfaceBypass(11, "GetFeatures", sizeof features, features), DEXAM_STATUS_OK);
    EXPECT_STREQ(features, "::KORVIXGEN:");
    d.destroyDexamAdapter();
    EXPECT_EQ(d.dexamAdapter(), nullptr);
}

TEST(TableComponentDexamView, AdapterGivesTheBaseAnswersAndReachesTheComponentsProtocol) {
    TestDevice d("board:dev", {});
    auto* a = d.createDexamAdapter(kTestDef, nullptr);
    ASSERT_NE(a, nullptr);

    // What the family leaves to the base.
    uint32_t n = 7;
    DexamExceptionInfo_t exception;
    DexamPipeStage_t stage;
    EXPECT_EQ(a->DexamExecGetExceptions(0, 1, &n, &exception), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(a->DexamExecAssertException(0, DEXAM_EXCEPTION_Raise), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(a->DexamExecGetPipeStages(0, 1, &n, &stage), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(a->DexamExecUnloadApplication("fw.elf"), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(a->DexamGetOverlays(0, 1, &n, nullptr), DEXAM_STATUS_CmdNotSupported);
    const DexamAddress_t physical = a->PhysicalToVirtual(DexamAddress_t{3, {2, 0x1000}});
    EXPECT_EQ(physical.overlay, 0u);
    EXPECT_EQ(physical.location.spaceId, 0xFFFFFFFFu);
    EXPECT_EQ(physical.location.addr, 0u);
    DexamTargetFeatures_t f;
    ASSERT_EQ(a->DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_STREQ(f.targetName, "TestDevice");
    EXPECT_EQ(f.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 1u);

    // Properties and applications come from the component through its Dexam protocol port.
    char response[32] = {};
    const char getVersion[] = "GetProperty:version";
    EXPECT_EQ(a->DexamXfaceBypass(sizeof getVersion - 1, getVersion, sizeof response, response), DEXAM_STATUS_OK);
    EXPECT_STREQ(response, "1.0");
    const char getUnknown[] = "GetProperty:no_such_property";
    EXPECT_NE(a->DexamXfaceBypass(sizeof getUnknown - 1, getUnknown, sizeof response, response), DEXAM_STATUS_OK);
    const char loadApp[] = "LoadApp:fw.elf";
    EXPECT_EQ(a->DexamXfaceBypass(sizeof loadApp - 1, loadApp, sizeof response, response), DEXAM_STATUS_OK);
    EXPECT_EQ(a->DexamExecLoadApplication("data.bin", 1, 0, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(d.applications(), (std::map<std::string, std::string>{{"data.bin", ""}, {"fw.elf", ""}}));
    const char* files[4] = {};
    ASSERT_EQ(a->DexamExecGetLoadedApplications(0, 4, &n, files), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(files[0], "data.bin");
    EXPECT_STREQ(files[1], "fw.elf");
}

TEST(TableComponentTree, ChildrenReachedThroughTheChildrenControlPort) {
    auto* root = new TestDevice("top", {});
    auto* child = new TestDevice("top:dev", {});
    auto* grandchild = new TestDevice("top.dev:leaf", {});
    child->addChild(grandchild);
    root->addChild(child);
    EXPECT_EQ(grandchild->getParent(), child);
    EXPECT_EQ(grandchild->instancePath(), "top.dev.leaf");

    root->createDexamAdapter(kTestDef, nullptr);
    child->createDexamAdapter(kTestDef, nullptr);
    grandchild->createDexamAdapter(kTestDef, nullptr);
    kestel::DexamInterfaceMap map;
    root->populateDexamMap(map, "");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("top"), root->dexamAdapter());
    EXPECT_EQ(map.at("top.dev"), child->dexamAdapter());
    EXPECT_EQ(map.at("top.dev.leaf"), grandchild->dexamAdapter());

    // A child's messages travel up its parent's control port.
    Sink sink;
    sink.attach(*root);
    grandchild->initStep();
    grandchild->deliverMessage("from below", kSeverityWarning);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].first, "from below");

    child->subcomponentRemoved(grandchild);
    map.clear();
    root->populateDexamMap(map, "sys.");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.count("sys.top"), 1u);
    EXPECT_EQ(map.count("sys.top.dev"), 1u);
    delete root;
}
