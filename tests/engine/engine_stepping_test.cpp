// Stepping: a top component that asks to be run one step at a time, and the
// posted events a long step sequence lets in.
#include "tests/engine/engine_platform.h"

#include <thread>

using namespace engine_test;

namespace {

using Extra = std::vector<std::pair<std::string, std::string>>;

TEST(EngineSingleStepped, OnlyTheExactAnswerOneCounts) {
    const struct {
        const char* answer;
        bool singleStepped;
    } rows[] = {{"1", true}, {"1 ", false}, {"01", false}, {"0", false}, {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("answer '") + row.answer + "'");
        Platform p(Mode::SchedulerLoop, {}, Platform::kAllFlags, Extra{{"single_stepped_answer", row.answer}});
        ASSERT_NE(p.simulation, nullptr);
        EXPECT_EQ(p.engine->isSingleStepped(), row.singleStepped);
        EXPECT_EQ(p.adapter.getSystemProperty("is_single_stepped"), row.answer);
    }
}

class SingleSteppedModes : public ::testing::TestWithParam<Mode> {};

TEST_P(SingleSteppedModes, ARunStepsUntilStoppedAndLockSimStateEndsIt) {
    Platform p(GetParam(), {}, Platform::kAllFlags, Extra{{"single_stepped_answer", "1"}});
    ASSERT_NE(p.simulation, nullptr);
    ASSERT_TRUE(p.engine->isSingleStepped());

    // A run of a single-stepped top component is a loop of steps, not a scheduler run.
    std::thread poster([&] { p.adapter.run(); });
    ASSERT_TRUE(p.adapter.waitFor("run"));
    while (platformLog().steps.load() < 3) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(p.adapter.stopRun(0));
    poster.join();
    const int afterStop = platformLog().steps.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platformLog().steps.load(), afterStop);

    // lockSimState asks the step loop itself to end.
    std::thread again([&] { p.adapter.run(); });
    ASSERT_TRUE(p.adapter.waitFor("run", 2));
    EXPECT_NE(p.adapter.lockSimState(), nullptr);
    const int held = platformLog().steps.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platformLog().steps.load(), held);
    p.adapter.releaseSimState();
    again.join();
    EXPECT_TRUE(p.adapter.waitFor("stop", 2));
}

INSTANTIATE_TEST_SUITE_P(AllModes, SingleSteppedModes,
                         ::testing::Values(Mode::SchedulerLoop, Mode::BuiltInLoop, Mode::SingleThreaded),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(modeName(info.param)); });

// Records the step count at which the simulation thread ran it.
class StepMarker : public KestelAsyncEvent {
public:
    explicit StepMarker(std::vector<int>& seen) : KestelAsyncEvent(false), seen_(seen) {}

protected:
    bool action() override {
        seen_.push_back(platformLog().steps.load());
        return false;
    }

private:
    std::vector<int>& seen_;
};

TEST(EngineStepping, LongStepSequencesLetPostedEventsInEveryTenThousandSteps) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    std::vector<int> seen; // written and read on the simulation thread until the steps end
    platformLog().stepHook = [&](int step) {
        if (step == 1 || step == 10002) p.engine->schedulerControl()->pushAsyncEvent(new StepMarker(seen));
    };
    p.adapter.stepCycle(25000);
    ASSERT_TRUE(p.adapter.waitFor("stop"));
    EXPECT_EQ(platformLog().steps.load(), 25000);
    // The reset waits for the simulation thread, so `seen` is settled after it.
    p.adapter.reset(0);
    EXPECT_EQ(seen, (std::vector<int>{10001, 20001}));
}

} // namespace
