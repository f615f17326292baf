#include "scheduler_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include <pthread.h>
#include <unistd.h>

using namespace sched_test;


TEST(StandaloneScheduler, TimersFireInExpiryThenScheduleOrderAndStopWhenNoneIsArmed) {
    StandaloneScheduler s(nullptr);
    Log log;
    std::vector<std::unique_ptr<FnTimerCallback>> callbacks;
    std::vector<std::unique_ptr<v0_scheduler::Timer>> timers;
    auto make = [&](const std::string& name, std::function<uint64_t()> next = [] { return uint64_t{0}; }) {
        callbacks.push_back(std::make_unique<FnTimerCallback>([&, name, next] {
            log.add(name + "@" + std::to_string(s.currentTime()));
            return next();
        }));
        timers.emplace_back(s.newTimer(name.c_str(), callbacks.back().get()));
        return timers.back().get();
    };
    int periodicRuns = 0;
    make("b")->schedule(20);
    make("a1")->schedule(10);
    make("a2")->schedule(10);
    make("periodic", [&] { return ++periodicRuns < 3 ? uint64_t{15} : uint64_t{0}; })->schedule(5);
    v0_scheduler::Timer* zero = make("zero-at-10");
    make("late")->schedule(10);
    zero->cancel(); // cancelling an unarmed timer changes nothing
    // A timer scheduled with 0 from a callback at 10 fires after the ones already due then.
    callbacks.push_back(std::make_unique<FnTimerCallback>([&] {
        log.add("kick@" + std::to_string(s.currentTime()));
        zero->schedule(0);
        return uint64_t{0};
    }));
    timers.emplace_back(s.newTimer("kick", callbacks.back().get()));
    timers.back()->schedule(10);

    EXPECT_EQ(timers[0]->remainingTicks(), 20u);
    EXPECT_FALSE(s.go()) << "go returns false when no timer is left armed";
    EXPECT_EQ(log.lines, (std::vector<std::string>{"periodic@5", "a1@10", "a2@10", "late@10", "kick@10",
                                                   "zero-at-10@10", "b@20", "periodic@20", "periodic@35"}))
        << "b was scheduled for 20 before periodic re-armed itself for 20";
    EXPECT_FALSE(s.hasPendingTimers());
    for (auto& t : timers) EXPECT_FALSE(t->isArmed());
    EXPECT_EQ(s.currentTime(), 35u);
}

TEST(StandaloneScheduler, CancelAndRescheduleKeepThePendingOrder) {
    StandaloneScheduler s(nullptr);
    std::vector<int> fired;
    std::vector<std::unique_ptr<FnTimerCallback>> cbs;
    std::vector<std::unique_ptr<v0_scheduler::Timer>> timers;
    // Enough timers to exercise the pending structure, armed in a scrambled order.
    for (int i = 0; i < 200; ++i) {
        cbs.push_back(std::make_unique<FnTimerCallback>([&fired, i] {
            fired.push_back(i);
            return uint64_t{0};
        }));
        timers.emplace_back(s.newTimer("t", cbs.back().get()));
        timers.back()->schedule(static_cast<uint64_t>((i * 37) % 200) + 1);
    }
    for (int i = 0; i < 200; i += 3) timers[i]->cancel();
    for (int i = 1; i < 200; i += 7) timers[i]->schedule(1000 + static_cast<uint64_t>(i));
    timers[5].reset(); // destroying an armed timer takes it out
    EXPECT_EQ(timers[1]->remainingTicks(), 1001u);
    s.go();
    std::vector<uint64_t> expiry;
    for (int i : fired) expiry.push_back(i % 7 == 1 ? 1000 + static_cast<uint64_t>(i) : (i * 37) % 200 + 1);
    EXPECT_TRUE(std::is_sorted(expiry.begin(), expiry.end()));
    // 67 cancelled, 9 of them armed again by the reschedule, one destroyed.
    EXPECT_EQ(fired.size(), 200u - 67u + 9u - 1u);
    EXPECT_EQ(std::count_if(fired.begin(), fired.end(), [](int i) { return i % 3 == 0 && i % 7 != 1; }), 0);
}

TEST(StandaloneScheduler, NextSyncPointFromQuantumTimersAndPoints) {
    struct Case {
        const char* what;
        uint64_t quantum, latency, now;
        int64_t timer;        // interval of the armed timer, -1 for none
        std::vector<uint64_t> points;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"quantum 100 at 250", 100, 0, 250, -1, {}, 50},
        {"quantum 100 at 300", 100, 0, 300, -1, {}, 100},
        {"point 15 within quantum", 1000, 10, 0, -1, {15}, 15},
        {"point 995 too close to the quantum end", 1000, 10, 0, -1, {995}, 1000},
        {"point below latency ignored", 1000, 10, 0, -1, {5}, 1000},
        {"quantum 0 ignores everything", 0, 0, 0, 40, {20}, 0},
        {"timer interval shortens the quantum", 1000, 0, 0, 300, {}, 300},
        {"earliest of timer and point", 1000, 0, 0, 300, {200, 400}, 200},
        {"timer below latency ignored", 1000, 50, 0, 20, {}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandaloneScheduler s(nullptr);
        FnTimerCallback cb([] { return uint64_t{0}; });
        std::unique_ptr<v0_scheduler::Timer> advance(s.newTimer("advance", &cb));
        if (c.now) {
            advance->schedule(c.now);
            s.go();
        }
        ASSERT_EQ(s.currentTime(), c.now);
        s.setGlobalQuantum(c.quantum);
        s.setMinSyncLatency(c.latency);
        std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("t", &cb));
        if (c.timer >= 0) t->schedule(static_cast<uint64_t>(c.timer));
        for (uint64_t p : c.points) s.addSynchronisationPoint(p);
        EXPECT_EQ(s.getNextSyncPoint(), c.expected);
        uint64_t latency = 0, next = 0;
        s.syncState(&latency, &next);
        EXPECT_EQ(latency, c.latency);
        EXPECT_EQ(next, c.expected);
    }
}

TEST(StandaloneScheduler, PassedSyncPointsAreDropped) {
    StandaloneScheduler s(nullptr);
    FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("t", &cb));
    s.setGlobalQuantum(1000);
    s.addSynchronisationPoint(30);
    t->schedule(30);
    s.go();
    t.reset();
    EXPECT_EQ(s.getNextSyncPoint(), 970u);
}

// What a core running ahead of time ends its slice at: the earliest armed timer, from now.
TEST(StandaloneScheduler, TicksToTheNextEventCountFromNowToTheEarliestTimer) {
    StandaloneScheduler s(nullptr);
    FnTimerCallback cb([] { return uint64_t{0}; });
    EXPECT_EQ(s.ticksToNextEvent(), StandaloneScheduler::kNoEvent);
    std::unique_ptr<v0_scheduler::Timer> advance(s.newTimer("advance", &cb));
    advance->schedule(30);
    s.go();
    ASSERT_EQ(s.currentTime(), 30u);
    std::unique_ptr<v0_scheduler::Timer> late(s.newTimer("late", &cb)), early(s.newTimer("early", &cb)),
        now(s.newTimer("now", &cb));
    late->schedule(100);
    early->schedule(40);
    EXPECT_EQ(s.ticksToNextEvent(), 40u);
    now->schedule(0);
    EXPECT_EQ(s.ticksToNextEvent(), 0u);
    now->cancel();
    early->cancel();
    EXPECT_EQ(s.ticksToNextEvent(), 100u);
    late->cancel();
    EXPECT_EQ(s.ticksToNextEvent(), StandaloneScheduler::kNoEvent);
}

// The watcher of a slice ending at `until` is told once, by the first timer armed to expire
// before it; timers at or after it, and any armed once the watch has ended, tell it nothing.
TEST(StandaloneScheduler, AnEventWatcherIsToldOnceOfTheFirstEventBeforeTheWatchedTime) {
    struct Watcher : v1_scheduler::SchedulerInterfaceForComponents::EventWatcher {
        void eventScheduledBefore() override { ++told; }
        int told = 0;
    };
    StandaloneScheduler s(nullptr);
    FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> advance(s.newTimer("advance", &cb));
    advance->schedule(1000);
    s.go();
    std::unique_ptr<v0_scheduler::Timer> a(s.newTimer("a", &cb)), b(s.newTimer("b", &cb));
    Watcher w;
    s.watchEvents(&w, 1500);
    a->schedule(500);  // at the watched time
    a->schedule(800);
    EXPECT_EQ(w.told, 0);
    b->schedule(499);
    EXPECT_EQ(w.told, 1);
    a->schedule(10);
    EXPECT_EQ(w.told, 1) << "told once";
    s.watchEvents(&w, 1500);
    s.watchEvents(nullptr, 0);
    b->schedule(1);
    EXPECT_EQ(w.told, 1) << "the watch has ended";
}

TEST(StandaloneScheduler, ClockTickConversionsAndSecondsViews) {
    StandaloneScheduler s(nullptr);
    Hz mhz(1e6), none(0.0);
    s.setGlobalQuantumInClockTicks(1000, &mhz);
    EXPECT_EQ(s.globalQuantum(), 1000000000u);
    EXPECT_DOUBLE_EQ(s.globalQuantumSeconds(), 1e-3);
    s.setMinSyncLatencyInClockTicks(3, &none);
    EXPECT_EQ(s.minSyncLatency(), 0u);
    s.setMinSyncLatencyInClockTicks(7, nullptr);
    EXPECT_EQ(s.minSyncLatency(), 0u);
    Hz third(3e12);
    EXPECT_EQ(s.clockTicksToTicks(1, &third), 0u);  // 0.333 rounds down
    EXPECT_EQ(s.clockTicksToTicks(2, &third), 1u);  // 0.667 rounds up
    Hz slow(1e-12);
    EXPECT_EQ(s.clockTicksToTicks(UINT64_MAX, &slow), UINT64_MAX) << "saturates instead of wrapping";
    double latency = -1, next = -1;
    s.syncStateSeconds(&latency, &next);
    EXPECT_DOUBLE_EQ(latency, 0.0);
    EXPECT_DOUBLE_EQ(next, 1e-3);
}

TEST(StandaloneScheduler, ResolutionChangesAreRefusedWhileTimersAreArmed) {
    StandaloneScheduler s(nullptr);
    FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("t", &cb));
    auto message = [&](double v) -> std::string {
        try {
            s.setSimulatedTimeResolution(v);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "ok";
    };
    EXPECT_EQ(message(0.0), "StandaloneScheduler::setSimulatedTimeResolution(): value not positive");
    EXPECT_EQ(message(-1e-9), "StandaloneScheduler::setSimulatedTimeResolution(): value not positive");
    t->schedule(5);
    EXPECT_EQ(message(1e-9), "StandaloneScheduler::setSimulatedTimeResolution(): timer exists");
    EXPECT_DOUBLE_EQ(s.simulatedTimeResolution(), 1e-12);
    t->cancel(); // an unarmed timer does not prevent the change
    EXPECT_EQ(message(1e-9), "ok");
    EXPECT_DOUBLE_EQ(s.simulatedTimeResolution(), 1e-9);
    Hz mhz(1e6);
    EXPECT_EQ(s.clockTicksToTicks(1, &mhz), 1000u);
}

TEST(StandaloneScheduler, RebaseTimeKeepsTheDistanceOfArmedTimers) {
    StandaloneScheduler s(nullptr);
    FnTimerCallback cb([] { return uint64_t{0}; });
    std::unique_ptr<v0_scheduler::Timer> a(s.newTimer("a", &cb)), b(s.newTimer("b", &cb));
    a->schedule(100);
    b->schedule(250);
    s.go(); // fires a at 100, b then at 250
    b->schedule(40);
    a->schedule(10);
    EXPECT_EQ(s.rebaseTime(), 250u);
    EXPECT_EQ(s.currentTime(), 0u);
    EXPECT_EQ(a->remainingTicks(), 10u);
    EXPECT_EQ(b->remainingTicks(), 40u);
}

TEST(StandaloneScheduler, PostedCallbacksRunInOrderAtAnIdlePassAndWithdrawnOnesDoNot) {
    StandaloneScheduler s(nullptr);
    Log log;
    FnCallback* laterRef = nullptr;
    FnCallback a([&] { log.add("a"); });
    FnCallback later([&] { log.add("later"); });
    FnCallback withdrawer([&] {
        log.add("withdrawer");
        s.withdrawCallback(laterRef); // already taken for this pass: must not run
    });
    laterRef = &later;
    FnCallback gone([&] { log.add("gone"); });
    s.postCallback(&a);
    s.postCallback(&gone);
    s.postCallback(&withdrawer);
    s.postCallback(&a);
    s.postCallback(&later);
    s.postCallback(&gone);
    s.withdrawCallback(&gone); // every queued occurrence
    EXPECT_TRUE(log.lines.empty()) << "posting runs nothing by itself";
    s.go();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a", "withdrawer", "a"}));
}

TEST(StandaloneScheduler, RunStateObserversHearStopAndRunAndMayLeaveWhileTold) {
    StandaloneScheduler s(nullptr);
    Log log;
    struct Obs : RunStateObserver {
        Obs(Log& l, std::string n) : log(l), name(std::move(n)) {}
        void notify_running() override { log.add(name + ":running"); }
        void notify_stopped() override {
            log.add(name + ":stopped");
            if (onStop) onStop();
        }
        Log& log;
        std::string name;
        std::function<void()> onStop;
    };
    Obs first(log, "x"), second(log, "y");
    s.addRunStateObserver(&first);
    s.addRunStateObserver(&second);
    s.addRunStateObserver(nullptr);
    Obs* lowerAddress = &first < &second ? &first : &second;
    Obs* higherAddress = lowerAddress == &first ? &second : &first;
    lowerAddress->onStop = [&] { s.removeRunStateObserver(higherAddress); };
    TestThread t(s, "worker", [&] {
        for (int i = 0; i < 2; ++i) {
            s.wait(10);
            s.stopRequest(); // no runnable takes it over: the dispatcher acknowledges it
        }
    });
    t.thread->start();
    EXPECT_TRUE(s.go());
    EXPECT_EQ(log.lines, (std::vector<std::string>{lowerAddress->name + ":stopped"}));
    EXPECT_FALSE(s.go()) << "the second stop is acknowledged after the thread ended, with nothing armed";
    EXPECT_EQ(log.lines, (std::vector<std::string>{lowerAddress->name + ":stopped", lowerAddress->name + ":running",
                                                   lowerAddress->name + ":stopped"}));
}

TEST(StandaloneScheduler, StopFromAnotherHostThreadTakesEffectWhenNothingIsReady) {
    StandaloneScheduler s(nullptr);
    std::atomic<uint64_t> loops{0};
    std::atomic<bool> stopping{false};
    std::atomic<int> afterStop{0};
    Log log;
    TestThread busy(s, "busy", [&] {
        for (;;) {
            s.wait(1);
            ++loops;
            if (stopping && afterStop++ == 0) log.add("after-stop@" + std::to_string(s.currentTime()));
        }
    });
    busy.thread->start();
    std::thread other([&] {
        while (loops < 100) std::this_thread::yield();
        s.stopRequest();
    });
    EXPECT_TRUE(s.go()) << "the busy thread's wait timer is still armed";
    other.join();
    const uint64_t pausedAt = s.currentTime();
    EXPECT_GE(loops.load(), 100u);
    s.stopRequest(); // requested while paused: forgotten by the next go
    stopping = true;
    std::thread second([&] {
        while (afterStop < 3) std::this_thread::yield();
        s.stop();
    });
    s.go();
    second.join();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "after-stop@" + std::to_string(pausedAt + 1))
        << "the acknowledging coroutine resumes first and time goes on from where it paused";
}

TEST(StandaloneScheduler, EventLoopRunsEventsInOrderAndCancelsTheRestAtShutdown) {
    StandaloneScheduler s(nullptr);
    Log log;
    struct Ev : AsyncEvent {
        Ev(Log& l, std::string n, std::function<bool()> fn = {}) : log(l), name(std::move(n)), fn(std::move(fn)) {}
        bool execute() override {
            log.add("execute " + name);
            return fn ? fn() : false;
        }
        void cancel() override { log.add("cancel " + name); }
        Log& log;
        std::string name;
        std::function<bool()> fn;
    };
    Ev one(log, "1"), three(log, "3"), four(log, "4");
    Ev two(log, "2", [&] {
        s.requestShutdown(); // the loop ends; events still queued are cancelled
        return false;
    });
    s.pushAsyncEvent(&one);
    s.pushAsyncEvent(nullptr);
    s.pushAsyncEvent(&two);
    s.pushAsyncEvent(&three);
    s.pushAsyncEvent(&four);
    s.mainEventLoop();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"execute 1", "execute 2", "cancel 3", "cancel 4"}));
    EXPECT_TRUE(s.shutdownRequested());
}

TEST(StandaloneScheduler, EventLoopWakesForEventsFromOtherThreadsAndRunsTheSimulation) {
    StandaloneScheduler s(nullptr);
    struct Idle : AsyncIdler {
        void poll() override { ++polls; }
        uint32_t pollIntervalMs() override { return 1; }
        std::atomic<int> polls{0};
    } idle;
    s.setIdleHandler(&idle);
    Log log;
    struct Ev : AsyncEvent {
        explicit Ev(std::function<bool()> f) : fn(std::move(f)) {}
        bool execute() override { return fn(); }
        void cancel() override {}
        std::function<bool()> fn;
    };
    FnTimerCallback cb([&] {
        log.add("timer@" + std::to_string(s.currentTime()));
        return uint64_t{0};
    });
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("t", &cb));
    Ev run([&] {
        t->schedule(7);
        log.add(s.go() ? "go:true" : "go:false");
        return false;
    });
    Ev quit([&] {
        s.requestShutdown();
        return true;
    });
    std::thread poster([&] {
        while (idle.polls < 2) std::this_thread::yield();
        s.pushAsyncEvent(&run);
        s.pushAsyncEvent(&quit);
    });
    s.mainEventLoop();
    poster.join();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"timer@7", "go:false"}));
}

namespace {

// A read of a pipe that never speaks, as a host call on a thread of its own; the test hands the
// scheduler work from its own thread.
struct HeldRead {
    int pipe[2] = {-1, -1};
    std::atomic<bool> entered{false};
    std::atomic<long> result{0};
    std::atomic<int> error{0};
    std::atomic<bool> done{false};
    unsigned spin = 0;  // busy iterations between entering the call and the system call
    std::thread thread;

    HeldRead() { EXPECT_EQ(::pipe(pipe), 0); }
    ~HeldRead() {
        // A read still waiting (the test failed) is given its byte, so that the test ends.
        if (!done) EXPECT_EQ(::write(pipe[1], "x", 1), 1);
        if (thread.joinable()) thread.join();
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    void start(StandaloneScheduler& s) {
        thread = std::thread([this, &s] {
            const long r = s.hostCall(
                [](void* context) -> long {
                    HeldRead& h = *static_cast<HeldRead*>(context);
                    h.entered = true;
                    for (unsigned i = 0; i < h.spin; ++i) __asm__ volatile("" ::: "memory");
                    char c;
                    return ::read(h.pipe[0], &c, 1);
                },
                this);
            error = errno;
            result = r;
            done = true;
        });
    }
    bool finishes(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done;
    }
};

using HandOver = std::function<void(StandaloneScheduler&)>;
struct NoEvent : AsyncEvent {
    bool execute() override { return false; }
    void cancel() override {}
};

const std::pair<const char*, HandOver> kWork[] = {
    {"a stop", [](StandaloneScheduler& s) { s.stopRequest(); }},
    {"a posted callback",
     [](StandaloneScheduler& s) {
         static FnCallback nothing([] {});
         s.postCallback(&nothing);
     }},
    {"an event",
     [](StandaloneScheduler& s) {
         static NoEvent event;
         s.pushAsyncEvent(&event);
     }},
};

}  // namespace

// Work another thread hands the scheduler lets a host call that waits in the host go, with
// nothing done; work that came first keeps the call from being made.
TEST(StandaloneScheduler, WorkFromAnotherThreadLetsAHeldHostCallGo) {
    for (const auto& [what, handOver] : kWork) {
        SCOPED_TRACE(what);
        StandaloneScheduler s(nullptr);
        HeldRead held;
        held.start(s);
        while (!held.entered) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(held.done) << "the read waits";
        handOver(s);
        ASSERT_TRUE(held.finishes(std::chrono::seconds(5)));
        EXPECT_EQ(held.result, -1);
        EXPECT_EQ(held.error, EINTR);
        held.thread.join();

        // The work is still pending: the next call is not made.
        held.entered = false;
        held.done = false;
        held.start(s);
        ASSERT_TRUE(held.finishes(std::chrono::seconds(5)));
        EXPECT_FALSE(held.entered);
        EXPECT_EQ(held.error, EINTR);
    }
}

// A stop that lands while the thread is between entering the call and its system call is not
// lost: the signal is sent again until the thread has left the call.
TEST(StandaloneScheduler, AStopJustBeforeTheSystemCallStillLetsItGo) {
    for (unsigned round = 0; round < 200; ++round) {
        StandaloneScheduler s(nullptr);
        HeldRead held;
        held.spin = (round % 20) * 5000;
        held.start(s);
        while (!held.entered) std::this_thread::yield();
        s.stopRequest();
        ASSERT_TRUE(held.finishes(std::chrono::seconds(5))) << "round " << round;
        EXPECT_EQ(held.error, EINTR) << "round " << round;
    }
}

// Another signal that ends the system call, with no work for the scheduler, has the call made
// again; it then comes back with what it waited for.
TEST(StandaloneScheduler, AHostCallEndedByAnotherSignalIsMadeAgain) {
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    StandaloneScheduler s(nullptr);
    HeldRead held;
    held.start(s);
    while (!held.entered) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.entered = false;
    pthread_kill(held.thread.native_handle(), SIGUSR2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!held.entered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(held.entered) << "made again";
    EXPECT_FALSE(held.done);
    ASSERT_EQ(::write(held.pipe[1], "x", 1), 1);
    ASSERT_TRUE(held.finishes(std::chrono::seconds(5)));
    EXPECT_EQ(held.result, 1);
    sigaction(SIGUSR2, &previous, nullptr);
}

TEST(StandaloneScheduler, VerboseMessagesFollowTheEnvironmentMask) {
    setenv("KESTEL_SIMULATION_ENGINE_VERBOSE", "0x2000", 1);
    testing::internal::CaptureStdout();
    {
        StandaloneScheduler s(nullptr);
        s.processAsyncEvents();
        s.addSynchronisationPoint(4);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KESTEL_SIMULATION_ENGINE_VERBOSE");
    EXPECT_EQ(out,
              "StandaloneScheduler::StandaloneScheduler(): enabling verbose messages because "
              "KESTEL_SIMULATION_ENGINE_VERBOSE is set to 0x00002000\n"
              "StandaloneScheduler::StandaloneScheduler(): simulatedTimeResolution: 0.000000000001s "
              "(1000000000000.000000000000Hz)\n"
              "StandaloneScheduler::Thread::GetStackSize(): using stack size 2048kB\n"
              "StandaloneScheduler::Thread::GetStackSize(): using stack size 2048kB\n"
              "StandaloneScheduler::Thread::GetStackSize(): using stack size 2048kB\n"
              "StandaloneScheduler::processAsyncEvents() enter (shutdown_flag=0)\n"
              "StandaloneScheduler::processAsyncEvents() leave (because no more async events)\n"
              "StandaloneScheduler::addSynchronisationPoint(4)\n"
              "StandaloneScheduler::~StandaloneScheduler() enter\n"
              "StandaloneScheduler::~StandaloneScheduler() leave\n");
}
