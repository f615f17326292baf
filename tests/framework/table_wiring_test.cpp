// A component wiring its unpublished ports to its children by the tables' names, driving a
// child through its class, and fixing a child's parameter from one of its own.
#include "bus/bus_component_factories.h"
#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "framework/table_component.h"
#include "tests/engine/fake_simulation.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The constructor's order matters. Fields are bound before the values are taken in, so that window
// gets filled, and the children follow, because the slave's size is taken from window. Each Miss
// is tried last, after the valid steps, so the one bad request is what stops construction.
struct Wired : TableComponent {
    enum class Miss { None, Port, Child, Class };
    uint64_t window = 0;
    pv::Device device;
    Wired(kestel::SimulationContext* sim, const TableComponentDef& def, Miss miss, const kestel::Params& values = {})
        : TableComponent("top", sim, values, def) {
        bindParameterFields(this);
        intakeParameters();
        constructSubInstances();
        requirePort("slave.device").connectTo(&device);
        if (miss == Miss::Port) requirePort("slave.devise");
        if (miss == Miss::Child) requireSubInstance<pv::BusSlave>("slav");
        // The child exists but is a BusSlave, so it is the class check that fails here, not the
        // lookup by name.
        if (miss == Miss::Class) requireSubInstance<TableComponent>("slave");
    }
};

constexpr ParameterDef kParameters[] = {
    {0x10000001, "window", veyapi::DEXAM_PARAM_INT, "Window", false, 0, 0x10000, 0x400, "",
     parameterField<&Wired::window>},
};
// Instead of a literal value, which is null, the row names the parent's parameter to take: size
// follows window.
constexpr FixedChildParameter kFixed[] = {{"size", nullptr, "window"}};
constexpr SubInstanceDef kChildren[] = {{"slave", pv::PVBusSlave_ComponentFactory, {}, kFixed}};
const ComponentDef kWired{"Wired", "1.0", "", "", kParameters, kChildren, nullptr};
const TableComponentDef kFrame{kWired, {}, {}};

} // namespace

TEST(TableWiring, UnpublishedPortsAndTypedChildrenByName) {
    kestel::FakeSimulation sim;
    // 0x20000 is above the 0x10000 limit in the parameter row, so window becomes 0x10000. The
    // fixed row then passes that on, and the 7 given for slave.size has no effect.
    Wired w(&sim, kFrame, Wired::Miss::None, {{"window", "0x20000"}, {"slave.size", "7"}});
    auto& slave = w.requireSubInstance<pv::BusSlave>("slave");
    EXPECT_EQ(slave.size(), 0x10000u) << "the child takes the parent's value, as the parent took it in";
    int reads = 0;
    // The first argument is the &reads given to bind, handed back as void*. The handler supplies
    // no data, so the test checks the count and not v.
    w.device.read.bind(&reads, [](void* n, pv::ReadTransaction) {
        ++*static_cast<int*>(n);
        return pv::Tx_Result(pv::tx::Success);
    });
    pv::BusMaster master("top.cpu");
    master.pvbus_m().connectTo(&slave.pvbus_s());
    uint32_t v = 0;
    EXPECT_TRUE(master.createTransactionGenerator()->read32(0x10, &v));
    EXPECT_EQ(reads, 1) << "the slave's device side reaches the component's unpublished port";
}

TEST(TableWiringDeathTest, AMissStopsConstruction) {
    kestel::FakeSimulation sim;
    EXPECT_EXIT(Wired(&sim, kFrame, Wired::Miss::Port), testing::ExitedWithCode(1),
                "Fatal Error: top: \"slave.devise\": child 'slave' has no port 'devise'");
    EXPECT_EXIT(Wired(&sim, kFrame, Wired::Miss::Child), testing::ExitedWithCode(1),
                "Fatal Error: top: sub-instance \"slav\": missing");
    EXPECT_EXIT(Wired(&sim, kFrame, Wired::Miss::Class), testing::ExitedWithCode(1),
                "Fatal Error: top: sub-instance \"slave\": not of the class the component drives");
}
