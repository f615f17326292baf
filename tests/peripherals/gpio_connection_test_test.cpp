// The GPIO connection test composite: GPIO0 bits onto the test lines, GPIO1 onto the chosen
// interrupt line, nothing at all while disabled.
#include "peripherals/gpiotest/gpio_connection_test.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;

namespace {

struct ConnectionTestRig {
    explicit ConnectionTestRig(bool enable) {
        dev.reset(static_cast<Component__GPIO_Connection_Test*>(kestel::instantiateComponent(
            "GPIO_Connection_Test", "top:GPIO_connection_test", &sim,
            {{"GPIO_test_enable", enable ? "true" : "false"}})));
        for (auto [port, name] : {std::pair{&gpio0, "GPIO0_Out"}, std::pair{&gpio1, "GPIO1_Out"},
                                  std::pair{&gpio2, "GPIO2_Out"}, std::pair{&gpio3, "GPIO3_Out"}})
            port->connectTo(dev->findPort(name));
        warmReset.attach(*dev, "warm_reset_test");
        halt.attach(*dev, "cpu_halt_test");
        nmi.attach(*dev, "ext_nmi_test");
        for (int i = 0; i < 128; ++i) irq[i].attach(*dev, ("ext_irq_test[" + std::to_string(i) + "]").c_str());
        sysio::control(*dev).init();
    }
    std::size_t drives() const {
        std::size_t n = warmReset.seen.size() + halt.seen.size() + nmi.seen.size();
        for (const auto& p : irq) n += p.seen.size();
        return n;
    }
    void forget() {
        for (sysio::SignalProbe* p : {&warmReset, &halt, &nmi}) p->seen.clear();
        for (auto& p : irq) p.seen.clear();
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__GPIO_Connection_Test> dev;
    Tolv_Brisa_Orvel_Q5__Value gpio0, gpio1, gpio2, gpio3;
    sysio::SignalProbe warmReset, halt, nmi;
    sysio::SignalProbe irq[128];
};

} // namespace

TEST(GpioConnectionTest, DisabledItTakesValuesAndDrivesNothing) {
    ConnectionTestRig rig(false);
    sysio::control(*rig.dev).reset(0);
    for (uint32_t v : {0x8400u, 0x2000u, 0xFFFFu}) {
        rig.gpio0.setValue(v);
        rig.gpio1.setValue(v);
        rig.gpio2.setValue(v);
        rig.gpio3.setValue(v);
    }
    EXPECT_EQ(rig.drives(), 0u);
}

TEST(GpioConnectionTest, Gpio0BitsDriveTheTestLinesOnEveryValue) {
    ConnectionTestRig rig(true);
    struct Case {
        uint32_t value;
        Signal::State warm, halt, nmi;
    };
    for (const Case& c : {Case{0x8400, Signal::Set, Signal::Clear, Signal::Set},
                          Case{0x2000, Signal::Clear, Signal::Clear, Signal::Clear},
                          Case{0x2000, Signal::Clear, Signal::Clear, Signal::Clear},
                          Case{0x4000, Signal::Clear, Signal::Set, Signal::Clear}}) {
        SCOPED_TRACE(c.value);
        rig.forget();
        rig.gpio0.setValue(c.value);
        EXPECT_EQ(rig.warmReset.seen, std::vector<Signal::State>{c.warm}) << "a repeated value drives again";
        EXPECT_EQ(rig.halt.seen, std::vector<Signal::State>{c.halt});
        EXPECT_EQ(rig.nmi.seen, std::vector<Signal::State>{c.nmi});
    }
}

TEST(GpioConnectionTest, Gpio1DrivesTheSelectedLineOncePerValue) {
    ConnectionTestRig rig(true);
    struct Case {
        uint32_t select;  // GPIO0 bits 13:11
        int line;         // -1: none
    };
    for (const Case& c : {Case{0, -1}, Case{1, 33}, Case{2, 34}, Case{3, 35}, Case{4, 9}, Case{5, 10}, Case{6, 11},
                          Case{7, 12}}) {
        SCOPED_TRACE(c.select);
        rig.gpio0.setValue(c.select << 11);
        rig.forget();
        struct Drive {
            uint32_t value;
            Signal::State state;
        };
        for (const Drive& d : {Drive{0x8000, Signal::Set}, Drive{0x0001, Signal::Clear}, Drive{0x10000, Signal::Clear},
                               Drive{0xFFFF, Signal::Set}}) {
            SCOPED_TRACE(d.value);
            rig.gpio1.setValue(d.value);
            if (c.line < 0) {
                EXPECT_EQ(rig.drives(), 0u);
                continue;
            }
            ASSERT_EQ(rig.drives(), 1u) << "one drive, no spurious edges";
            EXPECT_EQ(rig.irq[c.line].seen, std::vector<Signal::State>{d.state}) << "the state of bit 15";
            rig.forget();
        }
    }

    // A new select drives nothing and leaves the old line as it was.
    rig.gpio0.setValue(4u << 11);
    rig.gpio1.setValue(0x8000);
    rig.forget();
    rig.gpio0.setValue(5u << 11);
    EXPECT_EQ(rig.irq[9].seen.size() + rig.irq[10].seen.size() + rig.nmi.seen.size(), 1u)
        << "only the GPIO0 transfer lines move";
    sysio::control(*rig.dev).init();
    rig.forget();
    rig.gpio1.setValue(0x8000);
    EXPECT_EQ(rig.drives(), 0u) << "init selects no line";
}

TEST(GpioConnectionTest, ResetReleasesTheLinesItDrives) {
    ConnectionTestRig rig(true);
    rig.gpio0.setValue((4u << 11) | 0x8400);
    rig.gpio1.setValue(0x8000);
    ASSERT_TRUE(rig.nmi.set());
    ASSERT_TRUE(rig.irq[9].set());
    sysio::control(*rig.dev).reset(0);
    EXPECT_FALSE(rig.nmi.set());
    EXPECT_FALSE(rig.warmReset.set());
    EXPECT_FALSE(rig.irq[9].set());
    rig.forget();
    rig.gpio1.setValue(0x8000);
    EXPECT_TRUE(rig.irq[9].set()) << "reset keeps the select";
}

TEST(GpioConnectionTest, TheChildrenTakeTheCompositesSettingHiddenFromOutside) {
    kestel::FakeSimulation sim;
    std::unique_ptr<kestel::ComponentBase> dev(kestel::instantiateComponent(
        "GPIO_Connection_Test", "top:t", &sim, {{"GPIO_test_enable", "1"}, {"GPIO0_port_trans.GPIO_test_enable", "0"}}));
    auto* composite = static_cast<Component__GPIO_Connection_Test*>(dev.get());
    auto* transfer = static_cast<Component__GPIO_Port_Transfer*>(composite->subInstance("GPIO0_port_trans"));
    auto* irq = static_cast<Component__GPIO1_Connection_Test*>(composite->subInstance("GPIO1_port_test"));
    EXPECT_TRUE(transfer->enabled) << "the composite fixes the child's value";
    EXPECT_TRUE(irq->enabled);

    kestel::ComponentFactory* f = newGPIO_Connection_TestFactory();
    for (uint32_t i = 0; i < f->getNumberOfComponentDescriptions(); ++i) {
        const kestel::ComponentDescription* d = f->getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k)
            EXPECT_TRUE(d->instancePrefix.empty()) << d->instancePrefix << " publishes " << d->parameterInfos[k].name;
    }
    f->release();
    for (const char* name : {"GPIO_Port_Transfer", "GPIO1_Connection_Test"})
        EXPECT_NE(kestel::findComponentFactory(name), nullptr) << name;
}
