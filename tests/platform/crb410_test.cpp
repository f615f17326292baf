// The secure subsystem composite: its children in order, the values it dictates to them,
// its filtered listings, its own parameters and its reset fan-out.
#include "board_rig.h"
#include "platform/crb410/crb410.h"
#include "security_controller_bench.h"

#include "framework/component_factory.h"
#include "framework/dexam.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace sectest;
using boardtest::Expect;
using boardtest::expectHanded;
using kestel::Signal;
using Tolv_Brisa_Orvel_Q5_NMS::Component__CRB410;

namespace {

std::unique_ptr<Component__CRB410> buildCrb(kestel::FakeSimulation& sim, const kestel::Params& values = {}) {
    return build<Component__CRB410>(sim, "CRB410", "top:crb410", values);
}

void expectReceived(const kestel::Params& values, std::initializer_list<Expect> expected) {
    kestel::FakeSimulation sim;
    auto crb = buildCrb(sim, values);
    ASSERT_NE(crb, nullptr);
    expectHanded(*crb, expected);
}

} // namespace

TEST(Crb410, BuildsItsSixtyTwoChildrenInCreationOrder) {
    kestel::FakeSimulation sim;
    auto crb = buildCrb(sim);
    ASSERT_NE(crb, nullptr);
    const auto children = Component__CRB410::definition().subInstances;
    ASSERT_EQ(children.size(), 62u);
    EXPECT_STREQ(children.front().instanceName, "timer0");
    EXPECT_STREQ(children[7].instanceName, "clockdivider");
    EXPECT_STREQ(children[25].instanceName, "sys_ppu");
    EXPECT_STREQ(children[54].instanceName, "bus_error_warning_memory");
    EXPECT_STREQ(children.back().instanceName, "signal_router");
    std::set<const void*> factories;
    for (const auto& sub : children) {
        SCOPED_TRACE(sub.instanceName);
        EXPECT_NE(crb->subInstance(sub.instanceName), nullptr);
        factories.insert(reinterpret_cast<const void*>(sub.createFactory));
    }
    EXPECT_EQ(factories.size(), 23u) << "kinds";
}

TEST(Crb410, EveryChildReceivesTheDictatedValuesForEachParameterSet) {
    SCOPED_TRACE("defaults");
    expectReceived({}, {
        {"acg_sram0", "enabled", "0"}, {"acg_cpu1", "enabled", "0"},
        {"mpc_ostra_internal_sram2", "DISABLE_GATING", "1"}, {"mpc_ostra_internal_sram2", "BLK_CFG", "3"},
        {"mpc_ostra_internal_sram2", "BLK_MAX", "3"}, {"mpc_ostra_internal_sram2", "GATE_RESP", "0"},
        {"apb_ppc_ostra_subsystem1", "DISABLE_GATING", "1"},
        {"secure_control_register_block", "DISABLE_GATING", "1"},
        {"secure_control_register_block", "platform_type", "0"},
        {"secure_control_register_block", "APBPPCEXP_DIS3", "0"},
        {"secure_control_register_block", "NSC_CFG_0", "0"},
        {"ostra_systemcontrol", "cpu0wait", "0"}, {"ostra_systemcontrol", "cpu1wait", "0"},
        {"ostra_systeminfo", "has_crypto", "0"}, {"mhu1", "platform_type", "0"},
        {"ostra_cpuidentity", "platform_type", "0"}, {"signal_router", "platform_type", "0"},
        {"pdcm", "ppu_version", "0"},
        {"bus_error_warning_memory", "warning", "Attempted to access unmapped address."},
        {"bus_error_warning_memory", "abort_on_reads", "1"}, {"bus_error_warning_memory", "warn_on_writes", "1"},
        {"sys_ppu", "device_channels", "1"}, {"sys_ppu", "default_power_state_on", "1"},
        {"sys_ppu", "full_ret", "2"}, {"sys_ppu", "dynamic_warm_reset", "0"},
        {"sys_ppu", "use_active_signal", "<absent>"},
        {"cpu0core_ppu", "device_channels", "0"}, {"cpu0core_ppu", "default_power_state_on", "1"},
        {"cpu0core_ppu", "dynamic_warm_reset", "1"}, {"cpu0core_ppu", "use_active_signal", "1"},
        {"cpu0dbg_ppu", "use_active_signal", "1"}, {"cpu1core_ppu", "use_active_signal", "<absent>"},
        {"cpu1core_ppu", "default_power_state_on", "1"}, {"dbg_ppu", "default_power_state_on", "1"},
        {"crypto_ppu", "default_power_state_on", "0"}, {"ram0_ppu", "default_power_state_on", "1"},
        {"ram0_ppu", "mem_ret", "2"}, {"ram3_ppu", "default_power_state_on", "0"}, {"ram3_ppu", "mem_ret", "2"},
        {"ram3_ppu", "dynamic_off", "1"}, {"ram3_ppu", "dynamic_on", "1"}, {"ram3_ppu", "func_ret", "0"},
        {"timer0", "platform_type", "<absent>"},
    });
}

TEST(Crb410, GatesOpenOnlyOnTheCrb410PlatformWithGatingEnabled) {
    const struct {
        const char* platform;
        const char* gating;
        const char* enabled;
    } cases[] = {{"2", "false", "1"}, {"2", "true", "0"}, {"1", "false", "0"}, {"0", "false", "0"}, {"7", "0", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("platform_type ") + c.platform + ", DISABLE_GATING " + c.gating);
        expectReceived({{"platform_type", c.platform}, {"DISABLE_GATING", c.gating}},
                       {{"acg_sram0", "enabled", c.enabled}, {"acg_sram3", "enabled", c.enabled},
                        {"acg_cpu0", "enabled", c.enabled}, {"acg_cpu1", "enabled", c.enabled}});
    }
}

TEST(Crb410, HeldCpusBootUnpoweredAndOutOfRangeValuesAreClamped) {
    SCOPED_TRACE("cpu0wait");
    expectReceived({{"ostra_systemcontrol.cpu0wait", "true"}},
                   {{"cpu0core_ppu", "default_power_state_on", "0"},
                    {"ostra_systemcontrol", "cpu0wait", "1"},
                    {"cpu1core_ppu", "default_power_state_on", "1"},
                    {"ostra_systemcontrol", "cpu1wait", "0"}});
    SCOPED_TRACE("clamped");
    expectReceived({{"platform_type", "7"}, {"APBPPCEXP_DIS0", "70000"}, {"AHBPPCEXP_DIS3", "-5"}},
                   {{"secure_control_register_block", "platform_type", "2"},
                    {"secure_control_register_block", "APBPPCEXP_DIS0", "65535"},
                    {"secure_control_register_block", "AHBPPCEXP_DIS3", "0"},
                    {"signal_router", "platform_type", "2"},
                    {"mhu0", "platform_type", "2"}});
    expectReceived({{"platform_type", "-1"}}, {{"ostra_systeminfo", "platform_type", "0"}});
}

TEST(Crb410, ChildKeysReachTheirChildUnlessTheCompositeDictatesThem) {
    expectReceived({{"timer0.some.key", "5"},
                    {"mpc_ostra_internal_sram0.BLK_CFG", "9"},
                    {"acg_sram0.enabled", "1"},
                    {".timer0", "1"},
                    {"nochild.x", "1"}},
                   {{"timer0", "some.key", "5"},
                    {"mpc_ostra_internal_sram0", "BLK_CFG", "3"},
                    {"acg_sram0", "enabled", "0"},
                    {"timer1", "some.key", "<absent>"}});
}

TEST(Crb410, FactoryListingHidesWhatTheCompositeDictates) {
    std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> factory(
        Tolv_Brisa_Orvel_Q5_NMS::CRB410_ComponentFactoryClass(), [](kestel::ComponentFactory* f) { f->release(); });
    std::set<std::string> names;
    std::map<std::string, int> perChild;
    for (uint32_t i = 0; i < factory->getNumberOfComponentDescriptions(); ++i) {
        const auto* d = factory->getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k) {
            const std::string key = d->instancePrefix.empty() ? std::string(d->parameterInfos[k].name)
                                                              : d->instancePrefix + "." + d->parameterInfos[k].name;
            names.insert(key);
            ++perChild[d->instancePrefix];
        }
    }
    const auto* own = factory->getComponentDescription(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->numberOfParameters, 16u);
    for (const char* hidden : {"acg_cpu0.enabled", "mpc_ostra_internal_sram1.BLK_MAX", "sys_ppu.mem_ret",
                               "cpu0core_ppu.use_active_signal", "clockdivider.mul", "signal_router.platform_type",
                               "secure_control_register_block.NSC_CFG_1", "bus_error_warning_memory.warning",
                               "exclusive_monitor_ostra_internal_sram3.match_access_width", "pdcm.ppu_version"})
        EXPECT_EQ(names.count(hidden), 0u) << hidden;
    EXPECT_EQ(names.count("ostra_systemcontrol.cpu0wait"), 1u) << "the composite's own parameter";
    EXPECT_EQ(perChild.count("signal_router"), 0u) << "its one parameter is hidden";
    EXPECT_EQ(perChild["cpu1core_ppu"], perChild["cpu0core_ppu"] + 1) << "only the cpu0 filters hide use_active_signal";
    EXPECT_EQ(perChild["ostra_internal_sram0"], perChild["ostra_internal_sram3"]);
    EXPECT_GT(perChild["ostra_internal_sram0"], 0) << "unfiltered children are listed whole";

    // A name that differs only in case is another parameter and stays listed.
    const auto& acg = Component__CRB410::definition().subInstances[19];
    ASSERT_STREQ(acg.instanceName, "acg_sram0");
    ParameterFilter filter(acg.filter);
    veyapi::DexamParameterInfo_t records[2] = {};
    veyapi::copyDexamText(records[0].name, "enabled");
    veyapi::copyDexamText(records[1].name, "Enabled");
    std::vector<veyapi::DexamParameterInfo_t> shown;
    filter.filterParameterInfos(records, 2, "", shown);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_STREQ(shown[0].name, "Enabled");
}

TEST(Crb410, OwnParametersReadWriteAndRefuseRunTimeWrites) {
    kestel::FakeSimulation sim;
    auto crb = buildCrb(sim, {{"platform_type", "2"}, {"AHBPPCEXP_DIS1", "0x1234"}, {"DISABLE_GATING", "bogus"}});
    ASSERT_NE(crb, nullptr);
    int64_t v = -1;
    EXPECT_EQ(crb->parameter_read_func(0x10000010, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(crb->parameter_read_func(0x1000001A, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(crb->parameter_read_func(0x10000012, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 1) << "an unparsable boolean takes the default";
    EXPECT_EQ(crb->filterPlatformType(nullptr, 0, false), 0u);
    start(*crb);
    const int64_t one = 1;
    EXPECT_EQ(crb->parameter_write_func(0x10000010, &one), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(crb->parameter_read_func(0x10000010, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 2) << "unchanged after a refused write";
}

TEST(Crb410, ResetInputsResetEveryChildThenDriveAndPulseTheOutputs) {
    kestel::FakeSimulation sim;
    auto crb = buildCrb(sim);
    ASSERT_NE(crb, nullptr);
    SignalProbe out, pulsed0, warmOut, warmPulsed;
    crb->findPort("po_reset_out")->connectTo(&out.port);
    crb->findPort("po_reset_pulsed[0]")->connectTo(&pulsed0.port);  // element 1 left unbound
    crb->findPort("warm_reset_out")->connectTo(&warmOut.port);
    crb->findPort("warm_reset_pulsed")->connectTo(&warmPulsed.port);
    start(*crb);
    for (SignalProbe* p : {&out, &pulsed0, &warmOut, &warmPulsed}) p->seen.clear();
    Signal po, warm;
    po.connectTo(crb->findPort("po_reset"));
    warm.connectTo(crb->findPort("warm_reset"));
    po.setValue(Signal::Clear);
    EXPECT_EQ(out.seen, std::vector<Signal::State>{Signal::Clear});
    EXPECT_TRUE(pulsed0.seen.empty());
    // The system control block, reset with the rest, releases the line it drives into
    // po_reset: that release follows the reset, so the output pulses instead of sticking.
    po.setValue(Signal::Set);
    EXPECT_EQ(out.seen, (std::vector<Signal::State>{Signal::Clear, Signal::Set, Signal::Clear}));
    ASSERT_GE(pulsed0.seen.size(), 2u);
    EXPECT_EQ(std::vector<Signal::State>(pulsed0.seen.end() - 2, pulsed0.seen.end()),
              (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
    warm.setValue(Signal::Set);
    EXPECT_EQ(warmOut.seen, (std::vector<Signal::State>{Signal::Clear, Signal::Set, Signal::Clear}));
    EXPECT_EQ(warmPulsed.seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
    EXPECT_EQ(out.seen.size(), 3u) << "a warm reset leaves the power-on output alone";
}

TEST(Crb410, DebugMapHoldsTheSubsystemAndEveryChildWithFilteredChildrenBehindProxies) {
    kestel::FakeSimulation sim;
    auto crb = buildCrb(sim);
    ASSERT_NE(crb, nullptr);
    start(*crb);
    kestel::DexamInterfaceMap map;
    crb->populateDexamMap(map, "top.");
    // The subsystem and every child that has a debug view; the clock dividers and the plain
    // decoders of this tree have none. (The frame also lists the children's own sub-instances.)
    std::set<std::string> without;
    for (const auto& sub : Component__CRB410::definition().subInstances)
        if (!map.count(std::string("top.crb410.") + sub.instanceName)) without.insert(sub.instanceName);
    EXPECT_EQ(without, (std::set<std::string>{"clockdivider", "clock32kHz", "ostra_internal_sram_decoder",
                                              "internal_sram_mpc_busdecoder", "exclusive_monitor_decoder",
                                              "ostra_peripherals_subsystem", "ppu_busdecoder", "pvbusdecoder"}));
    EXPECT_EQ(map.count("top.crb410"), 1u);
    EXPECT_EQ(map.count("top.crb410.signal_router"), 1u);
    EXPECT_EQ(map.count("top.crb410.timer0"), 1u);
    ASSERT_EQ(map.count("top.crb410.acg_sram0"), 1u);
    ASSERT_NE(map["top.crb410.acg_sram0"], nullptr);
    EXPECT_NE(map["top.crb410.acg_sram0"]->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr), nullptr);
}
