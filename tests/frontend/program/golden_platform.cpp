// A small platform for the front end's tests: a top component with three
// sub-components whose parameters cover every type, range and mode the
// listings and checks tell apart, and one parameter the system attributes
// hide. With FRONTEND_TEST_SHOW_ENV set, creating the platform prints the
// environment the front end hands to the other subsystems.
#include "framework/component_factory.h"
#include "framework/glob_match.h"
#include "framework/host_os.h"
#include "tests/frontend/program/test_core.h"

#include <cstdint>
#include <cstdio>
#include <new>

namespace {

using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;
using veyapi::DEXAM_PARAM_STRING;

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

const ParameterDef kCoreParameters[] = {
    {1, "clock_hz", DEXAM_PARAM_INT, "Core clock in Hz", false, kMin, kMax, 100000000, ""},
    {2, "cpi", DEXAM_PARAM_INT, "Cycles per instruction", false, 0, 0xFFFFFFFF, 1, ""},
    {3, "semihosting-enable", DEXAM_PARAM_BOOL, "", true, 0, 1, 1, ""},
    {4, "vector_base", DEXAM_PARAM_INT, "Reset vector base", false, 0, 0x100000000, 0, ""},
    {5, "level", DEXAM_PARAM_INT, "Debug level", true, 0, 255, 3, ""},
};

const ParameterDef kRamParameters[] = {
    {1, "size", DEXAM_PARAM_INT, "Size in bytes", false, 0, -1, 0x10000, ""},
    {2, "fill", DEXAM_PARAM_STRING, "Fill pattern", false, 0, 0, 0, ""},
    {3, "hidden_seed", DEXAM_PARAM_INT, "Not published", false, kMin, kMax, 7, ""},
};

const ParameterDef kUartParameters[] = {
    {1, "out_file", DEXAM_PARAM_STRING, "Output file", false, 0, 0, 0, ""},
    {2, "unbuffered", DEXAM_PARAM_BOOL, "Unbuffered output", false, 0, 1, 0, ""},
    {3, "banner", DEXAM_PARAM_STRING, "Greeting", true, 0, 0, 0, "say \"hi\""},
};

const ParameterDef kTopParameters[] = {
    {1, "board_name", DEXAM_PARAM_STRING, "Board name", false, 0, 0, 0, "brisa"},
};

const ComponentDef kCore = {"TestCore", "1.0", "Test core", "Core", kCoreParameters, {}, nullptr};

kestel::ComponentBase* newTestBoard(const std::string& name, kestel::SimulationContext* context,
                                    const kestel::Params&) {
    return new frontend_test::TestBoard(name, context);
}
const ComponentDef kRam = {"TestRam", "1.0", "Test memory", "Memory", kRamParameters, {}, nullptr};
const ComponentDef kUart = {"TestUart", "1.0", "Test UART", "Peripheral", kUartParameters, {}, nullptr};

// The core publishes itself as a target that executes software.
class CoreFactory : public TableComponentFactory {
public:
    CoreFactory() : TableComponentFactory(kCore) {}

protected:
    void buildDescriptions() override {
        const ComponentTables& t = componentTables(kCore);
        static const veyapi::DexamTargetInfo_t info = [&t] {
            veyapi::DexamTargetInfo_t i = t.targetInfo;
            i.executesSoftware = 1;
            return i;
        }();
        addComponentDescription({&info, static_cast<uint32_t>(t.parameters.size()), t.parameters.data(), ""}, "");
    }
};

kestel::ComponentFactory* coreFactory() { return new CoreFactory; }
kestel::ComponentFactory* ramFactory() { return new TableComponentFactory(kRam); }
kestel::ComponentFactory* uartFactory() { return new TableComponentFactory(kUart); }

const SubInstanceDef kSubInstances[] = {
    {"cpu0", coreFactory, {}, {}},
    {"ram", ramFactory, {}, {}},
    {"uart0", uartFactory, {}, {}},
};

const ComponentDef kPlatform = {"Tolv_Brisa_Orvel_Q5", "11.3.30", "Test board", "System",
                                 kTopParameters, kSubInstances, newTestBoard};

class Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes : public kestel::GlobalSystemAttributes {
public:
    void setUp(const std::string&) override { excludePattern("*.hidden_*"); }
};

Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes gAttributes;

const char* const kFrontEndVariables[] = {
    "PLR_PLUGINS",
    "OVREN_PLUGINS",
    "OVREN_START_SERVER",
    "OVREN_PRINT_PORT_NUMBER",
    "OVREN_ALLOW_REMOTE_CONNECTION",
    "OVREN_GLOBAL_INSTANCE_LOG_MESSAGES",
    "OVREN_TCP_SERVER_VERBOSE",
    "OVREN_TCP_CLIENT_VERBOSE",
    "SERVER_DEXAM_PRINT_PORT",
    "KESTEL_ENABLE_DEXAM_LOG",
};

}  // namespace

kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() {
    if (kestel::hasEnv("FRONTEND_TEST_SHOW_ENV")) {
        for (const char* name : kFrontEndVariables) {
            std::string value;
            if (kestel::getEnv(name, value)) std::printf("env %s=%s\n", name, value.c_str());
        }
        std::fflush(stdout);
    }
    return new (std::nothrow) TableComponentFactory(kPlatform);
}
