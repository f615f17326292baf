// The gate the front end closes while it sets the targets up.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/debugger_gate.h"

namespace gate = kestel::debugger_gate;

namespace {

TEST(DebuggerGate, ActionsWaitForTheLastOpeningAndRunInTheOrderTheyCame) {
    ASSERT_TRUE(gate::isOpen());
    std::string ran;
    EXPECT_EQ(gate::whenOpen([&] { ran += "now "; }), 0u);
    EXPECT_EQ(ran, "now ");

    gate::close();
    gate::close();
    EXPECT_FALSE(gate::isOpen());
    const uint64_t first = gate::whenOpen([&] { ran += "first "; });
    const uint64_t dropped = gate::whenOpen([&] { ran += "dropped "; });
    const uint64_t last = gate::whenOpen([&] { ran += "last "; });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, last);
    gate::withdraw(dropped);
    gate::open();
    EXPECT_FALSE(gate::isOpen()) << "one closing is still unmatched";
    EXPECT_EQ(ran, "now ");
    gate::open();
    EXPECT_TRUE(gate::isOpen());
    EXPECT_EQ(ran, "now first last ");

    // Ran once: neither a later opening nor a withdrawal brings them back.
    gate::withdraw(first);
    gate::close();
    gate::open();
    EXPECT_EQ(ran, "now first last ");
}

TEST(DebuggerGate, AnOpeningWithoutClosingAndAClosedScopeOpenOnlyWhatTheyClosed) {
    gate::open();  // nothing to match: the next closing still closes
    gate::close();
    EXPECT_FALSE(gate::isOpen());
    {
        gate::Closed scope;
        scope.openNow();
        EXPECT_FALSE(gate::isOpen()) << "the outer closing holds it";
    }
    EXPECT_FALSE(gate::isOpen()) << "the scope opened once, not again at its end";
    gate::open();
    EXPECT_TRUE(gate::isOpen());
    {
        gate::Closed scope;
        EXPECT_FALSE(gate::isOpen());
    }
    EXPECT_TRUE(gate::isOpen()) << "a scope left early opens the gate";
}

// What the front end wrote before it opened the gate is what a server's
// thread reads once it finds the gate open (the thread sanitizer checks it).
TEST(DebuggerGate, AServerThreadThatFindsTheGateOpenSeesTheSetUp) {
    gate::close();
    int loaded = 0;
    std::atomic<bool> ranEarly{false};
    std::atomic<int> seen{-1};
    const uint64_t ticket = gate::whenOpen([&] { ranEarly = loaded != 42; });
    std::thread server([&] {
        while (!gate::isOpen()) std::this_thread::yield();
        seen = loaded;
    });
    loaded = 42;
    gate::open();
    server.join();
    EXPECT_NE(ticket, 0u);
    EXPECT_FALSE(ranEarly.load());
    EXPECT_EQ(seen.load(), 42);
}

// Ran entries, from any thread.
struct Log {
    std::mutex mutex;
    std::string text;
    void add(const char* what) {
        std::lock_guard<std::mutex> hold(mutex);
        text += what;
    }
    std::string get() {
        std::lock_guard<std::mutex> hold(mutex);
        return text;
    }
};

// A queued action that takes long (a run in a single-threaded engine) runs
// on the opening thread; meanwhile another thread's calls return at once: the
// action waits for them, so holding them up would never end. What they ask
// for still runs in the order asked for: after the actions queued before it.
TEST(DebuggerGate, ALongQueuedActionHoldsUpNoOtherThreadsCallsAndTheOrderHolds) {
    Log log;
    std::latch started(1), othersDone(1);
    gate::close();
    gate::whenOpen([&] {
        log.add("long ");
        started.count_down();
        othersDone.wait();
        log.add("long-end ");
    });
    gate::whenOpen([&] { log.add("queued "); });
    const uint64_t behind = gate::whenOpen([&] { log.add("withdrawn "); });
    std::thread opener([] { gate::open(); });
    started.wait();

    EXPECT_TRUE(gate::isOpen());
    EXPECT_NE(gate::whenOpen([&] { log.add("after "); }), 0u) << "queued behind the ones not run yet";
    gate::withdraw(behind);  // not started yet: it never runs
    gate::close();
    const uint64_t during = gate::whenOpen([&] { log.add("during "); });
    EXPECT_NE(during, 0u);
    gate::open();  // the round under way takes it, after the others
    EXPECT_EQ(log.get(), "long ");
    othersDone.count_down();
    opener.join();
    EXPECT_EQ(log.get(), "long long-end queued after during ");
    EXPECT_TRUE(gate::isOpen());
    // With nothing waiting, an action runs at once again.
    EXPECT_EQ(gate::whenOpen([&] { log.add("now "); }), 0u);
    EXPECT_EQ(log.get(), "long long-end queued after during now ");
}

// Withdrawing an action that runs on another thread returns once it has
// ended; the action itself may call the gate, and withdraw itself.
TEST(DebuggerGate, WithdrawingARunningActionWaitsForItsEnd) {
    std::latch started(1), withdrawing(1);
    std::atomic<bool> ended{false}, nestedRan{false};
    std::atomic<uint64_t> ticket{0};
    gate::close();
    ticket = gate::whenOpen([&] {
        gate::withdraw(ticket);  // itself: no wait for its own end
        EXPECT_EQ(gate::whenOpen([&] { nestedRan = true; }), 0u);
        started.count_down();
        withdrawing.wait();
        ended = true;
    });
    ASSERT_NE(ticket.load(), 0u);
    std::thread opener([] { gate::open(); });
    started.wait();
    EXPECT_TRUE(nestedRan.load());

    std::atomic<bool> endedAtReturn{false};
    std::thread withdrawer([&] {
        withdrawing.count_down();
        gate::withdraw(ticket);
        endedAtReturn = ended.load();
    });
    withdrawer.join();
    opener.join();
    EXPECT_TRUE(endedAtReturn.load());
}

// Actions run one at a time, in the order asked for: one asked for on another thread while an
// action runs (the last one queued, or one run at once) is queued behind it, and the thread
// that runs that one runs it after.
TEST(DebuggerGate, AnActionAskedForWhileAnotherRunsWaitsForItsEnd) {
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "the last queued action runs" : "an action run at once runs");
        Log log;
        std::latch started(1), release(1);
        const auto first = [&] {
            log.add("A ");
            started.count_down();
            release.wait();
            log.add("A-end ");
        };
        std::thread runner;
        if (queued) {
            gate::close();
            EXPECT_NE(gate::whenOpen(first), 0u);
            runner = std::thread([] { gate::open(); });
        } else {
            runner = std::thread([&] { EXPECT_EQ(gate::whenOpen(first), 0u); });
        }
        started.wait();
        EXPECT_NE(gate::whenOpen([&] { log.add("C "); }), 0u) << "queued behind the one running";
        EXPECT_EQ(log.get(), "A ");
        release.count_down();
        runner.join();
        EXPECT_EQ(log.get(), "A A-end C ");
    }
}

// An action that throws, queued or run at once, is reported; the ones after it still run, and
// the gate takes actions as before.
TEST(DebuggerGate, AThrowingActionIsReportedAndTheRestStillRun) {
    std::string ran;
    testing::internal::CaptureStderr();
    gate::close();
    gate::whenOpen([] { throw std::runtime_error("queued failure"); });
    gate::whenOpen([&] { ran += "after "; });
    gate::open();
    EXPECT_EQ(gate::whenOpen([] { throw std::runtime_error("failure at once"); }), 0u);
    EXPECT_EQ(gate::whenOpen([&] { ran += "now "; }), 0u);
    EXPECT_EQ(gate::whenOpen([] { throw 7; }), 0u);
    EXPECT_EQ(gate::whenOpen([&] { ran += "last "; }), 0u);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, "after now last ");
    EXPECT_TRUE(gate::isOpen());
    for (const char* line : {"Error: a debugger's request failed: queued failure\n",
                             "Error: a debugger's request failed: failure at once\n",
                             "Error: a debugger's request failed\n"})
        EXPECT_NE(errors.find(line), std::string::npos) << line << " in:\n" << errors;
}

} // namespace
