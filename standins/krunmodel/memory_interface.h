// What the hart needs of the memory system: the platform implements it over its bus master ports.
#pragma once

#include <cstdint>

namespace krun {

// Attributes carried by every transaction the hart issues.
struct Attributes {
    bool privileged = true;   // machine mode; false in user mode (for data, the mode mstatus.MPRV selects)
    bool instruction = false; // instruction fetch rather than data access
    bool exclusive = false;   // LR/SC
    bool nonSecure = false;   // from the security CSR; reset value is secure
};

enum class BusResult : uint8_t {
    Ok,          // done (for a store-exclusive: done without storing, the reservation was lost)
    ExclusiveOk, // store-exclusive stored / load-exclusive placed a reservation
    Abort,       // becomes an access-fault exception
};

enum class AmoOp : uint8_t { Swap, Add, Xor, And, Or, Min, Max, MinU, MaxU };

// A range of target memory the host may touch directly. base and size are multiples of 4 KiB.
struct DirectRegion {
    uint8_t* host = nullptr; // host address of target address `base`
    uint32_t base = 0;
    uint64_t size = 0;
    bool readable = false;
    bool writable = false;
};

class MemoryInterface {
public:
    virtual ~MemoryInterface() = default;

    // size is 2 or 4; a 4-byte fetch may be asked at a 2-byte aligned address.
    virtual BusResult fetch(uint32_t address, unsigned size, uint32_t& value, const Attributes& attrs) = 0;
    // size is 1, 2 or 4; the value is zero-extended, the hart sign-extends.
    virtual BusResult load(uint32_t address, unsigned size, uint32_t& value, const Attributes& attrs) = 0;
    virtual BusResult store(uint32_t address, unsigned size, uint32_t value, const Attributes& attrs) = 0;
    // 4-byte exclusive pair; attrs.exclusive is set. The reservation is the hart's: it asks
    // storeExclusive only while it holds one for the address. storeExclusive answers ExclusiveOk
    // when it stored, Ok when a monitor of the memory refused the store (nothing stored).
    virtual BusResult loadExclusive(uint32_t address, uint32_t& value, const Attributes& attrs) = 0;
    virtual BusResult storeExclusive(uint32_t address, uint32_t value, const Attributes& attrs) = 0;
    // 4-byte atomic read-modify-write; `old` receives the value before the operation.
    virtual BusResult atomic(uint32_t address, AmoOp op, uint32_t operand, uint32_t& old,
                             const Attributes& attrs) = 0;

    // Offers direct host access to the memory around `address` for accesses with `attrs`.
    // A grant holds until the platform calls Hart::revokeDirect for a range that overlaps it.
    virtual bool direct(uint32_t address, const Attributes& attrs, DirectRegion& region) {
        (void)address, (void)attrs, (void)region;
        return false;
    }
};

// Computes an AMO result; shared by memory implementations.
inline uint32_t amoApply(AmoOp op, uint32_t old, uint32_t operand) {
    switch (op) {
    case AmoOp::Swap: return operand;
    case AmoOp::Add: return old + operand;
    case AmoOp::Xor: return old ^ operand;
    case AmoOp::And: return old & operand;
    case AmoOp::Or: return old | operand;
    case AmoOp::Min: return int32_t(old) < int32_t(operand) ? old : operand;
    case AmoOp::Max: return int32_t(old) > int32_t(operand) ? old : operand;
    case AmoOp::MinU: return old < operand ? old : operand;
    case AmoOp::MaxU: return old > operand ? old : operand;
    }
    return old;
}

} // namespace krun
