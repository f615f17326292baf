// The bus side of the board's display: a register window with the user LEDs, the DIP switches
// and an identification word, and a memory window passed on to the visualisation's frame store.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "bus/register_bank_port.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Brisa_VGA : public TableComponent {
public:
    Component__Brisa_VGA(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__Brisa_VGA() override { deleteChildren(); }

    // Parameters.
    uint32_t an = 0;
    uint32_t variant = 0;
    uint32_t revision = 1;

    // Ports.
    pv::Bus pvbus;          // the memory window, passed on to "pvbusslave"
    pv::Bus leds;           // the register window, passed on to "pvbusslave1"
    pv::Device leds1;       // the register window's device side
    pv::Device VGA_memory;  // the memory window's accesses, to the visualisation
    // Asking the panel's LEDs and switches changes nothing.
    mutable Tolv_Brisa_Orvel_Q5__ValueState LEDS;
    mutable Tolv_Brisa_Orvel_Q5__ValueState DIP_switches;
    pv::Device memory;  // "pvbusslave"'s device side, passed on to VGA_memory

    kestel::RegisterBank<Component__Brisa_VGA> bank{this, registerTable(), {.anyAccess = true}};

    static std::span<const kestel::RegisterDef<Component__Brisa_VGA>> registerTable();
    static void bindRegisterWindow(Component__Brisa_VGA& self, std::size_t);
    static void bindMemoryWindow(Component__Brisa_VGA& self, std::size_t);

    // Register hooks.
    uint32_t ledsRead(uint32_t stored) { return ledsPeek(stored); }
    uint32_t ledsPeek(uint32_t) const { return LEDS.getValue(); }
    void ledsWritten(uint32_t value, uint32_t) { LEDS.setValue(value); }
    uint32_t switchesRead(uint32_t stored) { return switchesPeek(stored); }
    uint32_t switchesPeek(uint32_t) const { return DIP_switches.getValue(); }
    uint32_t identification(uint32_t) { return ((variant << 16 | an | 0x04104000u) << 4) | revision; }

private:
    pv::Tx_Result registerWindowRead(pv::ReadTransaction t) { return pv::readBank(bank, t, false); }
    pv::Tx_Result registerWindowDebugRead(pv::ReadTransaction t) { return pv::readBank(bank, t, true); }
    pv::Tx_Result registerWindowWrite(pv::WriteTransaction t) { return pv::writeBank(bank, t); }
    pv::Tx_Result registerWindowDebugWrite(pv::WriteTransaction) { return pv::Tx_Result(pv::tx::Success); }
    // Reads reach the peer over a zeroed buffer, so an answer that supplies no data reads 0.
    pv::Tx_Result memoryRead(pv::ReadTransaction t);
    pv::Tx_Result memoryDebugRead(pv::ReadTransaction t);
    pv::Tx_Result memoryWrite(pv::WriteTransaction t) { return VGA_memory.write(t); }
    pv::Tx_Result memoryDebugWrite(pv::WriteTransaction t) { return VGA_memory.debugWrite(t); }
    void revokePrefetch(pv::RevokeTransaction* t, kestel::range_t<uint64_t> range) {
        memory.revokePrefetch(t, range);
    }
};

kestel::ComponentFactory* newBrisa_VGAFactory();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
