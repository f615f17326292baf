#include "framework/component_factory.h"
#include "framework/parameters.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestel;
using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;
using veyapi::DEXAM_PARAM_STRING;
using veyapi::DexamParameterInfo_t;

namespace {

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

// A small tree: Board{dev: Device{busslave: Slave, clk: (empty)}, plain: Slave}.
constexpr ParameterDef kSlaveParams[] = {
    {0x10000001, "size", DEXAM_PARAM_INT, "Addressable range", false, 0, kMax, 0x1000, ""},
    {0x10000002, "verbose", DEXAM_PARAM_BOOL, "Verbose", false, kMin, kMax, 0, "false"},
};
constexpr ComponentDef kSlave{"Slave", "11.3.30", "slave", "Bus", kSlaveParams, {}, nullptr};

class EmptyFactory : public BasicComponentFactory {
public:
    uint32_t getNumberOfComponentDescriptions() override { return 0; }
    const ComponentDescription* getComponentDescription(const std::string&) override { return nullptr; }
    const ComponentDescription* getComponentDescription(uint32_t) override { return nullptr; }
    ComponentBase* instantiate(const std::string&, SimulationContext*, const Params&) override { return nullptr; }
};

ComponentFactory* newSlaveFactory() { return new TableComponentFactory(kSlave); }
ComponentFactory* newEmptyFactory() { return new EmptyFactory; }

constexpr ParameterOverride kHideSize[] = {
    {"size", {0x90000001, "size", DEXAM_PARAM_INT, "hidden", false, kMin, kMax, 4096, "4096"}},
};
constexpr ParameterDef kDeviceParams[] = {
    {0x10000010, "rate", DEXAM_PARAM_INT, "Rate", true, 1, 100, 10, ""},
    {0x10000011, "label", DEXAM_PARAM_STRING, "Label", false, 0, 0, 0, "dev"},
};
constexpr SubInstanceDef kDeviceSubs[] = {
    {"busslave", newSlaveFactory, kHideSize, {}},
    {"clk", newEmptyFactory, {}, {}},
};
constexpr ComponentDef kDevice{"Device", "1.0", "device", "Peripheral", kDeviceParams, kDeviceSubs, nullptr};
ComponentFactory* newDeviceFactory() { return new TableComponentFactory(kDevice); }

constexpr ParameterOverride kBoardOnDevice[] = {
    {"rate", {0x10000010, "ignored", DEXAM_PARAM_INT, "Board rate", true, 5, 50, 20, ""}},
    {"busslave.verbose", {0x10000002, "ignored", DEXAM_PARAM_BOOL, "Board verbose", false, kMin, kMax, 1, "true"}},
};
constexpr SubInstanceDef kBoardSubs[] = {
    {"dev", newDeviceFactory, kBoardOnDevice, {}},
    {"plain", newSlaveFactory, {}, {}},
};
constexpr ComponentDef kBoard{"Board", "11.3.30", "board", "", {}, kBoardSubs, nullptr};

std::vector<std::string> names(const ComponentDescription& d) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < d.numberOfParameters; ++i) out.push_back(d.parameterInfos[i].name);
    return out;
}

}  // namespace

TEST(ParamFilter, ListRules) {
    const ParameterFilter filter(kBoardOnDevice);
    std::vector<DexamParameterInfo_t> child;
    for (const ParameterDef& s : kSlaveParams) child.push_back(makeParameterInfo(s));

    std::vector<DexamParameterInfo_t> out;
    filter.filterParameterInfos(child.data(), child.size(), "busslave", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[0].name, "size");  // no override: unchanged
    EXPECT_STREQ(out[0].description, "Addressable range");
    EXPECT_EQ(out[1].id, 0x10000002u);    // child's id and name...
    EXPECT_STREQ(out[1].name, "verbose");
    EXPECT_STREQ(out[1].description, "Board verbose");  // ...parent's description and default
    EXPECT_EQ(out[1].defaultValue, 1);

    out.clear();
    ParameterFilter(kHideSize).filterParameterInfos(child.data(), child.size(), "", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].name, "verbose");
}

TEST(ParamFilter, ClampAndDefaults) {
    const ParameterFilter filter(kBoardOnDevice);
    const struct {
        uint32_t id, type;
        int64_t in, out;
    } cases[] = {
        {0x10000010, DEXAM_PARAM_INT, 99, 50}, {0x10000010, DEXAM_PARAM_INT, 1, 5},
        {0x10000010, DEXAM_PARAM_INT, 7, 7},   {0x10000010, DEXAM_PARAM_BOOL, 99, 99},  // not an integer
        {0x10000099, DEXAM_PARAM_INT, 99, 99},  // no override stands for it
    };
    for (const auto& c : cases) {
        veyapi::DexamParameterValue_t v{};
        v.parameterID = c.id;
        v.dataType = c.type;
        v.intValue = c.in;
        filter.clampParameterValue(v);
        EXPECT_EQ(v.intValue, c.out) << std::hex << c.id << std::dec << " " << c.in;
    }

    std::string value = "0x100";
    filter.clampNamedValue(value, "rate");
    EXPECT_EQ(value, "50");
    value = "x";
    filter.clampNamedValue(value, "busslave.verbose");  // boolean: untouched
    EXPECT_EQ(value, "x");

    filter.getFilterDefault(value, "rate");
    EXPECT_EQ(value, "20");
    value = "keep";
    filter.getFilterDefault(value, "unknown");
    EXPECT_EQ(value, "keep");
}

TEST(ComponentFactoryList, PreOrderWithFiltersAppliedInsideOut) {
    TableComponentFactory board(kBoard);
    ASSERT_EQ(board.getNumberOfComponentDescriptions(), 4u);
    const char* prefixes[] = {"", "dev", "dev.busslave", "plain"};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(board.getComponentDescription(i)->instancePrefix, prefixes[i]);
    EXPECT_EQ(board.getComponentDescription(4u), nullptr);

    const ComponentDescription* top = board.getComponentDescription(std::string(""));
    EXPECT_STREQ(top->targetInfo->targetName, "Board");
    EXPECT_EQ(top->numberOfParameters, 0u);

    const ComponentDescription* dev = board.getComponentDescription(std::string("dev"));
    EXPECT_EQ(names(*dev), (std::vector<std::string>{"rate", "label"}));
    EXPECT_EQ(dev->parameterInfos[0].id, 0x10000010u);
    EXPECT_EQ(dev->parameterInfos[0].maxValue, 50);  // the parent's range

    // The device hides "size"; the board then overrides "verbose".
    const ComponentDescription* slave = board.getComponentDescription(std::string("dev.busslave"));
    EXPECT_EQ(names(*slave), (std::vector<std::string>{"verbose"}));
    EXPECT_EQ(slave->targetInfo->numberOfParameters, 1u);
    EXPECT_EQ(slave->parameterInfos[0].defaultValue, 1);

    // Unfiltered children share the static records.
    const ComponentDescription* plain = board.getComponentDescription(std::string("plain"));
    TableComponentFactory slaveFactory(kSlave);
    EXPECT_EQ(plain->parameterInfos, slaveFactory.getComponentDescription(0u)->parameterInfos);
    EXPECT_EQ(board.getComponentDescription(std::string("dev.clk")), nullptr);  // empty list: nothing
}

// Every factory built from the same tables shows the same filtered records: the copies are
// made once, not again for every build.
TEST(ComponentFactoryList, FilteredCopiesAreSharedBetweenBuilds) {
    TableComponentFactory first(kBoard);
    TableComponentFactory second(kBoard);
    for (const char* prefix : {"dev", "dev.busslave"}) {
        const ComponentDescription* a = first.getComponentDescription(std::string(prefix));
        const ComponentDescription* b = second.getComponentDescription(std::string(prefix));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->targetInfo, b->targetInfo) << prefix;
        EXPECT_EQ(a->parameterInfos, b->parameterInfos) << prefix;
    }
}

TEST(ComponentFactoryList, AddingChildrenBuildsOwnListFirst) {
    constexpr ParameterOverride hideAll[] = {
        {"size", {0x90000001, "", DEXAM_PARAM_INT, "", false, 0, 0, 0, ""}},
        {"verbose", {0x90000002, "", DEXAM_PARAM_BOOL, "", false, 0, 0, 0, ""}},
    };
    TableComponentFactory device(kDevice);
    ComponentFactory* slave = newSlaveFactory();
    device.addFilteredChildDescriptions(slave, "extra", true, ParameterFilter(hideAll));
    device.addChildDescriptions(slave, "quiet", false);  // own description skipped
    slave->release();

    ASSERT_EQ(device.getNumberOfComponentDescriptions(), 3u);
    EXPECT_EQ(device.getComponentDescription(0u)->instancePrefix, "");
    EXPECT_EQ(device.getComponentDescription(1u)->instancePrefix, "busslave");
    const ComponentDescription* extra = device.getComponentDescription(2u);
    EXPECT_EQ(extra->instancePrefix, "extra");
    EXPECT_EQ(extra->numberOfParameters, 0u);  // still published, with nothing
    EXPECT_EQ(extra->parameterInfos, nullptr);
    EXPECT_EQ(extra->targetInfo->numberOfParameters, 0u);
    EXPECT_STREQ(extra->targetInfo->targetName, "Slave");
}
