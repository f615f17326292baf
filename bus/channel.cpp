/*
 * Carries out the rarer work of a route: mapped operations, narrowing, invalidation, grant
 * bookkeeping and destruction. An access that finishes on an invalidated or unreferenced channel
 * comes through endAccess, which tells the waiting observers and then deletes the channel. Because
 * callbacks may drop holders, the notifying methods take a temporary hold around them. Revocations
 * and grants arrive in far-end addresses and are shifted to master-side ones before they leave.
 */
#include "bus/channel.h"

#include <algorithm>

namespace pv {

BusMasterObserver::~BusMasterObserver() = default;

template <class A>
Channel<A>* Channel<A>::create(const TransactionAttributes& attributes, Handler* last) {
    return new Channel(attributes, last);
}

template <class A>
Channel<A>::Channel(const TransactionAttributes& attributes, Handler* last) : attributes_(attributes) {
    if (last) handlers_.push_back(last);
    first_ = last;
    // Fixed for the channel's life; openPlainLane refuses both lanes while this is 0.
    plain_ = (attributes.isExclusive() || attributes.atomicClass() != 0) ? 0 : 1;
}

template <class A>
Tx_Result Channel<A>::accessMapped(Request* request, bool debug) {
    TransactionPayload* p = request->payload;
    const uint32_t op = p->ace_operation;
    const uint8_t e = op_map_[op & 63];
    p->ace_operation = e & 0x3F;
    // Entry 0x40 gives keep = 0x04, so the mask below clears response bit 3 and leaves bit 2 as
    // the access set it.
    const uint8_t keep = static_cast<uint8_t>(((e & 0x40) ? 0x04 : 0) | ((e & 0x80) ? 0x08 : 0));
    const Tx_Result r = accessAsIs(request, debug);
    // The route may be gone by now; the payload is the caller's.
    p->ace_operation = op;
    p->response_flags &= static_cast<uint8_t>(~(0x0C & ~keep));
    return r;
}

template <class A>
void Channel<A>::endAccess() {
    // An invalidation that ran during an access skipped the empty observers; the last access to
    // finish tells them here.
    if ((refs_ >> 32) == 0 && invalidated_ && !empty_observers_.empty()) drained();
    if (refs_ == 0) destroy();
}

template <class A>
void Channel<A>::narrow(uint64_t inLow, uint64_t inHigh, uint64_t outLow, uint64_t outHigh) {
    (void)outHigh; // the output range has the input's length by construction
    const Ranges old{low_, high_, down_low_, down_high_};
    // The input range is in the route's current far-end addresses. With 0x1000..0x1FFF shown as
    // 0x5000..0x5FFF, narrowing 0x5400..0x57FF to output 0 gives 0x1400..0x17FF shown as 0..0x3FF.
    // The differences below may wrap, which unsigned addition undoes.
    const uint64_t c = std::max(down_low_, inLow);
    const uint64_t d = std::min(down_high_, inHigh);
    if (inHigh < inLow || c > d) {
        // Low 1 with high 0 is the empty range: contains() is then false for every address.
        low_ = down_low_ = 1;
        high_ = down_high_ = 0;
    } else {
        const uint64_t base = low_ - down_low_;
        const uint64_t out = outLow - inLow;
        low_ = base + c;
        high_ = base + d;
        down_low_ = out + c;
        down_high_ = out + d;
    }
    if (building_) clampBurst(building_address_, building_);
    hold();
    for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i]->narrowed(this, old);
    release();
}

template <class A>
void Channel<A>::invalidate(Observer* skip, DestroyedAndEmptyObserver* drop) {
    // An observer may drop the last holder; keep the channel until we are done.
    hold();
    // Removed before the walk, so a caller that is itself an observer is not called back.
    if (skip) observers_.remove(skip);
    if (drop) empty_observers_.remove(drop);
    valid_ = 0;
    shutLanes();
    invalidated_ = true;
    while (!observers_.empty()) {
        // Each entry is taken off before its call, so a nested invalidation cannot tell the same
        // entry twice.
        Observer* o = observers_.back();
        observers_.pop_back();
        o->channelInvalidated(this);
    }
    if (inFlight() == 0) tellEmptyObservers();
    release();
}

template <class A>
void Channel<A>::invalidateAndRelease(Observer* skip, DestroyedAndEmptyObserver* drop) {
    invalidate(skip, drop);
    // Gives up the caller's own hold, so the channel may be gone on return.
    release();
}

template <class A>
void Channel<A>::tellEmptyObservers() {
    while (!empty_observers_.empty()) {
        DestroyedAndEmptyObserver* o = empty_observers_.back();
        empty_observers_.pop_back();
        o->destroyedAndEmpty(this);
    }
}

template <class A>
void Channel<A>::drained() {
    hold();
    tellEmptyObservers();
    // A release() here could delete the channel while endAccess still has to read refs_.
    refs_ -= 1; // the caller destroys when the count reaches zero
}

template <class A>
void Channel<A>::destroy() {
    // A channel dropped without invalidation still tells whoever observes it,
    // so that no handler or cache keeps a pointer to freed memory.
    if (!observers_.empty() || !empty_observers_.empty()) {
        // Revives the count so that the hold and release inside invalidate() do not re-enter
        // destroy(). If an observer took a hold meanwhile, the channel lives on.
        refs_ = 1;
        invalidate();
        if (--refs_ != 0) return;
    }
    delete this;
}

template <class A>
void Channel<A>::makeEmpty() {
    clearHandlers();
    valid_ = 0;
    low_ = down_low_ = 1;
    high_ = down_high_ = 0;
}

template <class A>
void Channel<A>::removeBusMasterObserver(BusMasterObserver* o) {
    if (notify_depth_ == 0) {
        master_observers_.remove(o);
        return;
    }
    for (auto& e : master_observers_) {
        if (e == o) {
            e = nullptr;
            master_observers_dirty_ = true;
            return;
        }
    }
}

template <class A>
void Channel<A>::revoke(uint64_t low, uint64_t high) {
    if (!grants_outstanding_) return;
    const uint64_t lo = std::max(low, down_low_);
    const uint64_t hi = std::min(high, down_high_);
    if (lo > hi) return;
    const uint64_t shift = low_ - down_low_;
    const uint64_t ol = lo + shift, oh = hi + shift;
    // Only a revocation of the whole route clears the flag; after a partial one, grants elsewhere
    // may remain.
    if (ol == low_ && oh == high_) grants_outstanding_ = 0;
    tellMasterObservers([&](BusMasterObserver* o) { o->revoke(ol, oh); });
}

template <class A>
void Channel<A>::notifyDeadlock(bool m, bool i, bool s) {
    tellMasterObservers([&](BusMasterObserver* o) { o->deadlock(m, i, s); });
}

template <class A>
template <class F>
void Channel<A>::tellMasterObservers(F tell) {
    // An observer may remove itself or drop the channel meanwhile: removals
    // only null their entry until the walk is over.
    hold();
    ++notify_depth_;
    for (std::size_t i = 0; i < master_observers_.size(); ++i)
        if (BusMasterObserver* o = master_observers_[i]) tell(o);
    // Entries are compacted only when the outermost walk ends, as removal would shift the indices
    // of an enclosing one.
    if (--notify_depth_ == 0 && master_observers_dirty_) {
        master_observers_.removeAll(nullptr);
        master_observers_dirty_ = false;
    }
    release();
}

template <class A>
Tx_Result Channel<A>::resetDuringAccess(uint64_t before, uint64_t after) {
    const bool m = (before & 0xFFFF) != (after & 0xFFFF);
    const bool i = ((before >> 16) & 0xFFFF) != ((after >> 16) & 0xFFFF);
    const bool s = ((before >> 32) & 0xFFFF) != ((after >> 32) & 0xFFFF);
    // An interconnect reset alone is reported, while master and slave resetting together are not;
    // the access returns RouteReset either way.
    if (deadlockReported(m, i, s)) notifyDeadlock(m, i, s);
    return Tx_Result(tx::RouteReset);
}

template <class A>
void Channel<A>::completeGrant(TransactionPayload* p) {
    if (!valid_) {
        p->clearGrant();
        return;
    }
    if (!write_grants_allowed_) {
        p->granted_write = nullptr;
        p->write_served = 0;
    }
    // Clips the grant to the route: 0x5000..0x5FFF on a route starting at far-end 0x5400 loses
    // 0x400 bytes at the front.
    const uint64_t lo = std::max(p->granted_low, down_low_);
    const uint64_t hi = std::min(p->granted_high, down_high_);
    if (lo > hi) {
        p->clearGrant();
        return;
    }
    // Both host pointers address the granted range's first byte, so a cut at
    // the front moves both of them.
    const uint64_t cut = lo - p->granted_low;
    if (p->granted_read) p->granted_read += cut;
    if (p->granted_write) p->granted_write += cut;
    const uint64_t shift = low_ - down_low_;
    p->granted_low = lo + shift;
    p->granted_high = hi + shift;
    if (p->granted_read) p->read_served = 1;
    // Any pointer handed out through the route must be revocable through it.
    if (p->granted_read || p->granted_write) grants_outstanding_ = 1;
}

// The member bodies are visible only here, so another access type needs its own instantiation.
template class Channel<AccessRead>;
template class Channel<AccessWrite>;

} // namespace pv
