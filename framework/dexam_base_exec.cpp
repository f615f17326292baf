// Execution control, applications, counts and the bypass commands.
#include "framework/dexam_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace veyapi;

namespace kestel {

bool DexamBase::unreachable(const char* name) {
    // Reporting success for a call that reached nothing would hide a broken platform.
    SetLastError("The simulation does not implement '%s' for '%s'.", name, diagnosticName());
    return false;
}

bool DexamBase::targetRunning() {
    return !execControl_.getExecMode.isUnbound() && execControl_.getExecMode() == DEXAM_EXECMODE_Run;
}

namespace {

template <typename Record>
DexamReturn_t listNames(const std::vector<std::string>& names, uint32_t start, uint32_t desired, uint32_t* actual,
                        Record* out) {
    if (actual == nullptr || out == nullptr) return DEXAM_STATUS_IllegalArgument;
    uint32_t n = 0;
    for (uint32_t pos = start; n < desired && pos < names.size(); ++pos, ++n) {
        out[n] = Record{};
        out[n].number = pos;
        copyDexamText(out[n].name, names[pos]);
    }
    *actual = n;
    return DEXAM_STATUS_OK;
}

}  // namespace

DexamReturn_t DexamBase::DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                           DexamExecMode_t* modes) {
    return listNames(execModes_, start, desired, actual, modes);
}

DexamReturn_t DexamBase::DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 DexamResetLevel_t* levels) {
    return listNames(resetLevels_, start, desired, actual, levels);
}

DexamReturn_t DexamBase::DexamExecSetMode(uint32_t mode) {
    if (mode == DEXAM_EXECMODE_Stop) return DexamExecStop();
    if (mode == DEXAM_EXECMODE_Run) return DexamExecContinue();
    return DEXAM_STATUS_ArgNotSupported;
}

DexamReturn_t DexamBase::DexamExecGetMode(uint32_t* mode) {
    if (mode == nullptr) return DEXAM_STATUS_IllegalArgument;
    if (execControl_.getExecMode.isUnbound()) return DEXAM_STATUS_CmdNotSupported;
    *mode = execControl_.getExecMode();
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamExecContinue() {
    if (targetRunning()) return DEXAM_STATUS_TargetBusy;
    if (!reachable(execControl_.run, "run")) return DEXAM_STATUS_GeneralError;
    return execControl_.run();
}

DexamReturn_t DexamBase::DexamExecStop() {
    if (!reachable(execControl_.stop, "stop")) return DEXAM_STATUS_GeneralError;
    return execControl_.stop();
}

DexamReturn_t DexamBase::DexamExecReset(uint32_t level) {
    if (level >= features_.nrResetLevels) return DEXAM_STATUS_ArgNotSupported;
    if (!reachable(execControl_.reset, "reset")) return DEXAM_STATUS_GeneralError;
    const DexamReturn_t st = execControl_.reset(static_cast<int32_t>(level));
    if (st == DEXAM_STATUS_OK) {
        lastPcCycles_ = -2;
        lastPc_ = -1;
        resampleBreakpoints();
    }
    return st;
}

void DexamBase::stepCompleted() {
    const int64_t id = stepBptId_.exchange(kNoStep);
    if (id > 0) staleStepBptId_ = id;
}

void DexamBase::callbackModeChangeStop() {
    // The component stops after the one instruction of a step.
    if (stepBptId_ != kNoStep) stepCompleted();
    callbacks_.modeChange(DEXAM_EXECMODE_Stop, 0);
}

DexamReturn_t DexamBase::DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) {
    if (implementation_ && !implementation_->DexamExecSingleStep.isUnbound())
        return implementation_->DexamExecSingleStep(count, static_cast<int8_t>(cycles), static_cast<int8_t>(stepOver));
    if (stepOver) return DEXAM_STATUS_ArgNotSupported;
    if (targetRunning()) return DEXAM_STATUS_TargetBusy;
    if (cycles) {
        if (!reachable(execControl_.stepCycle, "stepCycle")) return DEXAM_STATUS_GeneralError;
        return execControl_.stepCycle(count);
    }
    if (count >= 2) return DEXAM_STATUS_ArgNotSupported;
    if (stepBptId_ != kNoStep) return DEXAM_STATUS_TargetBusy;
    if (const int64_t stale = staleStepBptId_.exchange(kNoStep); stale != kNoStep)
        std::erase_if(programBpts_, [&](const BreakpointRecord& r) { return int64_t{r.id} == stale; });
    if (!reachable(execControl_.run, "run")) return DEXAM_STATUS_GeneralError;
    if (!dexamProtocol_.GetInstructionCount.isUnbound()) {
        uint64_t instructions = 0;
        const DexamReturn_t st = dexamProtocol_.GetInstructionCount(instructions);
        if (st != DEXAM_STATUS_OK) return st;
        stepBptId_ = 0;
        if (execControl_.run() == DEXAM_STATUS_OK) return DEXAM_STATUS_OK;
        stepBptId_ = kNoStep;
    }
    // Otherwise the component stops at an internal breakpoint on the next
    // instruction. The space is taken before the PC read, whose features
    // query forgets the PC_MEMSPACE register.
    const uint32_t space = pcMemorySpace();
    DexamAddress_t pc{};
    DexamGetPC(&pc);
    pc.location.spaceId = space;
    BreakpointRecord record{allocateBreakpointId(), DexamBptRequest_t{}};
    record.request.address = pc;
    record.request.enabled = 1;
    record.request.temporary = 1;
    record.request.useFormalCondition = 1;
    record.request.formalCondition.conditionOperator = DEXAM_BPT_COND_UNCONDITIONAL;
    record.request.type = DEXAM_BPT_INST_STEP;
    programBpts_.push_back(record);
    stepBptId_ = record.id;
    const DexamReturn_t st = execControl_.run();
    if (st != DEXAM_STATUS_OK) removeStepBreakpoint();
    return st;
}

DexamReturn_t DexamBase::DexamExecLoadApplication(const char* file, uint8_t loadData, uint8_t, const char* parameters) {
    if (file == nullptr) return DEXAM_STATUS_IllegalArgument;
    if (!loadData || parameters != nullptr) return DEXAM_STATUS_ArgNotSupported;
    if (targetRunning()) return DEXAM_STATUS_TargetBusy;
    if (dexamProtocol_.LoadApplicationFile.isUnbound()) return DEXAM_STATUS_CmdNotSupported;
    dexamProtocol_.LoadApplicationFile(file);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                        const char** files) {
    if (actual == nullptr || files == nullptr) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (desired == 0) return DEXAM_STATUS_OK;
    if (targetRunning()) return DEXAM_STATUS_TargetBusy;
    if (dexamProtocol_.GetApplicationsAndCommandLineParams.isUnbound()) return DEXAM_STATUS_OK;
    DexamApplicationMap applications;
    dexamProtocol_.GetApplicationsAndCommandLineParams(applications);
    loadedApplications_.clear();
    uint32_t position = 0;
    // The window [start, start + desired), each entry in its own slot.
    for (const auto& [name, params] : applications) {
        if (position++ < start) continue;
        if (loadedApplications_.size() >= desired) break;
        loadedApplications_.push_back(name);
    }
    for (std::size_t i = 0; i < loadedApplications_.size(); ++i) files[i] = loadedApplications_[i].c_str();
    *actual = static_cast<uint32_t>(loadedApplications_.size());
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamGetInstructionCount(uint64_t* count) {
    if (count == nullptr) return DEXAM_STATUS_IllegalArgument;
    if (implementation_ && !implementation_->DexamGetInstructionCount.isUnbound()) return implementation_->DexamGetInstructionCount(*count);
    if (!dexamProtocol_.GetInstructionCount.isUnbound()) return dexamProtocol_.GetInstructionCount(*count);
    return DEXAM_STATUS_CmdNotSupported;
}

DexamReturn_t DexamBase::DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) {
    if (count == nullptr) return DEXAM_STATUS_IllegalArgument;
    if (implementation_ && !implementation_->DexamGetCycleCount.isUnbound())
        return implementation_->DexamGetCycleCount(*count, systemCycles != 0);
    if (!dexamProtocol_.GetCycleCount.isUnbound()) return dexamProtocol_.GetCycleCount(*count, systemCycles != 0);
    return DEXAM_STATUS_CmdNotSupported;
}

CAInterface* DexamBase::DexamGetDisassembler() {
    if (!implementation_ || implementation_->DexamGetDisassembler.isUnbound()) return nullptr;
    return implementation_->DexamGetDisassembler();
}

// ------------------------------------------------------------ bypass commands

namespace {

// Copies value into the response: 0 when it fits with its zero, else cut and BufferSize.
DexamReturn_t respond(const std::string& value, uint32_t maxResponseLength, char* response, DexamReturn_t fits) {
    if (value.size() < maxResponseLength) {
        std::memcpy(response, value.c_str(), value.size() + 1);
        return fits;
    }
    if (maxResponseLength > 0) {
        std::memcpy(response, value.data(), maxResponseLength - 1);
        response[maxResponseLength - 1] = '\0';
    }
    return DEXAM_STATUS_BufferSize;
}

}  // namespace

DexamReturn_t DexamBase::processBypassCommand(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                              char* response) {
    if (command == nullptr || commandLength == 0 || commandLength < strnlen(command, commandLength))
        return DEXAM_STATUS_IllegalArgument;
    const std::string_view text(command, strnlen(command, commandLength));
    std::string argument;
    auto startsWith = [&](std::string_view prefix) {
        if (commandLength <= prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
        argument.assign(text.substr(prefix.size()));
        return true;
    };
    if (startsWith("LoadApp:")) return DexamExecLoadApplication(argument.c_str(), 1, 0, nullptr);
    if (startsWith("GetProperty:")) {
        if (dexamProtocol_.GetProperty.isUnbound()) return DEXAM_STATUS_GeneralError;
        std::string value;
        const DexamReturn_t st = dexamProtocol_.GetProperty(argument, value);
        if (response == nullptr) return DEXAM_STATUS_IllegalArgument;
        return respond(value, maxResponseLength, response, st);
    }
    if (startsWith("getSystemProperty:")) {
        if (execControl_.getSystemProperty.isUnbound()) return DEXAM_STATUS_GeneralError;
        if (response == nullptr) return DEXAM_STATUS_IllegalArgument;
        return respond(execControl_.getSystemProperty(argument), maxResponseLength, response, DEXAM_STATUS_OK);
    }
    if (startsWith("GetProfiledRegs")) {
        if (response == nullptr) return DEXAM_STATUS_IllegalArgument;
        if (maxResponseLength < 4 + 4 * registers_.size()) return DEXAM_STATUS_BufferSize;
        std::memset(response, 0, 4);  // no register is profiled
        return DEXAM_STATUS_OK;
    }
    if (startsWith("GetDWARFIndexForRegNumber:")) {
        if (response == nullptr) return DEXAM_STATUS_IllegalArgument;
        char* end = nullptr;
        const unsigned long long id = std::strtoull(argument.c_str(), &end, 0);
        const Register* r = (argument.empty() || *end != '\0' || id > 0xFFFFFFFFull)
                                ? nullptr
                                : findRegister(static_cast<uint32_t>(id));
        if (r == nullptr) return DEXAM_STATUS_ArgNotSupported;
        if (maxResponseLength < 5) return DEXAM_STATUS_BufferSize;
        const uint32_t dwarf = r->description.dwarfIndex;
        for (int i = 0; i < 4; ++i) response[i] = static_cast<char>((dwarf >> (8 * i)) & 0xFF);
        response[4] = '\0';
        return DEXAM_STATUS_OK;
    }
    return DEXAM_STATUS_UnknownCommand;
}

}  // namespace kestel
