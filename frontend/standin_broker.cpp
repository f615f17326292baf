// A broker over a linked platform's component factory that publishes the
// platform's parameters and targets but builds no component tree: it
// serves the front end until the simulation engine provides the broker.
#include "framework/ca_interface_registry.h"
#include "framework/component_factory.h"
#include "framework/dexam_broker.h"
#include "framework/glob_match.h"
#include "framework/parameters.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

using namespace veyapi;

namespace {

class StandinSimulation : public DexamSimulation {
public:
    StandinSimulation(std::vector<DexamTargetInfo_t> targets, DexamErrorCallback* errorCallback,
                      DexamSimulationCallback* callback, const uint8_t* flags)
        : targets_(std::move(targets)) {
        registry_.RegisterInterface(kDexamSimulationInterfaceName, 0, this);
        if (callback != nullptr && flags != nullptr) callbacks_[callback] = {flags[0], flags[1], flags[2]};
        AddErrorCallback(errorCallback);
    }

    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }
    void Release(bool shutdown) override {
        if (!shutdown) return;
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (const auto& [callback, flags] : callbacks_)
            if (flags[1] != 0) callback->simShutdown();
    }
    void AddSimulationCallback(DexamSimulationCallback* callback) override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        callbacks_[callback] = {1, 1, 1};
    }
    void RemoveSimulationCallback(DexamSimulationCallback* callback) override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        callbacks_.erase(callback);
    }
    DexamReturn_t GetTargetInfos(uint32_t start, uint32_t desired, DexamTargetInfo_t* infos,
                                 uint32_t* actual) override {
        if (infos == nullptr || actual == nullptr) return DEXAM_STATUS_IllegalArgument;
        if (start >= targets_.size()) {
            *actual = 0;
            return DEXAM_STATUS_IllegalArgument;
        }
        const std::size_t n = std::min<std::size_t>(desired, targets_.size() - start);
        std::copy_n(targets_.begin() + start, n, infos);
        *actual = static_cast<uint32_t>(n);
        return DEXAM_STATUS_OK;
    }
    Dexam* GetTarget(uint32_t) override { return nullptr; }
    void AddErrorCallback(DexamErrorCallback* callback) override {
        if (callback == nullptr) return;
        std::lock_guard<std::recursive_mutex> g(lock_);
        errorCallbacks_.insert(callback);
    }

private:
    CAInterfaceRegistry registry_{"KestelDexam2Simulation::simulationInterfaceRegistry"};
    std::vector<DexamTargetInfo_t> targets_;
    std::recursive_mutex lock_;
    std::map<DexamSimulationCallback*, std::array<uint8_t, kSimulationCallbackKinds>> callbacks_;
    std::set<DexamErrorCallback*> errorCallbacks_;
};

class StandinFactory : public DexamSimulationFactory {
public:
    StandinFactory(kestel::ComponentFactory* system, const char* name) : system_(system), name_(name ? name : "") {
        registry_.RegisterInterface(kDexamSimulationFactoryInterfaceName, 0, this);
        const kestel::GlobalSystemAttributes* attributes = kestel::getGlobalSystemAttributes();
        const uint32_t entries = system_ ? system_->getNumberOfComponentDescriptions() : 0;
        for (uint32_t e = 0; e < entries; ++e) {
            const kestel::ComponentDescription* d = system_->getComponentDescription(e);
            if (d == nullptr) continue;
            for (uint32_t p = 0; p < d->numberOfParameters; ++p) {
                DexamParameterInfo_t info = d->parameterInfos[p];
                if (!d->instancePrefix.empty())
                    copyDexamText(info.name, d->instancePrefix + "." + d->parameterInfos[p].name);
                info.id = kestel::kPublishedParameterIdBase + static_cast<uint32_t>(published_.size());
                if (attributes != nullptr && attributes->isVisible(info.name)) published_.push_back(info);
            }
            if (d->targetInfo != nullptr) {
                DexamTargetInfo_t t = *d->targetInfo;
                t.id = static_cast<uint32_t>(targets_.size());
                copyDexamText(t.instanceName, d->instancePrefix);
                copyDexamText(t.systemName, "Wright:" + name_);
                targets_.push_back(t);
            }
        }
    }
    ~StandinFactory() override {
        if (system_ != nullptr) system_->release();
    }

    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }
    void Release() override {}
    const char* GetFactoryName() override { return name_.c_str(); }
    const char* GetFactoryDescription() override { return name_.c_str(); }
    DexamReturn_t GetParameterInfos(uint32_t start, uint32_t desired, DexamParameterInfo_t* infos,
                                    uint32_t* actual) override {
        if (actual == nullptr) return DEXAM_STATUS_IllegalArgument;
        *actual = 0;
        if (infos == nullptr) return DEXAM_STATUS_IllegalArgument;
        if (start >= published_.size()) return DEXAM_STATUS_OK;
        const std::size_t n = std::min<std::size_t>(desired, published_.size() - start);
        std::copy_n(published_.begin() + start, n, infos);
        *actual = static_cast<uint32_t>(n);
        return DEXAM_STATUS_OK;
    }
    DexamSimulation* Instantiate(const DexamParameterValue_t*, DexamErrorCallback* errorCallback,
                                 DexamSimulationCallback* callback, const uint8_t* flags) override {
        if (flags != nullptr)
            for (std::size_t i = 0; i < kSimulationCallbackKinds; ++i)
                if (flags[i] > 1) {
                    if (errorCallback != nullptr)
                        errorCallback->Error(DEXAMFACT_SEVERITY_ERROR, DEXAMFACT_ERROR_InvalidCallbackEnable, 0,
                                             "KestelDexam2SimulationFactory: Invalid value found in "
                                             "simulationCallbacksEnable.  Must be 0 or 1.");
                    return nullptr;
                }
        simulations_.push_back(std::make_unique<StandinSimulation>(targets_, errorCallback, callback, flags));
        return simulations_.back().get();
    }
    void ForgetSimulation(DexamSimulation*) override {}

private:
    CAInterfaceRegistry registry_{"KestelDexam2SimulationFactory"};
    kestel::ComponentFactory* system_;
    std::string name_;
    std::vector<DexamParameterInfo_t> published_;
    std::vector<DexamTargetInfo_t> targets_;
    std::vector<std::unique_ptr<StandinSimulation>> simulations_;
};

class StandinBroker : public DexamBroker {
public:
    StandinBroker(kestel::ComponentFactory* system, const char* name) : factory_(system, name) {
        registry_.RegisterInterface(kDexamBrokerInterfaceName, 0, this);
    }

    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }
    void Release() override { delete this; }
    DexamReturn_t GetSimulationFactories(uint32_t start, uint32_t desired, DexamSimulationFactory** factories,
                                         uint32_t* actual) override {
        if (factories == nullptr || actual == nullptr || desired == 0) return DEXAM_STATUS_IllegalArgument;
        *actual = 0;
        if (start == 0) {
            factories[0] = &factory_;
            *actual = 1;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t GetSimulationInfos(uint32_t, uint32_t, DexamSimulationInfo_t* infos, uint32_t* actual) override {
        if (infos == nullptr || actual == nullptr) return DEXAM_STATUS_IllegalArgument;
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamSimulation* SelectSimulation(uint32_t, DexamErrorCallback*, DexamSimulationCallback*,
                                      const uint8_t*) override {
        return nullptr;
    }

private:
    StandinFactory factory_;
    CAInterfaceRegistry registry_{"KestelDexam2Broker"};
};

}  // namespace

namespace kestel {

veyapi::DexamBroker* createDexamBroker(ComponentFactory* systemFactory, const char* name) {
    return new (std::nothrow) StandinBroker(systemFactory, name);
}

}  // namespace kestel
