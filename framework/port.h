#pragma once
// A port: one connector per behaviour of its protocol, connected port to port by behaviour name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/connector.h"

namespace kestel {

// One behaviour of a port: its name (shared, see internedName) and its connector. Reads as a
// (name, connector) pair: for (const auto& [name, connector] : port.behaviours()).
struct PortBehaviour {
    const std::string* name;
    ConnectorBase* connector;

    template <std::size_t I>
    decltype(auto) get() const {
        if constexpr (I == 0)
            return static_cast<const std::string&>(*name);
        else
            return static_cast<ConnectorBase* const&>(connector);
    }
};

class Port;

// One of a port's two connection-change connectors, used as the connector itself. Most ports
// never bind either, so both are made, for the port and every port joined to it, when one of
// them is first used; until then the port keeps only its peers, in the connectors' order.
template <int Which>
class ConnectionNotice {
public:
    explicit ConnectionNotice(Port* port) : port_(port) {}
    ConnectionNotice(const ConnectionNotice&) = delete;
    ConnectionNotice& operator=(const ConnectionNotice&) = delete;

    PeerConnector<void()>& connector() const;
    operator PeerConnector<void()>&() const { return connector(); }

    void operator()() const { connector()(); }
    void bind(void* context, void (*function)(void*)) const { connector().bind(context, function); }
    void unbind(void* context, void (*function)(void*)) const { connector().unbind(context, function); }
    void bindCallId(void* context, void (*function)(void*, const CallId*)) const {
        connector().bindCallId(context, function);
    }
    void unbindCallId(void* context, void (*function)(void*, const CallId*)) const {
        connector().unbindCallId(context, function);
    }
    void bindDefault(void* context, void (*function)(void*)) const { connector().bindDefault(context, function); }
    template <auto Method, class T>
    void bindMember(T* object) const {
        connector().template bindMember<Method>(object);
    }
    template <auto Method, class T>
    void unbindMember(T* object) const {
        connector().template unbindMember<Method>(object);
    }
    bool isUnbound() const { return connector().isUnbound(); }
    bool isConnected() const { return connector().isConnected(); }
    const std::vector<PeerConnectorBase*>& peers() const { return connector().peers(); }
    const PeerGroup* group() const { return connector().group(); }
    void dump() const { connector().dump(); }
    std::string getName() const { return connector().getName(); }
    std::string getHierarchicalName() const { return connector().getHierarchicalName(); }

private:
    Port* port_;
};

class Port : public Connectable, public InvokeBase {
public:
    Port();
    ~Port() override;

    // Enters the connector under the behaviour name; a name already present keeps its entry,
    // but the connector is named and parented either way.
    void addConnector(std::string_view behaviour, ConnectorBase* connector);
    ConnectorBase* findBehaviour(std::string_view behaviour) const;
    // In name order.
    const std::vector<PortBehaviour>& behaviours() const { return behaviours_; }

    // Accepts identifier{::identifier}.identifier; anything else leaves the id unchanged.
    bool setProtocolId(const std::string& id);
    void copyProtocolId(const std::string& id) { protocolId_ = &internedName(id); }
    static bool isValidProtocolId(const std::string& id);
    const std::string& protocolId() const { return *protocolId_; }

    using Connectable::connectTo;
    bool connectTo(Connectable* other, const ConnectionContextPtr& context) override;
    bool isCompatible(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    Port* asPort() override { return this; }
    const Port* asPort() const override { return this; }
    Connectable* clone() const override;

    ConnectionNotice<0> portConnectionChanging{this};
    ConnectionNotice<1> portConnectionChanged{this};

    // True once the two connection-change connectors exist.
    bool hasNoticeConnectors() const { return notices_ != nullptr; }

private:
    template <int>
    friend class ConnectionNotice;
    struct Notices;

    // Binds the behaviours; a pair that cannot be joined ends the program with exit status 1.
    void connectBehaviours(Port* other, const ConnectionContextPtr& context);

    // The connection-change connectors, made here and in every port joined to this one.
    Notices& notices() const;
    PeerConnector<void()>& noticeConnector(int which) const;
    // Whether a connection-change connector has bindings; asks it as a made one would be asked.
    bool noticeUnbound(int which);
    void linkNotices(Port* peer, const ConnectionContextPtr& context);
    void unlinkNotices(Port* peer);
    void unlinkAllNotices();

    std::vector<PortBehaviour> behaviours_;
    const std::string* protocolId_;
    // Until made: the peers the connectors would have, and when the connectors were last asked
    // for their lists and last relinked (the group the asking made lasts until a relink).
    mutable std::unique_ptr<Notices> notices_;
    mutable std::vector<Port*> noticePeers_;
    uint64_t noticeAsked_ = 0;
    uint64_t noticeRelinked_ = 0;
    bool ownsBehaviours_ = false;
};

template <int Which>
PeerConnector<void()>& ConnectionNotice<Which>::connector() const {
    return port_->noticeConnector(Which);
}

// Answers every lookup of an unpublished port; connecting it binds nothing.
class NullPort : public Port {
public:
    static NullPort& instance();
    using Port::connectTo;
    bool connectTo(Connectable*, const ConnectionContextPtr&) override { return false; }
    bool isCompatible(const Connectable*) const override { return false; }
};

// Writes the word-for-word report of a behaviour pair that cannot be connected (standard output).
void printConnectionFailure(const std::string& behaviour, const ConnectorBase& source, const ConnectorBase& target);

} // namespace kestel

template <>
struct std::tuple_size<kestel::PortBehaviour> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, kestel::PortBehaviour> {
    using type = const std::string&;
};
template <>
struct std::tuple_element<1, kestel::PortBehaviour> {
    using type = kestel::ConnectorBase* const&;
};
