#include "engine/component_with_scheduler_access.h"
#include "engine/standalone_scheduler_control_interface.h"
#include "framework/component_registry.h"
#include "fake_simulation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace kestel;

namespace {

struct Hz : v0_scheduler::FrequencySource {
    explicit Hz(double f) : f(f) {}
    const char* name() const override { return "clock"; }
    void addFrequencyObserver(v0_scheduler::FrequencyObserver*) override {}
    void removeFrequencyObserver(v0_scheduler::FrequencyObserver*) override {}
    double getFrequency() const override { return f; }
    double f;
};

} // namespace

TEST(SchedulerControlInterface, PublishesTheSchedulerAndItsViews) {
    FakeSimulation sim;
    StandaloneScheduler& s = sim.control->scheduler();
    veyapi::CAInterface* published = sim.components.lookupComponent("scheduler");
    ASSERT_NE(published, nullptr);
    struct Case {
        const char* name;
        uint32_t minRevision;
        veyapi::CAInterface* expected;
        uint32_t revision;
    };
    const Case cases[] = {
        {"veyapi.CAInterface", 0, published, 0},
        {"kestel.SchedulerInterfaceForComponents", 1,
         static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(&s), 1},
        {"kestel.SchedulerInterfaceForComponents", 2, nullptr, 0},
        {"kestel.SchedulerTestInterface", 0, static_cast<SchedulerTestInterface*>(&s), 0},
        {"kestel.SchedulerControlInterface", 0, sim.control.get(), 0},
        {"veyapi.CAInterfaceRegistry", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " rev " + std::to_string(c.minRevision));
        uint32_t actual = 99;
        EXPECT_EQ(published->ObtainInterface(c.name, c.minRevision, &actual), c.expected);
        EXPECT_EQ(sim.control->ObtainInterface(c.name, c.minRevision, nullptr), c.expected);
        if (c.expected) {
            EXPECT_EQ(actual, c.revision);
        }
    }
    // The scheduler forwards its own look-ups to the registry it was created with.
    EXPECT_EQ(s.ObtainInterface("kestel.SchedulerControlInterface", 0, nullptr), sim.control.get());
}

TEST(SchedulerControlInterface, ReportsWhenTheSchedulerCannotBePublished) {
    testing::internal::CaptureStdout();
    { StandaloneSchedulerControlInterface alone(nullptr, nullptr); }
    { FakeSimulation noComponents(false); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "StandaloneSchedulerControlInterface::StandaloneSchedulerControlInterface(): global interface registry "
              "not available: not registering scheduler component!\n"
              "StandaloneSchedulerControlInterface::StandaloneSchedulerControlInterface(): cannot get hold of global "
              "ComponentRegistry: not registering scheduler component!\n");
}

TEST(SchedulerAccess, LookUpReportsTheFirstStepThatFails) {
    struct NoGlobal : SimulationContext {
        SimulationEngine* getSimulationEngine() override { return nullptr; }
        veyapi::CAInterface* getGlobalInterface() override { return nullptr; }
    } noGlobal;
    FakeSimulation noComponents(false);
    FakeSimulation noScheduler;
    noScheduler.components.entries.clear();
    FakeSimulation emptyScheduler;
    veyapi::CAInterfaceRegistry bare("bare");
    emptyScheduler.components.entries["scheduler"] = &bare;
    FakeSimulation good;

    struct Case {
        SimulationContext* context;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "simulation context may not be NULL!"},
        {&noGlobal, "global interface registry not available!"},
        {&noComponents, "global component registry not available!"},
        {&noScheduler, "global 'scheduler' component not available!"},
        {&emptyScheduler, "SchedulerInterfaceForComponents not available!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStdout();
        EXPECT_EQ(getSchedulerInterface(c.context, "Caller::Caller", "top.timer"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("Fatal internal error: Caller::Caller(instance=top.timer): ") + c.message + "\n");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(getSchedulerInterface(&good, "Caller::Caller", "top.timer"),
              static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(&good.control->scheduler()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SchedulerAccess, TickConversionsRoundToNearest) {
    FakeSimulation sim;
    auto* s = static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(&sim.control->scheduler());
    Hz mhz(1e6), zero(0.0);
    EXPECT_EQ(convertTicksRounded(1000, &mhz, s), 1000000000u);
    EXPECT_EQ(convertTicksRounded(0, &mhz, s), 0u);
    EXPECT_EQ(convertTicksRounded(5, &zero, s), 0u);
    EXPECT_EQ(convertTicksRounded(5, nullptr, s), 0u);
    EXPECT_EQ(scaledTicks(1000000000, 1e6, s), 1000u);
    EXPECT_EQ(scaledTicks(1499999, 1e6, s), 1u);   // 1.499999 clock ticks
    EXPECT_EQ(scaledTicks(1500000, 1e6, s), 2u);   // halves go up
    EXPECT_EQ(secondsToTicks(1e-9, &sim), 1000u);
}

TEST(SchedulerAccess, SecondsToTicksNeverUsesASchedulerThatIsGone) {
    EXPECT_EQ(secondsToTicks(1.0, nullptr), 0u) << "no scheduler found yet";
    {
        FakeSimulation first;
        EXPECT_EQ(secondsToTicks(1e-6, &first), 1000000u);
        EXPECT_EQ(secondsToTicks(1e-6, nullptr), 1000000u) << "remembered for callers without a context";
    }
    EXPECT_EQ(secondsToTicks(1e-6, nullptr), 0u) << "the remembered scheduler went with its simulation";
    FakeSimulation second;
    second.control->scheduler().setSimulatedTimeResolution(1e-9);
    EXPECT_EQ(secondsToTicks(1e-6, &second), 1000u);
    FakeSimulation third;
    EXPECT_EQ(secondsToTicks(1e-6, &third), 1000000u) << "each context gets its own scheduler";
}
