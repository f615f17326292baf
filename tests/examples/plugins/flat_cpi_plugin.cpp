// A CPI plug-in library as a user would write one: its instance hands the core a factory of its
// own (not the instance itself), and every instruction costs the "cpi" parameter's cycles.
#include <cstring>
#include <string>

#include "framework/sylt_plugin.h"
#include "plugins/cpi/cpi_plugin_interface.h"
#include "plugins/generic_plugin.h"

namespace {

using namespace veyapi;

struct FlatHandler final : kestel::CpiPluginHandlerInterface {
    explicit FlatHandler(double cpi) : cpi(cpi) {}
    double ComputeCpi(std::uint32_t, std::int32_t) override { return cpi; }
    double cpi;
};

struct FlatCpi final : CPIPluginInterface {
    explicit FlatCpi(double cpi) : cpi(cpi) {}
    bool LoadCpiFile(const char*) override { return true; }
    kestel::CpiPluginHandlerInterface* CreateCpiHandler(const char*, const char*) override {
        return new FlatHandler(cpi);
    }
    void DestroyCpiHandler(kestel::CpiPluginHandlerInterface* handler) override { delete handler; }
    double cpi;
};

struct FlatFactory final : kestel::FactoryPluginInterface<CPIPluginInterface>::Factory {
    CPIPluginInterface* create() override { return new FlatCpi(cpi); }
    double cpi = 2;
};

class Instance final : public Sylt::v0::PluginInstance {
public:
    Instance(std::string name, double cpi) : name_(std::move(name)) { factory_.cpi = cpi; }
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        if (minimum != 0 || !name || std::strcmp(name, "PluginInstance0") != 0) return nullptr;
        if (actual) *actual = 0;
        return this;
    }
    DexamReturn_t RegisterSimulation(CAInterfaceRegistryIF* registry) override {
        auto* components = registry ? static_cast<kestel::ComponentRegistry*>(
                                          registry->ObtainInterface("kestel.ComponentRegistry", 0, nullptr))
                                    : nullptr;
        CAInterface* entry = components ? components->lookupComponent(CPIPluginInterface::kInterfaceName) : nullptr;
        if (!entry) return DEXAM_STATUS_OK;
        auto* registration = static_cast<kestel::FactoryRegistrationEntry<CPIPluginInterface>*>(
            entry->ObtainInterface(CPIPluginInterface::kInterfaceName, 0, nullptr));
        return registration && registration->registerFactory(&factory_, 11, 3, 30) ? DEXAM_STATUS_OK
                                                                                    : DEXAM_STATUS_GeneralError;
    }
    void Release() override { delete this; }
    const char* GetName() override { return name_.c_str(); }

private:
    std::string name_;
    FlatFactory factory_;
};

class Factory final : public Sylt::v1::PluginFactory {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return kestel::obtainPluginFactoryInterface(this, name, minimum, actual);
    }
    uint32_t GetNumberOfParameters() override { return 1; }
    DexamReturn_t GetParameterInfos(DexamParameterInfo_t* infos) override {
        if (!infos) return DEXAM_STATUS_IllegalArgument;
        infos[0] = DexamParameterInfo_t{};
        copyDexamText(infos[0].name, "cpi");
        copyDexamText(infos[0].description, "Cycles of every instruction");
        infos[0].dataType = DEXAM_PARAM_INT;
        infos[0].minValue = 1;
        infos[0].maxValue = 100;
        infos[0].defaultValue = 2;
        return DEXAM_STATUS_OK;
    }
    CAInterface* Instantiate(const char* name, uint32_t count, const DexamParameterValue_t* values) override {
        const double cpi = count > 0 && values ? double(values[0].intValue) : 2.0;
        return static_cast<Sylt::v0::PluginInstance*>(new Instance(name ? name : "", cpi));
    }
    void Release() override {}
    const char* GetType() override { return "FLATCPI"; }
};

Factory gFactory;

} // namespace

extern "C" __attribute__((visibility("default"))) veyapi::CAInterface* GetCAInterface() { return &gFactory; }
