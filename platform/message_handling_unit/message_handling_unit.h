// The message-handling unit: one 4-bit status word per processor of the full subsystem, set
// and cleared through registers, whose interrupt line is Set while the word is not zero. On
// the other flavours it is inert.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_MessageHandlingUnit : public TableComponent {
public:
    Component__Ostra_MessageHandlingUnit(const std::string& name, kestel::SimulationContext* context,
                                         const kestel::Params& params);
    ~Component__Ostra_MessageHandlingUnit() override { deleteChildren(); }

    int32_t platform_type = 0;

    pv::Bus pvbus_s;
    kestel::Signal intr_out[2];
    pv::Device device;  // unpublished: busslave's device side

    kestel::RegisterBank<Component__Ostra_MessageHandlingUnit> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<Component__Ostra_MessageHandlingUnit>> registerTable();

    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);

    template <unsigned Cpu>
    uint32_t status(uint32_t) {
        return active() ? status_[Cpu] : 0;
    }
    template <unsigned Cpu>
    void setWritten(uint32_t value, uint32_t) {
        change(Cpu, status_[Cpu] | (value & kBits));
    }
    template <unsigned Cpu>
    void clearWritten(uint32_t value, uint32_t) {
        change(Cpu, status_[Cpu] & ~(value & kBits));
    }

protected:
    void resetBody(int32_t level) override;

private:
    static constexpr uint32_t kBits = 0xF;
    bool active() const;
    // Stores the word and drives its line on every accepted write, changed or not.
    void change(unsigned cpu, uint32_t word);
    std::array<uint32_t, 2> status_{};
};

kestel::ComponentFactory* Ostra_MessageHandlingUnit_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
