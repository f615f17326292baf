#include "engine/kestel_dexam2_broker.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <new>

#include "framework/dexam.h"
#include "framework/glob_match.h"

namespace veyapi {

namespace {

const char* const kInvalidEnableText =
    "KestelDexam2SimulationFactory: Invalid value found in simulationCallbacksEnable.  Must be 0 or 1.";
const char* const kCouldNotCreateText = "KestelDexam2SimulationFactory::Could not create simulation";

bool visible(const char* name) {
    const kestel::GlobalSystemAttributes* attributes = kestel::getGlobalSystemAttributes();
    return attributes != nullptr && attributes->isVisible(name);
}

} // namespace

// ---------------------------------------------------------------- broker

KestelDexam2Broker::KestelDexam2Broker(kestel::ComponentFactory* systemFactory, const char* name)
    : factory_(systemFactory, name, this) {
    registry_.RegisterInterface(kDexamBrokerInterfaceName, 0, this);
}

CAInterface* KestelDexam2Broker::ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) {
    return registry_.ObtainInterface(name, minimumRevision, actualRevision);
}

DexamReturn_t KestelDexam2Broker::GetSimulationFactories(uint32_t startIndex, uint32_t desired,
                                                         DexamSimulationFactory** factories, uint32_t* actual) {
    if (!factories || !actual || desired == 0) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (startIndex == 0) {
        factories[0] = &factory_;
        *actual = 1;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t KestelDexam2Broker::GetSimulationInfos(uint32_t startIndex, uint32_t desired,
                                                     DexamSimulationInfo_t* infos, uint32_t* actual) {
    if (!infos || !actual) return DEXAM_STATUS_IllegalArgument;
    uint32_t filled = 0;
    for (std::size_t i = startIndex; i < factory_.simulationCount() && filled < desired; ++i, ++filled) {
        DexamSimulationInfo_t& info = infos[filled];
        info.id = filled;
        copyDexamText(info.name, factory_.GetFactoryName());
        copyDexamText(info.description, factory_.GetFactoryDescription());
    }
    *actual = filled;
    return DEXAM_STATUS_OK;
}

DexamSimulation* KestelDexam2Broker::SelectSimulation(uint32_t index, DexamErrorCallback* errorCallback,
                                                      DexamSimulationCallback* simulationCallback,
                                                      const uint8_t* enableFlags) {
    if (index >= factory_.simulationCount()) return nullptr;
    KestelDexam2Simulation* simulation = factory_.simulation(index);
    if (simulationCallback && enableFlags)
        simulation->registerSimulationCallback(simulationCallback, {enableFlags[0], enableFlags[1], enableFlags[2]});
    simulation->engine()->addReference();
    simulation->AddErrorCallback(errorCallback);
    return simulation;
}

// ---------------------------------------------------------------- factory

KestelDexam2SimulationFactory::KestelDexam2SimulationFactory(kestel::ComponentFactory* systemFactory,
                                                             const char* name, KestelDexam2Broker* broker)
    : systemFactory_(systemFactory), name_(name ? name : ""), broker_(broker) {
    const uint32_t entries = systemFactory_ ? systemFactory_->getNumberOfComponentDescriptions() : 0;
    for (uint32_t e = 0; e < entries; ++e) {
        const kestel::ComponentDescription* entry = systemFactory_->getComponentDescription(e);
        if (!entry || !entry->parameterInfos) continue;
        for (uint32_t p = 0; p < entry->numberOfParameters; ++p) {
            DexamParameterInfo_t info = entry->parameterInfos[p];
            if (!entry->instancePrefix.empty())
                copyDexamText(info.name, entry->instancePrefix + "." + entry->parameterInfos[p].name);
            info.id = kestel::kPublishedParameterIdBase + static_cast<uint32_t>(published_.size());
            // Hidden parameters keep their defaults: the tree is built from the whole map.
            if (info.dataType == DEXAM_PARAM_STRING)
                values_.set(info.name, info.defaultString);
            else
                values_.set(info.name, info.defaultValue);
            if (visible(info.name)) published_.emplace_back(info);
        }
    }
    componentParameterCount_ = published_.size();
    pluginManager_ = kestel::newTracePluginManagerImpl();
    if (pluginManager_ && pluginManager_->LoadPlugins()) {
        std::vector<DexamParameterInfo_t> pluginParameters;
        pluginManager_->GetParameterInfos(pluginParameters);
        for (DexamParameterInfo_t info : pluginParameters) {
            info.id += kestel::kPluginParameterIdBase;
            if (visible(info.name)) published_.emplace_back(info);
        }
    }
    registry_.RegisterInterface(kDexamSimulationFactoryInterfaceName, 0, this);
}

KestelDexam2SimulationFactory::~KestelDexam2SimulationFactory() {
    for (KestelDexam2Simulation* simulation : simulations_) delete simulation;
    simulations_.clear();
    if (systemFactory_) systemFactory_->release();
    pluginManager_.reset();
}

CAInterface* KestelDexam2SimulationFactory::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                            uint32_t* actualRevision) {
    return registry_.ObtainInterface(name, minimumRevision, actualRevision);
}

DexamReturn_t KestelDexam2SimulationFactory::GetParameterInfos(uint32_t startIndex, uint32_t desired,
                                                               DexamParameterInfo_t* infos, uint32_t* actual) {
    if (!actual) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (!infos) return DEXAM_STATUS_IllegalArgument;
    if (startIndex >= published_.size()) return DEXAM_STATUS_OK;
    const std::size_t n = std::min<std::size_t>(desired, published_.size() - startIndex);
    for (std::size_t i = 0; i < n; ++i) published_[startIndex + i].copyTo(infos[i]);
    *actual = static_cast<uint32_t>(n);
    return DEXAM_STATUS_OK;
}

DexamSimulation* KestelDexam2SimulationFactory::Instantiate(const DexamParameterValue_t* values,
                                                            DexamErrorCallback* errorCallback,
                                                            DexamSimulationCallback* simulationCallback,
                                                            const uint8_t* enableFlags) {
    auto fail = [&](uint32_t code, const char* text) -> DexamSimulation* {
        if (errorCallback) errorCallback->Error(DEXAMFACT_SEVERITY_ERROR, code, 0, text);
        return nullptr;
    };
    // Values are checked before any is stored, so a bad list leaves the map as it was.
    std::vector<DexamParameterValue_t> pluginValues;
    std::vector<std::pair<std::string, std::string>> accepted;
    auto invalidId = [&](uint32_t id) {
        char text[128];
        std::snprintf(text, sizeof text, "KestelDexam2SimulationFactory: Invalid parameter id 0x%08X.", id);
        return fail(DEXAMFACT_ERROR_ParameterIdInvalid, text);
    };
    for (const DexamParameterValue_t* v = values; v && v->parameterID != kDexamParameterListEnd; ++v) {
        if (v->parameterID >= kestel::kPluginParameterIdBase) {
            // A plug-in id from outside must name a published plug-in parameter.
            if (std::none_of(published_.begin(), published_.end(),
                             [&](const KeptParameterInfo& info) { return info.id == v->parameterID; }))
                return invalidId(v->parameterID);
            DexamParameterValue_t copy = *v;
            copy.parameterID -= kestel::kPluginParameterIdBase;
            pluginValues.push_back(copy);
            continue;
        }
        std::size_t index = 0;
        if (kestel::publishedParameterIndex(v->parameterID, componentParameterCount_, index) != DEXAM_STATUS_OK)
            return invalidId(v->parameterID);
        const KeptParameterInfo& info = published_[index];
        accepted.emplace_back(info.name.c_str(), info.dataType == DEXAM_PARAM_STRING
                                             ? std::string(v->stringValue, strnlen(v->stringValue, kDexamTextSize))
                                             : std::to_string(v->intValue));
    }
    for (const auto& [name, text] : accepted) values_.set(name, text);
    if (enableFlags)
        for (std::size_t i = 0; i < kSimulationCallbackKinds; ++i)
            if (enableFlags[i] > 1) return fail(DEXAMFACT_ERROR_InvalidCallbackEnable, kInvalidEnableText);

    std::vector<Sylt::v0::PluginInstance*> instances;
    if (pluginManager_) instances = pluginManager_->InstantiatePlugins(pluginValues);
    KestelDexam2Simulation* simulation =
        new (std::nothrow) KestelDexam2Simulation(values_, systemFactory_, errorCallback, simulationCallback,
                                                  enableFlags, broker_, this, std::move(instances));
    if (!simulation) return fail(DEXAMFACT_ERROR_InstantiationFailed, kCouldNotCreateText);
    if (simulation->engine()->errorState() == 0) {
        simulations_.push_back(simulation);
        return simulation;
    }
    const std::string text = simulation->engine()->lastErrorMessage();
    fail(DEXAMFACT_ERROR_InstantiationFailed, text.c_str());
    delete simulation;
    return nullptr;
}

void KestelDexam2SimulationFactory::ForgetSimulation(DexamSimulation* simulation) {
    auto it = std::find_if(simulations_.begin(), simulations_.end(),
                           [&](KestelDexam2Simulation* s) { return static_cast<DexamSimulation*>(s) == simulation; });
    if (it != simulations_.end()) simulations_.erase(it);
}

// ---------------------------------------------------------------- simulation

KestelDexam2Simulation::KestelDexam2Simulation(const kestel::Params& values, kestel::ComponentFactory* systemFactory,
                                               DexamErrorCallback* errorCallback,
                                               DexamSimulationCallback* simulationCallback,
                                               const uint8_t* enableFlags, KestelDexam2Broker* broker,
                                               KestelDexam2SimulationFactory* factory,
                                               std::vector<Sylt::v0::PluginInstance*> pluginInstances)
    : pluginInstances_(std::make_unique<kestel::TracePluginInstancesManager>(std::move(pluginInstances))) {
    globalInterfaceRegistry_.RegisterInterface("kestel.ComponentRegistry", 0, &componentRegistry_);
    componentRegistry_.setFallback(&globalInterfaceRegistry_);
    componentRegistry_.registerComponent("dexamSimulation", &simulationInterfaceRegistry_);
    simulationInterfaceRegistry_.RegisterInterface(kDexamSimulationInterfaceName, 0,
                                                   static_cast<DexamSimulation*>(this));
    simulationInterfaceRegistry_.RegisterInterface(kDexamSimulationCallbackInterfaceName, 0,
                                                   static_cast<DexamSimulationCallback*>(this));
    simulationInterfaceRegistry_.RegisterInterface(kDexamErrorCallbackInterfaceName, 0,
                                                   static_cast<DexamErrorCallback*>(this));
    simulationInterfaceRegistry_.RegisterInterface(kDexamBrokerInterfaceName, 0, broker);
    simulationInterfaceRegistry_.RegisterInterface(kestel::SimulationThread::kInterfaceName, 0, &threadService_);

    if (simulationCallback && enableFlags)
        registerSimulationCallback(simulationCallback, {enableFlags[0], enableFlags[1], enableFlags[2]});
    AddErrorCallback(errorCallback);

    const std::string factoryName = factory->GetFactoryName();
    engine_ = std::make_unique<kestel::SimulationEngine>(systemFactory, &globalInterfaceRegistry_,
                                                         &simulationInterfaceRegistry_, factoryName,
                                                         static_cast<DexamSimulationCallback*>(this),
                                                         static_cast<DexamErrorCallback*>(this));
    if (!engine_->initialize(values)) return;

    const uint32_t entries = systemFactory ? systemFactory->getNumberOfComponentDescriptions() : 0;
    systemName_ = "Wright:" + factoryName;
    for (uint32_t e = 0; e < entries; ++e) {
        const kestel::ComponentDescription* entry = systemFactory->getComponentDescription(e);
        if (!entry || !entry->targetInfo) continue;
        const std::string fullName =
            entry->instancePrefix.empty() ? factoryName : factoryName + "." + entry->instancePrefix;
        if (!engine_->hasComponent(fullName)) continue;
        componentTargetNames_.push_back(fullName);
        targetInfos_.push_back({entry->targetInfo, entry->instancePrefix});
    }
    for (const auto& [name, adapter] : pluginInstances_->GetDexamInterfaces())
        targetInfos_.push_back({nullptr, name});
    if (!pluginInstances_->RegisterInstances(&globalInterfaceRegistry_))
        engine_->stopAndFatalError("Failed to register all plugins");
}

KestelDexam2Simulation::~KestelDexam2Simulation() {
    pluginInstances_.reset();
    engine_.reset();
}

CAInterface* KestelDexam2Simulation::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                     uint32_t* actualRevision) {
    return simulationInterfaceRegistry_.ObtainInterface(name, minimumRevision, actualRevision);
}

void KestelDexam2Simulation::Release(bool shutdown) {
    const bool shutDown = engine_->simulationRelease(shutdown);
    if (shutdown) simShutdown();
    if (shutDown) pluginInstances_->ReleaseInstances();
}

void KestelDexam2Simulation::registerSimulationCallback(DexamSimulationCallback* callback,
                                                        const CallbackEnableFlags& flags) {
    std::lock_guard<kestel::CriticalSectionMutex> lock(callbackMutex_);
    simulationCallbacks_[callback] = flags;
}

void KestelDexam2Simulation::AddSimulationCallback(DexamSimulationCallback* callback) {
    if (callback) registerSimulationCallback(callback, {1, 1, 1});
}

void KestelDexam2Simulation::RemoveSimulationCallback(DexamSimulationCallback* callback) {
    std::lock_guard<kestel::CriticalSectionMutex> lock(callbackMutex_);
    simulationCallbacks_.erase(callback);
}

DexamTargetInfo_t KestelDexam2Simulation::targetInfo(std::size_t id) const {
    const TargetRecord& record = targetInfos_[id];
    DexamTargetInfo_t info{};
    if (record.component) {
        info = *record.component;
    } else {
        copyDexamText(info.targetName, record.name);
        copyDexamText(info.componentType, "Plugin");
    }
    info.id = static_cast<uint32_t>(id);
    copyDexamText(info.instanceName, record.name);
    copyDexamText(info.systemName, systemName_);
    return info;
}

DexamReturn_t KestelDexam2Simulation::GetTargetInfos(uint32_t startIndex, uint32_t desired, DexamTargetInfo_t* infos,
                                                     uint32_t* actual) {
    if (!infos || !actual) return DEXAM_STATUS_IllegalArgument;
    if (startIndex >= targetInfos_.size()) {
        *actual = 0;
        return DEXAM_STATUS_IllegalArgument;
    }
    const std::size_t n = std::min<std::size_t>(desired, targetInfos_.size() - startIndex);
    for (std::size_t i = 0; i < n; ++i) infos[i] = targetInfo(startIndex + i);
    *actual = static_cast<uint32_t>(n);
    return DEXAM_STATUS_OK;
}

Dexam* KestelDexam2Simulation::GetTarget(uint32_t targetId) {
    CAInterface* target = nullptr;
    const std::size_t components = componentTargetNames_.size();
    if (targetId < components)
        target = engine_->connectToTarget(componentTargetNames_[targetId]);
    else
        target = pluginInstances_->GetDexamInterface(static_cast<uint32_t>(targetId - components));
    if (!target) return nullptr;
    if (targetId < targetInfos_.size())
        engine_->setTargetInfo(target, [this, targetId] { return targetInfo(targetId); });
    return static_cast<Dexam*>(target);
}

void KestelDexam2Simulation::AddErrorCallback(DexamErrorCallback* callback) {
    if (!callback) return;
    std::lock_guard<kestel::CriticalSectionMutex> lock(errorCallbackMutex_);
    errorCallbacks_.insert(callback);
}

// Each fan-out holds its mutex and walks a copy, so a client that registers or
// removes a callback from inside the call changes no list under iteration.
void KestelDexam2Simulation::simMessage(const char* text) {
    if (!text) return;
    bool called = false;
    {
        std::lock_guard<kestel::CriticalSectionMutex> lock(callbackMutex_);
        const auto callbacks = simulationCallbacks_;
        for (const auto& [callback, flags] : callbacks) {
            if (!flags[0]) continue;
            callback->simMessage(text);
            called = true;
        }
    }
    if (!called) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

void KestelDexam2Simulation::fanOut(std::size_t kind, void (DexamSimulationCallback::*call)()) {
    std::lock_guard<kestel::CriticalSectionMutex> lock(callbackMutex_);
    const auto callbacks = simulationCallbacks_;
    for (const auto& [callback, flags] : callbacks)
        if (flags[kind]) (callback->*call)();
}

void KestelDexam2Simulation::simShutdown() { fanOut(1, &DexamSimulationCallback::simShutdown); }

void KestelDexam2Simulation::simKilled() { fanOut(2, &DexamSimulationCallback::simKilled); }

void KestelDexam2Simulation::Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId,
                                   const char* message) {
    std::lock_guard<kestel::CriticalSectionMutex> lock(errorCallbackMutex_);
    const auto callbacks = errorCallbacks_;
    for (DexamErrorCallback* callback : callbacks) callback->Error(severity, errorCode, erroneousParameterId, message);
}

} // namespace veyapi

namespace kestel {

veyapi::DexamBroker* createDexamBroker(ComponentFactory* systemFactory, const char* name) {
    return new (std::nothrow) veyapi::KestelDexam2Broker(systemFactory, name);
}

} // namespace kestel
