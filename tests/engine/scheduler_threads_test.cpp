#include "scheduler_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace sched_test;

TEST(SchedulerThreads, ThreadsWaitingOnTimeWakeInExpiryThenWaitOrder) {
    StandaloneScheduler s(nullptr);
    Log log;
    auto body = [&](const std::string& name, std::vector<uint64_t> waits) {
        return [&, name, waits] {
            log.add(name + " starts@" + std::to_string(s.currentTime()));
            for (uint64_t w : waits) {
                s.wait(w);
                log.add(name + "@" + std::to_string(s.currentTime()));
            }
        };
    };
    TestThread a(s, "a", body("a", {10, 10}));
    TestThread b(s, "b", body("b", {20}));
    TestThread c(s, "c", body("c", {10, 5}));
    a.thread->start(); // runs at once, up to its first wait
    log.add("spawner continues");
    b.thread->start();
    c.thread->start();
    EXPECT_FALSE(s.go());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a starts@0", "spawner continues", "b starts@0", "c starts@0",
                                                   "a@10", "c@10", "c@15", "b@20", "a@20"}))
        << "b's wait for 20 began before a's second wait for the same instant";
}

TEST(SchedulerThreads, NotifyWakesWaitersInWaitOrderAfterTheThreadsAlreadyReady) {
    StandaloneScheduler s(nullptr);
    Log log;
    std::unique_ptr<v0_scheduler::ThreadSignal> sig(s.newThreadSignal("sig"));
    sig->notify(); // no waiter: nothing is remembered
    auto waiter = [&](const std::string& n) {
        return [&, n] {
            s.waitForSignal(sig.get());
            log.add(n + " woken@" + std::to_string(s.currentTime()));
        };
    };
    TestThread w1(s, "w1", waiter("w1"));
    TestThread w2(s, "w2", waiter("w2"));
    TestThread ready(s, "ready", [&] {
        s.wait(5);
        log.add("ready runs");
    });
    TestThread notifier(s, "notifier", [&] {
        s.wait(5); // fires after "ready"'s timer, so "ready" is already in the queue
        sig->notify();
        log.add("notifier goes on");
        s.waitForSignal(nullptr); // does nothing
        log.add("notifier ends");
    });
    w1.thread->start();
    w2.thread->start();
    ready.thread->start();
    notifier.thread->start();
    s.go();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"ready runs", "notifier goes on", "notifier ends", "w1 woken@5",
                                                   "w2 woken@5"}));
}

TEST(SchedulerThreads, AThreadThatNeverWaitsEndsInsideStartAndCanBeStartedAgain) {
    StandaloneScheduler s(nullptr);
    int runs = 0;
    v1_scheduler::SchedulerThread* seen = nullptr;
    TestThread t(s, "quick", [&] {
        ++runs;
        seen = s.currentThread();
    });
    t.thread->start();
    EXPECT_EQ(runs, 1);
    t.thread->start(); // the coroutine pointer stayed null: a fresh coroutine runs
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(seen, t.thread.get());
    EXPECT_EQ(s.currentThread(), nullptr) << "the main context runs no runnable";
}

TEST(SchedulerThreads, StackSizeFollowsTheRunnableWithAFloorAndPageRounding) {
    struct Case {
        uint64_t asked;  // 0: the runnable does not answer
        const char* line;
    };
    const Case cases[] = {
        {0, "using stack size 2048kB"},
        {100, "using stack size 4kB"},
        {5000, "using stack size 8kB"},
        {65536, "using stack size 64kB"},
    };
    setenv("KESTEL_SIMULATION_ENGINE_VERBOSE", "1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        testing::internal::CaptureStdout();
        {
            StandaloneScheduler s(nullptr);
            bool ran = false;
            TestThread t(s, "sized", [&] { ran = true; });
            t.runnable->stackSize = c.asked;
            t.thread->start();
            EXPECT_TRUE(ran);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("StandaloneScheduler::Thread::GetStackSize(): ") + c.line + "\n"
                           "StandaloneScheduler::spawn(name=sized): thread="),
                  std::string::npos)
            << out;
    }
    unsetenv("KESTEL_SIMULATION_ENGINE_VERBOSE");
}

TEST(SchedulerThreads, ExceptionsLeavingAThreadEndOnlyThatThread) {
    StandaloneScheduler s(nullptr);
    Log log;
    TestThread bad(s, "bad", [&] {
        s.wait(1);
        throw std::runtime_error("boom\n");
    });
    TestThread odd(s, "odd", [&] {
        s.wait(2);
        throw 42;
    });
    TestThread good(s, "good", [&] {
        s.wait(3);
        log.add("good@" + std::to_string(s.currentTime()));
    });
    bad.thread->start();
    odd.thread->start();
    good.thread->start();
    testing::internal::CaptureStderr();
    s.go();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boom\nCaught unknown exception\n");
    EXPECT_EQ(log.lines, std::vector<std::string>{"good@3"});
}

TEST(SchedulerThreads, WaitOutsideASchedulerThreadIsRefused) {
    StandaloneScheduler s(nullptr);
    try {
        s.wait(5);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "StandaloneScheduler::wait can only be called from a thread");
    }
}

TEST(SchedulerThreads, DestroyingASuspendedThreadTakesItOutOfQueuesTimersAndSignals) {
    // Each case parks the victim somewhere, destroys it while suspended and runs on.
    enum Where { OnTimer, OnSignal, InReadyQueue };
    for (Where where : {OnTimer, OnSignal, InReadyQueue}) {
        SCOPED_TRACE(where);
        StandaloneScheduler s(nullptr);
        Log log;
        std::unique_ptr<v0_scheduler::ThreadSignal> sig(s.newThreadSignal("sig"));
        auto victim = std::make_unique<TestThread>(s, "victim", [&] {
            if (where == OnTimer) s.wait(10);
            if (where == OnSignal) s.waitForSignal(sig.get());
            if (where == InReadyQueue) s.wait(5);
            log.add("victim resumed");
        });
        TestThread killer(s, "killer", [&] {
            s.wait(5);
            if (where == OnSignal) sig->notify();
            victim.reset(); // discards the coroutine without unwinding it
            log.add("killer goes on");
            s.wait(20);
            sig->notify();
            log.add("killer done@" + std::to_string(s.currentTime()));
        });
        killer.thread->start();
        victim->thread->start();
        EXPECT_FALSE(s.go());
        EXPECT_EQ(log.lines, (std::vector<std::string>{"killer goes on", "killer done@25"}));
    }
}

TEST(SchedulerThreads, ARunnableMayTakeAStopRequestOverAndAcknowledgeItItself) {
    StandaloneScheduler s(nullptr);
    Log log;
    bool stopWanted = false;
    FnRunnable* self = nullptr;
    TestThread core(s, "core", [&] {
        for (int i = 0; i < 3; ++i) {
            s.wait(100);
            log.add("burst@" + std::to_string(s.currentTime()));
            if (i == 0) s.stopRequest(); // taken over: nothing pauses yet
            if (i == 1 && stopWanted) s.stopAcknowledge(self); // at the runnable's own boundary
        }
    });
    self = core.runnable.get();
    core.runnable->takesStop = [&] { return stopWanted = true; };
    core.thread->start();
    EXPECT_FALSE(s.go()) << "paused between waits: no timer is armed";
    EXPECT_EQ(log.lines, (std::vector<std::string>{"burst@100", "burst@200"}));
    EXPECT_EQ(core.runnable->cleared, 1);
    EXPECT_FALSE(s.go());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"burst@100", "burst@200", "burst@300"}));
}

TEST(SchedulerThreads, GoStillReturnsWhenTheThreadThatPausedTheSimulationIsGone) {
    StandaloneScheduler s(nullptr);
    auto t = std::make_unique<TestThread>(s, "pauser", [&] {
        s.wait(5);
        s.stopRequest();
        s.wait(10); // the dispatcher acknowledges the stop with this thread current
    });
    t->thread->start();
    EXPECT_TRUE(s.go());
    t.reset(); // the coroutine that would resume first is discarded
    EXPECT_FALSE(s.go()) << "nothing is left: the simulation stops itself";
}
