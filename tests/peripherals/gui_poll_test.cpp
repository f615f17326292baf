// The GUI poller: its parameters, one outstanding request at a time served on the simulation
// thread, the idle path, a floor on the period, and a stop that does not wait out the period.
#include "peripherals/gui_poll/gui_poll.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

using namespace kestel;

namespace {

struct PollRig {
    explicit PollRig(const Params& values) {
        poll.reset(static_cast<GUIPoll*>(instantiateComponent("GUIPoll", "board:vis:idler", &sim, values)));
        display.gui_callback.bindMember<&PollRig::called>(this);
        poll->findPort("gui_callback")->connectTo(&display);
    }
    void called() {
        ++calls;
        thread = std::this_thread::get_id();
    }
    // One pass of the scheduler, which runs the posted requests.
    void servePosted() { sysio::runFor(sim, 1); }
    FakeSimulation sim;
    std::unique_ptr<GUIPoll> poll;
    GUIPollCallback display;
    int calls = 0;
    std::thread::id thread;
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Tries the step every few milliseconds until it holds, for at most 5 s of host time.
template <class F>
bool within(F step) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (step()) return true;
        sleepMs(2);
    }
    return false;
}

} // namespace

TEST(GUIPoll, ParametersAreTakenAtConstruction) {
    struct Case {
        Params values;
        uint32_t period;
        bool gui;
    };
    const Case cases[] = {
        {{}, 50, true},
        {{{"delay_ms", "0x64"}}, 100, true},
        {{{"delay_ms", "010"}}, 8, true},
        {{{"delay_ms", "0x100000005"}}, 5, true},  // the low 32 bits
        {{{"has_gui", "False"}}, 50, false},
        {{{"has_gui", "0"}}, 50, false},
        {{{"has_gui", ""}}, 50, false},
        {{{"has_gui", "maybe"}}, 50, true},
    };
    for (const Case& c : cases) {
        PollRig rig(c.values);
        ASSERT_NE(rig.poll, nullptr);
        EXPECT_EQ(rig.poll->periodMs(), c.period);
        EXPECT_EQ(rig.poll->hasGui(), c.gui);
    }
}

TEST(GUIPoll, WithoutAGuiNoThreadRunsAndNothingIsCalled) {
    PollRig rig({{"has_gui", "false"}, {"delay_ms", "1"}});
    sysio::control(*rig.poll).init();
    EXPECT_FALSE(rig.poll->threadRunning());
    sleepMs(20);
    rig.servePosted();
    sysio::control(*rig.poll).idle();
    EXPECT_EQ(rig.calls, 0);
    sysio::control(*rig.poll).terminate();
}

TEST(GUIPoll, OneRequestIsOutstandingAndItIsServedOnTheSimulationThread) {
    PollRig rig({{"delay_ms", "1"}});
    sysio::control(*rig.poll).init();
    EXPECT_TRUE(rig.poll->threadRunning());
    sleepMs(60);  // many periods, none served
    rig.servePosted();
    EXPECT_EQ(rig.calls, 1) << "the requests did not pile up";
    EXPECT_EQ(rig.thread, std::this_thread::get_id());
    EXPECT_TRUE(within([&] {
        rig.servePosted();
        return rig.calls == 2;
    })) << "a new request follows the served one";

    // While the simulation is stopped the idle pass serves the poll.
    EXPECT_TRUE(within([&] {
        sysio::control(*rig.poll).idle();
        return rig.calls == 3;
    }));

    sysio::control(*rig.poll).terminate();
    EXPECT_FALSE(rig.poll->threadRunning());
    const int after = rig.calls;
    rig.servePosted();
    sysio::control(*rig.poll).idle();
    EXPECT_EQ(rig.calls, after) << "nothing is called after terminate";
}

TEST(GUIPoll, TerminateDoesNotWaitOutALongPeriod) {
    PollRig rig({{"delay_ms", "60000"}});
    sysio::control(*rig.poll).init();
    sleepMs(10);
    const auto start = std::chrono::steady_clock::now();
    sysio::control(*rig.poll).terminate();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(rig.poll->threadRunning());
}

TEST(GUIPoll, ZeroPeriodDoesNotSpinAHostCore) {
    PollRig rig({{"delay_ms", "0"}});
    sysio::control(*rig.poll).init();
    const double before = cpuSeconds();
    sleepMs(300);
    const double used = cpuSeconds() - before;
    sysio::control(*rig.poll).terminate();
    EXPECT_LT(used, 0.15) << "the poll thread waits at least 1 ms between rounds";
}

TEST(GUIPoll, DestroyingARunningPollerStopsItsThread) {
    auto rig = std::make_unique<PollRig>(Params{{"delay_ms", "1"}});
    sysio::control(*rig->poll).init();
    sleepMs(5);
    rig->poll.reset();  // the queued request goes with it
    rig->servePosted();
    EXPECT_EQ(rig->calls, 0);
}
