// The gate the front end closes while it sets the targets up.
#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
