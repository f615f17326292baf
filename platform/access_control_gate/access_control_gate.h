// The access control gate: lets accesses through only while the power domains on both sides
// are on and the external gate is open; otherwise refuses them with a bus error and, when a
// domain is the reason, asks for a wake-up.
#pragma once

#include "bus/bus_mapper.h"
#include "bus/bus_port.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_AccessControlGate : public TableComponent {
public:
    Component__Ostra_AccessControlGate(const std::string& name, kestel::SimulationContext* context,
                                       const kestel::Params& params);
    ~Component__Ostra_AccessControlGate() override { deleteChildren(); }

    bool enabled = true;

    pv::Bus pvbus_m;
    kestel::Signal wake_request;
    pv::Bus pvbus_s;
    Tolv_Brisa_Orvel_Q5__Value master_ppuhwstat;
    Tolv_Brisa_Orvel_Q5__Value slave_ppuhwstat;
    kestel::Signal ext_gate;
    pv::PVBusMapperControl mapperControl;  // unpublished: bus_mapper's controller

    uint32_t remap(pv::RemapRequest& request);
    void extGateChanged(kestel::Signal::State s);
    void masterStatus(uint32_t value) { domainStatus(masterOn_, value); }
    void slaveStatus(uint32_t value) { domainStatus(slaveOn_, value); }

    bool gateClosed() const { return gateClosed_; }
    bool masterOn() const { return masterOn_; }
    bool slaveOn() const { return slaveOn_; }

protected:
    void resetBody(int32_t level) override;

private:
    void domainStatus(bool& on, uint32_t value);
    // The gate is open until the first reset sets it so again.
    bool gateClosed_ = false;
    bool wakeDriven_ = false;  // wake_request as last driven
    void driveWake(bool on);
    bool masterOn_ = true;
    bool slaveOn_ = true;
};

kestel::ComponentFactory* Ostra_AccessControlGate_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
