#pragma once
// The plug-in manager: reads PLR_TRACE_PLUGINS and PLR_PLUGINS, loads the
// plug-in libraries and built-ins they name, gathers their parameters under
// "TYPE.instance.parameter", and instantiates every named instance. The
// instances of one simulation are then registered and released by
// TracePluginInstancesManager.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/parameter_dexam_adapter.h"
#include "framework/sylt_plugin.h"

namespace kestel {

// One entry of a plug-in variable, as read from the text.
struct PluginEntry {
    std::map<std::string, std::string> parameters; // from the "|name=value|" prefixes
    std::string instanceName;                      // before uniquing
    std::string path;                              // file, or "<<internal><name>>"
    std::vector<std::string> errors;               // the messages the text gave, in order
};
// Reads the ";"-separated entries of one variable; empty entries stay (they fail to load).
std::vector<PluginEntry> parsePluginEntries(const std::string& value);

// The most instances that may share one name: the name itself and 100 suffixes.
inline constexpr unsigned kPluginNameSuffixes = 100;

class TracePluginManager {
public:
    virtual ~TracePluginManager() = default;
    // True when at least one plug-in loaded; every failure is printed and costs only its entry.
    virtual bool LoadPlugins() = 0;
    // The loaded plug-ins' parameters; each id is its index in the list.
    virtual void GetParameterInfos(std::vector<veyapi::DexamParameterInfo_t>& out) = 0;
    // The instances for the values (their ids index the GetParameterInfos list).
    virtual std::vector<Sylt::v0::PluginInstance*> InstantiatePlugins(
        const std::vector<veyapi::DexamParameterValue_t>& values) = 0;
};

std::unique_ptr<TracePluginManager> newTracePluginManagerImpl();

// The plug-in instances of one simulation.
class TracePluginInstancesManager {
public:
    explicit TracePluginInstancesManager(std::vector<Sylt::v0::PluginInstance*> instances);
    // Instances not yet released are released now: a simulation that never
    // reached its last Release still ends its plug-ins.
    virtual ~TracePluginInstancesManager();

    using DexamInterfaces = std::vector<std::pair<std::string, ParameterIFtoDexam2Adapter*>>;
    // The instances that offer "ParameterInterface0", each with its name; built on first use.
    const DexamInterfaces& GetDexamInterfaces();
    // Null when the index is past the list.
    ParameterIFtoDexam2Adapter* GetDexamInterface(uint32_t index);

    // Copies one interface of `source` (or of its component `componentName`) into `target`.
    static void AddInterface(veyapi::CAInterfaceRegistryIF* target, veyapi::CAInterface* source,
                             const char* componentName, const char* interfaceName, uint32_t revision);

    // True when every instance accepted the simulation.
    bool RegisterInstances(veyapi::CAInterface* globalInterfaceRegistry);
    // Once only; later calls do nothing.
    void ReleaseInstances();

    std::size_t size() const { return instances_.size(); }

private:
    std::vector<Sylt::v0::PluginInstance*> instances_;
    DexamInterfaces dexamInterfaces_;
    std::vector<std::unique_ptr<ParameterIFtoDexam2Adapter>> adapters_;
    bool built_ = false;
    bool released_ = false;
    bool verbose_ = false;
};

// "OK" ... "PermissionDenied", "(unknown)" past the list.
const char* dexamStatusName(int32_t status);

} // namespace kestel
