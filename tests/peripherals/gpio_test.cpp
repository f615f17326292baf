// GPIO: set/clear pairs, the masked windows, access rules and the interrupt evaluation.
#include "peripherals/gpio/drevik_gpio.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;
using sysio::Access;

namespace {

struct GpioRig {
    GpioRig() {
        dev.reset(static_cast<Component__Drevik_GPIO*>(kestel::instantiateComponent("Drevik_GPIO", "top:gpio0", &sim, {})));
        bus.attach(*dev, "pvbus");
        out.attach(*dev, "GPIO_Out");
        intr.attach(*dev, "GPIO_Intr");
        in.connectTo(dev->findPort("GPIO_In"));
        sysio::control(*dev).init();
        sysio::control(*dev).reset(0);
        out.seen.clear();
        intr.seen.clear();
    }
    kestel::FakeSimulation sim;
    sysio::Bus bus;
    std::unique_ptr<Component__Drevik_GPIO> dev;
    sysio::ValueProbe out;
    sysio::SignalProbe intr;
    Tolv_Brisa_Orvel_Q5__Value in;
};

} // namespace

TEST(DrevikGpio, RegistersPairsAndAccessRules) {
    GpioRig rig;
    std::vector<Access> script;
    for (uint32_t offset = 0; offset <= kGpioIntStatusClr; offset += 4) script.push_back({"reset value", false, offset, 2, 0});
    const uint32_t ids[] = {0x04, 0, 0, 0, 0x20, 0xB8, 0x1B, 0, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 12; ++i) script.push_back({"identification", false, 0xFD0 + 4 * i, 2, ids[i]});
    script.insert(script.end(), {
        {"OUTENSET", true, kGpioOutEnSet, 2, 0xFFFF},
        {"OUTENCLR", true, kGpioOutEnClr, 2, 0xF0},
        {"the set register shows the pair's word", false, kGpioOutEnSet, 2, 0xFF0F},
        {"and so does the clear register", false, kGpioOutEnClr, 2, 0xFF0F},
        {"ALTFUNCSET", true, kGpioAltFuncSet, 2, 0xFFFF},
        {"ALTFUNCCLR reads the pair", false, kGpioAltFuncClr, 2, 0xFFFF},
        {"a halfword read at 0x002 answers bits 31:16 of data", false, 0x002, 1, 0},
        {"a halfword read at 0x001 aborts", false, 0x001, 1, 0, false},
        {"an 8-byte read aborts", false, 0x000, 3, 0, false},
        {"a byte write at 0x004 is accepted", true, kGpioDataOut, 0, 0x12},
        {"a byte write at 0x005 aborts", true, kGpioDataOut + 1, 0, 0x12, false},
        {"unlisted offsets read 0", false, 0x100, 2, 0},
        {"and ignore writes", true, 0x100, 2, 0xFFFFFFFF},
        {"identification ignores writes", true, 0xFE0, 2, 0},
        {"identification stays", false, 0xFE0, 2, 0x20},
    });
    sysio::run(rig.bus, script);
    EXPECT_EQ(rig.out.seen, std::vector<uint32_t>{0x12}) << "only the DATAOUT write drove GPIO_Out";
}

TEST(DrevikGpio, MaskedWindowsWriteDataOutAndReadInputsOrTheDataWord) {
    GpioRig rig;
    rig.bus.write(kGpioData, 0x5678);
    rig.bus.write(0x7FC, 0xAB);
    EXPECT_EQ(rig.out.seen, (std::vector<uint32_t>{0x5678, 0x56AB}));
    EXPECT_EQ(rig.bus.read(kGpioData), 0x5678u) << "a masked write leaves the data word";
    EXPECT_EQ(rig.bus.read(kGpioDataOut), 0x56ABu);

    rig.bus.write(kGpioDataOut, 0x30000);
    rig.bus.write(0xBFC, 0xFF00);
    EXPECT_EQ(rig.bus.read(kGpioDataOut), 0x3FF00u) << "bits 31:16 survive a masked write";
    rig.bus.write(0x400 + (0x0F << 2), 0xFF);
    EXPECT_EQ(rig.bus.read(kGpioDataOut), 0x3FF0Fu) << "a partial mask touches only its pins";
    rig.bus.write(kGpioDataOut, 0x30000);
    rig.out.seen.clear();
    rig.bus.write(0xBFC, 0xFF);
    EXPECT_EQ(rig.out.seen, std::vector<uint32_t>{0x30000}) << "the high window takes bits 15:8 but still drives";

    sysio::control(*rig.dev).reset(0);
    rig.bus.write(kGpioOutEnSet, 0xFF);
    rig.bus.write(kGpioData, 0xA5);
    rig.in.setValue(0x3C3C);
    sysio::run(rig.bus, {
        {"output pins show the data word", false, 0x7FC, 2, 0xA5},
        {"input pins show the input", false, 0xBFC, 2, 0x3C00},
        {"the empty masks read 0", false, 0x400, 2, 0},
        {"the empty high mask", false, 0x800, 2, 0},
        {"a partial mask", false, 0x400 + (0x0F << 2), 2, 0x05},
        {"a byte read of the masked word's byte 1", false, 0x7FD, 0, 0},
        {"a byte read of the high window", false, 0xBFD, 0, 0x3C},
        {"a byte write inside the window aborts", true, 0x7FD, 0, 0, false},
        {"a debugger read is the same", false, 0xBFC, 2, 0x3C00},
    });
    EXPECT_EQ(rig.bus.read(0xBFC, 2, true), 0x3C00u);

    sysio::control(*rig.dev).reset(0);
    rig.bus.write(kGpioDataOut, 0x5678);
    rig.bus.write(kGpioOutEnSet, 0xFF);
    EXPECT_EQ(rig.bus.read(kGpioData), 0u);
    EXPECT_EQ(rig.bus.read(0x7FC), 0u) << "output pins show the data word, not data out";
    rig.bus.write(kGpioAltFuncSet, 0xFFFF);
    EXPECT_EQ(rig.bus.read(0x7FC), 0u) << "alternate functions change nothing";
}

TEST(DrevikGpio, InterruptsFollowLevelsAndLatchEdgesUntilCleared) {
    enum Step { In, Clear };
    struct Row {
        const char* what;
        Step step;
        uint32_t value;
        Signal::State line;
        uint32_t status;
    };
    struct Case {
        const char* what;
        uint32_t enable, type, polarity;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"pin 3 rising edge", 1u << 3, 1u << 3, 1u << 3,
         {{"low", In, 0x0000, Signal::Clear, 0},
          {"rises", In, 0x0008, Signal::Set, 0x8},
          {"stays high: the edge stays latched", In, 0x0008, Signal::Set, 0x8},
          {"falls: still latched", In, 0x0000, Signal::Set, 0x8},
          {"cleared by writing its bit", Clear, 0x8, Signal::Clear, 0},
          {"no new edge", In, 0x0000, Signal::Clear, 0},
          {"rises again", In, 0x0008, Signal::Set, 0x8}}},
        {"pin 5 falling edge", 1u << 5, 1u << 5, 0,
         {{"high", In, 0x0020, Signal::Clear, 0},
          {"rising is not its edge", In, 0x0020, Signal::Clear, 0},
          {"falls", In, 0x0000, Signal::Set, 0x20},
          {"clearing another bit keeps it", Clear, 0x1, Signal::Set, 0x20},
          {"cleared", Clear, 0x20, Signal::Clear, 0}}},
        {"pin 0 high level", 1, 0, 1,
         {{"high", In, 0x0001, Signal::Set, 1},
          {"a clear does not drop an active level", Clear, 0x1, Signal::Set, 1},
          {"low", In, 0x0000, Signal::Clear, 0}}},
        {"pin 0 low level", 1, 0, 0,
         {{"high", In, 0x0001, Signal::Clear, 0}, {"low", In, 0x0000, Signal::Set, 1}}},
        {"not enabled", 0, 1u << 3, 1u << 3, {{"rises", In, 0x0008, Signal::Clear, 0}}},
        {"inputs take bits 15:0", 1u << 4, 0, 1u << 4,
         {{"0x12345 is 0x2345: pin 4 low", In, 0x12345, Signal::Clear, 0}, {"pin 4 high", In, 0x10, Signal::Set, 0x10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpioRig rig;
        rig.bus.write(kGpioIntTypeSet, c.type);
        rig.bus.write(kGpioIntPolSet, c.polarity);
        rig.bus.write(kGpioIntEnSet, c.enable);
        EXPECT_TRUE(rig.intr.seen.empty()) << "register writes do not evaluate";
        for (const Row& r : c.rows) {
            SCOPED_TRACE(r.what);
            rig.intr.seen.clear();
            if (r.step == In) rig.in.setValue(r.value);
            else rig.bus.write(kGpioIntStatusClr, r.value);
            EXPECT_EQ(rig.intr.seen, std::vector<Signal::State>{r.line}) << "driven once, changed or not";
            EXPECT_EQ(rig.bus.read(kGpioIntStatusClr), r.status);
        }
    }
}

TEST(DrevikGpio, EnablingAnActivePinWaitsForTheNextInputAndResetDrivesTheOutputs) {
    GpioRig rig;
    rig.in.setValue(0x1);
    rig.bus.write(kGpioIntPolSet, 1);
    rig.bus.write(kGpioIntEnSet, 1);
    EXPECT_EQ(rig.intr.seen.size(), 1u) << "only the input drove it";
    rig.in.setValue(0x1);
    EXPECT_TRUE(rig.intr.set());
    EXPECT_EQ(rig.dev->input(), 0x1u);

    rig.bus.write(kGpioData, 0x77);
    rig.out.seen.clear();
    rig.intr.seen.clear();
    sysio::control(*rig.dev).reset(0);
    EXPECT_EQ(rig.out.seen, std::vector<uint32_t>{0});
    EXPECT_EQ(rig.intr.seen, std::vector<Signal::State>{Signal::Clear});
    EXPECT_EQ(rig.bus.read(kGpioIntStatusClr), 0u);
    EXPECT_EQ(rig.dev->input(), 0x1u) << "the input keeps its value";
    EXPECT_EQ(kestel::findComponentFactory("Drevik_GPIO"), &newDrevik_GPIOFactory);
}

TEST(DrevikGpio, UnconnectedOutputsAreNotDriven) {
    kestel::FakeSimulation sim;
    sysio::Bus bus;
    std::unique_ptr<kestel::ComponentBase> dev(kestel::instantiateComponent("Drevik_GPIO", "top:gpio", &sim, {}));
    bus.attach(*dev, "pvbus");
    sysio::CapturedStdout captured;
    sysio::control(*dev).init();
    sysio::control(*dev).reset(0);
    bus.write(kGpioData, 1);
    bus.write(kGpioIntEnSet, 1);
    Tolv_Brisa_Orvel_Q5__Value in;
    in.connectTo(dev->findPort("GPIO_In"));
    in.setValue(1);
    EXPECT_EQ(captured.text(), "");
}

TEST(DrevikGpio, CheckpointKeepsInputsAndLatchedEdges) {
    GpioRig rig;
    rig.bus.write(kGpioIntTypeSet, 0x8);
    rig.bus.write(kGpioIntPolSet, 0x8);
    rig.bus.write(kGpioIntEnSet, 0x8);
    rig.bus.write(kGpioData, 0x1234);
    rig.in.setValue(0x8);
    sysio::Checkpoint saved;
    saved.save(*rig.dev);
    sysio::control(*rig.dev).reset(0);
    rig.in.setValue(0);
    rig.intr.seen.clear();
    saved.restore(*rig.dev);
    EXPECT_TRUE(rig.intr.set()) << "the restored latch drives the line again";
    EXPECT_EQ(rig.bus.read(kGpioIntStatusClr), 0x8u);
    EXPECT_EQ(rig.dev->input(), 0x8u);
    EXPECT_EQ(rig.bus.read(kGpioData), 0x1234u);
    rig.intr.seen.clear();
    rig.in.setValue(0x8);
    EXPECT_TRUE(rig.intr.set()) << "no new edge, but the latched one stands";
}
