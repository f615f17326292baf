// Run control of an instantiated platform from other threads, in each of the
// engine's three event modes.
#include "tests/engine/engine_platform.h"

#include <algorithm>
#include <set>
#include <thread>

using namespace engine_test;

namespace {

class RunnableProbe : public kestel::Runnable {
public:
    void run() override { thread = kestel::currentThreadId(); ++runs; }
    std::atomic<unsigned> thread{0};
    std::atomic<int> runs{0};
};

// Takes the bounds of runs asked for with runIfStopped: how many, and the last one's count.
class BoundProbe : public kestel::RunBound::Taker {
public:
    void takeBound(uint64_t n, bool) override {
        count = n;
        ++taken;
    }
    std::atomic<uint64_t> count{0};
    std::atomic<int> taken{0};
};

class EngineModes : public ::testing::TestWithParam<Mode> {};

TEST_P(EngineModes, RunsAndStopsFromAnotherThreadWithModeChangeNotices) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    EXPECT_EQ(p.adapter.getExecMode(), veyapi::DEXAM_EXECMODE_Stop);

    // In single-threaded mode the run happens inside the poster's call.
    std::thread poster([&] { EXPECT_EQ(p.adapter.run(), veyapi::DEXAM_STATUS_OK); });
    ASSERT_TRUE(p.adapter.waitFor("run"));
    EXPECT_EQ(p.adapter.getExecMode(), veyapi::DEXAM_EXECMODE_Run);
    ASSERT_TRUE(p.adapter.stopRun(0));
    poster.join();
    EXPECT_EQ(p.adapter.getExecMode(), veyapi::DEXAM_EXECMODE_Stop);
    EXPECT_EQ(p.adapter.notices(), (std::vector<std::string>{"run", "stop"}));

    // A stop of a stopped simulation sends no further notice.
    p.adapter.stop();
    EXPECT_EQ(p.adapter.count("stop"), 1);
}

TEST_P(EngineModes, StepsRunTheStepBehaviourOnTheSimulationThread) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    std::thread poster([&] { p.adapter.stepCycle(25); });
    ASSERT_TRUE(p.adapter.waitFor("stop"));
    poster.join();
    EXPECT_EQ(platformLog().steps.load(), 25);
    EXPECT_EQ(p.adapter.notices(), (std::vector<std::string>{"run", "stop"}));

    // Zero steps still tell the debuggers that the simulation ran and stopped.
    std::thread zero([&] { p.adapter.stepCycle(0); });
    ASSERT_TRUE(p.adapter.waitFor("stop", 2));
    zero.join();
    EXPECT_EQ(platformLog().steps.load(), 25);
    EXPECT_EQ(p.adapter.count("run"), 2);
}

TEST_P(EngineModes, ResetOfARunningSimulationStopsItFirst) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    std::thread poster([&] { p.adapter.run(); });
    ASSERT_TRUE(p.adapter.waitFor("run"));
    // The reset's own stop may come before the run has entered the scheduler.
    std::thread resetter([&] { EXPECT_EQ(p.adapter.reset(3), veyapi::DEXAM_STATUS_OK); });
    while (!p.adapter.waitFor("reset(3)", 1, 10ms)) p.adapter.stop();
    resetter.join();
    poster.join();
    const std::vector<std::string> n = p.adapter.notices();
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(n[0], "run");
    EXPECT_EQ(n[1], "stop");
    // After the reset, a stop notice whatever the mode was.
    EXPECT_EQ(n[n.size() - 2], "reset(3)");
    EXPECT_EQ(n.back(), "stop");
    const std::vector<std::string> calls = platformLog().take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cpu.reset(3)"), calls.end());
}

TEST_P(EngineModes, RunRunnableRunsOnTheSimulationThread) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    RunnableProbe probe;
    std::thread client([&] {
        EXPECT_EQ(p.adapter.runRunnable(&probe), veyapi::DEXAM_STATUS_OK);
        EXPECT_EQ(probe.runs.load(), 1);
        if (GetParam() == Mode::SingleThreaded) {
            EXPECT_EQ(probe.thread.load(), kestel::currentThreadId());
        } else {
            EXPECT_NE(probe.thread.load(), kestel::currentThreadId());
        }
    });
    client.join();

    // A step records the simulation thread: the runnable ran there too.
    std::thread stepper([&] { p.adapter.stepCycle(1); });
    ASSERT_TRUE(p.adapter.waitFor("stop"));
    stepper.join();
    if (GetParam() != Mode::SingleThreaded) {
        EXPECT_EQ(probe.thread.load(), platformLog().lastThread.load());
    }
}

TEST_P(EngineModes, LockSimStateWaitsForTheRunToPauseAndHoldsSimulationWork) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    // Single-threaded, the run and the step happen inside their posters' calls.
    std::thread runner([&] { p.adapter.run(); });
    ASSERT_TRUE(p.adapter.waitFor("run"));
    while (platformLog().wakeups.load() == 0) std::this_thread::sleep_for(1ms);
    // Locked during a run, simulated time stands still until the release.
    EXPECT_NE(p.adapter.lockSimState(), nullptr);
    const int held = platformLog().wakeups.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(platformLog().wakeups.load(), held);
    p.adapter.releaseSimState();
    ASSERT_TRUE(p.adapter.stopRun(0));
    runner.join();

    // Locked while stopped, a step posted meanwhile waits for the holder.
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        EXPECT_NE(p.adapter.lockSimState(), nullptr);
        locked = true;
        while (!release) std::this_thread::sleep_for(1ms);
        p.adapter.releaseSimState();
    });
    while (!locked) std::this_thread::sleep_for(1ms);
    std::thread stepper([&] { p.adapter.stepCycle(1); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(platformLog().steps.load(), 0);
    release = true;
    holder.join();
    EXPECT_TRUE(p.adapter.waitFor("stop", 2));
    stepper.join();
    EXPECT_EQ(platformLog().steps.load(), 1);
}

TEST_P(EngineModes, ReleaseDuringARunEndsTheSimulation) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    std::thread poster([&] { p.adapter.run(); });
    ASSERT_TRUE(p.adapter.waitFor("run"));
    std::thread releaser([&] { p.simulation->Release(true); });
    // The release's stop can reach the scheduler before the run is inside it.
    while (!p.adapter.waitFor("stop", 1, 10ms)) p.adapter.stop();
    releaser.join();
    poster.join();
    EXPECT_EQ(p.simulation->GetTarget(1), nullptr);
    const std::vector<std::string> calls = platformLog().take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cpu.terminate"), calls.end());
    const std::vector<std::string> lines = p.client.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutdown"), 1);
    // Anything posted after the end is dropped, also when the poster waits.
    EXPECT_EQ(p.adapter.reset(0), veyapi::DEXAM_STATUS_OK);
}

TEST_P(EngineModes, ConcurrentPostersKeepTheirOwnArgumentsAndCompletion) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    constexpr int kPosters = 8;
    // A connector settles its call path on its first call; do that before the threads share it.
    p.adapter.reset(99);
    std::vector<std::thread> posters;
    std::atomic<int> early{0};
    for (int i = 0; i < kPosters; ++i)
        posters.emplace_back([&, i] {
            p.adapter.reset(100 + i);
            // Released only once this poster's own reset has run.
            if (p.adapter.count("reset(" + std::to_string(100 + i) + ")") != 1) ++early;
        });
    for (auto& t : posters) t.join();
    EXPECT_EQ(early.load(), 0);
    std::multiset<std::string> seen;
    for (const std::string& n : p.adapter.notices())
        if (n.rfind("reset(1", 0) == 0) seen.insert(n);
    std::multiset<std::string> expected;
    for (int i = 0; i < kPosters; ++i) expected.insert("reset(" + std::to_string(100 + i) + ")");
    EXPECT_EQ(seen, expected);
}

TEST_P(EngineModes, RunRunnableFromTheSimulationThreadRunsBeforeItReturns) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    RunnableProbe probe;
    std::atomic<bool> ranInside{false};
    platformLog().stepHook = [&](int) {
        EXPECT_EQ(p.adapter.runRunnable(&probe), veyapi::DEXAM_STATUS_OK);
        ranInside = probe.runs.load() == 1;
    };
    std::thread stepper([&] { p.adapter.stepCycle(1); });
    ASSERT_TRUE(p.adapter.waitFor("stop"));
    stepper.join();
    EXPECT_TRUE(ranInside.load());
    EXPECT_EQ(probe.thread.load(), platformLog().lastThread.load());
}

// runIfStopped starts a run only when none is under way or queued, and its bound is taken
// before that run begins.
TEST_P(EngineModes, RunIfStoppedRefusesWhileARunIsUnderWayOrOnItsWay) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    BoundProbe probe;
    const kestel::RunBound bound{&probe, 7, false};
    if (GetParam() != Mode::SingleThreaded) {
        // The simulation thread is held while a plain run waits in the queue behind it.
        struct Hold : kestel::Runnable {
            std::atomic<bool> entered{false}, release{false};
            void run() override {
                entered = true;
                while (!release) std::this_thread::sleep_for(1ms);
            }
        } hold;
        std::thread holder([&] { p.adapter.runRunnable(&hold); });
        while (!hold.entered) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(p.adapter.run(), veyapi::DEXAM_STATUS_OK);
        EXPECT_EQ(p.adapter.getExecMode(), veyapi::DEXAM_EXECMODE_Stop);
        EXPECT_EQ(p.adapter.runIfStopped(bound), veyapi::DEXAM_STATUS_TargetBusy);
        hold.release = true;
        holder.join();
        ASSERT_TRUE(p.adapter.waitFor("run"));
        EXPECT_EQ(p.adapter.runIfStopped(bound), veyapi::DEXAM_STATUS_TargetBusy);
        ASSERT_TRUE(p.adapter.stopRun(0));
        EXPECT_EQ(probe.taken.load(), 0);
    }
    const int runs = p.adapter.count("run"), stops = p.adapter.count("stop");
    std::atomic<int> takenBeforeRun{-1};
    std::thread poster([&] {
        EXPECT_EQ(p.adapter.runIfStopped(bound), veyapi::DEXAM_STATUS_OK);
    });
    ASSERT_TRUE(p.adapter.waitFor("run", runs + 1));
    takenBeforeRun = probe.taken.load();
    EXPECT_EQ(p.adapter.runIfStopped(bound), veyapi::DEXAM_STATUS_TargetBusy);
    ASSERT_TRUE(p.adapter.stopRun(stops));
    poster.join();
    EXPECT_EQ(takenBeforeRun.load(), 1);
    EXPECT_EQ(probe.taken.load(), 1);
    EXPECT_EQ(probe.count.load(), 7u);
}

TEST_P(EngineModes, SimulationSideRequestsStopShutDownAndKill) {
    Platform p(GetParam());
    ASSERT_NE(p.simulation, nullptr);
    kestel::SimExecutionControlProtocolWright sim;
    sim.connectTo(&p.engine->simExecPort());
    veyapi::CAInterface* global = sim.getGlobalInterface();
    ASSERT_NE(global, nullptr);
    EXPECT_NE(global->ObtainInterface("kestel.ComponentRegistry", 0, nullptr), nullptr);

    // A stop from the simulation side ends a run like a debugger's.
    std::thread runner([&] { p.adapter.run(); });
    ASSERT_TRUE(p.adapter.waitFor("run"));
    while (!p.adapter.waitFor("stop", 1, 10ms)) sim.stop();
    runner.join();

    // Without tracing a simulation message goes nowhere; shutdown and quit tell the clients once.
    testing::internal::CaptureStdout();
    sim.simMessage("dropped");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    sim.simShutdown();
    p.engine->systemControlPort().quit();
    p.adapter.reset(0); // waits behind the shutdown notices
    std::vector<std::string> lines = p.client.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutdown"), 1);

    // Killed: the tree is gone and later requests are ignored.
    std::thread killer([&] { sim.simKilled(); });
    killer.join();
    EXPECT_EQ(p.simulation->GetTarget(0), nullptr);
    EXPECT_EQ(p.adapter.reset(0), veyapi::DEXAM_STATUS_OK);
    const std::vector<std::string> calls = platformLog().take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cpu.terminate"), 1);
}

INSTANTIATE_TEST_SUITE_P(AllModes, EngineModes,
                         ::testing::Values(Mode::SchedulerLoop, Mode::BuiltInLoop, Mode::SingleThreaded),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(modeName(info.param)); });

TEST(EngineBuiltInLoop, RunRunnableWhileRunningIsRefusedAsBusy) {
    Platform p(Mode::BuiltInLoop);
    ASSERT_NE(p.simulation, nullptr);
    p.adapter.run();
    ASSERT_TRUE(p.adapter.waitFor("run"));
    RunnableProbe probe;
    EXPECT_EQ(p.adapter.runRunnable(&probe), veyapi::DEXAM_STATUS_TargetBusy);
    EXPECT_EQ(probe.runs.load(), 0);
    ASSERT_TRUE(p.adapter.stopRun(0));
}

TEST(EngineSchedulerLoop, RunRunnableWhileRunningRunsInsideTheRun) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    p.adapter.run();
    ASSERT_TRUE(p.adapter.waitFor("run"));
    RunnableProbe probe;
    EXPECT_EQ(p.adapter.runRunnable(&probe), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(p.adapter.getExecMode(), veyapi::DEXAM_EXECMODE_Run);
    ASSERT_TRUE(p.adapter.stopRun(0));
}

// A run runIfStopped lets in behind a stop comes after the run that stop ends, and its bound goes
// with it: it is taken on the simulation thread as that run begins, after the stop notice of the
// run before, so that neither the run being stopped nor another run asked for meets it. Each of
// two such runs takes its own.
TEST(EngineSchedulerLoop, ARunAskedForBehindAStopTakesItsBoundWithIt) {
    Platform p(Mode::SchedulerLoop);
    ASSERT_NE(p.simulation, nullptr);
    struct Taken {
        uint64_t count;
        bool inCycles;
        std::vector<std::string> seen;
        unsigned thread;
    };
    struct Taker : kestel::RunBound::Taker {
        Adapter& adapter;
        std::vector<Taken> taken;
        explicit Taker(Adapter& a) : adapter(a) {}
        void takeBound(uint64_t count, bool inCycles) override {
            taken.push_back({count, inCycles, adapter.notices(), kestel::currentThreadId()});
        }
    } taker(p.adapter);
    p.adapter.run();
    ASSERT_TRUE(p.adapter.waitFor("run"));
    p.adapter.stop();
    EXPECT_EQ(p.adapter.runIfStopped({&taker, 1, false}), veyapi::DEXAM_STATUS_OK);
    p.adapter.stop();
    EXPECT_EQ(p.adapter.runIfStopped({&taker, 2, true}), veyapi::DEXAM_STATUS_OK);
    ASSERT_TRUE(p.adapter.waitFor("run", 3));
    ASSERT_EQ(taker.taken.size(), 2u);
    EXPECT_EQ(taker.taken[0].count, 1u);
    EXPECT_FALSE(taker.taken[0].inCycles);
    EXPECT_EQ(taker.taken[0].seen, (std::vector<std::string>{"run", "stop"}));
    EXPECT_EQ(taker.taken[1].count, 2u);
    EXPECT_TRUE(taker.taken[1].inCycles);
    EXPECT_EQ(taker.taken[1].seen, (std::vector<std::string>{"run", "stop", "run", "stop"}));
    EXPECT_NE(taker.taken[0].thread, kestel::currentThreadId());
    // No stop queued behind the last run: one asked for now finds it busy.
    EXPECT_EQ(p.adapter.runIfStopped({&taker, 3, false}), veyapi::DEXAM_STATUS_TargetBusy);
    ASSERT_TRUE(p.adapter.stopRun(2));
    EXPECT_EQ(taker.taken.size(), 2u);
}

} // namespace
