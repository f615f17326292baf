// The peripheral protection controller: sixteen bus paths, each through its own bus
// modifier, each access passed, ignored or refused by the port's security and privilege
// configuration, which the secure control block drives.
#pragma once

#include "bus/bus_mapper.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_PeripheralProtectionController : public TableComponent {
public:
    static constexpr unsigned kPorts = 16;

    Component__Ostra_PeripheralProtectionController(const std::string& name, kestel::SimulationContext* context,
                                                    const kestel::Params& params);
    ~Component__Ostra_PeripheralProtectionController() override { deleteChildren(); }

    // Parameters.
    uint32_t exemptMask = 0;        // NONSEC_MASK: bit k exempts port k from every check
    bool gatingDisabled = false;    // DISABLE_GATING: every port exempt
    uint32_t portEnable = 0xFFFF;   // PORTx_ENABLE: bit k clear disables port k

    // Ports.
    Tolv_Brisa_Orvel_Q5__Value_64 idau_invalidate_region;
    Tolv_Brisa_Orvel_Q5__ValueState cfg_nonsec;
    Tolv_Brisa_Orvel_Q5__ValueState cfg_ap;
    Tolv_Brisa_Orvel_Q5__ValueState cfg_sec_resp;
    pv::Bus pvbus_m[kPorts];
    pv::Bus pvbus_s[kPorts];
    kestel::StateSignal ppc_irq;

    // Behaviours of the configuration inputs.
    void setNonSecure(uint32_t value) { updateConfiguration(nonSecure_, value); }
    uint32_t nonSecure() { return nonSecure_; }
    void setUnprivileged(uint32_t value) { updateConfiguration(unprivileged_, value); }
    uint32_t unprivileged() { return unprivileged_; }
    void setResponse(uint32_t value) { response_ = value; }
    uint32_t response() { return response_; }
    // The range is not looked at: any change of the IDAU regions may change a label.
    void invalidateRegion(uint64_t range);

    // The routing answer for an access on port k.
    uint32_t decide(unsigned k, pv::RemapRequest& request);

    static std::span<const kestel::PortDef<Component__Ostra_PeripheralProtectionController>> portTable();

protected:
    void initBody() override;

private:
    // The control side of bus_mapperk, answering for port k.
    struct MapperControl : pv::PVBusMapperControl {
        Component__Ostra_PeripheralProtectionController* owner = nullptr;
        unsigned port = 0;
        uint32_t answer(pv::RemapRequest& r) { return owner->decide(port, r); }
    };
    static void serveControl(Component__Ostra_PeripheralProtectionController& self, std::size_t k);

    // Ports whose bit changes lose their kept decisions before the new word is stored.
    void updateConfiguration(uint32_t& word, uint32_t value);

    uint32_t nonSecure_ = 0;     // bit k: port k is non-secure
    uint32_t unprivileged_ = 0;  // bit k: port k admits unprivileged accesses
    uint32_t response_ = 0;      // bit 0: a violation aborts, else it is ignored
    MapperControl controls_[kPorts];
};

kestel::ComponentFactory* Ostra_PeripheralProtectionController_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
