#pragma once
// Components and the component tree.
#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/ca_interface_registry.h"
#include "framework/message_stream.h"
#include "framework/port.h"

namespace kestel {

class SimulationContext;

using DexamInterfaceMap = std::map<std::string, veyapi::CAInterface*>;

// Empty marker base of everything that may belong to a threading domain.
class MTDomainBase {};

class ComponentBase : public Node, public MTDomainBase {
public:
    ~ComponentBase() override;

    // The port published as name[index].
    Port* findPort(const std::string& name, unsigned index);
    // The published port, or the shared null port after a diagnostic on standard output.
    virtual Port* findPort(const std::string& name);

    bool publishPeerPort(const std::string& name, Port* port);
    bool publishPeerPort(const std::string& name, unsigned index, Port* port);
    const std::map<std::string, Port*>& publishedPorts() const { return publishedPorts_; }

    // Adds the component's debug interfaces under prefix + key (existing keys stay) and, for
    // components that have them, those of the children.
    virtual void populateDexamMap(DexamInterfaceMap& map, const std::string& prefix);
    const DexamInterfaceMap& dexamMap() const { return dexamMap_; }
    const std::vector<ComponentBase*>& children() const { return children_; }

protected:
    // Deletes the children in the order they were added.
    void deleteChildren();

    std::map<std::string, std::string> spare_;
    std::map<std::string, Port*> publishedPorts_;
    DexamInterfaceMap dexamMap_;
    std::vector<ComponentBase*> children_; // owned
};

// Owned per debug interface that is also shown to the Ovren debugger.
class ComponentOvrenInstance {
public:
    virtual ~ComponentOvrenInstance() = default;
};
// Installed by the Ovren layer; until then registerDexamInterface builds no Ovren instance.
using OvrenInstanceMaker = std::unique_ptr<ComponentOvrenInstance> (*)(SimulationContext* context,
                                                                        veyapi::CAInterface* dexamView,
                                                                        const std::string& instanceName);
void setOvrenInstanceMaker(OvrenInstanceMaker maker);
OvrenInstanceMaker ovrenInstanceMaker();

// Control ports of a component: a KestelControlProtocol unless a maker is installed (null
// restores that default).
using ControlPortMaker = Port* (*)();
void setControlPortMaker(ControlPortMaker maker);
Port* makeControlPort();

using MessageConnector = MasterConnector<void(const std::string&, int)>;

// The prefix a message of that level (-2 fatal .. 2 debug) is printed with; "" for others.
const char* messageLevelPrefix(int level);
// A message text formatted into at most 1023 characters.
std::string formatMessageText(const char* format, va_list args);
using PopulateDexamMapConnector = SlaveConnector<void(DexamInterfaceMap&, const std::string&)>;

// Base of every component: names, the control ports, the message path and the children.
// Components described by tables build on it through TableComponent.
class Component : public ComponentBase {
public:
    // One message stream per level; every flushed text becomes one message of that level.
    class stream_t : public vantaostream {
    public:
        stream_t(Component* owner, int32_t level) : owner_(owner), level_(level) {}
        int32_t level() const { return level_; }

    protected:
        void outputHook(const char* text) override;

    private:
        Component* owner_;
        std::string line_;
        int32_t level_;
    };

    // A name "a.b:c" gives the leaf name "c" and the hierarchical name "a.b.c".
    Component(const std::string& name, SimulationContext* context);
    ~Component() override;

    std::string getName() const override { return leafName_; }
    std::string getHierarchicalName() const override { return hierarchicalName_; }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }

    void addChild(ComponentBase* child);
    void populateDexamMap(DexamInterfaceMap& map, const std::string& prefix) override;

    void registerDexamInterface(const std::string& suffix, veyapi::CAInterface* interface, bool alsoOvren);
    veyapi::CAInterface* unregisterDexamInterface(const std::string& suffix);

    // Passes the message up the "message" behaviour, or prints it with its level prefix when
    // nothing takes it; an untaken fatal message (-2) aborts the program.
    void emitComponentMessage(const std::string& text, int level);
    void formatComponentMessage(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::ostream& fatal() { return stream(-2); }
    std::ostream& error() { return stream(-1); }
    std::ostream& warning() { return stream(0); }
    std::ostream& info() { return stream(1); }
    std::ostream& debug() { return stream(2); }

    Port& controlPort() { return *control_; }
    Port& childrenControlPort() { return *childrenControl_; }
    SimulationContext* simulationContext() const { return context_; }
    const std::string& leafName() const { return leafName_; }
    const std::string& hierarchicalName() const { return hierarchicalName_; }

protected:
    MessageConnector* messageConnector() const { return message_; }

private:
    // The stream of a level, made when first written to: most components never write.
    std::ostream& stream(int32_t level);
    std::string dexamKey(const std::string& suffix) const;
    std::string ovrenInstanceName(const std::string& suffix) const;

    std::unique_ptr<stream_t> streams_[5]; // levels -2 to 2, each made on first use
    std::string leafName_;
    std::string hierarchicalName_;
    Node* parent_ = nullptr;
    SimulationContext* context_;
    std::unique_ptr<Port> control_;
    std::unique_ptr<Port> childrenControl_;
    MessageConnector* message_ = nullptr;
    PopulateDexamMapConnector* childrenPopulate_ = nullptr;
    std::map<std::string, std::unique_ptr<ComponentOvrenInstance>> ovrenInstances_;
};

// Lighter base of generated components and of the simulation engine; the control port is the
// derived class's.
class ComponentWithPorts : public ComponentBase {
public:
    explicit ComponentWithPorts(std::string name) : name_(std::move(name)) {}
    ~ComponentWithPorts() override { deleteChildren(); }

    std::string getName() const override { return name_; }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }

    void addSubcomponent(ComponentBase* child);
    virtual void subcomponentAdded(ComponentBase*) {}
    virtual void populateChildrenDexamMap(DexamInterfaceMap&, const std::string&) {}
    void populateDexamMap(DexamInterfaceMap& map, const std::string& prefix) override;

private:
    std::string name_;
    Node* parent_ = nullptr;
};

} // namespace kestel
