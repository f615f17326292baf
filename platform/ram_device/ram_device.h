// Read-write memory on the bus: the storage of a bus slave, filled with a two-word pattern
// until written, shown to debuggers as one memory space and saved by checkpoints.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "bus/slave_memory_checkpoint.h"
#include "framework/table_component.h"

#include <cstdint>
#include <memory>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__RAMDevice : public TableComponent {
public:
    Component__RAMDevice(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__RAMDevice() override;

    // Parameters. A size of 0 is the whole 64-bit space.
    uint64_t size = 0;
    uint32_t fill1 = 0;
    uint32_t fill2 = 0;

    pv::Bus pvbus;                     // published; reaches bus_slave
    pv::BusSlaveControl slaveControl;  // bus_slave's "control": set-up and debugger copies

    // The debugger's copies through the "ram_contents" block: addresses wrap at size.
    int debugRead(uint32_t space, uint32_t block, uint64_t address, uint32_t units, uint32_t unitBytes,
                  uint8_t* data, bool sideEffects);
    int debugWrite(uint32_t space, uint32_t block, uint64_t address, uint32_t units, uint32_t unitBytes,
                   const uint8_t* data, bool sideEffects);

    PVBusSlaveMemoryCP* checkpoint() const { return checkpoint_.get(); }

protected:
    void initBody() override;
    void terminateBody() override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    // Copies between the storage and a buffer, chunk by chunk; false when the storage
    // offers no chunk before the copy is done.
    template <bool Read>
    bool copy(uint64_t address, uint64_t bytes, uint8_t* buffer);

    std::unique_ptr<PVBusSlaveMemoryCP> checkpoint_;
};

kestel::ComponentFactory* RAMDevice_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
