// The view's reports to its debuggers, and the bypass entry.
#include "framework/dexam_base.h"

#include <cstring>
#include <string_view>

using namespace veyapi;

namespace kestel {

DexamBase::CallbackObj::CallbackObj() : registry_("DexamBase::CallbackObj") {
    registry_.RegisterInterface(kDexamCallbackObjInterfaceName, 0, this);
}

DexamReturn_t DexamBase::CallbackObj::addCallback(DexamCallbackObj* callback, const uint8_t* enable) {
    if (callback == nullptr || enable == nullptr) return DEXAM_STATUS_IllegalArgument;
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_)
        if (e.callback == callback) {
            std::memcpy(e.enable, enable, kFlags);
            return DEXAM_STATUS_OK;
        }
    Entry e{callback, {}};
    std::memcpy(e.enable, enable, kFlags);
    entries_.push_back(e);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::CallbackObj::removeCallback(DexamCallbackObj* callback) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->callback == callback) {
            entries_.erase(it);
            return DEXAM_STATUS_OK;
        }
    return DEXAM_STATUS_IllegalArgument;
}

bool DexamBase::CallbackObj::anyEnabled(Flag flag) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
        if (e.enable[flag]) return true;
    return false;
}

std::size_t DexamBase::CallbackObj::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

CAInterface* DexamBase::CallbackObj::ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) {
    return registry_.ObtainInterface(name, revision, actual);
}

// Each dispatch walks the list by index: a debugger may attach or detach
// from inside its callback, on this thread, while the walk runs.
#define VP_FOR_ENABLED(flag)                                                    \
    for (std::size_t i_ = 0; i_ < entries_.size(); ++i_)                        \
        if (Entry e_ = entries_[i_]; e_.enable[flag])

uint32_t DexamBase::CallbackObj::appliOpen(const char* fileName, const char* mode) {
    std::lock_guard lock(mutex_);
    if (fileName == nullptr || mode == nullptr) return 0xFFFFFFFFu;
    VP_FOR_ENABLED(AppliOpen) return e_.callback->appliOpen(fileName, mode);
    return 0xFFFFFFFFu;
}

void DexamBase::CallbackObj::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    std::lock_guard lock(mutex_);
    if (actualCount == nullptr || buffer == nullptr) return;
    VP_FOR_ENABLED(AppliInput) {
        e_.callback->appliInput(streamId, count, actualCount, buffer);
        return;
    }
}

void DexamBase::CallbackObj::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount,
                                         const char* buffer) {
    std::lock_guard lock(mutex_);
    if ((streamId != 1 && streamId != 2) || actualCount == nullptr || buffer == nullptr) return;
    bool anyOutput = false;
    VP_FOR_ENABLED(AppliOutput) {
        anyOutput = true;
        e_.callback->appliOutput(streamId, count, actualCount, buffer);
    }
    if (anyOutput) return;
    // Debuggers that take only text still see the output.
    const std::string text(buffer, count);
    VP_FOR_ENABLED(String) {
        e_.callback->doString(text.c_str());
        *actualCount = count;
    }
}

DexamReturn_t DexamBase::CallbackObj::appliClose(uint32_t streamId) {
    std::lock_guard lock(mutex_);
    VP_FOR_ENABLED(AppliClose) return e_.callback->appliClose(streamId);
    return DEXAM_STATUS_OK;
}

void DexamBase::CallbackObj::doString(const char* text) {
    std::lock_guard lock(mutex_);
    if (text == nullptr) return;
    VP_FOR_ENABLED(String) e_.callback->doString(text);
}

void DexamBase::CallbackObj::modeChange(uint32_t mode, uint32_t bptNumber) {
    std::lock_guard lock(mutex_);
    if (owner_ != nullptr && owner_->implementation_ && !owner_->implementation_->callbackModeChange.isUnbound())
        owner_->implementation_->callbackModeChange(mode, bptNumber);
    VP_FOR_ENABLED(ModeChange) e_.callback->modeChange(mode, bptNumber);
}

void DexamBase::CallbackObj::reset(uint32_t level) {
    std::lock_guard lock(mutex_);
    VP_FOR_ENABLED(Reset) e_.callback->reset(level);
}

void DexamBase::CallbackObj::cycleTick() {
    std::lock_guard lock(mutex_);
    VP_FOR_ENABLED(CycleTick) e_.callback->cycleTick();
}

void DexamBase::CallbackObj::killInterface() {
    std::lock_guard lock(mutex_);
    VP_FOR_ENABLED(KillInterface) e_.callback->killInterface();
}

void DexamBase::CallbackObj::refresh(uint32_t reason) {
    std::lock_guard lock(mutex_);
    VP_FOR_ENABLED(Refresh) e_.callback->refresh(reason);
}

DexamReturn_t DexamBase::CallbackObj::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                             char* response) {
    std::lock_guard lock(mutex_);
    DexamReturn_t result = DEXAM_STATUS_OK;
    if (command == nullptr) return result;
    VP_FOR_ENABLED(Bypass) {
        const DexamReturn_t r = e_.callback->bypass(commandLength, command, maxResponseLength, response);
        if (r != DEXAM_STATUS_OK) result = r;
    }
    return result;
}

DexamReturn_t DexamBase::CallbackObj::lookupSymbol(uint32_t symbolLength, const char* symbol,
                                                   uint32_t maxResponseLength, char* response) {
    std::lock_guard lock(mutex_);
    DexamReturn_t result = DEXAM_STATUS_GeneralError;
    if (symbol == nullptr) return result;
    VP_FOR_ENABLED(LookupSymbol) {
        result = e_.callback->lookupSymbol(symbolLength, symbol, maxResponseLength, response);
        if (result == DEXAM_STATUS_OK) break;
    }
    return result;
}

#undef VP_FOR_ENABLED

// ------------------------------------------------------------ the view's own reports

void DexamBase::callbackModeChangeRun() { callbacks_.modeChange(DEXAM_EXECMODE_Run, 0); }

void DexamBase::callbackKillInterface() { callbacks_.killInterface(); }

void DexamBase::callbackMessage(const std::string& text) {
    if (callbacks_.anyEnabled(CallbackObj::String)) callbacks_.doString(text.c_str());
}

// Mode 5 is "ResetDone"; the level stays with the engine.
void DexamBase::callbackReset(uint32_t) { callbacks_.modeChange(5, 0); }

void DexamBase::callbackModeChange(uint32_t mode, uint32_t bptNumber) { callbacks_.modeChange(mode, bptNumber); }

void DexamBase::simShutdown() {
    if (!simControl_.simShutdown.isUnbound()) simControl_.simShutdown();
}

void DexamBase::simStop() {
    if (reachable(simControl_.stop, "stop")) simControl_.stop();
}

void DexamBase::dexamRefresh(uint32_t reason) {
    // A refresh asked for from inside a debugger's refresh does not start another.
    if (refreshDepth_ > 0) return;
    ++refreshDepth_;
    uint32_t mode = DEXAM_EXECMODE_Run;
    if (DexamExecGetMode(&mode) == DEXAM_STATUS_OK && mode == DEXAM_EXECMODE_Stop) callbacks_.refresh(reason);
    --refreshDepth_;
}

// ------------------------------------------------------------ bypass

DexamReturn_t DexamBase::DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                          char* response) {
    static constexpr std::string_view kLoadApp = "LoadApp:";
    const bool loadApp = command != nullptr && commandLength > kLoadApp.size() &&
                         std::string_view(command, kLoadApp.size()) == kLoadApp;
    // Loading touches the model's memory: the simulation thread does it.
    if (loadApp) {
        DexamXfaceBypassRunnable runnable(this, commandLength, command, maxResponseLength, response);
        return carry(runnable, runnable.result);
    }
    return processBypassCommand(commandLength, command, maxResponseLength, response);
}

}  // namespace kestel
