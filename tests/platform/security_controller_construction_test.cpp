// Every component of the secure subsystem's fabric builds by its type name from an empty
// value map, with every name in its tables resolved, and goes again cleanly.
#include "security_controller_bench.h"

#include <gtest/gtest.h>

TEST(SecurityControllers, EachBuildsFromItsNameAndTearsDown) {
    for (const char* type : {"OrGate", "WarningMemory", "RAMDevice", "Ostra_MemoryProtectionController",
                             "Ostra_AccessControlGate", "Ostra_PeripheralProtectionController", "LabellerIdauSecurity",
                             "SecurityModifier", "Ostra_SystemControl", "Ostra_CPUIdentity",
                             "Ostra_MessageHandlingUnit", "Ostra_SystemInfo", "Brisa_TouchScreen", "Brisa_SecureCtrl"}) {
        SCOPED_TRACE(type);
        kestel::FakeSimulation sim;
        testing::internal::CaptureStdout();
        std::unique_ptr<kestel::ComponentBase> c(kestel::instantiateComponent(type, "top:c", &sim, {}));
        ASSERT_NE(c, nullptr);
        sectest::start(*c);
        sectest::control(*c).terminate();
        c.reset();
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("findPort() failed"), std::string::npos);
    }
}
