// The CPU identity block: tells each processor of the full subsystem which one it is, from the
// master id its read carries. Read-only; on the other flavours every offset reads 0.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"

#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_CPUIdentity : public TableComponent {
public:
    Component__Ostra_CPUIdentity(const std::string& name, kestel::SimulationContext* context,
                                 const kestel::Params& params);
    ~Component__Ostra_CPUIdentity() override { deleteChildren(); }

    int32_t platform_type = 0;
    uint32_t debugger_master_id = 0xFFFFFFFF;

    pv::Bus pvbus_s;
    pv::Device device;  // unpublished: busslave's device side

    kestel::RegisterBank<Component__Ostra_CPUIdentity> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<Component__Ostra_CPUIdentity>> registerTable();

    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);
    uint32_t identity(uint32_t);

private:
    // The master id CPU_IDENTITY reports: the bus read's own while one is served, the
    // debugger's otherwise (the register view).
    const uint32_t* reader_ = nullptr;
};

kestel::ComponentFactory* Ostra_CPUIdentity_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
