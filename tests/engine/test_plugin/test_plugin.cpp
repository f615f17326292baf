// A plug-in library as a user would build one: its factory declares two
// parameters, its instances offer a parameter interface, and what each
// instance received is kept for the tests to read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/parameter_dexam_adapter.h"
#include "framework/sylt_plugin.h"

namespace {

using namespace veyapi;

std::string gLog;

class Instance final : public Sylt::v0::PluginInstance, public ParameterInterface {
public:
    explicit Instance(std::string name) : name_(std::move(name)) {}
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        if (minimum != 0 || !name) return nullptr;
        if (actual) *actual = 0;
        if (std::strcmp(name, "PluginInstance0") == 0) return static_cast<Sylt::v0::PluginInstance*>(this);
        if (std::strcmp(name, "ParameterInterface0") == 0) return static_cast<ParameterInterface*>(this);
        return nullptr;
    }
    DexamReturn_t RegisterSimulation(CAInterfaceRegistryIF* registry) override {
        const bool components = registry && registry->ObtainInterface("kestel.ComponentRegistry", 0, nullptr);
        gLog += "register " + name_ + (components ? " with components;" : " without components;");
        return DEXAM_STATUS_OK;
    }
    void Release() override {
        gLog += "release " + name_ + ";";
        delete this;
    }
    const char* GetName() override { return name_.c_str(); }

    DexamReturn_t GetParameters(uint32_t, uint32_t, uint32_t* actual, DexamParameterInfo_t*) override {
        if (actual) *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t GetParameterInfo(const char*, DexamParameterInfo_t*) override { return DEXAM_STATUS_IllegalArgument; }
    DexamReturn_t GetParameterValues(uint32_t, uint32_t* actual, const uint32_t*, DexamParameterValue_t*) override {
        if (actual) *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t SetParameters(uint32_t, const DexamParameterValue_t*, DexamFactoryErrorMessage_t*) override {
        return DEXAM_STATUS_OK;
    }

private:
    std::string name_;
};

class Factory final : public Sylt::v1::PluginFactory {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return kestel::obtainPluginFactoryInterface(this, name, minimum, actual);
    }
    uint32_t GetNumberOfParameters() override { return 2; }
    DexamReturn_t GetParameterInfos(DexamParameterInfo_t* infos) override {
        if (!infos) return DEXAM_STATUS_IllegalArgument;
        infos[0] = DexamParameterInfo_t{};
        infos[0].id = 7;
        copyDexamText(infos[0].name, "depth");
        infos[0].dataType = DEXAM_PARAM_INT;
        infos[0].minValue = 1;
        infos[0].maxValue = 64;
        infos[0].defaultValue = 4;
        infos[1] = DexamParameterInfo_t{};
        infos[1].id = 8;
        copyDexamText(infos[1].name, "label");
        infos[1].dataType = DEXAM_PARAM_STRING;
        copyDexamText(infos[1].defaultString, "none");
        return DEXAM_STATUS_OK;
    }
    CAInterface* Instantiate(const char* name, uint32_t count, const DexamParameterValue_t* values) override {
        gLog += std::string("make ") + name + ":";
        for (uint32_t i = 0; i < count; ++i)
            gLog += " " + std::to_string(values[i].parameterID) + "=" +
                    (values[i].dataType == DEXAM_PARAM_STRING ? std::string(values[i].stringValue)
                                                              : std::to_string(values[i].intValue));
        gLog += ";";
        // Lets a test of the whole program see what the instance was given.
        if (std::getenv("VP_TEST_PLUGIN_ECHO")) std::printf("test plug-in: %s\n", gLog.c_str());
        return static_cast<Sylt::v0::PluginInstance*>(new Instance(name));
    }
    void Release() override {}
    const char* GetType() override { return "PROBE"; }
};

Factory gFactory;

} // namespace

extern "C" __attribute__((visibility("default"))) veyapi::CAInterface* GetCAInterface() { return &gFactory; }

// What the plug-in's instances saw since the last call.
extern "C" __attribute__((visibility("default"))) const char* vpTestPluginTakeLog() {
    static std::string taken;
    taken = gLog;
    gLog.clear();
    return taken.c_str();
}
