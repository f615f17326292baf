#include "engine/component_with_scheduler_access.h"
#include "engine/standalone_scheduler_control_interface.h"
#include "framework/component_registry.h"
#include "fake_simulation.h"
#include "scheduler_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <memory>
#include <string>

using namespace kestel;
using sched_test::Hz;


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
    noScheduler.components.removeComponent("scheduler");
    FakeSimulation emptyScheduler;
    veyapi::CAInterfaceRegistry bare("bare");
    emptyScheduler.components.registerComponent("scheduler", &bare);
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
    // No ticks are none at any frequency, an infinite or undefined one included.
    for (double f : {1e6, 0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(scaledTicks(0, f, s), 0u) << f;
    EXPECT_EQ(scaledTicks(1, std::numeric_limits<double>::infinity(), s), UINT64_MAX);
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

namespace {

// Named streams held in memory.
class MemoryStreams : public cp::StreamInterface {
public:
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t openStream(const char* name, int32_t mode) override {
        if (mode == 0 && !files.count(name)) return kInvalidHandle;
        if (mode == 1) files[name].clear();
        open.push_back({name, 0});
        return static_cast<uint32_t>(open.size() - 1);
    }
    void closeStream(uint32_t) override {}
    int32_t readBuf(uint32_t h, void* buffer, uint32_t count) override {
        auto& [name, pos] = open.at(h);
        const std::string& data = files[name];
        const size_t n = std::min<size_t>(count, data.size() - pos);
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return static_cast<int32_t>(n);
    }
    int32_t writeBuf(uint32_t h, const void* buffer, uint32_t count) override {
        files[open.at(h).first].append(static_cast<const char*>(buffer), count);
        return static_cast<int32_t>(count);
    }
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, size_t>> open;
};

} // namespace

// Timers armed before a restore (the devices' own, restored just before the clock) keep the
// time they had left: they do not all fall due at the restored instant.
TEST(SchedulerCheckpoint, ArmedTimersKeepTheirRemainingTimeAcrossARestore) {
    MemoryStreams streams;
    {
        veyapi::CAInterfaceRegistry checkpoints("checkpoints");
        StandaloneSchedulerControlInterface control(nullptr, &checkpoints);
        sched_test::FnTimerCallback cb([] { return uint64_t{0}; });
        std::unique_ptr<v0_scheduler::Timer> t(control.scheduler().newTimer("t", &cb));
        t->schedule(5000);
        control.scheduler().go();
        auto* cpi = static_cast<cp::CheckpointInterface*>(checkpoints.ObtainInterface("CheckpointInterface0", 0, nullptr));
        ASSERT_TRUE(cpi->save(&streams));
    }
    veyapi::CAInterfaceRegistry checkpoints("checkpoints");
    StandaloneSchedulerControlInterface control(nullptr, &checkpoints);
    StandaloneScheduler& s = control.scheduler();
    std::vector<uint64_t> fired;
    sched_test::FnTimerCallback early([&] { fired.push_back(s.currentTime()); return uint64_t{0}; });
    sched_test::FnTimerCallback late([&] { fired.push_back(s.currentTime()); return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> a(s.newTimer("a", &early)), b(s.newTimer("b", &late));
    a->schedule(100);
    b->schedule(300);
    auto* cpi = static_cast<cp::CheckpointInterface*>(checkpoints.ObtainInterface("CheckpointInterface0", 0, nullptr));
    ASSERT_TRUE(cpi->restore(&streams));
    EXPECT_EQ(s.currentTime(), 5000u);
    EXPECT_EQ(a->remainingTicks(), 100u);
    s.go();
    EXPECT_EQ(fired, (std::vector<uint64_t>{5100, 5300}));
}

TEST(SchedulerCheckpoint, SavesAndRestoresTimeRateQuantumAndLatency) {
    veyapi::CAInterfaceRegistry checkpoints("checkpoints");
    StandaloneSchedulerControlInterface control(nullptr, &checkpoints);
    auto* cpi = static_cast<cp::CheckpointInterface*>(checkpoints.ObtainInterface("CheckpointInterface0", 0, nullptr));
    ASSERT_NE(cpi, nullptr);
    StandaloneScheduler& s = control.scheduler();
    sched_test::FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("t", &cb));
    t->schedule(12345);
    s.go();
    s.setSimulatedTimeResolution(1.0 / 3e9);
    s.setGlobalQuantum(777);
    s.setMinSyncLatency(11);

    MemoryStreams streams;
    ASSERT_TRUE(cpi->save(&streams));
    ASSERT_EQ(streams.files.count("root"), 1u);
    EXPECT_NE(streams.files["root"].find("\"scheduler\""), std::string::npos);
    EXPECT_NE(streams.files["root"].find("\"monotonic_clock\""), std::string::npos);

    s.setGlobalQuantum(1);
    s.setMinSyncLatency(2);
    s.setSimulatedTimeResolution(1e-6);
    ASSERT_TRUE(cpi->restore(&streams));
    EXPECT_EQ(s.currentTime(), 12345u);
    EXPECT_EQ(s.globalQuantum(), 777u);
    EXPECT_EQ(s.minSyncLatency(), 11u);
    EXPECT_EQ(s.simulatedTimeResolution(), 1.0 / 3e9) << "the rate comes back exactly";

    // A damaged rate is refused and leaves the scheduler as it was: a period that is not
    // positive, or not the saved frequency's inverse. One rounded to six digits is that still.
    std::string& doc = streams.files["root"];
    const size_t at = doc.find("\"monotonic_clock_period\"");
    ASSERT_NE(at, std::string::npos);
    const size_t valueStart = doc.find(':', at) + 1;
    struct Period {
        const char* text;
        bool taken;
    };
    for (const Period& p : {Period{"0", false}, Period{"1e300", false}, Period{"3.3334e-10", false},
                            Period{"3.33333e-10", true}}) {
        SCOPED_TRACE(p.text);
        doc.replace(valueStart, doc.find_first_of(",}\n", valueStart) - valueStart, std::string(" ") + p.text);
        s.setGlobalQuantum(5);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(cpi->restore(&streams), p.taken);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.globalQuantum(), p.taken ? 777u : 5u);
        EXPECT_EQ(s.simulatedTimeResolution(), p.taken ? 3.33333e-10 : 1.0 / 3e9);
    }
}
