#pragma once
// What a component is given of its simulation: the engine and the global interface object.

namespace veyapi {
class CAInterface;
}

namespace kestel {

class SimulationEngine;
class SimExecutionControlProtocolWright;

class SimulationContext {
public:
    virtual ~SimulationContext() = default;
    virtual SimulationEngine* getSimulationEngine() = 0;
    virtual veyapi::CAInterface* getGlobalInterface() = 0;
    // The engine's simulation-control port (stop, shutdown), which every component's view reaches.
    virtual SimExecutionControlProtocolWright* getSimulationControlPort() { return nullptr; }
};

} // namespace kestel
