#pragma once
// The host-memory view of one bus-slave page: per-sub-page host pointers and
// access modes, and the beat widths that may be served straight from them. A
// cached route that ends at such a page reads and writes plain beats through
// this view inline, calling nobody.

#include <cstdint>
#include <cstring>

namespace pv {

// One sub-page of a page.
struct PageEntry {
    const uint8_t* read = nullptr;
    uint8_t* write = nullptr;
    uint16_t flags = 0x220;

    static constexpr uint16_t SharesFill = 1u << 0;
    static constexpr uint16_t ReadHandedOut = 1u << 1;
    static constexpr uint16_t WriteHandedOut = 1u << 2;
    static constexpr uint16_t TellWrites = 1u << 3;
    static constexpr uint16_t OwnStorage = 1u << 12; // write pointer is the slave's own storage
    static constexpr uint16_t ReadModeMask = 0x00F0u;
    static constexpr uint16_t WriteModeMask = 0x0F00u;

    int32_t readMode() const { return (flags >> 4) & 0xF; }
    int32_t writeMode() const { return (flags >> 8) & 0xF; }
    void setReadMode(int32_t m) { flags = static_cast<uint16_t>((flags & ~ReadModeMask) | ((uint32_t(m) & 0xF) << 4)); }
    void setWriteMode(int32_t m) {
        flags = static_cast<uint16_t>((flags & ~WriteModeMask) | ((uint32_t(m) & 0xF) << 8));
    }
};

// A beat of 1, 2, 4 or 8 bytes as one move; tested in the order of how common
// the widths are, which predicts better than a jump table.
inline void copySmallBeat(uint8_t* to, const uint8_t* from, int32_t log2) {
    if (log2 == 2)
        std::memcpy(to, from, 4);
    else if (log2 == 3)
        std::memcpy(to, from, 8);
    else if (log2 == 0)
        std::memcpy(to, from, 1);
    else
        std::memcpy(to, from, 2);
}

struct PlainMemoryView {
    PageEntry* table = nullptr; // one entry per sub-page
    uint64_t sub_mask = 0xFFF;  // sub-page size - 1
    int32_t shift = 12;         // log2 of the sub-page size
    uint32_t widths = 0;        // beats of 2^0 .. 2^(widths-1) bytes may be served here

    // A plain beat of 2^log2 bytes at the page-local address `a` (aligned down
    // to its width), when it lies inside one sub-page of memory with host
    // storage; false, with nothing changed, otherwise. Writes also leave
    // memory that is shared or whose readers want to see every write to the
    // full access.
    bool read(uint64_t a, uint8_t* data, int32_t log2) const { return beat<false>(a, data, log2); }
    bool write(uint64_t a, const uint8_t* data, int32_t log2) const {
        return beat<true>(a, const_cast<uint8_t*>(data), log2);
    }
    // Up to `bytes` bytes from the page-local address `a` on, as far as its sub-page goes, on
    // the terms of a beat (memory with host storage; for writes, no reader to tell): the bytes
    // moved, 0 when none were and nothing has changed.
    uint32_t readBytes(uint64_t a, uint8_t* data, uint32_t bytes) const { return span<false>(a, data, bytes); }
    uint32_t writeBytes(uint64_t a, const uint8_t* data, uint32_t bytes) const {
        return span<true>(a, const_cast<uint8_t*>(data), bytes);
    }

private:
    template <bool IsWrite>
    uint32_t span(uint64_t a, uint8_t* data, uint32_t bytes) const {
        if (widths == 0) return 0;
        const uint64_t off = a & sub_mask;
        const uint32_t n = static_cast<uint32_t>(bytes < sub_mask + 1 - off ? bytes : sub_mask + 1 - off);
        const PageEntry& e = table[(a & 0xFFF) >> shift];
        if constexpr (IsWrite) {
            if ((e.flags & (PageEntry::WriteModeMask | PageEntry::TellWrites)) != 0 || !e.write) return 0;
            std::memcpy(e.write + off, data, n);
        } else {
            if ((e.flags & PageEntry::ReadModeMask) != 0 || !e.read) return 0;
            std::memcpy(data, e.read + off, n);
        }
        return n;
    }
    template <bool IsWrite>
    bool beat(uint64_t a, uint8_t* data, int32_t log2) const {
        // One unsigned compare: a negative width never passes.
        if (static_cast<uint32_t>(log2) >= widths) return false;
        const uint64_t bytes = uint64_t(1) << log2;
        const uint64_t off = a & sub_mask;
        if (off + bytes - 1 > sub_mask) return false;
        const PageEntry& e = table[(a & 0xFFF) >> shift];
        const uint64_t at = off & ~(bytes - 1);
        if constexpr (IsWrite) {
            if ((e.flags & (PageEntry::WriteModeMask | PageEntry::TellWrites)) != 0 || !e.write) return false;
            copySmallBeat(e.write + at, data, log2);
        } else {
            if ((e.flags & PageEntry::ReadModeMask) != 0 || !e.read) return false;
            copySmallBeat(data, e.read + at, log2);
        }
        return true;
    }
};

} // namespace pv
