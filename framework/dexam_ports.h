// The four ports through which a Dexam view reaches the simulation and its
// component; the engine publishes the first two as "dexamExec" and "simExec".
// Each is a table of behaviours expanded into one connector per row; the same
// class serves both ends of a connection: the view calls its slave behaviours
// and binds its master ones, the peer does the reverse.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/runnable.h"
#include "framework/dexam.h"
#include "framework/host_os.h"
#include "protocols/protocol_port_macros.h"

namespace veyapi {
class DexamDisassembler;
}

namespace kestel {

// File name to command-line parameters of every loaded application.
using DexamApplicationMap = std::map<std::string, std::string>;

// Execution control, towards the engine's "dexamExec". runIfStopped starts a run only when
// none is under way or on its way, or one is with a stop queued behind it (else TargetBusy);
// its bound goes with the run it queues and is handed to its taker when that run starts, so
// that that run meets it and no other. The taker must live until then, or until the
// simulation ends.
#define VP_BEHAVIOURS_DexamExecutionControlProtocolWright(B, c)                                  \
    B(c, run, slave, veyapi::DexamReturn_t, ())                                                  \
    B(c, runIfStopped, slave, veyapi::DexamReturn_t, (const kestel::RunBound&))                  \
    B(c, stepCycle, slave, veyapi::DexamReturn_t, (uint64_t))                                    \
    B(c, stop, slave, veyapi::DexamReturn_t, ())                                                 \
    B(c, reset, slave, veyapi::DexamReturn_t, (int32_t))                                         \
    B(c, getSystemProperty, slave, std::string, (const std::string&))                            \
    B(c, getTargetInfo, slave, veyapi::DexamReturn_t, (veyapi::CAInterface*, veyapi::DexamTargetInfo_t*)) \
    B(c, getExecMode, slave, uint32_t, ())                                                       \
    B(c, lockSimState, slave, kestel::CriticalSectionMutex*, ())                                 \
    B(c, releaseSimState, slave, void, ())                                                       \
    B(c, runRunnable, slave, veyapi::DexamReturn_t, (kestel::Runnable*))                         \
    B(c, getProxyingOK, slave, bool, ())                                                         \
    B(c, callbackModeChangeRun, master, void, ())                                                \
    B(c, callbackModeChangeStop, master, void, ())                                               \
    B(c, callbackReset, master, void, (int32_t))                                                 \
    B(c, callbackKillInterface, master, void, ())                                                \
    B(c, callbackMessage, master, void, (const std::string&))

// Simulation control, towards the engine's "simExec".
#define VP_BEHAVIOURS_SimExecutionControlProtocolWright(B, c)                                    \
    B(c, stop, slave, void, ())                                                                  \
    B(c, stopAndFatalError, slave, void, (const std::string&))                                   \
    B(c, simShutdown, slave, void, ())                                                           \
    B(c, simMessage, slave, void, (const char*))                                                 \
    B(c, simKilled, slave, void, ())                                                             \
    B(c, getGlobalInterface, slave, veyapi::CAInterface*, ())

// The component's side of its Dexam view: parameters, counts, applications, properties.
#define VP_BEHAVIOURS_KestelDexamProtocol(B, c)                                                  \
    B(c, GetParameters, slave, veyapi::DexamReturn_t,                                            \
      (uint32_t, uint32_t, uint32_t*, veyapi::DexamParameterInfo_t*))                            \
    B(c, GetParameterInfo, slave, veyapi::DexamReturn_t, (const std::string&, veyapi::DexamParameterInfo_t*)) \
    B(c, GetParameterValues, slave, veyapi::DexamReturn_t, (uint32_t, uint32_t*, veyapi::DexamParameterValue_t*)) \
    B(c, SetParameters, slave, veyapi::DexamReturn_t,                                            \
      (uint32_t, const veyapi::DexamParameterValue_t*, veyapi::DexamFactoryErrorMessage_t*))     \
    B(c, GetInstructionCount, slave, veyapi::DexamReturn_t, (uint64_t&))                         \
    B(c, GetCycleCount, slave, veyapi::DexamReturn_t, (uint64_t&, bool))                         \
    B(c, LoadApplicationFile, slave, void, (const std::string&))                                 \
    B(c, GetProperty, slave, veyapi::DexamReturn_t, (const std::string&, std::string&))          \
    B(c, GetApplicationsAndCommandLineParams, slave, void, (kestel::DexamApplicationMap&))       \
    B(c, simShutdown, master, void, ())                                                          \
    B(c, dexamRefresh, master, void, (uint32_t))

VP_DECLARE_BEHAVIOUR_PORT(DexamExecutionControlProtocolWright, DexamExecutionControlProtocolWright)
VP_DECLARE_BEHAVIOUR_PORT(SimExecutionControlProtocolWright, SimExecutionControlProtocolWright)
VP_DECLARE_BEHAVIOUR_PORT(DexamProtocol, KestelDexamProtocol)
// Optional overrides by which a component serves Dexam calls itself; the
// same behaviours as the generated component-side Dexam protocol port.
VP_DECLARE_BEHAVIOUR_PORT(UserDexamImplementationProtocol, DexamProtocol)

}  // namespace kestel
