#pragma once
// A simulation as the scheduler sees it: a global registry holding a
// component registry, and the scheduler's control interface.

#include "engine/standalone_scheduler_control_interface.h"
#include "framework/component_registry.h"
#include "framework/simulation_context.h"

#include <map>
#include <memory>
#include <string>

namespace kestel {

class FakeComponentRegistry : public ComponentRegistry {
public:
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    veyapi::CAInterface* lookupComponent(const char* name) override {
        auto it = entries.find(name ? name : "");
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, veyapi::CAInterface* object) override {
        if (name && object) entries[name] = object;
    }
    void removeComponent(const char* name) override { entries.erase(name); }
    void forEachComponent(Visitor*) override {}
    void hideComponent(const char*) override {}
    std::map<std::string, veyapi::CAInterface*> entries;
};

// A simulation as the scheduler sees it: a global registry holding a component registry.
struct FakeSimulation : SimulationContext {
    explicit FakeSimulation(bool withComponents = true) {
        if (withComponents) global.RegisterInterface("kestel.ComponentRegistry", 0, &components);
        control = std::make_unique<StandaloneSchedulerControlInterface>(&global, nullptr);
    }
    SimulationEngine* getSimulationEngine() override { return nullptr; }
    veyapi::CAInterface* getGlobalInterface() override { return &global; }

    veyapi::CAInterfaceRegistry global{"global"};
    FakeComponentRegistry components;
    std::unique_ptr<StandaloneSchedulerControlInterface> control;
};

} // namespace kestel
