#pragma once
// Untyped half of the connector machinery: bindings, behaviour lists, the connection hook,
// directed (master/slave) and peer connection graphs. The typed connectors in
// framework/connector.h add the invoker through which every call goes.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/node.h"

namespace kestel {

class ConnectorBase;
class DirectedConnectorBase;
class PeerConnectorBase;
class InvokeBase;
class Port;

// One implementation: the function is called with the context as its first argument.
struct Binding {
    void* context = nullptr;
    void (*function)() = nullptr;

    template <class Fn>
    static Binding make(void* context, Fn* function) {
        return Binding{context, reinterpret_cast<void (*)()>(function)};
    }
    friend bool operator==(const Binding&, const Binding&) = default;
};

// Handed to call-id bindings. A sequence of all ones marks a call forwarded by a targeted invoke.
struct CallId {
    const void* owner = nullptr;
    uint64_t sequence = 0;
    friend bool operator==(const CallId&, const CallId&) = default;
};
inline constexpr uint64_t kForwardedCallSequence = ~uint64_t(0);

// Call-id and normal bindings, each in insertion order.
struct BindingLists {
    std::vector<Binding> callId;
    std::vector<Binding> normal;

    bool empty() const { return callId.empty() && normal.empty(); }
    void clear() {
        callId.clear();
        normal.clear();
    }
};

// A list that a running call iterates is pinned; if its owner lets go of it meanwhile it is only
// marked dead and freed when the last call leaves it, so rebinding inside a call is safe.
class BehaviourList : public BindingLists {
public:
    void append(const BindingLists& other);

    uint32_t pins = 0;
    bool dead = false;
    bool isGroup = false; // the list is a PeerGroup's: freed as that
    // Frees the list now, or when the last pin goes.
    static void retire(BehaviourList* list);
    static void unpin(BehaviourList* list) {
        if (--list->pins == 0 && list->dead)
            destroy(list);
    }

private:
    static void destroy(BehaviourList* list);
};

// Owned implementation record: identity words (object and member it stands for) and its binding.
class Binder {
public:
    virtual ~Binder() = default;
    uintptr_t identity[3] = {0, 0, 0};
    Binding binding;
    bool sameIdentity(const Binder& other) const {
        return identity[0] == other.identity[0] && identity[1] == other.identity[1] &&
               identity[2] == other.identity[2];
    }
};

// Iterator over the targets of a forwarding connector.
class TargetIterator;
struct TargetIterationState {
    std::shared_ptr<TargetIterator> handle;
    uint64_t tag = 0;
    const void* identity = nullptr;
    CallId incoming;
    uintptr_t cursor = 0; // belongs to the iterator
};
class TargetIterator {
public:
    virtual ~TargetIterator() = default;
    // Next target, first target on the first call; null after the last.
    virtual InvokeBase* next(TargetIterationState& state) = 0;
    // Cleared by the provider when the iterator no longer describes the connections.
    bool live = true;
};

// Decides and observes connections of the objects that carry it; every hook is optional.
class ConnectionHandler {
public:
    enum Decision : int { Proceed = 0, SkipNotifications = 1, Handled = 2, Refuse = 3 };
    virtual ~ConnectionHandler() = default;
    virtual int decideDirectedConnection(const ConnectionContextPtr&, DirectedConnectorBase*, Connectable*,
                                         bool compatible) {
        return compatible ? Proceed : Refuse;
    }
    virtual int decidePeerConnection(const ConnectionContextPtr&, PeerConnectorBase*, Connectable*, bool compatible) {
        return compatible ? Proceed : Refuse;
    }
    virtual int decidePortConnection(const ConnectionContextPtr&, Port*, Port*) { return Proceed; }
    virtual void disconnectAllNotice(const void* /*identity*/) {}
    virtual bool handleDirectedDisconnection(DirectedConnectorBase*, Connectable*) { return false; }
    virtual bool handlePeerDisconnection(PeerConnectorBase*, Connectable*) { return false; }
    virtual bool handlePortDisconnection(Port*, Port*) { return false; }
    virtual void localChanged(InvokeBase*, bool /*local*/) {}
    virtual void detach(InvokeBase*) {}
    // Builds the invocation context (the target iterator) of a forwarding connector.
    virtual std::shared_ptr<TargetIterator> makeInvocationContext(InvokeBase*, bool& valid) {
        valid = false;
        return {};
    }
};

class ConnectionContext : public std::enable_shared_from_this<ConnectionContext> {
public:
    virtual ~ConnectionContext() = default;
    ConnectionHandler* handler = nullptr;
    // Context for connecting the behaviours of one pair of ports.
    virtual ConnectionContextPtr derive(Port*, Port*) { return shared_from_this(); }
};

// Connection hook carried by every port and every directed or peer connector.
class InvokeBase {
public:
    explicit InvokeBase(Connectable* owner) : owner(owner), identity(this) {}
    ~InvokeBase();
    InvokeBase(const InvokeBase&) = delete;
    InvokeBase& operator=(const InvokeBase&) = delete;

    ConnectionHandler* handler = nullptr;
    Connectable* owner;
    const void* identity;
    uint64_t tag = 0;

    // Typed part of a connector, reached by a targeted invoke of the same signature.
    void* concrete = nullptr;
    const std::type_info* signature = nullptr;

    // Shared handle to the cached target iterator; refreshed from the handler when absent or
    // no longer live; empty while the handler says it is not valid.
    std::shared_ptr<TargetIterator> currentTargetIterator();

private:
    // Only forwarding connectors are asked: made on first ask.
    struct IteratorCache {
        std::shared_ptr<TargetIterator> iterator;
        bool valid = false;
    };
    std::unique_ptr<IteratorCache> iterator_;
};

// The handler that decides a connection: the other end's, else this end's, else the context's.
ConnectionHandler* connectionDecider(const InvokeBase& other, const InvokeBase& self,
                                     const ConnectionContextPtr& context);

class ConnectorBase : public Connectable {
public:
    ConnectorBase() = default;
    ~ConnectorBase() override = default;

    void addBinding(Binding binding);
    void addCallIdBinding(Binding binding);
    void removeBinding(Binding binding);
    void removeCallIdBinding(Binding binding);
    void addDefaultBinding(Binding binding);
    void addOwnedBinder(std::unique_ptr<Binder> binder);
    void removeOwnedBinder(const Binder& binder);

    // True when nothing would run a call: no active and no default binding.
    bool isUnbound();
    bool isConnected() { return !isUnbound(); }

    virtual void addOwnBinding(Binding binding) = 0;
    virtual void removeOwnBinding(Binding binding) = 0;
    virtual void addOwnCallIdBinding(Binding binding) = 0;
    virtual void removeOwnCallIdBinding(Binding binding) = 0;
    // Drops the resolved invoker; the next call resolves it again.
    virtual void bindingsChanged() = 0;
    virtual BehaviourList* getActiveBehaviourList() = 0;

    const BindingLists& localBindings() const { return local_; }
    const BehaviourList& defaultBindings() const;
    const BehaviourList* activeListField() const { return activeList_; }
    bool inCall() const { return inCall_; }
    CallId currentCallId() const { return currentCallId_; }

protected:
    // Default bindings and owned binders: few connectors have either, so they live apart,
    // made on first use.
    struct Extras {
        std::vector<std::unique_ptr<Binder>> binders;
        BehaviourList defaults;
    };
    Extras& extras();
    // The default bindings; a shared empty list (never called: nothing in it) when none.
    BehaviourList* defaultList() { return extras_ ? &extras_->defaults : &noDefaults_; }

    BehaviourList* activeList_ = nullptr;
    BindingLists local_;
    std::unique_ptr<Extras> extras_;
    CallId currentCallId_{this, 1};
    uint64_t nextCallSequence_ = 2; // the next call id is {this, nextCallSequence_}
    bool inCall_ = false;

private:
    static BehaviourList noDefaults_;

    friend class InvokeCallGuard;
};

// Marks a connector as delivering a call over a list and keeps that list alive meanwhile.
class InvokeCallGuard {
public:
    InvokeCallGuard(ConnectorBase* connector, BehaviourList* list)
        : connector_(connector), list_(list), wasInCall_(connector->inCall_) {
        ++list_->pins;
        connector_->inCall_ = true;
    }
    ~InvokeCallGuard() {
        connector_->inCall_ = wasInCall_;
        BehaviourList::unpin(list_);
    }
    InvokeCallGuard(const InvokeCallGuard&) = delete;
    InvokeCallGuard& operator=(const InvokeCallGuard&) = delete;

private:
    ConnectorBase* connector_;
    BehaviourList* list_;
    bool wasInCall_;
};

class DirectedConnectorBase : public InvokeBase, public virtual ConnectorBase {
public:
    enum Role : int { Master = 0, Slave = 1 };
    explicit DirectedConnectorBase(int role);
    ~DirectedConnectorBase() override;

    using Connectable::connectTo;
    bool connectTo(Connectable* other, const ConnectionContextPtr& context) override;
    bool isCompatible(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    DirectedConnectorBase* asDirectedConnectorBase() override { return this; }
    const DirectedConnectorBase* asDirectedConnectorBase() const override { return this; }

    void addOwnBinding(Binding binding) override;
    void removeOwnBinding(Binding binding) override;
    void addOwnCallIdBinding(Binding binding) override;
    void removeOwnCallIdBinding(Binding binding) override;
    BehaviourList* getActiveBehaviourList() override;

    void setLocal(bool local);
    bool isLocal() const { return local_; }
    int role() const { return role_; }
    const std::vector<DirectedConnectorBase*>& connectedTo() const { return to_; }
    const std::vector<DirectedConnectorBase*>& connectedFrom() const { return from_; }

    // Marks the active list stale here and in every connector that draws from this one.
    void invalidate();

private:
    // Unlinks from every partner, invalidating the partners that draw from this connector.
    void unlinkAll();
    const std::vector<DirectedConnectorBase*>& sources() const { return role_ == Slave ? to_ : from_; }
    const std::vector<DirectedConnectorBase*>& dependants() const { return role_ == Master ? to_ : from_; }

    std::vector<DirectedConnectorBase*> to_;
    std::vector<DirectedConnectorBase*> from_;
    // Null, and not valid, until first asked for.
    BehaviourList* active_ = nullptr;
    int role_;
    bool local_ = false;
    bool activeValid_ = false;
};

// The connected set of peer connectors; its list is the members' local bindings in member order.
class PeerGroup : public BehaviourList {
public:
    PeerGroup() { isGroup = true; }
    std::vector<PeerConnectorBase*> members;
    bool valid = false;
};

class PeerConnectorBase : public InvokeBase, public virtual ConnectorBase {
public:
    PeerConnectorBase();
    ~PeerConnectorBase() override;

    using Connectable::connectTo;
    bool connectTo(Connectable* other, const ConnectionContextPtr& context) override;
    bool isCompatible(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    PeerConnectorBase* asPeerConnectorBase() override { return this; }
    const PeerConnectorBase* asPeerConnectorBase() const override { return this; }

    void addOwnBinding(Binding) override { dissolveGroupOrChange(); }
    void removeOwnBinding(Binding) override { dissolveGroupOrChange(); }
    void addOwnCallIdBinding(Binding) override { dissolveGroupOrChange(); }
    void removeOwnCallIdBinding(Binding) override { dissolveGroupOrChange(); }
    BehaviourList* getActiveBehaviourList() override;

    const std::vector<PeerConnectorBase*>& peers() const { return peers_; }
    const PeerGroup* group() const { return group_; }
    // Appends the link connectTo leaves on this side, and nothing else: for a connector made
    // after the connection it stands for, whose peer is given the other side's link alike.
    void adoptPeer(PeerConnectorBase* peer) { peers_.push_back(peer); }

private:
    void dissolveGroupOrChange();
    void join(PeerGroup* group);
    void unlinkAll();

    std::vector<PeerConnectorBase*> peers_;
    PeerGroup* group_ = nullptr;
};

} // namespace kestel
