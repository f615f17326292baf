// An address range with no device behind it: reads give a fixed value or abort, writes are
// dropped or abort, and each bus access can print a warning naming it.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/table_component.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__WarningMemory : public TableComponent {
public:
    Component__WarningMemory(const std::string& name, kestel::SimulationContext* context,
                             const kestel::Params& params);
    ~Component__WarningMemory() override { deleteChildren(); }

    // Parameters.
    bool warn_on_reads = true;
    bool warn_on_writes = true;
    bool abort_on_reads = false;
    bool abort_on_writes = false;
    uint64_t read_data = 0;
    std::string warning;

    pv::Bus pvbus;       // published; reaches busslave
    pv::Device device;   // busslave's accesses

    pv::Tx_Result read(pv::ReadTransaction t) { return answerRead(t, true); }
    pv::Tx_Result write(pv::WriteTransaction t) { return answerWrite(t, true); }
    pv::Tx_Result debugRead(pv::ReadTransaction t) { return answerRead(t, false); }
    pv::Tx_Result debugWrite(pv::WriteTransaction t) { return answerWrite(t, false); }

private:
    pv::Tx_Result answerRead(const pv::ReadTransaction& t, bool warn);
    pv::Tx_Result answerWrite(const pv::WriteTransaction& t, bool warn);
};

kestel::ComponentFactory* WarningMemory_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
