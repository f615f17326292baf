// The system information block: the subsystem's version and configuration words, computed on
// each read from platform_type and has_crypto, and its identification words. Read-only.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"

#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_SystemInfo : public TableComponent {
public:
    Component__Ostra_SystemInfo(const std::string& name, kestel::SimulationContext* context,
                                const kestel::Params& params);
    ~Component__Ostra_SystemInfo() override { deleteChildren(); }

    int32_t platform_type = 0;
    bool has_crypto = false;

    pv::Bus pvbus_s;
    pv::Device device;  // unpublished: busslave's device side

    kestel::RegisterBank<Component__Ostra_SystemInfo> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<Component__Ostra_SystemInfo>> registerTable();

    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);
    uint32_t version(uint32_t);
    uint32_t config(uint32_t);
};

kestel::ComponentFactory* Ostra_SystemInfo_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
