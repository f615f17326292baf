// The single timer through its bus window, against simulated time.
#include "counter_module_rig.h"
#include "peripherals/timer/drevik_timer.h"

#include <gtest/gtest.h>

#include <map>

using namespace counting_test;
using peripherals::DrevikTimer;

namespace {

// One offset serves two purposes: a read gives the interrupt status and a write clears it.
constexpr uint32_t kControl = DrevikTimer::kControl, kValue = DrevikTimer::kValue, kReload = DrevikTimer::kReload,
                   kStatus = DrevikTimer::kStatusIntClr;

// Built in the same order as a test needs it: clock, probe and bus are connected first, then the
// timer is started, and the edges seen until then are dropped.
struct TimerRig : ClockBench {
    std::unique_ptr<DrevikTimer> timer = build<DrevikTimer>("Drevik_Timer", "top:timer", &sim);
    Probe irq;
    BusProbe bus;
    TimerRig() {
        div.clk_out.connectTo(timer->findPort("clock"));
        attach(irq, *timer, "irq_out");
        bus.connect(*timer, "pvbus");
        start(*timer);
        irq.seen.clear();
    }
};

// The rigs live on the heap.
std::unique_ptr<TimerRig> rig() { return std::make_unique<TimerRig>(); }

} // namespace

TEST(DrevikTimer, RegisterTableResetValuesMasksAndAccessRules) {
    auto r = rig();
    // The third number in a row is the access size as a power of two, and a final false expects an
    // abort. Narrow reads pick their bytes from the little-endian word: with 0xA1B2C3D4 stored,
    // offset +1 gives 0xC3 and the half-word at +2 gives 0xA1B2. Writes must be a full word at any
    // offset, mapped or not, and the last row reads Reload again to prove that the aborted ones
    // left it alone.
    runScript(r->bus, {
        {"Control resets to the interrupt enable", false, kControl, 2, 0x8},
        {"Value", false, kValue, 2, 0},
        {"Reload", false, kReload, 2, 0},
        {"Status", false, kStatus, 2, 0},
        {"identification", false, 0xFE0, 2, 0x22},
        {"identification", false, 0xFFC, 2, 0xB1},
        {"a gap in the identification block", false, 0xFD4, 2, 0},
        {"no integration-test registers", false, 0xF00, 2, 0},
        {"unmapped writes are ignored", true, 0xF00, 2, 0x1234},
        {"identification registers ignore writes", true, 0xFE0, 2, 0},
        {"still", false, 0xFE0, 2, 0x22},
        {"Control bits 1 and 2 are not stored", true, kControl, 2, 0xE},
        {"only bit 3 reads back", false, kControl, 2, 0x8},
        {"a Value write loads the reload value", true, kValue, 2, 0xA1B2C3D4},
        {"Reload", false, kReload, 2, 0xA1B2C3D4},
        {"a byte read gives its lane", false, kReload + 1, 0, 0xC3},
        {"a half-word read gives its lanes", false, kReload + 2, 1, 0xA1B2},
        {"a misaligned read aborts", false, kReload + 1, 1, 0, false},
        {"an 8-byte read aborts", false, kReload, 3, 0, false},
        {"an 8-byte read of an unmapped offset aborts", false, 0x100, 3, 0, false},
        {"a byte write aborts", true, kReload, 0, 0x55, false},
        {"a half-word write aborts", true, kReload + 2, 1, 0x55, false},
        {"a narrow write to an unmapped offset aborts too", true, 0x100, 0, 0x55, false},
        {"and changed nothing", false, kReload, 2, 0xA1B2C3D4},
    });
}

TEST(DrevikTimer, InterruptPeriodIsTheReloadValue) {
    auto r = rig();
    r->bus.write(kReload, 10);
    r->bus.write(kControl, DrevikTimer::kEnable | DrevikTimer::kIntEnable);
    r->runTo(5);
    // Five of the ten counts have passed. The probe's second argument is the size, so the next
    // read takes the upper half-word, which is 0 for so small a count.
    EXPECT_EQ(r->bus.read(kValue), 5u);
    EXPECT_EQ(r->bus.read(kValue + 2, 1), 0u) << "upper half of the value";
    r->runTo(25);
    EXPECT_EQ(r->irq.setTicks(), (std::vector<uint64_t>{10, 20}));
    EXPECT_EQ(r->bus.read(kStatus), 1u);
    // Bit 0 of the written value decides: 2 leaves the status set, 1 clears it and lowers the line
    // in the same tick.
    r->bus.write(kStatus, 2);
    EXPECT_EQ(r->bus.read(kStatus), 1u) << "an even value clears nothing";
    r->bus.write(kStatus, 1);
    EXPECT_EQ(r->bus.read(kStatus), 0u);
    EXPECT_EQ(r->irq.seen.back(), (Probe::Edge{25, Signal::Clear}));
    // Clearing the enable bit does not lower a raised line, nor does setting it raise one.
    r->runTo(30);
    // Written at tick 30, just after the third expiry raised the line. The count goes on with
    // period 10, and its later expiries set the status without touching the line.
    r->bus.write(kControl, DrevikTimer::kEnable);
    EXPECT_TRUE(r->irq.high());
    r->runTo(1000);
    EXPECT_EQ(r->irq.setTicks(), (std::vector<uint64_t>{10, 20, 30})) << "no more with the interrupt disabled";
    EXPECT_EQ(r->bus.read(kStatus), 1u) << "but the status still follows the count";
}

TEST(DrevikTimer, ControlWritesRestartAndDisablingShowsTheReload) {
    auto r = rig();
    r->bus.write(kReload, 100);
    r->bus.write(kControl, DrevikTimer::kEnable | DrevikTimer::kIntEnable);
    r->runTo(40);
    // Without the restart 60 counts would be left here. The write moves the expiry from tick 100
    // to 140.
    r->bus.write(kControl, DrevikTimer::kEnable | DrevikTimer::kIntEnable);  // unchanged word
    EXPECT_EQ(r->bus.read(kValue), 100u) << "restarted";
    r->runTo(60);
    // At tick 60 the restarted count has 80 left, but a stopped timer shows the reload value of
    // 100 and not the place where it stopped. Since that comes before tick 140, no edge is ever
    // recorded.
    r->bus.write(kControl, DrevikTimer::kIntEnable);
    EXPECT_EQ(r->bus.read(kValue), 100u) << "stopped: the value reads the reload value";
    r->runTo(1000);
    EXPECT_TRUE(r->irq.seen.empty());
    EXPECT_EQ(r->bus.read(kControl), DrevikTimer::kIntEnable);
}

TEST(DrevikTimer, ReloadZeroWhileEnabledRaisesOnceAndStops) {
    auto r = rig();
    r->bus.write(kReload, 50);
    r->bus.write(kControl, DrevikTimer::kEnable | DrevikTimer::kIntEnable);
    r->runTo(20);
    // The count still had 30 to go. Loading zero expires it on the spot, at tick 20, and leaves
    // nothing to reload, so the long run that follows adds no second interrupt although the enable
    // bit stays set.
    r->bus.write(kReload, 0);
    r->runTo(500);
    EXPECT_EQ(r->irq.setTicks(), std::vector<uint64_t>{20});
    EXPECT_EQ(r->bus.read(kValue), 0u);
    EXPECT_EQ(r->bus.read(kControl), DrevikTimer::kEnable | DrevikTimer::kIntEnable);
}

TEST(DrevikTimer, InterruptCountOverSimulatedMilliseconds) {
    auto r = rig();
    // The other tests run at one count per tick. At this rate 25000 counts last 1000 ticks, which
    // puts the expiries at 1000, 2000 and so on up to 10000.
    r->div.setRate(25000000, 1);  // 25 MHz
    r->bus.write(kReload, 25000);  // one millisecond
    r->bus.write(kControl, DrevikTimer::kEnable | DrevikTimer::kIntEnable);
    // The extra tick takes the run past the tenth expiry at 10000.
    r->runTo(10 * 1000 + 1);  // in ticks of the rig's time unit, a microsecond
    const std::size_t handled = r->irq.setTicks().size();
    EXPECT_EQ(handled, 10) << "ten milliseconds";
}

TEST(DrevikTimer, ResetRestoresTheRegistersAndDrivesTheLine) {
    auto r = rig();
    r->bus.write(kReload, 10);
    // The interrupt stays disabled, so the expiry at tick 10 leaves no edge. The single Clear at
    // tick 15 therefore comes from the reset, which drives the line even when it is already low.
    r->bus.write(kControl, DrevikTimer::kEnable);
    r->runTo(15);
    control(*r->timer).reset(0);
    EXPECT_EQ(r->irq.seen, (std::vector<Probe::Edge>{{15, Signal::Clear}}));
    r->runTo(100);
    // Control returns to 8, the interrupt enable, although the test had cleared that bit.
    for (const auto& [offset, value] : std::map<uint32_t, uint32_t>{{kControl, 8}, {kValue, 0}, {kReload, 0}, {kStatus, 0}})
        EXPECT_EQ(r->bus.read(offset), value) << offset;
    EXPECT_EQ(r->timer->counter().mode, 1u) << "periodic after reset";
    // A count left scheduled by the reset would show up here, even if it never reached the line.
    EXPECT_FALSE(r->scheduler.hasPendingTimers());
}

TEST(DrevikTimer, DexamViewShowsTheRegistersAndWritesAsTheBusDoes) {
    auto r = rig();
    auto* view = r->timer->dexamAdapter();
    ASSERT_NE(view, nullptr);
    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[64];
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 64, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::map<std::string, uint32_t> byName;
    for (uint32_t i = 0; i < actual; ++i) byName[infos[i].name] = infos[i].regNumber;
    // The register numbers equal the bus offsets. A name that is absent yields 0xFFFFFFFF, because
    // indexing the map would insert a 0 and pass for TimerControl.
    for (const auto& [name, id] : std::map<std::string, uint32_t>{
             {"TimerControl", 0}, {"TimerValue", 4}, {"TimerReload", 8}, {"TimerStatusIntClr", 0xC}})
        EXPECT_EQ(byName.count(name) ? byName[name] : 0xFFFFFFFFu, id) << name;

    veyapi::DexamRegValue_t w{};
    w.regNumber = kValue;
    const uint32_t v = 77;
    // The view carries register values as raw bytes, so the word is copied in.
    std::memcpy(w.bytes, &v, 4);
    ASSERT_EQ(view->DexamRegWrite(1, &w, &actual, 0), veyapi::DEXAM_STATUS_OK);
    // The write went to Value, yet the load changes, as the register table shows for the bus.
    EXPECT_EQ(r->timer->counter().load, 77u) << "a view write loads as a bus write does";
    veyapi::DexamRegValue_t rd{};
    rd.regNumber = kControl;
    ASSERT_EQ(view->DexamRegRead(1, &rd, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rd.bytes[0], 0x8);
    EXPECT_EQ(r->timer->getProperty("description"), "Veyra Timer Module");
    EXPECT_TRUE(r->timer->parameterDescriptions().empty());
}
