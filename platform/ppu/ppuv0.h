// The PPUv0 power policy unit: one power domain between OFF and ON, programmed through its
// policy register, woken by requests in dynamic mode, reporting on its status registers,
// powerdown, ppuhwstat and an interrupt.
#pragma once

#include "platform/ppu/power_policy_unit_base.h"

#include <span>

namespace PPUv0NS {

// Register offsets.
enum : uint32_t {
    PPU_PWPR = 0x000,
    PPU_PWSR = 0x004,
    PPU_SCSR = 0x008,
    PPU_DISR = 0x00C,
    PPU_MISR = 0x010,
    PPU_STSR = 0x014,
    PPU_UNLK = 0x018,
    PPU_PWCR = 0x020,
    PPU_IMR = 0x030,
    PPU_ISR = 0x034,
    PPU_IESR = 0x038,
};

class PPUv0 : public PPUBaseNS::PowerPolicyUnitBase {
public:
    PPUv0(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~PPUv0() override { deleteChildren(); }

    kestel::RegisterBank<PPUv0> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<PPUv0>> registerTable();

    // Transitions.
    void powerOff();
    void powerOn(bool raise);
    void iesrChanged();

    // Register hooks.
    void policyWritten(uint32_t value, uint32_t previous);
    void statusWritten(uint32_t value, uint32_t previous);
    void edgeSensitivityWritten(uint32_t, uint32_t) { iesrChanged(); }

protected:
    void wakeRequestChanged(kestel::Signal::State state) override;
    void standbyWfiChanged(kestel::Signal::State state) override;
    void resetPolicy() override;
    void driveOutputs() override;

private:
    uint32_t policy() { return bank.get(PPU_PWPR) & 7; }
    uint32_t wakeEdge() { return (bank.get(PPU_IESR) >> 12) & 3; }
    // Status bits the unit sets and clears itself; irq is released once none remains.
    void setStatus(uint32_t bits);
    void clearStatus(uint32_t bits);
    void releaseIrqIfClear();
    // Drives ppuhwstat, powerdown and then irq from the recorded state.
    void settle(bool raise);
};

kestel::ComponentFactory* newPPUv0Factory();
inline kestel::ComponentFactory* PPUv0ComponentFactory() { return newPPUv0Factory(); }

} // namespace PPUv0NS
