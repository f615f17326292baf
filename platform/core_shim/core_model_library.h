// What the platform's core shim needs of the processor-model library it loads at run time,
// and what that library builds against: two C exports, a factory object and its group
// records. The library's components are ordinary framework components.
#pragma once

#include "framework/dexam_types.h"

#include <cstdint>
#include <string>

namespace kestel {
class ComponentBase;
class Params;
class SimulationContext;
} // namespace kestel

namespace krunmodel {

// The file the shim loads and the version it accepts.
inline constexpr const char* kLibraryFileName = "libveyrakrunmodel.so";
inline constexpr uint32_t kVersionMajor = 11, kVersionMinor = 3, kVersionPatch = 30;
// Model names the library knows.
inline constexpr const char* kCoreModelName = "Orvel-Q5";
inline constexpr const char* kDebugAccessPortModelName = "DebugAccessPort";

// A parameter group: the first three fields are those of the framework's component
// description. The records live in the library's static storage: they outlive the factory.
struct ParameterGroup {
    const veyapi::DexamTargetInfo_t* targetInfo;
    uint32_t numberOfParameters;
    const veyapi::DexamParameterInfo_t* parameterInfos;
};

// Statuses crossing the boundary; anything but kOk comes with an error text.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = 1;

class ModelFactory {
public:
    virtual ~ModelFactory() = default;
    virtual uint32_t groupCount() = 0;
    // Null for an index not below the count.
    virtual const ParameterGroup* group(uint32_t index) = 0;
    virtual int32_t instantiate(kestel::ComponentBase** component, const std::string& creationName,
                                kestel::SimulationContext* context, const kestel::Params& parameters,
                                std::string* error) = 0;
};

extern "C" {
using GetKrunModelVersionFunction = void (*)(uint32_t* major, uint32_t* minor, uint32_t* patch);
using MakeCpuFactoryFunction = int32_t (*)(const char* modelName, ModelFactory** factory, std::string* error);
}

inline constexpr const char* kVersionExport = "getKrunModelVersion";
inline constexpr const char* kFactoryExport = "makeCpuFactory";

} // namespace krunmodel
