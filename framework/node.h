#pragma once
// Named objects of the component tree: components, ports and connectors.
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kestel {

class Connectable;
class Port;
class PeerConnectorBase;
class DirectedConnectorBase;
class ConnectionContext;

// Printable name of a run-time type ("kestel::SlaveConnector<void (int)>").
std::string demangledTypeName(const std::type_info& type);

// The process's one copy of a name: the many connectors and ports that share a behaviour or
// protocol name keep a pointer to it instead of a string each. Never freed.
const std::string& internedName(std::string_view name);

class Node {
public:
    virtual ~Node() = default;
    virtual std::string getName() const = 0;
    virtual std::string getTypeName() const { return demangledTypeName(typeid(*this)); }
    virtual Node* getParent() const = 0;
    virtual void setParent(Node* parent) = 0;
    virtual std::string getHierarchicalName() const;
    virtual Connectable* asConnectable() { return nullptr; }
    virtual const Connectable* asConnectable() const { return nullptr; }
};

// Shared between the two ends of a connection while it is made; carries the connection handler.
using ConnectionContextPtr = std::shared_ptr<ConnectionContext>;

class Connectable : public Node {
public:
    Connectable();
    Connectable(const Connectable&) = delete;
    Connectable& operator=(const Connectable&) = delete;

    std::string getName() const override { return *name_; }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }
    Connectable* asConnectable() override { return this; }
    const Connectable* asConnectable() const override { return this; }

    void setName(std::string_view name) { name_ = &internedName(name); }

    virtual bool connectTo(Connectable* other) { return connectTo(other, ConnectionContextPtr()); }
    virtual bool connectTo(Connectable* other, const ConnectionContextPtr& context) = 0;
    virtual bool isCompatible(const Connectable* other) const = 0;
    virtual bool disconnect(Connectable* other) = 0;
    virtual void disconnectAll() = 0;
    virtual void dump() const = 0;
    virtual Port* asPort() { return nullptr; }
    virtual const Port* asPort() const { return nullptr; }
    virtual PeerConnectorBase* asPeerConnectorBase() { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnectorBase() const { return nullptr; }
    virtual DirectedConnectorBase* asDirectedConnectorBase() { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnectorBase() const { return nullptr; }
    virtual Connectable* clone() const = 0;
    virtual void bindForwarder() {}
    virtual void unbindForwarder() {}

protected:
    Node* parent_ = nullptr;

private:
    const std::string* name_;
};

} // namespace kestel
