/*
 * Joins two ports by pairing the connectors they hold under equal behaviour names, and fires one
 * notice before and one after the change. connectTo takes a handler's decision, links the notices,
 * then binds the behaviours between the two firings; disconnect unlinks the notices last. Notice
 * connectors are made lazily: until notices() creates them, noticePeers_ records the links and
 * noticeClock ticks record when links and queries happened, so creation can replay them. Among
 * ports linked this way either all have their connectors or none has, and noticePeers_ is empty
 * once they exist.
 */
#include "framework/port.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/singleton_registry.h"

namespace kestel {

namespace {

// The cast keeps the argument in the range the ctype functions accept; a negative char would be
// undefined behaviour.
bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Advances over one identifier; false when none starts at pos.
bool skipIdentifier(const std::string& text, size_t& pos) {
    if (pos >= text.size() || !isIdentifierStart(text[pos]))
        return false;
    while (pos < text.size() && isIdentifierChar(text[pos]))
        ++pos;
    return true;
}

} // namespace

struct Port::Notices {
    explicit Notices(Port* port) {
        changing.setName("portConnectionChanging");
        changed.setName("portConnectionChanged");
        changing.setParent(port);
        changed.setParent(port);
    }
    PeerConnector<void()> changing;
    PeerConnector<void()> changed;
};

namespace {

// Orders the askings and relinkings of connection-change connectors not yet made, across
// every board of the process.
std::atomic<uint64_t> noticeClock{1};
// Relaxed order is enough, as callers need only distinct, increasing numbers. The clock starts at
// 1, so 0 in noticeAsked_ or noticeRelinked_ means it has not happened.
uint64_t noticeTick() { return noticeClock.fetch_add(1, std::memory_order_relaxed); }

// Two ports linked twice stand twice in each other's lists; a single unlink drops both entries.
void eraseEveryPort(std::vector<Port*>& list, const Port* port) {
    list.erase(std::remove(list.begin(), list.end(), port), list.end());
}

} // namespace

Port::Port() : InvokeBase(this) {
    static const std::string* const noProtocol = &internedName("");
    protocolId_ = noProtocol;
    setName("(unpublished port)");
}

Port::~Port() {
    // Set by clone alone. Connectors that others pass to addConnector are not deleted here.
    if (ownsBehaviours_)
        for (auto& [name, connector] : behaviours_)
            delete connector;
    // While the connectors are unmade, peers hold raw pointers to this port in noticePeers_, and
    // these must go before the port does. Once made, those lists are empty.
    if (!notices_)
        unlinkAllNotices();
}

Port::Notices& Port::notices() const {
    if (notices_)
        return *notices_;
    // Every port joined to this one gets its connectors now, linked in the order the links were
    // made, so that the connectors stand as if they had been there all along.
    std::vector<Port*> ports{const_cast<Port*>(this)};
    notices_ = std::make_unique<Notices>(ports.front());
    // Walks everything reachable through noticePeers_. The loop goes by index because ports grows
    // during the walk, and a non-null notices_ marks a port as already visited.
    for (size_t i = 0; i < ports.size(); ++i)
        for (Port* peer : ports[i]->noticePeers_)
            if (!peer->notices_) {
                peer->notices_ = std::make_unique<Notices>(peer);
                ports.push_back(peer);
            }
    uint64_t relinked = 0;
    // The latest relink anywhere in the group counts, since a link between two other ports changes
    // the group for this one too.
    for (const Port* port : ports)
        relinked = std::max(relinked, port->noticeRelinked_);
    std::vector<Port*> asked;
    for (Port* port : ports) {
        // Each port adopts its own side only; the opposite side follows at the peer's turn,
        // because a link is recorded in both lists.
        for (Port* peer : port->noticePeers_) {
            port->notices_->changing.adoptPeer(&peer->notices_->changing);
            port->notices_->changed.adoptPeer(&peer->notices_->changed);
        }
        std::vector<Port*>().swap(port->noticePeers_);
        // With links at ticks 5 and 8 and queries at 6 and 9, relinked is 8: the query at 9 is
        // replayed, the one at 6 is not, as the link at 8 outdated its group.
        if (port->noticeAsked_ > relinked)
            asked.push_back(port);
    }
    // A port asked since the last relink holds the peer group its asking made.
    std::sort(asked.begin(), asked.end(), [](const Port* a, const Port* b) { return a->noticeAsked_ < b->noticeAsked_; });
    for (Port* port : asked) {
        // The answer is dropped; the call is made for the peer group it builds.
        port->notices_->changing.isUnbound();
        port->notices_->changed.isUnbound();
    }
    return *notices_;
}

PeerConnector<void()>& Port::noticeConnector(int which) const {
    Notices& made = notices();
    return which == 0 ? made.changing : made.changed;
}

// A false result implies that notices_ exists, which is why callers dereference it straight after.
// The query is not free of effects: with no connectors made it stamps a tick that notices() later
// replays.
bool Port::noticeUnbound(int which) {
    if (notices_)
        return (which == 0 ? notices_->changing : notices_->changed).isUnbound();
    // Nothing joined to this port has bound either connector: none of them is made yet.
    noticeAsked_ = noticeTick();
    return true;
}

// If one side has its connectors, the other side's whole group gets them too, so made and unmade
// ports are never linked together. Otherwise both lists take the link under one shared tick.
void Port::linkNotices(Port* peer, const ConnectionContextPtr& context) {
    if (notices_ || peer->notices_) {
        Notices& theirs = peer->notices();
        Notices& mine = notices();
        mine.changing.connectTo(&theirs.changing, context);
        mine.changed.connectTo(&theirs.changed, context);
        return;
    }
    noticePeers_.push_back(peer);
    peer->noticePeers_.push_back(this);
    noticeRelinked_ = peer->noticeRelinked_ = noticeTick();
}

void Port::unlinkNotices(Port* peer) {
    if (notices_ || peer->notices_) {
        Notices& theirs = peer->notices();
        Notices& mine = notices();
        mine.changing.disconnect(&theirs.changing);
        mine.changed.disconnect(&theirs.changed);
        return;
    }
    eraseEveryPort(noticePeers_, peer);
    eraseEveryPort(peer->noticePeers_, this);
    // Removing a link counts as a relink as well: it outdates the groups that earlier queries
    // made.
    noticeRelinked_ = peer->noticeRelinked_ = noticeTick();
}

void Port::unlinkAllNotices() {
    if (notices_) {
        notices_->changing.disconnectAll();
        notices_->changed.disconnectAll();
        return;
    }
    const uint64_t now = noticeTick();
    noticeRelinked_ = now;
    // A port linked to itself is in its own list. Erasing from that list here would invalidate the
    // loop, and the swap below empties it anyway.
    for (Port* peer : noticePeers_)
        if (peer != this) {
            peer->noticeRelinked_ = now;
            eraseEveryPort(peer->noticePeers_, this);
        }
    std::vector<Port*>().swap(noticePeers_);
}

namespace {

bool nameBefore(const PortBehaviour& entry, std::string_view name) { return *entry.name < name; }

} // namespace

void Port::addConnector(std::string_view behaviour, ConnectorBase* connector) {
    connector->setName(behaviour);
    connector->setParent(this);
    // Inserting at the lower bound keeps the list sorted by name, which the binary search in
    // findBehaviour depends on.
    auto it = std::lower_bound(behaviours_.begin(), behaviours_.end(), behaviour, nameBefore);
    if (it == behaviours_.end() || *it->name != behaviour)
        behaviours_.insert(it, PortBehaviour{&internedName(behaviour), connector});
}

ConnectorBase* Port::findBehaviour(std::string_view behaviour) const {
    auto it = std::lower_bound(behaviours_.begin(), behaviours_.end(), behaviour, nameBefore);
    return it == behaviours_.end() || *it->name != behaviour ? nullptr : it->connector;
}

// For "a::b.c" pos goes 1 after a, 3 after the colons, 4 after b, 5 after the dot and 6 after c,
// which is the size, so it passes. "b.c.d" stops at 3 of 5 and fails.
bool Port::isValidProtocolId(const std::string& id) {
    size_t pos = 0;
    if (!skipIdentifier(id, pos))
        return false;
    // compare throws when pos is beyond the size, but skipIdentifier leaves pos at the size at
    // most.
    while (id.compare(pos, 2, "::") == 0) {
        pos += 2;
        if (!skipIdentifier(id, pos))
            return false;
    }
    if (pos >= id.size() || id[pos] != '.')
        return false;
    ++pos;
    return skipIdentifier(id, pos) && pos == id.size();
}

bool Port::setProtocolId(const std::string& id) {
    if (!isValidProtocolId(id))
        return false;
    protocolId_ = &internedName(id);
    return true;
}

void printConnectionFailure(const std::string& behaviour, const ConnectorBase& source, const ConnectorBase& target) {
    std::ostream& out = std::cout;
    out << "Connecting '" << behaviour << "' from " << source.getHierarchicalName() << " to "
        << target.getHierarchicalName() << " : FAILED\n"
        << "\n"
        << "*** ERROR: incompatible '" << behaviour << "' behavior in port protocols.\n"
        << "  Cannot connect the following two behaviors:\n"
        << "    Source: \"" << source.getHierarchicalName() << "\" (" << source.getTypeName() << ")\n"
        << "    Target: \"" << target.getHierarchicalName() << "\" (" << target.getTypeName() << ")\n"
        << "\n"
        << "----- detailed dumps of failing connectors -----\n";
    source.dump();
    target.dump();
    out << "----- end detailed dumps of failing connectors -----\n"
        << "\n";
    // Needed because connectBehaviours leaves through _Exit, which runs no static destructors and
    // so would lose buffered text.
    out.flush();
}

// Walks this port's behaviours only. A name the other port lacks is skipped without an error, so
// two ports may join on just the names they share.
void Port::connectBehaviours(Port* other, const ConnectionContextPtr& context) {
    for (auto& [name, connector] : behaviours_) {
        ConnectorBase* theirs = other->findBehaviour(name);
        if (!theirs)
            continue;
        if (!connector->connectTo(theirs, context)) {
            printConnectionFailure(name, *connector, *theirs);
            std::fflush(nullptr);
            // Not exit(): the simulation thread may be the caller while other threads still run.
            std::_Exit(1);
        }
    }
}

bool Port::connectTo(Connectable* other, const ConnectionContextPtr& context) {
    Port* peer = other ? other->asPort() : nullptr;
    if (!peer)
        return false;
    // A null context stays null; the handler and the connectors then receive it as such.
    ConnectionContextPtr pairContext = context ? context->derive(this, peer) : context;
    ConnectionHandler* decider = connectionDecider(*peer, *this, pairContext);
    const int code = decider ? decider->decidePortConnection(pairContext, this, peer) : ConnectionHandler::Proceed;
    // The handler has done the work itself: success is reported with no behaviour bound, no notice
    // linked and none fired here.
    if (code == ConnectionHandler::Handled)
        return true;
    if (code == ConnectionHandler::Refuse)
        return false;
    // Linking precedes the first notice, so the peer's connectors are already joined to this
    // port's when it fires. A code that is none of the three tested still binds the behaviours,
    // but leaves the notices unlinked.
    if (code == ConnectionHandler::Proceed)
        linkNotices(peer, pairContext);
    if (!noticeUnbound(0))
        notices_->changing();
    connectBehaviours(peer, pairContext);
    if (!noticeUnbound(1))
        notices_->changed();
    return true;
}

// Stricter than connectTo: a name missing on the peer fails here, while connecting skips it. Extra
// names on the peer are ignored, so the answer may differ when the two ports swap roles.
bool Port::isCompatible(const Connectable* other) const {
    const Port* peer = other ? other->asPort() : nullptr;
    if (!peer)
        return false;
    for (const auto& [name, connector] : behaviours_) {
        const ConnectorBase* theirs = peer->findBehaviour(name);
        if (!theirs || !connector->isCompatible(theirs))
            return false;
    }
    return true;
}

bool Port::disconnect(Connectable* other) {
    Port* peer = other ? other->asPort() : nullptr;
    if (!peer)
        return false;
    // A handler that returns true keeps the notices linked; the behaviours are disconnected either
    // way.
    const bool handled = handler && handler->handlePortDisconnection(this, peer);
    if (!noticeUnbound(0))
        notices_->changing();
    for (auto& [name, connector] : behaviours_)
        if (ConnectorBase* theirs = peer->findBehaviour(name))
            connector->disconnect(theirs);
    if (!noticeUnbound(1))
        notices_->changed();
    if (!handled)
        unlinkNotices(peer);
    return true;
}

void Port::disconnectAll() {
    if (handler)
        handler->disconnectAllNotice(identity);
    if (!noticeUnbound(0))
        notices_->changing();
    for (auto& [name, connector] : behaviours_)
        connector->disconnectAll();
    if (!noticeUnbound(1))
        notices_->changed();
    unlinkAllNotices();
}

void Port::dump() const {
    std::ostream& out = std::cout;
    out << "<<< Port: " << getHierarchicalName() << "\n";
    out.flush();
    for (const auto& [name, connector] : behaviours_)
        connector->dump();
    // Asking for the connectors creates them, here and in the ports linked to this one, so a dump
    // changes what hasNoticeConnectors reports.
    notices().changing.dump();
    notices().changed.dump();
    if (!protocolId_->empty())
        out << "ProtocolID : " << "Protocol[" << *protocolId_ << "]" << "\n";
    out << ">>> Port: " << getHierarchicalName() << "\n";
    out.flush();
}

// The copy holds cloned connectors and owns them, so its destructor deletes them. Notice links of
// this port are not carried over.
Connectable* Port::clone() const {
    auto* copy = new Port;
    for (const auto& [name, connector] : behaviours_)
        copy->addConnector(name, dynamic_cast<ConnectorBase*>(connector->clone()));
    copy->copyProtocolId(*protocolId_);
    copy->ownsBehaviours_ = true;
    return copy;
}

NullPort& NullPort::instance() {
    // One per process, shared through the singleton registry with every module.
    static NullPort* port = [] {
        // A registration found here is reused, so modules with their own copy of this static still
        // share one object. 0 means none is registered yet.
        if (uint64_t found = lookupSingleton("kestel::NullPort", false))
            return reinterpret_cast<NullPort*>(static_cast<uintptr_t>(found));
        auto* created = new NullPort;
        registerSingleton("kestel::NullPort", reinterpret_cast<uintptr_t>(created));
        return created;
    }();
    return *port;
}

namespace {
// Made before main, as the process's other start-up singletons are.
[[maybe_unused]] const bool kNullPortAtStartUp = (NullPort::instance(), true);
} // namespace

} // namespace kestel
