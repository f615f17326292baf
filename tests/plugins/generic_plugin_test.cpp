// The generic built-in plug-in: its factory's answers, and the hand-over of
// its factory to a core's registration entry.
#include "plugins/generic_plugin.h"

#include <gtest/gtest.h>

#include "framework/simple_component_registry.h"

namespace {

using namespace veyapi;

// kInterfaceName serves twice: the test registers the core's entry under it, and CoreEntry answers
// only to it. The expected error texts spell the same name out, so renaming it means changing
// those rows too.
struct ProbeInterface {
    static constexpr const char* kInterfaceName = "ProbePluginInterface";
    int value = 0;
};

// The type argument of GenericPluginFactory in both tests. The factory's GetType is expected to
// give kType, and its parameter answers to match the one entry that declareParameters appends.
class ProbePlugin final : public kestel::FactoryPlugin<ProbeInterface> {
public:
    static constexpr const char* kType = "PROBE";
    static void declareParameters(std::vector<DexamParameterInfo_t>& list) {
        // The braces zero the whole struct first, so the fields not assigned below hold zero
        // rather than stray memory.
        DexamParameterInfo_t info{};
        copyDexamText(info.name, "cores");
        info.dataType = DEXAM_PARAM_INT;
        info.maxValue = 0xFFFF;
        info.defaultValue = 0xFFFF;
        list.push_back(info);
    }
    // The count is tested before values[0] is read, so an empty parameter list may come with a
    // null pointer. Without parameters the value is -1; with the single value 5 used below it is
    // 5.
    ProbePlugin(const std::string& name, uint32_t count, const DexamParameterValue_t* values)
        : FactoryPlugin(name), value(count ? values[0].intValue : -1) {}
    // Each call allocates a new object that the caller must delete; the test does so through a
    // unique_ptr.
    ProbeInterface* create() override { return new ProbeInterface{static_cast<int>(value)}; }
    int64_t value;
};

// The core's side: a registration entry that keeps the factory it is given.
struct CoreEntry : kestel::FactoryRegistrationEntry<ProbeInterface> {
    // The third argument is unnamed and never written, so a caller learns no revision from this
    // entry. With offers false even the right name gets null, which is how a row plays an
    // incompatible entry.
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t*) override {
        return offers && minimum == 0 && std::string(name) == ProbeInterface::kInterfaceName ? this : nullptr;
    }
    // The pointer and version are stored before the answer is given, also when the entry refuses.
    // A non-null factory therefore shows only that the call was made. The pointer is borrowed and
    // never deleted here.
    bool registerFactory(kestel::FactoryPluginInterface<ProbeInterface>::Factory* given, uint32_t major,
                         uint32_t minor, uint32_t patch) override {
        factory = given;
        version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        return accepts;
    }
    bool offers = true;
    bool accepts = true;
    kestel::FactoryPluginInterface<ProbeInterface>::Factory* factory = nullptr;
    std::string version;
};

TEST(GenericPluginFactory, AnswersAsAStaticPluginFactory) {
    kestel::GenericPluginFactory<ProbePlugin> factory;
    const struct {
        const char* name;
        uint32_t minimum;
        bool found;
        // Compared only when found is true; the zeros in the rows that expect null are fillers.
        uint32_t revision;
    } rows[] = {
        {"PluginFactory0", 0, true, 1}, {"PluginFactory0", 1, true, 1},  {"PluginFactory0", 2, false, 0},
        {"veyapi.CAInterface", 0, true, 0}, {"veyapi.CAInterface", 1, false, 0}, {"PluginInstance0", 0, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.minimum));
        // No row expects 99, so a successful lookup that left the revision unwritten would fail
        // the comparison.
        uint32_t revision = 99;
        CAInterface* got = factory.ObtainInterface(row.name, row.minimum, &revision);
        EXPECT_EQ(got != nullptr, row.found);
        if (row.found) {
            EXPECT_EQ(revision, row.revision);
        }
    }
    EXPECT_NE(factory.ObtainInterface("PluginFactory0", 0, nullptr), nullptr) << "the revision place is optional";
    EXPECT_STREQ(factory.GetType(), "PROBE");
    // This has to be an ASSERT: the next call gets the address of a single struct, which has room
    // for exactly one parameter.
    ASSERT_EQ(factory.GetNumberOfParameters(), 1u);
    DexamParameterInfo_t info{};
    EXPECT_EQ(factory.GetParameterInfos(&info), DEXAM_STATUS_OK);
    EXPECT_STREQ(info.name, "cores");
    EXPECT_EQ(factory.GetParameterInfos(nullptr), DEXAM_STATUS_IllegalArgument);
}

TEST(GenericPlugin, HandsItsFactoryToTheCoresEntryOrStaysIdle) {
    const struct {
        const char* why;
        // Each row sets one more of these flags than the row before, so registration gets one
        // stage further each time. A missing entry counts as success with no output, while an
        // entry that is present but unusable is an error.
        bool registry, components, entry, offers, accepts;
        DexamReturn_t status;
        const char* err;
    } rows[] = {
        {"no registry", false, false, false, false, false, DEXAM_STATUS_IllegalArgument,
         "PROBE.p: ERROR - NULL CAInterface simulation pointer registered\n"},
        {"no component registry", true, false, false, false, false, DEXAM_STATUS_IllegalArgument,
         "PROBE.p: ERROR - Required simulation interface is not available\n"},
        {"a core that takes no such plug-in", true, true, false, false, false, DEXAM_STATUS_OK, ""},
        {"an entry without the interface", true, true, true, false, false, DEXAM_STATUS_GeneralError,
         "PROBE.p: ERROR - Simulation ProbePluginInterface is not compatible\n"},
        {"an entry that refuses", true, true, true, true, false, DEXAM_STATUS_GeneralError,
         "PROBE.p: ERROR - Failed to register factory through ProbePluginInterface\n"},
        {"an entry that accepts", true, true, true, true, true, DEXAM_STATUS_OK, ""},
    };
    kestel::GenericPluginFactory<ProbePlugin> factory;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Built anew for each row, so no registration carries over from an earlier one. Only the
        // plug-in factory is shared by the rows.
        CAInterfaceRegistry registry("local");
        kestel::SimpleComponentRegistry components;
        CoreEntry core;
        core.offers = row.offers;
        core.accepts = row.accepts;
        if (row.components) registry.RegisterInterface("kestel.ComponentRegistry", 0, &components);
        if (row.entry) components.registerComponent(ProbeInterface::kInterfaceName, &core);
        DexamParameterValue_t value{};
        value.intValue = 5;
        // The static_cast checks nothing at run time; the PluginInstance0 lookup below confirms
        // that the instance reports this same address.
        auto* instance = static_cast<Sylt::v0::PluginInstance*>(factory.Instantiate("PROBE.p", 1, &value));
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->ObtainInterface("PluginInstance0", 0, nullptr), instance);
        EXPECT_EQ(instance->ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
        EXPECT_STREQ(instance->GetName(), "PROBE.p");
        // The capture encloses only RegisterSimulation, so err must match everything that call
        // prints, and an empty err demands silence.
        testing::internal::CaptureStderr();
        EXPECT_EQ(instance->RegisterSimulation(row.registry ? &registry : nullptr), row.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
        // True in the last row alone. The 5 travels from value.intValue through the ProbePlugin
        // constructor into the object that create returns.
        if (row.accepts) {
            ASSERT_NE(core.factory, nullptr);
            EXPECT_EQ(core.version, "11.3.30");
            std::unique_ptr<ProbeInterface> work(core.factory->create());
            EXPECT_EQ(work->value, 5);
        }
        // Runs after the last use of core.factory and while the registry, the components and the
        // core are still in scope.
        instance->Release();
    }
}

} // namespace
