#include "framework/port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/singleton_registry.h"

namespace kestel {

namespace {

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

Port::Port() : InvokeBase(this) {
    static const std::string* const noProtocol = &internedName("");
    protocolId_ = noProtocol;
    portConnectionChanging.setName("portConnectionChanging");
    portConnectionChanged.setName("portConnectionChanged");
    portConnectionChanging.setParent(this);
    portConnectionChanged.setParent(this);
    setName("(unpublished port)");
}

Port::~Port() {
    if (ownsBehaviours_)
        for (auto& [name, connector] : behaviours_)
            delete connector;
}

namespace {

bool nameBefore(const PortBehaviour& entry, std::string_view name) { return *entry.name < name; }

} // namespace

void Port::addConnector(std::string_view behaviour, ConnectorBase* connector) {
    connector->setName(behaviour);
    connector->setParent(this);
    auto it = std::lower_bound(behaviours_.begin(), behaviours_.end(), behaviour, nameBefore);
    if (it == behaviours_.end() || *it->name != behaviour)
        behaviours_.insert(it, PortBehaviour{&internedName(behaviour), connector});
}

ConnectorBase* Port::findBehaviour(std::string_view behaviour) const {
    auto it = std::lower_bound(behaviours_.begin(), behaviours_.end(), behaviour, nameBefore);
    return it == behaviours_.end() || *it->name != behaviour ? nullptr : it->connector;
}

bool Port::isValidProtocolId(const std::string& id) {
    size_t pos = 0;
    if (!skipIdentifier(id, pos))
        return false;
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
    out.flush();
}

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
    ConnectionContextPtr pairContext = context ? context->derive(this, peer) : context;
    ConnectionHandler* decider = connectionDecider(*peer, *this, pairContext);
    const int code = decider ? decider->decidePortConnection(pairContext, this, peer) : ConnectionHandler::Proceed;
    if (code == ConnectionHandler::Handled)
        return true;
    if (code == ConnectionHandler::Refuse)
        return false;
    if (code == ConnectionHandler::Proceed) {
        portConnectionChanging.connectTo(&peer->portConnectionChanging, pairContext);
        portConnectionChanged.connectTo(&peer->portConnectionChanged, pairContext);
    }
    if (!portConnectionChanging.isUnbound())
        portConnectionChanging();
    connectBehaviours(peer, pairContext);
    if (!portConnectionChanged.isUnbound())
        portConnectionChanged();
    return true;
}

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
    const bool handled = handler && handler->handlePortDisconnection(this, peer);
    if (!portConnectionChanging.isUnbound())
        portConnectionChanging();
    for (auto& [name, connector] : behaviours_)
        if (ConnectorBase* theirs = peer->findBehaviour(name))
            connector->disconnect(theirs);
    if (!portConnectionChanged.isUnbound())
        portConnectionChanged();
    if (!handled) {
        portConnectionChanging.disconnect(&peer->portConnectionChanging);
        portConnectionChanged.disconnect(&peer->portConnectionChanged);
    }
    return true;
}

void Port::disconnectAll() {
    if (handler)
        handler->disconnectAllNotice(identity);
    if (!portConnectionChanging.isUnbound())
        portConnectionChanging();
    for (auto& [name, connector] : behaviours_)
        connector->disconnectAll();
    if (!portConnectionChanged.isUnbound())
        portConnectionChanged();
    portConnectionChanging.disconnectAll();
    portConnectionChanged.disconnectAll();
}

void Port::dump() const {
    std::ostream& out = std::cout;
    out << "<<< Port: " << getHierarchicalName() << "\n";
    out.flush();
    for (const auto& [name, connector] : behaviours_)
        connector->dump();
    portConnectionChanging.dump();
    portConnectionChanged.dump();
    if (!protocolId_->empty())
        out << "ProtocolID : " << "Protocol[" << *protocolId_ << "]" << "\n";
    out << ">>> Port: " << getHierarchicalName() << "\n";
    out.flush();
}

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
