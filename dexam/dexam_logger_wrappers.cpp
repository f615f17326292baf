#include "dexam/dexam_logger_wrappers.h"

#include <cstdio>

namespace Dexam2Logger {

using namespace veyapi;

namespace {

std::string disassemblerTypeText(uint32_t v) {
    if (v <= 1) return "DEXAM_DISASSEMBLER_TYPE_STANDARD";
    if (v == 2) return "DEXAM_DISASSEMBLER_TYPE_SOURCELEVEL";
    if (v == 3) return "DEXAM_DISASSEMBLER_TYPE_INTERPRETER";
    char text[64];
    std::snprintf(text, sizeof text, "Invalid disassembler type: 0x%x\n", v);
    return text;
}

std::string disassemblerStatusText(uint32_t v) {
    static const char* const kNames[] = {"DEXAM_DISASSEMBLER_STATUS_OK", "DEXAM_DISASSEMBLER_STATUS_NO_INSTRUCTION",
                                         "DEXAM_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS",
                                         "DEXAM_DISASSEMBLER_STATUS_ERROR"};
    if (v <= 3) return kNames[v];
    char text[64];
    std::snprintf(text, sizeof text, "Invalid disassembler status value: 0x%x\n", v);
    return text;
}

std::string instructionTypeText(uint32_t v) {
    if (v == 0) return "DEXAM_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL";
    if (v == 1) return "DEXAM_DISASSEMBLER_INSTRUCTION_TYPE_CALL";
    char text[64];
    std::snprintf(text, sizeof text, "Invalid disassembler instruction type: 0x%x", v);
    return text;
}

uint64_t pointerValue(const void* p) { return reinterpret_cast<uint64_t>(p); }

}  // namespace

// ---------------------------------------------------------------- disassembler

// The answer interface handed to the disassembler for one request: it logs
// each answer and delivers it to that request's own requester.
class DexamDisassemblerLogger::RequestRoute : public DexamDisassemblerCB {
public:
    explicit RequestRoute(DexamDisassemblerLogger* owner) : owner_(owner) {}

    CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override {
        return owner_->ObtainInterface(name, minimumRevision, actualRevision);
    }
    void ReceiveModeName(uint32_t mode, const char* modeName) override {
        owner_->deliverModeName(requester.load(), mode, modeName);
    }
    void ReceiveSourceReference(const DexamAddress_t& address, const char* sourceFile, uint32_t sourceLine) override {
        owner_->deliverSourceReference(requester.load(), address, sourceFile, sourceLine);
    }
    void ReceiveDisassembly(const DexamAddress_t& address, const char* opcodes, const char* disassembly) override {
        owner_->deliverDisassembly(requester.load(), address, opcodes, disassembly);
    }

    std::atomic<DexamDisassemblerCB*> requester{nullptr};

private:
    DexamDisassemblerLogger* owner_;
};

// Holds a route for the length of one request, also when it throws.
struct DexamDisassemblerLogger::RouteLease {
    RouteLease(DexamDisassemblerLogger& owner, DexamDisassemblerCB* requester)
        : owner(owner), route(owner.takeRoute(requester)) {}
    ~RouteLease() { owner.releaseRoute(route); }
    DexamDisassemblerLogger& owner;
    RequestRoute* route;
};

DexamDisassemblerLogger::DexamDisassemblerLogger(DexamDisassembler* wrapped, DexamLogger* logger)
    : wrapped_(wrapped), logger_(logger) {}

DexamDisassemblerLogger::~DexamDisassemblerLogger() = default;

DexamDisassemblerLogger::RequestRoute* DexamDisassemblerLogger::takeRoute(DexamDisassemblerCB* requester) {
    std::lock_guard<std::recursive_mutex> guard(logger_->lock());
    requesterCallback_ = requester;
    RequestRoute* route = nullptr;
    if (!idleRoutes_.empty()) {
        route = idleRoutes_.back();
        idleRoutes_.pop_back();
    } else {
        routes_.push_back(std::make_unique<RequestRoute>(this));
        route = routes_.back().get();
    }
    route->requester = requester;
    return route;
}

void DexamDisassemblerLogger::releaseRoute(RequestRoute* route) {
    std::lock_guard<std::recursive_mutex> guard(logger_->lock());
    route->requester = nullptr;
    idleRoutes_.push_back(route);
}

CAInterface* DexamDisassemblerLogger::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                      uint32_t* actualRevision) {
    return logger_->logCall(
        "Dexam.CAInterface.ObtainInterface", address(), logger_->disassemblerSwitch(kDisasmObtainInterface), true,
        [&] { return wrapped_->ObtainInterface(name, minimumRevision, actualRevision); },
        [&](Dexam2LoggerXmlGenRun& w, CAInterface*) {
            w.writeCString("ifName", name);
            w.writeUnsigned("minRev", minimumRevision);
            w.writeUnsignedRef("actualRev", actualRevision);
        });
}

uint32_t DexamDisassemblerLogger::GetType() {
    return logger_->logCall(
        "DexamDisassembler.GetType", address(), logger_->disassemblerSwitch(kDisasmGetType), true,
        [&] { return wrapped_->GetType(); },
        [&](Dexam2LoggerXmlGenRun& w, uint32_t r) { w.writeText("return", disassemblerTypeText(r)); });
}

uint32_t DexamDisassemblerLogger::GetModeCount() {
    return logger_->logCall(
        "DexamDisassembler.GetModeCount", address(), logger_->disassemblerSwitch(kDisasmGetModeCount), true,
        [&] { return wrapped_->GetModeCount(); },
        [&](Dexam2LoggerXmlGenRun& w, uint32_t r) { w.writeUnsigned("return", r); });
}

void DexamDisassemblerLogger::GetModeNames(DexamDisassemblerCB* callback) {
    logger_->logCall(
        "DexamDisassembler.GetModeNames", address(), logger_->disassemblerSwitch(kDisasmGetModeNames), true,
        [&] {
            RouteLease lease(*this, callback);
            wrapped_->GetModeNames(lease.route);
        },
        [&](Dexam2LoggerXmlGenRun& w) { w.writePointer("callback[out]", pointerValue(callback)); });
}

uint32_t DexamDisassemblerLogger::GetCurrentMode() {
    return logger_->logCall(
        "DexamDisassembler.GetCurrentMode", address(), logger_->disassemblerSwitch(kDisasmGetCurrentMode), true,
        [&] { return wrapped_->GetCurrentMode(); },
        [&](Dexam2LoggerXmlGenRun& w, uint32_t r) { w.writeUnsigned("return", r); });
}

DexamDisassemblerStatus_t DexamDisassemblerLogger::GetSourceReferenceForAddress(DexamDisassemblerCB* callback,
                                                                                const DexamAddress_t& addr) {
    return logger_->logCall(
        "DexamDisassembler.GetSourceReferenceForAddress", address(),
        logger_->disassemblerSwitch(kDisasmGetSourceReferenceForAddress), true,
        [&] {
            RouteLease lease(*this, callback);
            return wrapped_->GetSourceReferenceForAddress(lease.route, addr);
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamDisassemblerStatus_t r) {
            w.writePointer("callback[in]", pointerValue(callback));
            w.writeCompleteAddress("address[out]", addr);
            w.writeText("return", disassemblerStatusText(r));
        });
}

DexamDisassemblerStatus_t DexamDisassemblerLogger::GetAddressForSourceReference(const char* sourceFile,
                                                                                uint32_t sourceLine,
                                                                                DexamAddress_t& addr) {
    return logger_->logCall(
        "DexamDisassembler.GetAddressForSourceReference", address(),
        logger_->disassemblerSwitch(kDisasmGetAddressForSourceReference), true,
        [&] { return wrapped_->GetAddressForSourceReference(sourceFile, sourceLine, addr); },
        [&](Dexam2LoggerXmlGenRun& w, DexamDisassemblerStatus_t r) {
            w.writeCString("sourceFile[in]", sourceFile);
            w.writeUnsigned("sourceLine[in]", sourceLine);
            w.writeCompleteAddress("address[out]", addr);
            w.writeText("return", disassemblerStatusText(r));
        });
}

DexamDisassemblerStatus_t DexamDisassemblerLogger::GetDisassembly(DexamDisassemblerCB* callback,
                                                                  const DexamAddress_t& addr,
                                                                  DexamAddress_t& nextAddress, uint32_t mode,
                                                                  uint32_t desiredCount) {
    return logger_->logCall(
        "DexamDisassembler.GetDisassembly", address(), logger_->disassemblerSwitch(kDisasmGetDisassembly), false,
        [&] {
            RouteLease lease(*this, callback);
            return wrapped_->GetDisassembly(lease.route, addr, nextAddress, mode, desiredCount);
        },
        [&](Dexam2LoggerXmlGenRun& w, DexamDisassemblerStatus_t r) {
            w.writePointer("callback[in]", pointerValue(callback));
            w.writeCompleteAddress("address[in]", addr);
            w.writeCompleteAddress("nextAddr[out]", nextAddress);
            w.writeUnsigned("mode[in]", mode);
            w.writeUnsigned("desiredCount[in]", desiredCount);
            w.writeText("return", disassemblerStatusText(r));
        });
}

DexamDisassemblerStatus_t DexamDisassemblerLogger::GetInstructionType(const DexamAddress_t& addr, uint32_t* type) {
    return logger_->logCall(
        "DexamDisassembler.GetInstructionType", address(), logger_->disassemblerSwitch(kDisasmGetInstructionType),
        true, [&] { return wrapped_->GetInstructionType(addr, type); },
        [&](Dexam2LoggerXmlGenRun& w, DexamDisassemblerStatus_t r) {
            w.writeCompleteAddress("address[in]", addr);
            if (type == nullptr)
                w.writeNull("insn_type[out]");
            else
                w.writeText("insn_type[out]", instructionTypeText(*type));
            w.writeText("return", disassemblerStatusText(r));
        });
}

void DexamDisassemblerLogger::ReceiveModeName(uint32_t mode, const char* modeName) {
    deliverModeName(requesterCallback_.load(), mode, modeName);
}

void DexamDisassemblerLogger::ReceiveSourceReference(const DexamAddress_t& addr, const char* sourceFile,
                                                     uint32_t sourceLine) {
    deliverSourceReference(requesterCallback_.load(), addr, sourceFile, sourceLine);
}

void DexamDisassemblerLogger::ReceiveDisassembly(const DexamAddress_t& addr, const char* opcodes,
                                                 const char* disassembly) {
    deliverDisassembly(requesterCallback_.load(), addr, opcodes, disassembly);
}

void DexamDisassemblerLogger::deliverModeName(DexamDisassemblerCB* requester, uint32_t mode, const char* modeName) {
    logger_->logCall(
        "DexamDisassemblerCB.ReceiveModeName", address(), logger_->disassemblerSwitch(kDisasmReceiveModeName), true,
        [&] {
            if (requester != nullptr) requester->ReceiveModeName(mode, modeName);
        },
        [&](Dexam2LoggerXmlGenRun& w) {
            w.writeUnsigned("mode[in]", mode);
            w.writeCString("modename[out]", modeName);
        });
}

void DexamDisassemblerLogger::deliverSourceReference(DexamDisassemblerCB* requester, const DexamAddress_t& addr,
                                                     const char* sourceFile, uint32_t sourceLine) {
    logger_->logCall(
        "DexamDisassemblerCB.ReceiveSourceReference", address(),
        logger_->disassemblerSwitch(kDisasmReceiveSourceReference), true,
        [&] {
            if (requester != nullptr) requester->ReceiveSourceReference(addr, sourceFile, sourceLine);
        },
        [&](Dexam2LoggerXmlGenRun& w) {
            w.writeCompleteAddress("addr[in]", addr);
            w.writeCString("sourceFile[out]", sourceFile);
            w.writeUnsigned("sourceLine[in]", sourceLine);
        });
}

void DexamDisassemblerLogger::deliverDisassembly(DexamDisassemblerCB* requester, const DexamAddress_t& addr,
                                                 const char* opcodes, const char* disassembly) {
    logger_->logCall(
        "DexamDisassemblerCB.ReceiveDisassembly", address(), logger_->disassemblerSwitch(kDisasmReceiveDisassembly),
        false,
        [&] {
            if (requester != nullptr) requester->ReceiveDisassembly(addr, opcodes, disassembly);
        },
        [&](Dexam2LoggerXmlGenRun& w) {
            w.writeCompleteAddress("addr[in]", addr);
            w.writeCString("opcodes[out]", opcodes);
            w.writeCString("disassembly[out]", disassembly);
        });
}

// ---------------------------------------------------------------- callbacks

template <class Forward, class Write>
auto DexamCallbackLogger::log(const char* name, int switchId, Forward&& forward, Write&& write) {
    const bool on = switchId >= 0 && logger_->callbackSwitch(static_cast<uint32_t>(switchId));
    return logger_->logCall(name, 0, on, true, std::forward<Forward>(forward), std::forward<Write>(write));
}

CAInterface* DexamCallbackLogger::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                  uint32_t* actualRevision) {
    return log(
        "Dexam.CAInterface.ObtainInterface", kCallbackObtainInterface,
        [&] { return wrapped_->ObtainInterface(name, minimumRevision, actualRevision); },
        [&](Dexam2LoggerXmlGenRun& w, CAInterface*) {
            w.writeCString("ifName[in]", name);
            w.writeUnsigned("minRev[in]", minimumRevision);
            w.writeUnsignedRef("actualRev[out]", actualRevision);
        });
}

uint32_t DexamCallbackLogger::appliOpen(const char* sFileName, const char* mode) {
    return log(
        "DexamCallbackObj.appliOpen", kCallbackAppliOpen, [&] { return wrapped_->appliOpen(sFileName, mode); },
        [&](Dexam2LoggerXmlGenRun& w, uint32_t r) {
            w.writeCString("sFileName[in]", sFileName);
            w.writeCString("mode[in]", mode);
            w.writeUnsigned("return", r);
        });
}

void DexamCallbackLogger::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    log(
        "DexamCallbackObj.appliInput", kCallbackAppliInput,
        [&] { wrapped_->appliInput(streamId, count, actualCount, buffer); },
        [&](Dexam2LoggerXmlGenRun& w) {
            w.writeUnsigned("streamId[in]", streamId);
            w.writeUnsigned("count[in]", count);
            w.writeUnsignedRef("actualCount[out]", actualCount);
            w.writeCString("buffer[out]", buffer, count);
        });
}

void DexamCallbackLogger::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    log(
        "DexamCallbackObj.appliOutput", kCallbackAppliOutput,
        [&] { wrapped_->appliOutput(streamId, count, actualCount, buffer); },
        [&](Dexam2LoggerXmlGenRun& w) {
            w.writeUnsigned("streamId[in]", streamId);
            w.writeUnsigned("count[in]", count);
            w.writeUnsignedRef("actualCount[out]", actualCount);
            w.writeCString("buffer[out]", buffer, count);
        });
}

DexamReturn_t DexamCallbackLogger::appliClose(uint32_t streamID) {
    return log(
        "DexamCallbackObj.appliClose", kCallbackAppliClose, [&] { return wrapped_->appliClose(streamID); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeUnsigned("streamID[in]", streamID);
            w.writeUnsigned("return", r);
        });
}

void DexamCallbackLogger::doString(const char* stringArg) {
    log(
        "DexamCallbackObj.doString", kCallbackDoString, [&] { wrapped_->doString(stringArg); },
        [&](Dexam2LoggerXmlGenRun& w) { w.writeCString("stringArg[in]", stringArg); });
}

void DexamCallbackLogger::modeChange(uint32_t newMode, uint32_t bptNumber) {
    log(
        "DexamCallbackObj.modeChange", kCallbackModeChange, [&] { wrapped_->modeChange(newMode, bptNumber); },
        [&](Dexam2LoggerXmlGenRun& w) {
            w.writeExecMode("newMode[in]", newMode);
            w.writeUnsigned("bptNumber[in]", bptNumber);
        });
}

void DexamCallbackLogger::reset(uint32_t resetLevel) {
    log(
        "DexamCallbackObj.reset", kCallbackReset, [&] { wrapped_->reset(resetLevel); },
        [&](Dexam2LoggerXmlGenRun& w) { w.writeUnsigned("resetLevel[in]", resetLevel); });
}

void DexamCallbackLogger::cycleTick() {
    log(
        "DexamCallbackObj.cycleTick", -1, [&] { wrapped_->cycleTick(); }, [](Dexam2LoggerXmlGenRun&) {});
}

void DexamCallbackLogger::killInterface() {
    log(
        "DexamCallbackObj.killInterface", -1, [&] { wrapped_->killInterface(); }, [](Dexam2LoggerXmlGenRun&) {});
}

DexamReturn_t DexamCallbackLogger::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                          char* response) {
    return log(
        "DexamCallbackObj.bypass", kCallbackBypass,
        [&] { return wrapped_->bypass(commandLength, command, maxResponseLength, response); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCommandAndResponse("commandLength[in]", "command[in]", commandLength, command, maxResponseLength,
                                      response);
            w.writeUnsigned("return", r);
        });
}

DexamReturn_t DexamCallbackLogger::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                                char* response) {
    return log(
        "DexamCallbackObj.lookupSymbol", kCallbackLookupSymbol,
        [&] { return wrapped_->lookupSymbol(symbolLength, symbol, maxResponseLength, response); },
        [&](Dexam2LoggerXmlGenRun& w, DexamReturn_t r) {
            w.writeCommandAndResponse("symbolLength[in]", "symbol[in]", symbolLength, symbol, maxResponseLength,
                                      response);
            w.writeUnsigned("return", r);
        });
}

void DexamCallbackLogger::refresh(uint32_t refreshReason) {
    log(
        "DexamCallbackObj.refresh", kCallbackRefresh, [&] { wrapped_->refresh(refreshReason); },
        [&](Dexam2LoggerXmlGenRun& w) { w.writeUnsigned("refreshReason[in]", refreshReason); });
}

}  // namespace Dexam2Logger
