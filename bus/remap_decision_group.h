#pragma once
// Remap decisions cached in channels, and how they are withdrawn: a decision
// group records every route that rests on its node's decisions and resets and
// invalidates them at once; a channel handler is what a remapping node puts in
// a route whose accesses it must see or whose attributes it changes.

#include <cstdint>

#include "bus/bus_port.h"
#include "bus/channel.h"
#include "bus/inline_vector.h"
#include "bus/remap_request.h"

namespace pv {

class ChannelHandlerBase;

class RemapDecisionGroup {
public:
    class RemapDecisionGroup_Impl;

    RemapDecisionGroup();
    RemapDecisionGroup(const RemapDecisionGroup&) = delete;
    RemapDecisionGroup& operator=(const RemapDecisionGroup&) = delete;
    // Withdraws every decision; draining ones finish without the handle.
    virtual ~RemapDecisionGroup();
    // The group has no decision and no request in progress; `channel` is the
    // route whose end settled it, or null.
    virtual void groupIdle(const void* channel) { (void)channel; }

    // A remap request of the group starts: its snapshot.
    RemapDecisionToken beginRequest();
    // The request ends; records the channel as a decision unless the route is
    // empty or the decision went stale meanwhile. Answers whether it is stale.
    template <class A>
    bool requestFinished(Channel<A>* channel, const RemapDecisionToken& snapshot);
    template <class A>
    void record(Channel<A>* channel);
    void withdrawAll();
    // Resets (interconnect counter) and invalidates every route of the group.
    void invalidate();

    uint32_t generation() const;
    uint32_t revision() const;
    uint32_t requestsInProgress() const;
    std::size_t decisionsInForce() const;
    std::size_t decisionsDraining() const;
    bool hasNoDecision() const;

private:
    RemapDecisionGroup_Impl* impl_;
};

// What a node observes of the channel handlers it made.
class ChannelHandlerObserver {
public:
    virtual ~ChannelHandlerObserver();
    // A reset moved counters of a route through one of the handlers while an
    // access was in flight.
    virtual void channelDeadlock(bool intermediaryReset, bool interconnectReset, bool slaveReset) {
        (void)intermediaryReset, (void)interconnectReset, (void)slaveReset;
    }

    void addHandler(ChannelHandlerBase* h) { handlers_.push_back(h); }
    // Safe while the list is being walked: the entry is blanked and removed after.
    void removeHandler(ChannelHandlerBase* h);
    // Calls f on every live handler; handlers added or removed meanwhile are
    // not visited twice and never disturb the walk.
    template <class F>
    void forEachHandler(F f);
    std::size_t handlerCount() const;

private:
    InlineVector<ChannelHandlerBase*, 4> handlers_;
    uint32_t walking_ = 0;
    bool holes_ = false;
};

// A node's own way of carrying out the downstream accesses of a handler, in
// place of the handler's. Accesses it passes to accessThroughContext may
// bring direct-memory grants back to the master.
class RemapContext {
public:
    virtual Tx_Result performAccess(ChannelHandlerBase& handler, uint64_t address, TransactionPayload* payload) = 0;

protected:
    ~RemapContext() = default;
};

class ChannelHandlerBase {
public:
    using Observer = ChannelHandlerObserver;
    virtual ~ChannelHandlerBase();
    // Leaves the route: the upstream channel is invalidated and released.
    virtual void release() = 0;
    // The node's master side changed over [base, base + size - 1].
    virtual void busMapChanged(uint64_t base, uint64_t size) = 0;
    // The node was reset.
    virtual void reset() = 0;
    // Runs one access on the downstream route for a replacement context;
    // grants obtained downstream are kept.
    virtual Tx_Result accessThroughContext(uint64_t address, TransactionPayload* payload) = 0;

    // Installed by the node; dropped when the handler leaves its route.
    void setReplacementContext(RemapContext* context) { replacement_ = context; }
    RemapContext* replacementContext() const { return replacement_; }
    // Told of potential deadlocks on the downstream route, before the node.
    void setDeadlockListener(ChannelHandlerObserver* listener) { deadlock_listener_ = listener; }

protected:
    RemapContext* replacement_ = nullptr;
    ChannelHandlerObserver* deadlock_listener_ = nullptr;
};

class RemapTransactionIntermediary::private_state_t : public ChannelHandlerObserver {
public:
    ~private_state_t() override;
};

// Runs the access on `target`, or on `abort` when nothing behind `target`
// takes accesses of its direction.
template <class A>
Tx_Result accessOrAbort(Bus* target, Bus* abort, DownstreamRequest<A>* r) {
    if constexpr (std::is_same_v<A, AccessRead>) {
        if (target->doReadAccess.isUnbound()) target = abort;
    } else {
        if (target->doWriteAccess.isUnbound()) target = abort;
    }
    return doAccess(*target, r);
}

template <class A>
using TransactionOf = std::conditional_t<std::is_same_v<A, AccessRead>, ReadTransaction, WriteTransaction>;

// Stands between an upstream route and the downstream route that continues it
// with the remapped attributes. Grants never cross it.
template <class A>
class ChannelHandler final : public ChannelHandlerBase,
                             public Channel<A>::Handler,
                             public Channel<A>::Observer,
                             public Channel<A>::DestroyedAndEmptyObserver,
                             public BusMasterObserver,
                             public RemapTransactionIntermediary::Continuation<TransactionOf<A>> {
public:
    // Takes its place in front of `upstream` and in the registries of the
    // node and the intermediary (which may be null).
    ChannelHandler(ChannelHandlerObserver* node, RemapTransactionIntermediary* intermediary, Bus* target,
                   Bus* abortTarget, Channel<A>* upstream, const TransactionAttributes& downstreamAttributes);

    Tx_Result access(DownstreamRequest<A>* request, bool debug) override;

    void release() override;
    void busMapChanged(uint64_t base, uint64_t size) override;
    void reset() override;
    Tx_Result accessThroughContext(uint64_t address, TransactionPayload* payload) override {
        return downstreamAccess(address, payload, true);
    }

    void channelInvalidated(Channel<A>* channel) override;
    void narrowed(Channel<A>* channel, const typename Channel<A>::Ranges& old) override;
    void destroyedAndEmpty(Channel<A>* channel) override;
    void revoke(uint64_t low, uint64_t high) override;
    void deadlock(bool m, bool i, bool s) override;
    void forward(Tx_Result& result, uint64_t address, const TransactionOf<A>& data) override;

private:
    struct Forward final : Channel<A>::Handler {
        Bus* target = nullptr;
        Bus* abort = nullptr;
        Tx_Result access(DownstreamRequest<A>* r, bool) override;
    };

    ~ChannelHandler() override;
    // The access downstream, by the replacement context when one is installed.
    Tx_Result issue(uint64_t address, TransactionPayload* payload) {
        return replacement_ ? replacement_->performAccess(*this, address, payload)
                            : downstreamAccess(address, payload, false);
    }
    Tx_Result downstreamAccess(uint64_t address, TransactionPayload* payload, bool contextFlag);
    void leave();
    void unhold() {
        if (--hold_ == 0) delete this;
    }
    void dropDownstream();

    ChannelHandlerObserver* node_;
    RemapTransactionIntermediary* intermediary_;
    Channel<A>* up_;
    Channel<A>* down_ = nullptr;
    TransactionAttributes down_attributes_;
    Forward forward_;
    uint32_t hold_ = 2; // the upstream route and the node's registry
    uint32_t reset_generation_ = 0, map_changes_ = 0;
    InlineVector<Channel<A>*, 4> stale_;
    bool released_ = false;
    // The upstream route is still being built by the first access: what the
    // downstream route is narrowed to then narrows the upstream one too, so
    // the master never caches addresses that the downstream route does not
    // translate.
    bool up_building_ = true;
    Channel<A>* mirrored_ = nullptr; // the downstream route being built meanwhile
};

template <class F>
void ChannelHandlerObserver::forEachHandler(F f) {
    ++walking_;
    const std::size_t n = handlers_.size();
    for (std::size_t i = 0; i < n && i < handlers_.size(); ++i)
        if (ChannelHandlerBase* h = handlers_[i]) f(h);
    if (--walking_ == 0 && holes_) {
        handlers_.removeAll(nullptr);
        holes_ = false;
    }
}

extern template class ChannelHandler<AccessRead>;
extern template class ChannelHandler<AccessWrite>;

} // namespace pv
