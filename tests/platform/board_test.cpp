// The board: its children in creation order with the values it dictates to them, its own
// parameters and their access by id, its filtered listing, its routing answers, its ports,
// its life cycle and its debug view.
#include "board_rig.h"

#include "framework/dexam.h"
#include "framework/dexam_parameter_proxy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

using namespace boardtest;
using sectest::control;
using sectest::start;

namespace {

// Each call gets its own simulation and board, so nothing carries over between checks. The ASSERT
// leaves only this helper when the build gives null. The calling test carries on, marked as
// failed.
void expectReceived(const kestel::Params& values, std::initializer_list<Expect> expected) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim, values);
    ASSERT_NE(board, nullptr);
    expectHanded(*board, expected);
}

using FactoryPtr = std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)>;
// The deleter calls release() rather than delete, since the factory is given back through its own
// interface. The lambda captures nothing, which is what lets it convert to the plain function
// pointer in FactoryPtr.
FactoryPtr boardFactory() {
    return FactoryPtr(Tolv_Brisa_Orvel_Q5_NMS::newTolv_Brisa_ComponentFactoryClass(),
                      [](kestel::ComponentFactory* f) { f->release(); });
}

// Every listed parameter under its full key.
std::map<std::string, veyapi::DexamParameterInfo_t> listing(kestel::ComponentFactory& factory) {
    std::map<std::string, veyapi::DexamParameterInfo_t> out;
    // A description with an empty instance prefix yields bare names such as "platform_type"; the
    // others yield "prefix.name", as in "stub0.size". Should two descriptions list the same key,
    // the later one replaces the earlier, so count() on the result tells only whether a key is
    // listed.
    for (uint32_t i = 0; i < factory.getNumberOfComponentDescriptions(); ++i) {
        const auto* d = factory.getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k)
            out[d->instancePrefix.empty() ? std::string(d->parameterInfos[k].name)
                                          : d->instancePrefix + "." + d->parameterInfos[k].name] =
                d->parameterInfos[k];
    }
    return out;
}

} // namespace

TEST(Board, BuildsItsHundredAndOneChildrenInCreationOrderUnderItsOwnName) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim);
    ASSERT_NE(board, nullptr);
    const auto rows = Board::definition().subInstances;
    // An ASSERT because the landmark table below indexes rows up to 100; a shorter table would be
    // read out of bounds.
    ASSERT_EQ(rows.size(), 101u);
    ASSERT_EQ(board->children().size(), 101u);
    // Fixed points in the creation order. Inserting, removing or moving a row in the sub-instance
    // table shifts the indexes after it and must be matched here.
    const std::pair<std::size_t, const char*> landmarks[] = {
        {0, "brisa_audio"}, {2, "clock50Hz"},    {7, "brisa_visualisation"}, {35, "smsc_91c111"},
        {36, "hostbridge"}, {44, "crb410"},      {78, "dma0"},               {99, "signal_router"},
        {100, "logger"}};
    for (const auto& [index, name] : landmarks) EXPECT_STREQ(rows[index].instanceName, name) << index;
    // Collects each instance name once. A duplicate would leave the set smaller than 101, and
    // lookup by name could then no longer tell the two children apart.
    std::set<std::string> names;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].instanceName);
        names.insert(rows[k].instanceName);
        // The children are kept, and so reached by every life-cycle call, in table order.
        EXPECT_EQ(board->children()[k], board->subInstance(rows[k].instanceName));
        EXPECT_EQ(board->children()[k]->getHierarchicalName(), std::string("top.tolv_brisa.") + rows[k].instanceName);
        EXPECT_NE(board->children()[k]->findPort("$control"), nullptr);
    }
    EXPECT_EQ(names.size(), 101u) << "instance names are unique";
}

TEST(Board, ChildrenReceiveTheValuesTheBoardDictatesWhateverTheUserGave) {
    SCOPED_TRACE("defaults");
    // With nothing given by the user, these are the board's own defaults as they arrive at the
    // children. "<absent>" stands for a key the child was not handed: stub0 is given fill1 = 0,
    // for example, while PSRAM is given no fill1 at all.
    expectReceived({}, {
        {"brisa_visualisation", "cpu_name", ""},
        {"VGA_interface", "SCC_ID.AN", "0"}, {"VGA_interface", "SCC_ID.Revision", "1"},
        {"stub0", "fill1", "0"}, {"stub_spi2", "fill2", "0"}, {"PSRAM", "fill1", "<absent>"},
        {"expansion_warning_memory", "warning",
         "Attempted to access unmapped peripheral address, Read As Zero and Write Ignored."},
        {"expansion_warning_memory", "warn_on_reads", "1"}, {"expansion_warning_memory", "abort_on_reads", "<absent>"},
        {"GPIO_connection_test", "GPIO_test_enable", "0"},
        {"crb410", "DISABLE_GATING", "1"}, {"crb410", "platform_type", "0"},
        {"crb410", "ostra_systemcontrol.cpu0wait", "0"}, {"crb410", "ostra_systemcontrol.cpu1wait", "1"},
        {"crb410", "AHBPPCEXP_DIS3", "0"}, {"crb410", "has_crypto", "<absent>"},
        {"brisa_secure_control_register_block", "extra_psram", "0"},
        {"brisa_secure_control_register_block", "APBPPCEXP_DIS0", "<absent>"},
        {"brisa_mpc_ostra_ssram1", "BLK_MAX", "1023"}, {"brisa_mpc_ostra_ssram1", "DISABLE_GATING", "1"},
        {"mpc_ostra_ssram1", "BLK_MAX", "1023"}, {"mpc_ostra_ssram2", "BLK_MAX", "255"},
        {"mpc_ostra_ssram3", "BLK_CFG", "3"}, {"mpc_ostra_ssram3", "GATE_RESP", "0"},
        {"ahb_ppc_ostra_expansion0", "PORTx_ENABLE", "65535"}, {"apb_ppc_ostra_expansion2", "DISABLE_GATING", "1"},
        {"dma0_securitymodifier", "behaviour_ns_to_s", "0"}, {"dma3_securitymodifier", "behaviour_s_to_ns", "2"},
        {"signal_router", "platform_type", "0"}, {"UART0", "platform_type", "<absent>"},
    });

    // User value -> what the child receives.
    const struct {
        // What the user sets, keyed either by a board parameter such as "platform_type" or by
        // "child.parameter". The board parameter wins where both name the same setting:
        // ostra_systemcontrol.cpu1wait = false gives crb410 a 0 although
        // crb410.ostra_systemcontrol.cpu1wait says true.
        kestel::Params values;
        // Some texts are derived, not passed on. PORTx_ENABLE is the 16-bit complement of the
        // matching DIS mask: 0x0005 gives 0xFFFA = 65530, 0x00f0 gives 0xFF0F = 65295, and 0xffff
        // gives 0. The mask 70000 is first held to 65535. brisa_mpc_ostra_ssram1 still gets
        // DISABLE_GATING = 1 when the user says false on platform_type 0, and gets 0 only once
        // platform_type is 1 as well; mpc_ostra_ssram1 follows the user in both cases.
        std::vector<Expect> expected;
    } cases[] = {
        {{{"platform_type", "7"}, {"SCC_ID.AN", "5000"}, {"SCC_ID.Revision", "20"}},
         {{"crb410", "platform_type", "2"}, {"signal_router", "platform_type", "2"},
          {"VGA_interface", "SCC_ID.AN", "4095"}, {"VGA_interface", "SCC_ID.Revision", "15"}}},
        {{{"cpu_name", "Orvel-Q5 Brisa"}, {"GPIO_test_enable", "yes"}},
         {{"brisa_visualisation", "cpu_name", "Orvel-Q5 Brisa"}, {"GPIO_connection_test", "GPIO_test_enable", "1"}}},
        {{{"stub0.fill1", "5"}, {"stub_spi0.fill1", "7"}, {"expansion_warning_memory.warn_on_reads", "false"},
          {"clock50Hz.mul", "3"}, {"UART0.baud_rate", "9600"}},
         {{"stub0", "fill1", "0"}, {"stub_spi0", "fill1", "0"}, {"expansion_warning_memory", "warn_on_reads", "1"},
          {"UART0", "baud_rate", "9600"}, {"UART1", "baud_rate", "<absent>"}}},
        // The republished parameter keeps whatever the user gave, even text that is not a number.
        {{{"dma0_securitymodifier.behaviour_ns_to_s", "false"}, {"dma1_securitymodifier.behaviour_ns_to_s", "2"},
          {"dma0_securitymodifier.behaviour_s_to_ns", "1"}},
         {{"dma0_securitymodifier", "behaviour_ns_to_s", "false"}, {"dma1_securitymodifier", "behaviour_ns_to_s", "2"},
          {"dma2_securitymodifier", "behaviour_ns_to_s", "0"}, {"dma0_securitymodifier", "behaviour_s_to_ns", "2"}}},
        {{{"platform_type", "1"}, {"dma1_securitymodifier.behaviour_s_to_ns", "1"}},
         {{"dma1_securitymodifier", "behaviour_s_to_ns", "2"}, {"dma3_securitymodifier", "behaviour_s_to_ns", "2"}}},
        {{{"DISABLE_GATING", "false"}},
         {{"brisa_mpc_ostra_ssram1", "DISABLE_GATING", "1"}, {"mpc_ostra_ssram1", "DISABLE_GATING", "0"},
          {"mpc_ostra_ssram3", "DISABLE_GATING", "0"}, {"crb410", "DISABLE_GATING", "0"},
          {"ahb_ppc_ostra_expansion1", "DISABLE_GATING", "0"}}},
        {{{"DISABLE_GATING", "false"}, {"platform_type", "1"}},
         {{"brisa_mpc_ostra_ssram1", "DISABLE_GATING", "0"}, {"mpc_ostra_ssram1", "DISABLE_GATING", "0"}}},
        {{{"AHBPPCEXP_DIS0", "0x0005"}, {"AHBPPCEXP_DIS1", "0x00f0"}, {"APBPPCEXP_DIS2", "0xffff"},
          {"APBPPCEXP_DIS3", "70000"}, {"AHBPPCEXP_DIS3", "9"}},
         {{"ahb_ppc_ostra_expansion0", "PORTx_ENABLE", "65530"}, {"ahb_ppc_ostra_expansion1", "PORTx_ENABLE", "65295"},
          {"apb_ppc_ostra_expansion2", "PORTx_ENABLE", "0"}, {"apb_ppc_ostra_expansion0", "PORTx_ENABLE", "65535"},
          {"crb410", "APBPPCEXP_DIS3", "65535"}, {"crb410", "AHBPPCEXP_DIS3", "9"},
          {"brisa_secure_control_register_block", "AHBPPCEXP_DIS3", "<absent>"}}},
        {{{"ostra_systemcontrol.cpu0wait", "1"}, {"ostra_systemcontrol.cpu1wait", "false"},
          {"crb410.ostra_systemcontrol.cpu1wait", "true"}, {"extra_psram", "true"}, {"NSC_CFG_1", "1"}},
         {{"crb410", "ostra_systemcontrol.cpu0wait", "1"}, {"crb410", "ostra_systemcontrol.cpu1wait", "0"},
          {"crb410", "extra_psram", "1"}, {"brisa_secure_control_register_block", "extra_psram", "1"},
          {"brisa_secure_control_register_block", "NSC_CFG_1", "1"}}},
        // Keys that name no child by their first part reach none.
        {{{"UART0", "1"}, {".UART0.x", "1"}, {"uart0.x", "1"}},
         {{"UART0", "x", "<absent>"}, {"UART0", "", "<absent>"}}},
    };
    for (const auto& c : cases) {
        // The trace lists the user's settings, because the rows have no names and a failure would
        // otherwise not show which one it came from.
        std::string trace;
        for (const auto& [key, value] : c.values) trace += key + "=" + value + " ";
        SCOPED_TRACE(trace);
        // Declared before the board so that it is destroyed after it; the board is built on this
        // simulation.
        kestel::FakeSimulation sim;
        auto board = buildBoard(sim, c.values);
        ASSERT_NE(board, nullptr);
        for (const Expect& e : c.expected)
            EXPECT_EQ(received(*board, e.child, e.key), e.text) << e.child << "." << e.key;
    }
}

TEST(Board, OwnParametersAreClampedAtConstructionAndAccessedByIdAsTheirTypes) {
    kestel::FakeSimulation sim;
    auto fresh = buildBoard(sim);
    ASSERT_NE(fresh, nullptr);
    // Starts at a value that no read in this test expects, so the first read has to store
    // something to pass.
    int64_t v = -1;
    // Defaults: the two true ones.
    EXPECT_EQ(fresh->parameter_read_func(0x1000000F, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 1) << "cpu1wait";
    EXPECT_EQ(fresh->parameter_read_func(0x10000012, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 1) << "DISABLE_GATING";
    EXPECT_EQ(fresh->parameter_read_func(0x1000000D, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 1) << "SCC_ID.Revision";

    // Each number lies above its range and comes back as the upper bound: 7 becomes 2, 5000
    // becomes 4095 and 20 becomes 15.
    auto board = buildBoard(sim, {{"platform_type", "7"}, {"SCC_ID.AN", "5000"}, {"SCC_ID.Revision", "20"},
                                  {"cpu_name", "core"}});
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->platform_type, 2);
    EXPECT_EQ(board->SCC_ID_AN, 4095u);
    EXPECT_EQ(board->SCC_ID_Revision, 15u);
    std::string text;
    EXPECT_EQ(board->parameter_read_string_func(0x10000001, &text), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(text, "core");

    // Names match exactly, including case and the dotted prefix: "gpio_test_enable" and a bare
    // "cpu1wait" are unknown and give 0. The empty name is a case of its own and gives 0xFFFFFFFF,
    // so a caller has two different "no such parameter" answers to handle.
    const std::pair<const char*, uint32_t> ids[] = {
        {"", 0xFFFFFFFFu}, {"cpu_name", 0x10000001}, {"SCC_ID.AN", 0x10000000}, {"GPIO_test_enable", 0x1000001D},
        {"gpio_test_enable", 0}, {"Platform_type", 0}, {"ostra_systemcontrol.cpu1wait", 0x1000000F},
        {"cpu1wait", 0}};
    for (const auto& [name, id] : ids) EXPECT_EQ(board->parameterIdByName(name), id) << '"' << name << '"';

    // Writes before init: booleans take any non-zero value as true; integers outside their
    // range are clamped on every write, as when taken in.
    const struct {
        uint32_t id;
        // Signed and 64 bits wide on purpose: the range check has to see the whole value before it
        // is narrowed. 2^32 + 5 must read back as 4095; cut to 32 bits first, it would pass as 5.
        // Likewise 0xFFFFFFFF is a large positive number here and clamps platform_type to 2, while
        // -1 clamps it to 0.
        int64_t written;
        int64_t readBack;
    } writes[] = {
        {0x10000000, 5, 5},          {0x10000000, (int64_t{1} << 32) + 5, 4095}, {0x10000000, 5000, 4095},
        {0x10000012, 2, 1},          {0x10000012, 0, 0},                         {0x10000010, 0xFFFFFFFF, 2},
        {0x10000010, -1, 0},         {0x1000000C, 0xFFFFFFFF, 15},               {0x1000001D, -1, 1},
        {0x10000019, 0xFFFF, 0xFFFF},
    };
    // The rows act on one board in turn, and several reuse an id, so every write is read back
    // before the next one replaces it.
    for (const auto& w : writes) {
        SCOPED_TRACE(w.id);
        EXPECT_EQ(board->parameter_write_func(w.id, &w.written), veyapi::DEXAM_STATUS_OK);
        EXPECT_EQ(board->parameter_read_func(w.id, &v), veyapi::DEXAM_STATUS_OK);
        EXPECT_EQ(v, w.readBack);
    }

    // Wrong kind or unknown id: a message and status 1; a null value: 3 and no message.
    testing::internal::CaptureStdout();
    // 0x10000001 is cpu_name, a string, asked for as an integer; the next line does the reverse
    // with SCC_ID.AN. Both ids exist, yet each accessor knows only the ids of its own kind and
    // reports the other kind as undefined.
    EXPECT_EQ(board->parameter_read_func(0x10000001, &v), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_EQ(board->parameter_read_string_func(0x10000000, &text), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_EQ(board->parameter_write_func(0x10000002, &v), veyapi::DEXAM_STATUS_GeneralError);
    const std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_NE(messages.find("parameter_read_func: undefined parameter id '0x10000001'"), std::string::npos) << messages;
    EXPECT_NE(messages.find("parameter_read_string_func: undefined parameter id '0x10000000'"), std::string::npos);
    EXPECT_NE(messages.find("parameter_write_func: undefined parameter id '0x10000002'"), std::string::npos);
    // A second capture, since fetching the first one's text ended it. The ids used here are valid
    // integer parameters, which leaves the null pointer as the only reason for refusal.
    testing::internal::CaptureStdout();
    EXPECT_EQ(board->parameter_read_func(0x10000010, nullptr), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(board->parameter_write_func(0x10000000, nullptr), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Board, RoutingAnswersFollowPlatformTypeAndExtraPsram) {
    const struct {
        const char* extraPsram;
        const char* platform;
        // The three answers expected from the routing ports. platformRoute is 1 for any non-zero
        // platform_type. The other two are 1 unless extra_psram is on, and then exactly one drops
        // to 0: brisa on platform_type 0, ostra on 1 or 2. So {"true", "2"} gives 1, 1, 0.
        uint32_t platformRoute, brisa, ostra;
    } cases[] = {{"false", "0", 0, 1, 1}, {"true", "0", 0, 0, 1}, {"true", "2", 1, 1, 0},
                 {"false", "1", 1, 1, 1}, {"true", "1", 1, 1, 0}, {"false", "2", 1, 1, 1}};
    // Shared by all six boards. Each board is destroyed at the end of its pass, so two of them
    // never exist on it at once.
    kestel::FakeSimulation sim;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("extra_psram ") + c.extraPsram + ", platform_type " + c.platform);
        auto board = buildBoard(sim, {{"extra_psram", c.extraPsram}, {"platform_type", c.platform}});
        ASSERT_NE(board, nullptr);
        // Through the published ports, as the routers ask.
        auto ask = [&](const char* port) {
            // The cast checks that the published port really offers the router control interface,
            // not merely that a port of that name exists.
            auto* control = dynamic_cast<Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__PVBusRouterControl*>(
                board->findPort(port));
            // 0xDEAD is neither 0 nor 1, so a missing port or one of the wrong type fails the
            // comparison instead of dereferencing null. The address is arbitrary: the expected
            // answers depend on the two parameters alone.
            return control == nullptr ? 0xDEADu : control->filter(nullptr, 0x12345678, true);
        };
        EXPECT_EQ(ask("filter_platform_type"), c.platformRoute);
        EXPECT_EQ(ask("filter_extra_psram_brisa"), c.brisa);
        EXPECT_EQ(ask("filter_extra_psram_ostra"), c.ostra);
    }
}

TEST(Board, RunTimeParameterWritesAreRefusedAndChangeNoRoute) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim, {{"extra_psram", "true"}});
    ASSERT_NE(board, nullptr);
    // The dividing point: the same kind of write that succeeds before this call is refused after
    // it, with the status also used for a null value.
    start(*board);
    const int64_t one = 1;
    const std::string name = "x";
    EXPECT_EQ(board->parameter_write_func(0x10000010, &one), veyapi::DEXAM_STATUS_IllegalArgument);
    // The error text has to name the parameter, so that a user can tell which of several settings
    // was turned down.
    EXPECT_NE(board->parameterError().find("platform_type"), std::string::npos) << board->parameterError();
    EXPECT_EQ(board->parameter_write_string_func(0x10000001, &name), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(board->platform_type, 0);
    EXPECT_EQ(board->cpu_name, "");
    // With extra_psram on, this route is 0 for platform_type 0 and 1 otherwise. Had the refused
    // write of 1 taken effect, the answer would have changed to 1.
    EXPECT_EQ(board->filterExtraPsramBrisa(nullptr, 0, false), 0u) << "still the Brisa side";
}

TEST(Board, PublishesItsPortsWithOneNamePerElement) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim);
    ASSERT_NE(board, nullptr);
    const auto& ports = board->publishedPorts();
    // An array port is published once per element under "name[index]", while a single port keeps
    // its bare name. The highest index of several arrays is checked: 127 for IRQ1 and 1 for the
    // pairs.
    for (const char* name : {"pvbus", "master_clock", "IRQ0[0]", "IRQ1[127]", "NMI", "ticks", "spniden_out",
                             "cpuwait_out[1]", "wicenable_out[1]", "po_reset_pulsed[1]", "initsvtor[1]", "lockup[1]",
                             "sysresetreq[1]", "external_warm_reset_request", "sleeping[1]", "po_reset", "warm_reset",
                             "idau", "idau_invalidate_region", "cpu_halt_test", "filter_extra_psram_ostra"})
        EXPECT_EQ(ports.count(name), 1u) << name;
    // The opposite cases: an index one past the end, an array's name without an index, and an
    // index on a port that is not an array.
    for (const char* name : {"IRQ1[128]", "IRQ0", "pvbus[0]", "lockup[2]", "initsvtor", "filter_platform_type[0]"})
        EXPECT_EQ(ports.count(name), 0u) << name;
}

TEST(Board, ListingShowsTheBoardsParametersAndHidesWhatItDictates) {
    auto factory = boardFactory();
    const uint32_t groups = factory->getNumberOfComponentDescriptions();
    // Guards against a listing that is built on request and appended to again at each call.
    EXPECT_EQ(factory->getNumberOfComponentDescriptions(), groups) << "asking twice adds nothing";
    const auto* own = factory->getComponentDescription(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->instancePrefix, "");
    // An ASSERT because the entries up to index 19 are read below.
    ASSERT_EQ(own->numberOfParameters, 20u);
    EXPECT_STREQ(own->targetInfo->description, "Brisa DUT");
    EXPECT_STREQ(own->targetInfo->targetName, "Tolv_Brisa");
    EXPECT_STREQ(own->parameterInfos[0].name, "cpu_name");
    EXPECT_STREQ(own->parameterInfos[1].name, "SCC_ID.AN");
    EXPECT_STREQ(own->parameterInfos[19].name, "GPIO_test_enable");

    const auto all = listing(*factory);
    // Parameters the board sets itself are left out, since a user's value for them would have no
    // effect: stub0.fill1 = 5, for instance, still reaches the child as 0.
    for (const char* hidden :
         {"stub0.fill1", "stub_i2s.fill2", "clock50Hz.mul", "clockdivider.mul", "crb410.platform_type",
          "crb410.ostra_systemcontrol.cpu1wait", "crb410.DISABLE_GATING", "VGA_interface.SCC_ID.AN",
          "brisa_visualisation.cpu_name", "expansion_warning_memory.warning", "GPIO_connection_test.GPIO_test_enable",
          "brisa_mpc_ostra_ssram1.BLK_MAX", "ahb_ppc_ostra_expansion1.PORTx_ENABLE", "signal_router.platform_type",
          "exclusive_monitor_psram.match_access_width", "dma1_securitymodifier.behaviour_s_to_ns"})
        EXPECT_EQ(all.count(hidden), 0u) << hidden;
    // The filter works per parameter, not per child. stub0 loses fill1 but keeps size, and
    // PSRAM.fill1 stays listed because the board hands PSRAM no value for it.
    for (const char* shown :
         {"crb410.has_crypto", "stub0.size", "PSRAM.fill1", "expansion_warning_memory.abort_on_reads", "platform_type"})
        EXPECT_EQ(all.count(shown), 1u) << shown;
    // Checked with an ASSERT first, since at() throws for a missing key.
    ASSERT_EQ(all.count("dma2_securitymodifier.behaviour_ns_to_s"), 1u);
    const auto& republished = all.at("dma2_securitymodifier.behaviour_ns_to_s");
    // The id lies in the board's own 0x100000xx numbering although the name carries the child's
    // prefix. The default is given both as a number and as text, and agrees with the "0" the child
    // receives when the user sets nothing.
    EXPECT_EQ(republished.id, 0x10000025u);
    EXPECT_EQ(republished.defaultValue, 0);
    EXPECT_STREQ(republished.defaultString, "0");
}

TEST(Board, ForwardsTheLifeCycleToEveryChildAndSurvivesTerminatingTwice) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim);
    ASSERT_NE(board, nullptr);
    // The bound is 163. A count that stopped at the board's 101 direct children would fall short
    // of it.
    EXPECT_GT(runLifeCycle(*board), 101u + 62u) << "the secure subsystem's children too";
}

TEST(Board, DebugMapNamesEveryComponentBelowAndFilteredChildrenGoThroughProxies) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim);
    ASSERT_NE(board, nullptr);
    start(*board);
    kestel::DexamInterfaceMap bare, prefixed;
    // The same board fills both maps, which makes it possible to compare the view pointers entry
    // by entry below.
    board->populateDexamMap(bare, "");
    board->populateDexamMap(prefixed, "x.");
    ASSERT_EQ(bare.count("tolv_brisa"), 1u);
    // Compared before the loop, because operator[] on prefixed would insert a null entry for any
    // missing key and change its size.
    EXPECT_EQ(bare.size(), prefixed.size());
    for (const auto& [key, view] : bare) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The dot in
        // it rules out a sibling whose name merely begins with "tolv_brisa".
        EXPECT_TRUE(key == "tolv_brisa" || key.rfind("tolv_brisa.", 0) == 0) << key;
        EXPECT_EQ(prefixed.count("x." + key), 1u) << key;
        // Equal pointers mean that the second call reused the proxies of the first. A debugger
        // holding a view therefore sees the same object however often the map is filled.
        EXPECT_EQ(prefixed["x." + key], view) << "one set of proxies: " << key;
    }
    for (const char* key : {"tolv_brisa.UART0", "tolv_brisa.crb410", "tolv_brisa.crb410.signal_router"})
        EXPECT_EQ(bare.count(key), 1u) << key;
    std::size_t proxies = 0;
    for (const auto& sub : Board::definition().subInstances) {
        auto entry = bare.find(std::string("tolv_brisa.") + sub.instanceName);
        // Children without a filter need no proxy, and those without a map entry have no debug
        // view; neither is counted.
        if (sub.filter.empty() || entry == bare.end()) continue;
        SCOPED_TRACE(sub.instanceName);
        EXPECT_NE(dynamic_cast<DexamParameterProxy*>(entry->second), nullptr);
        ++proxies;
    }
    // A lower bound on the count, without which the loop would also pass if it had skipped every
    // child.
    EXPECT_GE(proxies, 28u) << "every filtered child that has a debug view";

    // The signal router's listing through its proxy lacks the platform type the board sets.
    auto* router = dynamic_cast<veyapi::Dexam*>(bare.at("tolv_brisa.signal_router"));
    ASSERT_NE(router, nullptr);
    veyapi::DexamParameterInfo_t infos[8] = {};
    uint32_t actual = 99;
    // Asks for up to 8 entries from index 0. Only the first "actual" elements of infos are filled
    // in, so the loop after it stops there.
    ASSERT_EQ(router->DexamGetParameters(0, 8, &actual, infos), veyapi::DEXAM_STATUS_OK);
    for (uint32_t i = 0; i < actual; ++i) EXPECT_STRNE(infos[i].name, "platform_type");
}

TEST(Board, DebugViewReadsItsParametersAndRefusesWritesOnceRunning) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim, {{"platform_type", "2"}, {"cpu_name", "Orvel-Q5 Brisa"}});
    ASSERT_NE(board, nullptr);
    start(*board);
    auto* view = board->dexamAdapter();
    ASSERT_NE(view, nullptr);
    // Deliberately not in ascending order: the values come back in the order of the ids asked for,
    // so values[0] is platform_type and values[1] is cpu_name.
    const uint32_t ids[] = {0x10000010, 0x10000001};
    veyapi::DexamParameterValue_t values[2] = {};
    uint32_t actual = 0;
    ASSERT_EQ(view->DexamGetParameterValues(2, &actual, ids, values), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(actual, 2u);
    EXPECT_EQ(values[0].intValue, 2);
    EXPECT_STREQ(values[1].stringValue, "Orvel-Q5 Brisa");

    veyapi::DexamParameterValue_t write{};
    write.parameterID = 0x10000010;
    write.dataType = veyapi::DEXAM_PARAM_INT;
    // Zero is within platform_type's range, so the refusal comes from the running state and not
    // from the value.
    write.intValue = 0;
    veyapi::DexamFactoryErrorMessage_t error{};
    EXPECT_NE(view->DexamSetParameters(1, &write, &error), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(board->platform_type, 2);
    // Route 1 belongs to platform_type 2; a write of 0 that had slipped through would turn it to
    // 0.
    EXPECT_EQ(board->filterPlatformType(nullptr, 0, false), 1u);
}

TEST(Board, LoadingAnApplicationReachesTheChildrenAndIsRecordedOnce) {
    kestel::FakeSimulation sim;
    auto board = buildBoard(sim);
    ASSERT_NE(board, nullptr);
    start(*board);
    board->dexamProtocolPort().LoadApplicationFile("app.axf");
    // The map compares as a whole, so a second entry would fail as surely as a missing one. The
    // file name is the key, and the text stored with it is empty here.
    EXPECT_EQ(board->applications(), (std::map<std::string, std::string>{{"app.axf", ""}}));
    // The cast gives access to the child's own applications(), which the check below needs in
    // order to tell its record from the board's.
    auto* crb = dynamic_cast<TableComponent*>(board->subInstance("crb410"));
    ASSERT_NE(crb, nullptr);
    EXPECT_TRUE(crb->applications().empty()) << "the children get the load, not the record";
}
