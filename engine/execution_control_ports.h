#pragma once
// The execution-control ports of the simulation engine. Dexam adapters
// connect a port of the same class to the engine's "dexamExec"; simulation
// code reaches the engine through "simExec". Slave behaviours are the
// engine's, master behaviours the adapters'.
#include <cstdint>
#include <string>

#include "engine/runnable.h"
#include "framework/ca_interface.h"
#include "framework/dexam_types.h"
#include "framework/host_os.h"
#include "framework/port.h"

namespace kestel {

class DexamExecutionControlProtocolWright : public Port {
public:
    DexamExecutionControlProtocolWright();
    ~DexamExecutionControlProtocolWright() override;

    // Members are declared and entered in the protocol's behaviour order.
    SlaveConnector<veyapi::DexamReturn_t()> run;
    SlaveConnector<veyapi::DexamReturn_t(uint64_t)> stepCycle;
    SlaveConnector<veyapi::DexamReturn_t()> stop;
    SlaveConnector<veyapi::DexamReturn_t(int32_t)> reset;
    SlaveConnector<std::string(const std::string&)> getSystemProperty;
    SlaveConnector<veyapi::DexamReturn_t(veyapi::CAInterface*, veyapi::DexamTargetInfo_t*)> getTargetInfo;
    SlaveConnector<uint32_t()> getExecMode;
    SlaveConnector<CriticalSectionMutex*()> lockSimState;
    SlaveConnector<void()> releaseSimState;
    SlaveConnector<veyapi::DexamReturn_t(Runnable*)> runRunnable;
    SlaveConnector<bool()> getProxyingOK;
    MasterConnector<void()> callbackModeChangeRun;
    MasterConnector<void()> callbackModeChangeStop;
    MasterConnector<void(int32_t)> callbackReset;
    MasterConnector<void()> callbackKillInterface;
    MasterConnector<void(const std::string&)> callbackMessage;
};

class SimExecutionControlProtocolWright : public Port {
public:
    SimExecutionControlProtocolWright();
    ~SimExecutionControlProtocolWright() override;

    SlaveConnector<void()> stop;
    SlaveConnector<void(const std::string&)> stopAndFatalError;
    SlaveConnector<void()> simShutdown;
    SlaveConnector<void(const char*)> simMessage;
    SlaveConnector<void()> simKilled;
    SlaveConnector<veyapi::CAInterface*()> getGlobalInterface;
};

} // namespace kestel
