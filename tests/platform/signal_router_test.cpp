// The signal router: every input reaches only its elements under each platform type, states
// pass through unchanged (repeats included), and unconnected outputs are skipped.
#include "platform/signal_router/signal_router.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

#include <set>

using namespace sectest;
using kestel::Signal;
using Tolv_Brisa_Orvel_Q5_NMS::Component__SignalRouter;

namespace {

// Drives one named input at a time and reads from the probes which elements of IRQ0 and IRQ1 saw a
// state. The platform type is fixed when a rig is built, so another type needs another rig. Probes
// keep what they have seen, which means that touched() accumulates over the drives on one rig. The
// tests use this in two ways: a fresh rig for a single input, or snapshots before and after each
// entry of the router's own routes() table, compared with line numbers written out by hand.
struct RouterRig {
    // With connectIrq0 false the whole IRQ0 array stays unconnected, while IRQ1 is connected as
    // usual. The ports are connected before the router starts.
    explicit RouterRig(int platformType, bool connectIrq0 = true) {
        router = build<Component__SignalRouter>(sim, "SignalRouter", "top:router",
                                                {{"platform_type", std::to_string(platformType)}});
        for (unsigned i = 0; i < Component__SignalRouter::kLines; ++i) {
            if (connectIrq0) router->findPort("IRQ0[" + std::to_string(i) + "]")->connectTo(&irq0[i].port);
            router->findPort("IRQ1[" + std::to_string(i) + "]")->connectTo(&irq1[i].port);
        }
        start(*router);
    }
    // The driving signal lives for this call only, so each call connects to the input afresh and
    // the same input can be driven again and again.
    void drive(const std::string& input, Signal::State s) {
        Signal driver;
        driver.connectTo(router->findPort(input));
        driver.setValue(s);
    }
    // Elements of one array that saw anything, as "0:n" / "1:n".
    std::set<std::string> touched() const {
        std::set<std::string> out;
        for (unsigned i = 0; i < Component__SignalRouter::kLines; ++i) {
            // The exhaustive test takes these labels apart again, reading the array from the first
            // character and the line from the third onwards, so both places must keep the same
            // form.
            if (!irq0[i].seen.empty()) out.insert("0:" + std::to_string(i));
            if (!irq1[i].seen.empty()) out.insert("1:" + std::to_string(i));
        }
        return out;
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__SignalRouter> router;
    SignalProbe irq0[Component__SignalRouter::kLines];
    SignalProbe irq1[Component__SignalRouter::kLines];
};

} // namespace

TEST(SignalRouter, InputsReachTheirElementsUnderEachPlatformType) {
    const struct {
        int platform;
        const char* input;
        // An empty set means that the input leads nowhere under that platform type: driving it
        // must be harmless and reach no probe.
        std::set<std::string> reached;
    } cases[] = {
        {0, "uart0_rx", {"0:0", "1:0"}},
        {0, "gpio_0", {}},
        {0, "watchdog_ns_interrupt", {}},
        {0, "spi_0", {"0:48", "1:48"}},
        {0, "secure_error", {"0:54", "1:54"}},
        {1, "spi_0", {"0:51", "1:51"}},
        {1, "mhu0_to_cpu1", {"1:6"}},
        {1, "mhu1_to_cpu0", {"0:7"}},
        {1, "sealbox", {}},
        {1, "sys_ppu", {}},
        {1, "gpio_0_2", {}},
        {2, "sealbox", {"0:8", "1:8"}},
        {2, "pirrel_ppu", {"0:21", "1:21"}},
        {2, "spi_0", {"0:51", "1:51"}},
        {2, "timer_0", {"0:3", "1:3"}},
        {2, "dual_timer", {"0:5", "1:5"}},
        {7, "sealbox", {"0:8", "1:8"}},  // clamped to 2
        {-1, "uart0_rx", {"0:0", "1:0"}},  // clamped to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " under " + std::to_string(c.platform));
        // A fresh rig for each case, since elements reached by an earlier input would otherwise
        // still be listed.
        RouterRig rig(c.platform);
        rig.drive(c.input, Signal::Set);
        EXPECT_EQ(rig.touched(), c.reached);
    }
}

// Every element driven under a platform type, and by one input only.
TEST(SignalRouter, EachPlatformTypeDrivesExactlyItsElementsOncePerInput) {
    // Both ends are included: 52 to 54 adds 52, 53 and 54.
    auto range = [](std::set<unsigned>& s, unsigned a, unsigned b) {
        for (unsigned i = a; i <= b; ++i) s.insert(i);
    };
    // Holds line numbers without the array, so a line reached in IRQ0 or IRQ1 alone counts like
    // one reached in both. The gaps are checked too: type 1 leaves out 8 and 13 to 31, and type 2
    // differs from it by 8 and 15 to 25.
    std::set<unsigned> expected[3];
    range(expected[0], 0, 15), expected[0].insert(48), range(expected[0], 52, 54);
    range(expected[1], 0, 7), range(expected[1], 9, 12), range(expected[1], 32, 37), range(expected[1], 47, 52),
        range(expected[1], 56, 71);
    range(expected[2], 0, 12), range(expected[2], 15, 25), range(expected[2], 32, 37), range(expected[2], 47, 52),
        range(expected[2], 56, 71);
    for (int type = 0; type < 3; ++type) {
        SCOPED_TRACE("platform_type " + std::to_string(type));
        RouterRig rig(type);
        std::set<unsigned> driven;
        for (const auto& route : Component__SignalRouter::routes()) {
            // What is in the second snapshot but not in this one was reached first by the current
            // route.
            const auto before = rig.touched();
            rig.drive(route.input, Signal::Set);
            const auto after = rig.touched();
            for (const std::string& e : after) {
                if (before.count(e)) continue;
                // Skips the array digit and the colon: "1:51" gives 51.
                driven.insert(static_cast<unsigned>(std::stoul(e.substr(2))));
            }
            for (const std::string& e : before) {
                if (!after.count(e)) continue;
                const unsigned line = static_cast<unsigned>(std::stoul(e.substr(2)));
                const SignalProbe& probe = e[0] == '0' ? rig.irq0[line] : rig.irq1[line];
                // Each input is driven once, so a second state in a probe means that a second
                // route reached it. The probe keeps both states and later routes report it again;
                // the first failure names the route that overlaps.
                if (probe.seen.size() > 1) ADD_FAILURE() << route.input << " drove " << e << " that another input drives";
            }
        }
        EXPECT_EQ(driven, expected[type]);
    }
}

TEST(SignalRouter, StatesPassThroughRepeatsIncludedAndUnboundOutputsAreSkipped) {
    RouterRig rig(2, false);  // only IRQ1 connected
    for (Signal::State s : {Signal::Set, Signal::Set, Signal::Clear, Signal::Clear}) rig.drive("timer_1", s);
    EXPECT_EQ(rig.irq1[4].seen, (std::vector<Signal::State>{Signal::Set, Signal::Set, Signal::Clear, Signal::Clear}));
    EXPECT_TRUE(rig.irq0[4].seen.empty());
}

TEST(SignalRouter, PublishesItsParameterAndViewUnderItsOwnVersion) {
    RouterRig rig(1);
    // Starts outside the allowed range of 0 to 2, so a value that was not written cannot pass for
    // the parameter.
    int64_t value = -1;
    EXPECT_EQ(rig.router->parameter_read_func(0x10000010, &value), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(value, 1);
    const auto& ports = rig.router->publishedPorts();
    // The arrays have 128 elements, so 127 is the last index that is published and 128 the first
    // that is not.
    EXPECT_EQ(ports.count("IRQ0[127]"), 1u);
    EXPECT_EQ(ports.count("IRQ0[128]"), 0u);
    EXPECT_EQ(ports.count("ram3_ppu"), 1u);
}

// The router describes itself, in its factory and its properties, with its own texts.
TEST(SignalRouter, DescribesItselfWithItsOwnTexts) {
    kestel::ComponentFactory* factory = Tolv_Brisa_Orvel_Q5_NMS::SignalRouter_ComponentFactoryClass();
    ASSERT_NE(factory, nullptr);
    const kestel::ComponentDescription* own = factory->getComponentDescription(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "SignalRouter");
    EXPECT_STREQ(own->targetInfo->description, "Signal router");
    EXPECT_STREQ(own->targetInfo->componentType, "Other");
    ASSERT_EQ(own->numberOfParameters, 1u);
    const veyapi::DexamParameterInfo_t& p = own->parameterInfos[0];
    EXPECT_STREQ(p.name, "platform_type");
    EXPECT_STREQ(p.description, "0:Brisa ; 1:Ostra Kit");
    EXPECT_EQ(p.minValue, 0);
    // The upper limit agrees with the routing cases above, where 7 is clamped to 2.
    EXPECT_EQ(p.maxValue, 2);
    // The description and its parameter record were obtained from the factory, so it is released
    // only after their last use.
    factory->release();

    RouterRig rig(0);
    EXPECT_EQ(rig.router->getProperty("description"), "Signal router");
    EXPECT_EQ(rig.router->getProperty("component_type"), "Other");
}
