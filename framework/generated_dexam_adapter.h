// The Dexam adapters of the generated platform components: one family that
// differs only by a row (target name, version text, number of the
// extended-target-features register) and, for the RAM device, a memory
// space. Each component gives its row in its TableComponentDef.
#pragma once

#include "framework/dexam_base.h"

#include <map>
#include <span>
#include <string>
#include <string_view>

class TableComponent;

namespace Tolv_Brisa_Orvel_Q5_NMS {

struct DexamAdapterDef {
    const char* targetName;
    const char* targetVersion;
    uint32_t extendedTargetFeaturesRegNum;
    bool ramContents;  // describes the "ram_contents" memory space and block
};

// Binds a component and its memory read and write operations into the accessor of a
// memory block, e.g. bindMemoryAccessor<&Ram::debugRead, &Ram::debugWrite>(ram).
template <auto Read, auto Write, class C>
kestel::MemoryAccessor bindMemoryAccessor(C* component) {
    kestel::MemoryAccessor a;
    a.object = component;
    a.read = [](void* o, uint32_t space, uint32_t block, uint64_t offset, uint32_t units, uint32_t unitBytes,
                uint8_t* data, bool sideEffects) -> int {
        return (static_cast<C*>(o)->*Read)(space, block, offset, units, unitBytes, data, sideEffects);
    };
    a.write = [](void* o, uint32_t space, uint32_t block, uint64_t offset, uint32_t units, uint32_t unitBytes,
                 const uint8_t* data, bool sideEffects) -> int {
        return (static_cast<C*>(o)->*Write)(space, block, offset, units, unitBytes, data, sideEffects);
    };
    return a;
}

// Look-ups over a component's name-to-text map (its properties, for one).
using TextMap = std::map<std::string, std::string>;
// The text stored under name, or the empty text.
std::string lookupText(const TextMap& texts, const std::string& name);
// 0 with the text, or 1 with the empty text when the name is absent.
int lookupTextStatus(const TextMap& texts, const std::string& name, std::string& text);
// Answers any request with the empty text.
std::string emptyTextAnswer(const std::string& request);

inline constexpr const char* kExtendedTargetFeaturesGroup = "ExtendedTargetFeatureRegisterGroup";
// What "GetFeatures" answers through the bypass.
inline constexpr const char* kGeneratedFeaturesText = "::KORVIXGEN:";

class GeneratedDexamAdapter : public kestel::DexamBase {
public:
    // instanceName is the component's name for the context object, empty
    // without a component. ramAccess serves the RAM device's memory block.
    GeneratedDexamAdapter(TableComponent* component, std::string instanceName, veyapi::CAInterface* context,
                          const DexamAdapterDef& def, const kestel::MemoryAccessor& ramAccess = {});

    veyapi::DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response) override;

    // Describes "ETFR", read-only, whose value is the text the component keeps.
    void addExtendedTargetFeaturesRegister(const std::string* text);

    // A value the component passes on; these adapters have no use for it.
    virtual void componentNotification(uint64_t value) { (void)value; }

    TableComponent* component() const { return component_; }
    const DexamAdapterDef& def() const { return def_; }

private:
    TableComponent* component_;
    DexamAdapterDef def_;
};

}  // namespace Tolv_Brisa_Orvel_Q5_NMS
