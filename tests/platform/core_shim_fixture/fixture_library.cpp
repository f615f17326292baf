// A tiny processor-model library for the shim's tests. One source, built once per variant:
// each FIXTURE_* definition breaks one thing the shim checks.
#include "framework/component_base.h"
#include "platform/core_shim/core_model_library.h"
#include "protocols/signal.h"

#include <cstring>

namespace {

struct Counters {
    int componentsDeleted = 0;
    int factoriesDeleted = 0;
    int versionCalls = 0;
};
Counters counters;

// A component with two ports, one of them indexed, that counts its deletions.
class FixtureComponent : public kestel::ComponentWithPorts {
public:
    explicit FixtureComponent(const std::string& name) : ComponentWithPorts(name) {
        publishPeerPort("line", &line_);
        publishPeerPort("bank", 1, &bank_);
    }
    ~FixtureComponent() override { ++counters.componentsDeleted; }

private:
    kestel::Signal line_;
    kestel::Signal bank_;
};

veyapi::DexamTargetInfo_t makeInfo(const char* instanceName) {
    veyapi::DexamTargetInfo_t info{};
    veyapi::copyDexamText(info.targetName, "FixtureCore");
    veyapi::copyDexamText(info.instanceName, instanceName);
    veyapi::copyDexamText(info.version, "11.3.30");
    info.executesSoftware = 1;
    return info;
}
const veyapi::DexamTargetInfo_t kInfos[2] = {makeInfo(""), makeInfo("inner")};
const krunmodel::ParameterGroup kGroups[2] = {{&kInfos[0], 0, nullptr}, {&kInfos[1], 0, nullptr}};

class FixtureFactory : public krunmodel::ModelFactory {
public:
    ~FixtureFactory() override { ++counters.factoriesDeleted; }
    uint32_t groupCount() override { return 2; }
    const krunmodel::ParameterGroup* group(uint32_t index) override { return index < 2 ? &kGroups[index] : nullptr; }
    int32_t instantiate(kestel::ComponentBase** component, const std::string& name, kestel::SimulationContext*,
                        const kestel::Params&, std::string* error) override {
#if defined(FIXTURE_INSTANTIATE_FAILS)
        (void)name, (void)component;
        *error = "fixture: no core today\n";
        return krunmodel::kFailed;
#elif defined(FIXTURE_NULL_COMPONENT)
        (void)name, (void)error;
        *component = nullptr;
        return krunmodel::kOk;
#else
        (void)error;
        *component = new FixtureComponent(name);
        return krunmodel::kOk;
#endif
    }
};

} // namespace

extern "C" {

#if !defined(FIXTURE_NO_VERSION)
void getKrunModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    ++counters.versionCalls;
    *major = 11;
    *minor = 3;
#if defined(FIXTURE_V29)
    *patch = 29;
#else
    *patch = 30;
#endif
}
#endif

#if !defined(FIXTURE_NO_FACTORY)
int32_t makeCpuFactory(const char* modelName, krunmodel::ModelFactory** factory, std::string* error) {
#if defined(FIXTURE_MAKE_FAILS)
    (void)factory;
    *error = std::string("fixture: no model named ") + modelName + "\n";
    return krunmodel::kFailed;
#elif defined(FIXTURE_NULL_FACTORY)
    (void)modelName, (void)error;
    *factory = nullptr;
    return krunmodel::kOk;
#else
    (void)modelName, (void)error;
    *factory = new FixtureFactory;
    return krunmodel::kOk;
#endif
}
#endif

// What the tests read back.
int fixtureComponentsDeleted() { return counters.componentsDeleted; }
int fixtureFactoriesDeleted() { return counters.factoriesDeleted; }
int fixtureVersionCalls() { return counters.versionCalls; }

} // extern "C"
