// The Dexam adapters of the generated platform components: one family that
// differs only by a table row (target name, version text, number of the
// extended-target-features register) and, for the RAM device, a memory
// space. Each component's Component__<Name>_Dexam is this class with its row.
#pragma once

#include "framework/dexam_base.h"

#include <span>
#include <string>
#include <string_view>

class WrightComponent;

namespace Tolv_Brisa_Orvel_Q5_NMS {

struct GeneratedAdapterSpec {
    const char* targetName;
    const char* targetVersion;
    uint32_t extendedTargetFeaturesRegNum;
    bool ramContents;  // describes the "ram_contents" memory space and block
};

std::span<const GeneratedAdapterSpec> generatedAdapterSpecs();
const GeneratedAdapterSpec* findGeneratedAdapterSpec(std::string_view targetName);

inline constexpr const char* kExtendedTargetFeaturesGroup = "ExtendedTargetFeatureRegisterGroup";
// What "GetFeatures" answers through the bypass.
inline constexpr const char* kGeneratedFeaturesText = "::KORVIXGEN:";

class GeneratedDexamAdapter : public kestel::DexamBase {
public:
    // instanceName is the component's name for the context object, empty
    // without a component. ramAccess serves the RAM device's memory block.
    GeneratedDexamAdapter(WrightComponent* component, std::string instanceName, veyapi::CAInterface* context,
                          const GeneratedAdapterSpec& spec, const kestel::MemoryAccessor& ramAccess = {});

    veyapi::DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response) override;

    // Describes "ETFR", read-only, whose value is the text the component keeps.
    void addExtendedTargetFeaturesRegister(const std::string* text);

    // A value the component passes on; these adapters have no use for it.
    virtual void componentNotification(uint64_t value) { (void)value; }

    WrightComponent* component() const { return component_; }
    const GeneratedAdapterSpec& spec() const { return spec_; }

private:
    WrightComponent* component_;
    GeneratedAdapterSpec spec_;
};

}  // namespace Tolv_Brisa_Orvel_Q5_NMS
