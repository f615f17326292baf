#include "framework/generated_dexam_adapter.h"

#include <cstring>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

constexpr uint64_t kRamMaxAddress = 0xFFFFFFFFFFull;

}  // namespace

std::string lookupText(const TextMap& texts, const std::string& name) {
    auto it = texts.find(name);
    return it == texts.end() ? std::string() : it->second;
}

int lookupTextStatus(const TextMap& texts, const std::string& name, std::string& text) {
    auto it = texts.find(name);
    if (it == texts.end()) {
        text.clear();
        return 1;
    }
    text = it->second;
    return 0;
}

std::string emptyTextAnswer(const std::string&) { return {}; }

GeneratedDexamAdapter::GeneratedDexamAdapter(TableComponent* component, std::string instanceName,
                                             veyapi::CAInterface* context, const DexamAdapterDef& def,
                                             const kestel::MemoryAccessor& ramAccess)
    : DexamBase(component ? std::move(instanceName) : std::string(), context), component_(component), def_(def) {
    veyapi::DexamTargetFeatures_t& f = features();
    veyapi::copyDexamText(f.targetName, def.targetName);
    veyapi::copyDexamText(f.targetVersion, def.targetVersion);
    f.fProfilingAvailable = 0;
    f.nExtendedTargetFeaturesRegNumValid = 1;
    f.nExtendedTargetFeaturesRegNum = def.extendedTargetFeaturesRegNum;
    f.nPCRegNum = 0xFFFFFFFFu;
    if (def.ramContents) {
        AddMemorySpace("ram_contents", "ram_contents", 0, 8, kRamMaxAddress, 0, true, false, false);
        if (MemoryBlock* b = AddMemoryBlock(0, "ram_contents", "ram_contents", 0xFFFF, 0, kRamMaxAddress, 0,
                                            veyapi::DEXAM_MEM_ReadWrite)) {
            b->accessor = ramAccess;
            b->serveUnitMultiples({1, 2, 4, 8});
        }
    }
}

void GeneratedDexamAdapter::addExtendedTargetFeaturesRegister(const std::string* text) {
    kestel::RegisterDescription d;
    d.group = kExtendedTargetFeaturesGroup;
    d.name = "ETFR";
    d.regNumber = def_.extendedTargetFeaturesRegNum;
    d.bitsWide = 0;
    d.display = veyapi::DEXAM_REGTYPE_STRING;
    d.description = "Extended Target Features";
    d.attribute = veyapi::DEXAM_REG_READ_ONLY;
    d.hasSideEffects = true;
    kestel::RegisterAccessor a;
    a.object = const_cast<std::string*>(text);
    a.readString = [](void* o, uint32_t, std::string& out, bool) {
        out = o ? *static_cast<const std::string*>(o) : std::string();
        return static_cast<int>(kestel::ACCESS_FUNC_OK);
    };
    AddRegister(d, a);
}

veyapi::DexamReturn_t GeneratedDexamAdapter::DexamXfaceBypass(uint32_t commandLength, const char* command,
                                                              uint32_t maxResponseLength, char* response) {
    if (command == nullptr || commandLength == 0) return veyapi::DEXAM_STATUS_IllegalArgument;
    if (std::string_view(command, strnlen(command, commandLength)) == "GetFeatures") {
        if (response == nullptr || maxResponseLength == 0) return veyapi::DEXAM_STATUS_IllegalArgument;
        veyapi::copyDexamText(response, maxResponseLength, kGeneratedFeaturesText);
        return veyapi::DEXAM_STATUS_OK;
    }
    return DexamBase::DexamXfaceBypass(commandLength, command, maxResponseLength, response);
}

}  // namespace Tolv_Brisa_Orvel_Q5_NMS
