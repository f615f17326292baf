// The dual timer through its bus window: two counters, their own dividers and outputs.
#include "counter_module_rig.h"
#include "peripherals/dualtimer/drevik_dual_timer.h"
#include "tests/common/map_serializer.h"

#include <gtest/gtest.h>

#include <map>

using namespace counting_test;
using peripherals::CounterModule;
using D = peripherals::DrevikDualTimer;

namespace {

// Added to a D:: register offset, this reaches the same register of the second timer. The loops
// below take 0 and kT2 as the base, so one body serves both timers.
constexpr uint32_t kT2 = D::kTimer2;
// Leaving out kPeriodic and kSize32 gives a free-running 16-bit counter, which wraps to 0xFFFF
// instead of reloading. Tests that expect evenly spaced expiries at the load value therefore need
// this full set.
constexpr uint32_t kRunPeriodic = CounterModule::kEnable | CounterModule::kPeriodic | CounterModule::kIntEnable |
                                  CounterModule::kSize32;

// ClockBench is a base, so the simulation it holds exists before the timer is built on it. The
// constructor connects the clock, both interrupt probes, both rate ports and the bus before it
// starts the timer, and a test can then write registers straight away.
struct DualRig : ClockBench {
    std::unique_ptr<D> timer = build<D>("Drevik_DualTimer", "top:dualtimer", &sim);
    Probe irq0, irq1;
    BusProbe bus;
    kestel::ClockRateControl rate[2];
    DualRig() {
        div.clk_out.connectTo(timer->findPort("clock"));
        attach(irq0, *timer, "irq_out0");
        attach(irq1, *timer, "irq_out1");
        for (unsigned i = 0; i < 2; ++i) rate[i].connectTo(timer->findPort("timer_en", i));
        bus.connect(*timer, "pvbus");
        start(*timer);
        // Drops whatever the lines recorded during start, so the edge lists a test compares hold
        // just what the test itself caused.
        irq0.seen.clear();
        irq1.seen.clear();
    }
};

// The rigs live on the heap.
std::unique_ptr<DualRig> rig() { return std::make_unique<DualRig>(); }

} // namespace

TEST(DrevikDualTimer, RegisterTableOfBothTimers) {
    auto r = rig();
    // Timer 2 has to show untouched reset values after the first pass has already changed Timer
    // 1's Load and Control, so the second pass also checks that the two register sets are
    // separate.
    for (uint32_t base : {0u, kT2}) {
        SCOPED_TRACE(base ? "Timer 2" : "Timer 1");
        // A row holds a label, whether it writes, the offset, the access size as a power of two (0
        // a byte, 2 a word, 3 eight bytes), the value, and false at the end where an abort is
        // expected. Order matters, since later rows read what earlier ones wrote. Control is
        // written with bit 7 clear, which keeps counting off, so it reads back 0xFF without 0x80
        // and 0x10, that is 0x6F, and Value can follow the load.
        runScript(r->bus, {
            {"Load", false, base + D::kLoad, 2, 0},
            {"Value", false, base + D::kValue, 2, 0xFFFFFFFF},
            {"Control", false, base + D::kControl, 2, 0x20},
            {"IntClr reads 0xFF", false, base + D::kIntClr, 2, 0xFF},
            {"RIS", false, base + D::kRIS, 2, 0},
            {"MIS", false, base + D::kMIS, 2, 0},
            {"BGLoad", false, base + D::kBGLoad, 2, 0},
            {"no register at 0x1C", false, base + 0x1C, 2, 0},
            {"Control reads back all but bit 4 and the high bits", true, base + D::kControl, 2, 0xFFFFFF7F},
            {"as written", false, base + D::kControl, 2, 0x6F},
            {"Value ignores writes", true, base + D::kValue, 2, 5},
            {"Load write", true, base + D::kLoad, 2, 0x12345678},
            {"BGLoad shows the load", false, base + D::kBGLoad, 2, 0x12345678},
            {"Value with counting off reads the load", false, base + D::kValue, 2, 0x12345678},
            {"a half-word read at +6 is the value's upper half", false, base + D::kValue + 2, 1, 0x1234},
            {"a half-word write aborts", true, base + D::kLoad, 1, 0, false},
            {"an 8-byte read aborts", false, base + D::kLoad, 3, 0, false},
        });
    }
    // These offsets take no timer base: the identification registers belong to the whole block.
    runScript(r->bus, {
        {"identification", false, 0xFE0, 2, 0x23},
        {"identification", false, 0xFD0, 0, 0x04},
        {"no integration-test registers", false, 0xF04, 2, 0},
    });
}

TEST(DrevikDualTimer, TimersAreIndependentAndEachDrivesItsOwnLine) {
    auto r = rig();
    r->bus.write(D::kLoad, 10);
    r->bus.write(D::kControl, kRunPeriodic);
    r->bus.write(kT2 + D::kLoad, 25);
    r->bus.write(kT2 + D::kControl, kRunPeriodic);
    // With loads of 10 and 25, Timer 1 expires five times by tick 52 and Timer 2 twice. Nothing is
    // cleared in between, so the probe lists a Set at each expiry even though the line is already
    // high.
    r->runTo(52);
    EXPECT_EQ(r->irq0.setTicks(), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(r->irq1.setTicks(), (std::vector<uint64_t>{25, 50}));
    r->bus.write(D::kIntClr, 0);  // any value clears, 0 included
    EXPECT_FALSE(r->irq0.high());
    EXPECT_TRUE(r->irq1.high()) << "Timer 2 untouched";
    EXPECT_EQ(r->bus.read(kT2 + D::kRIS), 1u);
    // Timer 2 last reloaded at tick 50, and two ticks later 25 - 2 = 23 remain. The clear of Timer
    // 1 did not disturb that count.
    EXPECT_EQ(r->bus.read(kT2 + D::kValue), 23u);
}

TEST(DrevikDualTimer, BackgroundLoadTakesEffectAtTheNextReload) {
    auto r = rig();
    r->bus.write(D::kLoad, 100);
    r->bus.write(D::kControl, kRunPeriodic);
    r->runTo(30);
    // At tick 30 the count stands at 100 - 30 = 70. BGLoad replaces the value for the next reload,
    // so the first expiry stays at 100 and the following ones come 10 ticks apart.
    r->bus.write(D::kBGLoad, 10);
    EXPECT_EQ(r->bus.read(D::kValue), 70u) << "the running count is left alone";
    r->runTo(125);
    EXPECT_EQ(r->irq0.setTicks(), (std::vector<uint64_t>{100, 110, 120}));
    // At tick 125 the count would read 5, half way from 120 to 130. Reading 10 shows both that the
    // write restarted the count and that it starts from the background load.
    r->bus.write(D::kControl, kRunPeriodic);  // an unchanged word still restarts
    EXPECT_EQ(r->bus.read(D::kValue), 10u);
}

TEST(DrevikDualTimer, MaskedStatusIsComputedWhenReadAndMayDifferFromTheLine) {
    auto r = rig();
    r->bus.write(D::kLoad, 10);
    // The expiry at tick 10 happens with the interrupt masked, so it sets the raw status but never
    // drives the line.
    r->bus.write(D::kControl, kRunPeriodic & ~CounterModule::kIntEnable);
    r->runTo(12);
    EXPECT_EQ(r->bus.read(D::kRIS), 1u);
    EXPECT_EQ(r->bus.read(D::kMIS), 0u);
    // Enabling afterwards: MIS reads 1 while the line stays Clear.
    r->timer->counter(0).intEnable = true;
    // The field was set directly because a Control write would also restart the count. MIS
    // combines the raw status with the enable at the moment of the read, whereas the line changes
    // at an expiry or a clear.
    EXPECT_EQ(r->bus.read(D::kMIS), 1u);
    EXPECT_FALSE(r->irq0.high());
    // The next expiry, at tick 20, finds the interrupt enabled and raises the line.
    r->runTo(22);
    EXPECT_TRUE(r->irq0.high());
    r->timer->counter(0).intEnable = false;
    EXPECT_EQ(r->bus.read(D::kMIS), 0u) << "0 while the line is still Set";
    EXPECT_TRUE(r->irq0.high());
}

TEST(DrevikDualTimer, FreeRunning16BitWrapsAtFFFF) {
    auto r = rig();
    r->bus.write(D::kLoad, 4);
    // Neither kPeriodic nor kSize32 is set, so the load of 4 serves for the first expiry and the
    // counter then wraps to 0xFFFF.
    r->bus.write(D::kControl, CounterModule::kEnable | CounterModule::kIntEnable);
    // The expiries fall at 4, 65539 and 131074, a spacing of 0xFFFF ticks and not 0x10000. The run
    // ends one tick after the third, which leaves 0xFFFF - 1 = 0xFFFE in Value.
    r->runTo(4 + 0xFFFF + 0xFFFF + 1);
    EXPECT_EQ(r->irq0.setTicks(), (std::vector<uint64_t>{4, 4 + 0xFFFF, 4 + 2 * 0xFFFF}));
    EXPECT_EQ(r->bus.read(D::kValue), 0xFFFEu);
}

TEST(DrevikDualTimer, TimerEnableRatePortsSetEachTimersSpeed) {
    auto r = rig();
    r->bus.write(D::kLoad, 100);
    r->bus.write(D::kControl, kRunPeriodic);
    r->bus.write(kT2 + D::kLoad, 100);
    r->bus.write(kT2 + D::kControl, kRunPeriodic);
    r->runTo(50);
    // The 50 counts still left now take 100 ticks, which moves the expiry from 100 to 150. The
    // next full period would last 200 ticks and end after this test does.
    r->rate[1].set(1, 2);  // Timer 2 at half speed from here
    EXPECT_EQ(r->bus.read(kT2 + D::kValue), 50u) << "the value does not jump";
    r->runTo(201);
    EXPECT_EQ(r->irq0.setTicks(), (std::vector<uint64_t>{100, 200}));
    EXPECT_EQ(r->irq1.setTicks(), std::vector<uint64_t>{150});
    // Timer 1 reloaded at tick 200 and has used one tick of the new period. The expiry falls at
    // 201 + 24.75 = 225.75, which the probe reports as whole tick 225.
    r->rate[0].set64(4, 1);  // and Timer 1 four times as fast: 99 ticks left, 24.75 us
    r->runTo(227);
    EXPECT_EQ(r->irq0.setTicks(), (std::vector<uint64_t>{100, 200, 225}));
}

TEST(DrevikDualTimer, ResetGivesBothTimersTheirResetValuesAndClearsTheLines) {
    auto r = rig();
    for (uint32_t base : {0u, kT2}) {
        r->bus.write(base + D::kLoad, 3);
        // The one-shot bit is added so that Control differs from its reset value in as many ways
        // as possible. Both counts run out at tick 3, and with nothing clearing them the lines are
        // still high at tick 10.
        r->bus.write(base + D::kControl, kRunPeriodic | CounterModule::kOneShot);
    }
    r->runTo(10);
    ASSERT_TRUE(r->irq0.high() && r->irq1.high());
    control(*r->timer).reset(0);
    EXPECT_FALSE(r->irq0.high());
    EXPECT_FALSE(r->irq1.high());
    for (uint32_t base : {0u, kT2}) {
        // Value resets to all ones although Load resets to 0, so the two registers do not agree
        // until something is loaded.
        EXPECT_EQ(r->bus.read(base + D::kValue), 0xFFFFFFFFu);
        EXPECT_EQ(r->bus.read(base + D::kControl), 0x20u);
        EXPECT_EQ(r->bus.read(base + D::kRIS), 0u);
    }
}

using vp_test::MapSerializer;


TEST(DrevikDualTimer, CheckpointKeepsBothCountsRunning) {
    auto r = rig();
    r->bus.write(D::kLoad, 100);
    r->bus.write(D::kControl, kRunPeriodic);
    r->bus.write(kT2 + D::kLoad, 7);
    // Timer 2 runs with a prescaler and in another mode than Timer 1, so its Value matches after
    // the restore only if those settings are carried over along with the count.
    r->bus.write(kT2 + D::kControl, CounterModule::kEnable | (1u << CounterModule::kPrescaleShift));
    r->runTo(30);
    MapSerializer s;
    control(*r->timer).serializeState("dualtimer", &s);

    auto other = rig();
    // The second rig is brought to the same simulated time before the restore. Timer 1 then has 70
    // ticks left at tick 30 in both rigs, and expires at 100.
    other->runTo(30);
    // The same serializer now plays back what the first timer stored.
    s.writing = false;
    control(*other->timer).serializeState("dualtimer", &s);
    for (uint32_t offset : std::vector<uint32_t>{D::kLoad, D::kValue, D::kControl, kT2 + D::kLoad, kT2 + D::kValue,
                                                 kT2 + D::kControl})
        EXPECT_EQ(other->bus.read(offset), r->bus.read(offset)) << offset;
    other->runTo(101);
    EXPECT_EQ(other->irq0.setTicks(), std::vector<uint64_t>{100}) << "the restored count expires where it would have";
}

TEST(DrevikDualTimer, DexamViewListsTheFourteenRegistersInOrder) {
    auto r = rig();
    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[64];
    ASSERT_EQ(r->timer->dexamAdapter()->DexamRegGetMap(0, 0, 64, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::vector<std::string> names;
    // The view may list other registers too, so the filter keeps 32-bit entries whose name starts
    // with Timer, in the order of the map, and stops at fourteen.
    for (uint32_t i = 0; i < actual && names.size() < 14; ++i)
        if (infos[i].bitsWide == 32 && std::string(infos[i].name).rfind("Timer", 0) == 0) names.push_back(infos[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"Timer1Load", "Timer1Value", "Timer1Control", "Timer1IntClr",
                                               "Timer1RIS", "Timer1MIS", "Timer1BGLoad", "Timer2Load", "Timer2Value",
                                               "Timer2Control", "Timer2IntClr", "Timer2RIS", "Timer2MIS",
                                               "Timer2BGLoad"}));
    // A view read of IntClr shows 0xFF and clears nothing.
    r->bus.write(D::kControl, kRunPeriodic);  // load 0: reaches zero at once
    r->runTo(1);
    veyapi::DexamRegValue_t v{};
    // The view numbers this register by its bus offset.
    v.regNumber = D::kIntClr;
    ASSERT_EQ(r->timer->dexamAdapter()->DexamRegRead(1, &v, &actual, 1), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v.bytes[0], 0xFF);
    EXPECT_TRUE(r->irq0.high());
}
