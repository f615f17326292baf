#pragma once
// What the simulation factory and the simulations use of the plug-in
// manager: loading the plug-ins the environment names, their parameters, and
// the instances made for one simulation. Until plug-ins exist the manager
// loads none.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/ca_interface.h"
#include "framework/dexam_types.h"

namespace kestel {

class TracePluginManager {
public:
    virtual ~TracePluginManager() = default;
    // Loads the plug-ins named by PLR_TRACE_PLUGINS and PLR_PLUGINS; true when any was loaded.
    virtual bool load() = 0;
    // The loaded plug-ins' parameters; each id is its index in the list.
    virtual void parameterDescriptions(std::vector<veyapi::DexamParameterInfo_t>& out) = 0;
    // The instances for the values (ids index the parameter list).
    virtual void createInstances(std::vector<veyapi::CAInterface*>& out,
                                 const std::vector<veyapi::DexamParameterValue_t>& values) = 0;
};

class TracePluginInstancesManager {
public:
    explicit TracePluginInstancesManager(std::vector<veyapi::CAInterface*> instances);
    virtual ~TracePluginInstancesManager() = default;
    virtual std::vector<std::string> instanceNames();
    // The Dexam interface of the instance at index; null beyond the list.
    virtual veyapi::CAInterface* target(uint32_t index);
    // True when every instance registered with the simulation.
    virtual bool RegisterInstances(veyapi::CAInterface* globalInterfaceRegistry);
    // Once only; later calls do nothing.
    virtual void releaseInstances();
    std::size_t size() const { return instances_.size(); }

private:
    std::vector<veyapi::CAInterface*> instances_;
    bool released_ = false;
};

std::unique_ptr<TracePluginManager> newTracePluginManagerImpl();

} // namespace kestel
