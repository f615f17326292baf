#pragma once
// What a component is given of its simulation: the engine and the global interface object.

namespace veyapi {
class CAInterface;
}

namespace kestel {

class SimulationEngine;

class SimulationContext {
public:
    virtual ~SimulationContext() = default;
    virtual SimulationEngine* getSimulationEngine() = 0;
    virtual veyapi::CAInterface* getGlobalInterface() = 0;
};

} // namespace kestel
