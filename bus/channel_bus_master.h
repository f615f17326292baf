#pragma once
// The master side of channels: one cached channel per generator and
// direction, the address maps of all channels of a master per attribute set,
// and the handler through which every route of a master leaves on its port.

#include <cstdint>
#include <map>
#include <utility>

#include "bus/bus_deadlock_trace.h"
#include "bus/bus_port.h"
#include "bus/channel.h"

namespace pv {

class ChannelBusMaster;

// Runs an access whose burst may run past route edges as pieces: each piece
// goes on the route of its first beat and stops at that route's edge, so that
// every beat reaches the slave and offset its own address maps to.
// `piece(address, payload)` runs one piece and leaves payload->beats at the
// beats it carried. Afterwards the payload is the caller's again, with every
// beat's response; a grant is asked for by the first piece only.
template <class Piece>
[[gnu::noinline]] Tx_Result accessBurstInPieces(uint64_t address, TransactionPayload* p, Piece& piece);
template <class Piece>
[[gnu::always_inline]] inline Tx_Result accessInPieces(uint64_t address, TransactionPayload* p, Piece&& piece) {
    if (p->beats <= 1 || p->log2_beat_size < 0) [[likely]]
        return piece(address, p);
    return accessBurstInPieces(address, p, piece);
}
template <class Piece>
Tx_Result accessBurstInPieces(uint64_t address, TransactionPayload* p, Piece& piece) {
    const uint32_t beats = p->beats;
    const SavedBeats saved(*p);
    uint8_t* const data0 = saved.data;
    uint8_t* const resp0 = saved.responses;
    const uint8_t grant0 = p->grant_requested;
    const uint64_t bytes = p->beatBytes();
    TransactionPayload firstGrant;
    uint8_t readServed = 1, writeServed = 1;
    uint8_t overall = 0;
    uint32_t done = 0;
    while (done < beats) {
        const uint32_t left = beats - done;
        p->beats = left;
        p->data = data0 ? data0 + done * bytes : nullptr;
        p->beat_responses = resp0 ? resp0 + done : nullptr;
        p->beat_index = 0;
        const Tx_Result r = piece(address + done * bytes, p);
        overall = done == 0 ? static_cast<uint8_t>(r.code) : foldResponse(overall, static_cast<uint8_t>(r.code));
        readServed &= p->read_served;
        writeServed &= p->write_served;
        if (done == 0) firstGrant = *p;
        done += (p->beats == 0 || p->beats > left) ? left : p->beats;
        if (r.code == tx::RouteReset) break;
        p->grant_requested = 0;
        p->read_served = p->write_served = 0;
    }
    saved.restore();
    p->grant_requested = grant0;
    if (grant0) {
        p->granted_write = firstGrant.granted_write;
        p->granted_read = firstGrant.granted_read;
        p->granting_object = firstGrant.granting_object;
        p->granted_low = firstGrant.granted_low;
        p->granted_high = firstGrant.granted_high;
        p->read_grant_timing = firstGrant.read_grant_timing;
        p->write_grant_timing = firstGrant.write_grant_timing;
        p->read_served = firstGrant.read_served;
        p->write_served = firstGrant.write_served;
    } else {
        p->read_served = readServed;
        p->write_served = writeServed;
    }
    return Tx_Result(overall);
}

// All channels of one master for one attribute set, by range high.
template <class A>
class ChannelAddressMap : public Channel<A>::Observer, public Channel<A>::DestroyedAndEmptyObserver {
public:
    ChannelAddressMap() = default;
    ChannelAddressMap(const ChannelAddressMap&) = delete;
    ChannelAddressMap& operator=(const ChannelAddressMap&) = delete;
    ~ChannelAddressMap() override;

    Channel<A>* find(uint64_t address) const {
        auto it = by_high_.lower_bound(address);
        if (it != by_high_.end() && it->second->low() <= address) return it->second;
        return nullptr;
    }
    // Takes over the caller's holder; false when the range is taken or empty.
    bool insert(Channel<A>* c);
    void channelInvalidated(Channel<A>* c) override;
    void destroyedAndEmpty(Channel<A>* c) override;
    void invalidateRange(uint64_t low, uint64_t high);
    void setBusMasterObserver(BusMasterObserver* o);
    void masterReset();
    std::size_t size() const { return by_high_.size(); }

    // A route of these attributes being built carries the bus-master
    // observer from its first access on, so that a reset during that access
    // is reported; once built it is inserted or let go.
    void beginBuild(Channel<A>* c);
    void endBuild(Channel<A>* c, bool inserted);
    // Routes that carry the observer without being in the map.
    std::size_t carrying() const { return carrying_.size(); }

private:
    void forget(Channel<A>* c);
    // Takes a channel out of the map, invalidates and empties it, and lets go.
    void drop(typename std::map<uint64_t, Channel<A>*>::iterator it);
    // Takes the observer off a channel the map no longer holds. While an
    // access is still in flight on it the observer stays until it drains:
    // a reset that withdrew the route must still reach the master.
    void letGo(Channel<A>* c);

    std::map<uint64_t, Channel<A>*> by_high_;
    BusMasterObserver* observer_ = nullptr;
    // Channels under construction, and channels let go while in flight.
    InlineVector<Channel<A>*, 2> carrying_;
};

// One direction's address maps of a master, keyed by the whole attribute set.
template <class A>
class ChannelAddressMapSet {
public:
    explicit ChannelAddressMapSet(typename Channel<A>::Handler* last) : last_(last) {}
    ChannelAddressMapSet(const ChannelAddressMapSet&) = delete;
    ChannelAddressMapSet& operator=(const ChannelAddressMapSet&) = delete;
    ~ChannelAddressMapSet();

    // Runs the access on the channel that covers the address, building one
    // when none does, a burst piece by piece at route edges; *cached receives
    // the channel of the last piece when it may be cached.
    Tx_Result findOrCreateAndAccess(const TransactionAttributes& attributes, uint64_t address,
                                    TransactionPayload* payload, Channel<A>** cached) {
        return findOrCreateAndAccess(mapFor(attributes), attributes, address, payload, cached);
    }
    // The same with the attributes' map already at hand (maps live as long as the set).
    Tx_Result findOrCreateAndAccess(ChannelAddressMap<A>& map, const TransactionAttributes& attributes,
                                    uint64_t address, TransactionPayload* payload, Channel<A>** cached) {
        return accessInPieces(address, payload, [&](uint64_t a, TransactionPayload* p) {
            return accessRoute(map, attributes, a, p, cached);
        });
    }
    // One piece: a burst runs only up to the edge of the route of its first
    // beat, and payload->beats says how far it went.
    Tx_Result accessRoute(ChannelAddressMap<A>& map, const TransactionAttributes& attributes, uint64_t address,
                          TransactionPayload* payload, Channel<A>** cached);
    ChannelAddressMap<A>& mapFor(const TransactionAttributes& a);
    void setBusMasterObserver(BusMasterObserver* o);
    void invalidateRange(uint64_t low, uint64_t high);
    void masterReset();

    std::size_t mapCount() const { return maps_.size(); }
    std::size_t channelCount() const;
    std::size_t underConstruction() const { return building_.size(); }

private:
    typename Channel<A>::Handler* last_;
    std::map<TransactionAttributes, ChannelAddressMap<A>> maps_;
    InlineVector<Channel<A>*, 4> building_;
    BusMasterObserver* observer_ = nullptr;
};

// The last handler of every route a master builds: hands the request to the
// master's bus port.
class ChannelBusMasterUncached : public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler {
public:
    explicit ChannelBusMasterUncached(Bus* port) : port_(port) {}
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return port_->doReadAccess(r); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return port_->doWriteAccess(r); }
    Bus* port() const { return port_; }
    bus_deadlock_trace_t deadlock_trace;

private:
    Bus* port_;
};

class ChannelBusMaster : public ChannelBusMasterUncached {
public:
    // Takes the port's busMapChanged behaviour.
    explicit ChannelBusMaster(Bus* port);
    ~ChannelBusMaster() override;

    ChannelAddressMapSet<AccessRead>& set(AccessRead) { return read_set_; }
    ChannelAddressMapSet<AccessWrite>& set(AccessWrite) { return write_set_; }
    ChannelAddressMapSet<AccessRead>& readSet() { return read_set_; }
    ChannelAddressMapSet<AccessWrite>& writeSet() { return write_set_; }

    void busMapChanged(uint64_t base, uint64_t size);
    void setBusMasterObserver(BusMasterObserver* o);
    void masterReset();

private:
    ChannelAddressMapSet<AccessRead> read_set_;
    ChannelAddressMapSet<AccessWrite> write_set_;
};

// The routes a generator keeps for one direction, like a software TLB: a
// two-way table indexed by page, each entry tagged with the attribute set its
// route was built for. Attribute sets are numbered in a few slots, so
// a change of attributes selects other entries instead of dropping any; a
// route the bus invalidates leaves exactly the entries that hold it. Entries
// hold no reference: the master's address maps hold the routes, and tell
// this cache (an observer of every route it holds) before one goes.
template <class A, unsigned Entries>
class RouteCache : public Channel<A>::Observer {
    static_assert(Entries != 0 && (Entries & (Entries - 1)) == 0, "a power of two");

public:
    static constexpr unsigned kSlots = 8; // attribute sets told apart without a miss

    explicit RouteCache(ChannelBusMaster* master) : master_(master) { slots_[0].used = true; }
    RouteCache(const RouteCache&) = delete;
    RouteCache& operator=(const RouteCache&) = delete;
    ~RouteCache() override { release(); }

    // A hit is a tag compare and the route's own access, inlined into the
    // generators; a burst runs in pieces at route edges.
    [[gnu::always_inline]] Tx_Result access(uint64_t address, TransactionPayload* payload) {
        return accessInPieces(address, payload, [this](uint64_t a, TransactionPayload* p) __attribute__((always_inline)) {
            return accessPiece(a, p);
        });
    }
    // A plain beat (see Channel::tryPlainBeat) on the cached route; false
    // when there is none for the address or it did not serve the beat, and
    // nothing has happened.
    [[gnu::always_inline]] bool tryPlainBeat(uint64_t address, uint8_t* data, int32_t log2) {
        const Entry* set = setOf(address);
        for (unsigned w = 0; w < kWays; ++w)
            if (set[w].slot == slot_ && set[w].channel->tryPlainBeat(address, data, log2)) return true;
        return false;
    }
    // Debug bytes (see Channel::tryDebugBytes) on the cached route; 0 when
    // there is none for the address or it moved nothing.
    uint32_t tryDebugBytes(uint64_t address, uint8_t* data, uint32_t bytes) {
        const Entry* set = setOf(address);
        for (unsigned w = 0; w < kWays; ++w)
            if (set[w].slot == slot_)
                if (const uint32_t n = set[w].channel->tryDebugBytes(address, data, bytes)) return n;
        return 0;
    }

    // Adopts the attribute set: its slot when it has one, else the oldest
    // slot, whose entries are dropped. Going back to the set used before is
    // the common change (secure and non-secure, fetch and data) and inline.
    [[gnu::always_inline]] void sync(const TransactionAttributes& a) {
        if (slots_[slot_].attributes == a) [[likely]]
            return;
        if (slots_[previous_].attributes == a && slots_[previous_].used) {
            std::swap(slot_, previous_);
            return;
        }
        syncSlow(a);
    }
    [[gnu::noinline]] void syncSlow(const TransactionAttributes& a) {
        previous_ = slot_;
        for (uint32_t i = 0; i < kSlots; ++i)
            if (slots_[i].used && slots_[i].attributes == a) {
                slot_ = i;
                return;
            }
        uint32_t i = 0;
        while (i < kSlots && slots_[i].used) ++i;
        if (i == kSlots) {
            i = victim_;
            victim_ = (victim_ + 1) % kSlots;
            for (Entry& e : entries_)
                if (e.slot == i) drop(e);
        }
        slots_[i] = Slot{a, nullptr, true};
        slot_ = i;
    }
    // Forgets every route.
    void release() {
        for (Entry& e : entries_)
            if (e.channel) drop(e);
    }
    void channelInvalidated(Channel<A>* c) override {
        // The route already took this cache off its observers.
        for (Entry& e : entries_)
            if (e.channel == c) e = Entry{};
    }

    // The route an access of the current attributes at the address would take
    // without a look-up, or null.
    Channel<A>* channelFor(uint64_t address) const {
        const Entry* set = setOf(address);
        for (unsigned w = 0; w < kWays; ++w)
            if (set[w].slot == slot_ && set[w].channel->contains(address)) return set[w].channel;
        return nullptr;
    }
    const TransactionAttributes& attributes() const { return slots_[slot_].attributes; }
    std::size_t cachedRoutes() const {
        std::size_t n = 0;
        for (const Entry& e : entries_) n += e.channel != nullptr;
        return n;
    }

private:
    static constexpr uint32_t kNoSlot = ~uint32_t(0);
    struct Entry {
        Channel<A>* channel = nullptr;
        uint32_t slot = kNoSlot; // kNoSlot exactly when channel is null
    };
    struct Slot {
        TransactionAttributes attributes;
        ChannelAddressMap<A>* map = nullptr; // the master's map for them, once looked up
        bool used = false;
    };

    // The page picks a set of two ways, the most recently filled first: one
    // page under two alternating attribute sets keeps a route for each. The
    // index does not wait for the slot, which is only compared.
    static constexpr unsigned kWays = Entries >= 2 ? 2 : 1;
    static constexpr unsigned kSets = Entries / kWays;
    const Entry* setOf(uint64_t address) const { return &entries_[((address >> 12) & (kSets - 1)) * kWays]; }
    Entry* setOf(uint64_t address) { return &entries_[((address >> 12) & (kSets - 1)) * kWays]; }

    [[gnu::always_inline]] Tx_Result accessPiece(uint64_t address, TransactionPayload* payload) {
        const Entry* set = setOf(address);
        for (unsigned w = 0; w < kWays; ++w) {
            if (set[w].slot != slot_) continue;
            Channel<A>* c = set[w].channel;
            if (c->isValid() && c->contains(address)) [[likely]] {
                if (payload->beats > 1) [[unlikely]]
                    c->clampBurst(address, payload);
                // The access in flight keeps the channel alive until it is done.
                DownstreamRequest<A> request{c->translate(address), payload, c, false};
                return c->access(&request, slots_[slot_].attributes.isDebug());
            }
        }
        return accessSlow(address, payload);
    }
    Tx_Result accessSlow(uint64_t address, TransactionPayload* payload);
    void drop(Entry& e) {
        Channel<A>* c = e.channel;
        e = Entry{};
        if (!c) return;
        for (const Entry& other : entries_)
            if (other.channel == c) return;
        c->removeObserver(this);
    }

    ChannelBusMaster* master_;
    uint32_t slot_ = 0;
    uint32_t previous_ = 0; // the slot in use before the current one
    Entry entries_[Entries];
    Slot slots_[kSlots];
    uint32_t victim_ = 0;
};

// A generator that keeps one route per direction.
template <class A>
using StoredChannel = RouteCache<A, 1>;

extern template class ChannelAddressMap<AccessRead>;
extern template class ChannelAddressMap<AccessWrite>;
extern template class ChannelAddressMapSet<AccessRead>;
extern template class ChannelAddressMapSet<AccessWrite>;
extern template class RouteCache<AccessRead, 1>;
extern template class RouteCache<AccessWrite, 1>;
extern template class RouteCache<AccessRead, 32>;
extern template class RouteCache<AccessWrite, 32>;

} // namespace pv
