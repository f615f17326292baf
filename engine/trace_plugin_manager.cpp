#include "engine/trace_plugin_manager.h"

namespace kestel {

namespace {

// No plug-in can be loaded yet: the manager reports none.
class NoPluginManager : public TracePluginManager {
public:
    bool load() override { return false; }
    void parameterDescriptions(std::vector<veyapi::DexamParameterInfo_t>& out) override { out.clear(); }
    void createInstances(std::vector<veyapi::CAInterface*>& out,
                         const std::vector<veyapi::DexamParameterValue_t>&) override {
        out.clear();
    }
};

} // namespace

std::unique_ptr<TracePluginManager> newTracePluginManagerImpl() { return std::make_unique<NoPluginManager>(); }

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<veyapi::CAInterface*> instances)
    : instances_(std::move(instances)) {}

std::vector<std::string> TracePluginInstancesManager::instanceNames() {
    // Instances carry their names once plug-ins exist; none can be made yet.
    return std::vector<std::string>(instances_.size());
}

veyapi::CAInterface* TracePluginInstancesManager::target(uint32_t index) {
    if (index >= instances_.size() || !instances_[index]) return nullptr;
    return instances_[index]->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr);
}

bool TracePluginInstancesManager::RegisterInstances(veyapi::CAInterface*) { return true; }

void TracePluginInstancesManager::releaseInstances() { released_ = true; }

} // namespace kestel
