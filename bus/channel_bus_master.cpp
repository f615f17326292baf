/*
 * Keeps the routes a bus master has built, finds them again by address and attribute set, and
 * withdraws them when the bus map changes. A miss in RouteCache goes to ChannelAddressMapSet,
 * which either runs the access on a stored channel or builds a channel by running the access
 * through the master's last handler and port. Each map owns one holder per stored channel, while
 * caches keep bare pointers and depend on being told of an invalidation. An access may call back
 * and change these tables, so their state is checked again once it returns.
 */
#include "bus/channel_bus_master.h"

#include <tuple>

namespace pv {

// ---- ChannelAddressMap ----

template <class A>
ChannelAddressMap<A>::~ChannelAddressMap() {
    // Whoever still caches or serves these routes must forget them now.
    while (!by_high_.empty()) drop(by_high_.begin());
    // Routes still in flight may outlive the map: nothing of it stays on them.
    for (Channel<A>* c : carrying_) {
        c->removeDestroyedAndEmptyObserver(this);
        if (observer_) c->removeBusMasterObserver(observer_);
    }
}

template <class A>
void ChannelAddressMap<A>::drop(typename std::map<uint64_t, Channel<A>*>::iterator it) {
    Channel<A>* c = it->second;
    by_high_.erase(it);
    // Before anyone is told: an observer replaced meanwhile must reach c too.
    letGo(c);
    c->invalidate(this);
    c->makeEmpty();
    // Gives up the holder that insert took over. The channel may be gone afterwards, so this stays
    // last.
    c->release();
}

template <class A>
void ChannelAddressMap<A>::letGo(Channel<A>* c) {
    if (!observer_) return;
    if (c->inFlight() == 0) {
        c->removeBusMasterObserver(observer_);
        return;
    }
    carrying_.push_back(c);
    c->addDestroyedAndEmptyObserver(this);
}

// Finishes what letGo put off for a channel in flight. A channel no longer on the list keeps its
// observers untouched.
template <class A>
void ChannelAddressMap<A>::destroyedAndEmpty(Channel<A>* c) {
    if (carrying_.remove(c) && observer_) c->removeBusMasterObserver(observer_);
}

template <class A>
void ChannelAddressMap<A>::beginBuild(Channel<A>* c) {
    if (!observer_) return;
    c->addBusMasterObserver(observer_);
    carrying_.push_back(c);
}

// Being on carrying_ tells whether the channel got the observer. An inserted channel keeps it, or
// gets it now if it was set during the build; a rejected one loses it.
template <class A>
void ChannelAddressMap<A>::endBuild(Channel<A>* c, bool inserted) {
    // The observer may have been set or replaced during the build.
    const bool carried = carrying_.remove(c);
    if (!observer_) return;
    if (inserted && !carried) c->addBusMasterObserver(observer_);
    if (!inserted && carried) c->removeBusMasterObserver(observer_);
}

template <class A>
bool ChannelAddressMap<A>::insert(Channel<A>* c) {
    if (c->high() < c->low()) return false;
    return by_high_.emplace(c->high(), c).second;
}

// The key is the high the channel had when inserted. If its present high finds nothing or another
// channel, the map is scanned for the pointer instead.
template <class A>
void ChannelAddressMap<A>::forget(Channel<A>* c) {
    auto it = by_high_.find(c->high());
    if (it == by_high_.end() || it->second != c) {
        for (it = by_high_.begin(); it != by_high_.end() && it->second != c; ++it) {
        }
    }
    if (it != by_high_.end()) by_high_.erase(it);
}

template <class A>
void ChannelAddressMap<A>::channelInvalidated(Channel<A>* c) {
    forget(c);
    letGo(c);
    // The range is read from the channel, so this must precede the release, which may end it.
    if (observer_) observer_->revoke(c->low(), c->high());
    c->release();
}

template <class A>
void ChannelAddressMap<A>::invalidateRange(uint64_t low, uint64_t high) {
    if (low <= high) {
        // Looked up afresh each time: an observer may change the map meanwhile.
        for (;;) {
            // The first range ending at or after low is the first that can overlap. With routes
            // 0x0-0xfff, 0x1000-0x1fff and 0x2000-0x2fff, invalidating 0x1800-0x2000 drops the
            // second, then the third, and keeps the first.
            auto it = by_high_.lower_bound(low);
            if (it == by_high_.end() || it->second->low() > high) break;
            drop(it);
        }
    }
    // Told even when no route was dropped.
    if (observer_) observer_->revoke(low, high);
}

template <class A>
void ChannelAddressMap<A>::setBusMasterObserver(BusMasterObserver* o) {
    auto replace = [&](Channel<A>* c) {
        if (observer_) c->removeBusMasterObserver(observer_);
        if (o) c->addBusMasterObserver(o);
    };
    for (auto& [high, c] : by_high_) {
        (void)high;
        replace(c);
    }
    for (Channel<A>* c : carrying_) replace(c);
    // Set last, because replace still needs the old observer to take it off.
    observer_ = o;
}

template <class A>
void ChannelAddressMap<A>::masterReset() {
    for (auto& [high, c] : by_high_) {
        (void)high;
        c->incrementMasterReset();
    }
}

// ---- ChannelAddressMapSet ----

template <class A>
ChannelAddressMapSet<A>::~ChannelAddressMapSet() = default;

template <class A>
ChannelAddressMap<A>& ChannelAddressMapSet<A>::mapFor(const TransactionAttributes& a) {
    auto it = maps_.find(a);
    if (it == maps_.end()) {
        // Built in place because a map can be neither copied nor moved. Its address stays fixed in
        // the std::map, which lets RouteCache keep a pointer to it.
        it = maps_.emplace(std::piecewise_construct, std::forward_as_tuple(a), std::forward_as_tuple()).first;
        it->second.setBusMasterObserver(observer_);
    }
    return it->second;
}

template <class A>
Tx_Result ChannelAddressMapSet<A>::accessRoute(ChannelAddressMap<A>& map, const TransactionAttributes& attributes,
                                               uint64_t address, TransactionPayload* payload, Channel<A>** cached) {
    *cached = nullptr;
    const bool debug = attributes.isDebug();

    if (Channel<A>* c = map.find(address)) {
        c->clampBurst(address, payload);
        DownstreamRequest<A> request{c->translate(address), payload, c, false};
        // The access may invalidate the route and make the map release it; this extra holder keeps
        // c alive for the isValid check.
        c->hold();
        Tx_Result r = c->access(&request, debug);
        const bool valid = c->isValid();
        c->release(); // the map still holds a valid channel
        if (valid) *cached = c;
        return r;
    }

    Channel<A>* c = Channel<A>::create(attributes, last_);
    building_.push_back(c);
    map.beginBuild(c);
    DownstreamRequest<A> request{address, payload, c, false};
    c->setBuildingBurst(address, payload);
    Tx_Result r = c->access(&request, debug);
    // The payload belongs to the caller, so the channel must not keep it past the access.
    c->setBuildingBurst(0, nullptr);
    // A bus-map change during the build empties the list: such a route is stale.
    const bool stillBuilding = building_.remove(c);

    // A nested access during the build may have stored a route for this address. That one wins,
    // and the result already obtained is still returned, so the access does not run twice.
    if (Channel<A>* other = map.find(address)) {
        map.endBuild(c, false);
        c->release();
        *cached = other;
        return r;
    }
    // The insert comes last since it takes over the holder; if any test fails, the holder is still
    // ours to release.
    if (c->isValid() && stillBuilding && c->contains(address) && map.insert(c)) {
        map.endBuild(c, true);
        c->addObserver(&map);
        *cached = c;
        return r;
    }
    map.endBuild(c, false);
    c->release();
    return r;
}

template <class A>
void ChannelAddressMapSet<A>::setBusMasterObserver(BusMasterObserver* o) {
    observer_ = o;
    for (auto& [a, m] : maps_) {
        (void)a;
        m.setBusMasterObserver(o);
    }
}

template <class A>
void ChannelAddressMapSet<A>::invalidateRange(uint64_t low, uint64_t high) {
    for (auto& [a, m] : maps_) {
        (void)a;
        m.invalidateRange(low, high);
    }
    // Routes being built go whatever the range. Taking them off the list makes accessRoute see
    // them as stale; it also still owns their holder, so there is no release here.
    while (!building_.empty()) {
        Channel<A>* c = building_.back();
        building_.pop_back();
        c->invalidate();
        c->makeEmpty();
    }
}

template <class A>
void ChannelAddressMapSet<A>::masterReset() {
    for (auto& [a, m] : maps_) {
        (void)a;
        m.masterReset();
    }
    // A route being built is in flight too: its access must also see the reset.
    for (Channel<A>* c : building_) c->incrementMasterReset();
}

template <class A>
std::size_t ChannelAddressMapSet<A>::channelCount() const {
    std::size_t n = 0;
    for (auto& [a, m] : maps_) {
        (void)a;
        n += m.size();
    }
    return n;
}

// ---- RouteCache ----

template <class A, unsigned Entries>
Tx_Result RouteCache<A, Entries>::accessSlow(uint64_t address, TransactionPayload* payload) {
    // Taken before the access, since a callback may change slot_.
    const uint32_t s = slot_;
    ChannelAddressMapSet<A>& set = master_->set(A{});
    if (!slots_[s].map) slots_[s].map = &set.mapFor(slots_[s].attributes);
    const TransactionAttributes attributes = slots_[s].attributes;
    Channel<A>* c = nullptr;
    const Tx_Result r = set.accessRoute(*slots_[s].map, attributes, address, payload, &c);
    // A callback during the access may have used this cache, even given the
    // slot to other attributes: the route is kept only under its own.
    if (c && c->contains(address) && slots_[s].used && slots_[s].attributes == c->attributes()) {
        // The new route goes first; the first way moves to the second, whose
        // route is forgotten.
        Entry* ways = setOf(address);
        // With 32 entries, address 0x12345 lies in page 0x12, hence set 2, entries 4 and 5; entry
        // 5 is dropped. With one entry there is one way, and the loop below does nothing.
        drop(ways[kWays - 1]);
        for (unsigned w = kWays - 1; w > 0; --w) ways[w] = ways[w - 1];
        ways[0] = Entry{};
        // Several entries may hold the same route under a single registration, which drop removes
        // with the last of them.
        if (!c->hasObserver(this)) c->addObserver(this);
        ways[0] = Entry{c, s};
    }
    return r;
}

// ---- ChannelBusMaster ----

ChannelBusMaster::ChannelBusMaster(Bus* port) : ChannelBusMasterUncached(port), read_set_(this), write_set_(this) {
    port->busMapChanged.bindMember<&ChannelBusMaster::busMapChanged>(this);
}

// Unbound first, so that the port cannot call into a master being destroyed.
ChannelBusMaster::~ChannelBusMaster() { port()->busMapChanged.unbindMember<&ChannelBusMaster::busMapChanged>(this); }

void ChannelBusMaster::busMapChanged(uint64_t base, uint64_t size) {
    const AddressRange r = busMapChangeRange(base, size);
    read_set_.invalidateRange(r.low, r.high);
    write_set_.invalidateRange(r.low, r.high);
}

void ChannelBusMaster::setBusMasterObserver(BusMasterObserver* o) {
    read_set_.setBusMasterObserver(o);
    write_set_.setBusMasterObserver(o);
}

void ChannelBusMaster::masterReset() {
    read_set_.masterReset();
    write_set_.masterReset();
}

// The member templates are defined only in this file, so another entry count needs its line here
// as well as the extern one in the header.
template class ChannelAddressMap<AccessRead>;
template class ChannelAddressMap<AccessWrite>;
template class ChannelAddressMapSet<AccessRead>;
template class ChannelAddressMapSet<AccessWrite>;
template class RouteCache<AccessRead, 1>;
template class RouteCache<AccessWrite, 1>;
template class RouteCache<AccessRead, 32>;
template class RouteCache<AccessWrite, 32>;

} // namespace pv
