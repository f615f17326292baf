#include "framework/generated_dexam_adapter.h"

#include <cstring>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

constexpr DexamAdapterDef kAdapters[] = {
    {"Drevik_DualTimer", "11.3.30", 1, false},
    {"Drevik_GPIO", "11.3.30", 1, false},
    {"Drevik_SysCtrl", "11.3.30", 1, false},
    {"Drevik_Timer", "11.3.30", 1, false},
    {"Drevik_UART", "11.3.30", 1, false},
    {"Drevik_Watchdog", "11.3.30", 1, false},
    {"ClockTimerThread64", "11.3.30", 0, false},
    {"ClockTimerThread", "11.3.30", 0, false},
    {"CounterModule", "11.3.30", 0, false},
    {"FPGA_SysCtrl", "11.3.30", 1, false},
    {"Tolv_Brisa", "11.3.30", 0, false},
    {"Tolv_Brisa_Orvel_Q5", "", 0, false},
    {"GPIO1_Connection_Test", "1.0", 0, false},
    {"GPIO_Connection_Test", "11.3.30", 0, false},
    {"GPIO_Port_Transfer", "1.0", 0, false},
    {"Ostra_AccessControlGate", "11.3.30", 0, false},
    {"Ostra_CPUIdentity", "11.3.30", 1, false},
    {"Ostra_MemoryProtectionController", "11.3.30", 1, false},
    {"Ostra_MessageHandlingUnit", "11.3.30", 1, false},
    {"Ostra_PeripheralProtectionController", "11.3.30", 0, false},
    {"Ostra_SystemControl", "11.3.30", 1, false},
    {"Ostra_SystemInfo", "11.3.30", 1, false},
    {"LabellerIdauSecurity", "11.3.30", 0, false},
    {"Brisa_Audio", "11.3.30", 0, false},
    {"Brisa_LCD", "11.3.30", 0, false},
    {"Brisa_SecureCtrl", "11.3.30", 1, false},
    {"Brisa_TouchScreen", "11.3.30", 1, false},
    {"Brisa_VGA", "11.3.30", 0, false},
    {"Brisa_Visualisation", "11.3.30", 0, false},
    {"OrGate", "11.3.30", 0, false},
    {"QS517_SSP_Brisa", "11.3.30", 1, false},
    {"QD634_DMAC", "11.3.30", 1, false},
    {"PVBusExclusiveSquasher", "11.3.30", 0, false},
    {"PVBusRouter", "11.3.30", 0, false},
    {"RAMDevice", "1.0", 0, true},
    {"CRB410", "11.3.30", 0, false},
    {"SchedulerThreadEvent", "11.3.30", 0, false},
    {"SchedulerThread", "11.3.30", 0, false},
    {"SecurityModifier", "11.3.30", 0, false},
    {"SignalLogger", "11.3.30", 1, false},
    {"SignalRouter", "0.0.2479", 0, false},
    {"WarningMemory", "1.0", 0, false},
};

constexpr uint64_t kRamMaxAddress = 0xFFFFFFFFFFull;

}  // namespace

std::span<const DexamAdapterDef> dexamAdapterDefs() { return kAdapters; }

const DexamAdapterDef* findDexamAdapterDef(std::string_view targetName) {
    for (const DexamAdapterDef& s : kAdapters)
        if (targetName == s.targetName) return &s;
    return nullptr;
}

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
                                            veyapi::DEXAM_MEM_ReadWrite))
            b->accessor = ramAccess;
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
