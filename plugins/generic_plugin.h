// Built-in plug-ins that serve the processor core: an instance does nothing
// itself but hand a factory to the core's registration entry in the
// component registry; the core then asks that factory for the working object.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/component_registry.h"
#include "framework/sylt_plugin.h"

namespace kestel {

// The platform version handed to the core with each factory.
inline constexpr uint32_t kFactoryVersion[3] = {11, 3, 30};

template <class I>
class FactoryPluginInterface {
public:
    class Factory {
    public:
        virtual ~Factory() = default;
        // A new working object, or null when the plug-in has none to give.
        virtual I* create() = 0;
    };
};

// The core's registration entry for the interface I: the component of the
// name I::kInterfaceName, which offers this interface under that name too.
template <class I>
class FactoryRegistrationEntry : public veyapi::CAInterface {
public:
    virtual bool registerFactory(typename FactoryPluginInterface<I>::Factory* factory, uint32_t major,
                                 uint32_t minor, uint32_t patch) = 0;
};

template <class Registry>
class GenericPlugin : public Sylt::v0::PluginInstance {
public:
    explicit GenericPlugin(std::string name) : name_(std::move(name)) {}

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override {
        if (!name || minimumRevision != 0) return nullptr;
        const std::string wanted(name);
        if (wanted != kPluginInstanceInterfaceName && wanted != "veyapi.CAInterface") return nullptr;
        if (actualRevision) *actualRevision = 0;
        return static_cast<Sylt::v0::PluginInstance*>(this);
    }

    veyapi::DexamReturn_t RegisterSimulation(veyapi::CAInterfaceRegistryIF* registry) override {
        if (!registry) {
            logError("NULL CAInterface simulation pointer registered");
            return veyapi::DEXAM_STATUS_IllegalArgument;
        }
        registry_ = registry;
        componentRegistry_ = static_cast<Registry*>(registry->ObtainInterface("kestel.ComponentRegistry", 0, nullptr));
        if (!componentRegistry_) {
            logError("Required simulation interface is not available");
            return veyapi::DEXAM_STATUS_IllegalArgument;
        }
        return RegisterFactory() ? veyapi::DEXAM_STATUS_OK : veyapi::DEXAM_STATUS_GeneralError;
    }

    void Release() override { delete this; }
    const char* GetName() override { return name_.c_str(); }
    // Hands the plug-in's factory to the core; true on success.
    virtual bool RegisterFactory() = 0;

protected:
    ~GenericPlugin() override = default;

    // "<name>: ERROR - <message>" on standard error.
    [[gnu::format(printf, 2, 3)]] void logError(const char* format, ...) {
        std::fprintf(stderr, "%s: ERROR - ", name_.c_str());
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    Registry* componentRegistry() const { return componentRegistry_; }

private:
    std::string name_;
    veyapi::CAInterfaceRegistryIF* registry_ = nullptr; // valid during RegisterSimulation only
    Registry* componentRegistry_ = nullptr;
};

template <class I>
class FactoryPlugin : public GenericPlugin<ComponentRegistry>, public FactoryPluginInterface<I>::Factory {
public:
    using GenericPlugin<ComponentRegistry>::GenericPlugin;

    bool RegisterFactory() override {
        const char* entryName = I::kInterfaceName;
        veyapi::CAInterface* entry = componentRegistry()->lookupComponent(entryName);
        // A core that does not take this kind of plug-in leaves it idle.
        if (!entry) return true;
        auto* registration = static_cast<FactoryRegistrationEntry<I>*>(entry->ObtainInterface(entryName, 0, nullptr));
        if (!registration) {
            logError("Simulation %s is not compatible", entryName);
            return false;
        }
        if (!registration->registerFactory(this, kFactoryVersion[0], kFactoryVersion[1], kFactoryVersion[2])) {
            logError("Failed to register factory through %s", entryName);
            return false;
        }
        return true;
    }
};

// The static factory of a built-in plug-in P. P gives its type (P::kType),
// its parameter list (P::declareParameters, run when the factory is built)
// and a constructor from the instance name and the values.
template <class P>
class GenericPluginFactory final : public Sylt::v1::PluginFactory {
public:
    GenericPluginFactory() { P::declareParameters(parameters_); }

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override {
        return obtainPluginFactoryInterface(this, name, minimumRevision, actualRevision);
    }
    uint32_t GetNumberOfParameters() override { return static_cast<uint32_t>(parameters_.size()); }
    veyapi::DexamReturn_t GetParameterInfos(veyapi::DexamParameterInfo_t* infos) override {
        if (!infos) return veyapi::DEXAM_STATUS_IllegalArgument;
        for (const veyapi::DexamParameterInfo_t& info : parameters_) *infos++ = info;
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::CAInterface* Instantiate(const char* name, uint32_t count,
                                     const veyapi::DexamParameterValue_t* values) override {
        return static_cast<Sylt::v0::PluginInstance*>(new P(name ? name : "", count, values));
    }
    // The factory is static.
    void Release() override {}
    const char* GetType() override { return P::kType; }

private:
    std::vector<veyapi::DexamParameterInfo_t> parameters_;
};

} // namespace kestel
