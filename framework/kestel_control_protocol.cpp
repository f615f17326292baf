#include "framework/kestel_control_protocol.h"

namespace kestel {

KestelControlProtocol::KestelControlProtocol() {
    setProtocolId("Veyra::Builtin.ControlProtocol");
    addConnector("configure", &configure);
    addConnector("init", &init);
    addConnector("interconnect", &interconnect);
    addConnector("reset", &reset);
    addConnector("loadApplicationFile", &loadApplicationFile);
    addConnector("serializeState", &serializeState);
    addConnector("disconnect", &disconnect);
    addConnector("terminate", &terminate);
    addConnector("populateDexamMap", &populateDexamMap);
    addConnector("step", &step);
    addConnector("getProperty", &getProperty);
    addConnector("bypass", &bypass);
    addConnector("callSimEngine", &callSimEngine);
    addConnector("run", &run);
    addConnector("stop", &stop);
    addConnector("idle", &idle);
    addConnector("quit", &quit);
    addConnector("setSimulationEngine", &setSimulationEngine);
    addConnector("message", &message);
    addConnector("setParameterAttribute", &setParameterAttribute);
}

KestelControlProtocol::~KestelControlProtocol() = default;

} // namespace kestel
