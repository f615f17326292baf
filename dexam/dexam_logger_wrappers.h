// Wrappers a call logger hands out in place of a target's disassembler and a
// debugger's callback object, so that their calls land in the logger's log.
// They own nothing; their logger owns and destroys them.
#pragma once

#include "dexam/dexam_logger.h"

#include <atomic>
#include <list>

namespace Dexam2Logger {

// Disassembler identifiers: the ids of the disassembler switches.
enum DexamDisassemblerSwitch : uint32_t {
    kDisasmGetType = 0, kDisasmGetModeCount, kDisasmGetModeNames, kDisasmGetCurrentMode, kDisasmGetDisassembly,
    kDisasmGetSourceReferenceForAddress, kDisasmGetAddressForSourceReference, kDisasmReceiveModeName,
    kDisasmReceiveSourceReference, kDisasmReceiveDisassembly, kDisasmObtainInterface, kDisasmGetInstructionType,
};

// Callback identifiers: the ids of the callback switches.
enum DexamCallbackSwitch : uint32_t {
    kCallbackAppliOpen = 0, kCallbackAppliInput, kCallbackAppliOutput, kCallbackAppliClose, kCallbackModeChange,
    kCallbackReset, kCallbackCycleTick, kCallbackKillInterface, kCallbackBypass, kCallbackLookupSymbol,
    kCallbackDoString, kCallbackRefresh, kCallbackObtainInterface,
};

class DexamDisassemblerLogger : public veyapi::DexamDisassembler, public veyapi::DexamDisassemblerCB {
public:
    DexamDisassemblerLogger(veyapi::DexamDisassembler* wrapped, DexamLogger* logger);
    ~DexamDisassemblerLogger() override;

    veyapi::DexamDisassembler* wrapped() const { return wrapped_; }

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;
    uint32_t GetType() override;
    uint32_t GetModeCount() override;
    void GetModeNames(veyapi::DexamDisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override;
    veyapi::DexamDisassemblerStatus_t GetSourceReferenceForAddress(veyapi::DexamDisassemblerCB* callback,
                                                                   const veyapi::DexamAddress_t& address) override;
    veyapi::DexamDisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                   veyapi::DexamAddress_t& address) override;
    veyapi::DexamDisassemblerStatus_t GetDisassembly(veyapi::DexamDisassemblerCB* callback,
                                                     const veyapi::DexamAddress_t& address,
                                                     veyapi::DexamAddress_t& nextAddress, uint32_t mode,
                                                     uint32_t desiredCount) override;
    veyapi::DexamDisassemblerStatus_t GetInstructionType(const veyapi::DexamAddress_t& address,
                                                         uint32_t* type) override;

    // The wrapper's own answer interface delivers to the most recent requester.
    void ReceiveModeName(uint32_t mode, const char* modeName) override;
    void ReceiveSourceReference(const veyapi::DexamAddress_t& address, const char* sourceFile,
                                uint32_t sourceLine) override;
    void ReceiveDisassembly(const veyapi::DexamAddress_t& address, const char* opcodes,
                            const char* disassembly) override;

    // Logs one answer and delivers it to requester; a null requester gets nothing.
    void deliverModeName(veyapi::DexamDisassemblerCB* requester, uint32_t mode, const char* modeName);
    void deliverSourceReference(veyapi::DexamDisassemblerCB* requester, const veyapi::DexamAddress_t& address,
                                const char* sourceFile, uint32_t sourceLine);
    void deliverDisassembly(veyapi::DexamDisassemblerCB* requester, const veyapi::DexamAddress_t& address,
                            const char* opcodes, const char* disassembly);

private:
    class RequestRoute;
    struct RouteLease;
    // Each callback-taking request gets its own answer route for as long as
    // it runs, so that concurrent requesters receive their own answers.
    RequestRoute* takeRoute(veyapi::DexamDisassemblerCB* requester);
    void releaseRoute(RequestRoute* route);
    uint64_t address() const { return reinterpret_cast<uint64_t>(wrapped_); }

    veyapi::DexamDisassembler* wrapped_;
    DexamLogger* logger_;
    std::atomic<veyapi::DexamDisassemblerCB*> requesterCallback_{nullptr};
    // Routes live as long as the wrapper (an answer arriving late finds a
    // route, never freed memory); idle ones are reused.
    std::list<std::unique_ptr<RequestRoute>> routes_;
    std::vector<RequestRoute*> idleRoutes_;
};

class DexamCallbackLogger : public veyapi::DexamCallbackObj {
public:
    DexamCallbackLogger(DexamLogger* logger, veyapi::DexamCallbackObj* wrapped) : logger_(logger), wrapped_(wrapped) {}

    veyapi::DexamCallbackObj* wrapped() const { return wrapped_; }

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    veyapi::DexamReturn_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    veyapi::DexamReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) override;
    veyapi::DexamReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                       char* response) override;
    void refresh(uint32_t refreshReason) override;

private:
    template <class Forward, class Write>
    auto log(const char* name, int switchId, Forward&& forward, Write&& write);

    DexamLogger* logger_;
    veyapi::DexamCallbackObj* wrapped_;
};

}  // namespace Dexam2Logger
