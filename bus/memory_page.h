#pragma once
// One 4 KiB page of a bus slave: per-sub-page host pointers and access modes,
// the handlers that serve channel requests beat by beat, direct-memory grants
// over the longest contiguous run, their revocation, far atomics in memory and
// never-written-byte tracking. This is the per-access hot path of every memory.

#include <cstdint>
#include <memory>

#include "bus/channel.h"
#include "bus/inline_vector.h"
#include "bus/plain_memory.h"
#include "bus/transaction.h"

namespace pv {

class BusSlave;
class MemoryPage;

// What a prefetch revocation names: the page whose handed-out pointers go.
class RevokeTransaction {
protected:
    ~RevokeTransaction() = default;
};

enum accessMode : int32_t {
    ACCESSMODE_MEMORY = 0,
    ACCESSMODE_DEVICE = 1,
    ACCESSMODE_ABORT = 2,
    ACCESSMODE_IGNORE = 3,
};

enum accessType : int32_t {
    ACCESSTYPE_READ = 0,
    ACCESSTYPE_WRITE = 1,
    ACCESSTYPE_RW = 2,
};

namespace far_atomic {

enum far_atomic_op_t : uint8_t {
    ADD = 0,
    CLEAR = 1,
    EOR = 2,
    SET = 3,
    SMAX = 4,
    SMIN = 5,
    UMAX = 6,
    UMIN = 7,
    SWAP = 8,
    CAS = 9,
};

inline constexpr uint32_t PayloadKind = 2;

// The record of a far atomic operation that the slave performs in memory.
// It is its own class: a slave performs an atomic only for a payload of this
// exact shape, never for another kind-2 payload.
class FarAtomicPayload final : public UserPayloadBase {
public:
    FarAtomicPayload() { kind = PayloadKind; }
    ~FarAtomicPayload() override;

    uint8_t operand[32] = {}; // for compare and swap: compare value, then new value
    uint8_t loaded[16] = {};
    uint32_t response = 0;
    uint8_t operation = ADD;
    uint8_t size = 0; // 1, 2, 4, 8 or 16 bytes
    uint8_t return_loaded = 0;
    uint8_t loaded_present = 0;
    uint8_t big_endian = 0;
    uint8_t done = 0;
};

// The far-atomic record behind a payload, or null for any other payload.
inline FarAtomicPayload* asFarAtomic(UserPayloadBase* u) {
    return (u && u->kind == PayloadKind) ? dynamic_cast<FarAtomicPayload*>(u) : nullptr;
}

} // namespace far_atomic

// Serves the channels of one direction of a page and follows their lifetime.
template <class A>
class MemoryPageHandler final : public Channel<A>::Handler, public Channel<A>::Observer {
public:
    explicit MemoryPageHandler(MemoryPage* page) : page_(page) {}
    ~MemoryPageHandler() override;
    MemoryPageHandler(const MemoryPageHandler&) = delete;
    MemoryPageHandler& operator=(const MemoryPageHandler&) = delete;

    Tx_Result access(DownstreamRequest<A>* request, bool debug) override;
    void channelInvalidated(Channel<A>* channel) override;

    // Puts this handler first in the route being built and follows the channel.
    void serveChannel(Channel<A>* channel);
    // Takes back grants over local addresses [low, high] from every channel served.
    void revoke(uint64_t low, uint64_t high);
    void slaveReset();
    std::size_t channelCount() const;

private:
    void endWalk();

    MemoryPage* page_;
    InlineVector<Channel<A>*, 4> channels_;
    uint32_t nesting_ = 0;
    bool dirty_ = false;
};

class MemoryPage : public RevokeTransaction {
public:
    MemoryPage(BusSlave* slave, uint64_t base);
    ~MemoryPage();
    MemoryPage(const MemoryPage&) = delete;
    MemoryPage& operator=(const MemoryPage&) = delete;

    uint64_t base() const { return base_; }
    int32_t shift() const { return view_.shift; }
    uint32_t entryCount() const { return 1u << (12 - view_.shift); }
    PageEntry& entry(uint32_t i) { return view_.table[i]; }
    PageEntry& entryAt(uint64_t local) { return entry(static_cast<uint32_t>((local & 0xFFF) >> view_.shift)); }
    // The widest beat the plain-memory fast path serves, -1 for none: the
    // slave's limit, kept here beside the table the fast path reads.
    int32_t fastWidthLimit() const { return static_cast<int32_t>(view_.widths) - 1; }
    void setFastWidthLimit(int32_t limit) { view_.widths = static_cast<uint32_t>(limit + 1); }
    uint64_t subPageSize() const { return uint64_t(1) << view_.shift; }
    // What cached routes to this page serve plain beats through.
    const PlainMemoryView& plainView() const { return view_; }

    // Applying the slave's tables; `fresh` for a page being created.
    void applyStorage(bool fresh);
    void applyReadModes();
    void applyWriteModes();

    // Storage queries: pointer for the local address; limit gets the local end
    // (exclusive) of the sub-page.
    const uint8_t* readPointer(uint64_t local, uint64_t* limit);
    uint8_t* writePointer(uint64_t local, uint64_t* limit);
    // Gives the sub-page storage of its own if it has none or shares the fill page.
    void ensureOwnStorage(PageEntry& e, uint32_t index);

    void revokeRead(uint64_t low, uint64_t high);
    void revokeWrite(uint64_t low, uint64_t high);
    void slaveReset();

    MemoryPageHandler<AccessRead>& readHandler() { return read_handler_; }
    MemoryPageHandler<AccessWrite>& writeHandler() { return write_handler_; }

    // Serves one request whose local address lies in this page.
    // Out of line: the handler's fast paths then need no frame of their own.
    template <class A>
    [[gnu::noinline]] Tx_Result serve(DownstreamRequest<A>* r, bool debug);

    BusSlave* slave() const { return slave_; }

private:
    template <class A>
    friend class MemoryPageHandler;

    void split(int32_t newShift);
    // Takes back the grants of one direction (`handedOut`) over [low, high],
    // clearing `clears` on each sub-page that had them.
    void revokeHandedOut(uint64_t low, uint64_t high, uint16_t handedOut, uint16_t clears);
    template <class Map>
    int32_t neededShift(const Map& map) const;
    template <class A>
    Tx_Result serveWide(DownstreamRequest<A>* r, bool debug);
    template <class A>
    Tx_Result servePieces(DownstreamRequest<A>* r, bool debug);
    template <class A>
    Tx_Result servePiece(DownstreamRequest<A>* r, bool debug);
    // For a plain beat (one beat of the default operation, not debug, no payload, no grant
    // asked for, neither exclusive nor atomic): true when serve() would hand it to the device
    // alone, which deviceBeat then does.
    template <class A>
    bool deviceServesBeat(const DownstreamRequest<A>* r) const;
    template <class A>
    [[gnu::always_inline]] inline Tx_Result deviceBeat(DownstreamRequest<A>* r);
    template <class A>
    void grant(DownstreamRequest<A>* r, uint32_t index);
    template <class A>
    Tx_Result perform(DownstreamRequest<A>* r, bool debug, PageEntry& e);
    Tx_Result readBeat(DownstreamRequest<AccessRead>* r, bool debug, PageEntry& e, uint32_t index);
    Tx_Result writeBeat(DownstreamRequest<AccessWrite>* r, bool debug, PageEntry& e, uint32_t index);
    Tx_Result atomicInMemory(DownstreamRequest<AccessRead>* r, PageEntry& e, uint32_t index,
                             far_atomic::FarAtomicPayload* fa);
    // The never-written bitmap, made (all ones) on first use.
    uint8_t* trackingBits();
    void trackRead(uint64_t local, uint32_t bytes);
    void trackWrite(uint64_t local, uint32_t bytes);
    void markDeviceGrant(const TransactionPayload* p, uint64_t local, bool isWrite);
    template <class A>
    Tx_Result burstFromMemory(DownstreamRequest<A>* r, PageEntry& e);

    PlainMemoryView view_; // its table is inline_ until the page is split, then entries_
    BusSlave* slave_;
    uint64_t base_;
    PageEntry inline_;
    std::unique_ptr<PageEntry[]> entries_;
    std::unique_ptr<uint8_t[]> tracking_; // 1 bit per byte, 1 = never written
    uint8_t* own_block_ = nullptr;        // the page's own storage, shared by its sub-pages
    MemoryPageHandler<AccessRead> read_handler_;
    MemoryPageHandler<AccessWrite> write_handler_;
};

// Class index of an ACE operation; the second row when the access is inner or
// outer shareable.
uint32_t accessClassIndex(uint32_t aceOperation, uint32_t attributeFlags);

// Performs a far atomic operation on `memory` (size bytes); false when the
// operation or width is not supported (memory unchanged).
bool performFarAtomic(uint8_t* memory, far_atomic::FarAtomicPayload& fa);

} // namespace pv
