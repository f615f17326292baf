/*
 * Records which bus masters reach which slaves and passes bus events to the registered handlers.
 * Nodes and handlers enter the shared map in their constructors and leave it in their destructors.
 * A master calls visit on each port, which opens a link and sends a probe; the component that
 * receives it calls probeCheck, which fills in the open link's slave. The stack of open links and
 * the pending flag tie the two together, so probes must nest strictly. raise drives the sequence
 * of discovery, pruning and completion, and forgetTopology returns the map to a state where
 * discovery can run again.
 */
#include "bus/bus_node.h"

#include <algorithm>
#include <cstdio>

#include "bus/bus_port.h"
#include "bus/channel.h"
#include "framework/singleton_registry.h"

namespace pv {

namespace {
// Removes every occurrence and keeps the order of the rest; a value that is absent leaves the
// vector as it was, so a node already pruned from the map can still be destroyed.
template <class T>
void eraseValue(std::vector<T*>& v, T* x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}
} // namespace

// ---- nodes ----

BusNode::Handler::Handler() { BusMapSingleton::instance().handlers_.push_back(this); }
BusNode::Handler::~Handler() { eraseValue(BusMapSingleton::instance().handlers_, this); }

BusNode::BusNode() { BusMapSingleton::instance().nodes_.push_back(this); }

BusNode::~BusNode() {
    BusMapSingleton& map = BusMapSingleton::instance();
    // The links belong to the map and outlive the node, so their ends that point here are set to
    // null before the memory goes.
    map.redirect(this, nullptr);
    eraseValue(map.nodes_, this);
}

void DecoderBusNode::describe(std::ostream& os) const { os << "ports = " << std::dec << ports; }

// The stream's flags are put back because std::hex would otherwise stick and change later numbers
// of the caller. A size of 4096 prints as 1000.
void SlaveBusNode::describe(std::ostream& os) const {
    std::ios::fmtflags f = os.flags();
    os << "size = " << std::hex << size;
    os.flags(f);
}

// Only an unnamed node explores, so all ports of a component must be visited before setName is
// called on it. The depth counter detects a probe that comes back to the same node: the inner call
// reports the loop once, lowers the depth again and returns null, while the outermost call
// completes the link.
BusLink* BusNode::visit(Bus& port, const char* text) {
    BusMapSingleton& map = BusMapSingleton::instance();
    if (!name_.empty()) return nullptr;
    if (visit_depth_++ == 0) {
        auto* link = new BusLink;
        link->master = this;
        link->snoop = port.aceSnoopRequest.isUnbound() ? 0u : 1u;
        map.links_.push_back(link);
        map.open_links_.push_back(link);
        // Set before the probe leaves, because probeCheck clears it from inside the doReadAccess
        // call below. An unbound port sends nothing and its link keeps a null slave.
        map.probe_pending_ = !port.doReadAccess.isUnbound();
        if (map.probe_pending_) {
            // A probe carries no data and travels in a throw-away route.
            TransactionPayload payload;
            payload.ace_operation = Default;
            payload.log2_beat_size = -1;
            payload.beats = 0;
            Channel<AccessRead>* channel = Channel<AccessRead>::create(TransactionAttributes{}, nullptr);
            DownstreamRequest<AccessRead> request{0, &payload, channel, false};
            port.doReadAccess(&request);
            channel->release();
        }
    } else if (!loop_reported_) {
        loop_reported_ = true;
        std::string msg = "Bus loop detected";
        if (text && *text) {
            msg += " near component '";
            msg += text;
            msg += "'";
        }
        msg += "\n";
        map.raise(Warning, msg.c_str());
    }

    if (!name_.empty()) return nullptr;
    if (--visit_depth_ > 0) return nullptr;
    BusLink* link = map.open_links_.back();
    map.open_links_.pop_back();
    // Still pending here means that the probe was sent but no component claimed it. An anonymous
    // node then stands for the far end, and made_nodes_ keeps it for forgetTopology to delete.
    if (map.probe_pending_) {
        auto* anon = new BusNode;
        map.made_nodes_.push_back(anon);
        link->slave = anon;
    }
    map.probe_pending_ = false;
    BusNode* slave = link->slave;
    // Two ports of one master that reach the same slave give two links in links_, but only the
    // first enters the neighbour lists. A link from a node to itself enters neither list.
    if (slave != this &&
        std::none_of(downstream_.begin(), downstream_.end(), [&](BusLink* l) { return l->slave == slave; }))
        downstream_.push_back(link);
    if (slave && slave != this &&
        std::none_of(slave->upstream_.begin(), slave->upstream_.end(), [&](BusLink* l) { return l->master == this; }))
        slave->upstream_.push_back(link);
    return link;
}

// With no link open, the access is ordinary traffic and the caller must route it. The first node
// to answer claims the open link; a second answer to the same probe is reported as fan out, yet
// still returns true so that the probe is not routed as data.
bool BusNode::probeCheck() {
    BusMapSingleton& map = BusMapSingleton::instance();
    if (map.open_links_.empty()) return false;
    BusLink* top = map.open_links_.back();
    if (map.probe_pending_) {
        top->slave = this;
        map.probe_pending_ = false;
        return true;
    }
    std::string msg = "BusDiscovery: Illegal bus fan out detected";
    if (top->master && !top->master->name_.empty()) msg += " master=" + top->master->name_;
    if (top->slave && !top->slave->name_.empty()) msg += " slave=" + top->slave->name_;
    if (!name_.empty()) msg += " slave=" + name_;
    msg += "\n";
    map.raise(Warning, msg.c_str());
    return true;
}

// The first name wins, and none is taken while a visit of this node is running. With cut, the part
// from the last dot on is dropped: "top.cpu.port" becomes "top.cpu".
void BusNode::setName(const std::string& text, bool cut) {
    if (!name_.empty() || visit_depth_ != 0) return;
    name_ = text;
    if (cut) {
        std::size_t dot = name_.rfind('.');
        if (dot != std::string::npos) name_.resize(dot);
    }
}

// ---- the process-wide map ----

BusMapSingleton& BusMapSingleton::instance() {
    // One per process, shared through the singleton registry with every module that has
    // its own copy of the bus code. Never destroyed: nodes of static components may
    // outlive any other order.
    static BusMapSingleton* map = [] {
        // A map that another module registered is adopted, so all modules work on the same lists;
        // only the first caller in the process creates one.
        if (uint64_t found = kestel::lookupSingleton("pv::BusMapSingleton", false))
            return reinterpret_cast<BusMapSingleton*>(static_cast<uintptr_t>(found));
        auto* created = new BusMapSingleton;
        kestel::registerSingleton("pv::BusMapSingleton", reinterpret_cast<uintptr_t>(created));
        return created;
    }();
    return *map;
}

namespace {
// The map exists from start-up on, before any module looks for it.
[[maybe_unused]] const bool kBusMapAtStartUp = (BusMapSingleton::instance(), true);
} // namespace

BusMapSingleton::~BusMapSingleton() = default;

// An event may turn into another one, which then goes round the loop again with its own refusal
// check. A refused exit request becomes a warning, and other refused events vanish; if warnings
// are refused as well, the second pass drops it silently.
void BusMapSingleton::raise(uint32_t event, const char* text) {
    for (;;) {
        if (refused_.count(event)) {
            if (event != BusNode::ExitRequest) return;
            event = BusNode::Warning;
            text = "Simulation exit has been requested, but has been denied\n";
            continue;
        }
        // For these three events the first handler that returns true ends the search. The others
        // reach all handlers, whatever they return.
        const bool firstTakes =
            event == BusNode::ExitRequest || event == BusNode::Error || event == BusNode::Warning;
        bool taken = false;
        // An index is used because a handler constructed during handle appends to this vector,
        // which would invalidate an iterator.
        for (std::size_t i = 0; i < handlers_.size(); ++i) {
            if (handlers_[i]->handle(event, text) && firstTakes) {
                taken = true;
                break;
            }
        }
        switch (event) {
        case BusNode::Prune:
            prune();
            return;
        case BusNode::Error:
            if (!taken) std::fprintf(stderr, "ERROR: %s", text ? text : "");
            return;
        case BusNode::Warning:
            if (!taken) std::fprintf(stderr, "WARNING: %s", text ? text : "");
            return;
        case BusNode::RunDiscovery:
            raise(BusNode::Discover);
            raise(BusNode::Prune);
            event = BusNode::DiscoveryDone;
            text = nullptr;
            continue;
        case BusNode::FirstReset:
            if (discovery_started_) return;
            // Set before discovery runs, so that another first reset raised meanwhile does not
            // start it twice.
            discovery_started_ = true;
            event = BusNode::RunDiscovery;
            continue;
        default:
            return;
        }
    }
}

void BusMapSingleton::unlinkFrom(std::vector<BusLink*>& v, BusLink* l) { eraseValue(v, l); }
void BusMapSingleton::linkInto(std::vector<BusLink*>& v, BusLink* l) {
    if (std::find(v.begin(), v.end(), l) == v.end()) v.push_back(l);
}

// Moves each end of a link that points at from over to to, which may be null. The link is taken
// out of both neighbour lists and entered anew, and one whose two ends become the same node is
// left out of the downstream list.
void BusMapSingleton::redirect(BusNode* from, BusNode* to) {
    for (BusLink* l : links_) {
        if (l->slave == from) {
            unlinkFrom(from->upstream_, l);
            if (l->master) unlinkFrom(l->master->downstream_, l);
            l->slave = to;
            if (l->master && l->master != to) linkInto(l->master->downstream_, l);
            if (to) linkInto(to->upstream_, l);
        }
        if (l->master == from) {
            unlinkFrom(from->downstream_, l);
            if (l->slave) unlinkFrom(l->slave->upstream_, l);
            l->master = to;
            if (l->slave) linkInto(l->slave->upstream_, l);
            if (to && l->slave != to) linkInto(to->downstream_, l);
        }
    }
}

void BusMapSingleton::prune() {
    auto hasSlaveLink = [](BusNode* n) {
        return std::any_of(n->downstream_.begin(), n->downstream_.end(), [](BusLink* l) { return l->slave; });
    };
    // Survivors are gathered apart because the test looks at the links of all nodes; erasing
    // during the walk would make the result depend on the order. A node stays if some link leads
    // to it or it has a link with a slave.
    std::vector<BusNode*> kept;
    for (BusNode* n : nodes_) {
        bool isSlave = false;
        for (BusNode* m : nodes_)
            for (BusLink* l : m->downstream_)
                if (l->slave == n) isSlave = true;
        if (isSlave || hasSlaveLink(n)) kept.push_back(n);
    }
    nodes_ = kept;

    // Nodes that share a name with a node of kind 6 or 7 are folded into it: their links move over
    // and they leave the list, but the objects are not deleted.
    for (uint32_t kind : {6u, 7u}) {
        std::vector<BusNode*> merged;
        for (BusNode* n : nodes_) {
            if (n->kind() != kind || std::find(merged.begin(), merged.end(), n) != merged.end()) continue;
            for (BusNode* other : nodes_) {
                if (other == n || other->name_ != n->name_) continue;
                if (std::find(merged.begin(), merged.end(), other) != merged.end()) continue;
                redirect(other, n);
                merged.push_back(other);
            }
        }
        for (BusNode* m : merged) eraseValue(nodes_, m);
    }
}

void BusMapSingleton::forgetTopology() {
    for (BusNode* n : nodes_) {
        n->downstream_.clear();
        n->upstream_.clear();
        n->visit_depth_ = 0;
        n->loop_reported_ = false;
        n->name_.clear();
    }
    // Deleting a made node runs its destructor, which walks links_ and shrinks nodes_. Hence the
    // links are deleted and cleared first, and the loop over nodes_ is already over.
    std::vector<BusNode*> made;
    made.swap(made_nodes_);
    for (BusLink* l : links_) delete l;
    links_.clear();
    for (BusNode* n : made) delete n;
    open_links_.clear();
    probe_pending_ = false;
    discovery_started_ = false;
}

} // namespace pv
