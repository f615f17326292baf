// Breakpoints kept by the view: the component reports hits, the view never evaluates them.
#include "framework/dexam_base.h"

#include <algorithm>
#include <cstring>

using namespace veyapi;

namespace kestel {

namespace {

constexpr uint32_t kAllTemporary = 0xFFFFFFFFu;
constexpr const char* kTypeNames[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};

bool isProgramKind(uint32_t type) {
    return type == DEXAM_BPT_PROGRAM || type == DEXAM_BPT_INST_STEP || type == DEXAM_BPT_PROGRAM_RANGE;
}

}  // namespace

bool DexamBase::setSpaceBreakpoints(uint32_t spaceId, bool onRead, bool onWrite) {
    Space* s = findSpace(spaceId);
    if (s == nullptr) return false;
    s->readBreakpoint = onRead;
    s->writeBreakpoint = onWrite;
    return true;
}

DexamBase::BreakpointRecord* DexamBase::findBreakpoint(uint32_t id) {
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (BreakpointRecord& r : *list)
            if (r.id == id) return &r;
    return nullptr;
}

uint32_t DexamBase::allocateBreakpointId() {
    do {
        ++bptIdCounter_;
    } while (bptIdCounter_ == 0 || bptIdCounter_ == 0xFFFFFFFFu || findBreakpoint(bptIdCounter_) != nullptr);
    return bptIdCounter_;
}

uint64_t DexamBase::currentValue(const BreakpointRecord& record) {
    uint8_t bytes[16] = {};
    uint64_t value = 0;
    if (record.request.type == DEXAM_BPT_MEMORY) {
        uint32_t actual = 0;
        if (DexamMemRead(record.request.address, 1, record.unitSize, bytes, &actual, 0) != DEXAM_STATUS_OK) {
            SetLastError("Breakpoint::GetCurrentValue: Could not read memory value");
            return 0;
        }
    } else if (record.request.type == DEXAM_BPT_REGISTER) {
        DexamRegValue_t reg{};
        reg.regNumber = record.request.regNumber;
        uint32_t actual = 0;
        if (DexamRegRead(1, &reg, &actual, 0) != DEXAM_STATUS_OK) {
            SetLastError("Breakpoint::GetCurrentValue: Could not read register value");
            return 0;
        }
        std::memcpy(bytes, reg.bytes, sizeof bytes);
    } else {
        return 0;
    }
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void DexamBase::resampleBreakpoints() {
    for (auto* list : {&registerBpts_, &memoryBpts_})
        for (BreakpointRecord& r : *list) r.currentValue = currentValue(r);
}

void DexamBase::removeStepBreakpoint() {
    std::erase_if(programBpts_, [&](const BreakpointRecord& r) { return int64_t{r.id} == stepBptId_; });
    stepBptId_ = kNoStep;
}

DexamReturn_t DexamBase::DexamBptSet(const DexamBptRequest_t* request, uint32_t* bptNumber) {
    if (implementation_ && !implementation_->DexamBptSet.isUnbound())
        return implementation_->DexamBptSet(const_cast<DexamBptRequest_t*>(request), bptNumber);
    if (request == nullptr || bptNumber == nullptr) {
        SetLastError("DexamBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n");
        return DEXAM_STATUS_IllegalArgument;
    }
    *bptNumber = 0;
    const uint32_t type = request->type;
    if (type == DEXAM_BPT_MEMORY || type == DEXAM_BPT_REGISTER) {
        if ((request->triggerType & 0x07) == 0) {
            SetLastError("DexamBptSet(): No trigger type bit set in 'triggerType' for breakpoint of type "
                         "'DEXAM_BPT_%s'.", kTypeNames[type]);
            return DEXAM_STATUS_IllegalArgument;
        }
        if ((request->triggerType & 0xF8) != 0) {
            SetLastError("DexamBptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of "
                         "type 'DEXAM_BPT_%s'.", kTypeNames[type]);
            return DEXAM_STATUS_IllegalArgument;
        }
    }
    // No list keeps types beyond the six known ones, user-defined ones included.
    if (type > DEXAM_BPT_EXCEPTION) {
        SetLastError("DexamBptSet(): Unknown and unsupported breakpoint type '%u'.", type);
        return DEXAM_STATUS_IllegalArgument;
    }
    if (type == DEXAM_BPT_EXCEPTION) {
        SetLastError("DexamBptSet(): Breakpoint type 'veyapi::DEXAM_BPT_EXCEPTION' is not supported.");
        return DEXAM_STATUS_ArgNotSupported;
    }
    if ((features_.handledBreakpoints & (1u << type)) == 0) {
        SetLastError("DexamBptSet(): Breakpoints of type 'DEXAM_BPT_%s' are not supported in this model.",
                     kTypeNames[type]);
        return DEXAM_STATUS_ArgNotSupported;
    }
    const uint32_t op = request->formalCondition.conditionOperator;
    if (op >= DEXAM_BPT_COND_GREATER_THAN_UNSIGNED && op <= DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED) {
        SetLastError("DexamBptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'.");
        return DEXAM_STATUS_ArgNotSupported;
    }
    if (type != DEXAM_BPT_REGISTER) {
        const uint32_t position = request->address.location.spaceId;
        if (position >= spaces_.size()) {
            SetLastError("DexamBptSet(): Cannot find memory space requested by breakpoint.");
            return DEXAM_STATUS_GeneralError;
        }
        const uint64_t addr = request->address.location.addr;
        bool valid = false;
        for (const auto& b : spaces_[position].blocks) {
            // endAddr is inclusive; a range must end inside the same block.
            if (addr < b->info.startAddr || addr > b->info.endAddr) continue;
            if (type == DEXAM_BPT_PROGRAM_RANGE && request->sizeOfAddressRange > b->info.endAddr - addr + 1) continue;
            valid = true;
            break;
        }
        if (!valid) {
            SetLastError("DexamBptSet(): Breakpoint for invalid address requested.");
            return DEXAM_STATUS_GeneralError;
        }
    }
    const bool conditionsGiven = strnlen(request->conditions, sizeof request->conditions) != 0;
    if (conditionsGiven && !request->useFormalCondition) {
        SetLastError("DexamBptSet(): Free form breakpoint conditions are not supported.");
        return DEXAM_STATUS_ArgNotSupported;
    }

    BreakpointRecord record{allocateBreakpointId(), *request};
    if (!request->useFormalCondition) {
        record.request.useFormalCondition = 1;
        record.request.formalCondition.conditionOperator = DEXAM_BPT_COND_UNCONDITIONAL;
    }
    const bool onRead = (request->triggerType & DEXAM_BPT_TRIGGER_ON_READ) != 0;
    const bool onWrite = (request->triggerType & (DEXAM_BPT_TRIGGER_ON_WRITE | DEXAM_BPT_TRIGGER_ON_MODIFY)) != 0;
    if (isProgramKind(type)) {
        programBpts_.push_back(record);
    } else if (type == DEXAM_BPT_MEMORY) {
        Space* s = spaceAt(request->address.location.spaceId);
        if (s == nullptr) {
            SetLastError("DexamBptSet(): No memory space with index %u found when querying for memory breakpoint.",
                         request->address.location.spaceId);
            return DEXAM_STATUS_GeneralError;
        }
        if ((onRead && !s->readBreakpoint) || (onWrite && !s->writeBreakpoint)) return DEXAM_STATUS_ArgNotSupported;
        record.valueWidth = s->info.bitsPerMau;
        record.unitSize = std::min<uint32_t>(8, (s->info.bitsPerMau + 7) / 8);
        record.currentValue = currentValue(record);
        memoryBpts_.push_back(record);
    } else {
        const Register* r = findRegister(request->regNumber);
        if (r == nullptr) {
            SetLastError("DexamBptSet(): No register with index %u found when querying registers for register "
                         "breakpoint.", request->regNumber);
            return DEXAM_STATUS_GeneralError;
        }
        if ((onRead && !r->description.readBreakpoint) || (onWrite && !r->description.writeBreakpoint))
            return DEXAM_STATUS_ArgNotSupported;
        record.valueWidth = r->description.bitsWide;
        record.currentValue = currentValue(record);
        registerBpts_.push_back(record);
    }
    *bptNumber = record.id;
    callbacks_.refresh(DEXAM_REFRESH_REASON_BREAKPOINTS);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamBptClear(uint32_t bptNumber) {
    if (implementation_ && !implementation_->DexamBptClear.isUnbound()) return implementation_->DexamBptClear(bptNumber);
    std::size_t removed = 0;
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        removed += std::erase_if(*list, [&](const BreakpointRecord& r) {
            return bptNumber == kAllTemporary ? r.request.temporary != 0 : r.id == bptNumber;
        });
    if (removed == 0) return DEXAM_STATUS_GeneralError;
    // Clearing the step breakpoint ends the step, so the next one can start.
    if (stepBptId_ > 0 && findBreakpoint(static_cast<uint32_t>(stepBptId_.load())) == nullptr) stepBptId_ = kNoStep;
    callbacks_.refresh(DEXAM_REFRESH_REASON_BREAKPOINTS);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) {
    if (implementation_ && !implementation_->DexamBptConfigure.isUnbound())
        return implementation_->DexamBptConfigure(bptNumber, static_cast<DexamBptConfigure_t>(configuration));
    BreakpointRecord* r = findBreakpoint(bptNumber);
    if (r == nullptr) {
        SetLastError("DexamBptConfigure(): No breakpoint with id=%u found.", bptNumber);
        return DEXAM_STATUS_GeneralError;
    }
    r->request.enabled = configuration == DEXAM_BPT_Enable;
    if (r->request.enabled) r->currentValue = currentValue(*r);
    callbacks_.refresh(DEXAM_REFRESH_REASON_BREAKPOINTS);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                         DexamBptDescription_t* breakpoints) {
    if (actual == nullptr) {
        SetLastError("DexamBptGetList(): pointer 'actualNumOfBpts' must not be zero.");
        return DEXAM_STATUS_IllegalArgument;
    }
    if (breakpoints == nullptr) {
        SetLastError("DexamBptGetList(): pointer 'breakpoints' must not be zero.");
        return DEXAM_STATUS_IllegalArgument;
    }
    *actual = 0;
    if (implementation_ && !implementation_->DexamBptGetList.isUnbound())
        return implementation_->DexamBptGetList(start, desired, actual, breakpoints);
    uint32_t position = 0;
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (const BreakpointRecord& r : *list) {
            if (position++ < start || *actual >= desired) continue;
            breakpoints[*actual].bptNumber = r.id;
            breakpoints[*actual].bptInfo = r.request;
            ++*actual;
        }
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamBptRead(uint32_t bptNumber, DexamBptDescription_t* breakpoint) {
    if (implementation_ && !implementation_->DexamBptRead.isUnbound())
        return implementation_->DexamBptRead(bptNumber, breakpoint ? &breakpoint->bptInfo : nullptr);
    if (breakpoint == nullptr) return DEXAM_STATUS_IllegalArgument;
    const BreakpointRecord* r = findBreakpoint(bptNumber);
    if (r == nullptr) return DEXAM_STATUS_ArgNotSupported;
    breakpoint->bptNumber = r->id;
    breakpoint->bptInfo = r->request;
    return DEXAM_STATUS_OK;
}

void DexamBase::callbackBreakpointHit(uint32_t bptNumber) {
    if (stepBptId_ != kNoStep && int64_t{bptNumber} == stepBptId_) {
        stepCompleted();
        return;
    }
    callbacks_.modeChange(DEXAM_EXECMODE_Bpt, bptNumber);
}

}  // namespace kestel
