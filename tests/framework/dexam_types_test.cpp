#include "framework/dexam_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace veyapi;

TEST(DexamText, CopyCutsAt1023AndAlwaysTerminates) {
    DexamParameterInfo_t info;
    std::memset(&info, 'x', sizeof info);

    const std::string longText(5000, 'a');
    copyDexamText(info.name, longText);
    EXPECT_EQ(std::strlen(info.name), kDexamTextSize - 1);
    EXPECT_EQ(info.name[kDexamTextSize - 1], '\0');
    // The neighbouring field is untouched.
    EXPECT_EQ(info.dataType, 0x78787878u);

    copyDexamText(info.description, static_cast<const char*>(nullptr));
    EXPECT_STREQ(info.description, "");

    copyDexamText(info.defaultString, "short");
    EXPECT_STREQ(info.defaultString, "short");

    const std::string exact(kDexamTextSize - 1, 'b');
    copyDexamText(info.name, exact);
    EXPECT_EQ(std::string(info.name), exact);
}

TEST(DexamText, FactoryMessageHoldsSixteenKilobytes) {
    DexamFactoryErrorMessage_t msg{};
    copyDexamText(msg.message, std::string(20000, 'm'));
    EXPECT_EQ(std::strlen(msg.message), kDexamFactoryMessageSize - 1);
}

struct NameCase {
    const char* what;
    std::function<std::string(uint32_t)> print;
    uint32_t value;
    const char* expected;
};

TEST(DexamNames, PrintTheirNamesAndNeverIndexOutOfRange) {
    const NameCase cases[] = {
        {"status ok", dexamStatusName, 0, "DEXAM_STATUS_OK"},
        {"status last", dexamStatusName, 11, "DEXAM_STATUS_PermissionDenied"},
        {"status illegal", dexamStatusName, 3, "DEXAM_STATUS_IllegalArgument"},
        {"status past end", dexamStatusName, 12, "Invalid return type: 0xC"},
        {"status negative", dexamStatusName, static_cast<uint32_t>(-1), "Invalid return type: 0xFFFFFFFF"},
        {"mode stop", dexamExecModeName, 0, "DEXAM_EXECMODE_Stop"},
        {"mode run uncond", dexamExecModeName, 5, "DEXAM_EXECMODE_RunUnconditionally"},
        {"mode shutdown", dexamExecModeName, 222, "DEXAM_SIM_SHUTDOWN"},
        {"mode 6", dexamExecModeName, 6, ""},
        {"mode 221", dexamExecModeName, 221, ""},
        {"bpt program", dexamBptTypeName, 0, "DEXAM_BPT_PROGRAM"},
        {"bpt user", dexamBptTypeName, 0x8000, "DEXAM_BPT_USER_DEFINED"},
        {"bpt 6", dexamBptTypeName, 6, "Invalid breakpoint type: 0x6"},
        {"bpt 0x7fff", dexamBptTypeName, 0x7FFF, "Invalid breakpoint type: 0x7FFF"},
        {"cond last", dexamBptConditionName, 10, "DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"},
        {"cond bit31", dexamBptConditionName, 0x80000000u, "Invalid condition operator: 0x80000000"},
        {"param bool", dexamParameterTypeName, 2, "DEXAM_PARAM_BOOL"},
        {"display oct", dexamRegDisplayName, 9, "DEXAM_REGTYPE_OCT"},
        {"attr ro restricted", dexamRegAttributeName, 4, "DEXAM_REG_READ_ONLY_RESTRICTED"},
        {"mem rw", dexamMemReadWriteName, 2, "DEXAM_MEM_ReadWrite"},
        {"factory code 13", dexamFactoryErrorCodeName, 13, "DEXAMFACT_ERROR_InvalidCallbackEnable"},
        {"factory code 14", dexamFactoryErrorCodeName, 14, "Invalid factory error code: 0xE"},
        {"refresh other", dexamRefreshReasonText, 0x80000000u, "DEXAM_REFRESH_REASON_OTHER"},
        {"refresh all", dexamRefreshReasonText, 0xFFFFFFFFu, "DEXAM_REFRESH_REASON_ALL"},
        {"refresh mix", dexamRefreshReasonText, 0x80000005u,
         "DEXAM_REFRESH_REASON_MEMORY|DEXAM_REFRESH_REASON_BREAKPOINTS|DEXAM_REFRESH_REASON_OTHER"},
        {"refresh almost all", dexamRefreshReasonText, 0xFFFFFFFEu,
         "DEXAM_REFRESH_REASON_REGISTERS|DEXAM_REFRESH_REASON_BREAKPOINTS|DEXAM_REFRESH_REASON_PARAMETERS|"
         "DEXAM_REFRESH_REASON_OTHER"},
        {"handled bpts", [](uint32_t v) { return dexamHandledBreakpointsText(static_cast<uint16_t>(v)); }, 0x11,
         "DEXAM_TARGET_FEATURE_BPT_PROGRAM|DEXAM_TARGET_FEATURE_BPT_PROGRAM_RANGE"},
        {"trigger", [](uint32_t v) { return dexamBptTriggerText(static_cast<uint8_t>(v)); }, 0x06,
         "DEXAM_BPT_TRIGGER_ON_WRITE|DEXAM_BPT_TRIGGER_ON_MODIFY"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(c.print(c.value), c.expected) << c.what;
}
