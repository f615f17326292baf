// The Ethernet controller component: built by its factory name, driven through its bus slave
// by a test bus master, its clock, interrupt line and debugger view.
#include "host/smsc91c111/smsc_91c111.h"

#include "framework/component_catalogue.h"
#include "tests/common/test_bus.h"
#include "tests/engine/fake_simulation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kestel::SMSC;

namespace {

std::unique_ptr<SMSC> build(kestel::FakeSimulation& sim, const kestel::Params& values) {
    return std::unique_ptr<SMSC>(
        static_cast<SMSC*>(kestel::instantiateComponent("SMSC_91C111", "top:smsc", &sim, values)));
}

}  // namespace

TEST(Smsc91c111Component, FactoryPublishesParametersWithTheHostDerivedMacDefault) {
    std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> factory(
        kestel::newSMSC_Factory(), [](kestel::ComponentFactory* f) { f->release(); });
    ASSERT_NE(factory, nullptr);
    const kestel::ComponentDescription* d = factory->getComponentDescription(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->targetInfo->targetName, "SMSC_91C111");
    ASSERT_EQ(d->numberOfParameters, 4u);
    struct Row { const char* name; int64_t min, max, def; };
    const Row rows[] = {{"enabled", 0, 1, 0}, {"mac_address", 0, 0, 0}, {"promiscuous", 0, 1, 1},
                        {"cache_size", 8192, 131072, 65536}};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(d->parameterInfos[i].id, i + 1);
        EXPECT_STREQ(d->parameterInfos[i].name, rows[i].name);
        if (i == 1) continue;
        EXPECT_EQ(d->parameterInfos[i].minValue, rows[i].min);
        EXPECT_EQ(d->parameterInfos[i].maxValue, rows[i].max);
        EXPECT_EQ(d->parameterInfos[i].defaultValue, rows[i].def);
    }
    const auto mac = kestel::smscInitialMac();
    char expected[18];
    std::snprintf(expected, sizeof expected, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    EXPECT_STREQ(d->parameterInfos[1].defaultString, expected);
    EXPECT_EQ(std::string(expected).substr(0, 12), "0a:51:c8:ef:");
}

TEST(Smsc91c111Component, PublishesItsPortTable) {
    kestel::FakeSimulation sim;
    auto smsc = build(sim, {});
    ASSERT_NE(smsc, nullptr);
    for (const char* name : {"pvbus", "clock", "intr", "eth", "state"})
        EXPECT_TRUE(smsc->publishedPorts().count(name)) << name;
    EXPECT_FALSE(smsc->publishedPorts().count("device")) << "the bus slave's side is internal";
}

TEST(Smsc91c111Component, DisabledControllerReadsZeroAndIgnoresWrites) {
    kestel::FakeSimulation sim;
    auto smsc = build(sim, {{"enabled", "false"}, {"cache_size", "8192"}});
    vp_test::TestBus bus;
    bus.attach(smsc->findPort("pvbus"));
    EXPECT_EQ(bus.read(10, 1), 0u);  // REVISION in bank 3 would read 0x3391
    EXPECT_TRUE(bus.ok);
    bus.write(14, 3, 0);
    EXPECT_TRUE(bus.ok);
    EXPECT_EQ(smsc->core().bank(), 0u);
    EXPECT_EQ(smsc->cacheSize, 65536u) << "a disabled controller takes no other parameter";
}
