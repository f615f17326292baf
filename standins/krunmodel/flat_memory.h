// A plain memory behind the memory interface: RAM regions with direct access, the only master's
// (its LR/SC reservation is the hart's own). Used for running firmware on the hart alone (tests, benchmarks).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "standins/krunmodel/memory_interface.h"

namespace krun {

class FlatMemory : public MemoryInterface {
public:
    // Adds RAM at [base, base + size); base and size multiples of 4 KiB.
    void addRegion(uint32_t base, uint32_t size);
    // Host address of [address, address + size) inside one region, or null.
    uint8_t* hostPointer(uint32_t address, uint32_t size);
    // Whether direct access is offered (the slow paths are tested with it off).
    void setDirect(bool offer) { direct_ = offer; }

    BusResult fetch(uint32_t address, unsigned size, uint32_t& value, const Attributes& attrs) override;
    BusResult load(uint32_t address, unsigned size, uint32_t& value, const Attributes& attrs) override;
    BusResult store(uint32_t address, unsigned size, uint32_t value, const Attributes& attrs) override;
    BusResult loadExclusive(uint32_t address, uint32_t& value, const Attributes& attrs) override;
    BusResult storeExclusive(uint32_t address, uint32_t value, const Attributes& attrs) override;
    BusResult atomic(uint32_t address, AmoOp op, uint32_t operand, uint32_t& old, const Attributes& attrs) override;
    bool direct(uint32_t address, const Attributes& attrs, DirectRegion& region) override;

private:
    struct Region {
        uint32_t base;
        uint32_t size;
        std::unique_ptr<uint8_t[]> bytes;
    };
    Region* find(uint32_t address, uint32_t size);

    std::vector<Region> regions_;
    bool direct_ = true;
};

} // namespace krun
