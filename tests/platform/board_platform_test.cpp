// The platform's root: its listing (the board's own parameters against a golden file), the
// values it fixes for its children, the whole tree built over the stand-in core, its life
// cycle and its debug map.
#include "board_rig.h"

#include "platform/top/top.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace boardtest;
using Platform = Tolv_Brisa_Orvel_Q5_NMS::Component__Tolv_Brisa_Orvel_Q5;
using sectest::control;
using sectest::start;

namespace {

// Builds the platform by type name through its factory, as a user of the library would. The result
// is null when there is no factory or the instance is of another class, so callers assert on it
// before use. The sim is passed by pointer, so declare it before the platform, which is then
// destroyed first.
std::unique_ptr<Platform> buildPlatform(kestel::FakeSimulation& sim, const kestel::Params& values = {}) {
    kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
    if (factory == nullptr) return nullptr;
    std::unique_ptr<Platform> p(
        dynamic_cast<Platform*>(factory->instantiate("Tolv_Brisa_Orvel_Q5", &sim, values)));
    // The factory is needed only for the instantiation; the component is used long after this
    // release.
    factory->release();
    return p;
}

// One parameter of the listing; key is the instance prefix, a dot and the parameter's name, as in
// "tolv_brisa.platform_type".
struct Listed {
    std::string key;
    veyapi::DexamParameterInfo_t info;
};

// Flattens the factory's descriptions, one per instance, into a single list. The order is kept,
// and the golden comparison depends on it.
std::vector<Listed> platformListing() {
    kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
    std::vector<Listed> out;
    for (uint32_t i = 0; i < factory->getNumberOfComponentDescriptions(); ++i) {
        const auto* d = factory->getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k)
            out.push_back({d->instancePrefix + "." + d->parameterInfos[k].name, d->parameterInfos[k]});
    }
    factory->release();
    return out;
}

// A type outside these three gives "?", which then shows up as a difference in the golden text.
const char* typeName(uint32_t type) {
    switch (type) {
    case veyapi::DEXAM_PARAM_STRING: return "string";
    case veyapi::DEXAM_PARAM_BOOL: return "bool";
    case veyapi::DEXAM_PARAM_INT: return "int";
    default: return "?";
    }
}

} // namespace

TEST(Platform, ListsTheBoardsOwnParametersAsTheGoldenFileLessWhatItFixes) {
    const auto listed = platformListing();
    std::set<std::string> ownNames;
    for (const ParameterDef& p : Board::definition().parameters) ownNames.insert(p.name);
    std::ostringstream text;
    for (const Listed& l : listed) {
        // Keeps keys that start with the 11 characters "tolv_brisa." and whose remainder is a name
        // the board itself defines. "tolv_brisa.platform_type" leaves "platform_type" and stays,
        // while a parameter of a component below the board leaves a remainder such as
        // "crb410.platform_type". Counting dots would not do, since a name like SCC_ID.Variant
        // holds one itself.
        if (l.key.rfind("tolv_brisa.", 0) != 0 || !ownNames.count(l.key.substr(11))) continue;
        const auto& i = l.info;
        // std::hex is sticky, so std::dec has to follow the id; without it the default and the
        // range would be printed in hexadecimal too.
        text << l.key << " 0x" << std::hex << i.id << std::dec << " " << typeName(i.dataType) << " default "
             << i.defaultValue << " '" << i.defaultString << "' [" << i.minValue << ".." << i.maxValue << "] "
             << (i.isRunTime ? "run-time" : "init-time") << " : " << i.description << "\n";
    }
    // Without VP_SOURCE_DIR the path is relative, so the test must then be run from the source
    // root.
    const std::string path = std::string(std::getenv("VP_SOURCE_DIR") ? std::getenv("VP_SOURCE_DIR") : ".") +
                             "/tests/platform/board_parameters.golden";
    std::ifstream golden(path);
    ASSERT_TRUE(golden) << path;
    std::stringstream expected;
    expected << golden.rdbuf();
    // The texts are compared whole: order, spacing and the final newline count as much as the
    // values.
    EXPECT_EQ(text.str(), expected.str());
}

TEST(Platform, ListingHasAnEmptyOwnGroupAndHidesEveryFixedValue) {
    kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
    ASSERT_NE(factory, nullptr);
    // Description 0 is the platform's own group. Its prefix is empty because the platform is the
    // root, and it is present even with no parameters to list.
    const auto* own = factory->getComponentDescription(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->instancePrefix, "");
    EXPECT_EQ(own->numberOfParameters, 0u);
    EXPECT_STREQ(own->targetInfo->targetName, "Tolv_Brisa_Orvel_Q5");
    EXPECT_STREQ(own->targetInfo->version, "1.0");
    factory->release();

    std::set<std::string> keys;
    std::set<std::string> instances;
    for (const Listed& l : platformListing()) {
        keys.insert(l.key);
        // Cuts at the first dot, so "tolv_brisa.SCC_ID.AN" yields the top-level instance
        // "tolv_brisa".
        instances.insert(l.key.substr(0, l.key.find('.')));
    }
    // The fixed values sit at different depths: on the board, on its siblings, and on components
    // below the board.
    for (const char* hidden :
         {"tolv_brisa.cpu_name", "tolv_brisa.SCC_ID.AN", "clk25Mhz.mul", "clk25Mhz.div", "clk25khz.mul",
          "clk25khz.div", "default_ahb_slave.abort_on_reads", "default_ahb_slave.abort_on_writes",
          "default_ahb_slave.warn_on_reads", "default_ahb_slave.warn_on_writes", "default_ahb_slave.warning",
          "dap.ap0_has_debug_rom", "dap.ap0_rom_base_address", "tolv_brisa.stub0.fill1",
          "tolv_brisa.crb410.platform_type"})
        EXPECT_EQ(keys.count(hidden), 0u) << hidden;
    // The counterpart to the hidden keys: SCC_ID.Variant must stay visible although its neighbour
    // SCC_ID.AN is hidden, so hiding goes by the full name and not by a shared prefix.
    for (const char* shown : {"tolv_brisa.platform_type", "tolv_brisa.SCC_ID.Variant", "tolv_brisa.GPIO_test_enable",
                              "tolv_brisa.dma0_securitymodifier.behaviour_ns_to_s"})
        EXPECT_EQ(keys.count(shown), 1u) << shown;
    EXPECT_EQ(instances.count("veyraorvelq5krun"), 1u) << "the core's parameters are listed";
}

// Mixes overrides of fixed values with one free parameter: the user's SCC_ID.AN of 5 must lose to
// 399, while platform_type 1 must get through.
TEST(Platform, ChildrenGetTheValuesThePlatformFixesWhateverTheUserGave) {
    kestel::FakeSimulation sim;
    auto platform = buildPlatform(sim, {{"tolv_brisa.cpu_name", "mine"},
                                        {"tolv_brisa.SCC_ID.AN", "5"},
                                        {"tolv_brisa.platform_type", "1"},
                                        {"clk25Mhz.mul", "3"},
                                        {"default_ahb_slave.abort_on_reads", "0"}});
    ASSERT_NE(platform, nullptr);
    const struct {
        const char* child;
        const char* key;
        const char* text;
    } expected[] = {
        {"tolv_brisa", "cpu_name", "Orvel-Q5 Brisa"},
        {"tolv_brisa", "SCC_ID.AN", "399"},
        {"tolv_brisa", "platform_type", "1"},
        {"default_ahb_slave", "warning", "Access to reserved memory region"},
        {"default_ahb_slave", "abort_on_reads", "1"},
        {"default_ahb_slave", "warn_on_writes", "1"},
    };
    for (const auto& e : expected) EXPECT_EQ(received(*platform, e.child, e.key), e.text) << e.child << "." << e.key;
    auto* board = dynamic_cast<Board*>(platform->subInstance("tolv_brisa"));
    ASSERT_NE(board, nullptr);
    // The texts above are what was handed over; these members show that the board also converted
    // them to its typed values.
    EXPECT_EQ(board->cpu_name, "Orvel-Q5 Brisa");
    EXPECT_EQ(board->SCC_ID_AN, 399u);
    // One level further down: the board passes the fixed number on to its own child.
    EXPECT_EQ(received(*board, "VGA_interface", "SCC_ID.AN"), "399");
    EXPECT_EQ(board->platform_type, 1);
}

TEST(Platform, TheWholeTreeRunsItsLifeCycleOverTheStandInCore) {
    kestel::FakeSimulation sim;
    auto platform = buildPlatform(sim);
    ASSERT_NE(platform, nullptr);
    const char* order[] = {"veyraorvelq5krun", "tolv_brisa", "masterclock", "clk25Mhz",
                           "clk25khz",         "default_ahb_slave", "dap"};
    // Has to be an ASSERT, since the loop indexes children() up to 6. The order checked is the
    // order of creation.
    ASSERT_EQ(platform->children().size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(platform->children()[k], platform->subInstance(order[k])) << order[k];
        EXPECT_EQ(platform->children()[k]->getHierarchicalName(), std::string("Tolv_Brisa_Orvel_Q5.") + order[k]);
    }
    // runLifeCycle answers the number of components below the root, here at least 171, as the sum
    // is 170 and the comparison is strict. It also terminates the platform, so nothing may use the
    // tree after it.
    EXPECT_GT(runLifeCycle(*platform), 7u + 101u + 62u);
}

TEST(Platform, DebugMapNamesThePlatformAndEveryComponentBelowIt) {
    kestel::FakeSimulation sim;
    auto platform = buildPlatform(sim);
    ASSERT_NE(platform, nullptr);
    // The map is taken from a started platform; runLifeCycle expects the root's debug adapter to
    // be gone after terminate.
    start(*platform);
    kestel::DexamInterfaceMap map;
    platform->populateDexamMap(map, "");
    ASSERT_EQ(map.count("Tolv_Brisa_Orvel_Q5"), 1u);
    for (const auto& [key, view] : map)
        EXPECT_TRUE(key == "Tolv_Brisa_Orvel_Q5" || key.rfind("Tolv_Brisa_Orvel_Q5.", 0) == 0) << key;
    for (const char* key : {"Tolv_Brisa_Orvel_Q5.tolv_brisa", "Tolv_Brisa_Orvel_Q5.tolv_brisa.UART0",
                            "Tolv_Brisa_Orvel_Q5.tolv_brisa.crb410.timer0", "Tolv_Brisa_Orvel_Q5.default_ahb_slave"})
        EXPECT_EQ(map.count(key), 1u) << key;
    // The board, as the platform filters it, goes through a proxy that hides what the platform fixes.
    auto* board = dynamic_cast<veyapi::Dexam*>(map.at("Tolv_Brisa_Orvel_Q5.tolv_brisa"));
    ASSERT_NE(board, nullptr);
    // The array has 32 slots, the same limit the call is given, so the loop over actual stays
    // inside it.
    veyapi::DexamParameterInfo_t infos[32] = {};
    uint32_t actual = 0;
    ASSERT_EQ(board->DexamGetParameters(0, 32, &actual, infos), veyapi::DEXAM_STATUS_OK);
    // The exact count catches a parameter that is newly exposed or newly hidden, which the two
    // name checks below would miss.
    EXPECT_EQ(actual, 18u);
    for (uint32_t i = 0; i < actual; ++i) {
        EXPECT_STRNE(infos[i].name, "cpu_name");
        EXPECT_STRNE(infos[i].name, "SCC_ID.AN");
    }
}

TEST(Platform, HasNoParametersOfItsOwnAndAnswersItsProperties) {
    kestel::FakeSimulation sim;
    auto platform = buildPlatform(sim);
    ASSERT_NE(platform, nullptr);
    const int64_t value = 1;
    // Capturing must begin before the write, because the rejected id is reported on stdout as well
    // as by the status.
    testing::internal::CaptureStdout();
    EXPECT_EQ(platform->parameter_write_func(0x10000010, &value), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Component__Tolv_Brisa_Orvel_Q5::parameter_write_func: undefined parameter id '0x10000010'"),
              std::string::npos);
    EXPECT_EQ(control(*platform).getProperty("version"), "1.0");
    // An unknown property is answered with an empty string, so a caller can't tell it from a
    // property whose value is empty.
    EXPECT_EQ(control(*platform).getProperty("no_such_property"), "");
}
