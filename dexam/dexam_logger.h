// The Dexam call logger's wrapper: a Dexam interface that passes every
// call on to the interface it wraps, under the names its log is kept by.
// Writing the log belongs to the call logger; until it is here the wrapper
// passes the calls on and records nothing.
#pragma once

#include <stdexcept>
#include <string>

#include "framework/dexam.h"

namespace Dexam2Logger {

class DexamLoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DexamLogger : public veyapi::Dexam {
public:
    using DexamAddress_t = veyapi::DexamAddress_t;
    using DexamBptDescription_t = veyapi::DexamBptDescription_t;
    using DexamBptRequest_t = veyapi::DexamBptRequest_t;
    using DexamCallbackObj = veyapi::DexamCallbackObj;
    using DexamExceptionInfo_t = veyapi::DexamExceptionInfo_t;
    using DexamExecMode_t = veyapi::DexamExecMode_t;
    using DexamFactoryErrorMessage_t = veyapi::DexamFactoryErrorMessage_t;
    using DexamMemBlockInfo_t = veyapi::DexamMemBlockInfo_t;
    using DexamMemSpaceInfo_t = veyapi::DexamMemSpaceInfo_t;
    using DexamParameterInfo_t = veyapi::DexamParameterInfo_t;
    using DexamParameterValue_t = veyapi::DexamParameterValue_t;
    using DexamPipeStage_t = veyapi::DexamPipeStage_t;
    using DexamRegGroup_t = veyapi::DexamRegGroup_t;
    using DexamRegInfo_t = veyapi::DexamRegInfo_t;
    using DexamRegValue_t = veyapi::DexamRegValue_t;
    using DexamResetLevel_t = veyapi::DexamResetLevel_t;
    using DexamReturn_t = veyapi::DexamReturn_t;
    using DexamTargetFeatures_t = veyapi::DexamTargetFeatures_t;
    using DexamTargetInfo_t = veyapi::DexamTargetInfo_t;
    using CAInterface = veyapi::CAInterface;

    // Throws DexamLoggerException for a null interface.
    DexamLogger(veyapi::Dexam* wrapped, const std::string& logName, const std::string& secondName);
    DexamLogger(const DexamLogger&) = delete;
    DexamLogger& operator=(const DexamLogger&) = delete;

    veyapi::Dexam* wrapped() const { return wrapped_; }
    const std::string& logName() const { return logName_; }
    const std::string& secondName() const { return secondName_; }

    // The wrapper answers for itself as a Dexam interface, so that callers
    // keep talking through it; everything else is the target's.
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* features) override {
        return wrapped_->DexamXfaceGetFeatures(features);
    }
    DexamReturn_t DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override {
        return wrapped_->DexamXfaceGetError(maxLength, actualLength, text);
    }
    DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj* callback, const uint8_t* enableSet) override {
        return wrapped_->DexamXfaceAddCallback(callback, enableSet);
    }
    DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj* callback) override {
        return wrapped_->DexamXfaceRemoveCallback(callback);
    }
    DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                   char* response) override {
        return wrapped_->DexamXfaceBypass(commandLength, command, maxResponseLength, response);
    }
    DexamReturn_t DexamGetTargetInfo(DexamTargetInfo_t* info) override { return wrapped_->DexamGetTargetInfo(info); }
    DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                     DexamParameterInfo_t* params) override {
        return wrapped_->DexamGetParameters(start, desired, actual, params);
    }
    DexamReturn_t DexamGetParameterInfo(const char* name, DexamParameterInfo_t* info) override {
        return wrapped_->DexamGetParameterInfo(name, info);
    }
    DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                          DexamParameterValue_t* values) override {
        return wrapped_->DexamGetParameterValues(count, actual, ids, values);
    }
    DexamReturn_t DexamSetParameters(uint32_t count, const DexamParameterValue_t* values,
                                     DexamFactoryErrorMessage_t* error) override {
        return wrapped_->DexamSetParameters(count, values, error);
    }
    DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                    DexamExecMode_t* modes) override {
        return wrapped_->DexamExecGetModes(start, desired, actual, modes);
    }
    DexamReturn_t DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                          DexamResetLevel_t* levels) override {
        return wrapped_->DexamExecGetResetLevels(start, desired, actual, levels);
    }
    DexamReturn_t DexamExecSetMode(uint32_t mode) override { return wrapped_->DexamExecSetMode(mode); }
    DexamReturn_t DexamExecGetMode(uint32_t* mode) override { return wrapped_->DexamExecGetMode(mode); }
    DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) override {
        return wrapped_->DexamExecSingleStep(count, cycles, stepOver);
    }
    DexamReturn_t DexamExecReset(uint32_t level) override { return wrapped_->DexamExecReset(level); }
    DexamReturn_t DexamExecContinue() override { return wrapped_->DexamExecContinue(); }
    DexamReturn_t DexamExecStop() override { return wrapped_->DexamExecStop(); }
    DexamReturn_t DexamExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                         DexamExceptionInfo_t* exceptions) override {
        return wrapped_->DexamExecGetExceptions(start, desired, actual, exceptions);
    }
    DexamReturn_t DexamExecAssertException(uint32_t number, uint32_t action) override {
        return wrapped_->DexamExecAssertException(number, action);
    }
    DexamReturn_t DexamExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                         DexamPipeStage_t* stages) override {
        return wrapped_->DexamExecGetPipeStages(start, desired, actual, stages);
    }
    DexamReturn_t DexamExecGetPipeStageFields(uint32_t stage, uint32_t start, uint32_t desired, uint32_t* actual,
                                              uint32_t* fieldRegNumbers) override {
        return wrapped_->DexamExecGetPipeStageFields(stage, start, desired, actual, fieldRegNumbers);
    }
    DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                           const char* parameters) override {
        return wrapped_->DexamExecLoadApplication(file, loadSymbols, verbose, parameters);
    }
    DexamReturn_t DexamExecUnloadApplication(const char* file) override {
        return wrapped_->DexamExecUnloadApplication(file);
    }
    DexamReturn_t DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 const char** files) override {
        return wrapped_->DexamExecGetLoadedApplications(start, desired, actual, files);
    }
    DexamReturn_t DexamGetInstructionCount(uint64_t* count) override {
        return wrapped_->DexamGetInstructionCount(count);
    }
    DexamReturn_t DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) override {
        return wrapped_->DexamGetCycleCount(systemCycles, count);
    }
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                    DexamRegGroup_t* groups) override {
        return wrapped_->DexamRegGetGroups(start, desired, actual, groups);
    }
    DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                 DexamRegInfo_t* registers) override {
        return wrapped_->DexamRegGetMap(groupId, start, desired, actual, registers);
    }
    DexamReturn_t DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                      uint32_t* regNumbers) override {
        return wrapped_->DexamRegGetCompound(regNumber, start, desired, actual, regNumbers);
    }
    DexamReturn_t DexamRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual,
                                uint8_t doSideEffects) override {
        return wrapped_->DexamRegWrite(count, values, actual, doSideEffects);
    }
    DexamReturn_t DexamRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual,
                               uint8_t doSideEffects) override {
        return wrapped_->DexamRegRead(count, values, actual, doSideEffects);
    }
    DexamReturn_t DexamGetPC(DexamAddress_t* pc) override { return wrapped_->DexamGetPC(pc); }
    DexamReturn_t DexamGetPC(DexamAddress_t* pc, uint8_t* isVirtual) override {
        return wrapped_->DexamGetPC(pc, isVirtual);
    }
    DexamReturn_t DexamCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, DexamAddress_t* pcs) override {
        return wrapped_->DexamCommitedPCs(start, desired, actual, pcs);
    }
    DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                    DexamMemSpaceInfo_t* spaces) override {
        return wrapped_->DexamMemGetSpaces(start, desired, actual, spaces);
    }
    DexamReturn_t DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                    DexamMemBlockInfo_t* blocks) override {
        return wrapped_->DexamMemGetBlocks(spaceId, start, desired, actual, blocks);
    }
    DexamReturn_t DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                uint32_t* actual, uint8_t doSideEffects) override {
        return wrapped_->DexamMemWrite(address, units, unitSize, data, actual, doSideEffects);
    }
    DexamReturn_t DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                               uint32_t* actual, uint8_t doSideEffects) override {
        return wrapped_->DexamMemRead(address, units, unitSize, data, actual, doSideEffects);
    }
    DexamReturn_t DexamGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* overlays) override {
        return wrapped_->DexamGetOverlays(start, desired, actual, overlays);
    }
    DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                  DexamBptDescription_t* breakpoints) override {
        return wrapped_->DexamBptGetList(start, desired, actual, breakpoints);
    }
    DexamReturn_t DexamBptRead(uint32_t bptNumber, DexamBptDescription_t* breakpoint) override {
        return wrapped_->DexamBptRead(bptNumber, breakpoint);
    }
    DexamReturn_t DexamBptSet(const DexamBptRequest_t* request, uint32_t* bptNumber) override {
        return wrapped_->DexamBptSet(request, bptNumber);
    }
    DexamReturn_t DexamBptClear(uint32_t bptNumber) override { return wrapped_->DexamBptClear(bptNumber); }
    DexamReturn_t DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) override {
        return wrapped_->DexamBptConfigure(bptNumber, configuration);
    }
    DexamReturn_t DexamGetCacheInfo(uint32_t spaceId, uint32_t* sets, uint32_t* ways, uint32_t* lineSize) override {
        return wrapped_->DexamGetCacheInfo(spaceId, sets, ways, lineSize);
    }
    DexamReturn_t DexamCacheRead(uint32_t spaceId, uint64_t line, uint32_t count, uint8_t* data) override {
        return wrapped_->DexamCacheRead(spaceId, line, count, data);
    }
    DexamReturn_t DexamCacheWrite(uint32_t spaceId, uint64_t line, uint32_t count, const uint8_t* data) override {
        return wrapped_->DexamCacheWrite(spaceId, line, count, data);
    }
    CAInterface* DexamGetDisassembler() override { return wrapped_->DexamGetDisassembler(); }
    DexamAddress_t VirtualToPhysical(DexamAddress_t address) override { return wrapped_->VirtualToPhysical(address); }
    DexamAddress_t PhysicalToVirtual(DexamAddress_t address) override { return wrapped_->PhysicalToVirtual(address); }

private:
    veyapi::Dexam* wrapped_;
    std::string logName_;
    std::string secondName_;
};

}  // namespace Dexam2Logger
