#include "engine/trace_plugin_manager.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "framework/dexam.h"
#include "framework/host_os.h"

namespace kestel {

namespace {

struct BuiltinFactories {
    std::mutex mutex;
    std::map<std::string, PluginFactory*> byName;
    PluginLibraryLoader loader = nullptr;
};

BuiltinFactories& builtins() {
    static BuiltinFactories table;
    return table;
}

PluginFactory* noLibraryLoader(const std::string&, std::string& error) {
    error = "plug-in libraries cannot be loaded by this program";
    return nullptr;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string baseName(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::size_t dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool pluginsVerbose() { return hasEnv("PLR_TRACE_PLUGINS_VERBOSE") || hasEnv("PLR_PLUGINS_VERBOSE"); }

// One loaded plug-in and where its parameters start in the combined list.
struct LoadedPlugin {
    std::string instanceName;
    PluginFactory* factory;
    std::vector<veyapi::DexamParameterInfo_t> parameters;
    std::size_t firstId;
};

class TracePluginManagerImpl : public TracePluginManager {
public:
    bool load() override {
        for (const char* variable : {"PLR_TRACE_PLUGINS", "PLR_PLUGINS"}) {
            std::string list;
            if (!getEnv(variable, list)) continue;
            for (const PluginSpecification& spec : parsePluginSpecifications(list)) loadOne(spec);
        }
        return !plugins_.empty();
    }

    void parameterDescriptions(std::vector<veyapi::DexamParameterInfo_t>& out) override {
        out.clear();
        for (const LoadedPlugin& plugin : plugins_)
            for (veyapi::DexamParameterInfo_t info : plugin.parameters) {
                // Two plug-ins may both have a parameter of one name: the instance tells them apart.
                veyapi::copyDexamText(info.name, plugin.instanceName + "." + info.name);
                info.id = static_cast<uint32_t>(out.size());
                out.push_back(info);
            }
    }

    void createInstances(std::vector<PluginInstance*>& out,
                         const std::vector<veyapi::DexamParameterValue_t>& values) override {
        out.clear();
        for (const LoadedPlugin& plugin : plugins_) {
            std::vector<veyapi::DexamParameterValue_t> own;
            for (veyapi::DexamParameterValue_t value : values) {
                const bool ofThisPlugin = value.parameterID >= plugin.firstId &&
                                          value.parameterID - plugin.firstId < plugin.parameters.size();
                if (!ofThisPlugin) continue;
                value.parameterID = plugin.parameters[value.parameterID - plugin.firstId].id;
                own.push_back(value);
            }
            PluginInstance* instance = plugin.factory->createInstance(plugin.instanceName, own);
            if (instance)
                out.push_back(instance);
            else
                std::fprintf(stderr, "Error: cannot create an instance of plug-in \"%s\"\n",
                             plugin.instanceName.c_str());
        }
    }

private:
    void loadOne(const PluginSpecification& spec) {
        PluginFactory* factory = nullptr;
        std::string error;
        if (!spec.builtinName.empty()) {
            factory = findBuiltinPluginFactory(spec.builtinName);
            if (!factory) error = "no plug-in of that name is built into this program";
        } else {
            PluginLibraryLoader loader;
            {
                std::lock_guard<std::mutex> lock(builtins().mutex);
                loader = builtins().loader ? builtins().loader : noLibraryLoader;
            }
            factory = loader(spec.file, error);
        }
        if (!factory) {
            // The run goes on without it, but a plug-in the user asked for is
            // never dropped in silence.
            const std::string& shown = spec.builtinName.empty() ? spec.file : spec.builtinName;
            std::fprintf(stderr, "Error: cannot load plug-in \"%s\": %s\n", shown.c_str(), error.c_str());
            return;
        }
        std::size_t firstId = 0;
        for (const LoadedPlugin& plugin : plugins_) firstId += plugin.parameters.size();
        plugins_.push_back({spec.instanceName, factory, factory->parameterDescriptions(), firstId});
    }

    std::vector<LoadedPlugin> plugins_;
};

} // namespace

void registerBuiltinPluginFactory(const std::string& name, PluginFactory* factory) {
    std::lock_guard<std::mutex> lock(builtins().mutex);
    if (factory)
        builtins().byName[name] = factory;
    else
        builtins().byName.erase(name);
}

PluginFactory* findBuiltinPluginFactory(const std::string& name) {
    std::lock_guard<std::mutex> lock(builtins().mutex);
    auto it = builtins().byName.find(name);
    return it == builtins().byName.end() ? nullptr : it->second;
}

void setPluginLibraryLoader(PluginLibraryLoader loader) {
    std::lock_guard<std::mutex> lock(builtins().mutex);
    builtins().loader = loader;
}

std::vector<PluginSpecification> parsePluginSpecifications(const std::string& list) {
    std::vector<PluginSpecification> specs;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = trimmed(list.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        PluginSpecification spec;
        std::string target = entry;
        const std::size_t internal = entry.find("<<internal><");
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos && (internal == std::string::npos || equals < internal)) {
            spec.instanceName = trimmed(entry.substr(0, equals));
            target = trimmed(entry.substr(equals + 1));
        }
        static const std::string kOpen = "<<internal><";
        static const std::string kClose = ">>";
        if (target.size() > kOpen.size() + kClose.size() && target.compare(0, kOpen.size(), kOpen) == 0 &&
            target.compare(target.size() - kClose.size(), kClose.size(), kClose) == 0) {
            spec.builtinName = target.substr(kOpen.size(), target.size() - kOpen.size() - kClose.size());
            if (spec.instanceName.empty()) spec.instanceName = spec.builtinName;
        } else {
            spec.file = target;
            if (spec.instanceName.empty()) spec.instanceName = baseName(target);
        }
        specs.push_back(spec);
    }
    return specs;
}

std::unique_ptr<TracePluginManager> newTracePluginManagerImpl() { return std::make_unique<TracePluginManagerImpl>(); }

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<PluginInstance*> instances)
    : instances_(std::move(instances)), verbose_(pluginsVerbose()) {}

std::vector<std::string> TracePluginInstancesManager::instanceNames() {
    std::vector<std::string> names;
    for (PluginInstance* instance : instances_) names.push_back(instance ? instance->instanceName() : std::string());
    return names;
}

veyapi::CAInterface* TracePluginInstancesManager::target(uint32_t index) {
    if (index >= instances_.size() || !instances_[index]) return nullptr;
    return instances_[index]->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr);
}

bool TracePluginInstancesManager::RegisterInstances(veyapi::CAInterface* globalInterfaceRegistry) {
    bool all = true;
    for (PluginInstance* instance : instances_) {
        if (!instance) continue;
        const bool registered = instance->registerSimulation(globalInterfaceRegistry);
        if (verbose_)
            std::printf("TracePluginInstancesManager: %s %s\n", instance->instanceName().c_str(),
                        registered ? "registered" : "failed to register");
        all = all && registered;
    }
    return all;
}

void TracePluginInstancesManager::releaseInstances() { releaseOnce(); }

void TracePluginInstancesManager::releaseOnce() {
    if (released_) return;
    released_ = true;
    for (PluginInstance* instance : instances_) {
        if (!instance) continue;
        if (verbose_) std::printf("TracePluginInstancesManager: releasing %s\n", instance->instanceName().c_str());
        instance->release();
    }
}

} // namespace kestel
