/*
 * Works out which bindings a call on a connector should run, from its own bindings and those of
 * the connectors linked to it. Changes to links or bindings mark the merged lists stale or discard
 * them; the merge waits until getActiveBehaviourList is called. A directed connector owns its list
 * and pulls from neighbours in one direction, so staleness spreads the opposite way, while linked
 * peers share one PeerGroup that is rebuilt by walking the links. A running call may still hold a
 * list, so lists are given up through retire rather than deleted directly.
 */
#include "framework/connector_base.h"

#include <algorithm>
#include <iostream>
#include <optional>

namespace kestel {

namespace {

// Removes the first binding equal to the given one; false when there is none.
bool eraseFirst(std::vector<Binding>& list, const Binding& binding) {
    auto it = std::find(list.begin(), list.end(), binding);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Stands in when connectionDecider finds no handler, and gives the same answer as the default
// hooks of ConnectionHandler.
int defaultDecision(bool compatible) { return compatible ? ConnectionHandler::Proceed : ConnectionHandler::Refuse; }

// The answer a connection request gives without linking anything, if any.
std::optional<bool> earlyAnswer(int code) {
    if (code == ConnectionHandler::Handled)
        return true;
    // SkipNotifications ends here as well as Refuse: both make connectTo return false with no link
    // stored.
    if (code != ConnectionHandler::Proceed)
        return false;
    return std::nullopt;
}

template <class T>
void eraseEvery(std::vector<T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Finishes a line the caller has begun with a count: a bare newline for an empty list, otherwise a
// colon and one indented name per line.
template <class T>
void printMembers(std::ostream& out, const std::vector<T*>& list) {
    if (list.empty()) {
        out << "\n";
        return;
    }
    out << ": \n";
    for (const T* member : list)
        out << "    " << member->getHierarchicalName() << "\n";
}

} // namespace

// Copies the bindings, so later changes in other do not show here and the merged list has to be
// rebuilt. Appending a list to itself turns a, b into a, b, a, b; the counts are taken first so
// that the loops end.
void BehaviourList::append(const BindingLists& other) {
    // Index loops: other may be this very list when a connector is linked to itself.
    const size_t calls = other.callId.size();
    const size_t normals = other.normal.size();
    for (size_t i = 0; i < calls; ++i)
        callId.push_back(other.callId[i]);
    for (size_t i = 0; i < normals; ++i)
        normal.push_back(other.normal[i]);
}

void BehaviourList::retire(BehaviourList* list) {
    if (!list)
        return;
    if (list->pins)
        list->dead = true;
    else
        destroy(list);
}

// BehaviourList has no virtual destructor, so a PeerGroup must be deleted as its real type;
// isGroup tells the two apart.
void BehaviourList::destroy(BehaviourList* list) {
    if (list->isGroup)
        delete static_cast<PeerGroup*>(list);
    else
        delete list;
}

ConnectionHandler* connectionDecider(const InvokeBase& other, const InvokeBase& self,
                                     const ConnectionContextPtr& context) {
    if (other.handler)
        return other.handler;
    if (self.handler)
        return self.handler;
    return context ? context->handler : nullptr;
}

// The handler is given this object while it is being destroyed: the derived connector parts are
// already gone, so detach can use little more than the pointer and the InvokeBase fields.
InvokeBase::~InvokeBase() {
    if (handler)
        handler->detach(this);
}

std::shared_ptr<TargetIterator> InvokeBase::currentTargetIterator() {
    if (!iterator_) {
        if (!handler)
            return {};
        iterator_ = std::make_unique<IteratorCache>();
    }
    IteratorCache& cache = *iterator_;
    // An iterator that is present and live is reused without asking the handler. A null one is
    // asked for again on each call, even if the last answer was "not valid".
    if ((!cache.iterator || !cache.iterator->live) && handler) {
        bool valid = false;
        std::shared_ptr<TargetIterator> fresh = handler->makeInvocationContext(this, valid);
        cache.iterator = std::move(fresh);
        cache.valid = valid;
    }
    // A live iterator stored with valid false keeps giving an empty result until its live flag is
    // cleared, because the test above sees no reason to refresh it.
    if (!cache.valid)
        return {};
    return cache.iterator;
}

// ---- ConnectorBase ----

BehaviourList ConnectorBase::noDefaults_;

ConnectorBase::Extras& ConnectorBase::extras() {
    if (!extras_)
        extras_ = std::make_unique<Extras>();
    return *extras_;
}

// Being const, this does not create the extras; it falls back to the shared empty list, which must
// therefore stay empty.
const BehaviourList& ConnectorBase::defaultBindings() const { return extras_ ? extras_->defaults : noDefaults_; }

// The binding goes into local_ before the virtual hook runs, so a list rebuilt as a result of the
// hook already includes it. The three methods below keep the same order.
void ConnectorBase::addBinding(Binding binding) {
    local_.normal.push_back(binding);
    addOwnBinding(binding);
}

void ConnectorBase::addCallIdBinding(Binding binding) {
    local_.callId.push_back(binding);
    addOwnCallIdBinding(binding);
}

// Removes one occurrence: a binding added twice still runs once afterwards. The hook runs even
// when nothing matched, which costs a rebuild but changes no result.
void ConnectorBase::removeBinding(Binding binding) {
    eraseFirst(local_.normal, binding);
    removeOwnBinding(binding);
}

void ConnectorBase::removeCallIdBinding(Binding binding) {
    eraseFirst(local_.callId, binding);
    removeOwnCallIdBinding(binding);
}

// Defaults are kept out of the active list and count only while that list is empty. With active
// bindings present, a new default cannot change what runs, so the resolved invoker is kept.
void ConnectorBase::addDefaultBinding(Binding binding) {
    extras().defaults.normal.push_back(binding);
    activeList_ = getActiveBehaviourList();
    if (!activeList_ || activeList_->empty())
        bindingsChanged();
}

void ConnectorBase::addOwnedBinder(std::unique_ptr<Binder> binder) {
    // Copied first, because binder is null once it has been moved into the extras.
    Binding binding = binder->binding;
    extras().binders.push_back(std::move(binder));
    addBinding(binding);
}

// Finds the binder by its identity words, not by its binding, and takes the first match. An
// unknown binder is ignored.
void ConnectorBase::removeOwnedBinder(const Binder& binder) {
    if (!extras_)
        return;
    std::vector<std::unique_ptr<Binder>>& binders = extras_->binders;
    auto it = std::find_if(binders.begin(), binders.end(),
                           [&](const std::unique_ptr<Binder>& owned) { return owned->sameIdentity(binder); });
    if (it == binders.end())
        return;
    // Taken by value because the erase below destroys the binder. That comes last, after its
    // binding has left local_ and the hook has run.
    Binding binding = (*it)->binding;
    eraseFirst(local_.normal, binding);
    removeOwnBinding(binding);
    binders.erase(it);
}

// Not a plain query: it may rebuild the active list, and it stores the result in activeList_.
bool ConnectorBase::isUnbound() {
    activeList_ = getActiveBehaviourList();
    return (!activeList_ || activeList_->empty()) && defaultList()->empty();
}

// ---- DirectedConnectorBase ----

DirectedConnectorBase::DirectedConnectorBase(int role)
    : InvokeBase(static_cast<ConnectorBase*>(this)), role_(role) {}

DirectedConnectorBase::~DirectedConnectorBase() {
    // The typed connector has already run disconnectAll; this only covers partners linked since.
    unlinkAll();
    // activeList_ belongs to the virtual base, which outlives this part, so it must not be left
    // pointing at a list about to be retired.
    if (activeList_ == active_)
        activeList_ = nullptr;
    BehaviourList::retire(active_);
}

// Stores the link at both ends, in to_ here and in from_ at the peer. There is no check for an
// existing link: connecting a pair twice records it twice, and the merge then takes the source's
// bindings twice.
bool DirectedConnectorBase::connectTo(Connectable* other, const ConnectionContextPtr& context) {
    DirectedConnectorBase* peer = other ? other->asDirectedConnectorBase() : nullptr;
    if (!peer)
        return false;
    ConnectionHandler* decider = connectionDecider(*peer, *this, context);
    const bool compatible = isCompatible(other);
    if (auto answer = earlyAnswer(decider ? decider->decideDirectedConnection(context, this, other, compatible)
                                          : defaultDecision(compatible)))
        return *answer;
    to_.push_back(peer);
    peer->from_.push_back(this);
    // Bindings flow by role. A slave draws from its to_, so this end's list changes; a master
    // feeds its to_, so the peer's list changes. A local connector ignores its sources and has
    // nothing to refresh.
    if (role_ == Slave) {
        if (!local_)
            invalidate();
    } else if (!peer->local_) {
        peer->invalidate();
    }
    return true;
}

// Needs the same dynamic type and the same role. This is only advice: a handler that answers
// Proceed links an incompatible pair all the same.
bool DirectedConnectorBase::isCompatible(const Connectable* other) const {
    const DirectedConnectorBase* peer = other ? other->asDirectedConnectorBase() : nullptr;
    return peer && typeid(*this) == typeid(*peer) && role_ == peer->role_;
}

// Asks only this end's handler, and a true answer from it leaves the links untouched. Also returns
// true when the two were not linked.
bool DirectedConnectorBase::disconnect(Connectable* other) {
    DirectedConnectorBase* peer = other ? other->asDirectedConnectorBase() : nullptr;
    if (!peer)
        return false;
    if (handler && handler->handleDirectedDisconnection(this, other))
        return true;
    // Every occurrence goes: a pair connected twice is fully separated by one disconnect.
    eraseEvery(to_, peer);
    eraseEvery(peer->from_, this);
    if (role_ == Slave) {
        if (!local_)
            invalidate();
    } else if (!peer->local_) {
        peer->invalidate();
    }
    return true;
}

// Partners are invalidated after this connector has left their vectors, so their next merge cannot
// reach it. A partner listed twice loses both entries on the first pass, and the second finds
// nothing. This connector's own list is not marked stale here.
void DirectedConnectorBase::unlinkAll() {
    for (DirectedConnectorBase* master : from_) {
        eraseEvery(master->to_, this);
        if (role_ == Slave && !master->local_)
            master->invalidate();
    }
    for (DirectedConnectorBase* slave : to_) {
        eraseEvery(slave->from_, this);
        if (role_ == Master && !slave->local_)
            slave->invalidate();
    }
    from_.clear();
    to_.clear();
}

void DirectedConnectorBase::disconnectAll() {
    if (handler)
        handler->disconnectAllNotice(identity);
    unlinkAll();
    // Needed for this connector's own list, which may still hold bindings merged from former
    // sources.
    invalidate();
}

// A directed connector's own bindings are its local ones, which the base has already changed.
void DirectedConnectorBase::addOwnBinding(Binding) { invalidate(); }
void DirectedConnectorBase::removeOwnBinding(Binding) { invalidate(); }
void DirectedConnectorBase::addOwnCallIdBinding(Binding) { invalidate(); }
void DirectedConnectorBase::removeOwnCallIdBinding(Binding) { invalidate(); }

// Merges recursively: own bindings first, then each source's complete list in link order. If slave
// A is linked to B and B to C, A gets a, b, c. The object stays owned here, and the pointer may be
// replaced by a later rebuild.
BehaviourList* DirectedConnectorBase::getActiveBehaviourList() {
    if (!activeValid_) {
        if (active_ == nullptr) {
            active_ = new BehaviourList; // made when first asked for: most connectors never are
        } else if (active_->pins) {
            // A running call still walks the old list: leave it to that call.
            BehaviourList::retire(active_);
            active_ = new BehaviourList;
        } else {
            active_->clear();
        }
        // Valid before the merge, so that a connection cycle ends instead of recursing for ever.
        activeValid_ = true;
        // The qualifier matters: the bool local_ of this class hides the binding lists of the same
        // name in ConnectorBase.
        active_->append(ConnectorBase::local_);
        if (!local_) {
            for (DirectedConnectorBase* source : sources()) {
                BehaviourList* theirs = source->getActiveBehaviourList();
                active_->append(*theirs);
            }
        }
    }
    return active_;
}

// Stopping at a stale list is sound because a non-local dependant builds its list by asking this
// one, so if this is stale, those were marked too. Clearing the flag before the recursion also
// ends cycles.
void DirectedConnectorBase::invalidate() {
    if (!activeValid_)
        return;
    activeValid_ = false;
    for (DirectedConnectorBase* dependant : dependants())
        if (!dependant->local_)
            dependant->invalidate();
    bindingsChanged();
}

// Local cuts off incoming bindings only; dependants still draw this connector's own. Their lists
// may hold bindings that came through here, so they are invalidated as well.
void DirectedConnectorBase::setLocal(bool local) {
    local_ = local;
    invalidate();
    if (handler)
        handler->localChanged(this, local);
}

// Shows activeList_ as last stored, without rebuilding it, so the counts can lag behind recent
// changes or be zero before the first call.
void DirectedConnectorBase::dump() const {
    std::ostream& out = std::cout;
    out << (role_ == Master ? "MasterConnector: " : "SlaveConnector:  ") << getHierarchicalName() << "("
        << static_cast<const void*>(static_cast<const ConnectorBase*>(this)) << "), "
        << (local_ ? "local" : "not local") << ", connected to " << to_.size() << " slaves";
    printMembers(out, to_);
    out << "  connected from " << from_.size() << " masters";
    printMembers(out, from_);
    out << "Active behaviour list @" << static_cast<const void*>(activeList_) << ": ";
    if (activeList_)
        out << activeList_->normal.size() << " normal behaviours\n"
            << activeList_->callId.size() << " call id behaviours\n";
    else
        out << "0 behaviours\n";
    out << ConnectorBase::local_.normal.size() << " normal precall bindings\n";
    out << ConnectorBase::local_.callId.size() << " call id precall bindings\n";
    out.flush();
}

// ---- PeerConnectorBase ----

PeerConnectorBase::PeerConnectorBase() : InvokeBase(static_cast<ConnectorBase*>(this)) {}

PeerConnectorBase::~PeerConnectorBase() { unlinkAll(); }

namespace {

// Callers must have cleared group_ in the members already, so that a list requested during
// bindingsChanged starts a new group instead of reusing this one. The group is retired last
// because the loop reads its members; skip is a connector that must not receive the virtual call.
void dissolve(PeerGroup* group, PeerConnectorBase* skip) {
    for (PeerConnectorBase* member : group->members)
        if (member != skip)
            member->bindingsChanged();
    BehaviourList::retire(group);
}

} // namespace

void PeerConnectorBase::dissolveGroupOrChange() {
    if (!group_) {
        bindingsChanged();
        return;
    }
    // Kept in a local because the loop clears group_ in this connector too.
    PeerGroup* group = group_;
    for (PeerConnectorBase* member : group->members)
        member->group_ = nullptr;
    dissolve(group, nullptr);
}

void PeerConnectorBase::unlinkAll() {
    // Runs from the base destructor too, where this connector's own virtuals are gone.
    if (group_) {
        PeerGroup* group = group_;
        for (PeerConnectorBase* member : group->members)
            member->group_ = nullptr;
        dissolve(group, this);
    }
    for (PeerConnectorBase* peer : peers_) {
        // For a self-link, erasing from peer->peers_ would change the very vector being walked;
        // the final clear removes that entry.
        if (peer == this)
            continue;
        // A peer can be in a group even though this connector has none, and that group's list has
        // to go too.
        if (peer->group_)
            peer->dissolveGroupOrChange();
        else
            peer->bindingsChanged();
        eraseEvery(peer->peers_, this);
    }
    peers_.clear();
}

// Both ends drop their groups, since the link can merge two sets into one. No new group is made
// here; the next getActiveBehaviourList on a member collects the joined set.
bool PeerConnectorBase::connectTo(Connectable* other, const ConnectionContextPtr& context) {
    PeerConnectorBase* peer = other ? other->asPeerConnectorBase() : nullptr;
    if (!peer)
        return false;
    ConnectionHandler* decider = connectionDecider(*peer, *this, context);
    const bool compatible = isCompatible(other);
    if (auto answer = earlyAnswer(decider ? decider->decidePeerConnection(context, this, other, compatible)
                                          : defaultDecision(compatible)))
        return *answer;
    dissolveGroupOrChange();
    peers_.push_back(peer);
    peer->dissolveGroupOrChange();
    peer->peers_.push_back(this);
    return true;
}

bool PeerConnectorBase::isCompatible(const Connectable* other) const {
    const PeerConnectorBase* peer = other ? other->asPeerConnectorBase() : nullptr;
    return peer && typeid(*this) == typeid(*peer);
}

// Whether the set really splits is not worked out here. With A-B-C linked in a row, parting B and
// C drops the group of three; later requests find A, B together and C alone.
bool PeerConnectorBase::disconnect(Connectable* other) {
    PeerConnectorBase* peer = other ? other->asPeerConnectorBase() : nullptr;
    if (!peer)
        return false;
    if (handler && handler->handlePeerDisconnection(this, other))
        return true;
    dissolveGroupOrChange();
    eraseEvery(peers_, peer);
    peer->dissolveGroupOrChange();
    eraseEvery(peer->peers_, this);
    return true;
}

void PeerConnectorBase::disconnectAll() {
    if (handler)
        handler->disconnectAllNotice(identity);
    // Notifies this connector itself, which unlinkAll leaves out because it also serves the
    // destructor.
    dissolveGroupOrChange();
    unlinkAll();
}

// Walks the links depth first, and the early return ends cycles. The visiting order becomes the
// binding order: if A links to B then C, and B also to D, the members are A, B, D, C. It does not
// remove a connector from an earlier group, so groups must be dissolved when links change.
void PeerConnectorBase::join(PeerGroup* group) {
    if (group_ == group)
        return;
    group_ = group;
    group->members.push_back(this);
    for (PeerConnectorBase* peer : peers_)
        peer->join(group);
}

// Every member of the group gets the same pointer. The list is filled once: valid is never reset,
// and a change discards the whole group, so a list pinned by a running call is not altered under
// it.
BehaviourList* PeerConnectorBase::getActiveBehaviourList() {
    if (!group_)
        join(new PeerGroup);
    if (!group_->valid) {
        group_->clear();
        for (PeerConnectorBase* member : group_->members)
            group_->append(member->local_);
        group_->valid = true;
    }
    return group_;
}

// Prints the group only if one exists at the moment and does not build one, so a connected peer
// can show no group.
void PeerConnectorBase::dump() const {
    std::ostream& out = std::cout;
    out << "PeerConnector: " << getHierarchicalName() << "("
        << static_cast<const void*>(static_cast<const ConnectorBase*>(this)) << "), connected to " << peers_.size()
        << " peers";
    printMembers(out, peers_);
    if (group_) {
        out << "  Peer Group @" << static_cast<const void*>(group_) << "\n";
        for (const PeerConnectorBase* member : group_->members)
            out << "    " << member->getHierarchicalName() << "\n";
    }
    if (activeList_)
        out << "  Active behaviour list: " << static_cast<const void*>(activeList_) << " ("
            << activeList_->normal.size() << " normal behaviours and " << activeList_->callId.size()
            << " call id behaviours)\n";
    else
        out << "  NULL active behaviour list\n";
    out << "  " << local_.normal.size() << " normal local bindings\n"
        << "  " << local_.callId.size() << " call id local bindings\n"
        << "  " << defaultBindings().normal.size() << " default bindings\n"
        << "\n";
    out.flush();
}

} // namespace kestel
