#pragma once
// A simulation as the scheduler sees it: a global registry holding a
// component registry, and the scheduler's control interface.

#include "engine/standalone_scheduler_control_interface.h"
#include "framework/simple_component_registry.h"
#include "framework/simulation_context.h"

#include <memory>

namespace kestel {

// A simulation as the scheduler sees it: a global registry holding a component registry.
struct FakeSimulation : SimulationContext {
    explicit FakeSimulation(bool withComponents = true) {
        if (withComponents) global.RegisterInterface("kestel.ComponentRegistry", 0, &components);
        control = std::make_unique<StandaloneSchedulerControlInterface>(&global, nullptr);
    }
    SimulationEngine* getSimulationEngine() override { return nullptr; }
    veyapi::CAInterface* getGlobalInterface() override { return &global; }

    veyapi::CAInterfaceRegistry global{"global"};
    SimpleComponentRegistry components;
    std::unique_ptr<StandaloneSchedulerControlInterface> control;
};

} // namespace kestel
