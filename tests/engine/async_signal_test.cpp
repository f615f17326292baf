#include "engine/async_signal.h"
#include "fake_simulation.h"
#include "scheduler_fixtures.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestel;

namespace {

// A model that raises the signal from its own host thread and counts the calls back.
struct Model {
    explicit Model(AsyncSignal& sig) {
        control.connectTo(sig.findPort("async_control"));
        sig.findPort("async_callback")->connectTo(&callback);
        callback.signal.bindMember<&Model::signalled>(this);
    }
    void signalled() {
        ++calls;
        threadOfLastCall = std::this_thread::get_id();
    }
    AsyncControl control;  // calls into the signal
    AsyncCallback callback; // implemented here
    int calls = 0;
    std::thread::id threadOfLastCall;
};

// Runs the simulation until its posted callbacks have had their pass.
void runOnePass(StandaloneScheduler& s) {
    sched_test::FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("pass", &cb));
    t->schedule(1);
    s.go();
}

} // namespace

TEST(AsyncSignal, SignalsFromAnotherThreadRunOnceEachOnTheSimulationThread) {
    FakeSimulation sim;
    AsyncSignal sig("top:updateCallback", &sim);
    Model model(sig);
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) model.control.signal();
    });
    other.join();
    EXPECT_EQ(model.calls, 0) << "posting does not run anything by itself";
    runOnePass(sim.control->scheduler());
    EXPECT_EQ(model.calls, 3);
    EXPECT_EQ(model.threadOfLastCall, std::this_thread::get_id());
    runOnePass(sim.control->scheduler());
    EXPECT_EQ(model.calls, 3) << "each occurrence runs once";
}

TEST(AsyncSignal, DestroyedSignalRunsNothingAndUnconnectedCallbackIsHarmless) {
    FakeSimulation sim;
    auto sig = std::make_unique<AsyncSignal>("top:sig", &sim);
    {
        Model model(*sig);
        model.control.signal();
        model.control.signal();
        model.control.disconnectAll();
        model.callback.disconnectAll();
        sig.reset(); // withdraws both occurrences
        runOnePass(sim.control->scheduler());
        EXPECT_EQ(model.calls, 0);
    }
    AsyncSignal lone("top:lone", &sim);
    AsyncControl control;
    control.connectTo(lone.findPort("async_control"));
    control.signal();
    runOnePass(sim.control->scheduler()); // the do-nothing default answers
    SUCCEED();
}

TEST(AsyncSignal, WithoutASchedulerTheSignalIsInert) {
    testing::internal::CaptureStdout();
    AsyncSignal sig("top:nosched", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Fatal internal error: ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(instance=top:nosched): "
              "simulation context may not be NULL!\n");
    AsyncControl control;
    control.connectTo(sig.findPort("async_control"));
    control.signal();
}
