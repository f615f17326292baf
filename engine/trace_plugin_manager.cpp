#include "engine/trace_plugin_manager.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <stdexcept>

#include "framework/component_registry.h"
#include "framework/dexam.h"
#include "framework/value_conversion.h"
#include "framework/host_os.h"

namespace kestel {

namespace {

const std::string kInternalOpen = "<<internal><";
const std::string kInternalClose = ">>";
const std::string kQuiet = "<<quiet>>";
const std::string kExecPath = "<<exec_path>>";
constexpr const char* kPluginVariables[] = {"PLR_TRACE_PLUGINS", "PLR_PLUGINS"};

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The file name of a path without its extension.
std::string fileStem(const std::string& path) {
    const std::size_t sep = path.find_last_of("/\\:");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Whole text as a number with C base prefixes, read as the command line's values are: a
// leading '-' gives the negative value.
bool readNumber(const std::string& text, int64_t& out) {
    const char* end = nullptr;
    const int64_t v = kestel::parseNumber(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

struct PluginLibrary {
    std::string name;
    std::vector<std::string> instances;
    LibraryHandle handle = nullptr;
    veyapi::CAInterface* entry = nullptr;
    Sylt::v0::PluginFactory* factory = nullptr;
    Sylt::v1::PluginFactory* factoryV1 = nullptr;

    // Throws std::runtime_error with the message (empty for a quiet plug-in that is missing).
    explicit PluginLibrary(const std::string& path) : name(path) {
        PluginEntryFunction function = nullptr;
        if (name.size() >= kInternalOpen.size() + kInternalClose.size() && startsWith(name, kInternalOpen) &&
            name.compare(name.size() - kInternalClose.size(), kInternalClose.size(), kInternalClose) == 0) {
            const std::string builtin = name.substr(kInternalOpen.size(),
                                                    name.size() - kInternalOpen.size() - kInternalClose.size());
            // Only the table is consulted: a name from the environment never
            // reaches an arbitrary symbol of the program.
            function = findBuiltinPlugin(builtin);
            if (!function) throw std::runtime_error("No plug-in named \"" + builtin + "\" is built into this program.");
        } else {
            std::string file = name;
            bool quiet = false;
            if (startsWith(file, kQuiet)) {
                file.erase(0, kQuiet.size());
                quiet = true;
            }
            if (startsWith(file, kExecPath)) {
                std::string directory;
                if (programDirectory(directory) != 0) directory = ".";
                file = directory + "/" + file.substr(kExecPath.size());
            }
            handle = loadLibrary(file);
            if (!handle) throw std::runtime_error(quiet ? std::string() : "Error loading plugin: " + lastErrorText());
            function = reinterpret_cast<PluginEntryFunction>(getProcAddressByName(handle, "GetCAInterface"));
        }
        try {
            if (!function)
                throw std::runtime_error(
                    "Plugin does not contain GetCAInterface entry point. Is this really a valid plugin ?");
            entry = function();
            if (!entry) throw std::runtime_error("Plugin's GetCAInterface method did return a 0 pointer.");
            factory = static_cast<Sylt::v0::PluginFactory*>(
                entry->ObtainInterface(kPluginFactoryInterfaceName, 0, nullptr));
            factoryV1 = static_cast<Sylt::v1::PluginFactory*>(
                entry->ObtainInterface(kPluginFactoryInterfaceName, 1, nullptr));
            if (!factory) throw std::runtime_error("Plugin does not implement a PluginFactory method.");
        } catch (...) {
            // A library that will never be used is not kept open.
            if (handle) freeLibrary(handle);
            handle = nullptr;
            throw;
        }
    }
    ~PluginLibrary() {
        if (handle) freeLibrary(handle);
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    std::string type() const {
        const char* t = factoryV1 ? factoryV1->GetType() : nullptr;
        return t ? t : "TRACE";
    }
};

// Where one instance's parameters lie in parameterInfos, and what the environment gave it.
struct InstanceRecord {
    uint32_t first = 0;
    uint32_t count = 0;
    std::map<std::string, std::string> parameters;
};

class TracePluginManagerImpl final : public TracePluginManager {
public:
    bool LoadPlugins() override {
        for (const char* variable : kPluginVariables) {
            std::string value;
            if (!getEnv(variable, value)) continue;
            for (PluginEntry& entry : parsePluginEntries(value)) {
                for (const std::string& error : entry.errors) std::fputs(error.c_str(), stderr);
                std::string name;
                if (!uniqueName(entry.instanceName, name)) {
                    std::fprintf(stderr,
                                 "Error: more than %u plug-in instances are named \"%s\"; \"%s\" is left out.\n",
                                 kPluginNameSuffixes + 1, entry.instanceName.c_str(), entry.path.c_str());
                    continue;
                }
                InstanceRecord& record = instances_[name];
                record.parameters = std::move(entry.parameters);
                record.first = static_cast<uint32_t>(parameterInfos_.size());
                AddPlugin(entry.path, name, record);
            }
        }
        std::fflush(stderr);
        return !libraries_.empty();
    }

    void GetParameterInfos(std::vector<veyapi::DexamParameterInfo_t>& out) override {
        out = parameterInfos_;
        for (std::size_t i = 0; i < out.size(); ++i) out[i].id = static_cast<uint32_t>(i);
    }

    std::vector<Sylt::v0::PluginInstance*> InstantiatePlugins(
        const std::vector<veyapi::DexamParameterValue_t>& values) override {
        std::vector<Sylt::v0::PluginInstance*> result;
        for (PluginLibrary& library : libraries_) {
            for (const std::string& instanceName : library.instances) {
                InstanceRecord& record = instances_[instanceName];
                const std::string fullInstance = library.type() + "." + instanceName;
                std::vector<veyapi::DexamParameterValue_t> own = valuesFor(record, values, fullInstance);
                for (const auto& [name, value] : record.parameters)
                    std::fprintf(stderr, "Warning: Unknown parameter |%s=%s| for %s\n", name.c_str(), value.c_str(),
                                 fullInstance.c_str());
                veyapi::CAInterface* made = library.factory->Instantiate(
                    fullInstance.c_str(), static_cast<uint32_t>(own.size()), own.empty() ? nullptr : own.data());
                if (!made) {
                    std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\".\n",
                                 library.name.c_str(), instanceName.c_str());
                    continue;
                }
                auto* instance = static_cast<Sylt::v0::PluginInstance*>(
                    made->ObtainInterface(kPluginInstanceInterfaceName, 0, nullptr));
                if (instance)
                    result.push_back(instance);
                else
                    std::fprintf(stderr,
                                 "Plugin \"%s\" does not implement PluginInstance interface of at least revision "
                                 "%u.\nPlease update the plugin to a newer version.\n",
                                 library.name.c_str(), 0u);
            }
        }
        std::fflush(stderr);
        return result;
    }

private:
    bool uniqueName(const std::string& wanted, std::string& name) const {
        if (!instances_.count(wanted)) {
            name = wanted;
            return true;
        }
        for (unsigned suffix = 0; suffix < kPluginNameSuffixes; ++suffix) {
            name = wanted + std::to_string(suffix);
            if (!instances_.count(name)) return true;
        }
        return false;
    }

    void AddPlugin(const std::string& path, const std::string& instanceName, InstanceRecord& record) {
        PluginLibrary* library = nullptr;
        for (PluginLibrary& l : libraries_)
            if (l.name == path) library = &l;
        if (!library) {
            try {
                library = &libraries_.emplace_back(path);
            } catch (const std::runtime_error& e) {
                if (*e.what()) std::fprintf(stderr, "When loading plugin \"%s\":\n%s\n", path.c_str(), e.what());
                return;
            }
        }
        library->instances.push_back(instanceName);
        const uint32_t n = library->factory->GetNumberOfParameters();
        if (n == 0) return;
        std::vector<veyapi::DexamParameterInfo_t> infos(n);
        if (library->factory->GetParameterInfos(infos.data()) != veyapi::DEXAM_STATUS_OK) return;
        const std::string prefix = library->type() + "." + instanceName + ".";
        for (veyapi::DexamParameterInfo_t& info : infos) {
            const std::string shortName(info.name, strnlen(info.name, sizeof info.name));
            veyapi::copyDexamText(info.name, prefix + shortName);
            parameterInfos_.push_back(info);
        }
        record.count = n;
    }

    // Every declared parameter of the instance: the caller's value, else the
    // declared default; then the environment's text for it.
    std::vector<veyapi::DexamParameterValue_t> valuesFor(InstanceRecord& record,
                                                         const std::vector<veyapi::DexamParameterValue_t>& values,
                                                         const std::string& fullInstance) {
        std::vector<veyapi::DexamParameterValue_t> own;
        for (uint32_t index = record.first; index < record.first + record.count; ++index) {
            const veyapi::DexamParameterInfo_t& info = parameterInfos_[index];
            veyapi::DexamParameterValue_t value{};
            value.dataType = info.dataType;
            value.intValue = info.defaultValue;
            veyapi::copyDexamText(value.stringValue, std::string(info.defaultString,
                                                                 strnlen(info.defaultString, sizeof info.defaultString)));
            for (const veyapi::DexamParameterValue_t& v : values)
                if (v.parameterID == index) value = v; // a later value of one id replaces the earlier
            const std::string fullName(info.name, strnlen(info.name, sizeof info.name));
            const std::string shortName = fullName.substr(fullName.rfind('.') + 1);
            auto given = record.parameters.find(shortName);
            if (given != record.parameters.end()) {
                applyText(value, info, given->first, given->second, fullInstance);
                record.parameters.erase(given);
            }
            // A record with no span (min not below max) declares no range.
            if (info.dataType != veyapi::DEXAM_PARAM_STRING && info.minValue < info.maxValue &&
                (value.intValue < info.minValue || value.intValue > info.maxValue)) {
                const int64_t clamped = value.intValue < info.minValue ? info.minValue : info.maxValue;
                std::fprintf(stderr,
                             "Warning: %s: value %" PRId64 " is outside %" PRId64 "..%" PRId64 "; %" PRId64
                             " is used\n",
                             fullName.c_str(), value.intValue, info.minValue, info.maxValue, clamped);
                value.intValue = clamped;
            }
            value.parameterID = info.id;
            own.push_back(value);
        }
        return own;
    }

    static void applyText(veyapi::DexamParameterValue_t& value, const veyapi::DexamParameterInfo_t& info,
                          const std::string& name, const std::string& text, const std::string& fullInstance) {
        int64_t number = 0;
        switch (info.dataType) {
        case veyapi::DEXAM_PARAM_STRING: veyapi::copyDexamText(value.stringValue, text); return;
        case veyapi::DEXAM_PARAM_BOOL:
            if (text.empty() || text[0] == 'T' || text[0] == 't') {
                value.intValue = 1;
                return;
            }
            if (text[0] == 'F' || text[0] == 'f') {
                value.intValue = 0;
                return;
            }
            [[fallthrough]];
        case veyapi::DEXAM_PARAM_INT:
            if (readNumber(text, number)) {
                value.intValue = number;
                return;
            }
            // A mistyped value is not silently taken as 0.
            std::fprintf(stderr, "Warning: Invalid value |%s=%s| for %s is ignored\n", name.c_str(), text.c_str(),
                         fullInstance.c_str());
            return;
        default: std::fprintf(stderr, "Internal Error: unknown dexam param type 0x%x\n", info.dataType); return;
        }
    }

    std::vector<veyapi::DexamParameterInfo_t> parameterInfos_;
    std::list<PluginLibrary> libraries_;
    std::map<std::string, InstanceRecord> instances_;
};

bool pluginsVerbose() { return hasEnv("PLR_TRACE_PLUGINS_VERBOSE") || hasEnv("PLR_PLUGINS_VERBOSE"); }

} // namespace

std::vector<PluginEntry> parsePluginEntries(const std::string& value) {
    std::vector<PluginEntry> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = value.find(';', start);
        std::string rest = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        PluginEntry entry;
        while (!rest.empty() && rest[0] == '|') {
            rest.erase(0, 1);
            const std::size_t close = rest.find('|');
            if (close == std::string::npos) {
                entry.errors.push_back("Error: Mismatched '|' in env_vars[i] at '" + rest + "'\n");
                continue;
            }
            const std::string parameter = rest.substr(0, close);
            const std::size_t equals = parameter.find('=');
            entry.parameters[parameter.substr(0, equals)] =
                equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
            rest.erase(0, close + 1);
        }
        const std::size_t equals = rest.find('=');
        const std::size_t internal = rest.find(kInternalOpen);
        if (equals != std::string::npos) {
            entry.instanceName = rest.substr(0, equals);
            entry.path = rest.substr(equals + 1);
        } else if (internal != std::string::npos) {
            const std::size_t from = internal + kInternalOpen.size();
            entry.instanceName = rest.size() >= from + 2 ? rest.substr(from, rest.size() - 2 - from) : std::string();
            entry.path = rest;
        } else {
            entry.instanceName = fileStem(rest);
            entry.path = rest;
        }
        entries.push_back(std::move(entry));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

std::unique_ptr<TracePluginManager> newTracePluginManagerImpl() { return std::make_unique<TracePluginManagerImpl>(); }

const char* dexamStatusName(int32_t status) {
    static const char* const kNames[] = {"OK",           "GeneralError",       "UnknownCommand",
                                         "IllegalArgument", "CmdNotSupported", "ArgNotSupported",
                                         "InsufficientResources", "TargetNotResponding", "TargetBusy",
                                         "BufferSize",   "SecurityViolation", "PermissionDenied"};
    return status >= 0 && static_cast<std::size_t>(status) < std::size(kNames) ? kNames[status] : "(unknown)";
}

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<Sylt::v0::PluginInstance*> instances)
    : instances_(std::move(instances)), verbose_(pluginsVerbose()) {}

TracePluginInstancesManager::~TracePluginInstancesManager() { ReleaseInstances(); }

const TracePluginInstancesManager::DexamInterfaces& TracePluginInstancesManager::GetDexamInterfaces() {
    if (built_) return dexamInterfaces_;
    built_ = true;
    for (Sylt::v0::PluginInstance* instance : instances_) {
        auto* parameters =
            static_cast<veyapi::ParameterInterface*>(instance->ObtainInterface("ParameterInterface0", 0, nullptr));
        if (!parameters) continue;
        const char* name = instance->GetName();
        adapters_.push_back(std::make_unique<ParameterIFtoDexam2Adapter>(parameters));
        dexamInterfaces_.emplace_back(name ? name : "", adapters_.back().get());
        if (verbose_) std::printf("Adding Dexam interface for plugin %s\n", dexamInterfaces_.back().first.c_str());
    }
    std::fflush(stdout);
    return dexamInterfaces_;
}

ParameterIFtoDexam2Adapter* TracePluginInstancesManager::GetDexamInterface(uint32_t index) {
    const DexamInterfaces& list = GetDexamInterfaces();
    return index < list.size() ? list[index].second : nullptr;
}

void TracePluginInstancesManager::AddInterface(veyapi::CAInterfaceRegistryIF* target, veyapi::CAInterface* source,
                                               const char* componentName, const char* interfaceName,
                                               uint32_t revision) {
    if (!target || !source || !interfaceName) return;
    if (componentName) {
        auto* components =
            static_cast<ComponentRegistry*>(source->ObtainInterface("kestel.ComponentRegistry", 0, nullptr));
        if (!components) {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component registry not found in "
                                 "global interface registry\n");
            return;
        }
        source = components->lookupComponent(componentName);
        if (!source) {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component '%s' not found\n",
                         componentName);
            return;
        }
    }
    uint32_t actual = 0;
    veyapi::CAInterface* found = source->ObtainInterface(interfaceName, revision, &actual);
    if (found)
        target->RegisterInterface(interfaceName, actual, found);
    else
        std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): interface '%s' not found (in component %s)\n",
                     interfaceName, componentName ? componentName : "(global interface registry)");
}

bool TracePluginInstancesManager::RegisterInstances(veyapi::CAInterface* globalInterfaceRegistry) {
    veyapi::CAInterfaceRegistry local("TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry",
                                      false);
    veyapi::CAInterface* components = nullptr;
    if (globalInterfaceRegistry) {
        uint32_t actual = 0;
        components = globalInterfaceRegistry->ObtainInterface("kestel.ComponentRegistry", 0, &actual);
        if (components)
            local.RegisterInterface("kestel.ComponentRegistry", actual, components);
        else
            std::fprintf(stderr,
                         "TracePluginInstancesManager::AddInterface(): interface '%s' not found (in component %s)\n",
                         "kestel.ComponentRegistry", "(global interface registry)");
    }
    AddInterface(&local, globalInterfaceRegistry, "syltRegistry", "SystemTraceInterface1", 0);
    bool failed = false;
    auto* registry = static_cast<ComponentRegistry*>(components);
    for (Sylt::v0::PluginInstance* instance : instances_) {
        if (registry) {
            registry->registerComponent(kRegisteringPluginComponent, instance);
            registry->hideComponent(kRegisteringPluginComponent);
        }
        const int32_t status = static_cast<int32_t>(instance->RegisterSimulation(&local));
        if (registry) registry->removeComponent(kRegisteringPluginComponent);
        const char* name = instance->GetName();
        if (status != 0) {
            std::fprintf(stderr, "RegisterSimulation() call of plugin instance \"%s\" returned error DEXAM_STATUS_%s.\n",
                         name ? name : "", dexamStatusName(status));
            failed = true;
        } else if (verbose_) {
            std::printf("Successfully registered plugin \"%s\" with simulation.\n", name ? name : "");
        }
    }
    if (failed) std::fprintf(stderr, "Error in plugin detected, aborting.\n");
    std::fflush(stdout);
    std::fflush(stderr);
    return !failed;
}

void TracePluginInstancesManager::ReleaseInstances() {
    if (released_) return;
    released_ = true;
    for (Sylt::v0::PluginInstance* instance : instances_) instance->Release();
}

} // namespace kestel
