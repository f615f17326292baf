// Shows a bare parameter interface as a Dexam object that offers
// parameters only.
#pragma once

#include "framework/ca_interface_registry.h"
#include "framework/dexam_unsupported.h"

namespace veyapi {

// The four parameter operations of a Dexam object, offered alone.
class ParameterInterface : public CAInterface {
public:
    virtual DexamReturn_t GetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                        DexamParameterInfo_t* params) = 0;
    virtual DexamReturn_t GetParameterInfo(const char* name, DexamParameterInfo_t* info) = 0;
    virtual DexamReturn_t GetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                             DexamParameterValue_t* values) = 0;
    virtual DexamReturn_t SetParameters(uint32_t count, const DexamParameterValue_t* values,
                                        DexamFactoryErrorMessage_t* error) = 0;
};

}  // namespace veyapi

class ParameterIFtoDexam2Adapter : public veyapi::DexamUnsupported {
public:
    explicit ParameterIFtoDexam2Adapter(veyapi::ParameterInterface* parameters) : parameters_(parameters) {
        registry_.SetRevisionHint("You need a newer release of the model to work with this plugin.\n");
        registry_.RegisterInterface(veyapi::kDexamInterfaceName, 0, this);
    }

    veyapi::CAInterface* ObtainInterface(const char* n, uint32_t r, uint32_t* a) override {
        return registry_.ObtainInterface(n, r, a);
    }
    veyapi::DexamReturn_t DexamGetParameters(uint32_t s, uint32_t d, uint32_t* a,
                                             veyapi::DexamParameterInfo_t* p) override {
        return parameters_->GetParameters(s, d, a, p);
    }
    veyapi::DexamReturn_t DexamGetParameterInfo(const char* n, veyapi::DexamParameterInfo_t* i) override {
        return parameters_->GetParameterInfo(n, i);
    }
    veyapi::DexamReturn_t DexamGetParameterValues(uint32_t c, uint32_t* a, const uint32_t* ids,
                                                  veyapi::DexamParameterValue_t* v) override {
        return parameters_->GetParameterValues(c, a, ids, v);
    }
    veyapi::DexamReturn_t DexamSetParameters(uint32_t c, const veyapi::DexamParameterValue_t* v,
                                             veyapi::DexamFactoryErrorMessage_t* e) override {
        return parameters_->SetParameters(c, v, e);
    }
    // No program counter: the address reads as all zeros rather than as
    // whatever the caller's record held.
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc) override {
        if (pc != nullptr) *pc = veyapi::DexamAddress_t{};
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc, uint8_t* isVirtual) override {
        if (isVirtual != nullptr) *isVirtual = 0;
        return DexamGetPC(pc);
    }

private:
    veyapi::ParameterInterface* parameters_;
    veyapi::CAInterfaceRegistry registry_{"ParameterIFtoDexam2Adapter"};
};
