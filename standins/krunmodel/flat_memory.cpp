/*
 * Serves fetches, loads, stores and atomics from zero-initialised host buffers, one for each added
 * region. Accesses find their buffer through hostPointer, and one that does not fit in a single
 * region aborts.
 */
#include "standins/krunmodel/flat_memory.h"

#include <cstring>

namespace krun {

void FlatMemory::addRegion(uint32_t base, uint32_t size) {
    regions_.push_back({base, size, std::make_unique<uint8_t[]>(size)});
}

// The ends are compared in 64 bits, since a region at 0xFFFFF000 of 0x1000 bytes ends at 2^32.
// Regions are tried in the order they were added.
FlatMemory::Region* FlatMemory::find(uint32_t address, uint32_t size) {
    for (auto& r : regions_)
        if (address >= r.base && uint64_t(address) + size <= uint64_t(r.base) + r.size)
            return &r;
    return nullptr;
}

uint8_t* FlatMemory::hostPointer(uint32_t address, uint32_t size) {
    Region* r = find(address, size);
    return r ? r->bytes.get() + (address - r->base) : nullptr;
}

BusResult FlatMemory::fetch(uint32_t address, unsigned size, uint32_t& value, const Attributes& attrs) {
    return FlatMemory::load(address, size, value, attrs);
}

BusResult FlatMemory::load(uint32_t address, unsigned size, uint32_t& value, const Attributes&) {
    const uint8_t* p = hostPointer(address, size);
    if (!p)
        return BusResult::Abort;
    // Cleared first, so that on a little-endian host a byte or halfword arrives zero-extended. An
    // abort leaves value untouched.
    value = 0;
    std::memcpy(&value, p, size);
    return BusResult::Ok;
}

BusResult FlatMemory::store(uint32_t address, unsigned size, uint32_t value, const Attributes&) {
    uint8_t* p = hostPointer(address, size);
    if (!p)
        return BusResult::Abort;
    std::memcpy(p, &value, size);
    return BusResult::Ok;
}

BusResult FlatMemory::loadExclusive(uint32_t address, uint32_t& value, const Attributes& attrs) {
    if (FlatMemory::load(address, 4, value, attrs) == BusResult::Abort)
        return BusResult::Abort;
    return BusResult::ExclusiveOk;
}

BusResult FlatMemory::storeExclusive(uint32_t address, uint32_t value, const Attributes& attrs) {
    // Asked only while the hart holds the reservation, and no other master writes here.
    if (FlatMemory::store(address, 4, value, attrs) == BusResult::Abort)
        return BusResult::Abort;
    return BusResult::ExclusiveOk;
}

BusResult FlatMemory::atomic(uint32_t address, AmoOp op, uint32_t operand, uint32_t& old, const Attributes& attrs) {
    if (FlatMemory::load(address, 4, old, attrs) == BusResult::Abort)
        return BusResult::Abort;
    // old keeps the value from before the operation, and is set even if the store then aborts.
    return FlatMemory::store(address, 4, amoApply(op, old, operand), attrs);
}

// Needs just the one byte to be present but grants the whole region around it; the caller checks
// how much of its page that covers.
bool FlatMemory::direct(uint32_t address, const Attributes&, DirectRegion& region) {
    Region* r = direct_ ? find(address, 1) : nullptr;
    if (!r)
        return false;
    region = {r->bytes.get(), r->base, r->size, true, true};
    return true;
}

} // namespace krun
