#pragma once
// What the simulation factory and the simulations use of the plug-in
// manager: loading the plug-ins the environment names, their parameters, and
// the instances made for one simulation. A plug-in is reached through its
// factory; built-in factories are found by name, plug-in libraries through
// the library loader, which reports every file as not loadable until one is
// installed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/ca_interface.h"
#include "framework/dexam_types.h"

namespace kestel {

// One plug-in instance of one simulation.
class PluginInstance : public veyapi::CAInterface {
public:
    virtual std::string instanceName() = 0;
    // Registers the instance with the simulation through its global interface registry.
    virtual bool registerSimulation(veyapi::CAInterface* globalInterfaceRegistry) = 0;
    // Ends the instance; called once.
    virtual void release() = 0;
};

class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    // The plug-in's parameters; a value's id is its index in this list.
    virtual std::vector<veyapi::DexamParameterInfo_t> parameterDescriptions() = 0;
    // Null when the instance cannot be made.
    virtual PluginInstance* createInstance(const std::string& instanceName,
                                           const std::vector<veyapi::DexamParameterValue_t>& values) = 0;
};

// "<<internal><name>>" specifications name these; null unregisters. Not owned.
void registerBuiltinPluginFactory(const std::string& name, PluginFactory* factory);
PluginFactory* findBuiltinPluginFactory(const std::string& name);

// Loads the plug-in library `file`; null with `error` set when it cannot.
using PluginLibraryLoader = PluginFactory* (*)(const std::string& file, std::string& error);
void setPluginLibraryLoader(PluginLibraryLoader loader);

// One plug-in specification of PLR_TRACE_PLUGINS or PLR_PLUGINS: an optional
// "label=" and a file name or "<<internal><name>>".
struct PluginSpecification {
    std::string instanceName; // the label, else the built-in name or the file's base name
    std::string builtinName;  // empty for a file
    std::string file;
};
// The specifications of a ";"-separated list, empty entries left out.
std::vector<PluginSpecification> parsePluginSpecifications(const std::string& list);

class TracePluginManager {
public:
    virtual ~TracePluginManager() = default;
    // Loads the plug-ins named by PLR_TRACE_PLUGINS and PLR_PLUGINS; true when any was loaded.
    virtual bool load() = 0;
    // The loaded plug-ins' parameters; each id is its index in the list.
    virtual void parameterDescriptions(std::vector<veyapi::DexamParameterInfo_t>& out) = 0;
    // The instances for the values (ids index the parameter list).
    virtual void createInstances(std::vector<PluginInstance*>& out,
                                 const std::vector<veyapi::DexamParameterValue_t>& values) = 0;
};

class TracePluginInstancesManager {
public:
    explicit TracePluginInstancesManager(std::vector<PluginInstance*> instances);
    // Instances not yet released are released now: a simulation that never
    // reached its last Release still ends its plug-ins.
    virtual ~TracePluginInstancesManager() { releaseOnce(); }
    virtual std::vector<std::string> instanceNames();
    // The Dexam interface of the instance at index; null beyond the list.
    virtual veyapi::CAInterface* target(uint32_t index);
    // True when every instance registered with the simulation.
    virtual bool RegisterInstances(veyapi::CAInterface* globalInterfaceRegistry);
    // Once only; later calls do nothing.
    virtual void releaseInstances();
    std::size_t size() const { return instances_.size(); }

private:
    void releaseOnce();

    std::vector<PluginInstance*> instances_;
    bool released_ = false;
    bool verbose_ = false;
};

std::unique_ptr<TracePluginManager> newTracePluginManagerImpl();

} // namespace kestel
