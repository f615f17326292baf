// The three protection components as the frame builds them: their published parameters,
// the values taken in, a configured Dexam view, and nothing served before init.
#include "platform/idau_labeller/idau_labeller.h"
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fabrictest;

TEST(SecurityFabricFrame, EachComponentPublishesItsParametersAndTakesThemIn) {
    struct Param {
        const char* name;
        uint32_t id;
        int64_t defaultValue;
        const char* given;  // nullptr: absent
        int64_t taken;
    };
    struct Case {
        const char* type;
        std::vector<Param> params;
    };
    const Case cases[] = {
        {"Ostra_PeripheralProtectionController",
         {{"NONSEC_MASK", 0x1000002e, 0, "0x1FFFF", 0xFFFF},  // clamped to its range
          {"DISABLE_GATING", 0x10000012, 0, "maybe", 0},      // does not parse: the default
          {"PORTx_ENABLE", 0x10000023, 0xFFFF, nullptr, 0xFFFF}}},
        {"SecurityModifier",
         {{"behaviour_ns_to_s", 0x10000025, 1, "4294967298", 2},  // the low 32 bits
          {"behaviour_s_to_ns", 0x10000026, 1, nullptr, 1}}},
        {"LabellerIdauSecurity", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kestel::Params values;
        for (const Param& p : c.params)
            if (p.given) values.set(p.name, p.given);
        kestel::FakeSimulation sim;
        testing::internal::CaptureStdout();
        std::unique_ptr<TableComponent> component(
            static_cast<TableComponent*>(kestel::instantiateComponent(c.type, "top:dut", &sim, values)));
        testing::internal::GetCapturedStdout();
        ASSERT_NE(component, nullptr);
        const auto& published = component->parameterDescriptions();
        ASSERT_EQ(published.size(), c.params.size());
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const Param& p = c.params[i];
            SCOPED_TRACE(p.name);
            EXPECT_STREQ(published[i].name, p.name);
            EXPECT_EQ(published[i].id, p.id);
            EXPECT_EQ(published[i].defaultValue, p.defaultValue);
            EXPECT_FALSE(published[i].isRunTime);
            int64_t v = -1;
            ASSERT_EQ(component->parameter_read_func(p.id, &v), veyapi::DEXAM_STATUS_OK);
            EXPECT_EQ(v, p.taken);
        }
        EXPECT_EQ(component->getProperty("version"), "11.3.30");
        control(*component).configure({});
        EXPECT_NE(component->dexamAdapter(), nullptr);
        control(*component).init();
        int64_t one = 1;
        for (const Param& p : c.params)
            EXPECT_EQ(component->parameter_write_func(p.id, &one), veyapi::DEXAM_STATUS_IllegalArgument)
                << p.name << " is not a run-time parameter";
        control(*component).terminate();
        EXPECT_EQ(component->dexamAdapter(), nullptr);
    }
}

TEST(SecurityFabricFrame, TheLabellerRefusesAccessesBeforeInit) {
    kestel::FakeSimulation sim;
    BusMapSingleton::instance().forgetTopology();
    std::unique_ptr<TableComponent> labeller(
        static_cast<TableComponent*>(kestel::instantiateComponent("LabellerIdauSecurity", "top:lab", &sim, {})));
    RecordingMemory memory;
    ContextMaster master;
    master.bus.pvbus_m().connectTo(labeller->findPort("pvbus_s"));
    labeller->findPort("pvbus_m")->connectTo(&memory.pvbus_s);
    uint32_t v = 0;
    EXPECT_FALSE(master.read32(0x1000, attrs(true, false), &v).isOK());
    control(*labeller).init();
    EXPECT_TRUE(master.read32(0x1000, attrs(true, false), &v).isOK()) << "the refusal was not kept";
    EXPECT_EQ(memory.log.size(), 1u);
}
