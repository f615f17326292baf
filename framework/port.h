#pragma once
// A port: one connector per behaviour of its protocol, connected port to port by behaviour name.
#include <map>
#include <string>

#include "framework/connector.h"

namespace kestel {

class Port : public Connectable, public InvokeBase {
public:
    Port();
    ~Port() override;

    // Enters the connector under the behaviour name; a name already present keeps its entry,
    // but the connector is named and parented either way.
    void addConnector(const std::string& behaviour, ConnectorBase* connector);
    ConnectorBase* findBehaviour(const std::string& behaviour) const;
    const std::map<std::string, ConnectorBase*>& behaviours() const { return behaviours_; }

    // Accepts identifier{::identifier}.identifier; anything else leaves the id unchanged.
    bool setProtocolId(const std::string& id);
    void copyProtocolId(const std::string& id) { protocolId_ = id; }
    static bool isValidProtocolId(const std::string& id);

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

    std::map<std::string, ConnectorBase*> behaviours_;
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
