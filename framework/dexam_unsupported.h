// A Dexam object that offers nothing: every operation answers
// DEXAM_STATUS_CmdNotSupported, address translations give all zeros and
// there is no disassembler. Adapters derive from it and override what they
// serve, so that an operation nobody offers answers the same everywhere.
#pragma once

#include "framework/dexam.h"

namespace veyapi {

class DexamUnsupported : public Dexam {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t*) override { return no(); }
    DexamReturn_t DexamXfaceGetError(uint32_t, uint32_t*, char*) override { return no(); }
    DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj*, const uint8_t*) override { return no(); }
    DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj*) override { return no(); }
    DexamReturn_t DexamXfaceBypass(uint32_t, const char*, uint32_t, char*) override { return no(); }
    DexamReturn_t DexamGetTargetInfo(DexamTargetInfo_t*) override { return no(); }
    DexamReturn_t DexamGetParameters(uint32_t, uint32_t, uint32_t*, DexamParameterInfo_t*) override { return no(); }
    DexamReturn_t DexamGetParameterInfo(const char*, DexamParameterInfo_t*) override { return no(); }
    DexamReturn_t DexamGetParameterValues(uint32_t, uint32_t*, const uint32_t*, DexamParameterValue_t*) override {
        return no();
    }
    DexamReturn_t DexamSetParameters(uint32_t, const DexamParameterValue_t*, DexamFactoryErrorMessage_t*) override {
        return no();
    }
    DexamReturn_t DexamExecGetModes(uint32_t, uint32_t, uint32_t*, DexamExecMode_t*) override { return no(); }
    DexamReturn_t DexamExecGetResetLevels(uint32_t, uint32_t, uint32_t*, DexamResetLevel_t*) override { return no(); }
    DexamReturn_t DexamExecSetMode(uint32_t) override { return no(); }
    DexamReturn_t DexamExecGetMode(uint32_t*) override { return no(); }
    DexamReturn_t DexamExecSingleStep(uint32_t, uint8_t, uint8_t) override { return no(); }
    DexamReturn_t DexamExecReset(uint32_t) override { return no(); }
    DexamReturn_t DexamExecContinue() override { return no(); }
    DexamReturn_t DexamExecStop() override { return no(); }
    DexamReturn_t DexamExecGetExceptions(uint32_t, uint32_t, uint32_t*, DexamExceptionInfo_t*) override {
        return no();
    }
    DexamReturn_t DexamExecAssertException(uint32_t, uint32_t) override { return no(); }
    DexamReturn_t DexamExecGetPipeStages(uint32_t, uint32_t, uint32_t*, DexamPipeStage_t*) override { return no(); }
    DexamReturn_t DexamExecGetPipeStageFields(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override {
        return no();
    }
    DexamReturn_t DexamExecLoadApplication(const char*, uint8_t, uint8_t, const char*) override { return no(); }
    DexamReturn_t DexamExecUnloadApplication(const char*) override { return no(); }
    DexamReturn_t DexamExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, const char**) override {
        return no();
    }
    DexamReturn_t DexamGetInstructionCount(uint64_t*) override { return no(); }
    DexamReturn_t DexamGetCycleCount(uint8_t, uint64_t*) override { return no(); }
    DexamReturn_t DexamRegGetGroups(uint32_t, uint32_t, uint32_t*, DexamRegGroup_t*) override { return no(); }
    DexamReturn_t DexamRegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, DexamRegInfo_t*) override { return no(); }
    DexamReturn_t DexamRegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override { return no(); }
    DexamReturn_t DexamRegWrite(uint32_t, const DexamRegValue_t*, uint32_t*, uint8_t) override { return no(); }
    DexamReturn_t DexamRegRead(uint32_t, DexamRegValue_t*, uint32_t*, uint8_t) override { return no(); }
    DexamReturn_t DexamGetPC(DexamAddress_t*) override { return no(); }
    DexamReturn_t DexamGetPC(DexamAddress_t*, uint8_t*) override { return no(); }
    DexamReturn_t DexamCommitedPCs(uint32_t, uint32_t, uint32_t*, DexamAddress_t*) override { return no(); }
    DexamReturn_t DexamMemGetSpaces(uint32_t, uint32_t, uint32_t*, DexamMemSpaceInfo_t*) override { return no(); }
    DexamReturn_t DexamMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, DexamMemBlockInfo_t*) override {
        return no();
    }
    DexamReturn_t DexamMemWrite(DexamAddress_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, uint8_t) override {
        return no();
    }
    DexamReturn_t DexamMemRead(DexamAddress_t, uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t) override {
        return no();
    }
    DexamReturn_t DexamGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override { return no(); }
    DexamReturn_t DexamBptGetList(uint32_t, uint32_t, uint32_t*, DexamBptDescription_t*) override { return no(); }
    DexamReturn_t DexamBptRead(uint32_t, DexamBptDescription_t*) override { return no(); }
    DexamReturn_t DexamBptSet(const DexamBptRequest_t*, uint32_t*) override { return no(); }
    DexamReturn_t DexamBptClear(uint32_t) override { return no(); }
    DexamReturn_t DexamBptConfigure(uint32_t, uint32_t) override { return no(); }
    DexamReturn_t DexamGetCacheInfo(uint32_t, uint32_t*, uint32_t*, uint32_t*) override { return no(); }
    DexamReturn_t DexamCacheRead(uint32_t, uint64_t, uint32_t, uint8_t*) override { return no(); }
    DexamReturn_t DexamCacheWrite(uint32_t, uint64_t, uint32_t, const uint8_t*) override { return no(); }
    CAInterface* DexamGetDisassembler() override { return nullptr; }
    DexamAddress_t VirtualToPhysical(DexamAddress_t) override { return DexamAddress_t{}; }
    DexamAddress_t PhysicalToVirtual(DexamAddress_t) override { return DexamAddress_t{}; }

private:
    static DexamReturn_t no() { return DEXAM_STATUS_CmdNotSupported; }
};

}  // namespace veyapi
