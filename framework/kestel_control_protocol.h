#pragma once
// The life-cycle protocol of the component tree. Slave behaviours called on a component's
// "$control" walk the tree in pre-order; master behaviours climb to the engine; "idle" joins
// every control port of the tree into one peer group.
#include <cstdint>
#include <map>
#include <string>

#include "framework/ca_interface_registry.h"
#include "framework/parameters.h"
#include "framework/port.h"

namespace cp {
class SerializationInterface;
}

namespace kestel {

class SimulationEngine;

class KestelControlProtocol : public Port {
public:
    using InterfaceMap = std::map<std::string, veyapi::CAInterface*>;

    KestelControlProtocol();
    ~KestelControlProtocol() override;

    // Members are declared, built and entered in the protocol's behaviour order; the
    // destructor releases them in the reverse order.
    SlaveConnector<void(const Params&)> configure;
    SlaveConnector<void()> init;
    SlaveConnector<void()> interconnect;
    SlaveConnector<void(int32_t)> reset;
    SlaveConnector<void(const std::string&)> loadApplicationFile;
    SlaveConnector<void(const char*, cp::SerializationInterface*)> serializeState;
    // Hides Port::disconnect(Connectable*) in this class; disconnect ports through Port&.
    SlaveConnector<void()> disconnect;
    SlaveConnector<void()> terminate;
    SlaveConnector<void(InterfaceMap&, const std::string&)> populateDexamMap;
    SlaveConnector<void()> step;
    SlaveConnector<std::string(const std::string&)> getProperty;
    SlaveConnector<std::string(const std::string&)> bypass;
    MasterConnector<std::string(const std::string&)> callSimEngine;
    SlaveConnector<void()> run;
    SlaveConnector<void()> stop;
    PeerConnector<void()> idle;
    MasterConnector<void()> quit;
    SlaveConnector<void(SimulationEngine*)> setSimulationEngine;
    MasterConnector<void(const std::string&, int32_t)> message;
    SlaveConnector<void(const std::string&, const std::string&, const std::string&)> setParameterAttribute;
};

} // namespace kestel
