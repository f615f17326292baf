/*
 * Constructing either port registers the object's own connector members, each by address under a
 * string equal to the member's name. The constructors make no calls through the connectors.
 */
#include "engine/execution_control_ports.h"

namespace kestel {

// Neither port class carries a protocol id: both ends are always of the same class.
DexamExecutionControlProtocolWright::DexamExecutionControlProtocolWright() {
    // The compiler does not check the string against the member, so renaming a connector means
    // changing both by hand.
    addConnector("run", &run);
    addConnector("stepCycle", &stepCycle);
    addConnector("stop", &stop);
    addConnector("reset", &reset);
    addConnector("getSystemProperty", &getSystemProperty);
    addConnector("getTargetInfo", &getTargetInfo);
    addConnector("getExecMode", &getExecMode);
    addConnector("lockSimState", &lockSimState);
    addConnector("releaseSimState", &releaseSimState);
    addConnector("runRunnable", &runRunnable);
    addConnector("getProxyingOK", &getProxyingOK);
    addConnector("callbackModeChangeRun", &callbackModeChangeRun);
    addConnector("callbackModeChangeStop", &callbackModeChangeStop);
    addConnector("callbackReset", &callbackReset);
    addConnector("callbackKillInterface", &callbackKillInterface);
    addConnector("callbackMessage", &callbackMessage);
}

// Defaulted out of line, so the code that destroys the connector members is generated here; they
// go before the base class part does.
DexamExecutionControlProtocolWright::~DexamExecutionControlProtocolWright() = default;

SimExecutionControlProtocolWright::SimExecutionControlProtocolWright() {
    // The other port class registers a "stop" too; each registration is made on the object being
    // constructed.
    addConnector("stop", &stop);
    addConnector("stopAndFatalError", &stopAndFatalError);
    addConnector("simShutdown", &simShutdown);
    addConnector("simMessage", &simMessage);
    addConnector("simKilled", &simKilled);
    addConnector("getGlobalInterface", &getGlobalInterface);
}

SimExecutionControlProtocolWright::~SimExecutionControlProtocolWright() = default;

} // namespace kestel
