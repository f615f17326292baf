#include "engine/kestel_async_event.h"
#include "engine/standalone_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

struct Counters {
    std::atomic<int> actions{0};
    std::atomic<int> destroyed{0};
};

class TestEvent : public KestelAsyncEvent {
public:
    TestEvent(bool sync, Counters& c, std::function<bool()> fn = {}) : KestelAsyncEvent(sync), c_(c), fn_(std::move(fn)) {}
    ~TestEvent() override { ++c_.destroyed; }

protected:
    bool action() override {
        ++c_.actions;
        return fn_ ? fn_() : false;
    }

private:
    Counters& c_;
    std::function<bool()> fn_;
};

// An event that ends the scheduler's event loop when it runs.
class Quit : public KestelAsyncEvent {
public:
    explicit Quit(kestel::StandaloneScheduler& s) : KestelAsyncEvent(false), s_(s) {}

protected:
    bool action() override {
        s_.requestShutdown();
        return true;
    }

private:
    kestel::StandaloneScheduler& s_;
};

} // namespace

TEST(KestelAsyncEvent, SynchronousEventCompletesAndThePosterDestroysIt) {
    kestel::StandaloneScheduler s(nullptr);
    Counters c;
    std::thread::id ranOn;
    bool givenUp = true;
    std::thread poster([&] {
        auto* e = new TestEvent(true, c, [&] {
            ranOn = std::this_thread::get_id();
            return false;
        });
        s.pushAsyncEvent(e);
        givenUp = e->waitForCompletion(0); // without limit
        s.pushAsyncEvent(new Quit(s));
    });
    s.mainEventLoop();
    poster.join();
    EXPECT_FALSE(givenUp);
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the action runs on the simulation thread";
    EXPECT_EQ(c.actions, 1);
    EXPECT_EQ(c.destroyed, 1);
}

TEST(KestelAsyncEvent, AnAbandonedEventStillRunsAndTheSimulationSideDestroysIt) {
    kestel::StandaloneScheduler s(nullptr);
    Counters c;
    auto* e = new TestEvent(true, c);
    s.pushAsyncEvent(e);
    EXPECT_TRUE(e->waitForCompletion(1)) << "nobody runs the loop yet: the wait gives up";
    EXPECT_EQ(c.destroyed, 0);
    auto* never = new TestEvent(true, c);
    EXPECT_TRUE(never->waitForCompletion(-1)) << "a negative time-out does not wait at all";
    s.pushAsyncEvent(never);
    s.pushAsyncEvent(new Quit(s));
    s.mainEventLoop();
    EXPECT_EQ(c.actions, 0) << "abandoned events are destroyed without their action";
    EXPECT_EQ(c.destroyed, 2);
}

TEST(KestelAsyncEvent, EventsStillQueuedAtShutdownAreCancelledAndTheirWaitersWake) {
    kestel::StandaloneScheduler s(nullptr);
    Counters c;
    std::atomic<bool> pushed{false};
    bool givenUp = true;
    auto* stopper = new TestEvent(false, c, [&] {
        s.requestShutdown();
        return false;
    });
    std::thread poster([&] {
        auto* e = new TestEvent(true, c);
        s.pushAsyncEvent(stopper);
        s.pushAsyncEvent(e);
        s.pushAsyncEvent(new TestEvent(false, c));
        pushed = true;
        givenUp = e->waitForCompletion(0);
    });
    while (!pushed) std::this_thread::yield();
    s.mainEventLoop();
    poster.join();
    EXPECT_FALSE(givenUp);
    EXPECT_EQ(c.actions, 1) << "only the stopper ran";
    EXPECT_EQ(c.destroyed, 3);

    // Posted once the loop has ended for good: cancelled at once, never left waiting.
    auto* late = new TestEvent(true, c);
    s.pushAsyncEvent(late);
    EXPECT_FALSE(late->waitForCompletion(0));
    s.pushAsyncEvent(new TestEvent(false, c));
    EXPECT_EQ(c.actions, 1);
    EXPECT_EQ(c.destroyed, 5);
}

TEST(KestelAsyncEvent, AnAsynchronousEventIsDestroyedByExecuteAndIsNeverWaitedFor) {
    Counters c;
    auto* e = new TestEvent(false, c, [] { return true; });
    EXPECT_FALSE(e->waitForCompletion(0));
    EXPECT_TRUE(e->execute());
    EXPECT_EQ(c.destroyed, 1);
}

TEST(KestelAsyncEvent, AFailingActionStillReleasesItsWaiter) {
    kestel::StandaloneScheduler s(nullptr);
    Counters c;
    bool givenUp = true;
    std::atomic<bool> waiting{false};
    auto* e = new TestEvent(true, c, []() -> bool { throw std::runtime_error("action failed"); });
    std::thread poster([&] {
        s.pushAsyncEvent(e);
        waiting = true;
        givenUp = e->waitForCompletion(0);
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_THROW(s.processAsyncEvents(), std::runtime_error);
    poster.join();
    EXPECT_FALSE(givenUp);
    EXPECT_EQ(c.destroyed, 1);
}

TEST(KestelAsyncEvent, RunnableEventRunsTheRunnableOnTheSimulationThread) {
    kestel::StandaloneScheduler s(nullptr);
    struct R : kestel::Runnable {
        void run() override { on = std::this_thread::get_id(); }
        std::thread::id on;
    } r;
    bool givenUp = true;
    std::thread poster([&] {
        auto* e = new KestelRunnableDexamEvent(&r);
        s.pushAsyncEvent(e);
        givenUp = e->waitForCompletion(0);
        auto* nothing = new KestelRunnableDexamEvent(nullptr);
        s.pushAsyncEvent(nothing);
        nothing->waitForCompletion(0);
        s.pushAsyncEvent(new Quit(s));
    });
    s.mainEventLoop();
    poster.join();
    EXPECT_FALSE(givenUp);
    EXPECT_EQ(r.on, std::this_thread::get_id());
}
