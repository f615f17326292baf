// The Dexam debug interface of one target ("veyapi.Dexam2") and the
// callback object a debugger connects to it ("veyapi.DexamCallbackObj2").
//
// Listing operations take a start index, a desired count, an out-pointer for
// the actual count and a caller-owned array; the callee fills at most the
// desired count from the start index and sets the actual count.
#pragma once

#include "framework/ca_interface_registry.h"
#include "framework/dexam_types.h"

#include <cstdint>

namespace veyapi {

// Callback reasons: the index of each entry in the 16-byte enable set.
enum DexamCallbackReason_t : uint32_t {
    // The values are positions in the enable set as well as names: a debugger that wants
    // ModeChange marks entry 5. Renumbering would silently enable other callbacks in debuggers
    // built with the old values.
    DEXAM_CB_AppliOpen = 0,
    DEXAM_CB_AppliInput = 1,
    DEXAM_CB_AppliOutput = 2,
    DEXAM_CB_AppliClose = 3,
    DEXAM_CB_String = 4,
    DEXAM_CB_ModeChange = 5,
    DEXAM_CB_Reset = 6,
    DEXAM_CB_CycleTick = 7,
    DEXAM_CB_KillInterface = 8,
    DEXAM_CB_Bypass = 9,
    DEXAM_CB_LookupSymbol = 10,
    DEXAM_CB_DisasmNotifyModeChange = 11,
    DEXAM_CB_DisasmNotifyFileChange = 12,
    DEXAM_CB_Refresh = 13,
    DEXAM_CB_ProfileResourceAccess = 14,
    DEXAM_CB_ProfileRegisterHazard = 15,
    // One past the last reason and not a reason itself; it equals the size of the enable set.
    // DexamXfaceAddCallback receives that set as a bare pointer without a length, so raising this
    // number would make a target read beyond the 16 bytes existing callers provide.
    DEXAM_CB_Count = 16,
};

// Separate from DexamReturn_t: a disassembler's answer must be compared with these values and not
// with the DEXAM_STATUS codes.
enum DexamDisassemblerStatus_t : uint32_t {
    DEXAM_DISASSEMBLER_STATUS_OK = 0,
    DEXAM_DISASSEMBLER_STATUS_NO_INSTRUCTION = 1,
    DEXAM_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS = 2,
    DEXAM_DISASSEMBLER_STATUS_ERROR = 3,
};

// The underlying type is the uint32_t that GetInstructionType's out-pointer refers to, so a value
// can be stored there without conversion.
enum DexamDisassemblerInstructionType_t : uint32_t {
    DEXAM_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL = 0,
    DEXAM_DISASSEMBLER_INSTRUCTION_TYPE_CALL = 1,
};

// Where a disassembler delivers its answers; the requester passes one with
// each request that answers through it.
class DexamDisassemblerCB : public CAInterface {
public:
    // The number comes along with the name, so a receiver can file names by mode without relying
    // on the order of the calls.
    virtual void ReceiveModeName(uint32_t mode, const char* modeName) = 0;
    virtual void ReceiveSourceReference(const DexamAddress_t& address, const char* sourceFile,
                                        uint32_t sourceLine) = 0;
    // A request may ask for several instructions and names one start address; the address in each
    // answer tells the receiver which instruction the text belongs to.
    virtual void ReceiveDisassembly(const DexamAddress_t& address, const char* opcodes, const char* disassembly) = 0;
};

// A disassembler a target hands out. One that offers nothing answers
// DEXAM_DISASSEMBLER_STATUS_ERROR and delivers no answers, so a target
// overrides only what it serves.
class DexamDisassembler : public CAInterface {
public:
    virtual uint32_t GetType() { return 0; }
    // Zero modes goes with the empty GetModeNames below: a caller that waits for as many names as
    // there are modes waits for none. A target that overrides one of the two should override both.
    virtual uint32_t GetModeCount() { return 0; }
    virtual void GetModeNames(DexamDisassemblerCB* /*callback*/) {}
    virtual uint32_t GetCurrentMode() { return 0; }
    // The default refuses without calling the callback, so a requester has to look at the status
    // first and must not wait for an answer that a refusal does not bring.
    virtual DexamDisassemblerStatus_t GetSourceReferenceForAddress(DexamDisassemblerCB* /*callback*/,
                                                                   const DexamAddress_t& /*address*/) {
        return DEXAM_DISASSEMBLER_STATUS_ERROR;
    }
    // The default leaves the address as the caller passed it; it means something only when the
    // status is OK.
    virtual DexamDisassemblerStatus_t GetAddressForSourceReference(const char* /*sourceFile*/, uint32_t /*sourceLine*/,
                                                                   DexamAddress_t& /*address*/) {
        return DEXAM_DISASSEMBLER_STATUS_ERROR;
    }
    // The default leaves nextAddress untouched. A caller that walks through memory by feeding
    // nextAddress back in must stop on a status other than OK, or it would ask for the same
    // address again.
    virtual DexamDisassemblerStatus_t GetDisassembly(DexamDisassemblerCB* /*callback*/, const DexamAddress_t& /*address*/,
                                                     DexamAddress_t& /*nextAddress*/, uint32_t /*mode*/,
                                                     uint32_t /*desiredCount*/) {
        return DEXAM_DISASSEMBLER_STATUS_ERROR;
    }
    virtual DexamDisassemblerStatus_t GetInstructionType(const DexamAddress_t& /*address*/, uint32_t* /*type*/) {
        return DEXAM_DISASSEMBLER_STATUS_ERROR;
    }
};

// Implemented on the debugger's side and called by the target. Every operation is pure, so an
// implementation defines them all, including those whose reason it leaves out of its enable set.
class DexamCallbackObj : public CAInterface {
public:
    virtual uint32_t appliOpen(const char* sFileName, const char* mode) = 0;
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    virtual void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) = 0;
    virtual DexamReturn_t appliClose(uint32_t streamID) = 0;
    virtual void doString(const char* stringArg) = 0;
    virtual void modeChange(uint32_t newMode, uint32_t bptNumber) = 0;
    virtual void reset(uint32_t resetLevel) = 0;
    virtual void cycleTick() = 0;
    virtual void killInterface() = 0;
    // The response goes into a buffer the caller supplies, and maxResponseLength is its limit.
    // There is no count of what was written, so the response itself has to show where it ends.
    virtual DexamReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) = 0;
    virtual DexamReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                       char* response) = 0;
    // DexamBase sends this with DEXAM_REFRESH_REASON_PARAMETERS after a successful
    // DexamSetParameters, so a debugger that changes a parameter may be called back before its own
    // call returns.
    virtual void refresh(uint32_t refreshReason) = 0;
};

// Calls go through the virtual function table, where a function is found by its position. A
// debugger built separately depends on the order of declaration here, so inserting, removing or
// reordering operations breaks it even if the names stay.
class Dexam : public CAInterface {
public:
    virtual DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* features) = 0;
    // DexamBase clears its stored text once it has been delivered, so ask once after a failure and
    // keep the answer.
    virtual DexamReturn_t DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) = 0;
    virtual DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj* callback, const uint8_t* enableSet) = 0;
    virtual DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj* callback) = 0;
    virtual DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response) = 0;
    virtual DexamReturn_t DexamGetTargetInfo(DexamTargetInfo_t* info) = 0;
    virtual DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                             DexamParameterInfo_t* params) = 0;
    virtual DexamReturn_t DexamGetParameterInfo(const char* name, DexamParameterInfo_t* info) = 0;
    // The ids and values arrays run in parallel, both count long. In DexamBase the actual count
    // tells how many leading values are valid after a failure: with three ids of which the third
    // is unknown, it is 2.
    virtual DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                                  DexamParameterValue_t* values) = 0;
    // A failure does not mean that nothing changed: DexamBase writes the values in order and stops
    // at the first one refused, leaving the earlier ones written.
    virtual DexamReturn_t DexamSetParameters(uint32_t count, const DexamParameterValue_t* values,
                                             DexamFactoryErrorMessage_t* error) = 0;
    virtual DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                            DexamExecMode_t* modes) = 0;
    virtual DexamReturn_t DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  DexamResetLevel_t* levels) = 0;
    virtual DexamReturn_t DexamExecSetMode(uint32_t mode) = 0;
    virtual DexamReturn_t DexamExecGetMode(uint32_t* mode) = 0;
    virtual DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) = 0;
    virtual DexamReturn_t DexamExecReset(uint32_t level) = 0;
    virtual DexamReturn_t DexamExecContinue() = 0;
    virtual DexamReturn_t DexamExecStop() = 0;
    virtual DexamReturn_t DexamExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 DexamExceptionInfo_t* exceptions) = 0;
    virtual DexamReturn_t DexamExecAssertException(uint32_t number, uint32_t action) = 0;
    virtual DexamReturn_t DexamExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 DexamPipeStage_t* stages) = 0;
    virtual DexamReturn_t DexamExecGetPipeStageFields(uint32_t stage, uint32_t start, uint32_t desired,
                                                      uint32_t* actual, uint32_t* fieldRegNumbers) = 0;
    virtual DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                                   const char* parameters) = 0;
    virtual DexamReturn_t DexamExecUnloadApplication(const char* file) = 0;
    // The array receives pointers and not copies of the names, so the caller provides room for the
    // pointers only.
    virtual DexamReturn_t DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                         const char** files) = 0;
    virtual DexamReturn_t DexamGetInstructionCount(uint64_t* count) = 0;
    virtual DexamReturn_t DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) = 0;
    virtual DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                            DexamRegGroup_t* groups) = 0;
    // groupId 0xFFFFFFFF lists the registers of every group.
    virtual DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                         DexamRegInfo_t* registers) = 0;
    virtual DexamReturn_t DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired,
                                              uint32_t* actual, uint32_t* regNumbers) = 0;
    virtual DexamReturn_t DexamRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual,
                                        uint8_t doSideEffects) = 0;
    // There is no separate list of register numbers, so the records carry the request in and the
    // values out; that is why they are not const here, unlike in DexamRegWrite.
    virtual DexamReturn_t DexamRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual,
                                       uint8_t doSideEffects) = 0;
    virtual DexamReturn_t DexamGetPC(DexamAddress_t* pc) = 0;
    // An overload of the operation above. A class that overrides just one of them hides the other
    // from calls made through its own type.
    virtual DexamReturn_t DexamGetPC(DexamAddress_t* pc, uint8_t* isVirtual) = 0;
    virtual DexamReturn_t DexamCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual,
                                           DexamAddress_t* pcs) = 0;
    virtual DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                            DexamMemSpaceInfo_t* spaces) = 0;
    virtual DexamReturn_t DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                            DexamMemBlockInfo_t* blocks) = 0;
    virtual DexamReturn_t DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) = 0;
    virtual DexamReturn_t DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                       uint32_t* actual, uint8_t doSideEffects) = 0;
    virtual DexamReturn_t DexamGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual,
                                           uint32_t* overlays) = 0;
    virtual DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                          DexamBptDescription_t* breakpoints) = 0;
    virtual DexamReturn_t DexamBptRead(uint32_t bptNumber, DexamBptDescription_t* breakpoint) = 0;
    virtual DexamReturn_t DexamBptSet(const DexamBptRequest_t* request, uint32_t* bptNumber) = 0;
    virtual DexamReturn_t DexamBptClear(uint32_t bptNumber) = 0;
    virtual DexamReturn_t DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) = 0;
    virtual DexamReturn_t DexamGetCacheInfo(uint32_t spaceId, uint32_t* sets, uint32_t* ways,
                                            uint32_t* lineSize) = 0;
    // Unlike the memory operations there is no actual count, so a partial transfer cannot be
    // reported; only the status tells whether the data can be used.
    virtual DexamReturn_t DexamCacheRead(uint32_t spaceId, uint64_t line, uint32_t count, uint8_t* data) = 0;
    virtual DexamReturn_t DexamCacheWrite(uint32_t spaceId, uint64_t line, uint32_t count, const uint8_t* data) = 0;
    // Returned as the general interface type, so the caller has to get from it to
    // DexamDisassembler before using it.
    virtual CAInterface* DexamGetDisassembler() = 0;
    // The two translations return no status, so a failure can only be shown in the address itself;
    // DexamBase's PhysicalToVirtual does so with a space id of 0xFFFFFFFF.
    virtual DexamAddress_t VirtualToPhysical(DexamAddress_t address) = 0;
    virtual DexamAddress_t PhysicalToVirtual(DexamAddress_t address) = 0;
};

}  // namespace veyapi
