// The board's FPGA system control: user LEDs and buttons, 1 Hz and 100 Hz counters kept by
// a counter module on a divided clock, a cycle counter brought up to date from the clock's tick
// count when it is read, with a prescaler, and the LCD's chip-select and reset lines.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/clock_timer.h"
#include "framework/table_component.h"
#include "peripherals/counter/counter_module.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__FPGA_SysCtrl : public TableComponent {
public:
    Component__FPGA_SysCtrl(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__FPGA_SysCtrl() override { deleteChildren(); }

    // Ports.
    mutable Tolv_Brisa_Orvel_Q5__ClockSignal clock;  // asking its tick count changes nothing
    pv::Bus pvBus;      // register accesses, passed on to "pvbusslave"
    pv::Device device;  // the bus slave's device side
    Tolv_Brisa_Orvel_Q5__Value FPGA_LED;
    mutable Tolv_Brisa_Orvel_Q5__ValueState FPGA_BUTTON;  // asking the panel's buttons changes nothing
    kestel::Signal LCD_CS;
    kestel::Signal LCD_RESET;
    // Joined to the counter module's expiry, next to the module's own handler.
    kestel::TimerCallbackPort CallBack100Hz;

    // Reads at the word of the address, writes at the exact offset, nothing aborts.
    kestel::RegisterBank<Component__FPGA_SysCtrl> bank{this, registerTable(), {.anyAccess = true}};

    static std::span<const kestel::RegisterDef<Component__FPGA_SysCtrl>> registerTable();

    // Register hooks.
    void ledWritten(uint32_t value, uint32_t previous);
    // The panel's buttons, which a read also stores; a debugger's read shows them and stores nothing.
    uint32_t buttonRead(uint32_t stored);
    uint32_t buttonPeek(uint32_t stored) const;
    // The cycle counter's three registers bring it up to date first.
    template <uint32_t Offset>
    uint32_t updatedRead(uint32_t) {
        updateCycles();
        return bank.get(Offset);
    }
    uint32_t counterPeek(uint32_t stored) const;
    uint32_t prescaleCountPeek(uint32_t stored) const;
    template <uint32_t Offset>
    void countingWritten(uint32_t value, uint32_t previous);
    void miscWritten(uint32_t value, uint32_t previous);

    // FPGA_BUTTON, answered to its peer.
    void buttonSet(uint32_t value);
    uint32_t buttonGet();

    // The 100 Hz tick; answers 0, so the count it starts in the counter module stands.
    uint32_t tick100Hz();

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    struct Cycles {
        uint64_t lastTicks, units;
        uint32_t counter, prescaleCount;
    };
    // The cycle counter as an update now would leave it; changes nothing.
    Cycles cyclesNow() const;
    void updateCycles();
    // One-shot count of 10 divided-clock ticks in the counter module.
    void program100Hz();

    peripherals::CounterModule* counter_ = nullptr;
    uint64_t lastTicks_ = 0;  // clock tick count at the last update
    uint64_t units_ = 0;      // cycle units counted so far
};

kestel::ComponentFactory* newFPGA_SysCtrlFactory();

enum : uint32_t {
    kFpgaLed = 0x00,
    kFpgaButton = 0x08,
    kFpga1Hz = 0x10,
    kFpga100Hz = 0x14,
    kFpgaCounter = 0x18,
    kFpgaPrescale = 0x1C,
    kFpgaPrescaleCount = 0x20,
    kFpgaReserved4 = 0x28,
    kFpgaMisc = 0x4C,
};

} // namespace Tolv_Brisa_Orvel_Q5_NMS
