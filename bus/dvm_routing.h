#pragma once
// DVM messages and snoop requests do not follow addresses: DVM nodes find
// one another by discovery (a visitor handed along the bus records every
// node it reaches) and snoops travel from downstream towards the masters.
// DVMRouting is how a node with one slave port and several master ports (a
// mapper) takes part: per direction it forwards the discovery, stops it, or
// stands in as the node and hands messages to its controller. It keeps the
// lists of nodes it can reach, prints them, and injects snoop requests.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bus/bus_port.h"
#include "framework/component_base.h"

namespace DVM {
class Message;
enum error_response_t : uint32_t;
} // namespace DVM

class DVMNode;

namespace DVM {
class UpstreamVisitor {
public:
    virtual ~UpstreamVisitor() = default;
    virtual void visit(DVMNode* node, uint32_t arc) = 0;
};
class DownstreamVisitor {
public:
    virtual ~DownstreamVisitor() = default;
    virtual void visit(DVMNode* node, uint32_t arc) = 0;
};
} // namespace DVM

class DVMNode {
public:
    struct Arc {
        DVMNode* node;
        uint32_t port;
    };
    virtual Arc* getArc(uint32_t port) = 0;
    virtual void visitAsDownstreamChild(DVM::DownstreamVisitor* visitor, uint32_t arc) = 0;
    virtual void visitAsUpstreamParent(DVM::UpstreamVisitor* visitor, uint32_t arc) = 0;
    virtual std::string getNodeName() = 0;
    virtual void resetDVMNode() = 0;
    virtual void printNodes(std::ostream& out, const std::string& prefix) = 0;
    virtual DVM::error_response_t receiveFromDownstream(DVMNode* sender, uint32_t arc, DVM::Message* message) = 0;
    virtual DVM::error_response_t receiveFromUpstream(DVMNode* sender, uint32_t arc, DVM::Message* message) = 0;
    virtual void* getIdentity() { return this; }
    virtual ~DVMNode() = default;
};

namespace pv {

struct DVMNodeRecord {
    DVMNode* via = nullptr;  // the node that collected it
    DVMNode* node = nullptr; // the node found
    uint32_t arc = 0;        // the arc the found node gave
    int32_t port = 0;        // the port it was found through
    bool upstream = false;
};

// Records each node a discovery reaches, once per port, identity and arc.
struct dvm_node_collection_t : DVM::UpstreamVisitor, DVM::DownstreamVisitor {
    explicit dvm_node_collection_t(DVMNode* viaNode) : via(viaNode) {}
    void visit(DVMNode* node, uint32_t arc) override;
    void print(std::ostream& out, const std::string& prefix) const;

    DVMNode* via;
    std::vector<int32_t> ports; // the top is the port of the discovery in progress
    bool initialised = false;
    std::vector<DVMNodeRecord> records;
};

// What the routing asks of its owner's controller.
class DVMController {
public:
    virtual ~DVMController() = default;
    virtual bool upstreamMessageHandlerBound() = 0;   // handleUpstreamDVMMessageFromDownstream
    virtual bool downstreamMessageHandlerBound() = 0; // handleDownstreamDVMMessageFromUpstream
    virtual DVM::error_response_t handleUpstreamDVMMessageFromDownstream(uint32_t arc, void* sender,
                                                                         DVM::Message* message) = 0;
    virtual DVM::error_response_t handleDownstreamDVMMessageFromUpstream(uint32_t arc, void* sender,
                                                                         DVM::Message* message) = 0;
    virtual void handleSnoopRequest(ACE::SnoopRequest* request, bool debug) = 0;
    virtual std::string hierarchicalName() = 0;
};

class DVMRouting final : public DVMNode {
public:
    // Modes as the mapper numbers them.
    enum Mode : uint32_t { Forward = 1, Terminate = 2, Handle = 3 };

    // Binds the ports' DVM and snoop behaviours as the modes say. The ports
    // and the controller outlive the routing.
    DVMRouting(Bus& slavePort, const std::vector<Bus*>& masterPorts, Mode dvmFromUpstream, Mode dvmFromDownstream,
               Mode upstreamSnoops, DVMController& controller);
    ~DVMRouting() override;
    DVMRouting(const DVMRouting&) = delete;
    DVMRouting& operator=(const DVMRouting&) = delete;

    Arc* getArc(uint32_t port) override { return port < arcs_.size() ? &arcs_[port].arc : nullptr; }
    void visitAsDownstreamChild(DVM::DownstreamVisitor* visitor, uint32_t arc) override { visitor->visit(this, arc); }
    void visitAsUpstreamParent(DVM::UpstreamVisitor* visitor, uint32_t arc) override { visitor->visit(this, arc); }
    std::string getNodeName() override;
    // Rebuilds both node lists; a handle mode without its controller
    // behaviour ends the process (status 1).
    void resetDVMNode() override;
    void printNodes(std::ostream& out, const std::string& prefix) override;
    DVM::error_response_t receiveFromDownstream(DVMNode* sender, uint32_t arc, DVM::Message* message) override;
    DVM::error_response_t receiveFromUpstream(DVMNode* sender, uint32_t arc, DVM::Message* message) override;

    bool getDVMNodesCanSendTo(std::vector<DVMNodeRecord>& upstream, std::vector<DVMNodeRecord>& downstream);
    void* getMyArcIdentifier() { return static_cast<DVMNode*>(this); }
    void printDVMNodes(std::ostream& out, const std::string& prefix) { printNodes(out, prefix); }
    void injectSnoopRequest(ACE::SnoopRequest* request, bool debug);
    // There is one slave port: any other index is refused with an error.
    void injectSnoopRequestOnUpstreamPort(uint32_t port, ACE::SnoopRequest* request, bool debug);

    const dvm_node_collection_t& upstreamNodes() const { return upstream_; }
    const dvm_node_collection_t& downstreamNodes() const { return downstream_; }

private:
    // Per master port: its arc and the entry points bound on that port.
    struct PortEntry {
        DVMRouting* owner;
        Arc arc;
        void upstreamVisit(DVM::UpstreamVisitor* v) { owner->visitAsUpstreamParent(v, arc.port); }
        void forwardUpstreamDiscovery(DVM::UpstreamVisitor* v) { owner->forwardUpstream(v); }
        void snoop(ACE::SnoopRequest* r) { owner->snoopFromBelow(r, false); }
        void debugSnoop(ACE::SnoopRequest* r) { owner->snoopFromBelow(r, true); }
    };

    void downstreamDiscovery(DVM::DownstreamVisitor* v);
    void forwardUpstream(DVM::UpstreamVisitor* v);
    void snoopFromBelow(ACE::SnoopRequest* request, bool debug);
    void bindPorts(bool bind);

    Bus& slave_;
    std::vector<Bus*> masters_;
    Mode dvm_up_, dvm_down_, snoop_;
    DVMController& controller_;
    std::vector<PortEntry> arcs_;
    dvm_node_collection_t upstream_{this};
    dvm_node_collection_t downstream_{this};
    std::string name_;
    bool named_ = false;
};

// A controller reached through a control port whose slave behaviours carry
// the messages and snoops (the mapper's control port).
template <class Control>
class ControlPortDVMController final : public DVMController {
public:
    ControlPortDVMController(Control& control, const kestel::Component& owner) : control_(control), owner_(owner) {}
    bool upstreamMessageHandlerBound() override { return !control_.handleUpstreamDVMMessageFromDownstream.isUnbound(); }
    bool downstreamMessageHandlerBound() override {
        return !control_.handleDownstreamDVMMessageFromUpstream.isUnbound();
    }
    DVM::error_response_t handleUpstreamDVMMessageFromDownstream(uint32_t arc, void* sender,
                                                                 DVM::Message* message) override {
        return control_.handleUpstreamDVMMessageFromDownstream(arc, sender, message);
    }
    DVM::error_response_t handleDownstreamDVMMessageFromUpstream(uint32_t arc, void* sender,
                                                                 DVM::Message* message) override {
        return control_.handleDownstreamDVMMessageFromUpstream(arc, sender, message);
    }
    void handleSnoopRequest(ACE::SnoopRequest* request, bool debug) override {
        if (!control_.handleSnoopRequest.isUnbound()) control_.handleSnoopRequest(request, debug);
    }
    std::string hierarchicalName() override { return owner_.getHierarchicalName(); }

private:
    Control& control_;
    const kestel::Component& owner_;
};

} // namespace pv
