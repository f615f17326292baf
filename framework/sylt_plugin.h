// The interfaces a plug-in offers the simulation, shared by the plug-in
// manager, the built-in plug-ins and plug-in libraries built against this
// header. A library exports `extern "C" veyapi::CAInterface* GetCAInterface()`.
#pragma once

#include <cstdint>
#include <string>

#include "framework/ca_interface.h"
#include "framework/ca_interface_registry.h"
#include "framework/dexam_types.h"

namespace Sylt {
namespace v0 {

// "PluginFactory0", revision 0.
class PluginFactory : public veyapi::CAInterface {
public:
    virtual uint32_t GetNumberOfParameters() = 0;
    // Fills GetNumberOfParameters() records; IllegalArgument without an array.
    virtual veyapi::DexamReturn_t GetParameterInfos(veyapi::DexamParameterInfo_t* infos) = 0;
    // Null when the instance cannot be made; `values` may be null when `count` is 0.
    virtual veyapi::CAInterface* Instantiate(const char* instanceName, uint32_t count,
                                             const veyapi::DexamParameterValue_t* values) = 0;
    virtual void Release() = 0;
};

// "PluginInstance0", revision 0.
class PluginInstance : public veyapi::CAInterface {
public:
    // The registry is valid during the call only.
    virtual veyapi::DexamReturn_t RegisterSimulation(veyapi::CAInterfaceRegistryIF* registry) = 0;
    virtual void Release() = 0;
    virtual const char* GetName() = 0;
};

} // namespace v0

namespace v1 {

// "PluginFactory0", revision 1: adds the type that prefixes parameter names.
class PluginFactory : public v0::PluginFactory {
public:
    virtual const char* GetType() = 0;
};

} // namespace v1
} // namespace Sylt

namespace kestel {

inline constexpr const char* kPluginFactoryInterfaceName = "PluginFactory0";
inline constexpr const char* kPluginInstanceInterfaceName = "PluginInstance0";
// While the plug-in manager runs an instance's RegisterSimulation, the simulation's component
// registry holds that instance under this name, hidden: a component the instance hands
// something to during the call (a factory to a core) can name it by its instance.
inline constexpr const char* kRegisteringPluginComponent = "kestel.RegisteringPlugin";

// What a plug-in library's "GetCAInterface" is; built-ins have one each.
using PluginEntryFunction = veyapi::CAInterface* (*)();

// The built-in plug-ins ("<<internal><name>>"): only names in this table are
// ever called. Owners fill it at start-up; a null entry removes the row.
void registerBuiltinPlugin(const std::string& name, PluginEntryFunction entry);
PluginEntryFunction findBuiltinPlugin(const std::string& name);

} // namespace kestel

namespace kestel {

// What every plug-in factory answers: itself as "PluginFactory0" up to
// revision 1 and as "veyapi.CAInterface" at revision 0.
inline veyapi::CAInterface* obtainPluginFactoryInterface(Sylt::v1::PluginFactory* self, const char* name,
                                                         uint32_t minimumRevision, uint32_t* actualRevision) {
    if (!name) return nullptr;
    const std::string wanted(name);
    uint32_t revision = 0;
    if (wanted == kPluginFactoryInterfaceName && minimumRevision <= 1)
        revision = 1;
    else if (wanted != "veyapi.CAInterface" || minimumRevision != 0)
        return nullptr;
    if (actualRevision) *actualRevision = revision;
    return self;
}

} // namespace kestel
