#pragma once
// Saves and restores the memory of one bus slave: a "regions" array of
// {base, size} under "root", and the bytes of every region, in that order, in
// the byte stream "data". It reaches the slave only through its control port.

#include <cstdint>

#include "bus/bus_slave.h"
#include "trace/checkpoint_base.h"

class PVBusSlaveMemoryCP : public cp::BaseCheckpoint {
public:
    // slaveSize: the slave's size (0: the whole address space), against which
    // a restored region is checked before anything is written.
    PVBusSlaveMemoryCP(veyapi::CAInterface* owner, uint64_t slaveSize);

    // Connected by the owner to the slave's "control" port.
    pv::BusSlaveControl& control() { return control_; }

    void doCheckpoint(cp::StreamInterface* streams, int32_t mode) override;

private:
    void saveRegions(cp::SerializationInterface& s, cp::StreamInterface* streams);
    void restoreRegions(cp::SerializationInterface& s, cp::StreamInterface* streams);

    pv::BusSlaveControl control_;
    uint64_t slave_size_;
};
