#include "dexam/server/remote_connection_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dexam/dexam_logger.h"
#include "framework/component_registry.h"
#include "framework/debugger_gate.h"
#include "framework/host_os.h"
#include "framework/parameters.h"

namespace DexamIPCRemoteConnection {

using namespace veyapi;

namespace {

using namespace kestel::parameter_table;

constexpr ::ParameterDef kParameters[] = {
    {0, "enable_remote_dexam", DEXAM_PARAM_BOOL, "Allow connections from remote hosts", false, 0, 1, 0, ""},
    {1, "listen_address", DEXAM_PARAM_STRING,
     "Network address the server should listen on if enable_remote_dexam is set (\"127.0.0.1\" by default)", false,
     0, 0, 0, "127.0.0.1"},
    {2, "port", DEXAM_PARAM_INT,
     "TCP port the server should listen on if enable_remote_dexam is set (31627 by default)", false, 1, 65535, 31627,
     ""},
    {3, "range", DEXAM_PARAM_INT,
     "If requested port is not avaliable, search for next avaliable port in range: [port:port+range] (0 by "
     "default, only try specified port)",
     false, 0, 100, 0, ""},
};

constexpr uint32_t kTargetBatch = 100;

PluginFactory gFactory;

veyapi::CAInterface* entry() { return &gFactory; }

} // namespace

void registerBuiltin() { kestel::registerBuiltinPlugin(kBuiltinName, entry); }

// ---------------------------------------------------------------- small objects

void HostInterface::store(const DexamTargetInfo_t& info) {
    descriptions_[std::string(info.instanceName, strnlen(info.instanceName, kDexamTextSize))] = info;
}

void HostInterface::targetDescription(const std::string& targetName, const std::string& instanceName,
                                      DexamTargetInfo_t& info) {
    auto it = descriptions_.find(instanceName);
    if (it != descriptions_.end()) {
        info = it->second;
        return;
    }
    info = DexamTargetInfo_t{};
    copyDexamText(info.targetName, targetName);
    copyDexamText(info.instanceName, instanceName);
}

DexamCallback::DexamCallback() { registry_.RegisterInterface(kDexamCallbackObjInterfaceName, 0, this); }

CAInterface* DexamCallback::ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) {
    // Revision 0 only.
    if (minimum != 0) return nullptr;
    return registry_.ObtainInterface(name, minimum, actual);
}

void Wrapper::inputRequest(bool noInput, uint32_t size, uint32_t* count, char* buffer) {
    if (!count) return;
    *count = 0;
    if (noInput || !buffer || size == 0) return;
    if (!std::fgets(buffer, static_cast<int>(std::min<uint32_t>(size, 0x7FFFFFFF)), stdin)) return;
    *count = static_cast<uint32_t>(strnlen(buffer, size));
    if (*count > 0 && *count < size) {
        buffer[*count - 1] = '\n';
        buffer[*count] = '\0';
    }
}

// ---------------------------------------------------------------- plug-in

Plugin::Plugin(std::string instanceName, Settings settings)
    : name_(std::move(instanceName)), settings_(std::move(settings)) {
    registry0_.RegisterInterface(kestel::kPluginInstanceInterfaceName, 0, this);
}

Plugin::~Plugin() = default;

CAInterface* Plugin::ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) {
    // Revision 0 only.
    if (minimum != 0) return nullptr;
    return registry0_.ObtainInterface(name, minimum, actual);
}

DexamReturn_t Plugin::report(const std::string& text) {
    std::fprintf(stderr, "Error: %s: %s\n", name_.c_str(), text.c_str());
    std::fflush(stderr);
    return DEXAM_STATUS_GeneralError;
}

void Plugin::listenRange(const Settings& settings, std::string& address, int& first, int& last) {
    if (!settings.enable) {
        address = "localhost";
        first = 7000;
        last = 7063;
        return;
    }
    address = settings.address;
    first = static_cast<int>(std::clamp<int64_t>(settings.port, 1, 65535));
    last = static_cast<int>(std::min<int64_t>(first + std::clamp<int64_t>(settings.range, 0, 100), 65535));
}

DexamReturn_t Plugin::RegisterSimulation(veyapi::CAInterfaceRegistryIF* globalInterfaceRegistry) {
    auto* components = globalInterfaceRegistry
                           ? static_cast<kestel::ComponentRegistry*>(
                                 globalInterfaceRegistry->ObtainInterface("kestel.ComponentRegistry", 0, nullptr))
                           : nullptr;
    if (!components) return report("cannot get ComponentRegistry interface");
    CAInterface* component = components->lookupComponent("dexamSimulation");
    if (!component) return report("cannot get dexamSimulation component");
    auto* simulation =
        static_cast<DexamSimulation*>(component->ObtainInterface(kDexamSimulationInterfaceName, 0, nullptr));
    if (!simulation) return report("cannot get DexamSimulation interface");

    registry_ = &DefaultDexamRegistry::instance();
    host_ = std::make_unique<HostInterface>();
    registry_->setHostInterface(host_.get());

    std::vector<DexamTargetInfo_t> infos;
    for (uint32_t start = 0;; start += kTargetBatch) {
        std::vector<DexamTargetInfo_t> batch(kTargetBatch);
        uint32_t actual = 0;
        const DexamReturn_t status = simulation->GetTargetInfos(start, kTargetBatch, batch.data(), &actual);
        if (status == DEXAM_STATUS_IllegalArgument && start > 0) break;
        if (status != DEXAM_STATUS_OK) return report("error: cannot GetTargetInfos");
        actual = std::min(actual, kTargetBatch);
        infos.insert(infos.end(), batch.begin(), batch.begin() + actual);
        if (actual < kTargetBatch) break;
    }

    const bool logCalls = kestel::hasEnv("KESTEL_ENABLE_DEXAM_LOG");
    static const uint8_t kNoneEnabled[DEXAM_CB_Count] = {};
    for (const DexamTargetInfo_t& info : infos) {
        const std::string instance(info.instanceName, strnlen(info.instanceName, kDexamTextSize));
        const std::string target(info.targetName, strnlen(info.targetName, kDexamTextSize));
        host_->store(info);
        Dexam* dexam = simulation->GetTarget(info.id);
        if (dexam) dexam = static_cast<Dexam*>(dexam->ObtainInterface(kDexamInterfaceName, 0, nullptr));
        if (!dexam) return report("error: failed to get Dexam interface for target " + std::to_string(info.id));
        if (logCalls) {
            loggers_.push_back(std::make_unique<Dexam2Logger::DexamLogger>(dexam, "Dexamlog-" + instance, ""));
            dexam = loggers_.back().get();
        }
        callbacks_.push_back(std::make_unique<DexamCallback>());
        const DexamReturn_t added = dexam->DexamXfaceAddCallback(callbacks_.back().get(), kNoneEnabled);
        if (added != DEXAM_STATUS_OK && added != DEXAM_STATUS_CmdNotSupported)
            return report("error: failed to set Dexam callback for target " + std::to_string(info.id));
        wrappers_.push_back(std::make_unique<Wrapper>(dexam));
        registry_->registerTarget(instance, wrappers_.back().get(), target);
    }

    component = components->lookupComponent("dexamSimulation");
    if (!component) return report("cannot get dexamBroker component");
    auto* broker = static_cast<DexamBroker*>(component->ObtainInterface(kDexamBrokerInterfaceName, 0, nullptr));
    if (!broker) return report("cannot get DexamBroker interface");
    registry_->setBroker(broker);

    // A client's shutdown ends the simulation the way the simulation itself
    // would: its clients (the front end) hear simShutdown and stop.
    auto* simulationCallback = static_cast<DexamSimulationCallback*>(
        component->ObtainInterface(kDexamSimulationCallbackInterfaceName, 0, nullptr));
    registry_->setShutdownHook([simulationCallback](bool) {
        if (simulationCallback) simulationCallback->simShutdown();
    });

    std::string address;
    int first = 0, last = 0;
    listenRange(settings_, address, first, last);
    port_ = registry_->startServer(address, first, last);
    if (port_ == -1) {
        return report(settings_.enable ? "failed to bind to specified port (" + std::to_string(first) + ")"
                                       : "failed to bind to any port in range");
    }
    // Clients wait in the listener's queue until the front end has set the
    // targets up (see framework/debugger_gate.h).
    DefaultDexamRegistry* registry = registry_;
    openTicket_ = kestel::debugger_gate::whenOpen([registry] { registry->openForConnections(); });
    return DEXAM_STATUS_OK;
}

// The simulation ends its plug-ins after its components: the targets are
// gone, so neither the servers nor the plug-in's callbacks detach from them.
void Plugin::Release() {
    kestel::debugger_gate::withdraw(openTicket_);
    openTicket_ = 0;
    if (registry_) {
        if (port_ != -1) {
            registry_->simulationShutdown();
            registry_->killInterfaces(nullptr);
            registry_->requestShutdown();
        }
        registry_->shutDown(false);
        DefaultDexamRegistry::destroyInstance();
        registry_ = nullptr;
    }
    delete this;
}

// ---------------------------------------------------------------- factory

uint32_t PluginFactory::GetNumberOfParameters() { return static_cast<uint32_t>(std::size(kParameters)); }

DexamReturn_t PluginFactory::GetParameterInfos(DexamParameterInfo_t* infos) {
    if (!infos) return DEXAM_STATUS_IllegalArgument;
    for (const ::ParameterDef& row : kParameters) *infos++ = ::makeParameterInfo(row);
    return DEXAM_STATUS_OK;
}

CAInterface* PluginFactory::Instantiate(const char* instanceName, uint32_t count, const DexamParameterValue_t* values) {
    Settings settings;
    for (uint32_t i = 0; values && i < count; ++i) {
        const DexamParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case 0: settings.enable = v.intValue != 0; break;
        case 1: settings.address.assign(v.stringValue, strnlen(v.stringValue, kDexamTextSize)); break;
        case 2: settings.port = v.intValue; break;
        case 3: settings.range = v.intValue; break;
        default: break;
        }
    }
    return static_cast<Sylt::v0::PluginInstance*>(new Plugin(instanceName ? instanceName : "", settings));
}

} // namespace DexamIPCRemoteConnection
