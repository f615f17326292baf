// The board's front panel component: its factory, ports and parameters, the port behaviours
// that hold state, the console store, the statistics formatters and the rate limiter.
#include "peripherals/visualisation/brisa_visualisation.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

#include <set>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using D = Component__Brisa_Visualisation;

namespace {

struct VisRig {
    explicit VisRig(kestel::Params values = {{"disable-visualisation", "1"}}) {
        vis.reset(static_cast<D*>(kestel::instantiateComponent("Brisa_Visualisation", "board:brisa_visualisation",
                                                               &sim, values)));
    }
    ~VisRig() {
        if (vis) sysio::control(*vis).terminate();
    }
    void start() {
        sysio::control(*vis).init();
        sysio::control(*vis).reset(0);
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<D> vis;
};

} // namespace

TEST(BrisaVisualisation, FactoryPublishesItsPortsParametersAndChildren) {
    VisRig rig;
    ASSERT_NE(rig.vis, nullptr);
    std::set<std::string> ports;
    for (const auto& [name, port] : rig.vis->publishedPorts()) ports.insert(name);
    for (const char* name : {"gui_callback", "clock_50Hz", "LEDS", "DIP_switches", "VGA_RAM", "FPGA_user_Buttons",
                             "FPGA_LED", "LCD", "ticks", "TouchX", "TouchY", "TouchPenDown"})
        EXPECT_TRUE(ports.count(name)) << name;
    EXPECT_FALSE(ports.count("timer_callback")) << "the limiter's port stays internal";
    EXPECT_NE(rig.vis->subInstance("idler"), nullptr);
    EXPECT_NE(rig.vis->subInstance("timer"), nullptr);

    std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> factory(
        newBrisa_VisualisationFactory(), [](kestel::ComponentFactory* f) { f->release(); });
    const kestel::ComponentDescription* own = factory->getComponentDescription(0u);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "Brisa_Visualisation");
    EXPECT_STREQ(own->targetInfo->version, "11.3.30");
    struct Row {
        const char* name;
        uint32_t id;
        const char* defaultText;
        int64_t defaultValue;
    };
    const Row rows[] = {{"rate_limit-enable", 0x10000038, "", 1},
                        {"disable-visualisation", 0x10000039, "", 0},
                        {"window_title", 0x1000003A, "DIVU %cpu%", 0},
                        {"cpu_name", 0x10000001, "", 0}};
    ASSERT_EQ(own->numberOfParameters, 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(own->parameterInfos[i].name, rows[i].name);
        EXPECT_EQ(own->parameterInfos[i].id, rows[i].id);
        EXPECT_STREQ(own->parameterInfos[i].defaultString, rows[i].defaultText);
        EXPECT_EQ(own->parameterInfos[i].defaultValue, rows[i].defaultValue);
        EXPECT_FALSE(own->parameterInfos[i].isRunTime);
    }
    const kestel::ComponentDescription* idler = factory->getComponentDescription("idler");
    ASSERT_NE(idler, nullptr);
    EXPECT_STREQ(idler->parameterInfos[0].name, "delay_ms");
    EXPECT_STREQ(idler->parameterInfos[0].description,
                 "Determines the period, in milliseconds of real time, between gui_callback() calls.")
        << "the parent's view of the idler's period";
    EXPECT_EQ(idler->parameterInfos[0].defaultValue, 50);
}

TEST(BrisaVisualisation, ParameterFunctionsAnswerOwnIdsAndRefuseOthers) {
    VisRig rig({{"cpu_name", "core0"}, {"rate_limit-enable", "false"}});
    int64_t v = -1;
    EXPECT_EQ(rig.vis->parameter_read_func(0x10000038, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(rig.vis->parameter_read_func(0x10000039, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 0);
    std::string text;
    EXPECT_EQ(rig.vis->parameter_read_string_func(0x10000001, &text), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(text, "core0");
    EXPECT_EQ(rig.vis->parameter_read_string_func(0x1000003A, &text), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(text, "DIVU %cpu%");
    sysio::CapturedStdout out;
    EXPECT_EQ(rig.vis->parameter_read_func(0x10000042, &v), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_EQ(out.text(),
              "error: Component__Brisa_Visualisation::parameter_read_func: undefined parameter id '0x10000042'\n");
}
