// The watchdog through its bus window: the two expiries, the lock, "simhalt" and reset_in.
#include "counter_module_rig.h"
#include "framework/dexam_ports.h"
#include "peripherals/watchdog/drevik_watchdog.h"
#include "tests/common/map_serializer.h"

#include <gtest/gtest.h>

#include <map>

using namespace counting_test;
using W = peripherals::DrevikWatchdog;

namespace {

// The two enables act on different stages: kIE lets the first expiry raise the interrupt and also
// starts the count, while kRE lets the second expiry request a reset.
constexpr uint32_t kIE = W::kIntEnable, kRE = W::kResetEnable;

// The engine's end of the view's simulation control: a stop ends the scheduler's run.
struct EngineProbe {
    kestel::SimExecutionControlProtocolWright port;
    kestel::StandaloneScheduler* scheduler = nullptr;
    std::vector<uint64_t> stops;
    // The handler is bound to this very object, so the probe has to stay at one address while the
    // port is in use.
    EngineProbe() { port.stop.bindMember<&EngineProbe::stop>(this); }
    void stop() {
        // The time is noted in whole ticks before the scheduler is told to stop. The pointer must
        // have been set by then, which the rig does before it connects the port.
        stops.push_back(scheduler->currentTime() / kUs);
        scheduler->stop();
    }
};

// The parameters go in when the watchdog is built, so a test can choose simhalt for its rig. The
// steps of the start-up are spelled out in the constructor because the engine's port is connected
// in the middle of them.
struct WatchdogRig : ClockBench {
    std::unique_ptr<W> wdog;
    Probe irq, reset;
    BusProbe bus;
    EngineProbe engine;
    explicit WatchdogRig(const kestel::Params& values = {})
        : wdog(build<W>("Drevik_Watchdog", "top:wdog", &sim, values)) {
        div.clk_out.connectTo(wdog->findPort("clk_in"));
        attach(irq, *wdog, "irq_out");
        attach(reset, *wdog, "reset_out");
        bus.connect(*wdog, "pvbus_s");
        // The simulation control port is connected after configure and before init and reset, so
        // the link is in place by the time the watchdog comes up.
        control(*wdog).configure({});
        engine.scheduler = &scheduler;
        wdog->dexamAdapter()->simControlPort().connectTo(&engine.port);
        control(*wdog).init();
        control(*wdog).reset(0);
        // Reset may drive the outputs, and those edges are not part of any test.
        irq.seen.clear();
        reset.seen.clear();
    }
    uint32_t reg(uint32_t offset) { return static_cast<uint32_t>(bus.read(offset)); }
};

// The rigs live on the heap.
std::unique_ptr<WatchdogRig> rig(const kestel::Params& values = {}) { return std::make_unique<WatchdogRig>(values); }

} // namespace

TEST(DrevikWatchdog, ResetValuesAndAccessRules) {
    auto r = rig();
    // As in the other tables, the size is a power of two and a final false expects an abort. VALUE
    // reads 0 while Load holds all ones, since nothing counts after a reset. The last write leaves
    // bit 0 clear, so the reset enable is stored without starting a count.
    runScript(r->bus, {
        {"Load", false, W::kLoad, 2, 0xFFFFFFFF},
        {"VALUE: not counting", false, W::kValue, 2, 0},
        {"CONTROL", false, W::kControl, 2, 0},
        {"INT_CLR reads 0", false, W::kIntClr, 2, 0},
        {"RAW", false, W::kRawIntStatus, 2, 0},
        {"MASKED", false, W::kMaskedIntStatus, 2, 0},
        {"LOCK", false, W::kLock, 2, 0},
        {"a byte of an identification register", false, 0xFE0, 0, 0x24},
        {"its next byte", false, 0xFE1, 0, 0},
        {"0xFEC", false, 0xFEC, 2, 0},
        {"0xFFC", false, 0xFFC, 2, 0xB1},
        {"no integration-test registers", false, 0xF00, 2, 0},
        {"a half-word at 0x002 is the load's upper half", false, 0x002, 1, 0xFFFF},
        {"a misaligned half-word aborts", false, 0x001, 1, 0, false},
        {"an 8-byte read aborts", false, W::kLoad, 3, 0, false},
        {"a byte write aborts", true, W::kLoad, 0, 0x12, false},
        {"a half-word write aborts", true, W::kControl, 1, 1, false},
        {"and changes nothing", false, W::kLoad, 2, 0xFFFFFFFF},
        {"CONTROL keeps two bits", true, W::kControl, 2, 0xFFFFFFFE},
        {"only the reset enable", false, W::kControl, 2, 2},
    });
}

TEST(DrevikWatchdog, NothingCountsAfterResetUntilEnabledOrLoaded) {
    auto r = rig();
    r->runTo(100);
    EXPECT_FALSE(r->scheduler.hasPendingTimers());
    // Setting the interrupt enable is what starts the count here, at tick 100 and from the reset
    // load of 0xFFFFFFFF. Ten ticks later the value is lower by ten.
    r->bus.write(W::kControl, kIE);
    EXPECT_EQ(r->reg(W::kValue), 0xFFFFFFFFu) << "counting from the load value";
    r->runTo(110);
    EXPECT_EQ(r->reg(W::kValue), 0xFFFFFFFFu - 10);
}

TEST(DrevikWatchdog, TwoStagesInterruptThenResetRequest) {
    auto r = rig();
    r->bus.write(W::kLoad, 100);
    // The first expiry, at tick 100, raises the interrupt and restarts the count from the load.
    // Because nobody clears the interrupt, the second one, at tick 200, raises reset_out.
    r->bus.write(W::kControl, kIE | kRE);
    r->runTo(40);
    EXPECT_EQ(r->reg(W::kValue), 60u) << "the value is the remaining ticks";
    r->runTo(150);
    EXPECT_EQ(r->irq.setTicks(), std::vector<uint64_t>{100});
    EXPECT_EQ(r->reg(W::kRawIntStatus), 1u);
    EXPECT_EQ(r->reg(W::kMaskedIntStatus), 1u);
    EXPECT_TRUE(r->reset.setTicks().empty()) << "no reset request at the first expiry";
    EXPECT_EQ(r->reg(W::kValue), 50u) << "restarted from the load value";
    r->runTo(250);
    EXPECT_EQ(r->reset.setTicks(), std::vector<uint64_t>{200});

    // The written value does not matter. One clear takes back both stages, lowers both lines and
    // starts again from 100.
    r->bus.write(W::kIntClr, 0);
    EXPECT_EQ(r->reg(W::kRawIntStatus), 0u);
    EXPECT_FALSE(r->irq.high());
    EXPECT_FALSE(r->reset.high());
    EXPECT_EQ(r->reg(W::kValue), 100u) << "the clear restarts an enabled count";
}

TEST(DrevikWatchdog, AnUnenabledCountRecordsItsStagesSilently) {
    auto r = rig();
    // A load write starts counting even with both enables off. The stages pass at ticks 10 and 20
    // and are recorded in the raw status and the reset request, but neither line moves.
    r->bus.write(W::kLoad, 10);  // interrupt disabled: the count starts anyway
    r->runTo(15);
    EXPECT_EQ(r->reg(W::kRawIntStatus), 1u);
    EXPECT_EQ(r->reg(W::kMaskedIntStatus), 0u);
    r->runTo(25);
    EXPECT_TRUE(r->irq.setTicks().empty());
    EXPECT_TRUE(r->reset.setTicks().empty());
    EXPECT_TRUE(r->wdog->resetRequested());
    // The request has been pending since tick 20, so reset_out rises at the time of this write,
    // tick 25, and not at an expiry.
    r->bus.write(W::kControl, kRE);  // enabling reset afterwards drives it at once
    EXPECT_EQ(r->reset.setTicks(), std::vector<uint64_t>{25});
    EXPECT_EQ(r->reg(W::kValue), 0u) << "a control write without the interrupt enable stops the count";
}

TEST(DrevikWatchdog, ControlWritesStartStopAndRestartTheCount) {
    auto r = rig();
    r->bus.write(W::kLoad, 100);
    r->runTo(10);
    // Ten ticks of the load's count are already gone, and reading 100 instead of 90 shows that
    // switching the enable on starts over.
    r->bus.write(W::kControl, kIE);
    EXPECT_EQ(r->reg(W::kValue), 100u) << "enabling restarts from the load value";
    r->runTo(30);
    // The enable is already set, so the count that began at tick 10 goes on and has 80 left at
    // tick 30. Software can therefore rewrite the control word without feeding the watchdog.
    r->bus.write(W::kControl, kIE);
    EXPECT_EQ(r->reg(W::kValue), 80u) << "an enable that stays set leaves the count alone";
    r->bus.write(W::kControl, 0);
    EXPECT_EQ(r->reg(W::kValue), 0u) << "disabled: cancelled";
    r->runTo(40);
    r->bus.write(W::kControl, kIE | kRE);
    EXPECT_EQ(r->reg(W::kValue), 100u);
    // The count restarted at tick 40 and expires at 140. The second expiry belongs to the reset
    // stage and gives the interrupt line no further Set, so the list holds one entry.
    r->runTo(1000);
    EXPECT_EQ(r->irq.setTicks(), std::vector<uint64_t>{140});
}

TEST(DrevikWatchdog, LoadZeroRaisesAtOnceAndStops) {
    // With control 0 no count is running and with kIE one is. A zero load sets the raw status in
    // both cases, while the interrupt line follows the enable.
    for (uint32_t control : {0u, kIE}) {
        SCOPED_TRACE(control);
        auto r = rig();
        r->bus.write(W::kControl, control);
        r->runTo(5);
        r->bus.write(W::kLoad, 0);
        EXPECT_EQ(r->reg(W::kRawIntStatus), 1u);
        EXPECT_EQ(r->irq.high(), control == kIE);
        // A long run proves that no further expiry comes: with nothing to count down, the second
        // stage is never reached.
        r->runTo(100000);
        EXPECT_FALSE(r->scheduler.hasPendingTimers());
        EXPECT_FALSE(r->wdog->resetRequested()) << "no second stage without a count";
    }
}

TEST(DrevikWatchdog, LockGuardsEveryOtherRegister) {
    auto r = rig();
    r->bus.write(W::kLoad, 50);
    // The lock register itself stays writable while locked, which is how the unlock further down
    // gets through.
    r->bus.write(W::kLock, 0);  // any value but the unlock value locks
    EXPECT_EQ(r->reg(W::kLock), 1u);
    r->bus.write(W::kLoad, 7);
    r->bus.write(W::kControl, kIE);
    // The lock holds back writes but not the count, so the load of 50 still expires at tick 50 and
    // sets the raw status.
    r->runTo(60);
    r->bus.write(W::kIntClr, 1);
    EXPECT_EQ(r->reg(W::kLoad), 50u);
    EXPECT_EQ(r->reg(W::kControl), 0u);
    EXPECT_EQ(r->reg(W::kRawIntStatus), 1u) << "the clear was ignored too";
    EXPECT_TRUE(r->bus.ok) << "locked writes are ignored, not aborted";
    r->bus.write(W::kLock, W::kUnlockValue);
    EXPECT_EQ(r->reg(W::kLock), 0u);
    r->bus.write(W::kIntClr, 1);
    EXPECT_EQ(r->reg(W::kRawIntStatus), 0u);
    // One off the unlock value is enough to lock again.
    r->bus.write(W::kLock, W::kUnlockValue + 1);
    EXPECT_EQ(r->reg(W::kLock), 1u);
}

TEST(DrevikWatchdog, SimhaltStopsTheSimulationAtTheSecondExpiry) {
    auto r = rig({{"simhalt", "true"}});
    EXPECT_TRUE(r->wdog->simhalt);
    r->bus.write(W::kLoad, 100);
    r->bus.write(W::kControl, kIE | kRE);
    // The run is asked for 1000 ticks, but the second expiry at tick 200 calls the engine's stop,
    // which ends it there. The interrupt of the first stage was raised as usual.
    r->runTo(1000);
    EXPECT_EQ(r->engine.stops, std::vector<uint64_t>{200});
    EXPECT_EQ(r->scheduler.currentTime() / kUs, 200u) << "the run ended there";
    EXPECT_TRUE(r->reset.seen.empty()) << "reset_out is not driven";
    EXPECT_TRUE(r->irq.high());

    // Without reset enabled the second expiry only records the request.
    auto quiet = rig({{"simhalt", "1"}});
    quiet->bus.write(W::kLoad, 100);
    // Without kRE the second expiry has nothing to act on: the request is kept, the simulation
    // goes on and the engine is never called.
    quiet->bus.write(W::kControl, kIE);
    quiet->runTo(1000);
    EXPECT_TRUE(quiet->engine.stops.empty());
    EXPECT_TRUE(quiet->wdog->resetRequested());
}

TEST(DrevikWatchdog, ResetInputResetsTheWatchdog) {
    auto r = rig();
    r->bus.write(W::kLoad, 10);
    r->bus.write(W::kControl, kIE | kRE);
    // The stages pass at ticks 10 and 20, so both lines are high when the reset input is tried.
    r->runTo(25);
    ASSERT_TRUE(r->irq.high() && r->reset.high());
    Signal line;
    line.connectTo(r->wdog->findPort("reset_in"));
    line.setValue(Signal::Clear);
    EXPECT_TRUE(r->irq.high()) << "Clear does nothing";
    // Set on reset_in acts at once: the lines fall, the registers return to their reset values and
    // the count is cancelled.
    line.setValue(Signal::Set);
    EXPECT_FALSE(r->irq.high());
    EXPECT_FALSE(r->reset.high());
    for (const auto& [offset, value] : std::map<uint32_t, uint32_t>{
             {W::kLoad, 0xFFFFFFFF}, {W::kValue, 0}, {W::kControl, 0}, {W::kRawIntStatus, 0}, {W::kLock, 0}})
        EXPECT_EQ(r->reg(offset), value) << offset;
    r->runTo(100);
    EXPECT_FALSE(r->scheduler.hasPendingTimers());
}

TEST(DrevikWatchdog, ParameterAndRegisterView) {
    auto r = rig();
    ASSERT_EQ(r->wdog->parameterDescriptions().size(), 1u);
    EXPECT_STREQ(r->wdog->parameterDescriptions()[0].name, "simhalt");
    EXPECT_EQ(r->wdog->parameterDescriptions()[0].id, 0x1000002fu);
    // The parameter is a boolean, so a non-zero value such as 5 is stored as true and reads back
    // as 1.
    const int64_t on = 5;
    EXPECT_EQ(r->wdog->parameter_write_func(0x1000002f, &on), veyapi::DEXAM_STATUS_OK) << "a run-time parameter";
    int64_t back = 0;
    EXPECT_EQ(r->wdog->parameter_read_func(0x1000002f, &back), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(back, 1);
    // An unknown id returns an error and also prints a message, which is captured to check that
    // the id appears as eight hex digits.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r->wdog->parameter_read_func(0x1234, &back), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("undefined parameter id '0x00001234'"), std::string::npos);

    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[64];
    ASSERT_EQ(r->wdog->dexamAdapter()->DexamRegGetMap(0, 0, 64, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::vector<std::string> names;
    // Entries without the watchdog's prefix are skipped, and the names are compared in the order
    // of the map.
    for (uint32_t i = 0; i < actual && names.size() < 7; ++i)
        if (std::string(infos[i].name).rfind("Drevik_WDOG_", 0) == 0) names.push_back(infos[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"Drevik_WDOG_Load", "Drevik_WDOG_VALUE", "Drevik_WDOG_CONTROL",
                                               "Drevik_WDOG_INT_CLR", "Drevik_WDOG_RAW_INT_STATUS",
                                               "Drevik_WDOG_MASKED_INT_STATUS", "Drevik_WDOG_LOCK"}));
    // A view write has the bus write's effects, the lock included.
    veyapi::DexamRegValue_t w{};
    w.regNumber = W::kLock;
    // Zero is not the unlock value, so this view write locks the registers and the bus write to
    // Load below is ignored.
    std::memset(w.bytes, 0, sizeof w.bytes);
    ASSERT_EQ(r->wdog->dexamAdapter()->DexamRegWrite(1, &w, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(r->reg(W::kLock), 1u);
    r->bus.write(W::kLoad, 3);
    EXPECT_EQ(r->reg(W::kLoad), 0xFFFFFFFFu);
}

TEST(DrevikWatchdog, CheckpointRestoresTheStageTheLockAndTheRunningCount) {
    auto r = rig();
    r->bus.write(W::kLoad, 100);
    r->bus.write(W::kControl, kIE | kRE);
    r->runTo(130);  // first stage passed, 70 ticks to the second
    // The lock is set after the first stage has passed, so the saved state holds a raised
    // interrupt, a closed lock and a running count together.
    r->bus.write(W::kLock, 1);
    vp_test::MapSerializer s;
    control(*r->wdog).serializeState("wdog", &s);

    auto other = rig();
    // Both rigs must stand at the same tick, or the 70 remaining ticks would end at a different
    // time than in the first one.
    other->runTo(130);
    s.writing = false;
    control(*other->wdog).serializeState("wdog", &s);
    EXPECT_TRUE(other->irq.high()) << "the restored state drives the interrupt";
    EXPECT_EQ(other->reg(W::kLock), 1u);
    EXPECT_EQ(other->reg(W::kValue), 70u);
    other->runTo(250);
    // The restored count ends at 130 + 70 = 200 and raises reset_out, not a first-stage interrupt,
    // so the stage was restored as well as the count.
    EXPECT_EQ(other->reset.setTicks(), std::vector<uint64_t>{200});
}
