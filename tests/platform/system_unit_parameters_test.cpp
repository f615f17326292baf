// The parameters each system unit publishes, and platform_type taken within its range with
// one warning naming it.
#include "system_unit_bench.h"

#include <gtest/gtest.h>

using namespace sectest;

TEST(SystemUnits, PublishTheirParametersAndClampThePlatformType) {
    const struct {
        const char* type;
        std::vector<std::string> parameters;
    } cases[] = {
        {"Ostra_SystemControl", {"platform_type", "cpu0wait", "cpu1wait"}},
        {"Ostra_CPUIdentity", {"platform_type", "debugger_master_id"}},
        {"Ostra_MessageHandlingUnit", {"platform_type"}},
        {"Ostra_SystemInfo", {"platform_type", "has_crypto"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        kestel::FakeSimulation sim;
        std::unique_ptr<TableComponent> unit = build<TableComponent>(sim, c.type, "top:unit", {{"platform_type", "7"}});
        ASSERT_NE(unit, nullptr);
        std::vector<std::string> names;
        for (const auto& p : unit->parameterDescriptions()) names.push_back(p.name);
        EXPECT_EQ(names, c.parameters);
        int64_t type = 0;
        EXPECT_EQ(unit->parameter_read_func(0x10000010, &type), veyapi::DEXAM_STATUS_OK);
        EXPECT_EQ(type, 2);
        MessageCatcher messages;
        messages.connectTo(&control(*unit));
        start(*unit);
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_NE(messages.messages[0].second.find("'platform_type' value 7"), std::string::npos);
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<TableComponent> touch = build<TableComponent>(sim, "Brisa_TouchScreen", "board:touch");
    EXPECT_TRUE(touch->parameterDescriptions().empty());
}
