// Scheduler threads and thread events through ports, and the timer-thread components.
#include "clock_fixture.h"
#include "engine/clock_timer_thread.h"
#include "engine/scheduler_thread_components.h"

#include <gtest/gtest.h>

using namespace clock_test;
using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

constexpr uint64_t kUs = 1000000;

KestelControlProtocol& control(ComponentBase& c) { return static_cast<KestelControlProtocol&>(*c.findPort("$control")); }

// The peer of a SchedulerThread: its threadProc is the thread's body.
struct ThreadUser {
    Tolv_Brisa_Orvel_Q5__SchedulerThreadControl port;
    std::function<void()> body;
    explicit ThreadUser(Component__SchedulerThread& thread) {
        port.threadProc.bindMember<&ThreadUser::threadProc>(this);
        port.connectTo(thread.findPort("control"));
    }
    void threadProc(uint32_t, void*) {
        if (body) body();
    }
};

} // namespace

TEST(TimerSchedulerThread, UnclockedThreadRunsItsWholeBodyInsideInit) {
    FakeSimulation sim;
    StandaloneScheduler& s = sim.control->scheduler();
    Component__SchedulerThread thread("top:thread", &sim, {});
    ThreadUser user(thread);
    std::vector<uint64_t> times;
    user.body = [&] {
        times.push_back(s.currentTime());
        user.port.waitTicks(1000); // no clock: does not wait
        times.push_back(s.currentTime());
    };
    control(thread).init();
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(thread.finishedRunnables(), 0u) << "ended inside setupThread, destroyed at its end";
    control(thread).terminate();
}

TEST(TimerSchedulerThread, ClockedThreadWaitsInClockTicksAndStartsAfterItsCaller) {
    ClockTree tree;
    Component__SchedulerThread thread("top:thread", &tree.sim, {});
    tree.div.clk_out.connectTo(thread.findPort("clk_in"));
    ThreadUser user(thread);
    std::vector<uint64_t> times;
    user.body = [&] {
        times.push_back(tree.scheduler.currentTime());
        user.port.waitTicks(3);
        times.push_back(tree.scheduler.currentTime());
    };
    control(thread).init();
    EXPECT_TRUE(times.empty()) << "the first wait of 0 ticks hands control back to init";
    tree.scheduler.go();
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 3 * kUs}));

    // More threads through setupThread, each with its id and data; a small stack request is allowed.
    std::vector<std::pair<uint32_t, void*>> started;
    user.port.threadProc.unbindMember<&ThreadUser::threadProc>(&user);
    struct Recorder {
        static void proc(void* context, uint32_t id, void* data) {
            static_cast<std::vector<std::pair<uint32_t, void*>>*>(context)->emplace_back(id, data);
        }
    };
    user.port.threadProc.bind(&started, &Recorder::proc);
    int token = 0;
    const SchedulerThreadParameters small{100};
    user.port.setupThread(7, &token, &small);
    user.port.setupThread(8, nullptr, nullptr);
    tree.scheduler.go();
    EXPECT_EQ(started, (std::vector<std::pair<uint32_t, void*>>{{7, &token}, {8, nullptr}}));
}

TEST(TimerSchedulerThread, RunnableAnswersItsStackSize) {
    FakeSimulation sim;
    Component__SchedulerThread owner("top:t", &sim, {});
    Component__SchedulerThread::Runnable sized(&owner, 0, nullptr, 100);
    uint64_t v = 1;
    EXPECT_TRUE(sized.queryProperty(128, &v));
    EXPECT_EQ(v, 100u);
    EXPECT_FALSE(sized.queryProperty(129, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_STREQ(sized.name(), "top.t");
    EXPECT_TRUE(sized.started());
}

TEST(TimerSchedulerThreadEvent, NotifyWakesCurrentWaitersInOrderAndIsNotRemembered) {
    FakeSimulation sim;
    StandaloneScheduler& s = sim.control->scheduler();
    Component__SchedulerThreadEvent event("top:event", &sim, {});
    control(event).init();
    Tolv_Brisa_Orvel_Q5__SchedulerThreadEventControl port;
    port.connectTo(event.findPort("control"));
    std::vector<std::string> log;
    port.notify(); // nobody waits: forgotten
    auto waiter = [&](const char* name) {
        return [&, name] {
            log.push_back(std::string(name) + " waits");
            port.wait();
            log.push_back(std::string(name) + " woke at " + std::to_string(s.currentTime()));
        };
    };
    sched_test::TestThread a(s, "a", waiter("a"));
    sched_test::TestThread b(s, "b", waiter("b"));
    At first(s, 10, [&] { port.notify(); });
    a.thread->start();
    b.thread->start();
    s.go();
    EXPECT_EQ(log, (std::vector<std::string>{"a waits", "b waits", "a woke at 10", "b woke at 10"}));
    control(event).terminate();
}

// ---------------------------------------------------------------- ClockTimerThread64 / ClockTimerThread

namespace {

template <class Component>
struct ThreadTimerBench : ClockTree {
    Component timer{"top:ctt", &sim, {}};
    TimerModel<Component> model{timer, scheduler};
    ThreadTimerBench() {
        div.clk_out.connectTo(timer.findPort("clk_in"));
        control(timer).configure({});
        control(timer).init();
        control(timer).reset(0);
    }
    ~ThreadTimerBench() { control(timer).terminate(); }
};

} // namespace

TEST(TimerClockTimerThread64, ExpiryWakesTheThreadOnceAndTheCallbackRunsThere) {
    ThreadTimerBench<Component__ClockTimerThread64> b;
    EXPECT_NE(b.timer.dexamAdapter(), nullptr);
    std::vector<bool> onThread;
    b.model.answer = [&] {
        onThread.push_back(b.scheduler.currentThread() != nullptr);
        return uint64_t{0};
    };
    b.model.control.set(10);
    EXPECT_TRUE(b.model.control.isSet());
    EXPECT_EQ(b.model.control.remaining(), 10u);
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{10 * kUs}));
    EXPECT_EQ(onThread, (std::vector<bool>{true}));
    EXPECT_FALSE(b.model.control.isSet());
    b.scheduler.go();
    EXPECT_EQ(b.model.firings.size(), 1u) << "unarmed: the thread stays asleep";
}

TEST(TimerClockTimerThread64, TimeSpentWaitingInTheCallbackLengthensThePeriod) {
    ThreadTimerBench<Component__ClockTimerThread64> b;
    b.model.answer = [&] {
        if (b.model.firings.size() == 3) return uint64_t{0};
        b.scheduler.waitInClockTicks(5, &b.div.multiplier());
        return uint64_t{10};
    };
    b.model.control.set(10);
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{10 * kUs, 25 * kUs, 40 * kUs}));
}

TEST(TimerClockTimerThread, NarrowCountsWidenWithoutSignExtension) {
    ThreadTimerBench<Component__ClockTimerThread> b;
    b.model.answer = [] { return 0xFFFFFFFFu; };
    b.model.control.set(2);
    uint32_t left = 0;
    At probe(b.scheduler, 3 * kUs, [&] {
        left = b.model.control.remaining();
        b.model.control.cancel();
    });
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{2 * kUs}));
    EXPECT_EQ(left, 0xFFFFFFFEu);
    EXPECT_FALSE(b.model.control.isSet());
}

TEST(TimerClockTimerThread, FactoriesDescribeTheComponents) {
    const struct {
        const ComponentDef& def;
        const char* name;
        size_t subInstances;
    } cases[] = {
        {clockTimerThread64Def(), "ClockTimerThread64", 3},
        {clockTimerThreadDef(), "ClockTimerThread", 1},
        {schedulerThreadDef(), "SchedulerThread", 0},
        {schedulerThreadEventDef(), "SchedulerThreadEvent", 0},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.def.typeName, c.name);
        EXPECT_STREQ(c.def.version, "11.3.30");
        EXPECT_EQ(c.def.subInstances.size(), c.subInstances);
        EXPECT_EQ(c.def.parameters.size(), 0u);
    }
    FakeSimulation sim;
    kestel::ComponentFactory* f = ClockTimerThread64_ComponentFactoryClass();
    std::unique_ptr<ComponentBase> built(f->instantiate("top:t", &sim, {}));
    f->release();
    auto* t = dynamic_cast<TableComponent*>(built.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getProperty("component_type"), "Clocking");
    for (const char* sub : {"timer", "thread", "thread_event"}) EXPECT_NE(t->subInstance(sub), nullptr) << sub;
    EXPECT_EQ(t->subInstance("thread")->getHierarchicalName(), "top.t.thread");
}

TEST(TimerSchedulerThread, AThreadStillWaitingIsDiscardedWithItsComponent) {
    ClockTree tree;
    bool resumed = false;
    {
        Component__SchedulerThread thread("top:thread", &tree.sim, {});
        tree.div.clk_out.connectTo(thread.findPort("clk_in"));
        ThreadUser user(thread);
        user.body = [&] {
            user.port.waitTicks(10);
            resumed = true;
        };
        control(thread).init();
        At pause(tree.scheduler, 1, [&] { tree.scheduler.stopRequest(); });
        tree.scheduler.go(); // the body now waits for 10 ticks
        EXPECT_FALSE(resumed);
    }
    tree.scheduler.go();
    EXPECT_FALSE(resumed) << "a thread whose component is gone must never run again";
}

TEST(TimerClockTimerThread64, UnclockedInitDoesNotCallTheModel) {
    FakeSimulation sim;
    Component__ClockTimerThread64 timer("top:ctt", &sim, {});
    TimerModel<Component__ClockTimerThread64> model(timer, sim.control->scheduler());
    // The thread starts inside the thread's init, before the event's own init.
    control(timer).init();
    sim.control->scheduler().go();
    EXPECT_TRUE(model.firings.empty());
    model.control.set(0); // an immediate request still reaches the model on its thread
    sim.control->scheduler().go();
    EXPECT_EQ(model.firings, (std::vector<uint64_t>{0}));
    control(timer).terminate();
}
