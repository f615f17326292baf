// The built-in CPI plug-in: loading its file at start-up and handing a CPI interface to the core.
#include "cpi_test_support.h"

#include "plugins/cpi/cpi_per_class_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "framework/simple_component_registry.h"

namespace {

using namespace veyapi;

// Takes the built-in CPI plug-in through a host's steps, once for each way its file can be absent,
// good or refused. The factory instantiates it with or without a path, RegisterSimulation finds
// the stub core below through two registries, and the factory object the stub has kept then
// creates the CPI interface. Standard output and error are captured around single steps, because
// the exact messages are part of what is checked. Teardown has a fixed order: handler, CPI
// interface, plug-in.
struct CpiCoreEntry : kestel::FactoryRegistrationEntry<CPIPluginInterface> {
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t*) override {
        return minimum == 0 && std::string(name) == CPIPluginInterface::kInterfaceName ? this : nullptr;
    }
    bool registerFactory(kestel::FactoryPluginInterface<CPIPluginInterface>::Factory* given, uint32_t, uint32_t,
                         uint32_t) override {
        // Kept so that the test can call create() itself; it stays null until the plug-in
        // registers, which is what the later ASSERT_NE relies on.
        factory = given;
        return true;
    }
    kestel::FactoryPluginInterface<CPIPluginInterface>::Factory* factory = nullptr;
};

DexamParameterValue_t cpiFile(const std::string& path) {
    DexamParameterValue_t v{};
    v.parameterID = 0;
    v.dataType = DEXAM_PARAM_STRING;
    // Copies one character less than the array holds; v{} has zeroed the rest, so the text stays
    // terminated, and a longer path would be cut.
    std::strncpy(v.stringValue, path.c_str(), sizeof v.stringValue - 1);
    return v;
}

} // namespace

TEST(CPIPerClassPlugin, ConstructionLogsAndCreateFollowsTheLoad) {
    cpitest::TempDir dir;
    const std::string good = dir.write("good.cpi", "DefineClass M Mask=0xFE00007F Value=0x02000033 ISet=*\n"
                                                   "DefineCpi M ISet=* Cpi=4\n");
    // This text parses but can't be built: M exists for K32 alone, while the DefineCpi line asks
    // for a value in every set.
    const std::string bad = dir.write("bad.cpi", "DefineClass M Mask=0xFF Value=0x01 ISet=K32\nDefineCpi M ISet=* Cpi=4\n");
    const std::string broken = dir.write("broken.cpi", "Bogus\n");
    const struct {
        const char* why;
        std::string path;
        bool given;  // false: no cpi_file value
        const char* constructed;
        bool interface;
    } rows[] = {
        {"no file", "", false, "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n", false},
        // The plug-in manager hands over the default, an empty path: that names no file either.
        {"empty path", "", true, "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n", false},
        {"good file", good, true, "CPIPerClassPlugin: constructed - CPI file loaded correctly\n", true},
        {"build fails", bad, true, "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately\n", false},
        {"parse fails", broken, true, "", false},
        {"no such file", dir.path() + "/missing.cpi", true, "", false},
    };
    kestel::GenericPluginFactory<CPIPerClassPlugin> factory;
    EXPECT_STREQ(factory.GetType(), "CPI");
    ASSERT_EQ(factory.GetNumberOfParameters(), 1u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Filled for each row, even the one without a value; there a count of 0 goes to
        // Instantiate along with the pointer.
        DexamParameterValue_t value = cpiFile(row.path);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto* instance = static_cast<Sylt::v0::PluginInstance*>(
            factory.Instantiate("CPI.CPIPerClass", row.given ? 1 : 0, &value));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.constructed);
        // A file given and refused is named once, with what the run does without it.
        const std::string refused =
            "CPIPerClassPlugin: the CPI file '" + row.path + "' is not used; the run goes on at one cycle per instruction\n";
        // An empty path counts as no file although a parameter is passed, so no refusal is
        // expected for it.
        const bool given = row.given && !row.path.empty();
        EXPECT_EQ(err.find(refused) != std::string::npos, given && !row.interface) << err;
        // Equal positions mean the phrase occurs at most once: with one occurrence both searches
        // find it, with none both return npos.
        EXPECT_EQ(err.find("goes on at one cycle"), err.rfind("goes on at one cycle")) << err;
        EXPECT_STREQ(instance->GetName(), "CPI.CPIPerClass") << "named by its instance, as messages show it";

        CAInterfaceRegistry registry("local");
        kestel::SimpleComponentRegistry components;
        CpiCoreEntry core;
        // Both registrations come before RegisterSimulation, which has to get from the registry to
        // the component registry and on to the core entry within that call.
        registry.RegisterInterface("kestel.ComponentRegistry", 0, &components);
        components.registerComponent(CPIPluginInterface::kInterfaceName, &core);
        EXPECT_EQ(instance->RegisterSimulation(&registry), DEXAM_STATUS_OK);
        ASSERT_NE(core.factory, nullptr);

        // The capture starts after registration, so the text compared is that of create() alone.
        testing::internal::CaptureStdout();
        std::unique_ptr<CPIPluginInterface> cpi(core.factory->create());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cpi != nullptr, row.interface);
        EXPECT_EQ(out, row.interface ? "CPIPerClassPlugin: create() returns a interface\n"
                                     : "CPIPerClassPlugin: create() returned a null interface\n");
        if (cpi) {
            testing::internal::CaptureStdout();
            kestel::CpiPluginHandlerInterface* h = cpi->CreateCpiHandler("cpu0", "Orvel-Q5");
            testing::internal::GetCapturedStdout();
            // 0x02000033 & 0xFE00007F gives M's value 0x02000033, hence 4. 0x00000013 keeps 0x13
            // under that mask, matches no class, and costs 1 as the file has no Defaults line.
            EXPECT_EQ(h->ComputeCpi(0x02000033, 0), 4.0);
            EXPECT_EQ(h->ComputeCpi(0x00000013, 0), 1.0);
            // The handler goes back to the interface that made it while that interface still
            // exists.
            cpi->DestroyCpiHandler(h);
        }
        cpi.reset();  // the interface goes before the plug-in that owns its profiles
        testing::internal::CaptureStdout();
        instance->Release();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CPIPerClassPlugin: destructed\n");
    }
}
