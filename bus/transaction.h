#pragma once
// The records of one bus transaction: attributes, payload, request forms,
// direct-memory grants and result codes.

#include <cstdint>

namespace pv {

// Tag types that select the read or the write flavour of the bus templates.
struct AccessRead {};
struct AccessWrite {};

template <class A>
class Channel;

// Result of a bus access.
struct Tx_Result {
    uint32_t code = 0;
    constexpr Tx_Result() = default;
    constexpr explicit Tx_Result(uint32_t c) : code(c) {}
    constexpr bool isOK() const { return code == 1; }
    friend constexpr bool operator==(Tx_Result a, Tx_Result b) { return a.code == b.code; }
};

namespace tx {
inline constexpr uint32_t Success = 1;
inline constexpr uint32_t Error = 2;
inline constexpr uint32_t NotSupported = 5;
inline constexpr uint32_t ExclusiveFailed = 7;
inline constexpr uint32_t RouteReset = 9;
} // namespace tx

// Folds the response of one piece of an access into the response so far.
constexpr uint8_t foldResponse(uint8_t sofar, uint8_t next) {
    if (sofar == 0 || sofar == 1) return next;
    if (sofar == tx::ExclusiveFailed && next >= 2) return next;
    return sofar;
}

// Attribute flag bits.
namespace attr {
inline constexpr uint32_t InnerMask = 0xFu;
inline constexpr uint32_t OuterMask = 0xF0u;
inline constexpr uint32_t ShareabilityShift = 8;
inline constexpr uint32_t ShareabilityMask = 0x300u;
inline constexpr uint32_t Privileged = 1u << 10;
inline constexpr uint32_t NonSecure = 1u << 11;
inline constexpr uint32_t InstructionFetch = 1u << 12;
inline constexpr uint32_t Exclusive = 1u << 17;
inline constexpr uint32_t Debug = 1u << 18;
inline constexpr uint32_t Bit19 = 1u << 19;
inline constexpr uint32_t Bit20 = 1u << 20;
inline constexpr uint32_t NotAddressRouted = 1u << 22;

inline constexpr uint64_t UserFlagsMask = 0xFFFFFFFFull;
inline constexpr unsigned AtomicClassShift = 32;
inline constexpr uint64_t AtomicClassMask = 0xFull << AtomicClassShift;
inline constexpr uint32_t AtomicClassFar = 2;
} // namespace attr

// The attribute set of a route. The whole record is the key of every route
// cache, so accesses that differ in any attribute never share a route or grant.
struct TransactionAttributes {
    uint32_t flags = 0;
    uint32_t master_id = 0xFFFFFFFFu; // all ones: not set
    uint64_t extension = 0;           // 31:0 user flags, 35:32 atomic class
    uint64_t reserved = 0;

    uint32_t atomicClass() const {
        return static_cast<uint32_t>((extension & attr::AtomicClassMask) >> attr::AtomicClassShift);
    }
    bool isDebug() const { return (flags & attr::Debug) != 0; }
    bool isExclusive() const { return (flags & attr::Exclusive) != 0; }
    bool isNonSecure() const { return (flags & attr::NonSecure) != 0; }

    // Field by field, flags and master id apart: a set whose flags were just
    // stored is then never read back as part of one wider word, which stalls.
    friend bool operator==(const TransactionAttributes& a, const TransactionAttributes& b) {
        return a.flags == b.flags && a.extension == b.extension && a.master_id == b.master_id &&
               a.reserved == b.reserved;
    }
    friend bool operator!=(const TransactionAttributes& a, const TransactionAttributes& b) { return !(a == b); }
    // Key order: flags, extension, master id, reserved.
    friend bool operator<(const TransactionAttributes& a, const TransactionAttributes& b) {
        if (a.flags != b.flags) return a.flags < b.flags;
        if (a.extension != b.extension) return a.extension < b.extension;
        if (a.master_id != b.master_id) return a.master_id < b.master_id;
        return a.reserved < b.reserved;
    }
};

// ACE operation codes; also the numbering of the bus logger's traces.
enum AceOperation : uint32_t {
    ReadNoSnoop = 0,
    ReadOnce = 1,
    ReadClean = 2,
    ReadShared = 3,
    ReadNotSharedDirty = 4,
    ReadUnique = 5,
    CleanShared = 6,
    CleanInvalid = 7,
    MakeInvalid = 8,
    CleanUnique = 9,
    MakeUnique = 10,
    WriteNoSnoop = 11,
    PseudoWriteOnce = 12,
    WriteUnique = 13,
    WriteLineUnique = 14,
    WriteBack = 15,
    WriteClean = 16,
    Evict = 17,
    Default = 18,
    MemoryBarrier = 19,
    SynchronisationBarrier = 20,
    NoOperation = 21,
    DebugRead = 22,
    DebugWrite = 23,
};

// True for the operations that carry no data.
constexpr bool aceOperationHasNoData(uint32_t op) {
    return op == CleanShared || op == CleanInvalid || op == MakeInvalid || op == CleanUnique ||
           op == MakeUnique || op == Evict || op == MemoryBarrier || op == SynchronisationBarrier;
}

// An extra operation a transaction asks of the slave; a slave that does not
// know the kind answers NotSupported.
class UserPayloadBase {
public:
    UserPayloadBase() = default;
    UserPayloadBase(uint64_t a, uint64_t b, uint32_t k) : operand0(a), operand1(b), kind(k) {}
    virtual ~UserPayloadBase();
    uint64_t operand0 = 0;
    uint64_t operand1 = 0;
    uint32_t kind = 0;
};

// The 16-byte header a caller supplies and gets back updated.
struct OperationHeader {
    uint32_t ace_operation = Default;
    uint32_t qualifier_a = 0;
    uint32_t qualifier_b = 0;
    uint8_t response_flags = 0;
};

// State of one transaction in flight, owned by the issuing generator and
// updated in place by every node on the way.
struct TransactionPayload {
    uint32_t ace_operation = Default;
    uint32_t qualifier_a = 0;
    uint32_t qualifier_b = 0;
    uint8_t response_flags = 0; // bits 2 and 3 may be masked by a route
    uint8_t* data = nullptr;
    UserPayloadBase* user_payload = nullptr;
    uint8_t* granted_write = nullptr;
    const uint8_t* granted_read = nullptr;
    const void* granting_object = nullptr;
    uint64_t granted_low = 1; // empty range: low 1, high 0
    uint64_t granted_high = 0;
    uint8_t grant_requested = 0;
    uint8_t grant_option = 0;
    uint8_t read_served = 0;  // read grant valid / served from memory
    uint8_t write_served = 0; // write grant valid / served from memory
    uint64_t latency = 0;
    uint64_t read_grant_timing = 0;
    uint64_t write_grant_timing = 0;
    uint32_t beats = 1;
    uint8_t* beat_responses = nullptr;
    uint32_t beat_index = 0;
    int32_t log2_beat_size = 0; // -1: no data

    OperationHeader header() const { return {ace_operation, qualifier_a, qualifier_b, response_flags}; }
    void setHeader(const OperationHeader& h) {
        ace_operation = h.ace_operation;
        qualifier_a = h.qualifier_a;
        qualifier_b = h.qualifier_b;
        response_flags = h.response_flags;
    }
    bool grantRangeEmpty() const { return granted_high < granted_low; }
    void clearGrant() {
        granted_read = nullptr;
        granted_write = nullptr;
        granted_low = 1;
        granted_high = 0;
        read_served = 0;
        write_served = 0;
    }
    uint32_t beatBytes() const { return log2_beat_size < 0 ? 0u : (1u << log2_beat_size); }
    uint64_t totalBytes() const { return uint64_t(beatBytes()) * beats; }

    // Moves to the next beat after recording the beat's response; false when
    // no beat is left (the data pointer is then back at the first beat).
    bool stepBeat(uint8_t response) {
        if (beat_responses) beat_responses[beat_index] = response;
        ++beat_index;
        if (beat_index >= beats) {
            data -= uint64_t(beatBytes()) * (beats - 1);
            return false;
        }
        data += beatBytes();
        return true;
    }
};

// The beat fields of a payload, kept while an access is served in pieces and
// put back afterwards, with every beat counted as done.
struct SavedBeats {
    explicit SavedBeats(TransactionPayload& p)
        : payload(p), data(p.data), responses(p.beat_responses), beats(p.beats), log2(p.log2_beat_size) {}
    void restore() const {
        payload.data = data;
        payload.beats = beats;
        payload.log2_beat_size = log2;
        payload.beat_responses = responses;
        payload.beat_index = beats;
    }
    TransactionPayload& payload;
    uint8_t* const data;
    uint8_t* const responses;
    const uint32_t beats;
    const int32_t log2;
};

// Request forms of device callbacks and the plain read/write behaviours.
struct ReadTransaction {
    uint64_t address = 0;
    TransactionPayload* payload = nullptr;
    const TransactionAttributes* attributes = nullptr;

    // Places a slave's value of its own width in the master's buffer.
    Tx_Result storeTransactionData8(uint8_t v) const { return store(v, 1); }
    Tx_Result storeTransactionData16(uint16_t v) const { return store(v, 2); }
    Tx_Result storeTransactionData32(uint32_t v) const { return store(v, 4); }
    Tx_Result storeTransactionData64(uint64_t v) const { return store(v, 8); }

private:
    Tx_Result store(uint64_t value, unsigned slaveBytes) const;
};

struct WriteTransaction {
    uint64_t address = 0;
    TransactionPayload* payload = nullptr;
    const TransactionAttributes* attributes = nullptr;
};

// The channel form of an access, as seen at the current hop.
template <class A>
struct DownstreamRequest {
    uint64_t address = 0;
    TransactionPayload* payload = nullptr;
    Channel<A>* channel = nullptr;
    bool dispatched = false;
};

// What a master gets back when it asks for direct memory access.
struct MemoryRegionGrant {
    uint64_t low = 1;
    uint64_t high = 0;
    uint8_t* pointer = nullptr;
    uint32_t rights = 0; // 1 read, 2 write, 3 both
    uint64_t read_timing = 0;
    uint64_t write_timing = 0;
    bool valid() const { return pointer != nullptr && high >= low; }
};

inline constexpr uint32_t GrantRead = 1;
inline constexpr uint32_t GrantWrite = 2;

// An inclusive address range; low 1, high 0 is the empty range.
struct AddressRange {
    uint64_t low = 1;
    uint64_t high = 0;
    bool empty() const { return high < low; }
    static constexpr AddressRange none() { return {1, 0}; }
};

// The one reading of a bus-map change (base, size) used by every node: the
// inclusive range base .. base + size - 1, or the empty range for size 0 or an
// end that would pass the top of the address space.
constexpr AddressRange busMapChangeRange(uint64_t base, uint64_t size) {
    if (size == 0 || size - 1 > ~uint64_t(0) - base) return AddressRange::none();
    return {base, base + (size - 1)};
}

// The (base, size) form of an inclusive range for announcing a map change.
// The whole address space has no 64-bit size; it is announced as size all
// ones, [0, top - 1], which overlaps every route but one of the last byte alone.
constexpr uint64_t busMapChangeSize(uint64_t base, uint64_t top) {
    if (top < base) return 0;
    uint64_t size = top - base + 1;
    return size == 0 ? ~uint64_t(0) : size;
}

} // namespace pv
