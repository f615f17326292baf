// The core's debugger view: integer registers under their ABI names, the PC and the machine
// CSRs, one 4 GiB program space reached by debug bus accesses, program breakpoints, stepping,
// counts, application loading and the core's bypass commands.
#pragma once

#include "framework/dexam_base.h"

#include <cstdint>
#include <string>

namespace krunmodel {

class KrunCore;

class CoreView : public kestel::DexamBase {
public:
    static constexpr uint32_t kPcRegister = 32;
    static constexpr uint32_t kCsrRegisterBase = 0x1000;  // + the CSR number

    CoreView(KrunCore& core, const std::string& instanceName, veyapi::CAInterface* context,
             kestel::ComponentBase* engine);

    veyapi::DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* request, uint32_t* bptNumber) override;
    veyapi::DexamReturn_t DexamBptClear(uint32_t bptNumber) override;
    veyapi::DexamReturn_t DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) override;
    veyapi::DexamReturn_t DexamExecContinue() override;
    void callbackModeChangeStop() override;
    veyapi::DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                                   const char* parameters) override;
    veyapi::DexamReturn_t processBypassCommand(uint32_t commandLength, const char* command,
                                               uint32_t maxResponseLength, char* response) override;

private:
    void describeRegisters();
    // Hands the enabled program breakpoints of the base's list to the core.
    void syncBreakpoints();
    veyapi::DexamReturn_t singleStep(uint32_t count, int8_t cycles, int8_t stepOver);
    veyapi::DexamReturn_t instructionCount(uint64_t& count);
    veyapi::DexamReturn_t cycleCount(uint64_t& count, bool systemCycles);

    KrunCore& core_;
};

} // namespace krunmodel
