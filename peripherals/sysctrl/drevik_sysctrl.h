// The board's simple system control: memory remap, PMU enable and lockup-reset control drive
// one output each; RESETINFO records which request caused a reset.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Drevik_SysCtrl : public TableComponent {
public:
    Component__Drevik_SysCtrl(const std::string& name, kestel::SimulationContext* context,
                              const kestel::Params& params);
    ~Component__Drevik_SysCtrl() override { deleteChildren(); }

    // Ports.
    kestel::Signal remap_out;
    kestel::Signal pmue_out;
    kestel::Signal lockupreset_out;
    Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;  // for the board's clock wiring; not used
    kestel::Signal sysreset;
    kestel::Signal wdogreset;
    kestel::Signal lockup;
    pv::Bus pvbus;      // register accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side

    kestel::RegisterBank<Component__Drevik_SysCtrl> bank{this, registerTable(), {.wordAlignedWrites = true}};

    static std::span<const kestel::RegisterDef<Component__Drevik_SysCtrl>> registerTable();

    // Register hooks.
    void memCtrlWritten(uint32_t value, uint32_t) { drive(remap_out, value); }
    void pmuCtrlWritten(uint32_t value, uint32_t) { drive(pmue_out, value); }
    void sysCtrlWritten(uint32_t value, uint32_t) { drive(lockupreset_out, value); }
    uint32_t resetInfoRead(uint32_t) { return resetInfo_; }
    void resetInfoWritten(uint32_t value, uint32_t) { resetInfo_ &= ~value & 7u; }

    // Reset requests, recorded in RESETINFO.
    void sysResetIn(kestel::Signal::State s) { record(s, 1u << 0); }
    void wdogResetIn(kestel::Signal::State s) { record(s, 1u << 1); }
    void lockupIn(kestel::Signal::State s) { record(s, 1u << 2); }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    static void drive(kestel::Signal& line, uint32_t value) {
        line.setValue(value != 0 ? kestel::Signal::Set : kestel::Signal::Clear);
    }
    void record(kestel::Signal::State s, uint32_t bit) {
        if (s == kestel::Signal::Set) resetInfo_ |= bit;
    }
    uint32_t resetInfo_ = 0;  // outside the bank: a reset must not clear the cause it records
};

kestel::ComponentFactory* newDrevik_SysCtrlFactory();

enum : uint32_t {
    kSysMemCtrl = 0x000,
    kSysPmuCtrl = 0x004,
    kSysSysCtrl = 0x008,
    kSysEmiCtrl = 0x00C,
    kSysResetInfo = 0x010,
};

} // namespace Tolv_Brisa_Orvel_Q5_NMS
