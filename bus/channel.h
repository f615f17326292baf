#pragma once
// A channel is a cached, reference-counted route from one master, for one
// attribute set and address range, through a list of handlers to the node
// that answers. Later accesses in the range call the first handler directly.
//
// What a node that decides a route (a decoder, a mapper's controller, a
// security gate) may rely on, and must keep to:
// - A master caches a route under its whole attribute record (security,
//   privilege, instruction, exclusive, debug, master id, user flags, atomic
//   class, cache and shareability bits) and the range the route was narrowed
//   to. A decision may therefore read any attribute and the address; an
//   access that differs in any attribute never meets the cached decision.
// - A decision that depends on anything else (the payload, the time, a count
//   of accesses, state that changes without an announcement) must call
//   markUncacheable(): the access is then served, but nothing keeps the route.
// - A decision that changes later must be withdrawn: announce a bus-map change
//   over its range, or invalidate the route.
// - A route translates linearly only over [low(), high()]: a node narrows the
//   route to the block it answers linearly before anything downstream sees the
//   access. A burst that runs past the edge is cut there, and the master
//   continues it on the route of the next beat.

#include <cstdint>
#include <type_traits>

#include "bus/inline_vector.h"
#include "bus/plain_memory.h"
#include "bus/transaction.h"

namespace pv {

// Told by a channel when direct-memory grants it handed out are taken back,
// and when a reset during an access may have left the bus deadlocked.
class BusMasterObserver {
public:
    virtual void revoke(uint64_t low, uint64_t high) = 0;
    virtual void deadlock(bool masterReset, bool interconnectReset, bool slaveReset) = 0;
    virtual ~BusMasterObserver();
};

template <class A>
class Channel {
public:
    using Request = DownstreamRequest<A>;

    struct Ranges {
        uint64_t low, high, down_low, down_high;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual Tx_Result access(Request* request, bool debug) = 0;
    };
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void channelInvalidated(Channel* channel) = 0;
        virtual void narrowed(Channel* /*channel*/, const Ranges& /*old*/) {}
    };
    class DestroyedAndEmptyObserver {
    public:
        virtual ~DestroyedAndEmptyObserver() = default;
        virtual void destroyedAndEmpty(Channel* channel) = 0;
    };

    // A new channel: valid, whole address space, one holder (the caller), and
    // `last` as its only handler.
    static Channel* create(const TransactionAttributes& attributes, Handler* last);

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Reference counting: holders and accesses in flight share one word; the
    // channel is destroyed when both reach zero.
    void hold() { refs_ += 1; }
    void release() {
        refs_ -= 1;
        if (refs_ == 0) destroy();
    }
    uint32_t holders() const { return static_cast<uint32_t>(refs_); }
    uint32_t inFlight() const { return static_cast<uint32_t>(refs_ >> 32); }

    // Runs one access through the route. Kept small enough to inline into
    // every caller: operation maps, resets during the access, grants and the
    // last release go out of line.
    [[gnu::always_inline]] Tx_Result access(Request* request, bool debug) {
        if (op_map_) [[unlikely]]
            return accessMapped(request, debug);
        return accessAsIs(request, debug);
    }

    // A plain beat: one beat of 2^log2 bytes of the default operation, with
    // no user payload, no grant asked for and not debug, to or from the
    // master's buffer at `data`. When the route ends at host memory (its first
    // handler opened the plain lane) the beat is served right here, with no
    // request, no call and no in-flight or reset bookkeeping, since nothing
    // else can run meanwhile: true, the access succeeded from memory. False
    // when the lane is closed or the memory declines; nothing has happened
    // then, and the full access follows.
    [[gnu::always_inline]] bool tryPlainBeat(uint64_t address, uint8_t* data, int32_t log2) {
        const PlainMemoryView* lane = lane_;
        if (!lane || !contains(address)) return false;
        if constexpr (std::is_same_v<A, AccessRead>)
            return lane->read(translate(address), data, log2);
        else
            return lane->write(translate(address), data, log2);
    }
    // Debug bytes on a debug route that ends at host memory (its first handler
    // opened the debug lane): up to `bytes` of them from `address` (a
    // master-side address) on, as far as the route and the memory's sub-page
    // go, copied right here as the memory would serve them. The count moved;
    // 0 when the lane is shut, the address is outside the route or the memory
    // declines, and nothing has happened then.
    [[gnu::always_inline]] uint32_t tryDebugBytes(uint64_t address, uint8_t* data, uint32_t bytes) {
        const PlainMemoryView* lane = debug_lane_;
        if (!lane || bytes == 0 || !contains(address)) return 0;
        if (high_ - address < bytes - 1) bytes = static_cast<uint32_t>(high_ - address + 1);
        if constexpr (std::is_same_v<A, AccessRead>)
            return lane->readBytes(translate(address), data, bytes);
        else
            return lane->writeBytes(translate(address), data, bytes);
    }
    // Called by a first handler that serves from host memory through `view`.
    // The lanes stay shut on routes that are exclusive, atomic or map
    // operations, and close whenever the route is invalidated, emptied or
    // gets another first handler. A debug route opens its debug lane, never
    // the plain one: its decisions must not serve an access that is not debug.
    // Its lane also opens under a map that shows the default operation
    // downstream as it is, response bits kept (an address-preserving mapper's):
    // that map changes nothing of the bytes the lane moves.
    void openPlainLane(const PlainMemoryView* view) {
        if (!plain_ || !valid_) return;
        if (!attributes_.isDebug()) {
            if (!op_map_) lane_ = view;
        } else if (!op_map_ || op_map_[Default] == (Default | 0xC0)) {
            debug_lane_ = view;
        }
    }
    bool plainLaneOpen() const { return lane_ != nullptr; }
    bool debugLaneOpen() const { return debug_lane_ != nullptr; }

    // Narrows the route to the addresses [inLow, inHigh] (as they arrive at the
    // narrowing node), which continue downstream as [outLow, ...]. A burst the
    // route is being built for is cut at the new edge.
    void narrow(uint64_t inLow, uint64_t inHigh, uint64_t outLow, uint64_t outHigh);

    // The decision taken for this access holds for it alone: the master keeps
    // no route and hands out no grant through it.
    void markUncacheable() { setValid(false); }

    // The beats of a burst starting at `address` (a master-side address) that
    // lie wholly inside the route; at least one. A burst of a route that does
    // not contain the address is left whole.
    uint32_t beatsWithin(uint64_t address, const TransactionPayload& p) const {
        const uint32_t bytes = p.beatBytes();
        if (p.beats <= 1 || bytes == 0 || !contains(address)) return p.beats;
        const uint64_t x = high_ - address; // bytes after the first, without overflow
        const uint64_t fit = x / bytes + ((x % bytes) == bytes - 1 ? 1 : 0);
        if (fit == 0) return 1; // the first beat itself crosses: it goes whole
        return fit < p.beats ? static_cast<uint32_t>(fit) : p.beats;
    }
    void clampBurst(uint64_t address, TransactionPayload* p) const { p->beats = beatsWithin(address, *p); }
    // The burst this route is being built for, at its master-side address; set
    // by the master around the access that builds the route.
    void setBuildingBurst(uint64_t address, TransactionPayload* p) {
        building_address_ = address;
        building_ = p;
    }

    void invalidate(Observer* skip = nullptr, DestroyedAndEmptyObserver* drop = nullptr);
    void invalidateAndRelease(Observer* skip = nullptr, DestroyedAndEmptyObserver* drop = nullptr);
    // Takes back grants over a range of far-end addresses.
    void revoke(uint64_t low, uint64_t high);
    void notifyDeadlock(bool masterReset, bool interconnectReset, bool slaveReset);

    // Nodes that must see later accesses put their handler in front: the
    // node nearest the answering end is called first.
    void addHandler(Handler* h) {
        handlers_.insert_front(h);
        first_ = h;
        shutLanes();
    }
    void clearHandlers() {
        handlers_.clear();
        first_ = nullptr;
        shutLanes();
    }
    Handler* firstHandler() const { return first_; }
    std::size_t handlerCount() const { return handlers_.size(); }

    void addObserver(Observer* o) { observers_.push_back(o); }
    void removeObserver(Observer* o) { observers_.remove(o); }
    bool hasObserver(Observer* o) const { return observers_.contains(o); }
    void addDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* o) { empty_observers_.push_back(o); }
    void removeDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* o) { empty_observers_.remove(o); }
    void addBusMasterObserver(BusMasterObserver* o) { master_observers_.push_back(o); }
    void removeBusMasterObserver(BusMasterObserver* o);
    bool hasBusMasterObserver(BusMasterObserver* o) const { return master_observers_.contains(o); }

    // Operation map: 64 entries indexed by ACE operation; bits 5..0 the
    // operation shown downstream, bits 6/7 keep response bits 2/3.
    void setOperationMap(const uint8_t* table) {
        op_map_ = table;
        shutLanes();
    }
    const uint8_t* operationMap() const { return op_map_; }

    uint64_t low() const { return low_; }
    uint64_t high() const { return high_; }
    uint64_t downstreamLow() const { return down_low_; }
    uint64_t downstreamHigh() const { return down_high_; }
    bool contains(uint64_t a) const { return low_ <= a && a <= high_; }
    uint64_t translate(uint64_t a) const { return down_low_ + (a - low_); }
    bool isValid() const { return valid_ != 0; }
    void setValid(bool v) {
        valid_ = v ? 1 : 0;
        if (!v) shutLanes();
    }
    bool isInvalidated() const { return invalidated_; }
    const TransactionAttributes& attributes() const { return attributes_; }
    // True when the route's accesses are neither exclusive nor atomic, the
    // condition of every plain-memory fast path.
    bool plainAccess() const { return plain_ != 0; }

    // Empties the route: no handlers, not valid, empty ranges.
    void makeEmpty();

    // Three 16-bit counters in one word, so that an access compares one load.
    void incrementMasterReset() { bumpReset(0); }
    void incrementInterconnectReset() { bumpReset(16); }
    void incrementSlaveReset() { bumpReset(32); }

    bool grantsOutstanding() const { return grants_outstanding_ != 0; }
    void setWriteGrantsAllowed(bool allowed) { write_grants_allowed_ = allowed ? 1 : 0; }

private:
    static constexpr uint64_t kInFlight = uint64_t(1) << 32;

    Channel(const TransactionAttributes& attributes, Handler* last);
    ~Channel() = default;

    void shutLanes() {
        lane_ = nullptr;
        debug_lane_ = nullptr;
    }
    void bumpReset(unsigned shift) {
        const uint64_t field = uint64_t(0xFFFF) << shift;
        resets_ = (resets_ & ~field) | ((resets_ + (uint64_t(1) << shift)) & field);
    }
    // The access with the operation the payload carries.
    [[gnu::always_inline]] Tx_Result accessAsIs(Request* request, bool debug) {
        TransactionPayload* p = request->payload;
        const uint32_t op = p->ace_operation;
        refs_ += kInFlight;
        request->dispatched = true;
        const uint64_t before = resets_;
        Tx_Result r = first_ ? first_->access(request, debug) : Tx_Result(tx::Error);
        // The channel stays alive until this access has finished with it, even
        // when it was invalidated and dropped by its holders meanwhile.
        p->ace_operation = op;
        if (resets_ != before) [[unlikely]]
            r = resetDuringAccess(before, resets_);
        else if (p->grant_requested && !debug && !p->grantRangeEmpty()) [[unlikely]]
            completeGrant(p);
        refs_ -= kInFlight;
        if (invalidated_ || refs_ == 0) [[unlikely]]
            endAccess();
        return r;
    }
    // The access with the operation shown downstream through the map.
    Tx_Result accessMapped(Request* request, bool debug);
    // After an access has dropped its in-flight count: the drain of an
    // invalidated channel and the destruction of a released one.
    void endAccess();
    Tx_Result resetDuringAccess(uint64_t before, uint64_t after);
    void completeGrant(TransactionPayload* p);
    void drained();
    void destroy();
    void tellEmptyObservers();
    template <class F>
    void tellMasterObservers(F tell);

    // What a cached access reads comes first, in as few cache lines as may be.
    uint64_t low_ = 0, high_ = ~uint64_t(0);
    uint64_t down_low_ = 0;
    Handler* first_ = nullptr; // handlers_[0]
    const PlainMemoryView* lane_ = nullptr; // open plain lane, or null
    const uint8_t* op_map_ = nullptr;
    uint64_t refs_ = 1;
    uint64_t resets_ = 0; // master, interconnect and slave resets, 16 bits each
    uint8_t valid_ = 1;
    bool invalidated_ = false;
    uint8_t plain_ = 1; // neither exclusive nor atomic
    uint8_t grants_outstanding_ = 0;
    uint8_t write_grants_allowed_ = 1;
    uint64_t down_high_ = ~uint64_t(0);
    InlineVector<Handler*, 4> handlers_;
    TransactionAttributes attributes_;
    InlineVector<Observer*, 8> observers_;
    InlineVector<DestroyedAndEmptyObserver*, 1> empty_observers_;
    InlineVector<BusMasterObserver*, 2> master_observers_;
    uint32_t notify_depth_ = 0;
    bool master_observers_dirty_ = false;
    TransactionPayload* building_ = nullptr; // burst being routed, cut by narrow()
    uint64_t building_address_ = 0;
    const PlainMemoryView* debug_lane_ = nullptr; // open debug lane, or null
};

extern template class Channel<AccessRead>;
extern template class Channel<AccessWrite>;

// Whether a reset seen during an access (master M, interconnect I, slave S)
// is reported as a potential deadlock.
constexpr bool deadlockReported(bool m, bool i, bool s) { return m != s || (i && !m && !s); }

} // namespace pv
