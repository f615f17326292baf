#pragma once
// A port: one connector per behaviour of its protocol, connected port to port by behaviour name.
#include <cstddef>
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

    PeerConnector<void()> portConnectionChanging;
    PeerConnector<void()> portConnectionChanged;

private:
    // Binds the behaviours; a pair that cannot be joined ends the program with exit status 1.
    void connectBehaviours(Port* other, const ConnectionContextPtr& context);

    std::vector<PortBehaviour> behaviours_;
    const std::string* protocolId_;
    bool ownsBehaviours_ = false;
};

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
