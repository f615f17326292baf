// The bus building blocks as sub-instance rows: each factory describes its component and
// builds it by type name.
#include "bus/bus_component_factories.h"
#include "framework/component_base.h"
#include "framework/component_catalogue.h"
#include "framework/simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct NullContext : kestel::SimulationContext {
    kestel::SimulationEngine* getSimulationEngine() override { return nullptr; }
    veyapi::CAInterface* getGlobalInterface() override { return nullptr; }
};

} // namespace

TEST(BusComponentFactories, EachDescribesAndBuildsItsComponent) {
    struct Case {
        const char* type;
        kestel::ComponentFactory* (*factory)();
        const char* version;
        const char* description;
        uint32_t parameters;
    };
    const Case cases[] = {
        {"PVBusDecoder", pv::newBusDecoderFactory, "", "", 0},
        {"PVBusSlave", pv::newBusSlaveFactory, "11.3.30", "", 0},
        {"PVBusMaster", pv::newBusMasterFactory, "", "", 0},
        {"PVBusLogger", pv::newPVBusLoggerFactory, "", "", 0},
        {"PVBusExclusiveMonitor", pv::newPVBusExclusiveMonitorFactory, "unreleased", "Global exclusive monitor", 9},
    };
    NullContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kestel::ComponentFactory* f = c.factory();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->getNumberOfComponentDescriptions(), 1u);
        const kestel::ComponentDescription* d = f->getComponentDescription(0u);
        EXPECT_STREQ(d->targetInfo->targetName, c.type);
        EXPECT_STREQ(d->targetInfo->version, c.version);
        EXPECT_STREQ(d->targetInfo->description, c.description);
        EXPECT_STREQ(d->targetInfo->componentType, "Bus");
        EXPECT_EQ(d->numberOfParameters, c.parameters);
        f->release();
        EXPECT_EQ(kestel::findComponentFactory(c.type), c.factory) << "registered under its type name";
        std::unique_ptr<kestel::ComponentBase> built(kestel::instantiateComponent(c.type, "top:x", &context, {}));
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->getName(), "x");
    }
}

TEST(BusComponentFactories, TheMonitorPublishesItsParameterTable) {
    kestel::ComponentFactory* f = pv::newPVBusExclusiveMonitorFactory();
    const kestel::ComponentDescription* d = f->getComponentDescription(0u);
    struct Expect {
        const char* name;
        int64_t def;
    };
    const Expect rows[] = {{"enable_component", 1}, {"number_of_monitors", 8}, {"log2_granule_size", 0},
                           {"shareability_domain", 3}, {"clear_on_strex_address_mismatch", 1}};
    for (const Expect& e : rows) {
        SCOPED_TRACE(e.name);
        const veyapi::DexamParameterInfo_t* found = nullptr;
        for (uint32_t i = 0; i < d->numberOfParameters; ++i)
            if (std::strcmp(d->parameterInfos[i].name, e.name) == 0) found = &d->parameterInfos[i];
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->defaultValue, e.def);
    }
    f->release();
}
