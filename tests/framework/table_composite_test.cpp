// Parameter values flowing through a tree of generated components, their
// factories' description lists and the debugger's view through proxies.
#include "framework/table_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace veyapi;

namespace {

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

// Board{dev: Device{busslave: Slave (size hidden and fixed to 4096)}, plain: Slave}
class Leaf : public TableComponent {
public:
    int64_t size = 0;
    bool verbose = false;
    std::string tag;
    Leaf(const std::string& name, kestel::SimulationContext* context, const kestel::Params& values,
         const TableComponentDef& def);
};

class Device : public TableComponent {
public:
    int64_t rate = 0;
    Device(const std::string& name, kestel::SimulationContext* context, const kestel::Params& values,
           const TableComponentDef& def)
        : TableComponent(name, context, values, def) {
        bindParameterFields(this);
        bindControlBehaviours();
        constructSubInstances();
        intakeParameters();
    }
};

constexpr ParameterDef kSlaveParams[] = {
    {0x10000001, "size", DEXAM_PARAM_INT, "Addressable range", false, 0, kMax, 0x1000, "", parameterField<&Leaf::size>},
    {0x10000002, "verbose", DEXAM_PARAM_BOOL, "Verbose", true, kMin, kMax, 0, "false", parameterField<&Leaf::verbose>},
    {0x10000003, "tag", DEXAM_PARAM_STRING, "Tag", true, 0, 0, 0, "none", parameterField<&Leaf::tag>},
};
kestel::ComponentBase* newSlave(const std::string&, kestel::SimulationContext*, const kestel::Params&);
constexpr ComponentDef kSlave{"Slave", "11.3.30", "slave", "Bus", kSlaveParams, {}, newSlave};
const TableComponentDef kSlaveFrame{kSlave, {}, {}};
kestel::ComponentBase* newSlave(const std::string& n, kestel::SimulationContext* c, const kestel::Params& v) {
    return new Leaf(n, c, v, kSlaveFrame);
}
kestel::ComponentFactory* slaveFactory() { return new TableComponentFactory(kSlave); }

Leaf::Leaf(const std::string& name, kestel::SimulationContext* context, const kestel::Params& values,
           const TableComponentDef& def)
    : TableComponent(name, context, values, def) {
    bindParameterFields(this);
    bindControlBehaviours();
    constructSubInstances();
    intakeParameters();
}

constexpr ParameterOverride kDeviceOnSlave[] = {
    {"size", {0x90000001, "size", DEXAM_PARAM_INT, "Addressable range (0 means 2^64)", false, kMin, kMax, 0, "0"}},
    {"verbose", {0x10000002, "", DEXAM_PARAM_BOOL, "Verbose device bus", true, kMin, kMax, 1, "true"}},
};
constexpr FixedChildParameter kDeviceFixes[] = {{"size", "4096"}};
constexpr SubInstanceDef kDeviceSubs[] = {{"busslave", slaveFactory, kDeviceOnSlave, kDeviceFixes}};
constexpr ParameterDef kDeviceParams[] = {
    {0x10000010, "rate", DEXAM_PARAM_INT, "Rate", true, 1, 100, 10, "", parameterField<&Device::rate>},
};
kestel::ComponentBase* newDevice(const std::string&, kestel::SimulationContext*, const kestel::Params&);
constexpr ComponentDef kDevice{"Device", "11.3.30", "device", "Peripheral", kDeviceParams, kDeviceSubs, newDevice};
const TableComponentDef kDeviceFrame{kDevice, {}, {}};
kestel::ComponentBase* newDevice(const std::string& n, kestel::SimulationContext* c, const kestel::Params& v) {
    return new Device(n, c, v, kDeviceFrame);
}
kestel::ComponentFactory* deviceFactory() { return new TableComponentFactory(kDevice); }

constexpr ParameterOverride kBoardOnDevice[] = {
    {"rate", {0x10000010, "", DEXAM_PARAM_INT, "Board rate", true, 5, 50, 20, ""}},
};
constexpr SubInstanceDef kBoardSubs[] = {
    {"dev", deviceFactory, kBoardOnDevice, {}},
    {"plain", slaveFactory, {}, {}},
};
kestel::ComponentBase* newBoard(const std::string&, kestel::SimulationContext*, const kestel::Params&);
constexpr ComponentDef kBoard{"Board", "11.3.30", "board", "", {}, kBoardSubs, newBoard};
const TableComponentDef kBoardFrame{kBoard, {}, {}};
kestel::ComponentBase* newBoard(const std::string& n, kestel::SimulationContext* c, const kestel::Params& v) {
    auto* board = new TableComponent(n, c, v, kBoardFrame);
    board->bindControlBehaviours();
    board->constructSubInstances();
    board->intakeParameters();
    return board;
}

std::unique_ptr<TableComponent> instantiateBoard(const kestel::Params& values) {
    TableComponentFactory factory(kBoard);
    return std::unique_ptr<TableComponent>(static_cast<TableComponent*>(factory.instantiate("board", nullptr, values)));
}

template <class T>
T& child(TableComponent& parent, const char* name) {
    return *static_cast<T*>(parent.subInstance(name));
}

void createAdapters(kestel::ComponentBase& c) {
    if (auto* w = dynamic_cast<TableComponent*>(&c)) w->createDexamAdapter(nullptr);
    for (kestel::ComponentBase* ch : c.children()) createAdapters(*ch);
}

}  // namespace

TEST(ParamTreeFlow, ValuesReachEachSubInstance) {
    const struct {
        kestel::Params values;
        int64_t devRate, busSize, plainSize;
        bool busVerbose;
        const char* plainTag;
    } cases[] = {
        {{}, 10, 4096, 0x1000, false, "none"},
        // The parent's fixed value wins over a value given for the child.
        {{{"dev.busslave.size", "7"}}, 10, 4096, 0x1000, false, "none"},
        // Intake clamps to the component's own range; the board's filter only shapes what is listed.
        {{{"dev.rate", "1000"}, {"plain.size", "0x20"}}, 100, 4096, 0x20, false, "none"},
        {{{"dev.busslave.verbose", "1"}, {"plain.tag", "t"}, {"plainX.tag", "no"}}, 10, 4096, 0x1000, true, "t"},
        {{{"rate", "3"}, {"busslave.size", "1"}}, 10, 4096, 0x1000, false, "none"},  // no such paths
    };
    for (const auto& c : cases) {
        auto board = instantiateBoard(c.values);
        ASSERT_NE(board, nullptr);
        Device& dev = child<Device>(*board, "dev");
        Leaf& bus = child<Leaf>(dev, "busslave");
        Leaf& plain = child<Leaf>(*board, "plain");
        EXPECT_EQ(dev.rate, c.devRate);
        EXPECT_EQ(bus.size, c.busSize);
        EXPECT_EQ(plain.size, c.plainSize);
        EXPECT_EQ(bus.verbose, c.busVerbose);
        EXPECT_EQ(plain.tag, c.plainTag);
        EXPECT_EQ(bus.instancePath(), "board.dev.busslave");
        EXPECT_EQ(bus.getParent(), &dev);
    }
}

TEST(ParamTreeFlow, DebuggerSeesChildrenThroughTheParentsFilters) {
    auto board = instantiateBoard({});
    createAdapters(*board);
    kestel::DexamInterfaceMap map;
    board->populateDexamMap(map, "");
    ASSERT_EQ(map.size(), 4u);
    Device& dev = child<Device>(*board, "dev");
    Leaf& bus = child<Leaf>(dev, "busslave");
    Leaf& plain = child<Leaf>(*board, "plain");
    EXPECT_EQ(map.at("board"), board->dexamAdapter());
    EXPECT_EQ(map.at("board.plain"), plain.dexamAdapter());  // unfiltered: the adapter itself
    ASSERT_NE(map.at("board.dev"), dev.dexamAdapter());       // filtered: a proxy

    auto* devView = static_cast<Dexam*>(map.at("board.dev"));
    DexamParameterInfo_t infos[4];
    uint32_t n = 0;
    ASSERT_EQ(devView->DexamGetParameters(0, 4, &n, infos), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(infos[0].id, 0x10000010u);
    EXPECT_EQ(infos[0].maxValue, 50);
    DexamParameterValue_t v{};
    v.parameterID = 0x10000010;
    v.dataType = DEXAM_PARAM_INT;
    v.intValue = 1000;
    ASSERT_EQ(devView->DexamSetParameters(1, &v, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(dev.rate, 50);  // clamped to the range the board publishes

    auto* busView = static_cast<Dexam*>(map.at("board.dev.busslave"));
    ASSERT_EQ(busView->DexamGetParameters(0, 4, &n, infos), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);  // "size" hidden
    EXPECT_STREQ(infos[0].name, "verbose");
    EXPECT_STREQ(infos[0].description, "Verbose device bus");
    EXPECT_STREQ(infos[1].name, "tag");
    EXPECT_EQ(bus.size, 4096);  // still set by the parent

    // The proxies are made once and kept.
    kestel::DexamInterfaceMap again;
    board->populateDexamMap(again, "");
    EXPECT_EQ(again.at("board.dev"), map.at("board.dev"));

    // Terminate frees them with the children's adapters they view; a second one finds none.
    ASSERT_EQ(board->parameterProxyCount(), 1u);
    auto& control = static_cast<kestel::KestelControlProtocol&>(*board->findPort("$control"));
    control.terminate();
    EXPECT_EQ(board->parameterProxyCount(), 0u);
    EXPECT_EQ(dev.dexamAdapter(), nullptr);
    control.terminate();
    EXPECT_EQ(board->parameterProxyCount(), 0u);
}

TEST(ParamTreeFlow, FactoryListMatchesTheTree) {
    TableComponentFactory factory(kBoard);
    ASSERT_EQ(factory.getNumberOfComponentDescriptions(), 4u);
    const char* prefixes[] = {"", "dev", "dev.busslave", "plain"};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(factory.getComponentDescription(i)->instancePrefix, prefixes[i]);
    const kestel::ComponentDescription* bus = factory.getComponentDescription(std::string("dev.busslave"));
    ASSERT_EQ(bus->numberOfParameters, 2u);
    EXPECT_STREQ(bus->parameterInfos[0].name, "verbose");
    EXPECT_EQ(bus->parameterInfos[0].defaultValue, 1);
    EXPECT_EQ(factory.getComponentDescription(std::string("dev"))->parameterInfos[0].minValue, 5);
}
