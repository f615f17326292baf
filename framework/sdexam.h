// The simulation-side view of one target ("veyapi.SDexam2"). It forwards to
// its target, which it does not own; memory accesses carry one more flag
// to the target's simulation-side operations.
#pragma once

#include "framework/dexam_base.h"

namespace kestel {

// Gives a debugger-style interface onto one target while holding no state of its own beyond the
// pointer to it. Nearly every call is passed on with its arguments unchanged, and the target's
// answer, error codes included, comes straight back. Stop and the flagged memory accesses go
// instead to the target's simDexam operations, and the disassembler is fetched by interface name.
// An operation that is not overridden here keeps the behaviour of DexamUnsupported, so a new
// target feature is reached through this view only once a forwarder is added.
class SDexam : public veyapi::DexamUnsupported {
public:
    // The pointer is stored without a check and every method dereferences it, so it must be
    // non-null and the target must outlive this view.
    explicit SDexam(DexamBase* target) : target_(target) {}

    using DexamUnsupported::DexamMemRead;
    using DexamUnsupported::DexamMemWrite;

    // The target alone decides which names are known and which object answers. This view adds no
    // name of its own, so a caller that asks it for an interface gets exactly what asking the
    // target would give, null included.
    veyapi::CAInterface* ObtainInterface(const char* n, uint32_t r, uint32_t* a) override {
        return target_->ObtainInterface(n, r, a);
    }
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* f) override {
        return target_->DexamXfaceGetFeatures(f);
    }
    veyapi::DexamReturn_t DexamXfaceGetError(uint32_t m, uint32_t* a, char* t) override {
        return target_->DexamXfaceGetError(m, a, t);
    }
    veyapi::DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* i) override {
        return target_->DexamGetTargetInfo(i);
    }
    veyapi::DexamReturn_t DexamGetParameters(uint32_t s, uint32_t d, uint32_t* a,
                                             veyapi::DexamParameterInfo_t* p) override {
        return target_->DexamGetParameters(s, d, a, p);
    }
    veyapi::DexamReturn_t DexamGetParameterInfo(const char* n, veyapi::DexamParameterInfo_t* i) override {
        return target_->DexamGetParameterInfo(n, i);
    }
    veyapi::DexamReturn_t DexamGetParameterValues(uint32_t c, uint32_t* a, const uint32_t* ids,
                                                  veyapi::DexamParameterValue_t* v) override {
        return target_->DexamGetParameterValues(c, a, ids, v);
    }
    veyapi::DexamReturn_t DexamSetParameters(uint32_t c, const veyapi::DexamParameterValue_t* v,
                                             veyapi::DexamFactoryErrorMessage_t* e) override {
        return target_->DexamSetParameters(c, v, e);
    }
    veyapi::DexamReturn_t DexamGetInstructionCount(uint64_t* c) override {
        return target_->DexamGetInstructionCount(c);
    }
    veyapi::DexamReturn_t DexamRegGetGroups(uint32_t s, uint32_t d, uint32_t* a, veyapi::DexamRegGroup_t* g) override {
        return target_->DexamRegGetGroups(s, d, a, g);
    }
    veyapi::DexamReturn_t DexamRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a,
                                         veyapi::DexamRegInfo_t* r) override {
        return target_->DexamRegGetMap(g, s, d, a, r);
    }
    veyapi::DexamReturn_t DexamRegGetCompound(uint32_t n, uint32_t s, uint32_t d, uint32_t* a, uint32_t* r) override {
        return target_->DexamRegGetCompound(n, s, d, a, r);
    }
    // Register accesses use the target's ordinary operations in both directions; unlike the memory
    // accesses below, they have no simulation-side variant and no additional flag.
    veyapi::DexamReturn_t DexamRegWrite(uint32_t c, const veyapi::DexamRegValue_t* v, uint32_t* a, uint8_t e) override {
        return target_->DexamRegWrite(c, v, a, e);
    }
    veyapi::DexamReturn_t DexamRegRead(uint32_t c, veyapi::DexamRegValue_t* v, uint32_t* a, uint8_t e) override {
        return target_->DexamRegRead(c, v, a, e);
    }
    // Both forms of DexamGetPC are overridden together. Overriding just one would hide the other
    // from callers that hold an SDexam, since a name declared in a derived class hides the base's
    // overloads.
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc) override { return target_->DexamGetPC(pc); }
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc, uint8_t* v) override {
        return target_->DexamGetPC(pc, v);
    }
    veyapi::DexamReturn_t DexamMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a,
                                            veyapi::DexamMemSpaceInfo_t* m) override {
        return target_->DexamMemGetSpaces(s, d, a, m);
    }
    veyapi::DexamReturn_t DexamMemGetBlocks(uint32_t id, uint32_t s, uint32_t d, uint32_t* a,
                                            veyapi::DexamMemBlockInfo_t* b) override {
        return target_->DexamMemGetBlocks(id, s, d, a, b);
    }
    veyapi::DexamReturn_t DexamBptGetList(uint32_t s, uint32_t d, uint32_t* a,
                                          veyapi::DexamBptDescription_t* b) override {
        return target_->DexamBptGetList(s, d, a, b);
    }
    veyapi::DexamReturn_t DexamBptRead(uint32_t n, veyapi::DexamBptDescription_t* b) override {
        return target_->DexamBptRead(n, b);
    }
    // No breakpoint list is kept here. The number written to n comes from the target, and the
    // read, clear and configure calls hand it back untouched.
    veyapi::DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* r, uint32_t* n) override {
        return target_->DexamBptSet(r, n);
    }
    veyapi::DexamReturn_t DexamBptClear(uint32_t n) override { return target_->DexamBptClear(n); }
    veyapi::DexamReturn_t DexamBptConfigure(uint32_t n, uint32_t c) override {
        return target_->DexamBptConfigure(n, c);
    }

    // Stops the target's simulation; the answer is OK whatever happens.
    veyapi::DexamReturn_t DexamExecStop() override {
        // This is the simulation-side stop, not the target's DexamExecStop, and nothing it might
        // report reaches the caller.
        target_->simDexamExecStop();
        return veyapi::DEXAM_STATUS_OK;
    }
    // An overload with a trailing flag. The using-declarations at the top of the class keep the
    // base's overloads of this name callable; without them this declaration would hide them.
    veyapi::DexamReturn_t DexamMemWrite(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* actual, uint8_t doSideEffects, uint8_t flag) {
        return target_->simDexamMemWrite(address, units, unitSize, data, actual, doSideEffects, flag);
    }
    // The counterpart of the flagged write: the target fills data and actual, and no argument is
    // checked on the way.
    veyapi::DexamReturn_t DexamMemRead(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                       uint32_t* actual, uint8_t doSideEffects, uint8_t flag) {
        return target_->simDexamMemRead(address, units, unitSize, data, actual, doSideEffects, flag);
    }
    // Asks the target with minimum revision 0 and no place for the actual revision, so the caller
    // learns neither a revision nor a reason when the result is null.
    veyapi::CAInterface* DexamGetDisassembler() override {
        return target_->ObtainInterface(veyapi::kSDexamDisassemblerInterfaceName, 0, nullptr);
    }

private:
    // Not owned: set once by the constructor and never deleted here.
    DexamBase* target_;
};

}  // namespace kestel
