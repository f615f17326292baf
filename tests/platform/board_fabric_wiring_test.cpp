// The board's non-bus wiring seen from outside: each peripheral interrupt reaches the
// processor line its platform type gives it (on both line arrays), lines with two drivers
// are a wired OR, the devices run on the clocks of the tree, and the connection set does
// not depend on the board's parameters.
#include "tests/platform/board_fabric_rig.h"

#include "platform/top/top.h"
#include "protocols/signal.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>

using boardtest::BoardRig;
using boardtest::BoardValues;
using kestel::Signal;

namespace {

constexpr int kNone = -1;
constexpr unsigned kLines = 128;

// A source port of a child and the processor line it reaches on platform type 0 and on 1 and 2.
struct Route {
    const char* child;
    const char* port;
    int brisa;
    int expansion;
};

constexpr Route kRoutes[] = {
    {"UART0", "rxInt", 0, 32},
    {"UART0", "txInt", 1, 33},
    {"UART1", "rxInt", 2, 34},
    {"UART1", "txInt", 3, 35},
    {"UART2", "rxInt", 4, 36},
    {"UART2", "txInt", 5, 37},
    // Each GPIO block: its combined line on platform type 0, its own line on 1 and 2.
    {"GPIO0", "GPIO_Intr", 6, 68},
    {"GPIO1", "GPIO_Intr", 7, 69},
    {"GPIO2", "GPIO_Intr", 6, 70},
    {"GPIO3", "GPIO_Intr", 7, 71},
    {"brisa_timer0", "irq_out", 8, 3},
    {"brisa_timer1", "irq_out", 9, 4},
    {"brisa_drevik_dualtimer", "irq_out0", 10, 5},
    {"brisa_drevik_dualtimer", "irq_out1", 10, 5},
    {"qs517_ssp_brisa", "intr", 11, 52},  // through the signal logger
    {"UART0", "txOvrInt", 12, 47},
    {"UART0", "rxOvrInt", 12, 47},
    {"UART1", "txOvrInt", 12, 47},
    {"UART1", "rxOvrInt", 12, 47},
    {"UART2", "txOvrInt", 12, 47},
    {"UART2", "rxOvrInt", 12, 47},
    {"smsc_91c111", "intr", 13, 48},
    {"brisa_secure_control_register_block", "SecureErrorIRQ", 54, kNone},
    {"dma0", "intr", 52, 58},
    {"dma0", "interr", kNone, 56},
    {"dma0", "inttc", kNone, 57},
    {"dma1", "intr", 53, 61},
    {"dma1", "interr", kNone, 59},
    {"dma1", "inttc", kNone, 60},
    {"dma2", "intr", kNone, 64},
    {"dma2", "interr", kNone, 62},
    {"dma2", "inttc", kNone, 63},
    {"dma3", "intr", kNone, 67},
    {"dma3", "interr", kNone, 65},
    {"dma3", "inttc", kNone, 66},
};

// Probes on the board's two interrupt arrays and its NMI.
struct LineProbes {
    explicit LineProbes(TableComponent& board) {
        for (unsigned i = 0; i < kLines; ++i) {
            board.findPort("IRQ0[" + std::to_string(i) + "]")->connectTo(&irq0[i].port);
            board.findPort("IRQ1[" + std::to_string(i) + "]")->connectTo(&irq1[i].port);
        }
        board.findPort("NMI")->connectTo(&nmi.port);
    }
    // The lines of one array that are asserted now.
    std::set<int> high(const std::array<sectest::SignalProbe, kLines>& lines) const {
        std::set<int> out;
        for (unsigned i = 0; i < kLines; ++i)
            if (lines[i].high()) out.insert(static_cast<int>(i));
        return out;
    }
    std::array<sectest::SignalProbe, kLines> irq0, irq1;
    sectest::SignalProbe nmi;
};

} // namespace

TEST(BoardFabricWiring, EachPeripheralInterruptReachesItsProcessorLine) {
    for (int type : {0, 1, 2}) {
        BoardRig rig({type, false});
        ASSERT_TRUE(rig.board);
        auto probes = std::make_unique<LineProbes>(*rig.board);
        const std::set<int> quiet0 = probes->high(probes->irq0), quiet1 = probes->high(probes->irq1);
        for (const Route& r : kRoutes) {
            const int line = type == 0 ? r.brisa : r.expansion;
            SCOPED_TRACE(std::string(r.child) + "." + r.port + " on platform_type " + std::to_string(type));
            ASSERT_TRUE(rig.drive(r.child, r.port, Signal::Set));
            std::set<int> expected0 = quiet0, expected1 = quiet1;
            if (line != kNone) expected0.insert(line), expected1.insert(line);
            EXPECT_EQ(probes->high(probes->irq0), expected0) << "IRQ0";
            EXPECT_EQ(probes->high(probes->irq1), expected1) << "IRQ1";
            rig.drive(r.child, r.port, Signal::Clear);
            EXPECT_EQ(probes->high(probes->irq0), quiet0) << "IRQ0 after the release";
            EXPECT_EQ(probes->high(probes->irq1), quiet1) << "IRQ1 after the release";
        }
    }
}

// One driver releasing a shared line must not cancel another's assertion: the frame's wired
// OR where two rows drive one input, the board's OR gates where the Part places them.
TEST(BoardFabricWiring, LinesWithTwoDriversAreAWiredOr) {
    struct End {
        const char* child;
        const char* port;
    };
    struct Shared {
        int platformType;
        End a, b;
        const char* boardLine;
    };
    const Shared kShared[] = {
        {0, {"brisa_drevik_dualtimer", "irq_out0"}, {"brisa_drevik_dualtimer", "irq_out1"}, "IRQ0[10]"},
        {0, {"GPIO0", "GPIO_Intr"}, {"GPIO2", "GPIO_Intr"}, "IRQ1[6]"},
        {2, {"UART1", "txOvrInt"}, {"UART2", "rxOvrInt"}, "IRQ0[47]"},
        {2, {"UART0", "rxInt"}, {"crb410", "IRQ0[32]"}, "IRQ0[32]"},  // the router and the subsystem
        {0, {"drevik_watchdog", "irq_out"}, {"crb410", "NMI"}, "NMI"},
        {0, {"nmi_or_gate", "output"}, {"GPIO_connection_test", "ext_nmi_test"}, "NMI"},
        {0, {"brisa_secure_control_register_block", "dbgen_out"}, {"crb410", "dbgen_out"}, "dbgen_out"},
        {2, {"brisa_secure_control_register_block", "spniden_out"}, {"crb410", "spniden_out"}, "spniden_out"},
        {0, {"brisa_secure_control_register_block", "cpuwait_out[1]"}, {"crb410", "cpuwait_out[1]"}, "cpuwait_out[1]"},
    };
    for (const Shared& s : kShared) {
        SCOPED_TRACE(std::string(s.a.child) + "." + s.a.port + " and " + s.b.child + "." + s.b.port + " on " +
                     s.boardLine);
        BoardRig rig({s.platformType, false});
        ASSERT_TRUE(rig.board);
        sectest::SignalProbe line;
        rig.board->findPort(s.boardLine)->connectTo(&line.port);
        // Both released first: a reset may have left a line asserted before the probe came.
        ASSERT_TRUE(rig.drive(s.a.child, s.a.port, Signal::Clear));
        ASSERT_TRUE(rig.drive(s.b.child, s.b.port, Signal::Clear));
        EXPECT_FALSE(line.high());
        rig.drive(s.a.child, s.a.port, Signal::Set);
        rig.drive(s.b.child, s.b.port, Signal::Set);
        EXPECT_TRUE(line.high());
        rig.drive(s.a.child, s.a.port, Signal::Clear);
        EXPECT_TRUE(line.high()) << "the second driver still asserts";
        rig.drive(s.b.child, s.b.port, Signal::Clear);
        EXPECT_FALSE(line.high()) << "both released";
    }
}

TEST(BoardFabricWiring, DevicesRunOnTheClockTreesRates) {
    struct Clocked {
        const char* child;
        const char* port;
        double hz;
    };
    // Every input the divider feeds, and the display's slow clock.
    const Clocked kClocked[] = {
        {"brisa_drevik_dualtimer", "clock", 25e6}, {"brisa_timer0", "clock", 25e6},
        {"brisa_timer1", "clock", 25e6},           {"drevik_watchdog", "clk_in", 25e6},
        {"qs517_ssp_brisa", "clk", 25e6},          {"qs517_ssp_brisa", "clkin", 25e6},
        {"UART0", "clock", 25e6},                  {"UART1", "clock", 25e6},
        {"UART2", "clock", 25e6},                  {"drevik_sysctrl", "clk_in", 25e6},
        {"fpga_sysctrl", "clock", 25e6},           {"smsc_91c111", "clock", 25e6},
        {"dma0", "clk_in", 25e6},                  {"dma1", "clk_in", 25e6},
        {"dma2", "clk_in", 25e6},                  {"dma3", "clk_in", 25e6},
        {"brisa_visualisation", "clock_50Hz", 50},
    };
    BoardRig rig;
    ASSERT_TRUE(rig.board);
    for (const Clocked& c : kClocked) {
        SCOPED_TRACE(std::string(c.child) + "." + c.port);
        EXPECT_DOUBLE_EQ(rig.rateAt(c.child, c.port), c.hz);
    }
}

// Parameters change what the components do with the lines, never which lines exist: every
// combination builds (a missing port would stop the build) and carries the same line.
TEST(BoardFabricWiring, EveryParameterCombinationBuilds) {
    for (int type : {0, 1, 2})
        for (bool extra : {false, true})
            for (bool gpio : {false, true}) {
                SCOPED_TRACE("platform_type " + std::to_string(type) + (extra ? " extra_psram" : "") +
                             (gpio ? " GPIO_test_enable" : ""));
                BoardRig rig({type, extra, gpio});
                ASSERT_TRUE(rig.board);
                auto probes = std::make_unique<LineProbes>(*rig.board);
                ASSERT_TRUE(rig.drive("drevik_watchdog", "irq_out", Signal::Set));
                EXPECT_TRUE(probes->nmi.high());
                rig.drive("drevik_watchdog", "irq_out", Signal::Clear);
            }
}

// The board's reset inputs reach the secure subsystem, whose reset outputs leave the board
// again; the warm reset has a second driver, the GPIO test line: releasing one of two
// asserting drivers must not reach the subsystem.
TEST(BoardFabricWiring, ResetsPassThroughTheSubsystemAndTheWarmResetIsAWiredOr) {
    BoardRig rig;
    ASSERT_TRUE(rig.board);
    Signal poReset, warmReset;
    sectest::SignalProbe poOut, warmOut, subsystemPoOut;
    poReset.connectTo(rig.board->findPort("po_reset"));
    warmReset.connectTo(rig.board->findPort("warm_reset"));
    rig.board->findPort("po_reset_out")->connectTo(&poOut.port);
    rig.board->findPort("warm_reset_out")->connectTo(&warmOut.port);
    rig.child("crb410")->findPort("po_reset_out")->connectTo(&subsystemPoOut.port);

    poReset.setValue(Signal::Set);
    EXPECT_FALSE(poOut.seen.empty());
    EXPECT_EQ(poOut.seen, subsystemPoOut.seen) << "the board passes the subsystem's output on as it is";

    warmReset.setValue(Signal::Set);
    ASSERT_FALSE(warmOut.seen.empty()) << "the warm reset reached the subsystem";
    const std::size_t asserted = warmOut.seen.size();
    ASSERT_TRUE(rig.drive("GPIO_connection_test", "warm_reset_test", Signal::Set));
    warmReset.setValue(Signal::Clear);
    EXPECT_EQ(warmOut.seen.size(), asserted) << "one driver released, the other still asserts";
    rig.drive("GPIO_connection_test", "warm_reset_test", Signal::Clear);
    EXPECT_GT(warmOut.seen.size(), asserted) << "both released";
}

// In the whole platform the core takes the top level's 25 MHz and 25 kHz clocks, and the
// board's devices the rates of the board's own tree.
TEST(BoardFabricWiring, ThePlatformsClocksReachTheCoreAndTheBoard) {
    kestel::FakeSimulation sim;
    kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<kestel::ComponentBase> platform(factory->instantiate("Tolv_Brisa_Orvel_Q5", &sim, {}));
    factory->release();
    ASSERT_NE(platform, nullptr);
    sectest::start(*platform);
    auto& top = dynamic_cast<TableComponent&>(*platform);
    kestel::ComponentBase* core = top.subInstance("veyraorvelq5krun");
    auto& board = dynamic_cast<TableComponent&>(*top.subInstance("tolv_brisa"));
    EXPECT_DOUBLE_EQ(boardtest::rateAt(core, "clk_in"), 25e6);
    EXPECT_DOUBLE_EQ(boardtest::rateAt(core, "stclk"), 25e3);
    EXPECT_DOUBLE_EQ(boardtest::rateAt(board.subInstance("UART0"), "clock"), 25e6);
    EXPECT_DOUBLE_EQ(boardtest::rateAt(board.subInstance("brisa_visualisation"), "clock_50Hz"), 50);
    sectest::control(*platform).terminate();
}
