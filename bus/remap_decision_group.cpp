/*
 * Tracks the routes that rest on a remap decision, so that they can be withdrawn together, and
 * relays accesses from an upstream route to a downstream one. A caller brackets the making of a
 * route with beginRequest and requestFinished; the token between them shows whether the decision
 * was withdrawn meanwhile. A recorded route is in force until it is invalidated, then drains while
 * accesses are in flight, and then its record deletes itself. The channel handler passes accesses
 * through an optional intermediary and keeps one downstream route for reuse, until a map change,
 * an invalidation or its own release ends it.
 */
#include "bus/remap_decision_group.h"

namespace pv {

// ---- decision group ----

namespace {

// Common base that lets read and write decisions be walked by the same code. The list pointer
// names the list that holds the decision, so unlink needs no other argument.
struct DecisionBase {
    DecisionBase* prev = nullptr;
    DecisionBase* next = nullptr;
    struct DecisionList* list = nullptr;
    virtual ~DecisionBase() = default;
    // Withdraws the decision: the route is invalidated, and the decision
    // waits for the accesses still in flight on it before it goes.
    virtual void withdraw() = 0;
    // Counts a reset of the route (and of the one it waits on).
    virtual void resetRoute() = 0;
};

struct DecisionList {
    DecisionBase* head = nullptr;
    std::size_t size = 0;
    // The decision must not be in a list already, as its old links are overwritten.
    void link(DecisionBase* d) {
        d->list = this;
        d->prev = nullptr;
        d->next = head;
        if (head) head->prev = d;
        head = d;
        ++size;
    }
    static void unlink(DecisionBase* d) {
        DecisionList* l = d->list;
        // A decision that is in no list is left alone, so unlinking twice does no damage.
        if (!l) return;
        if (d->prev) d->prev->next = d->next; else l->head = d->next;
        if (d->next) d->next->prev = d->prev;
        d->prev = d->next = nullptr;
        d->list = nullptr;
        --l->size;
    }
};

} // namespace

// State shared by the group and its decisions. The group holds the first reference and every
// Decision one more, so this object outlives the group while routes are still draining.
class RemapDecisionGroup::RemapDecisionGroup_Impl {
public:
    // Null once the group is being destroyed; decisions that finish draining later then report to
    // nobody.
    RemapDecisionGroup* owner;
    uint32_t refs = 1;
    // Counts invalidate() calls, while revision counts withdrawAll() calls. invalidate() also
    // withdraws, so it raises both.
    uint32_t generation = 0;
    uint32_t revision = 0;
    uint32_t in_progress = 0;
    DecisionList read_in_force, read_draining, write_in_force, write_draining;

    explicit RemapDecisionGroup_Impl(RemapDecisionGroup* o) : owner(o) {}
    void ref() { ++refs; }
    void unref() {
        if (--refs == 0) delete this;
    }
    bool noDecision() const {
        return in_progress == 0 && read_in_force.size == 0 && read_draining.size == 0 &&
               write_in_force.size == 0 && write_draining.size == 0;
    }
    // Reports idle only when no request is open and all four lists are empty. The channel may be
    // null, when a request ended without a route.
    void maybeIdle(const void* channel) {
        if (noDecision() && owner) owner->groupIdle(channel);
    }
    template <class A>
    DecisionList& inForce() {
        if constexpr (std::is_same_v<A, AccessRead>) return read_in_force; else return write_in_force;
    }
    template <class A>
    DecisionList& draining() {
        if constexpr (std::is_same_v<A, AccessRead>) return read_draining; else return write_draining;
    }
    // Applies f to every decision; the lists are unlinked before the
    // callbacks run, so f may add or remove decisions.
    template <class F>
    void forAll(F f) {
        for (DecisionList* l : {&read_in_force, &read_draining, &write_in_force, &write_draining}) {
            DecisionList taken = *l;
            *l = DecisionList{};
            // The nodes still name the member list, so they are pointed at the local one;
            // otherwise unlink would change the wrong head and size.
            for (DecisionBase* d = taken.head; d; d = d->next) d->list = &taken;
            while (DecisionBase* d = taken.head) {
                DecisionList::unlink(d);
                // Put back before f runs, so f sees the decision in its usual list and may unlink
                // or delete it. A decision that f moves from in force to draining is met again in
                // the later draining list.
                l->link(d);
                f(d);
            }
        }
    }
};

namespace {

// Record of one route, which deletes itself when the route is gone. At most one of channel and
// waiting is set: channel while in force, waiting while draining.
template <class A>
struct Decision final : DecisionBase, Channel<A>::Observer, Channel<A>::DestroyedAndEmptyObserver {
    using Impl = RemapDecisionGroup::RemapDecisionGroup_Impl;
    Impl* group;
    Channel<A>* channel = nullptr; // guarded
    Channel<A>* waiting = nullptr; // draining

    explicit Decision(Impl* g) : group(g) { group->ref(); }
    ~Decision() override { group->unref(); }

    void guard(Channel<A>* c) {
        channel = c;
        // Observing the channel brings an invalidation from elsewhere back as
        // channelInvalidated().
        c->addObserver(this);
        group->template inForce<A>().link(this);
    }
    // Waits for the accesses in flight on c; the channel stays alive until then.
    void drain(Channel<A>* c) {
        waiting = c;
        c->addDestroyedAndEmptyObserver(this);
        group->template draining<A>().link(this);
    }
    void withdraw() override {
        DecisionList::unlink(this);
        if (waiting) { // already draining: it stays so
            group->template draining<A>().link(this);
            return;
        }
        Channel<A>* c = channel;
        channel = nullptr;
        // Must precede invalidate(), which would otherwise call channelInvalidated() on a decision
        // already being handled here.
        c->removeObserver(this);
        if (c->inFlight() != 0) {
            // Registered before the invalidation, so the decision is already waiting if the route
            // empties during that call.
            drain(c);
            c->invalidate();
        } else {
            c->invalidate();
            delete this;
        }
    }
    void resetRoute() override {
        if (channel) channel->incrementInterconnectReset();
        if (waiting) waiting->incrementInterconnectReset();
    }
    // Reached when the route is invalidated by something other than withdraw(). Unlike withdraw(),
    // this path reports idle once the decision is gone.
    void channelInvalidated(Channel<A>* c) override {
        DecisionList::unlink(this);
        channel = nullptr;
        if (c->inFlight() != 0) {
            drain(c);
            return;
        }
        Impl* g = group;
        // Deleting the decision drops its reference, which may be the last one. The extra
        // reference keeps the group state valid for maybeIdle(), even if the idle callback
        // destroys the group.
        g->ref();
        delete this;
        g->maybeIdle(c);
        g->unref();
    }
    void destroyedAndEmpty(Channel<A>* c) override {
        DecisionList::unlink(this);
        waiting = nullptr;
        Impl* g = group;
        g->ref();
        delete this;
        g->maybeIdle(c);
        g->unref();
    }
};

} // namespace

RemapDecisionGroup::RemapDecisionGroup() : impl_(new RemapDecisionGroup_Impl(this)) {}

RemapDecisionGroup::~RemapDecisionGroup() {
    // Cleared first, so that no idle callback reaches the group during its destruction.
    impl_->owner = nullptr;
    withdrawAll();
    impl_->unref();
}

// Each call needs a matching requestFinished(), with a null channel if no route was made;
// otherwise in_progress stays above zero and the group never becomes idle.
RemapDecisionToken RemapDecisionGroup::beginRequest() {
    ++impl_->in_progress;
    return {impl_->generation, impl_->revision, 0};
}

// The pointer is not kept: the decision lives in the group's list and deletes itself.
template <class A>
void RemapDecisionGroup::record(Channel<A>* channel) {
    (new Decision<A>(impl_))->guard(channel);
}

// Returns whether the decision was withdrawn since the token was taken. If the token holds
// revision 4 and withdrawAll() has since raised it to 5, the route is dropped and the result is
// true.
template <class A>
bool RemapDecisionGroup::requestFinished(Channel<A>* channel, const RemapDecisionToken& snapshot) {
    RemapDecisionGroup_Impl* g = impl_;
    if (g->in_progress) --g->in_progress;
    const bool stale = g->revision != snapshot.revision;
    if (!channel) {
        g->maybeIdle(nullptr);
        return stale;
    }
    // A route still being made was in no list when invalidate() counted resets, so its reset is
    // counted here.
    if (g->generation != snapshot.generation) channel->incrementInterconnectReset();
    // High below low means an empty range. Such a route is dropped too, though the result still
    // reports only staleness.
    if (channel->high() < channel->low() || stale || channel->isInvalidated()) {
        // The route must not outlive a decision withdrawn while it was made:
        // it is dropped, and reset once its accesses have drained.
        if (channel->inFlight() != 0) (new Decision<A>(g))->drain(channel);
        if (!channel->isInvalidated()) channel->invalidate();
        g->maybeIdle(channel);
    } else {
        record(channel);
    }
    return stale;
}

void RemapDecisionGroup::withdrawAll() {
    // Keeps the lists valid through the walk should a callback destroy the group.
    impl_->ref();
    impl_->forAll([](DecisionBase* d) { d->withdraw(); });
    ++impl_->revision;
    impl_->unref();
}

void RemapDecisionGroup::invalidate() {
    // Resets are counted before the withdrawal, because a decision with nothing in flight is
    // deleted there and its route could no longer be reached.
    impl_->forAll([](DecisionBase* d) { d->resetRoute(); });
    ++impl_->generation;
    withdrawAll();
}

uint32_t RemapDecisionGroup::generation() const { return impl_->generation; }
uint32_t RemapDecisionGroup::revision() const { return impl_->revision; }
uint32_t RemapDecisionGroup::requestsInProgress() const { return impl_->in_progress; }
std::size_t RemapDecisionGroup::decisionsInForce() const {
    return impl_->read_in_force.size + impl_->write_in_force.size;
}
std::size_t RemapDecisionGroup::decisionsDraining() const {
    return impl_->read_draining.size + impl_->write_draining.size;
}
bool RemapDecisionGroup::hasNoDecision() const { return impl_->noDecision(); }

// The template bodies are in this source file, so the two access kinds are instantiated here for
// callers elsewhere.
template void RemapDecisionGroup::record(Channel<AccessRead>*);
template void RemapDecisionGroup::record(Channel<AccessWrite>*);
template bool RemapDecisionGroup::requestFinished(Channel<AccessRead>*, const RemapDecisionToken&);
template bool RemapDecisionGroup::requestFinished(Channel<AccessWrite>*, const RemapDecisionToken&);

// ---- handler registries ----

ChannelHandlerObserver::~ChannelHandlerObserver() = default;

void ChannelHandlerObserver::removeHandler(ChannelHandlerBase* h) {
    if (walking_ == 0) {
        handlers_.remove(h);
        return;
    }
    // During a walk the entry is only set to null, since erasing it could break the walker's
    // position. holes_ records that empty entries remain.
    for (auto& e : handlers_)
        if (e == h) {
            e = nullptr;
            holes_ = true;
        }
}

std::size_t ChannelHandlerObserver::handlerCount() const {
    std::size_t n = 0;
    // Entries emptied during a walk do not count.
    for (ChannelHandlerBase* h : handlers_) n += h ? 1 : 0;
    return n;
}

ChannelHandlerBase::~ChannelHandlerBase() = default;

RemapTransactionIntermediary::private_state_t::~private_state_t() {
    // No route may keep a pointer to a dead intermediary.
    forEachHandler([](ChannelHandlerBase* h) { h->release(); });
}

RemapTransactionIntermediary::RemapTransactionIntermediary() : state_(new private_state_t) {}
RemapTransactionIntermediary::~RemapTransactionIntermediary() { delete state_; }

// ---- channel handler ----

template <class A>
ChannelHandler<A>::ChannelHandler(ChannelHandlerObserver* node, RemapTransactionIntermediary* intermediary,
                                  Bus* target, Bus* abortTarget, Channel<A>* upstream,
                                  const TransactionAttributes& downstreamAttributes)
    : node_(node), intermediary_(intermediary), up_(upstream), down_attributes_(downstreamAttributes) {
    forward_.target = target;
    forward_.abort = abortTarget;
    // The upstream route, the node and the intermediary all hold raw pointers to the handler from
    // here on; release() or destroyedAndEmpty() ends these ties.
    up_->addHandler(this);
    up_->addDestroyedAndEmptyObserver(this);
    node_->addHandler(this);
    if (intermediary_) intermediary_->privateState()->addHandler(this);
}

template <class A>
ChannelHandler<A>::~ChannelHandler() = default;

template <class A>
Tx_Result ChannelHandler<A>::Forward::access(DownstreamRequest<A>* r, bool) {
    return accessOrAbort(target, abort, r);
}

template <class A>
Tx_Result ChannelHandler<A>::access(DownstreamRequest<A>* request, bool) {
    // Keeps the handler alive if it is released during the access. The matching unhold() may end
    // it, so no member is touched after that call.
    ++hold_;
    Tx_Result r;
    if (intermediary_ && !released_) {
        const TransactionOf<A> data{request->address, request->payload, &down_attributes_};
        // Preset to an error, so an intermediary that neither forwards the access nor sets a
        // result aborts it.
        r = Tx_Result(tx::Error);
        if constexpr (std::is_same_v<A, AccessRead>)
            intermediary_->handleRead(r, request->address, data, *this);
        else
            intermediary_->handleWrite(r, request->address, data, *this);
    } else {
        r = issue(request->address, request->payload);
    }
    // Cleared after an access, so downstream channels made later are not mirrored to the upstream
    // route.
    up_building_ = false;
    unhold();
    return r;
}

template <class A>
void ChannelHandler<A>::forward(Tx_Result& result, uint64_t address, const TransactionOf<A>& data) {
    // Only the payload is taken from data. Attributes changed by the intermediary have no effect
    // here, as downstream channels are created with down_attributes_.
    result = issue(address, data.payload);
}

template <class A>
Tx_Result ChannelHandler<A>::downstreamAccess(uint64_t address, TransactionPayload* p, bool contextFlag) {
    if (released_) return Tx_Result(tx::Error);
    // Without contextFlag the request for a grant is hidden from the downstream side and any grant
    // left in the payload is cleared. The caller's request is put back at the end.
    const uint8_t requested = p->grant_requested;
    if (!contextFlag) {
        p->grant_requested = 0;
        p->clearGrant();
    }
    // If the kept route ends at 0xFFF, a burst of four 4-byte beats at 0xFF8 has only two beats
    // inside it and so gets a new channel. That channel is dropped after the access if down_ is
    // still set.
    Channel<A>* c = down_;
    // The kept downstream route answers only its own range: an access or a
    // burst beyond it takes a route of its own.
    if (c && (!c->contains(address) || c->beatsWithin(address, *p) < p->beats)) c = nullptr;
    const bool created = c == nullptr;
    if (created) {
        c = Channel<A>::create(down_attributes_, &forward_);
        c->addObserver(this);
        c->setBuildingBurst(address, p);
        if (up_building_ && up_) mirrored_ = c;
    }
    DownstreamRequest<A> dr{c->translate(address), p, c, false};
    // Compared after the access: a map change or reset in between means the new channel may rest
    // on old state and must not be kept.
    const uint32_t mapSnap = map_changes_, resetSnap = reset_generation_;
    // The new channel's own holder keeps it alive through the access.
    const Tx_Result r = c->access(&dr, false);
    if (created) {
        // The burst pointer is cleared because the payload belongs to the caller and may not
        // outlive this call.
        c->setBuildingBurst(0, nullptr);
        if (mirrored_ == c) mirrored_ = nullptr;
        // reset() reaches only down_, so a reset during the access has not yet been counted on
        // this channel.
        if (reset_generation_ != resetSnap) c->incrementMasterReset();
        // An entry in stale_ means the channel was invalidated during its access, so only the
        // reference is left to give up.
        if (stale_.remove(c)) {
            c->release();
        } else if (!down_ && !released_ && c->isValid() && mapSnap == map_changes_ &&
                   resetSnap == reset_generation_) {
            down_ = c;
            c->addBusMasterObserver(this);
        } else {
            // Stops observing first; otherwise the invalidation would put the channel into stale_
            // with nobody left to take it out.
            c->removeObserver(this);
            c->invalidateAndRelease();
        }
    }
    if (!contextFlag) {
        p->clearGrant();
        p->grant_requested = requested;
    }
    return r;
}

template <class A>
void ChannelHandler<A>::channelInvalidated(Channel<A>* c) {
    if (c == down_) {
        down_ = nullptr;
        c->removeBusMasterObserver(this);
        c->release();
    } else {
        // This channel is still in use by downstreamAccess(), which releases it after the access;
        // releasing it here would pull it away from that call.
        stale_.push_back(c);
    }
}

// Passes a limit found downstream up to the route being built, so that the upstream route claims
// no addresses the downstream one does not cover. Equal source and target bounds keep the mapping
// an identity.
template <class A>
void ChannelHandler<A>::narrowed(Channel<A>* c, const typename Channel<A>::Ranges&) {
    // The downstream route starts as the identity of this handler's addresses.
    if (c == mirrored_ && up_) up_->narrow(c->low(), c->high(), c->low(), c->high());
}

template <class A>
void ChannelHandler<A>::dropDownstream() {
    if (Channel<A>* c = down_) {
        // Cleared before the calls below, so a nested drop finds nothing to release a second time.
        down_ = nullptr;
        c->removeBusMasterObserver(this);
        c->invalidate(this);
        c->release();
    }
}

template <class A>
void ChannelHandler<A>::revoke(uint64_t low, uint64_t high) {
    if (up_) up_->revoke(low, high);
}

template <class A>
void ChannelHandler<A>::deadlock(bool m, bool i, bool s) {
    if (deadlock_listener_) deadlock_listener_->channelDeadlock(m, i, s);
    if (node_) node_->channelDeadlock(m, i, s);
}

template <class A>
void ChannelHandler<A>::busMapChanged(uint64_t base, uint64_t size) {
    // Raised even when the change misses down_, because a channel may be in the making that is not
    // yet stored there.
    ++map_changes_;
    const AddressRange r = busMapChangeRange(base, size);
    // Both ranges include their ends. A change of 0x2F00 to 0x30FF drops a route of 0x2000 to
    // 0x2FFF, while one starting at 0x3000 leaves it.
    if (down_ && !r.empty() && r.low <= down_->high() && down_->low() <= r.high) dropDownstream();
}

template <class A>
void ChannelHandler<A>::reset() {
    if (up_) up_->incrementSlaveReset();
    // Tells a downstreamAccess() in progress that its new channel missed this reset.
    ++reset_generation_;
    if (down_) down_->incrementMasterReset();
}

// Leaves both registries and the downstream route; the upstream route no
// longer reaches this handler.
template <class A>
void ChannelHandler<A>::leave() {
    // Set first, so an access still running below does not keep its new channel and later ones
    // fail with an error.
    released_ = true;
    replacement_ = nullptr;
    deadlock_listener_ = nullptr;
    if (node_) node_->removeHandler(this);
    node_ = nullptr;
    if (intermediary_) intermediary_->privateState()->removeHandler(this);
    intermediary_ = nullptr;
    dropDownstream();
}

template <class A>
void ChannelHandler<A>::release() {
    // A second call must not give up the two holds again.
    if (released_) return;
    leave();
    Channel<A>* up = up_;
    // The upstream route is cut off before it is invalidated, so callbacks during that step no
    // longer reach it through this handler.
    up_ = nullptr;
    up->removeDestroyedAndEmptyObserver(this);
    // Another handler may have taken the first place, and its entry must stay.
    if (up->firstHandler() == this) up->clearHandlers();
    up->invalidate();
    // Dropped without a check, so that only the final unhold() can end the handler. A running
    // access has its own hold and delays that end.
    hold_ -= 1; // the registry's hold
    unhold();   // the route's hold
}

// The upstream route ended by itself, so unlike in release() it is neither invalidated nor asked
// to forget the handler.
template <class A>
void ChannelHandler<A>::destroyedAndEmpty(Channel<A>*) {
    if (released_) return;
    leave();
    up_ = nullptr;
    hold_ -= 1;
    unhold();
}

template class ChannelHandler<AccessRead>;
template class ChannelHandler<AccessWrite>;

} // namespace pv
