// The Dexam call logger: a Dexam interface that stands in for one target's,
// passes every call on unchanged and writes each call, with its number,
// times, thread, values and status, to the target's XML call log.
// Disassemblers and callback objects that pass through it are wrapped in
// turn, so that their calls land in the same log and numbering.
//
// One lock per logger guards the writer, the maps and the wrapper lists. It
// is never held while a call is forwarded, so callbacks and calls of other
// threads are logged while a call is in progress.
#pragma once

#include "dexam/dexam_logger_xml.h"
#include "framework/dexam.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Dexam2Logger {

class DexamCallbackLogger;
class DexamDisassemblerLogger;

class DexamLoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Method identifiers: the texts a parameter file names operations by; the
// value selects the operation's method switch.
enum DexamMethodId : uint32_t {
    kMethodGetParameters = 0, kMethodSetParameters, kMethodXfaceGetFeatures, kMethodXfaceGetError,
    kMethodXfaceAddCallback, kMethodXfaceRemoveCallback, kMethodXfaceBypass, kMethodBptGetList, kMethodBptSet,
    kMethodBptClear, kMethodBptConfigure, kMethodExecGetModes, kMethodExecGetResetLevels, kMethodExecSetMode,
    kMethodExecGetMode, kMethodExecSingleStep, kMethodExecReset, kMethodExecContinue, kMethodExecStop,
    kMethodExecGetExceptions, kMethodExecAssertException, kMethodExecGetPipeStages, kMethodExecGetPipeStageFields,
    kMethodGetInstructionCount, kMethodGetCycleCount, kMethodRegGetGroups, kMethodRegGetMap, kMethodRegGetCompound,
    kMethodRegWrite, kMethodRegRead, kMethodGetPC, kMethodGetPCVirtual, kMethodMemGetSpaces, kMethodMemGetBlocks,
    kMethodMemWrite, kMethodMemRead, kMethodGetOverlays, kMethodGetCacheInfo, kMethodCacheRead, kMethodCacheWrite,
    kMethodVirtualToPhysical, kMethodPhysicalToVirtual, kMethodGetDisassembler, kMethodObtainInterface,
    kMethodExecGetLoadedApplications, kMethodGetParameterInfo, kMethodGetParameterValues, kMethodGetTargetInfo,
    kMethodBptRead, kMethodExecLoadApplication, kMethodExecUnloadApplication, kMethodCommitedPCs,
    kMethodCount
};

inline constexpr uint32_t kDisassemblerSwitchCount = 12;
inline constexpr uint32_t kCallbackSwitchCount = 13;

class DexamLogger : public veyapi::Dexam {
public:
    using DexamAddress_t = veyapi::DexamAddress_t;
    using DexamReturn_t = veyapi::DexamReturn_t;
    using CAInterface = veyapi::CAInterface;

    // logName names the log file (followed by "-", the process id and
    // ".xml"); parameterFile, when not empty, narrows what is written.
    // Throws DexamLoggerException for a null interface, before anything is
    // opened.
    DexamLogger(veyapi::Dexam* wrapped, std::string logName, std::string parameterFile,
                DexamLogHost host = DexamLogHost::system());
    ~DexamLogger() override;
    DexamLogger(const DexamLogger&) = delete;
    DexamLogger& operator=(const DexamLogger&) = delete;

    veyapi::Dexam* wrapped() const { return wrapped_; }
    const std::string& logName() const { return logName_; }
    const std::string& logFileName() const { return writer_->fileName(); }

    // Equal limits mean no range; a last number below the first, no upper limit.
    bool isInCallRange(uint32_t callNumber) const;

    // ---- what the disassembler and callback wrappers use
    std::recursive_mutex& lock() { return lock_; }
    Dexam2LoggerXmlGenRun& writer() { return *writer_; }
    bool disassemblerSwitch(uint32_t id) const { return id < kDisassemblerSwitchCount && disassemblerSwitches_[id]; }
    bool callbackSwitch(uint32_t id) const { return id < kCallbackSwitchCount && callbackSwitches_[id]; }
    bool methodSwitch(uint32_t id) const { return id < kMethodCount && methodSwitches_[id]; }

    // Logs one call: begins its element, forwards without the lock, then
    // ends the element and, when on and in range, writes its values.
    // write(writer, result) (or write(writer) for a call without result).
    // With alwaysLogged false the call is logged only when on and in range,
    // and otherwise leaves no trace and takes no number.
    template <class Forward, class Write>
    auto logCall(const std::string& name, uint64_t disassemblerAddress, bool on, bool alwaysLogged,
                 Forward&& forward, Write&& write);

    // ---- the Dexam interface
    CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;
    DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* features) override;
    DexamReturn_t DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override;
    DexamReturn_t DexamXfaceAddCallback(veyapi::DexamCallbackObj* callback, const uint8_t* enableSet) override;
    DexamReturn_t DexamXfaceRemoveCallback(veyapi::DexamCallbackObj* callback) override;
    DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                   char* response) override;
    DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override;
    DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                     veyapi::DexamParameterInfo_t* params) override;
    DexamReturn_t DexamGetParameterInfo(const char* name, veyapi::DexamParameterInfo_t* info) override;
    DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                          veyapi::DexamParameterValue_t* values) override;
    DexamReturn_t DexamSetParameters(uint32_t count, const veyapi::DexamParameterValue_t* values,
                                     veyapi::DexamFactoryErrorMessage_t* error) override;
    DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamExecMode_t* modes) override;
    DexamReturn_t DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                          veyapi::DexamResetLevel_t* levels) override;
    DexamReturn_t DexamExecSetMode(uint32_t mode) override;
    DexamReturn_t DexamExecGetMode(uint32_t* mode) override;
    DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) override;
    DexamReturn_t DexamExecReset(uint32_t level) override;
    DexamReturn_t DexamExecContinue() override;
    DexamReturn_t DexamExecStop() override;
    DexamReturn_t DexamExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamExceptionInfo_t* exceptions) override;
    DexamReturn_t DexamExecAssertException(uint32_t number, uint32_t action) override;
    DexamReturn_t DexamExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamPipeStage_t* stages) override;
    DexamReturn_t DexamExecGetPipeStageFields(uint32_t stage, uint32_t start, uint32_t desired, uint32_t* actual,
                                              uint32_t* fieldRegNumbers) override;
    DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                           const char* parameters) override;
    DexamReturn_t DexamExecUnloadApplication(const char* file) override;
    DexamReturn_t DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 const char** files) override;
    DexamReturn_t DexamGetInstructionCount(uint64_t* count) override;
    DexamReturn_t DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) override;
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamRegGroup_t* groups) override;
    DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                 veyapi::DexamRegInfo_t* registers) override;
    DexamReturn_t DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                      uint32_t* regNumbers) override;
    DexamReturn_t DexamRegWrite(uint32_t count, const veyapi::DexamRegValue_t* values, uint32_t* actual,
                                uint8_t doSideEffects) override;
    DexamReturn_t DexamRegRead(uint32_t count, veyapi::DexamRegValue_t* values, uint32_t* actual,
                               uint8_t doSideEffects) override;
    DexamReturn_t DexamGetPC(DexamAddress_t* pc) override;
    DexamReturn_t DexamGetPC(DexamAddress_t* pc, uint8_t* isVirtual) override;
    DexamReturn_t DexamCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, DexamAddress_t* pcs) override;
    DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamMemSpaceInfo_t* spaces) override;
    DexamReturn_t DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamMemBlockInfo_t* blocks) override;
    DexamReturn_t DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                uint32_t* actual, uint8_t doSideEffects) override;
    DexamReturn_t DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                               uint32_t* actual, uint8_t doSideEffects) override;
    DexamReturn_t DexamGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* overlays) override;
    DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                  veyapi::DexamBptDescription_t* breakpoints) override;
    DexamReturn_t DexamBptRead(uint32_t bptNumber, veyapi::DexamBptDescription_t* breakpoint) override;
    DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* request, uint32_t* bptNumber) override;
    DexamReturn_t DexamBptClear(uint32_t bptNumber) override;
    DexamReturn_t DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) override;
    DexamReturn_t DexamGetCacheInfo(uint32_t spaceId, uint32_t* sets, uint32_t* ways, uint32_t* lineSize) override;
    DexamReturn_t DexamCacheRead(uint32_t spaceId, uint64_t line, uint32_t count, uint8_t* data) override;
    DexamReturn_t DexamCacheWrite(uint32_t spaceId, uint64_t line, uint32_t count, const uint8_t* data) override;
    CAInterface* DexamGetDisassembler() override;
    DexamAddress_t VirtualToPhysical(DexamAddress_t address) override;
    DexamAddress_t PhysicalToVirtual(DexamAddress_t address) override;

private:
    template <class Forward, class Write>
    auto logMethod(DexamMethodId method, const char* name, Forward&& forward, Write&& write);
    void readParameterFile(const std::string& fileName);
    DexamCallbackLogger* callbackWrapperOf(veyapi::DexamCallbackObj* callback) const;

    std::recursive_mutex lock_;
    std::array<bool, kCallbackSwitchCount> callbackSwitches_{};
    std::array<bool, kDisassemblerSwitchCount> disassemblerSwitches_{};
    veyapi::Dexam* wrapped_;
    std::string logName_;
    std::vector<std::unique_ptr<DexamCallbackLogger>> callbackWrappers_;
    // Removed wrappers stay alive until the logger goes: the target may still
    // be delivering a callback through one.
    std::vector<std::unique_ptr<DexamCallbackLogger>> retiredCallbackWrappers_;
    std::unique_ptr<Dexam2LoggerXmlGenRun> writer_;
    std::array<bool, kMethodCount> methodSwitches_{};
    uint32_t fromCallNo_ = 0;
    uint32_t toCallNo_ = 0;
    // Memory spaces whose cache geometry the target has reported.
    std::map<uint32_t, bool> cacheInfos_;
    IdNames registerNames_;
    IdNames memorySpaceNames_;
    std::map<const CAInterface*, std::unique_ptr<DexamDisassemblerLogger>> disassemblerWrappers_;
};

template <class Forward, class Write>
auto DexamLogger::logCall(const std::string& name, uint64_t disassemblerAddress, bool on, bool alwaysLogged,
                          Forward&& forward, Write&& write) {
    std::optional<uint32_t> number;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (alwaysLogged || (on && isInCallRange(writer_->currentCallNumber() + 1))) {
            writer_->prepareCall(name);
            writer_->nextCallNumber();
            writer_->writeCallHead(name, disassemblerAddress);
            number = writer_->currentCallNumber();
            writer_->writeTrailer(false, name);
        }
    }
    auto finish = [&](auto&& writeValues) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!number) return;
        const std::string closing = writer_->endCall(*number, name);
        if (on && isInCallRange(*number)) writeValues();
        writer_->writeTag(closing, false, true);
        writer_->writeTrailer(true, "");
    };
    if constexpr (std::is_void_v<decltype(forward())>) {
        forward();
        finish([&] { write(*writer_); });
    } else {
        auto result = forward();
        finish([&] { write(*writer_, result); });
        return result;
    }
}

}  // namespace Dexam2Logger
