// FPGA system control on a 10 MHz clock: access rules, LEDs, buttons and LCD lines, the
// cycle counter's rules, and the 100 Hz and 1 Hz counters against simulated time.
#include "peripherals/fpgasysctrl/fpga_sysctrl.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;
using sysio::Access;

namespace {

constexpr uint64_t kUs = 1000000;  // picoseconds
constexpr uint64_t kMs = 1000 * kUs;

struct ButtonPanel {
    Tolv_Brisa_Orvel_Q5__ValueState port;
    uint32_t buttons = 0;
    unsigned asked = 0;
    ButtonPanel() { port.getValue.bindMember<&ButtonPanel::get>(this); }
    uint32_t get() {
        ++asked;
        return buttons;
    }
};

struct FpgaRig {
    FpgaRig() {
        dev.reset(static_cast<Component__FPGA_SysCtrl*>(
            kestel::instantiateComponent("FPGA_SysCtrl", "top:fpga_sysctrl", &sim, {})));
        clock.attach(*dev, "clock");
        bus.attach(*dev, "pvBus");
        led.attach(*dev, "FPGA_LED");
        cs.attach(*dev, "LCD_CS");
        lcdReset.attach(*dev, "LCD_RESET");
        panel.port.connectTo(dev->findPort("FPGA_BUTTON"));
        sysio::control(*dev).init();
    }
    void reset() {
        sysio::control(*dev).reset(0);
        led.seen.clear();
        cs.seen.clear();
        lcdReset.seen.clear();
    }
    kestel::FakeSimulation sim;
    sysio::Clock clock{sim, 10000000};
    sysio::Bus bus;
    std::unique_ptr<Component__FPGA_SysCtrl> dev;
    sysio::ValueProbe led;
    sysio::SignalProbe cs, lcdReset;
    ButtonPanel panel;
};

} // namespace

TEST(FpgaSysCtrl, ReadsTakeTheWordOfTheAddressAndWritesTheExactOffset) {
    FpgaRig rig;
    rig.reset();
    sysio::run(rig.bus, {
        {"MISC", true, kFpgaMisc, 2, 0xA5C3},
        {"a byte read at 0x4D answers bits 15:8", false, kFpgaMisc + 1, 0, 0xA5},
        {"LED", true, kFpgaLed, 2, 0x1234},
        {"a word read at 0x02 answers the LED word", false, 0x02, 2, 0x1234},
        {"a word write at 0x02 changes nothing", true, 0x02, 2, 0xFFFF},
        {"LED unchanged", false, kFpgaLed, 2, 0x1234},
        {"a narrow write takes zeros above it", true, kFpgaLed, 0, 0x77},
        {"LED now", false, kFpgaLed, 2, 0x77},
        {"an 8-byte read answers zeros above the word", false, kFpgaLed, 3, 0x77},
        {"reserved reads 0", false, kFpgaReserved4, 2, 0},
        {"and ignores writes", true, kFpgaReserved4, 2, 5},
        {"reserved still 0", false, kFpgaReserved4, 2, 0},
        {"offsets without a register read 0", false, 0x100, 2, 0},
        {"1 Hz is writable", true, kFpga1Hz, 2, 7},
        {"1 Hz", false, kFpga1Hz, 2, 7},
    });
    EXPECT_EQ(kestel::findComponentFactory("FPGA_SysCtrl"), &newFPGA_SysCtrlFactory);
}

TEST(FpgaSysCtrl, LedsButtonsAndTheLcdLines) {
    FpgaRig rig;
    rig.reset();
    rig.bus.write(kFpgaLed, 0);
    rig.bus.write(kFpgaLed, 0);
    EXPECT_EQ(rig.led.seen, (std::vector<uint32_t>{0, 0})) << "every write is sent, changed or not";

    struct Case {
        uint32_t misc;
        Signal::State reset, cs;
    };
    for (const Case& c : {Case{0x9, Signal::Clear, Signal::Set}, Case{0x0, Signal::Set, Signal::Clear},
                          Case{0x8, Signal::Clear, Signal::Clear}, Case{0x1, Signal::Set, Signal::Set}}) {
        SCOPED_TRACE(c.misc);
        rig.bus.write(kFpgaMisc, c.misc);
        EXPECT_EQ(rig.lcdReset.seen.back(), c.reset);
        EXPECT_EQ(rig.cs.seen.back(), c.cs);
    }

    rig.panel.buttons = 0x3;
    EXPECT_EQ(rig.bus.read(kFpgaButton), 0x3u);
    rig.panel.buttons = 0x1;
    EXPECT_EQ(rig.bus.read(kFpgaButton), 0x1u);
    EXPECT_EQ(rig.panel.asked, 2u) << "each read asks the panel";
    rig.bus.write(kFpgaButton, 0x80);
    EXPECT_EQ(rig.dev->buttonGet(), 0x80u) << "the panel side reads what software wrote";
    rig.panel.buttons = 0x2;
    EXPECT_EQ(rig.bus.read(kFpgaButton, 2, true), 0x2u) << "a debugger read shows what a read would: the panel's";
    EXPECT_EQ(rig.dev->buttonGet(), 0x80u) << "and stores nothing";
    EXPECT_EQ(rig.bus.read(kFpgaButton), 0x2u);
    EXPECT_EQ(rig.dev->buttonGet(), 0x2u) << "a read stores the panel's answer";
}

TEST(FpgaSysCtrl, CycleCounterRules) {
    constexpr uint64_t kTick = 100000;  // one tick of 10 MHz
    {
        FpgaRig rig;
        EXPECT_EQ(rig.dev->bank.get(kFpgaPrescale), 2u) << "init";
        EXPECT_EQ(rig.dev->bank.get(kFpgaPrescaleCount), 2u);
        rig.reset();
        EXPECT_EQ(rig.dev->bank.get(kFpgaPrescale), 0u) << "reset";
        EXPECT_EQ(rig.dev->bank.get(kFpgaPrescaleCount), 0u);

        // Prescale 0: 25 units per clock tick; reads within one tick still advance, by one each,
        // up to 24 units.
        sysio::runFor(rig.sim, 100 * kTick);
        EXPECT_EQ(rig.bus.read(kFpgaCounter), 2500u);
        EXPECT_EQ(rig.bus.read(kFpgaCounter, 2, true), 2501u) << "a debugger sees what a read would give";
        EXPECT_EQ(rig.bus.read(kFpgaCounter, 2, true), 2501u) << "and changes nothing";
        EXPECT_EQ(rig.bus.read(kFpgaCounter), 2501u);
        uint32_t last = 0;
        for (int i = 0; i < 40; ++i) last = rig.bus.read(kFpgaCounter);
        EXPECT_EQ(last, 2524u);
        sysio::runFor(rig.sim, kTick);
        EXPECT_EQ(rig.bus.read(kFpgaCounter), 2525u) << "the next tick catches up, not beyond";
    }
    {
        // Prescale 3: the units carried in the prescale count, four per step.
        FpgaRig rig;
        rig.reset();
        rig.bus.write(kFpgaPrescale, 3);  // counts one unit under the old reload first
        EXPECT_EQ(rig.dev->bank.get(kFpgaCounter), 1u);
        EXPECT_EQ(rig.dev->bank.get(kFpgaPrescaleCount), 3u) << "the write sets the count too";
        sysio::runFor(rig.sim, kTick);
        EXPECT_EQ(rig.bus.read(kFpgaCounter), 1u + (3u + 24u) / 4u);
        EXPECT_EQ(rig.bus.read(kFpgaPrescaleCount), 0u) << "(3 + 24) % 4 plus this read's unit wraps";
        EXPECT_EQ(rig.bus.read(kFpgaCounter, 2, true), 8u);
    }
    {
        // After a write of N the next unit counted wraps the prescale count and steps the counter.
        FpgaRig rig;
        rig.reset();
        sysio::runFor(rig.sim, 10 * kTick);
        EXPECT_EQ(rig.bus.read(kFpgaCounter), 250u);
        rig.bus.write(kFpgaPrescale, 9);
        EXPECT_EQ(rig.bus.read(kFpgaPrescaleCount), 0u);
        EXPECT_EQ(rig.bus.read(kFpgaCounter, 2, true), 252u) << "the write's own unit and the wrap";
        rig.bus.write(kFpgaCounter, 7);
        EXPECT_EQ(rig.dev->bank.get(kFpgaCounter), 7u) << "a written count stands";
    }
    {
        // A reload of 0xFFFFFFFF divides by 2^32.
        FpgaRig rig;
        rig.reset();
        rig.bus.write(kFpgaPrescale, 0xFFFFFFFF);
        rig.bus.write(kFpgaCounter, 5);
        sysio::runFor(rig.sim, 1000 * kTick);
        EXPECT_EQ(rig.bus.read(kFpgaCounter), 5u);
        // The COUNTER write's own unit wrapped the count at 2^32; the 24998 units since are held.
        EXPECT_EQ(rig.dev->bank.get(kFpgaPrescaleCount), 24998u);
    }
}

TEST(FpgaSysCtrl, HundredHertzAndOneHertzCountersFollowSimulatedTimeAcrossAReset) {
    FpgaRig rig;
    rig.reset();
    sysio::runFor(rig.sim, 1005 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 100u) << "once per 100,000 clock ticks";
    EXPECT_EQ(rig.bus.read(kFpga1Hz), 1u);

    rig.led.seen.clear();
    rig.bus.write(kFpga1Hz, 40);
    sysio::runFor(rig.sim, 10 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga1Hz), 1u) << "the next tick recomputes it from the 100 Hz counter";
    rig.bus.write(kFpga100Hz, 199);
    sysio::runFor(rig.sim, 10 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 200u) << "the 100 Hz counter counts on from a written value";
    EXPECT_EQ(rig.bus.read(kFpga1Hz), 2u);

    sysio::control(*rig.dev).reset(0);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 0u);
    EXPECT_EQ(rig.led.seen, std::vector<uint32_t>{0}) << "reset drives the LEDs";
    EXPECT_EQ(rig.lcdReset.seen, std::vector<Signal::State>{Signal::Set}) << "MISC 0 holds the LCD in reset";
    EXPECT_EQ(rig.cs.seen, std::vector<Signal::State>{Signal::Clear});
    sysio::runFor(rig.sim, 505 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 50u) << "the counters run on after a reset";
}

TEST(FpgaSysCtrl, AResetRestartsTheHundredHertzCountFromItselfWithNothingStaleLeft) {
    FpgaRig rig;
    ASSERT_NE(rig.dev->findPort("CallBack100Hz"), nullptr);
    rig.reset();
    sysio::runFor(rig.sim, 1005 * kMs);  // ticks at 10, 20, ... 1000 ms; the next is due at 1010
    ASSERT_EQ(rig.bus.read(kFpga100Hz), 100u);

    // Two resets half a period apart: only the count the last one starts may tick.
    sysio::control(*rig.dev).reset(0);
    sysio::runFor(rig.sim, 5 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 0u) << "the count armed before the reset was cancelled";
    sysio::control(*rig.dev).reset(0);
    sysio::runFor(rig.sim, 9 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 0u) << "nothing from the first reset's count either";
    sysio::runFor(rig.sim, 2 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 1u) << "10 ms after the last reset";

    // One tick per expiry although two handlers answer it.
    sysio::runFor(rig.sim, 1000 * kMs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 101u);
    EXPECT_EQ(rig.bus.read(kFpga1Hz), 1u);
}

TEST(FpgaSysCtrl, CheckpointKeepsTheCycleCountSoFar) {
    FpgaRig rig;
    rig.reset();
    sysio::runFor(rig.sim, 40 * 100000);
    EXPECT_EQ(rig.bus.read(kFpgaCounter), 1000u);
    sysio::Checkpoint saved;
    saved.save(*rig.dev);
    sysio::control(*rig.dev).init();
    saved.restore(*rig.dev);
    EXPECT_EQ(rig.bus.read(kFpgaCounter), 1001u) << "same tick: one unit on, not a recount from zero";

    // Halfway through a 100 Hz period: the restore keeps the 5 ms left, not the init's fresh 10.
    sysio::runFor(rig.sim, 5 * kMs);
    sysio::Checkpoint halfway;
    halfway.save(*rig.dev);
    sysio::control(*rig.dev).init();
    halfway.restore(*rig.dev);
    sysio::runFor(rig.sim, 5500 * kUs);
    EXPECT_EQ(rig.bus.read(kFpga100Hz), 1u);
}
