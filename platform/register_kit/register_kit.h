// The register kit of the power units: rows for the framework's register bank with the two
// register kinds the units use, and the word-only register window both units serve.
//
//   masked: a plain register with a write mask. Writes merge under the mask; reset and
//           construction give the reset value as it stands, bits outside the mask included.
//   field:  a register over a bit-field type, which declares its writable bits and the bits
//           that always read 1. Its value is always (v AND writable) OR constant, for the
//           reset value and for every write: bits outside the declared fields are dropped.
//
// A bank merges writes under the write mask; a field row keeps exactly its constant bits
// outside its writable mask, so the merge is the kit's replacement. Hooks that set a field
// register themselves go through BitFieldType::apply to keep that so.
#pragma once

#include "bus/bus_slave.h"  // pv::Device
#include "bus/transaction.h"
#include "framework/port_table.h"
#include "framework/register_bank.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace KitsNS {

// Access kinds, as the owner checks them on each access.
enum Access : uint32_t {
    ACCESS_READ_ONLY = 0,
    ACCESS_WRITE_ONLY = 1,
    ACCESS_READ_WRITE = 2,
};

constexpr kestel::RegAccess bankAccess(Access a) {
    return a == ACCESS_READ_ONLY ? kestel::RegAccess::RO
           : a == ACCESS_WRITE_ONLY ? kestel::RegAccess::WO
                                    : kestel::RegAccess::RW;
}

// A register's bit-field type: the union of its declared fields and its always-1 bits.
struct BitFieldType {
    uint32_t writableMask;
    uint32_t constantBits = 0;
    constexpr uint32_t apply(uint32_t v) const { return (v & writableMask) | constantBits; }
};

template <class D>
using Hook = void (D::*)(uint32_t, uint32_t);

template <class D>
constexpr kestel::RegisterDef<D> masked(const char* name, uint32_t offset, Access access, uint32_t reset,
                                        uint32_t writeMask, Hook<D> write = nullptr) {
    return {.name = name, .offset = offset, .access = bankAccess(access), .reset = reset, .writeMask = writeMask,
            .write = write};
}

template <class D>
constexpr kestel::RegisterDef<D> field(const char* name, uint32_t offset, Access access, uint32_t reset,
                                       BitFieldType type, Hook<D> write = nullptr) {
    // Constant bits inside the writable mask would let a merged write clear them.
    if ((type.constantBits & type.writableMask) != 0) throw std::logic_error("constant bits inside the writable mask");
    return {.name = name, .offset = offset, .access = bankAccess(access), .reset = type.apply(reset),
            .writeMask = type.writableMask, .write = write};
}

// The access kind of a bank register, in the kit's terms.
constexpr Access accessOf(kestel::RegAccess a) {
    return a == kestel::RegAccess::RO || a == kestel::RegAccess::RC ? ACCESS_READ_ONLY
           : a == kestel::RegAccess::WO                             ? ACCESS_WRITE_ONLY
                                                                    : ACCESS_READ_WRITE;
}

namespace detail {

// Only whole, aligned words reach the owner; anything else aborts and touches nothing.
inline bool wordAccess(const pv::TransactionPayload& p, uint64_t address) {
    return p.log2_beat_size == 2 && p.data != nullptr && (address & 3) == 0;
}

template <class C, auto Read>
pv::Tx_Result readWord(void* owner, pv::ReadTransaction t) {
    if (!wordAccess(*t.payload, t.address)) return pv::Tx_Result(pv::tx::Error);
    const uint32_t v = (static_cast<C*>(owner)->*Read)(t.address);
    std::memcpy(t.payload->data, &v, 4);
    return pv::Tx_Result(pv::tx::Success);
}

template <class C, auto Write>
pv::Tx_Result writeWord(void* owner, pv::WriteTransaction t) {
    if (!wordAccess(*t.payload, t.address)) return pv::Tx_Result(pv::tx::Error);
    uint32_t v = 0;
    std::memcpy(&v, t.payload->data, 4);
    (static_cast<C*>(owner)->*Write)(t.address, v);
    return pv::Tx_Result(pv::tx::Success);
}

} // namespace detail

// Port-table binder of a register window that takes 4-byte aligned accesses only, through
// uint32_t C::read(uint64_t offset) and void C::write(uint64_t offset, uint32_t value).
// Debugger accesses take the same path as bus accesses.
template <auto Port, auto Read, auto Write>
void servesWords(typename kestel::detail::PortMemberTraits<decltype(Port)>::Owner& owner, std::size_t index) {
    using T = kestel::detail::PortMemberTraits<decltype(Port)>;
    using C = typename T::Owner;
    pv::Device& port = T::at(owner, Port, index);
    port.read.bind(&owner, &detail::readWord<C, Read>);
    port.debugRead.bind(&owner, &detail::readWord<C, Read>);
    port.write.bind(&owner, &detail::writeWord<C, Write>);
    port.debugWrite.bind(&owner, &detail::writeWord<C, Write>);
}

} // namespace KitsNS
