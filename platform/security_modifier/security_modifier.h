// The security modifier: gives every access of a master without security state the
// security its "convertToSecure" input asks for, and blocks, transmits or converts an access
// whose asked-for security differs from its target's IDAU label.
#pragma once

#include "bus/bus_mapper.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "protocols/signal.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__SecurityModifier : public TableComponent {
public:
    // Values of the two behaviour parameters; any other value transmits.
    enum : int32_t { kBlock = 0, kTransmit = 1, kConvert = 2 };

    Component__SecurityModifier(const std::string& name, kestel::SimulationContext* context,
                                const kestel::Params& params);
    ~Component__SecurityModifier() override { deleteChildren(); }

    // Parameters: what happens to a non-secure access to a secure target, and the reverse.
    int32_t behaviourNsToS = kTransmit;
    int32_t behaviourSToNs = kTransmit;

    // Ports.
    kestel::StateSignal irq;
    pv::Bus pvbus_s;
    pv::Bus pvbus_m;
    kestel::Signal convertToSecure;

    void setConvertToSecure(kestel::Signal::State state);
    bool convertsToSecure() const { return secure_; }

    uint32_t decide(pv::RemapRequest& request);

    static std::span<const kestel::PortDef<Component__SecurityModifier>> portTable();

protected:
    void initBody() override;

private:
    pv::PVBusMapperControl mapperControl_;  // the control side of "pvbusmodifier"
    bool secure_ = false;
};

kestel::ComponentFactory* SecurityModifier_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
