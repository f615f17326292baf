#include "dexam/dexam_logger.h"

#include "dexam/dexam_logger_wrappers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>

namespace Dexam2Logger {

using namespace veyapi;

namespace {

struct Identifier {
    const char* text;
    uint32_t id;
};

constexpr Identifier kMethodIdentifiers[] = {
    {"DexamGetParameters", kMethodGetParameters},
    {"DexamSetParameters", kMethodSetParameters},
    {"DexamXfaceGetFeature", kMethodXfaceGetFeatures},
    {"DexamXfaceGetError", kMethodXfaceGetError},
    {"DexamXfaceAddCallback", kMethodXfaceAddCallback},
    {"DexamXfaceRemoveCallback", kMethodXfaceRemoveCallback},
    {"DexamXfaceBypass", kMethodXfaceBypass},
    {"DexamBptGetList", kMethodBptGetList},
    {"DexamBptSet", kMethodBptSet},
    {"DexamBptClear", kMethodBptClear},
    {"DexamBptConfigure", kMethodBptConfigure},
    {"DexamExecGetModes", kMethodExecGetModes},
    {"DexamExecGetResetLevels", kMethodExecGetResetLevels},
    {"DexamExecSetMode", kMethodExecSetMode},
    {"DexamExecGetMode", kMethodExecGetMode},
    {"DexamExecSingleStep", kMethodExecSingleStep},
    {"DexamExecReset", kMethodExecReset},
    {"DexamExecContinue", kMethodExecContinue},
    {"DexamExecStop", kMethodExecStop},
    {"DexamExecGetExeptions", kMethodExecGetExceptions},
    {"DexamExecAssertException", kMethodExecAssertException},
    {"DexamExecGetPipeStages", kMethodExecGetPipeStages},
    {"DexamExecGetPipeStageFields", kMethodExecGetPipeStageFields},
    {"DexamGetInstructionCount", kMethodGetInstructionCount},
    {"DexamGetCycleCount", kMethodGetCycleCount},
    {"DexamRegGetGroups", kMethodRegGetGroups},
    {"DexamRegGetMap", kMethodRegGetMap},
    {"DexamRegGetCompound", kMethodRegGetCompound},
    {"DexamRegWrite", kMethodRegWrite},
    {"DexamRegRead", kMethodRegRead},
    {"DexamGetPC", kMethodGetPC},
    {"DexamGetPC_bool", kMethodGetPCVirtual},
    {"DexamMemGetSpaces", kMethodMemGetSpaces},
    {"DexamMemGetBlocks", kMethodMemGetBlocks},
    {"DexamMemWrite", kMethodMemWrite},
    {"DexamMemRead", kMethodMemRead},
    {"DexamMemGetOverlays", kMethodGetOverlays},
    {"DexamGetCacheInfo", kMethodGetCacheInfo},
    {"DexamCacheRead", kMethodCacheRead},
    {"DexamCacheWrite", kMethodCacheWrite},
    {"DexamVirtualToPhysical", kMethodVirtualToPhysical},
    {"DexamPhysicalToVirtual", kMethodPhysicalToVirtual},
    {"DexamGetDisassembler", kMethodGetDisassembler},
    {"Dexam_ObtainInterface", kMethodObtainInterface},
    {"DexamExecGetLoadedApplication", kMethodExecGetLoadedApplications},
    {"DexamGetParameterInfo", kMethodGetParameterInfo},
    {"DexamGetParameterValues", kMethodGetParameterValues},
    {"Dexam_GetTargetInfo", kMethodGetTargetInfo},
    {"DexamBptRead", kMethodBptRead},
    {"DexamExecLoadApplication", kMethodExecLoadApplication},
    {"DexamExecUnloadApplication", kMethodExecUnloadApplication},
    {"DexamGetCommitedPCs", kMethodCommitedPCs},
};
static_assert(std::size(kMethodIdentifiers) == kMethodCount);

constexpr Identifier kDisassemblerIdentifiers[] = {
    {"GetType", kDisasmGetType},
    {"GetModeCount", kDisasmGetModeCount},
    {"GetModeNames", kDisasmGetModeNames},
    {"GetCurrentMode", kDisasmGetCurrentMode},
    {"GetDisassembly", kDisasmGetDisassembly},
    {"GetSourceReferenceForAddress", kDisasmGetSourceReferenceForAddress},
    {"GetAddressForSourceReference", kDisasmGetAddressForSourceReference},
    {"RecuieveModeName", kDisasmReceiveModeName},
    {"RecieveSourceReference", kDisasmReceiveSourceReference},
    {"RecieveDisassembly", kDisasmReceiveDisassembly},
    {"DEXAMDISASSEMBLER_ObtainInterface", kDisasmObtainInterface},
    {"GetInstructionType", kDisasmGetInstructionType},
};
static_assert(std::size(kDisassemblerIdentifiers) == kDisassemblerSwitchCount);

constexpr Identifier kCallbackIdentifiers[] = {
    {"AppliOpen", kCallbackAppliOpen},
    {"AppliInput", kCallbackAppliInput},
    {"AppliOutput", kCallbackAppliOutput},
    {"AppliClose", kCallbackAppliClose},
    {"ModeChange", kCallbackModeChange},
    {"Reset", kCallbackReset},
    {"CycleTick", kCallbackCycleTick},
    {"KillInterface", kCallbackKillInterface},
    {"Bypass", kCallbackBypass},
    {"LookupSymbol", kCallbackLookupSymbol},
    {"DoString", kCallbackDoString},
    {"Refresh", kCallbackRefresh},
    {"DEXAMCALLBACK_ObtainInterface", kCallbackObtainInterface},
};
static_assert(std::size(kCallbackIdentifiers) == kCallbackSwitchCount);

template <std::size_t N>
const Identifier* findIdentifier(const Identifier (&table)[N], const std::string& text) {
    for (const Identifier& entry : table)
        if (text == entry.text) return &entry;
    return nullptr;
}

// A number after a key, read as a signed decimal and kept as 32 unsigned bits.
uint32_t numberAfter(const std::string& line, std::size_t at) {
    return static_cast<uint32_t>(std::strtoll(line.c_str() + at, nullptr, 10));
}

// How many entries of an array to write and under which name: the smaller of
// the desired and the reported number, none without a reported number.
struct Listed {
    std::string name;
    uint32_t count;
};

Listed listed(const char* name, uint32_t desired, const uint32_t* actual) {
    if (actual == nullptr) return {name, 0};
    if (*actual > desired) return {std::string(name) + "[desiredNumber]", desired};
    return {std::string(name) + "[actualNumber]", *actual};
}

}  // namespace

DexamLogger::DexamLogger(Dexam* wrapped, std::string logName, std::string parameterFile, DexamLogHost host)
    : wrapped_(wrapped), logName_(std::move(logName)) {
    if (wrapped_ == nullptr) throw DexamLoggerException("Uninitialised Dexam object");
    methodSwitches_.fill(true);
    disassemblerSwitches_.fill(true);
    callbackSwitches_.fill(true);
    readParameterFile(parameterFile);
    writer_ = std::make_unique<Dexam2LoggerXmlGenRun>(logName_, std::move(host));
    writer_->setNameMaps(&memorySpaceNames_, &registerNames_);
    writer_->openLog();
}

DexamLogger::~DexamLogger() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        writer_->closeLog();
    }
    disassemblerWrappers_.clear();
    callbackWrappers_.clear();
    retiredCallbackWrappers_.clear();
    writer_.reset();
}

void DexamLogger::readParameterFile(const std::string& fileName) {
    if (fileName.empty()) return;
    std::ifstream file(fileName);
    if (!file) {
        std::cerr << "Unable to open parameter file \"" << fileName << "\"" << std::endl;
        return;
    }
    std::string line;
    while (std::getline(file, line)) {
        // A file written with CR LF line ends reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') continue;
        if (std::size_t at = line.find("fromCallNo="); at != std::string::npos) {
            fromCallNo_ = numberAfter(line, at + std::strlen("fromCallNo="));
            continue;
        }
        if (std::size_t at = line.find("toCallNo="); at != std::string::npos) {
            toCallNo_ = numberAfter(line, at + std::strlen("toCallNo="));
            continue;
        }
        if (line.empty() || line[0] == ' ') continue;
        if (const Identifier* m = findIdentifier(kMethodIdentifiers, line)) {
            methodSwitches_[m->id] = false;
        } else if (const Identifier* d = findIdentifier(kDisassemblerIdentifiers, line)) {
            disassemblerSwitches_[d->id] = false;
        } else if (const Identifier* c = findIdentifier(kCallbackIdentifiers, line)) {
            callbackSwitches_[c->id] = false;
        } else {
            std::cout << line << " does not represent a valid method identifier, unable to process the line."
                      << std::endl;
        }
    }
}

bool DexamLogger::isInCallRange(uint32_t n) const {
    if (fromCallNo_ == toCallNo_) return true;
    if (fromCallNo_ < toCallNo_) return n >= fromCallNo_ && n <= toCallNo_;
    return n >= fromCallNo_;
}

template <class Forward, class Write>
auto DexamLogger::logMethod(DexamMethodId method, const char* name, Forward&& forward, Write&& write) {
    return logCall(name, 0, methodSwitches_[method], true, std::forward<Forward>(forward),
                   std::forward<Write>(write));
}

DexamCallbackLogger* DexamLogger::callbackWrapperOf(DexamCallbackObj* callback) const {
    for (const auto& w : callbackWrappers_)
        if (w->wrapped() == callback) return w.get();
    return nullptr;
}

// ---------------------------------------------------------------- interface and callbacks

CAInterface* DexamLogger::ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) {
    return logMethod(
        kMethodObtainInterface, "Dexam.CAInterface.ObtainInterface",
        [&]() -> CAInterface* {
            CAInterface* found = wrapped_->ObtainInterface(name, minimumRevision, actualRevision);
            // Callers keep talking to the target through the logger.
            if (name != nullptr && std::strcmp(name, kDexamInterfaceName) == 0 && minimumRevision == 0) return this;
            return found;
        },
        [&](Dexam2LoggerXmlGenRun& w, CAInterface*) {
            w.writeCString("ifName[in]", name);
            w.writeUnsigned("minRev[in]", minimumRevision);
            w.writeUnsignedRef("actualRev[out]", actualRevision);
        });
}

DexamReturn_t DexamLogger::DexamXfaceGetFeatures(DexamTargetFeatures_t* features) {
    return logMethod(
        kMethodXfaceGetFeatures, "DexamXfaceGetFeatures", [&] { return wrapped_->DexamXfaceGetFeatures(features); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeTargetFeatures("features[out]", features);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) {
    return logMethod(
        kMethodXfaceGetError, "DexamXfaceGetError",
        [&] { return wrapped_->DexamXfaceGetError(maxLength, actualLength, text); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("maxMessageLength[in]", maxLength);
            w.writeUnsignedRef("actualMessageLength[out]", actualLength);
            w.writeCString("errorMessage[out]", text, maxLength);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamXfaceAddCallback(DexamCallbackObj* callback, const uint8_t* enableSet) {
    return logMethod(
        kMethodXfaceAddCallback, "DexamXfaceAddCallback",
        [&] {
            DexamCallbackLogger* wrapper = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                wrapper = callbackWrapperOf(callback);
                if (wrapper == nullptr && callback != nullptr) {
                    // A wrapper removed earlier for this object serves again.
                    auto retired = std::find_if(retiredCallbackWrappers_.begin(), retiredCallbackWrappers_.end(),
                                                [&](const auto& w) { return w->wrapped() == callback; });
                    if (retired != retiredCallbackWrappers_.end()) {
                        callbackWrappers_.push_back(std::move(*retired));
                        retiredCallbackWrappers_.erase(retired);
                    } else {
                        callbackWrappers_.push_back(std::make_unique<DexamCallbackLogger>(this, callback));
                    }
                    wrapper = callbackWrappers_.back().get();
                }
            }
            return wrapped_->DexamXfaceAddCallback(wrapper, enableSet);
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writePointer("callback[in]", reinterpret_cast<uint64_t>(callback));
            w.writeFlagArray("enable[in]", enableSet, DEXAM_CB_Count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamXfaceRemoveCallback(DexamCallbackObj* callback) {
    return logMethod(
        kMethodXfaceRemoveCallback, "DexamXfaceRemoveCallback",
        [&] {
            DexamCallbackLogger* wrapper = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                wrapper = callbackWrapperOf(callback);
            }
            const DexamReturn_t r = wrapped_->DexamXfaceRemoveCallback(wrapper);
            std::lock_guard<std::recursive_mutex> guard(lock_);
            auto it = std::find_if(callbackWrappers_.begin(), callbackWrappers_.end(),
                                   [&](const auto& w) { return w.get() == wrapper; });
            if (it != callbackWrappers_.end()) {
                retiredCallbackWrappers_.push_back(std::move(*it));
                callbackWrappers_.erase(it);
            }
            return r;
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writePointer("callback[in]", reinterpret_cast<uint64_t>(callback));
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                            char* response) {
    return logMethod(
        kMethodXfaceBypass, "DexamXfaceBypass",
        [&] { return wrapped_->DexamXfaceBypass(commandLength, command, maxResponseLength, response); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCommandAndResponse("commandLength[in]", "command[in]", commandLength, command, maxResponseLength,
                                      response);
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- target and parameters

DexamReturn_t DexamLogger::DexamGetTargetInfo(DexamTargetInfo_t* info) {
    return logMethod(
        kMethodGetTargetInfo, "DexamGetTargetInfo", [&] { return wrapped_->DexamGetTargetInfo(info); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeTargetInfoRef("targetInfo[out]", info);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                              DexamParameterInfo_t* params) {
    return logMethod(
        kMethodGetParameters, "DexamGetParameters",
        [&] { return wrapped_->DexamGetParameters(start, desired, actual, params); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startIndex", start);
            w.writeUnsigned("desiredNumOfParams", desired);
            w.writeUnsignedRef("actualNumOfParams", actual);
            const Listed l = listed("params", desired, actual);
            w.writeParameterInfos(l.name, params, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetParameterInfo(const char* name, DexamParameterInfo_t* info) {
    return logMethod(
        kMethodGetParameterInfo, "DexamGetParameterInfo", [&] { return wrapped_->DexamGetParameterInfo(name, info); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCString("parameterName[in]", name);
            w.writeParameterInfoRef("param[out]", info);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                                   DexamParameterValue_t* values) {
    return logMethod(
        kMethodGetParameterValues, "DexamGetParameterValues",
        [&] { return wrapped_->DexamGetParameterValues(count, actual, ids, values); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("parameterCount[in]", count);
            w.writeUnsignedRef("actualNumOfParamsRead[out]", actual);
            const Listed l = listed("paramValuesOut[out]", count, actual);
            w.writeParameterValues(l.name, values, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamSetParameters(uint32_t count, const DexamParameterValue_t* values,
                                              DexamFactoryErrorMessage_t* error) {
    return logMethod(
        kMethodSetParameters, "DexamSetParameters", [&] { return wrapped_->DexamSetParameters(count, values, error); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("parameterCount[in]", count);
            w.writeParameterValues("parameters", values, count);
            w.writeFactoryErrorMessageRef("error", error);
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- execution

DexamReturn_t DexamLogger::DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                             DexamExecMode_t* modes) {
    return logMethod(
        kMethodExecGetModes, "DexamExecGetModes",
        [&] { return wrapped_->DexamExecGetModes(start, desired, actual, modes); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startModeIndex[in]", start);
            w.writeUnsigned("desiredNumOfModes[in]", desired);
            w.writeUnsignedRef("actualNumOfModes[out]", actual);
            const Listed l = listed("execModes[out]", desired, actual);
            w.writeExecModes(l.name, modes, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                   DexamResetLevel_t* levels) {
    return logMethod(
        kMethodExecGetResetLevels, "DexamExecGetResetLevels",
        [&] { return wrapped_->DexamExecGetResetLevels(start, desired, actual, levels); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startResetLevelIndex[in]", start);
            w.writeUnsigned("desiredNumOfResetLevels[in]", desired);
            w.writeUnsignedRef("actualNumOfResetLevels[out]", actual);
            const Listed l = listed("resetLevels[out]", desired, actual);
            w.writeResetLevels(l.name, levels, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecSetMode(uint32_t mode) {
    return logMethod(
        kMethodExecSetMode, "DexamExecSetMode", [&] { return wrapped_->DexamExecSetMode(mode); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeExecMode("execMode[in]", mode);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecGetMode(uint32_t* mode) {
    return logMethod(
        kMethodExecGetMode, "DexamExecGetMode", [&] { return wrapped_->DexamExecGetMode(mode); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeExecModeRef("execMode[out]", mode);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) {
    return logMethod(
        kMethodExecSingleStep, "DexamExecSingleStep",
        [&] { return wrapped_->DexamExecSingleStep(count, cycles, stepOver); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("instructionCount[in]", count);
            w.writeUnsigned("stepCycle[in]", cycles);
            w.writeUnsigned("stepOver[in]", stepOver);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecReset(uint32_t level) {
    return logMethod(
        kMethodExecReset, "DexamExecReset", [&] { return wrapped_->DexamExecReset(level); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("resetLevel0[in]", level);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecContinue() {
    return logMethod(
        kMethodExecContinue, "DexamExecContinue", [&] { return wrapped_->DexamExecContinue(); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) { w.writeReturn("return", r); });
}

DexamReturn_t DexamLogger::DexamExecStop() {
    return logMethod(
        kMethodExecStop, "DexamExecStop", [&] { return wrapped_->DexamExecStop(); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) { w.writeReturn("return", r); });
}

DexamReturn_t DexamLogger::DexamExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  DexamExceptionInfo_t* exceptions) {
    return logMethod(
        kMethodExecGetExceptions, "DexamExecGetExceptions",
        [&] { return wrapped_->DexamExecGetExceptions(start, desired, actual, exceptions); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startExceptionIndex[in]", start);
            w.writeUnsigned("desiredNumOfExceptions[in]", desired);
            w.writeUnsignedRef("actualNumOfExceptions[out]", actual);
            const Listed l = listed("exceptions[out]", desired, actual);
            w.writeExceptions(l.name, exceptions, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecAssertException(uint32_t number, uint32_t action) {
    return logMethod(
        kMethodExecAssertException, "DexamExecAssertException",
        [&] { return wrapped_->DexamExecAssertException(number, action); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("exception[in]", number);
            w.writeExceptionAction("action[in]", action);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  DexamPipeStage_t* stages) {
    return logMethod(
        kMethodExecGetPipeStages, "DexamExecGetPipeStages",
        [&] { return wrapped_->DexamExecGetPipeStages(start, desired, actual, stages); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startPipeStageIndex[in]", start);
            w.writeUnsigned("desiredNumOfPipeStages[in]", desired);
            w.writeUnsignedRef("actualNumOfPipeStages[out]", actual);
            const Listed l = listed("pipeStages[out]", desired, actual);
            w.writePipeStages(l.name, stages, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecGetPipeStageFields(uint32_t stage, uint32_t start, uint32_t desired,
                                                       uint32_t* actual, uint32_t* fieldRegNumbers) {
    return logMethod(
        kMethodExecGetPipeStageFields, "DexamExecGetPipeStageFields",
        [&] { return wrapped_->DexamExecGetPipeStageFields(stage, start, desired, actual, fieldRegNumbers); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startPipeStageFieldIndex[in]", start);
            w.writeUnsigned("desiredNumOfPipeStageFields[in]", desired);
            w.writeUnsignedRef("actualNumOfPipeStageFields[out]", actual);
            const Listed l = listed("pipeStageFields[out]", desired, actual);
            w.writePipeStageFields(l.name, stage, fieldRegNumbers, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                                    const char* parameters) {
    return logMethod(
        kMethodExecLoadApplication, "DexamExecLoadApplication",
        [&] { return wrapped_->DexamExecLoadApplication(file, loadSymbols, verbose, parameters); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCString("filename[in]", file);
            w.writeFlag("loadData[in]", loadSymbols != 0);
            w.writeFlag("verbose[in]", verbose != 0);
            w.writeCString("parameters[in]", parameters);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecUnloadApplication(const char* file) {
    return logMethod(
        kMethodExecUnloadApplication, "DexamExecUnloadApplication",
        [&] { return wrapped_->DexamExecUnloadApplication(file); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCString("filename[in]", file);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                          const char** files) {
    return logMethod(
        kMethodExecGetLoadedApplications, "DexamExecGetLoadedApplications",
        [&] { return wrapped_->DexamExecGetLoadedApplications(start, desired, actual, files); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startIndex[in]", start);
            w.writeUnsigned("desiredNumberOfApplications[in]", desired);
            w.writeUnsignedRef("actualNumberOfApplicatiosReturneWriteut[out]", actual);
            const Listed l = listed("filenamesOut[out]", desired, actual);
            w.writeLoadedApplications(l.name, files, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetInstructionCount(uint64_t* count) {
    return logMethod(
        kMethodGetInstructionCount, "DexamGetInstructionCount",
        [&] { return wrapped_->DexamGetInstructionCount(count); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsignedRef("instructionCount[out]", count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) {
    return logMethod(
        kMethodGetCycleCount, "DexamGetCycleCount", [&] { return wrapped_->DexamGetCycleCount(systemCycles, count); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsignedRef("cycleCount[out]", count);
            w.writeFlag("systemCycles[in]", systemCycles != 0);
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- registers

DexamReturn_t DexamLogger::DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                             DexamRegGroup_t* groups) {
    return logMethod(
        kMethodRegGetGroups, "DexamRegGetGroups",
        [&] { return wrapped_->DexamRegGetGroups(start, desired, actual, groups); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("groupIndex[in]", start);
            w.writeUnsigned("desiredNumOfRegGroups[in]", desired);
            w.writeUnsignedRef("actualNumOfRegGroups[out]", actual);
            const Listed l = listed("reg[out]", desired, actual);
            w.writeRegGroups(l.name, groups, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                          DexamRegInfo_t* registers) {
    return logMethod(
        kMethodRegGetMap, "DexamRegGetMap",
        [&] {
            const DexamReturn_t r = wrapped_->DexamRegGetMap(groupId, start, desired, actual, registers);
            if (registers != nullptr && actual != nullptr) {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                for (uint32_t i = 0; i < std::min(desired, *actual); ++i)
                    registerNames_[registers[i].regNumber] =
                        std::string(registers[i].name, strnlen(registers[i].name, sizeof registers[i].name));
            }
            return r;
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("groupID[in]", groupId);
            w.writeUnsigned("startRegisterIndex[in]", start);
            w.writeUnsigned("desiredNumOfRegisters[in]", desired);
            w.writeUnsignedRef("actualNumOfRegisters[out]", actual);
            const Listed l = listed("reg[out]", desired, actual);
            w.writeRegInfos(l.name, registers, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                               uint32_t* regNumbers) {
    return logMethod(
        kMethodRegGetCompound, "DexamRegGetCompound",
        [&] { return wrapped_->DexamRegGetCompound(regNumber, start, desired, actual, regNumbers); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("reg[in]", regNumber);
            w.writeUnsigned("componentIndex[in]", start);
            w.writeUnsigned("desiredNumOfComponents[in]", desired);
            w.writeUnsignedRef("actualNumOfcomponents[out]", actual);
            const Listed l = listed("components[out]", desired, actual);
            w.writeNumberArray(l.name, regNumbers, l.count, false);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual,
                                         uint8_t doSideEffects) {
    return logMethod(
        kMethodRegWrite, "DexamRegWrite", [&] { return wrapped_->DexamRegWrite(count, values, actual, doSideEffects); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("regCount[in]", count);
            const Listed l = listed("reg[in/out]", count, actual);
            w.writeRegisters(l.name, values, l.count);
            w.writeUnsignedRef("numOfRegsWritten[out]", actual);
            w.writeUnsigned("doSideEffects[in]", doSideEffects);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual,
                                        uint8_t doSideEffects) {
    return logMethod(
        kMethodRegRead, "DexamRegRead", [&] { return wrapped_->DexamRegRead(count, values, actual, doSideEffects); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("regCount[in]", count);
            const Listed l = listed("reg[in/out]", count, actual);
            w.writeRegisters(l.name, values, l.count);
            w.writeUnsignedRef("numRegsRead[out]", actual);
            w.writeUnsigned("doSideEffects[in]", doSideEffects);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetPC(DexamAddress_t* pc) {
    return logMethod(
        kMethodGetPC, "DexamGetPC", [&] { return wrapped_->DexamGetPC(pc); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            if (pc == nullptr)
                w.writeNull("pc[out]");
            else
                w.writeCompleteAddress("pc[out]", *pc);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetPC(DexamAddress_t* pc, uint8_t* isVirtual) {
    return logMethod(
        kMethodGetPCVirtual, "DexamGetPC", [&] { return wrapped_->DexamGetPC(pc, isVirtual); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeFlagRef("is_virtual[out]", isVirtual);
            if (pc == nullptr)
                w.writeNull("pc[out]");
            else
                w.writeCompleteAddress("pc[out]", *pc);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, DexamAddress_t* pcs) {
    return logMethod(
        kMethodCommitedPCs, "DexamCommitedPCs", [&] { return wrapped_->DexamCommitedPCs(start, desired, actual, pcs); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startIndex[in]", start);
            w.writeUnsigned("desiredCount[in]", desired);
            w.writeUnsignedRef("actualCount[out]", actual);
            const Listed l = listed("pcs[out]", desired, actual);
            w.writeCompleteAddresses(l.name, pcs, l.count);
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- memory

DexamReturn_t DexamLogger::DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                             DexamMemSpaceInfo_t* spaces) {
    return logMethod(
        kMethodMemGetSpaces, "DexamMemGetSpaces",
        [&] {
            const DexamReturn_t r = wrapped_->DexamMemGetSpaces(start, desired, actual, spaces);
            if (spaces != nullptr && actual != nullptr) {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                for (uint32_t i = 0; i < std::min(desired, *actual); ++i)
                    memorySpaceNames_[spaces[i].memSpaceId] =
                        std::string(spaces[i].memSpaceName, strnlen(spaces[i].memSpaceName, sizeof spaces[i].memSpaceName));
            }
            return r;
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startMemSpaceIndex[in]", start);
            w.writeUnsigned("desiredNumOfMemSpaces[in]", desired);
            w.writeUnsignedRef("actualNumOfMemSpaces[out]", actual);
            const Listed l = listed("memSpaces[out]", desired, actual);
            w.writeMemSpaces(l.name, spaces, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                             DexamMemBlockInfo_t* blocks) {
    return logMethod(
        kMethodMemGetBlocks, "DexamMemGetBlocks",
        [&] { return wrapped_->DexamMemGetBlocks(spaceId, start, desired, actual, blocks); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("memorySpace[in]", spaceId);
            w.writeUnsigned("memBlockIndex[in]", start);
            w.writeUnsigned("desiredNumOfMemBlocks[in]", desired);
            w.writeUnsignedRef("actualNumOfMemBlocks[out]", actual);
            const Listed l = listed("memBlocks[out]", desired, actual);
            w.writeMemBlocks(l.name, blocks, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                         const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    return logMethod(
        kMethodMemWrite, "DexamMemWrite",
        [&] { return wrapped_->DexamMemWrite(address, units, unitSize, data, actual, doSideEffects); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCompleteAddress("startAddress[in]", address);
            w.writeUnsigned("unitsToWrite[in]", units);
            w.writeUnsigned("unitSizeInBytes[in]", unitSize);
            // Every byte of every unit: the data is units x unit size bytes.
            w.writeByteArray("data[in]", data, uint64_t{units} * unitSize, true);
            w.writeUnsignedRef("actualNumOfUnitsWritten[out]", actual);
            w.writeUnsigned("doSideEffects[in]", doSideEffects);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                        uint32_t* actual, uint8_t doSideEffects) {
    return logMethod(
        kMethodMemRead, "DexamMemRead",
        [&] { return wrapped_->DexamMemRead(address, units, unitSize, data, actual, doSideEffects); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCompleteAddress("startAddress[in]", address);
            w.writeUnsigned("unitsToRead[in]", units);
            w.writeUnsigned("unitSizeInBytes[in]", unitSize);
            const Listed l = listed("data[out]", units, actual);
            w.writeByteArray(l.name, data, uint64_t{l.count} * unitSize, true);
            w.writeUnsignedRef("actualNumOfUnitsRead[out]", actual);
            w.writeUnsigned("doSideEffects[in]", doSideEffects);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* overlays) {
    return logMethod(
        kMethodGetOverlays, "DexamGetOverlays",
        [&] { return wrapped_->DexamGetOverlays(start, desired, actual, overlays); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("activeOverlayIndex[in]", start);
            w.writeUnsigned("desiredNumOfActiveOverlays[in]", desired);
            w.writeUnsignedRef("actualNumOfActiveOverlays[out]", actual);
            const Listed l = listed("overlays[out]", desired, actual);
            w.writeOverlays(l.name, overlays, l.count);
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- breakpoints

DexamReturn_t DexamLogger::DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                           DexamBptDescription_t* breakpoints) {
    return logMethod(
        kMethodBptGetList, "DexamBptGetList",
        [&] { return wrapped_->DexamBptGetList(start, desired, actual, breakpoints); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("startIndex[in]", start);
            w.writeUnsigned("desiredNumOfBpts[in]", desired);
            w.writeUnsignedRef("actualNumOfBpts[out]", actual);
            const Listed l = listed("breakpoints[out]", desired, actual);
            w.writeBptList(l.name, breakpoints, l.count);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamBptRead(uint32_t bptNumber, DexamBptDescription_t* breakpoint) {
    return logMethod(
        kMethodBptRead, "DexamBptRead", [&] { return wrapped_->DexamBptRead(bptNumber, breakpoint); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("breakpointId[in]", bptNumber);
            w.writeBptRequest("requestOut[out]", breakpoint == nullptr ? nullptr : &breakpoint->bptInfo);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamBptSet(const DexamBptRequest_t* request, uint32_t* bptNumber) {
    return logMethod(
        kMethodBptSet, "DexamBptSet", [&] { return wrapped_->DexamBptSet(request, bptNumber); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeBptRequest("request[in]", request);
            w.writeUnsignedRef("breakpoint[out]", bptNumber);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamBptClear(uint32_t bptNumber) {
    return logMethod(
        kMethodBptClear, "DexamBptClear", [&] { return wrapped_->DexamBptClear(bptNumber); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("breakpointId[in]", bptNumber);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) {
    return logMethod(
        kMethodBptConfigure, "DexamBptConfigure", [&] { return wrapped_->DexamBptConfigure(bptNumber, configuration); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("breakpointId[in]", bptNumber);
            w.writeBptConfigure("configuration[in]", configuration);
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- caches

DexamReturn_t DexamLogger::DexamGetCacheInfo(uint32_t spaceId, uint32_t* sets, uint32_t* ways, uint32_t* lineSize) {
    return logMethod(
        kMethodGetCacheInfo, "DexamGetCacheInfo",
        [&] {
            const DexamReturn_t r = wrapped_->DexamGetCacheInfo(spaceId, sets, ways, lineSize);
            if (sets != nullptr || ways != nullptr || lineSize != nullptr) {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                cacheInfos_[spaceId] = true;
            }
            return r;
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("memSpaceID[in]", spaceId);
            w.writeCacheInfo("cacheInfo[out]", sets, ways, lineSize);
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamCacheRead(uint32_t spaceId, uint64_t line, uint32_t count, uint8_t* data) {
    return logMethod(
        kMethodCacheRead, "DexamCacheRead", [&] { return wrapped_->DexamCacheRead(spaceId, line, count, data); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("memSpaceID[in]", spaceId);
            w.writeUnsigned("line[in]", line);
            w.writeUnsigned("linesToRead[in]", count);
            if (cacheInfos_.count(spaceId) == 0) {
                w.writeText("data[out]", "unknown ChacheInfo");
                w.writeText("tags[out]", "unknown ChacheInfo");
            }
            w.writeReturn("return", r);
        });
}

DexamReturn_t DexamLogger::DexamCacheWrite(uint32_t spaceId, uint64_t line, uint32_t count, const uint8_t* data) {
    return logMethod(
        kMethodCacheWrite, "DexamCacheWrite", [&] { return wrapped_->DexamCacheWrite(spaceId, line, count, data); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("memSpaceID[in]", spaceId);
            w.writeUnsigned("line[in]", line);
            w.writeUnsigned("linesToWrite[in]", count);
            if (cacheInfos_.count(spaceId) == 0) {
                w.writeText("data[in]", "unknown ChacheInfo");
                w.writeText("tags[in]", "unknown ChacheInfo");
            }
            w.writeReturn("return", r);
        });
}

// ---------------------------------------------------------------- disassembler and translations

CAInterface* DexamLogger::DexamGetDisassembler() {
    CAInterface* found = logCall(
        "DexamGetDisassembler", 0, methodSwitches_[kMethodGetDisassembler], false,
        [&] { return wrapped_->DexamGetDisassembler(); },
        [&](Dexam2LoggerXmlGenRun& w, CAInterface* d) { w.writePointer("return", reinterpret_cast<uint64_t>(d)); });
    if (found == nullptr) return nullptr;
    auto* disassembler = dynamic_cast<DexamDisassembler*>(found);
    if (disassembler == nullptr) return found;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::unique_ptr<DexamDisassemblerLogger>& wrapper = disassemblerWrappers_[found];
    if (!wrapper) wrapper = std::make_unique<DexamDisassemblerLogger>(disassembler, this);
    return static_cast<DexamDisassembler*>(wrapper.get());
}

DexamAddress_t DexamLogger::VirtualToPhysical(DexamAddress_t address) {
    return logMethod(
        kMethodVirtualToPhysical, "Dexam.VirtualToPhysical", [&] { return wrapped_->VirtualToPhysical(address); },
        [&](Dexam2LoggerXmlGenRun& w, const DexamAddress_t& r) {
            w.writeCompleteAddress("vaddr[in]", address);
            w.writeCompleteAddress("return", r);
        });
}

DexamAddress_t DexamLogger::PhysicalToVirtual(DexamAddress_t address) {
    return logMethod(
        kMethodPhysicalToVirtual, "Dexam.PhysicalToVirtual", [&] { return wrapped_->PhysicalToVirtual(address); },
        [&](Dexam2LoggerXmlGenRun& w, const DexamAddress_t& r) {
            w.writeCompleteAddress("paddr[in]", address);
            w.writeCompleteAddress("return", r);
        });
}

}  // namespace Dexam2Logger
