// Stands between a debugger and a child's Dexam interface and applies the
// parent's parameter filter: hidden parameters are not listed, overridden
// ones show the parent's description and range, and integer values set
// through it are clamped to that range before the child sees them. Every
// other operation reaches the child unchanged. Owns neither the wrapped
// interface nor the filter.
#pragma once

#include "framework/dexam.h"
#include "framework/parameters.h"

// Holds nothing but two pointers set at construction, so the proxy has no debug state of its own
// to keep in step with the child: what a caller reads back is the child's state at that moment.
class DexamParameterProxy : public veyapi::Dexam {
public:
    // wrappedInterface must not be null, because the forwards call through it unchecked. filter
    // may be null, which turns listing and setting into plain forwards. Both objects have to
    // outlive the proxy.
    DexamParameterProxy(veyapi::Dexam* wrappedInterface, const ParameterFilter* filter)
        : wrapped_(wrappedInterface), filter_(filter) {}

    // The child answers the lookup, so both the pointer and the revision are the ones it gives;
    // the proxy does not substitute itself.
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override {
        return wrapped_->ObtainInterface(name, minimumRevision, actualRevision);
    }
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* features) override {
        return wrapped_->DexamXfaceGetFeatures(features);
    }
    // The proxy makes up no failures of its own: a failing status comes from the child, so the
    // child's error text is also the right one for a call made through here.
    veyapi::DexamReturn_t DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override {
        return wrapped_->DexamXfaceGetError(maxLength, actualLength, text);
    }
    // The callback object is registered with the child itself, so notifications go from the child
    // to the debugger without passing the proxy. enableSet is handed on uninterpreted.
    veyapi::DexamReturn_t DexamXfaceAddCallback(veyapi::DexamCallbackObj* callback, const uint8_t* enableSet) override {
        return wrapped_->DexamXfaceAddCallback(callback, enableSet);
    }
    // Works without any bookkeeping here because DexamXfaceAddCallback handed the child this same
    // pointer, not a wrapper around it.
    veyapi::DexamReturn_t DexamXfaceRemoveCallback(veyapi::DexamCallbackObj* callback) override {
        return wrapped_->DexamXfaceRemoveCallback(callback);
    }
    // Command and response are opaque to the proxy. It passes the lengths with them and does not
    // look for parameter names in the text.
    veyapi::DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response) override {
        return wrapped_->DexamXfaceBypass(commandLength, command, maxResponseLength, response);
    }
    veyapi::DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override {
        return wrapped_->DexamGetTargetInfo(info);
    }
    // One of the two calls that do more than forward. The child lists first and its records are
    // then filtered in the caller's array; if the child fails, its status comes back at once and
    // the array and count stay as it left them.
    veyapi::DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                             veyapi::DexamParameterInfo_t* params) override;
    veyapi::DexamReturn_t DexamGetParameterInfo(const char* name, veyapi::DexamParameterInfo_t* info) override {
        return wrapped_->DexamGetParameterInfo(name, info);
    }
    // Ids go to the child as given, with no translation, so the ids a caller uses must be ones the
    // child knows. Values come back as the child holds them.
    veyapi::DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                                  veyapi::DexamParameterValue_t* values) override {
        return wrapped_->DexamGetParameterValues(count, actual, ids, values);
    }
    // Clamps a copy of the integer values, then lets the child judge the whole list and fill
    // error. A null values pointer is passed on with its count for the child to deal with, since
    // there is nothing to copy.
    veyapi::DexamReturn_t DexamSetParameters(uint32_t count, const veyapi::DexamParameterValue_t* values,
                                             veyapi::DexamFactoryErrorMessage_t* error) override;
    // As in the other list calls below, start, desired and actual travel untouched. The child's
    // own paging therefore holds, and a caller can go on from the position it reached.
    veyapi::DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamExecMode_t* modes) override {
        return wrapped_->DexamExecGetModes(start, desired, actual, modes);
    }
    veyapi::DexamReturn_t DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  veyapi::DexamResetLevel_t* levels) override {
        return wrapped_->DexamExecGetResetLevels(start, desired, actual, levels);
    }
    // The mode is neither checked nor remembered here, so DexamExecGetMode has to ask the child
    // again each time.
    veyapi::DexamReturn_t DexamExecSetMode(uint32_t mode) override { return wrapped_->DexamExecSetMode(mode); }
    veyapi::DexamReturn_t DexamExecGetMode(uint32_t* mode) override { return wrapped_->DexamExecGetMode(mode); }
    // count, cycles and stepOver keep their order and widths, so the child alone decides what a
    // step means and whether a count of zero is accepted.
    veyapi::DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) override {
        return wrapped_->DexamExecSingleStep(count, cycles, stepOver);
    }
    veyapi::DexamReturn_t DexamExecReset(uint32_t level) override { return wrapped_->DexamExecReset(level); }
    // Returns whatever the child returns, as soon as it returns. The proxy does not wait for the
    // target to start or, in DexamExecStop, to come to rest.
    veyapi::DexamReturn_t DexamExecContinue() override { return wrapped_->DexamExecContinue(); }
    veyapi::DexamReturn_t DexamExecStop() override { return wrapped_->DexamExecStop(); }
    veyapi::DexamReturn_t DexamExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 veyapi::DexamExceptionInfo_t* exceptions) override {
        return wrapped_->DexamExecGetExceptions(start, desired, actual, exceptions);
    }
    veyapi::DexamReturn_t DexamExecAssertException(uint32_t number, uint32_t action) override {
        return wrapped_->DexamExecAssertException(number, action);
    }
    veyapi::DexamReturn_t DexamExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 veyapi::DexamPipeStage_t* stages) override {
        return wrapped_->DexamExecGetPipeStages(start, desired, actual, stages);
    }
    veyapi::DexamReturn_t DexamExecGetPipeStageFields(uint32_t stage, uint32_t start, uint32_t desired,
                                                      uint32_t* actual, uint32_t* fieldRegNumbers) override {
        return wrapped_->DexamExecGetPipeStageFields(stage, start, desired, actual, fieldRegNumbers);
    }
    // The parameters text here belongs to the application being loaded. It is unrelated to the
    // component parameters that the filter handles, and so it is not filtered.
    veyapi::DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                                   const char* parameters) override {
        return wrapped_->DexamExecLoadApplication(file, loadSymbols, verbose, parameters);
    }
    veyapi::DexamReturn_t DexamExecUnloadApplication(const char* file) override {
        return wrapped_->DexamExecUnloadApplication(file);
    }
    // The proxy only relays the file name pointers the child writes into the array; it makes no
    // copies, so their lifetime is the child's matter.
    veyapi::DexamReturn_t DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                         const char** files) override {
        return wrapped_->DexamExecGetLoadedApplications(start, desired, actual, files);
    }
    veyapi::DexamReturn_t DexamGetInstructionCount(uint64_t* count) override {
        return wrapped_->DexamGetInstructionCount(count);
    }
    // The count is written by the child straight through the caller's pointer; systemCycles is
    // forwarded as a byte and not turned into a bool on the way.
    veyapi::DexamReturn_t DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) override {
        return wrapped_->DexamGetCycleCount(systemCycles, count);
    }
    veyapi::DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamRegGroup_t* groups) override {
        return wrapped_->DexamRegGetGroups(start, desired, actual, groups);
    }
    // Register numbers and group ids are the child's own throughout the register calls, so a
    // number found here can be used in DexamRegRead and DexamRegWrite as it is.
    veyapi::DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamRegInfo_t* registers) override {
        return wrapped_->DexamRegGetMap(groupId, start, desired, actual, registers);
    }
    veyapi::DexamReturn_t DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                              uint32_t* regNumbers) override {
        return wrapped_->DexamRegGetCompound(regNumber, start, desired, actual, regNumbers);
    }
    veyapi::DexamReturn_t DexamRegWrite(uint32_t count, const veyapi::DexamRegValue_t* values, uint32_t* actual,
                                        uint8_t doSideEffects) override {
        return wrapped_->DexamRegWrite(count, values, actual, doSideEffects);
    }
    // No other argument names the registers, so the numbers have to arrive in the values array,
    // which is also where the results go. That is why it is not const here, while DexamRegWrite
    // takes it const.
    veyapi::DexamReturn_t DexamRegRead(uint32_t count, veyapi::DexamRegValue_t* values, uint32_t* actual,
                                       uint8_t doSideEffects) override {
        return wrapped_->DexamRegRead(count, values, actual, doSideEffects);
    }
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc) override { return wrapped_->DexamGetPC(pc); }
    // Both overloads are overridden here. In C++ a class that declares only one of them hides the
    // other from calls made through its own type.
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc, uint8_t* isVirtual) override {
        return wrapped_->DexamGetPC(pc, isVirtual);
    }
    veyapi::DexamReturn_t DexamCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual,
                                           veyapi::DexamAddress_t* pcs) override {
        return wrapped_->DexamCommitedPCs(start, desired, actual, pcs);
    }
    veyapi::DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamMemSpaceInfo_t* spaces) override {
        return wrapped_->DexamMemGetSpaces(start, desired, actual, spaces);
    }
    veyapi::DexamReturn_t DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamMemBlockInfo_t* blocks) override {
        return wrapped_->DexamMemGetBlocks(spaceId, start, desired, actual, blocks);
    }
    // data comes without a length of its own; units and unitSize are all the child has to go by,
    // so the caller must size the buffer to match them. The proxy checks neither.
    veyapi::DexamReturn_t DexamMemWrite(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) override {
        return wrapped_->DexamMemWrite(address, units, unitSize, data, actual, doSideEffects);
    }
    // Same argument order as DexamMemWrite, with data as the output. The address is passed by
    // value with its overlay and memory space, and no address translation happens on the way.
    veyapi::DexamReturn_t DexamMemRead(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                       uint32_t* actual, uint8_t doSideEffects) override {
        return wrapped_->DexamMemRead(address, units, unitSize, data, actual, doSideEffects);
    }
    veyapi::DexamReturn_t DexamGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual,
                                           uint32_t* overlays) override {
        return wrapped_->DexamGetOverlays(start, desired, actual, overlays);
    }
    veyapi::DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                          veyapi::DexamBptDescription_t* breakpoints) override {
        return wrapped_->DexamBptGetList(start, desired, actual, breakpoints);
    }
    veyapi::DexamReturn_t DexamBptRead(uint32_t bptNumber, veyapi::DexamBptDescription_t* breakpoint) override {
        return wrapped_->DexamBptRead(bptNumber, breakpoint);
    }
    // The breakpoint number is written by the child through bptNumber. DexamBptRead, DexamBptClear
    // and DexamBptConfigure pass such numbers back unmapped, so they mean the same on both sides
    // of the proxy.
    veyapi::DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* request, uint32_t* bptNumber) override {
        return wrapped_->DexamBptSet(request, bptNumber);
    }
    veyapi::DexamReturn_t DexamBptClear(uint32_t bptNumber) override { return wrapped_->DexamBptClear(bptNumber); }
    veyapi::DexamReturn_t DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) override {
        return wrapped_->DexamBptConfigure(bptNumber, configuration);
    }
    veyapi::DexamReturn_t DexamGetCacheInfo(uint32_t spaceId, uint32_t* sets, uint32_t* ways,
                                            uint32_t* lineSize) override {
        return wrapped_->DexamGetCacheInfo(spaceId, sets, ways, lineSize);
    }
    // line is 64 bits wide while count is 32. Both reach the child without being checked against
    // what DexamGetCacheInfo reports.
    veyapi::DexamReturn_t DexamCacheRead(uint32_t spaceId, uint64_t line, uint32_t count, uint8_t* data) override {
        return wrapped_->DexamCacheRead(spaceId, line, count, data);
    }
    veyapi::DexamReturn_t DexamCacheWrite(uint32_t spaceId, uint64_t line, uint32_t count,
                                          const uint8_t* data) override {
        return wrapped_->DexamCacheWrite(spaceId, line, count, data);
    }
    // Hands out the child's disassembler pointer and keeps no copy of it, so the proxy has nothing
    // to release.
    veyapi::CAInterface* DexamGetDisassembler() override { return wrapped_->DexamGetDisassembler(); }
    // Returns an address instead of a status, so a caller gets no separate sign of failure, here
    // or in PhysicalToVirtual.
    veyapi::DexamAddress_t VirtualToPhysical(veyapi::DexamAddress_t address) override {
        return wrapped_->VirtualToPhysical(address);
    }
    veyapi::DexamAddress_t PhysicalToVirtual(veyapi::DexamAddress_t address) override {
        return wrapped_->PhysicalToVirtual(address);
    }

private:
    // Not owned and never tested for null; it stays the same for the proxy's whole life.
    veyapi::Dexam* wrapped_;
    // Not owned and possibly null, so test it before use. Being const, it can be shared by several
    // proxies as far as this class is concerned: they only read it.
    const ParameterFilter* filter_;
};
