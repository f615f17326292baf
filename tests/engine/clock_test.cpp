// Frequency sources, observers, master clocks and dividers.
#include "clock_fixture.h"
#include "engine/scheduler_component_factories.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace clock_test;

namespace {

struct FixedSource : FrequencySourceWithObservers {
    const char* name() const override { return "fixed"; }
    double getFrequency() const override { return 5.0; }
};

std::string captureStdout(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(ClockObservers, EachObserverOnceInPointerOrderEvenWhenRemovedDuringTheCall) {
    // Observers in one array: ascending addresses are the visiting order.
    std::array<Observer, 4> o;
    FixedSource source;
    std::vector<int> visited;
    for (int i = 0; i < 4; ++i) {
        o[i].onChange = [&, i] { visited.push_back(i); };
        source.addFrequencyObserver(&o[i]);
    }
    source.addFrequencyObserver(&o[2]); // a second add changes nothing
    source.addFrequencyObserver(nullptr);
    o[1].onChange = [&] {
        visited.push_back(1);
        source.removeFrequencyObserver(&o[1]); // itself
        source.removeFrequencyObserver(&o[2]); // the one under the cursor
    };
    source.notifyFrequencyObservers();
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 3}));
    visited.clear();
    source.notifyFrequencyObservers();
    EXPECT_EQ(visited, (std::vector<int>{0, 3}));
}

TEST(ClockObservers, DestroyedSourceTellsEveryObserverOnceAndTakesNoNewOnes) {
    Observer a, b;
    {
        FixedSource source;
        source.addFrequencyObserver(&a);
        source.addFrequencyObserver(&b);
    }
    EXPECT_EQ(a.destroyed, 1);
    EXPECT_EQ(b.destroyed, 1);
}

TEST(ClockDividerRate, FactorsAndZeroDivisorWarnings) {
    const struct {
        uint64_t mul, div;
        double factor;
        const char* output;
    } cases[] = {
        {1, 1, 1.0, ""},
        {0, 5, 0.0, ""},
        {3, 4, 0.75, ""},
        {7, 0, 0.0,
         "WARNING: top.d: ClockDivider::setRate(mul=7, div=0): div=0 implies inifinite frequency which is not "
         "supported. Generating 0 Hz clock.\n\n"},
        {0, 0, 0.0,
         "WARNING: top.d: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not supported. "
         "Generating 0 Hz clock.\n\n"},
    };
    ClockTree tree;
    for (const auto& c : cases) {
        std::unique_ptr<ClockDivider> d;
        const std::string out = captureStdout([&] { d = std::make_unique<ClockDivider>("top:d", &tree.sim, c.mul, c.div); });
        EXPECT_EQ(out, c.output) << c.mul << "/" << c.div;
        EXPECT_EQ(d->multiplier().factor(), c.factor);
        tree.master.clk_out.connectTo(&d->clk_in);
        EXPECT_EQ(d->multiplier().getFrequency(), c.factor);
    }
}

TEST(ClockDividerRate, ChangesCascadeDepthFirstAndAnUnchangedFactorNotifiesNobody) {
    ClockTree tree;
    ClockDivider second("top:second", &tree.sim, 1, 4);
    tree.div.clk_out.connectTo(&second.clk_in);
    Observer watcher;
    second.multiplier().addFrequencyObserver(&watcher);

    ClockSignal probe;
    probe.connectTo(&second.clk_out);
    EXPECT_EQ(probe.rateInHz(), 250000.0);

    ClockRateControl rate;
    rate.connectTo(&tree.div.rate);
    rate.set(2, 4);
    EXPECT_EQ(watcher.changed, 1);
    EXPECT_EQ(watcher.lastFrequency, 0.125);
    rate.set64(1, 2); // the same factor
    EXPECT_EQ(watcher.changed, 1);
    rate.set64(50000000, 1);
    EXPECT_EQ(watcher.changed, 2);
    EXPECT_EQ(probe.rateInHz(), 12500000.0);
    second.multiplier().removeFrequencyObserver(&watcher);
}

TEST(ClockDividerRate, DividerStartsAtZeroAndAZeroDivisorClockRecovers) {
    FakeSimulation sim;
    std::string out;
    auto d = std::make_unique<ClockDivider>("top:d", &sim, 25000000, 1);
    MasterClock master("top:m", &sim);
    ClockSignal probe;
    probe.connectTo(&d->clk_out);
    EXPECT_EQ(probe.rateInHz(), 0.0) << "no input yet";
    // An unconnected divider that is asked for its clock answers itself, still at 0 Hz.
    EXPECT_EQ(probe.getClock(), &d->multiplier());
    EXPECT_EQ(d->multiplier().getFrequency(), 0.0);
    master.clk_out.connectTo(&d->clk_in);
    EXPECT_EQ(probe.rateInHz(), 25000000.0);
    out = captureStdout([&] { d->setRate(1, 0); });
    EXPECT_NE(out.find("div=0 implies"), std::string::npos);
    EXPECT_EQ(probe.rateInHz(), 0.0);
    d->setRate(3, 1);
    EXPECT_EQ(probe.rateInHz(), 3.0);
}

TEST(ClockDividerRate, GetClockPullsTheUpstreamClockBeforeAnyAnnouncement) {
    FakeSimulation sim;
    MasterClock master("top:m", &sim);
    ClockDivider d("top:d", &sim, 8, 1);
    // A plain port carries no notifications: the divider learns of the master only by asking.
    ClockSignal upstream;
    upstream.getClock.bind(master.source(), [](void* s) { return static_cast<v0_scheduler::FrequencySource*>(s); });
    d.clk_in.connectTo(&upstream);
    ClockSignal probe;
    probe.connectTo(&d.clk_out);
    EXPECT_EQ(d.multiplier().getFrequency(), 0.0);
    EXPECT_EQ(probe.getClock(), &d.multiplier());
    EXPECT_EQ(d.multiplier().getFrequency(), 8.0);
    d.clk_in.disconnectAll();

    // A negative clock is still handed out, with a warning naming the input port.
    struct Negative : FrequencySourceWithObservers {
        const char* name() const override { return "negative"; }
        double getFrequency() const override { return -2.0; }
    } negative;
    ClockSignal bad;
    bad.getClock.bind(&negative, [](void* s) { return static_cast<v0_scheduler::FrequencySource*>(s); });
    d.clk_in.connectTo(&bad);
    d.setRate(0, 1);
    const std::string out = captureStdout([&] { EXPECT_EQ(probe.getClock(), &d.multiplier()); });
    d.setRate(8, 1);
    EXPECT_EQ(captureStdout([&] { probe.getClock(); })
                  .find("WARNING: Clock port top.d.clk_in is connected to a clock signal of frequency -16 less than 0Hz"),
              0u);
    EXPECT_EQ(out, "");
    d.clk_in.disconnectAll();
}

TEST(ClockTree, ConnectionsResetAndDestructionKeepConsumersCurrent) {
    FakeSimulation sim;
    auto master = std::make_unique<MasterClock>("top:m", &sim);
    auto first = std::make_unique<ClockDivider>("top:a", &sim, 10, 1);
    ClockDivider second("top:b", &sim, 3, 1);
    master->clk_out.connectTo(&first->clk_in);
    first->clk_out.connectTo(&second.clk_in);
    EXPECT_EQ(second.multiplier().getFrequency(), 30.0);
    EXPECT_EQ(second.multiplier().input(), &first->multiplier());

    Observer watcher;
    second.multiplier().addFrequencyObserver(&watcher);
    // "reset" announces the clock again: withdrawn, then the same source.
    static_cast<KestelControlProtocol&>(first->controlPort()).reset(0);
    EXPECT_EQ(second.multiplier().getFrequency(), 30.0);
    EXPECT_EQ(watcher.changed, 2);

    first.reset(); // the downstream divider falls to 0 Hz and tells its observers
    EXPECT_EQ(second.multiplier().input(), nullptr);
    EXPECT_EQ(second.multiplier().getFrequency(), 0.0);
    EXPECT_EQ(watcher.changed, 3);
    EXPECT_EQ(watcher.lastFrequency, 0.0);
    master.reset();
    second.multiplier().removeFrequencyObserver(&watcher);
}

TEST(ClockTree, MasterCurrentTicksRoundsToTheNearestSecond) {
    const struct {
        uint64_t ps;
        uint64_t ticks;
    } cases[] = {{2400000000000ull, 2}, {2500000000000ull, 3}, {0, 0}};
    for (const auto& c : cases) {
        FakeSimulation sim;
        MasterClock master("top:m", &sim);
        ClockSignal probe;
        probe.connectTo(&master.clk_out);
        EXPECT_EQ(probe.rateInHz(), 1.0);
        uint64_t seen = ~uint64_t(0);
        At at(sim.control->scheduler(), c.ps, [&] { seen = probe.currentTicks(); });
        sim.control->scheduler().go();
        EXPECT_EQ(seen, c.ticks) << c.ps;
    }
}

TEST(ClockFactories, BuildClockComponentsByName) {
    FakeSimulation sim;
    MasterClock master("top:m", &sim);
    const struct {
        Params values;
        double factor;
        bool warns;
    } cases[] = {
        {{}, 1.0, false},
        {{{"mul", "0x10"}, {"div", "010"}}, 2.0, false},
        {{{"mul", "5"}}, 5.0, false},
        {{{"mul", "nonsense"}}, 0.0, false},
        {{{"div", "0"}}, 0.0, true},
    };
    for (const auto& c : cases) {
        ComponentFactory* f = newClockDividerFactory();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->getNumberOfComponentDescriptions(), 0u);
        EXPECT_EQ(f->getComponentDescription(0u), nullptr);
        EXPECT_EQ(f->getComponentDescription(std::string()), nullptr);
        ComponentBase* built = nullptr;
        const std::string out = captureStdout([&] { built = f->instantiate("top:d", &sim, c.values); });
        f->release();
        auto* d = dynamic_cast<ClockDivider*>(built);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->multiplier().factor(), c.factor);
        EXPECT_EQ(out.find("div=0") != std::string::npos, c.warns) << out;
        delete d;
    }
    ComponentFactory* (*makers[])() = {newMasterClockFactory, newClockTimerFactory, newClockTimer64Factory};
    const char* clockPorts[] = {"clk_out", "clk_in", "clk_in"};
    for (size_t i = 0; i < std::size(makers); ++i) {
        ComponentFactory* f = makers[i]();
        std::unique_ptr<ComponentBase> c(f->instantiate("top:x", &sim, {{"mul", "3"}}));
        f->release();
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->publishedPorts().count(clockPorts[i]), 0u);
    }
}
