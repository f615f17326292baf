#include "bus/dvm_routing.h"

#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace pv {

namespace {

const char* dvmModeText(uint32_t mode) {
    switch (mode) {
    case DVMRouting::Forward: return "forward";
    case DVMRouting::Terminate: return "terminate";
    case DVMRouting::Handle: return "handle";
    default: return "error";
    }
}

const char* snoopModeText(uint32_t mode) { return mode > 3 ? "ERROR" : dvmModeText(mode); }

} // namespace

void dvm_node_collection_t::visit(DVMNode* node, uint32_t arc) {
    const int32_t port = ports.empty() ? 0 : ports.back();
    for (const DVMNodeRecord& r : records)
        if (r.port == port && r.node->getIdentity() == node->getIdentity() && r.arc == arc) return;
    records.push_back({via, node, arc, port, false});
}

void dvm_node_collection_t::print(std::ostream& out, const std::string& prefix) const {
    if (!initialised) out << prefix << "uninitialised\n";
    for (const DVMNodeRecord& r : records) {
        char identity[32];
        std::snprintf(identity, sizeof(identity), "%12p", r.node->getIdentity());
        out << prefix << "port:" << std::setw(3) << r.port << " id:" << r.arc << " arc:" << identity
            << " name:" << r.node->getNodeName() << "\n";
    }
}

DVMRouting::DVMRouting(Bus& slavePort, const std::vector<Bus*>& masterPorts, Mode dvmFromUpstream,
                       Mode dvmFromDownstream, Mode upstreamSnoops, DVMController& controller)
    : slave_(slavePort), masters_(masterPorts), dvm_up_(dvmFromUpstream), dvm_down_(dvmFromDownstream),
      snoop_(upstreamSnoops), controller_(controller) {
    arcs_.reserve(masters_.size());
    for (uint32_t i = 0; i < masters_.size(); ++i) arcs_.push_back({this, {this, i}});
    bindPorts(true);
}

DVMRouting::~DVMRouting() { bindPorts(false); }

void DVMRouting::bindPorts(bool bind) {
    // Downstream discovery enters at the slave port.
    if (dvm_up_ == Forward || dvm_up_ == Handle) {
        if (bind) slave_.discoverDownstreamChildDVMNodes.bindMember<&DVMRouting::downstreamDiscovery>(this);
        else slave_.discoverDownstreamChildDVMNodes.unbindMember<&DVMRouting::downstreamDiscovery>(this);
    }
    for (std::size_t i = 0; i < masters_.size(); ++i) {
        Bus& port = *masters_[i];
        PortEntry* entry = &arcs_[i];
        if (dvm_down_ == Handle) {
            if (bind) port.discoverUpstreamParentDVMNodes.bindMember<&PortEntry::upstreamVisit>(entry);
            else port.discoverUpstreamParentDVMNodes.unbindMember<&PortEntry::upstreamVisit>(entry);
        } else if (dvm_down_ == Forward) {
            if (bind) port.discoverUpstreamParentDVMNodes.bindMember<&PortEntry::forwardUpstreamDiscovery>(entry);
            else port.discoverUpstreamParentDVMNodes.unbindMember<&PortEntry::forwardUpstreamDiscovery>(entry);
        }
        if (snoop_ == Forward || snoop_ == Handle) {
            if (bind) {
                port.aceSnoopRequest.bindMember<&PortEntry::snoop>(entry);
                port.debugACESnoopRequest.bindMember<&PortEntry::debugSnoop>(entry);
            } else {
                port.aceSnoopRequest.unbindMember<&PortEntry::snoop>(entry);
                port.debugACESnoopRequest.unbindMember<&PortEntry::debugSnoop>(entry);
            }
        }
    }
}

void DVMRouting::downstreamDiscovery(DVM::DownstreamVisitor* v) {
    if (dvm_up_ == Handle) {
        visitAsDownstreamChild(v, 0); // the routing stands in as the only node below
        return;
    }
    for (Bus* port : masters_)
        if (!port->discoverDownstreamChildDVMNodes.isUnbound()) port->discoverDownstreamChildDVMNodes(v);
}

void DVMRouting::forwardUpstream(DVM::UpstreamVisitor* v) {
    if (!slave_.discoverUpstreamParentDVMNodes.isUnbound()) slave_.discoverUpstreamParentDVMNodes(v);
}

void DVMRouting::snoopFromBelow(ACE::SnoopRequest* request, bool debug) {
    if (snoop_ == Handle) {
        controller_.handleSnoopRequest(request, debug);
        return;
    }
    injectSnoopRequest(request, debug);
}

std::string DVMRouting::getNodeName() {
    if (!named_) {
        name_ = controller_.hierarchicalName();
        named_ = true;
    }
    return name_;
}

void DVMRouting::resetDVMNode() {
    upstream_.records.clear();
    downstream_.records.clear();

    upstream_.initialised = true;
    if (!slave_.discoverUpstreamParentDVMNodes.isUnbound()) {
        upstream_.ports.push_back(0);
        slave_.discoverUpstreamParentDVMNodes(&upstream_);
        // The port is only needed while its discovery runs: popping it keeps
        // the stack from growing with every reset.
        upstream_.ports.pop_back();
    }
    for (DVMNodeRecord& r : upstream_.records) r.upstream = true;

    for (std::size_t i = 0; i < masters_.size(); ++i) {
        downstream_.initialised = true;
        if (!masters_[i]->discoverDownstreamChildDVMNodes.isUnbound()) {
            downstream_.ports.push_back(static_cast<int32_t>(i));
            masters_[i]->discoverDownstreamChildDVMNodes(&downstream_);
            downstream_.ports.pop_back();
        }
    }
    for (DVMNodeRecord& r : downstream_.records) r.upstream = false;

    const bool downMissing = dvm_down_ == Handle && !controller_.upstreamMessageHandlerBound();
    const bool upMissing = dvm_up_ == Handle && !controller_.downstreamMessageHandlerBound();
    if (!downMissing && !upMissing) return;
    std::ostringstream text;
    text << getNodeName() << ": *** ERROR detected on what is bound to the control port.\n";
    if (downMissing)
        text << "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                "DVM messages from downstream to the control port's method named:-\n"
                "      handleUpstreamDVMMessageFromDownstream\n"
                "however, the method is not bound!\n";
    if (upMissing)
        text << "The parameter handling_of_dvm_messages_from_upstream is set to pass\n"
                "DVM messages from upstream to the control port's method named:-\n"
                "      handleDownstreamDVMMessageFromUpstream\n"
                "however, the method is not bound!\n";
    text << "\nOnly option is to exit (ungracefully)!\n";
    std::cout.flush();
    std::cerr << text.str() << std::flush;
    std::fflush(nullptr);
    // Possibly on a simulation thread: no static destructors while others run.
    _exit(1);
}

void DVMRouting::printNodes(std::ostream& out, const std::string& prefix) {
    out << getNodeName() << ": dvm_from_upstream:" << dvmModeText(dvm_up_)
        << " dvm_from_downstream:" << dvmModeText(dvm_down_) << " upstream_snoop_handling:" << snoopModeText(snoop_);
    if (controller_.upstreamMessageHandlerBound()) out << " handleUpstreamDVMMessage:implemented";
    if (controller_.downstreamMessageHandlerBound()) out << " handleDownstreamDVMMessage:implemented";
    out << "\n" << prefix << "Upstream nodes:-\n";
    upstream_.print(out, prefix + "    ");
    out << "\n" << prefix << "Downstream nodes:-\n";
    downstream_.print(out, prefix + "    ");
}

DVM::error_response_t DVMRouting::receiveFromDownstream(DVMNode* sender, uint32_t arc, DVM::Message* message) {
    return controller_.handleUpstreamDVMMessageFromDownstream(arc, sender->getIdentity(), message);
}

DVM::error_response_t DVMRouting::receiveFromUpstream(DVMNode* sender, uint32_t arc, DVM::Message* message) {
    return controller_.handleDownstreamDVMMessageFromUpstream(arc, sender->getIdentity(), message);
}

bool DVMRouting::getDVMNodesCanSendTo(std::vector<DVMNodeRecord>& upstream,
                                      std::vector<DVMNodeRecord>& downstream) {
    if (!upstream_.initialised || !downstream_.initialised) return false;
    upstream = upstream_.records;
    downstream = downstream_.records;
    return true;
}

void DVMRouting::injectSnoopRequest(ACE::SnoopRequest* request, bool debug) {
    auto& onward = debug ? slave_.debugACESnoopRequest : slave_.aceSnoopRequest;
    if (!onward.isUnbound()) onward(request);
}

void DVMRouting::injectSnoopRequestOnUpstreamPort(uint32_t port, ACE::SnoopRequest* request, bool debug) {
    if (port != 0) {
        std::cerr << "Error: " << getNodeName() << ": injectSnoopRequestOnUpstreamPort: there is no slave port "
                  << port << " (only port 0)\n";
        return;
    }
    injectSnoopRequest(request, debug);
}

} // namespace pv
