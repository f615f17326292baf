#include "engine/kestel_trace_manager.h"

#include <cstdio>
#include <cstring>

KestelTraceManager::KestelTraceManager(const std::map<std::string, veyapi::CAInterface*>& instances) {
    for (const auto& [name, object] : instances) {
        if (!object) continue;
        if (auto* system = static_cast<Sylt::v1::SystemTraceInterface*>(
                object->ObtainInterface("SystemTraceInterface1", 0, nullptr))) {
            // The instance is itself a system of traced components.
            const uint32_t count = system->componentCount();
            for (uint32_t i = 0; i < count; ++i) {
                const char* sub = system->componentPath(i);
                std::string path = name;
                if (sub && *sub) path += std::string(".") + sub;
                traces_.emplace(std::move(path), system->componentTrace(i));
            }
        } else if (auto* trace = static_cast<Sylt::v1::ComponentTraceInterface*>(
                       object->ObtainInterface("ComponentTraceInterface1", 2, nullptr))) {
            traces_.emplace(name, trace);
        } else if (veyapi::CAInterface* model = object->ObtainInterface("ModelModelTraceInterface", 0, nullptr)) {
            if (!modelTrace_) modelTrace_ = model;
        }
    }
    for (auto& [path, trace] : traces_) byIndex_.emplace_back(&path, trace);

    if (!instances.empty()) root_ = instances.begin()->second;
    if (!root_) return;
    rootRegistry_ =
        static_cast<veyapi::CAInterfaceRegistryIF*>(root_->ObtainInterface("veyapi.CAInterfaceRegistry", 0, nullptr));
    if (!rootRegistry_) return;
    rootRegistry_->SetRevisionHint("You need a newer release of the tool to work with this plugin.\n");
    rootRegistry_->RegisterInterface("SystemTraceInterface1", 0, this);
    rootRegistry_->RegisterInterface("veyapi.Dexam2", 0, root_);
    if (modelTrace_) rootRegistry_->RegisterInterface("ModelModelTraceInterface", 0, modelTrace_);
}

veyapi::CAInterface* KestelTraceManager::ObtainInterface(const char* name, uint32_t minRevision,
                                                         uint32_t* actualRevision) {
    if (rootRegistry_) return rootRegistry_->ObtainInterface(name, minRevision, actualRevision);
    if (!name) return nullptr;
    if (std::strcmp(name, "SystemTraceInterface1") == 0) {
        if (minRevision > 0) {
            std::fprintf(stderr,
                         "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
                         "You need a newer release of the tool to work with this trace plugin.\n",
                         minRevision, name, 0u);
            return nullptr;
        }
        if (actualRevision) *actualRevision = 0;
        return this;
    }
    if (std::strcmp(name, "veyapi.CAInterface") == 0 && minRevision == 0) {
        if (actualRevision) *actualRevision = 0;
        return this;
    }
    return nullptr;
}

const char* KestelTraceManager::componentPath(uint32_t index) {
    return index < byIndex_.size() ? byIndex_[index].first->c_str() : nullptr;
}

Sylt::v1::ComponentTraceInterface* KestelTraceManager::componentTraceByPath(const char* path) {
    if (!path) return nullptr;
    auto it = traces_.find(path);
    return it == traces_.end() ? nullptr : it->second;
}

Sylt::v1::ComponentTraceInterface* KestelTraceManager::componentTrace(uint32_t index) {
    return index < byIndex_.size() ? byIndex_[index].second : nullptr;
}
