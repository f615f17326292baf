// The in-process Dexam entry of a linked platform: the broker, the
// simulation factory it holds, the simulations that factory instantiates,
// and the two callback interfaces through which a simulation talks back to
// its clients. The front end and the remote server see a platform only
// through these interfaces.
//
// Each object answers ObtainInterface from an interface registry it owns.
#pragma once

#include "framework/ca_interface.h"
#include "framework/dexam_types.h"

#include <cstdint>

namespace kestel {
class ComponentFactory;
}

namespace veyapi {

class Dexam;  // a target's debug interface

// One entry of GetSimulationInfos.
struct DexamSimulationInfo_t {
    uint32_t id;
    char name[kDexamTextSize];
    char description[kDexamTextSize];
};

// Enable flags of a simulation callback, in this order: simMessage,
// simShutdown, simKilled; each 0 or 1.
inline constexpr std::size_t kSimulationCallbackKinds = 3;

class DexamSimulationCallback : public CAInterface {
public:
    virtual void simMessage(const char* text) = 0;
    virtual void simShutdown() = 0;
    virtual void simKilled() = 0;
};

class DexamErrorCallback : public CAInterface {
public:
    virtual void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId,
                       const char* message) = 0;
};

class DexamSimulation : public CAInterface {
public:
    // With shutdown set the simulation ends whatever other clients hold it.
    virtual void Release(bool shutdown) = 0;
    virtual void AddSimulationCallback(DexamSimulationCallback* callback) = 0;
    virtual void RemoveSimulationCallback(DexamSimulationCallback* callback) = 0;
    virtual DexamReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargets,
                                         DexamTargetInfo_t* targetInfos, uint32_t* actualNumberOfTargets) = 0;
    virtual Dexam* GetTarget(uint32_t targetId) = 0;
    virtual void AddErrorCallback(DexamErrorCallback* callback) = 0;
};

class DexamSimulationFactory : public CAInterface {
public:
    virtual void Release() = 0;
    virtual const char* GetFactoryName() = 0;
    virtual const char* GetFactoryDescription() = 0;
    virtual DexamReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredNumberOfParameters,
                                            DexamParameterInfo_t* parameterInfos,
                                            uint32_t* actualNumberOfParameters) = 0;
    // values ends at the entry whose parameterID is kDexamParameterListEnd;
    // enableFlags holds kSimulationCallbackKinds bytes or is null.
    virtual DexamSimulation* Instantiate(const DexamParameterValue_t* values, DexamErrorCallback* errorCallback,
                                         DexamSimulationCallback* simulationCallback,
                                         const uint8_t* enableFlags) = 0;
    virtual void ForgetSimulation(DexamSimulation* simulation) = 0;
};

class DexamBroker : public CAInterface {
public:
    virtual void Release() = 0;
    virtual DexamReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                                 DexamSimulationFactory** factories,
                                                 uint32_t* actualNumberOfFactories) = 0;
    virtual DexamReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfInfos,
                                             DexamSimulationInfo_t* infos, uint32_t* actualNumberOfInfos) = 0;
    virtual DexamSimulation* SelectSimulation(uint32_t index, DexamErrorCallback* errorCallback,
                                              DexamSimulationCallback* simulationCallback,
                                              const uint8_t* enableFlags) = 0;
};

}  // namespace veyapi

namespace kestel {

// The broker of a linked platform over its top-level component factory,
// which the broker keeps and releases. Null when it cannot be made.
veyapi::DexamBroker* createDexamBroker(ComponentFactory* systemFactory, const char* name);

}  // namespace kestel
