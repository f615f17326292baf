#pragma once
// The in-process Dexam entry of a linked platform: a broker holding one
// simulation factory, which publishes the platform's parameters and
// instantiates simulations, each owning its simulation engine.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/simulation_engine.h"
#include "engine/simulation_thread.h"
#include "engine/trace_plugin_manager.h"
#include "framework/ca_interface_registry.h"
#include "framework/component_factory.h"
#include "framework/dexam_broker.h"
#include "framework/host_os.h"
#include "framework/parameters.h"
#include "framework/simple_component_registry.h"

namespace veyapi {

class KestelDexam2Broker;
class KestelDexam2SimulationFactory;

using CallbackEnableFlags = std::array<uint8_t, kSimulationCallbackKinds>;

class KestelDexam2Simulation : public DexamSimulation, public DexamSimulationCallback, public DexamErrorCallback {
public:
    KestelDexam2Simulation(const kestel::Params& values, kestel::ComponentFactory* systemFactory,
                           DexamErrorCallback* errorCallback, DexamSimulationCallback* simulationCallback,
                           const uint8_t* enableFlags, KestelDexam2Broker* broker,
                           KestelDexam2SimulationFactory* factory,
                           std::vector<Sylt::v0::PluginInstance*> pluginInstances);
    ~KestelDexam2Simulation() override;
    KestelDexam2Simulation(const KestelDexam2Simulation&) = delete;
    KestelDexam2Simulation& operator=(const KestelDexam2Simulation&) = delete;

    CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;

    void Release(bool shutdown) override;
    void AddSimulationCallback(DexamSimulationCallback* callback) override;
    void RemoveSimulationCallback(DexamSimulationCallback* callback) override;
    DexamReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargets, DexamTargetInfo_t* targetInfos,
                                 uint32_t* actualNumberOfTargets) override;
    Dexam* GetTarget(uint32_t targetId) override;
    void AddErrorCallback(DexamErrorCallback* callback) override;

    // The callback faces fan out to every registered client.
    void simMessage(const char* text) override;
    void simShutdown() override;
    void simKilled() override;
    void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) override;

    // Registers or overwrites a client's callback with its enable flags.
    void registerSimulationCallback(DexamSimulationCallback* callback, const CallbackEnableFlags& flags);
    kestel::SimulationEngine* engine() { return engine_.get(); }

private:
    void fanOut(std::size_t kind, void (DexamSimulationCallback::*call)());

    class ThreadService final : public kestel::SimulationThread {
    public:
        explicit ThreadService(KestelDexam2Simulation& simulation) : simulation_(simulation) {}
        CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override {
            return simulation_.ObtainInterface(name, minimumRevision, actualRevision);
        }
        bool runOnSimulationThread(kestel::Runnable& work) override {
            return simulation_.engine_ && simulation_.engine_->runOnSimulationThread(work);
        }

    private:
        KestelDexam2Simulation& simulation_;
    };

    std::unique_ptr<kestel::SimulationEngine> engine_;
    std::unique_ptr<kestel::TracePluginInstancesManager> pluginInstances_;
    // Target ids are positions in targetInfos_: the components come first,
    // in the order of componentTargetNames_, then the plug-in instances.
    std::vector<std::string> componentTargetNames_;
    // What a target's information is made from whenever it is asked for: a component's is its
    // description's with the instance and system names, a plug-in's is made from its name.
    struct TargetRecord {
        const DexamTargetInfo_t* component = nullptr;  // null: a plug-in
        std::string name;                              // the instance prefix, or the plug-in's name
    };
    DexamTargetInfo_t targetInfo(std::size_t id) const;
    std::string systemName_;
    std::vector<TargetRecord> targetInfos_;
    kestel::CriticalSectionMutex callbackMutex_;
    kestel::CriticalSectionMutex errorCallbackMutex_;
    std::map<DexamSimulationCallback*, CallbackEnableFlags> simulationCallbacks_;
    std::set<DexamErrorCallback*> errorCallbacks_;
    CAInterfaceRegistry globalInterfaceRegistry_{"KestelDexam2Simulation::globalInterfaceRegistry"};
    kestel::SimpleComponentRegistry componentRegistry_;
    CAInterfaceRegistry simulationInterfaceRegistry_{"KestelDexam2Simulation::simulationInterfaceRegistry"};
    ThreadService threadService_{*this};
};

class KestelDexam2SimulationFactory : public DexamSimulationFactory {
public:
    KestelDexam2SimulationFactory(kestel::ComponentFactory* systemFactory, const char* name,
                                  KestelDexam2Broker* broker);
    ~KestelDexam2SimulationFactory() override;
    KestelDexam2SimulationFactory(const KestelDexam2SimulationFactory&) = delete;
    KestelDexam2SimulationFactory& operator=(const KestelDexam2SimulationFactory&) = delete;

    CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;
    void Release() override {}
    const char* GetFactoryName() override { return name_.c_str(); }
    const char* GetFactoryDescription() override { return name_.c_str(); }
    DexamReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredNumberOfParameters,
                                    DexamParameterInfo_t* parameterInfos, uint32_t* actualNumberOfParameters) override;
    DexamSimulation* Instantiate(const DexamParameterValue_t* values, DexamErrorCallback* errorCallback,
                                 DexamSimulationCallback* simulationCallback, const uint8_t* enableFlags) override;
    void ForgetSimulation(DexamSimulation* simulation) override;

    std::size_t simulationCount() const { return simulations_.size(); }
    KestelDexam2Simulation* simulation(std::size_t index) { return simulations_[index]; }
    const kestel::Params& parameterValues() const { return values_; }

private:
    kestel::ComponentFactory* systemFactory_;
    std::string name_;
    std::vector<KeptParameterInfo> published_;
    std::size_t componentParameterCount_ = 0; // the components' entries come first in published_
    std::vector<KestelDexam2Simulation*> simulations_; // owned
    kestel::Params values_;
    std::unique_ptr<kestel::TracePluginManager> pluginManager_;
    KestelDexam2Broker* broker_;
    CAInterfaceRegistry registry_{"KestelDexam2SimulationFactory"};
};

class KestelDexam2Broker : public DexamBroker {
public:
    KestelDexam2Broker(kestel::ComponentFactory* systemFactory, const char* name);
    ~KestelDexam2Broker() override = default;

    CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;
    void Release() override { delete this; }
    DexamReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                         DexamSimulationFactory** factories,
                                         uint32_t* actualNumberOfFactories) override;
    DexamReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfInfos, DexamSimulationInfo_t* infos,
                                     uint32_t* actualNumberOfInfos) override;
    DexamSimulation* SelectSimulation(uint32_t index, DexamErrorCallback* errorCallback,
                                      DexamSimulationCallback* simulationCallback,
                                      const uint8_t* enableFlags) override;

    KestelDexam2SimulationFactory& factory() { return factory_; }

private:
    KestelDexam2SimulationFactory factory_;
    CAInterfaceRegistry registry_{"KestelDexam2Broker"};
};

} // namespace veyapi
