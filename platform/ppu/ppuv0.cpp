/*
 * Switches one power domain between OFF and ON and reports it on registers and output lines.
 * Policy writes, wakerequest, standbywfi and reset are the triggers; they may call powerOn or
 * powerOff, which record the new mode and status bits in the bank and then let settle drive the
 * outputs from them. An OFF that the device is not ready for stays in offPending until standbywfi
 * is driven Set. The constant tables give each register its mask, reset value and hook, and the
 * objects after them register the unit's factory.
 */
#include "platform/ppu/ppuv0.h"

#include "framework/component_catalogue.h"
#include "platform/register_kit/register_kit.h"

#include <new>

using kestel::Signal;
using namespace KitsNS;
using PPUBaseNS::ON;

namespace PPUv0NS {

namespace {

using D = PPUv0;

// Bit-field types: writable bits and always-1 bits.
constexpr BitFieldType kPWPR{0x1307};
constexpr BitFieldType kPWSR{0x1307};
// Bit 8 + code marks a mode as supported, so the constant ones 0xC100 are bits 8, 14 and 15 for
// OFF (0), ON (6) and WARM_RST (7). Bit 16 + code is the dynamic counterpart.
constexpr BitFieldType kSCSR{0x1FFF3E0F, 0xC100};  // OFF, ON and WARM_RST are always supported
constexpr BitFieldType kDISR{0xFFFFFF};
constexpr BitFieldType kMISR{0x3};
constexpr BitFieldType kSTSR{0xFF};
constexpr BitFieldType kUNLK{0x1};
constexpr BitFieldType kPWCR{0x1FFFF};
constexpr BitFieldType kIMR{0x10000FF};
constexpr BitFieldType kISR{0x1FF01FF};
constexpr BitFieldType kIESR{0x3FFFF};

constexpr uint32_t kDynamicEnable = 1u << 8;
constexpr uint32_t kStaticOff = 1u << 0;     // ISR and IMR
constexpr uint32_t kChannelOff = 1u << 16;   // ISR
constexpr uint32_t kWakeEvent = 1u << 22;    // ISR
constexpr uint32_t kDynamicOff = 1u << 24;   // ISR and IMR

constexpr kestel::RegisterDef<D> writeOneToClear(kestel::RegisterDef<D> r) {
    r.access = kestel::RegAccess::W1C;
    return r;
}

constexpr kestel::RegisterDef<D> kRegisters[] = {
    field<D>("PPU_PWPR", PPU_PWPR, ACCESS_READ_WRITE, 0, kPWPR, &D::policyWritten),
    field<D>("PPU_PWSR", PPU_PWSR, ACCESS_READ_ONLY, 0, kPWSR),
    field<D>("PPU_SCSR", PPU_SCSR, ACCESS_READ_ONLY, 0, kSCSR),
    field<D>("PPU_DISR", PPU_DISR, ACCESS_READ_ONLY, 0, kDISR),
    field<D>("PPU_MISR", PPU_MISR, ACCESS_READ_ONLY, 0, kMISR),
    field<D>("PPU_STSR", PPU_STSR, ACCESS_READ_ONLY, 0, kSTSR),
    field<D>("PPU_UNLK", PPU_UNLK, ACCESS_WRITE_ONLY, 0, kUNLK),
    field<D>("PPU_PWCR", PPU_PWCR, ACCESS_READ_WRITE, 0, kPWCR),
    field<D>("PPU_IMR", PPU_IMR, ACCESS_READ_WRITE, 0, kIMR),
    writeOneToClear(field<D>("PPU_ISR", PPU_ISR, ACCESS_READ_WRITE, 0, kISR, &D::statusWritten)),
    field<D>("PPU_IESR", PPU_IESR, ACCESS_READ_WRITE, 0, kIESR, &D::edgeSensitivityWritten),
    masked<D>("PPU_FUNRR", 0x050, ACCESS_READ_WRITE, 0, 0xFF),
    masked<D>("PPU_FULRR", 0x054, ACCESS_READ_WRITE, 0, 0xFF),
    masked<D>("PPU_MEMRR", 0x058, ACCESS_READ_WRITE, 0, 0xFF),
    masked<D>("PPU_EDTR0", 0x060, ACCESS_READ_WRITE, 0, 0xFFFFFFFF),
    masked<D>("PPU_EDTR1", 0x064, ACCESS_READ_WRITE, 0, 0xFFFF),
    masked<D>("PPU_DCCR0", 0x070, ACCESS_READ_WRITE, 0, 0xFFFFFF),
    masked<D>("PPU_DCCR1", 0x074, ACCESS_READ_WRITE, 0, 0xFFFF),
    masked<D>("PPU_IIDR", 0xFC8, ACCESS_READ_ONLY, 0x0B40043B, 0xFFF00FFF),
    masked<D>("PPU_AIDR", 0xFCC, ACCESS_READ_ONLY, 0, 0xFF),
    masked<D>("PERIPH_ID_4", 0xFD0, ACCESS_READ_ONLY, 0x04, 0x0F),
    masked<D>("PERIPH_ID_5", 0xFD4, ACCESS_READ_ONLY, 0, 0),
    masked<D>("PERIPH_ID_6", 0xFD8, ACCESS_READ_ONLY, 0, 0),
    masked<D>("PERIPH_ID_7", 0xFDC, ACCESS_READ_ONLY, 0, 0),
    masked<D>("PERIPH_ID_0", 0xFE0, ACCESS_READ_ONLY, 0xB4, 0xFF),
    masked<D>("PERIPH_ID_1", 0xFE4, ACCESS_READ_ONLY, 0xB0, 0xFF),
    masked<D>("PERIPH_ID_2", 0xFE8, ACCESS_READ_ONLY, 0x07, 0x0F),
    masked<D>("PERIPH_ID_3", 0xFEC, ACCESS_READ_ONLY, 0, 0),
    masked<D>("COMPONENT_ID_0", 0xFF0, ACCESS_READ_ONLY, 0x0D, 0xFF),
    masked<D>("COMPONENT_ID_1", 0xFF4, ACCESS_READ_ONLY, 0xF0, 0xFF),
    masked<D>("COMPONENT_ID_2", 0xFF8, ACCESS_READ_ONLY, 0x05, 0xFF),
    masked<D>("COMPONENT_ID_3", 0xFFC, ACCESS_READ_ONLY, 0xB1, 0xFF),
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) PPUv0(n, c, p);
}

const ComponentDef kComponent{"PPUv0",
                              "unreleased",
                              "Veyra Power Policy Unit (PPU) architectural model",
                              "Peripheral",
                              PPUBaseNS::PowerPolicyUnitBase::parameterTable(),
                              PPUBaseNS::PowerPolicyUnitBase::subInstanceTable(),
                              make,
                              PPUBaseNS::PowerPolicyUnitBase::connectionTable()};
const std::vector<::RegisterDef> kView =
    PPUBaseNS::PowerPolicyUnitBase::viewRows(std::span<const kestel::RegisterDef<D>>(kRegisters));
const TableComponentDef kFrame{kComponent, {}, kView};

const kestel::FactoryRegistration kRegistration{"PPUv0", newPPUv0Factory};

} // namespace

std::span<const kestel::RegisterDef<PPUv0>> PPUv0::registerTable() { return kRegisters; }
kestel::ComponentFactory* newPPUv0Factory() { return new (std::nothrow) TableComponentFactory(kComponent); }

PPUv0::PPUv0(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : PowerPolicyUnitBase(name, context, params, kFrame) {
    // bank is a member of this class and is built after the base constructor has finished, so
    // regs_ is null until here and the base constructor must not touch a register.
    setRegisters(&bank);
}

// ---- interrupt status

void PPUv0::setStatus(uint32_t bits) { bank.set(PPU_ISR, kISR.apply(bank.get(PPU_ISR) | bits)); }
void PPUv0::clearStatus(uint32_t bits) { bank.set(PPU_ISR, bank.get(PPU_ISR) & ~bits); }

// The status bits share one irq line, so it drops only when the last of them is gone; the
// irqAsserted() test keeps an idle line from being driven Clear again.
void PPUv0::releaseIrqIfClear() {
    if (bank.get(PPU_ISR) == 0 && irqAsserted()) driveIrq(Signal::Clear);
}

// Outputs follow the state once a transition has recorded it: a peer that answers
// ppuhwstat at once (the dependency matrix, through wakerequest) sees a settled unit.
void PPUv0::settle(bool raise) {
    const uint32_t mode = bank.get(PPU_PWSR) & 7;
    driveHwStat(mode);
    drivePowerdown(mode == ON ? Signal::Clear : Signal::Set);
    if (raise)
        driveIrq(Signal::Set);
    else
        releaseIrqIfClear();
}

void PPUv0::driveOutputs() {
    const bool asserted = irqAsserted();
    settle(asserted);
    // settle(false) does not touch a line recorded as not asserted, so after a restore the Clear
    // has to be driven explicitly for the peer to see it.
    if (!asserted) driveIrq(Signal::Clear);
}

// ---- transitions

void PPUv0::powerOff() {
    // The mode is copied from the policy register, so callers must come here only with policy OFF.
    // Starting from a clear PPU_ISR, with the reset mask, static mode and no channels, the outcome
    // is PPU_ISR 0x1, ppuhwstat 0x01, powerdown Set and irq Set.
    bank.set(PPU_PWSR, kPWSR.apply(bank.get(PPU_PWPR)));
    offPending = false;
    if (device_channels > 0) setStatus(kChannelOff);
    clearStatus(kWakeEvent);
    bool raise = false;
    const uint32_t mask = bank.get(PPU_IMR);
    const uint32_t event = dynamicEnabled ? kDynamicOff : kStaticOff;
    // A masked OFF event is dropped, not kept for later: its bit is not set, so unmasking it
    // afterwards raises nothing.
    if ((mask & event) == 0) {
        setStatus(event);
        raise = true;
    }
    settle(raise);
}

// raise is true just for a direct ON policy write. wakeRequestChanged passes false because it
// chooses irq itself from the edge setting afterwards. The wake event is recorded only when some
// wake edge is enabled.
void PPUv0::powerOn(bool raise) {
    bank.set(PPU_PWSR, kPWSR.apply((bank.get(PPU_PWSR) & ~7u) | ON));
    offPending = false;
    bool interrupt = false;
    if (wakeEdge() != 0) {
        interrupt = raise;
        setStatus(kWakeEvent);
        clearStatus(kChannelOff);
    }
    settle(interrupt);
}

void PPUv0::iesrChanged() {
    if (wakeEdge() != 0) return;
    clearStatus(kWakeEvent);
    releaseIrqIfClear();
}

// ---- register hooks

void PPUv0::policyWritten(uint32_t value, uint32_t) {
    // While an OFF is pending the unit keeps following the dynamic enable it had.
    if (!offPending) {
        dynamicEnabled = (value & kDynamicEnable) != 0;
        bank.set(PPU_PWSR, kPWSR.apply((bank.get(PPU_PWSR) & ~kDynamicEnable) | (value & kDynamicEnable)));
    }
    // A wake request that already stands is one the unit now follows, as if it came now: the
    // line's drivers send it once, while it is a level.
    if (dynamicEnabled && wakeRequested() && (value & 7) != ON) {
        bank.set(PPU_PWPR, kPWPR.apply((bank.get(PPU_PWPR) & ~7u) | ON));
        powerOn(false);
        return;
    }
    switch (value & 7) {
    case ON: powerOn(true); break;
    case PPUBaseNS::OFF:
        // Without use_active_signal the OFF happens at once. Otherwise standbywfi must be Set and,
        // in dynamic mode, smpen must be Clear; if not, the OFF waits and standbyWfiChanged tries
        // again. smpenIn records its level and triggers nothing.
        if (!use_active_signal || (standbyWfiAsserted && (!dynamicEnabled || !smpenAsserted)))
            powerOff();
        else
            offPending = true;
        break;
    default: break;  // stored; no transition
    }
}

void PPUv0::statusWritten(uint32_t, uint32_t) { releaseIrqIfClear(); }

// ---- inputs

void PPUv0::standbyWfiChanged(Signal::State state) {
    standbyWfiAsserted = state == Signal::Set;
    if (!standbyWfiAsserted) return;
    // The policy is tested again because a later write may have stored another mode without
    // clearing offPending.
    if (offPending && policy() == PPUBaseNS::OFF && (!dynamicEnabled || !smpenAsserted)) powerOff();
}

void PPUv0::wakeRequestChanged(Signal::State state) {
    if (state == Signal::Set && dynamicEnabled) {
        bank.set(PPU_PWPR, kPWPR.apply((bank.get(PPU_PWPR) & ~7u) | ON));
        powerOn(false);
    }
    const uint32_t edge = wakeEdge();
    // Edge 1 reports Set, 2 reports Clear, 3 both and 0 neither. With edge 2, a Set in dynamic
    // mode first gets the wake bit from powerOn and loses it again in the else branch. Bit 22 lies
    // outside kIMR, so this event has no mask bit.
    const bool event = state == Signal::Set ? (edge == 1 || edge == 3) : edge == 2;
    if (event) {
        setStatus(kWakeEvent);
        driveIrq(Signal::Set);
    } else {
        clearStatus(kWakeEvent);
        releaseIrqIfClear();
    }
}

// ---- reset

void PPUv0::resetPolicy() {
    offPending = false;
    standbyWfiAsserted = false;
    smpenAsserted = true;
    dynamicEnabled = false;
    bank.set(PPU_PWPR, kPWPR.apply((bank.get(PPU_PWPR) & ~7u) | (default_power_state_on ? ON : PPUBaseNS::OFF)));
    drivePowerdown(default_power_state_on ? Signal::Clear : Signal::Set);

    const uint32_t channels = device_channels > 8 ? 8 : device_channels;
    uint32_t scsr = channels;
    // Support 1 sets the static bit, 2 the static and the dynamic one: func_ret = 2 sets bits 13
    // and 21, func_ret = 1 sets bit 13 alone, 0 sets none.
    auto mode = [&scsr](uint32_t support, unsigned bit) {
        if (support == 1 || support == 2) scsr |= 1u << bit;
        if (support == 2) scsr |= 1u << (bit + 8);
    };
    if (channels == 0 && dynamic_warm_reset) scsr |= 1u << 23;
    if (dynamic_on) scsr |= 1u << 22;
    mode(func_ret, 13);
    mode(mem_off, 12);
    mode(full_ret, 11);
    if (channels == 0) mode(logic_ret, 10);  // Q-Channels never offer logic retention
    mode(mem_ret, 9);
    if (dynamic_off) scsr |= 1u << 16;
    scsr = kSCSR.apply(scsr);
    bank.set(PPU_SCSR, scsr);

    uint32_t pwcr = 1u << 16;
    if (channels == 0) {
        // PPU_SCSR bits 17 to 23 move down to bits 1 to 7, one for each dynamic mode above OFF.
        // With dynamic_on alone, bit 22 lands on bit 6 and the register becomes 0x10041.
        pwcr |= 1u | (((scsr >> 17) & 0x7F) << 1);
    } else {
        // One bit per Q-Channel, in two groups eight bits apart: 3 channels give lanes 0x7 and the
        // value 0x10707. The cap at 8 keeps the groups from overlapping.
        const uint32_t lanes = (1u << channels) - 1;
        pwcr |= lanes | (lanes << 8);
    }
    bank.set(PPU_PWCR, kPWCR.apply(pwcr));
    // Both values leave bit 0 clear, so a static OFF raises irq after reset; revision r0p8 also
    // sets bit 24 and so masks the dynamic OFF.
    bank.set(PPU_IMR, kIMR.apply(revision == "r0p8" ? 0x0100007Au : 0x0000007Au));

    driveIrq(Signal::Clear);
    // PPU_IESR is 0 after the bank's reset, so this records no wake event. With a default of OFF,
    // powerOn is skipped and ppuhwstat is driven just by the line after.
    if (default_power_state_on) powerOn(false);
    driveHwStat(bank.get(PPU_PWSR) & 7);
}

} // namespace PPUv0NS
