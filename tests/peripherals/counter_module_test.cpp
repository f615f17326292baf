// The counter module driven through its operations on a 1 MHz clock.
#include "counter_module_rig.h"
#include "peripherals/counter/counter_module.h"

#include <gtest/gtest.h>

using namespace counting_test;
using peripherals::CounterModule;

namespace {

// Without kPeriodic the counter is free-running, and without kSize32 it wraps as a 16-bit one.
// Tests that use kOn alone rely on both.
constexpr uint32_t kOn = CounterModule::kEnable | CounterModule::kIntEnable;
constexpr uint32_t kPeriodic32 = kOn | CounterModule::kPeriodic | CounterModule::kSize32;

// A counter on the 1 MHz clock with its interrupt line recorded, started at tick 0. Clock and
// probe are connected before start(). The reset inside start() drives the line to Clear, so the
// record is emptied afterwards and the tests see just their own edges.
struct CounterRig : ClockBench {
    std::unique_ptr<CounterModule> counter = build<CounterModule>("CounterModule", "top:counter", &sim);
    Probe irq;
    CounterRig() {
        div.clk_out.connectTo(counter->findPort("clk_in"));
        attach(irq, *counter, "intr_out");
        start(*counter);
        irq.seen.clear();
    }
};

} // namespace

TEST(CounterModule, PeriodicCountRaisesAtEachZeroAndReloads) {
    CounterRig rig;
    rig.counter->writeLoad(10);
    // The control write starts the count from the load at tick 0. Zero comes at 10, 20 and 30, and
    // at tick 35 the fourth round has used 5 of its 10, leaving 5.
    rig.counter->writeControl(kPeriodic32);
    rig.runTo(4);
    EXPECT_EQ(rig.counter->currentValue(), 6u);
    rig.runTo(35);
    EXPECT_EQ(rig.irq.setTicks(), (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_TRUE(rig.counter->intStatus);
    EXPECT_EQ(rig.counter->currentValue(), 5u);
    // Clearing the status also lowers the line at once, within the call, hence an edge at tick 35
    // where the simulation is standing.
    rig.counter->clearInterrupt();
    EXPECT_FALSE(rig.counter->intStatus);
    EXPECT_EQ(rig.irq.seen.back(), (Probe::Edge{35, Signal::Clear}));
}

TEST(CounterModule, FreeRunningRestartsFromTheWrapValueOfItsSize) {
    struct Case {
        uint32_t size;
        uint32_t wrap;
    };
    for (const Case& c : {Case{0, 0xFFFF}, Case{CounterModule::kSize32, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.wrap);
        CounterRig rig;
        rig.counter->writeLoad(0x12345);  // the whole 32-bit load counts in 16-bit mode too
        rig.counter->writeControl(kOn | c.size);
        rig.runTo(0x12345);
        EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{0x12345});
        // At the tick where zero is reached, the value already reads as the wrap value; a
        // free-running counter never shows 0 here.
        EXPECT_EQ(rig.counter->currentValue(), c.wrap);
        rig.runTo(0x12345 + 1);
        EXPECT_EQ(rig.counter->currentValue(), c.wrap - 1);
        // The second zero comes 0xFFFF ticks after the first, not 0x10000, since the restart
        // happens in the same tick. It is checked for the 16-bit size alone, as the 32-bit round
        // would take 0xFFFFFFFF ticks.
        if (c.wrap == 0xFFFF) {
            rig.runTo(0x12345 + 0xFFFF);
            EXPECT_EQ(rig.irq.setTicks(), (std::vector<uint64_t>{0x12345, 0x12345 + 0xFFFF}));
        }
    }
}

TEST(CounterModule, OneShotStopsAtZeroStillEnabled) {
    CounterRig rig;
    rig.counter->writeLoad(10);
    // kOneShot wins over kPeriodic: there is no reload at zero, although the enable bit stays set.
    // That is why the load write at tick 100 is enough to start a new count, which ends at 103.
    rig.counter->writeControl(kPeriodic32 | CounterModule::kOneShot);
    rig.runTo(100);
    EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{10});
    EXPECT_EQ(rig.counter->currentValue(), 0u);
    EXPECT_TRUE(rig.counter->enabled);
    EXPECT_FALSE(rig.scheduler.hasPendingTimers()) << "nothing left armed";
    rig.counter->writeLoad(3);
    rig.runTo(200);
    EXPECT_EQ(rig.irq.setTicks(), (std::vector<uint64_t>{10, 103})) << "a load write starts it again";
}

TEST(CounterModule, PrescaleDividesTheValueNotTheTicks) {
    struct Case {
        uint32_t selector, divisor;
    };
    // Selector 3 divides by 256 just like selector 2, yet the control word keeps the 3.
    for (const Case& c : {Case{1, 16}, Case{2, 256}, Case{3, 256}}) {
        SCOPED_TRACE(c.selector);
        CounterRig rig;
        // At this point the load is still 0, which alone would raise the interrupt at once. The
        // load write follows before simulated time moves and replaces that expiry, so the
        // interrupt at 10 * d is the first.
        rig.counter->writeControl(kPeriodic32 | (c.selector << CounterModule::kPrescaleShift));
        rig.counter->writeLoad(10);
        EXPECT_EQ(rig.counter->currentValue(), 10u) << "right after the start";
        const uint64_t d = c.divisor;
        // The count runs in undivided ticks and the value is what remains divided by the divisor,
        // rounded down. With 16 and a load of 10 there are 160 ticks: after 1 tick 159 / 16 = 9,
        // after 16 still 144 / 16 = 9, after 17 it is 143 / 16 = 8. The value is 0 from tick 145,
        // but the interrupt waits for tick 160.
        for (const auto& [tick, value] : std::vector<std::pair<uint64_t, uint32_t>>{
                 {1, 9}, {d, 9}, {d + 1, 8}, {9 * d, 1}, {9 * d + 1, 0}}) {
            rig.runTo(tick);
            EXPECT_EQ(rig.counter->currentValue(), value) << "at tick " << tick;
        }
        rig.runTo(10 * d);
        EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{10 * d});
        EXPECT_EQ(rig.counter->controlWord() & CounterModule::kPrescaleMask, c.selector << CounterModule::kPrescaleShift)
            << "the selector reads back as written";
    }
}

TEST(CounterModule, CountsBeyond32BitsInIntervalsAndRaisesOnlyAtTheEnd) {
    CounterRig rig;
    rig.counter->writeControl(kPeriodic32 | (2u << CounterModule::kPrescaleShift));
    rig.counter->writeLoad(0xFFFFFFFF);  // 0xFFFFFFFF00 ticks
    // 0xFFFFFFFF times the divisor 256. The total needs 40 bits, so the counter covers it in
    // several timer intervals and the value has to be right across their borders.
    const uint64_t total = 0xFFFFFFFF00ull;
    EXPECT_EQ(rig.counter->currentValue(), 0xFFFFFFFFu);
    rig.runTo(total / 2);
    EXPECT_TRUE(rig.irq.seen.empty()) << "interval ends raise nothing";
    EXPECT_EQ(rig.counter->currentValue(), static_cast<uint32_t>((total - total / 2) >> 8));
    rig.runTo(total - 1);
    EXPECT_TRUE(rig.irq.seen.empty());
    // One tick is left, and 1 / 256 rounds down to 0: a value of 0 doesn't yet mean that the count
    // has expired.
    EXPECT_EQ(rig.counter->currentValue(), 0u);
    rig.runTo(total + 1);  // past the end: at 12 simulated days the scheduler's time is not exact to the ps
    EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{total});
    EXPECT_EQ(rig.counter->currentValue(), 0xFFFFFFFEu) << "periodic: restarted from load";
}

TEST(CounterModule, ARateChangeMidCountChangesTheSpeedNotTheValue) {
    CounterRig rig;
    rig.counter->writeLoad(100);
    rig.counter->writeControl(kPeriodic32);
    uint32_t before = 0, after = 0;
    // Both reads happen at the same simulated instant, on either side of the rate change, so a
    // difference could come from the change alone. The 60 ticks left then take two microseconds
    // each, which puts the interrupt at 40 + 120 = 160.
    clock_test::At slow(rig.scheduler, 40 * kUs, [&] {
        before = rig.counter->currentValue();
        rig.div.setRate(500000, 1);  // 500 kHz: two microseconds a tick
        after = rig.counter->currentValue();
    });
    rig.runTo(200);
    EXPECT_EQ(before, 60u);
    EXPECT_EQ(after, 60u);
    EXPECT_EQ(rig.irq.setTicks(), (std::vector<uint64_t>{40 + 60 * 2}));
}

TEST(CounterModule, LoadZeroReachesZeroAtOnce) {
    {
        SCOPED_TRACE("periodic: raised once, then it rests at 0");
        CounterRig rig;
        // Moves away from tick 0 first, so the recorded 5 shows that the interrupt comes at the
        // tick of the control write.
        rig.runTo(5);
        rig.counter->writeControl(kPeriodic32);  // load is 0
        rig.runTo(50);
        EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{5});
        EXPECT_EQ(rig.counter->currentValue(), 0u);
        EXPECT_TRUE(rig.counter->enabled);
    }
    {
        SCOPED_TRACE("free-running: it goes on from the wrap value");
        CounterRig rig;
        rig.counter->writeControl(kOn);
        // The first zero is at tick 0 and the next one 0xFFFF ticks later, so running to 0x10000
        // takes in exactly two.
        rig.runTo(0x10000);
        EXPECT_EQ(rig.irq.setTicks(), (std::vector<uint64_t>{0, 0xFFFF}));
    }
}

TEST(CounterModule, ControlWritesRestartFromLoadAndDisablingShowsLoad) {
    CounterRig rig;
    rig.counter->writeLoad(10);
    rig.counter->writeControl(kPeriodic32);
    rig.runTo(6);
    // Any control write starts the count again, even one that leaves the mode alone. Written at
    // tick 6, it moves the next zero from 10 to 16.
    rig.counter->writeControl(kPeriodic32 & ~CounterModule::kIntEnable);  // only the enable changes
    EXPECT_EQ(rig.counter->currentValue(), 10u) << "restarted";
    rig.runTo(16);
    EXPECT_TRUE(rig.counter->intStatus);
    EXPECT_TRUE(rig.irq.seen.empty()) << "disabled interrupt: status only";
    // This write at tick 16 restarts once more, so the next zero would be at 26. Counting is
    // switched off at 20, before it comes, and the line stays quiet.
    rig.counter->writeControl(kPeriodic32);
    EXPECT_TRUE(rig.irq.seen.empty()) << "enabling over a pending status does not raise";
    rig.runTo(20);
    rig.counter->writeControl(CounterModule::kPeriodic | CounterModule::kSize32);  // counting off
    EXPECT_EQ(rig.counter->currentValue(), 10u) << "the load, not the value reached";
    rig.runTo(100);
    EXPECT_TRUE(rig.irq.seen.empty());
    rig.counter->writeControl(kPeriodic32);
    rig.runTo(110);
    // Here the field is changed directly, not through writeControl, so the count is not restarted
    // and the line is not driven. The enable is back before the next zero at 120, which sends a
    // second Set with no Clear in between.
    rig.counter->intEnable = false;  // a parent clearing the enable leaves a raised line up
    EXPECT_EQ(rig.irq.seen, (std::vector<Probe::Edge>{{110, Signal::Set}}));
    rig.counter->intEnable = true;
    rig.runTo(120);
    EXPECT_EQ(rig.irq.setTicks(), (std::vector<uint64_t>{110, 120})) << "raised again over a raised status";
}

TEST(CounterModule, ResetCancelsAPendingExpiryAndRestoresTheFields) {
    CounterRig rig;
    rig.counter->writeLoad(10);
    // With the prescale of 16 the expiry would have come at tick 160, well inside the run to 1000
    // below. The reset at tick 5 must cancel it.
    rig.counter->writeControl(kPeriodic32 | CounterModule::kOneShot | (1u << CounterModule::kPrescaleShift));
    rig.runTo(5);
    control(*rig.counter).reset(0);
    EXPECT_EQ(rig.irq.seen, (std::vector<Probe::Edge>{{5, Signal::Clear}})) << "reset drives the line";
    rig.runTo(1000);
    EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{}) << "no stale expiry";
    EXPECT_FALSE(rig.scheduler.hasPendingTimers());
    // After reset the value reads as all ones although the load is 0: it is not derived from the
    // load until a new count starts.
    EXPECT_EQ(rig.counter->currentValue(), 0xFFFFFFFFu);
    EXPECT_EQ(rig.counter->controlWord(), CounterModule::kResetControl);
    EXPECT_EQ(rig.counter->load, 0u);
}

TEST(CounterModule, WithoutAClockTheCountDoesNotRun) {
    kestel::FakeSimulation sim;
    auto counter = build<CounterModule>("CounterModule", "top:counter", &sim);
    // The bench's start() is static and is used here without a ClockBench, so "clk_in" stays
    // unconnected and the timer never gets a frequency.
    ClockBench::start(*counter);
    testing::internal::CaptureStdout();
    counter->writeLoad(7);
    counter->writeControl(kPeriodic32);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("set() called before setFrequency()"), std::string::npos) << out;
    EXPECT_EQ(counter->currentValue(), 0u) << "the whole first interval went to the timer, which refused it";
}

TEST(CounterModule, IsAHiddenComponentWithAnEmptyRegisterView) {
    CounterRig rig;
    EXPECT_EQ(rig.counter->getProperty("hidden"), "1");
    EXPECT_EQ(rig.counter->getProperty("component_type"), "Other");
    EXPECT_TRUE(rig.counter->parameterDescriptions().empty());
    ASSERT_NE(rig.counter->dexamAdapter(), nullptr);
    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[4];
    ASSERT_EQ(rig.counter->dexamAdapter()->DexamRegGetMap(0, 0, 4, &actual, infos), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_STREQ(infos[0].name, "ETFR");
}

TEST(CounterModule, AParentHandlerJoinedToTheExpiryIsCalledToo) {
    CounterRig rig;
    struct Parent {
        kestel::TimerCallbackPort port;
        std::vector<uint64_t> calls;
        kestel::StandaloneScheduler* scheduler;
        uint32_t tick() {
            calls.push_back(scheduler->currentTime() / kUs);
            return 0;
        }
    } parent{{}, {}, &rig.scheduler};
    // Bound after parent has been initialised, because the port keeps the object's address.
    // Connecting it adds a second handler to the expiry and doesn't replace the counter's own, so
    // both see tick 10.
    parent.port.signal.bindMember<&Parent::tick>(&parent);
    parent.port.connectTo(rig.counter->findPort("timer_callback_handler"));
    rig.counter->writeLoad(10);
    rig.counter->writeControl(kPeriodic32);
    rig.runTo(15);
    EXPECT_EQ(parent.calls, std::vector<uint64_t>{10});
    EXPECT_EQ(rig.irq.setTicks(), std::vector<uint64_t>{10}) << "and the counter's own handler";
}

TEST(CountingDevices, BuildByNameWithEveryPortFoundAndTheWindowSizeHidden) {
    struct Case {
        const char* type;
        std::vector<const char*> ports;
        uint32_t ownParameters;
        bool window;
    };
    // The last column says whether the device has a bus window, which shows in its factory as a
    // child called "busslave". The counter module is the one device in the table without it, as
    // its parent drives it by calls.
    const Case cases[] = {
        {"CounterModule", {"intr_out", "clk_in", "timer_callback_handler", "timer_control"}, 0, false},
        {"Drevik_Timer", {"irq_out", "clock", "pvbus"}, 0, true},
        {"Drevik_DualTimer", {"irq_out0", "irq_out1", "clock", "timer_en[0]", "timer_en[1]", "pvbus"}, 0, true},
        {"Drevik_Watchdog", {"irq_out", "reset_out", "clk_in", "pvbus_s", "reset_in"}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kestel::FakeSimulation sim;
        testing::internal::CaptureStdout();
        std::unique_ptr<TableComponent> device(build<TableComponent>(c.type, "top:dev", &sim));
        for (const char* port : c.ports) {
            // A null device is just skipped here, since an ASSERT would leave the test with stdout
            // still captured. The capture is read first and the ASSERT comes after it.
            if (device) {
                EXPECT_NE(device->findPort(port), &kestel::NullPort::instance()) << port;
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(out.find("findPort() failed"), std::string::npos) << out;

        kestel::ComponentFactory* factory = kestel::findComponentFactory(c.type)();
        const kestel::ComponentDescription* own = factory->getComponentDescription(std::string());
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->numberOfParameters, c.ownParameters);
        const kestel::ComponentDescription* slave = factory->getComponentDescription("busslave");
        EXPECT_EQ(slave != nullptr, c.window);
        if (slave != nullptr) {
            EXPECT_EQ(slave->numberOfParameters, 0u) << "busslave.size is fixed by the device";
        }
        factory->release();
    }
}
