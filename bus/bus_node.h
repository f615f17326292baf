#pragma once
// The bus topology: every bus component owns a node; the masters' discovery
// probes, sent once before traffic flows, record the links between them. The
// process-wide map also carries the bus library's events (errors, warnings,
// exit requests) to the handlers, which are the bus masters.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace pv {

class Bus;
class BusNode;

struct BusLink {
    BusNode* master = nullptr;
    BusNode* slave = nullptr;
    uint32_t snoop = 0;
    uint64_t base = 0;
    uint64_t end = ~uint64_t(0);
    uint64_t remap_base = 0;
};

class BusNode {
public:
    // Bus-graph events.
    enum Event : uint32_t {
        Discover = 0,
        Prune = 1,
        DiscoveryDone = 2,
        ExitRequest = 3,
        Error = 4,
        Warning = 5,
        RunDiscovery = 6,
        FirstReset = 7,
    };

    class Handler {
    public:
        Handler();
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        virtual ~Handler();
        virtual bool handle(uint32_t event, const char* text) = 0;
    };

    BusNode();
    BusNode(const BusNode&) = delete;
    BusNode& operator=(const BusNode&) = delete;
    virtual ~BusNode();
    virtual uint32_t kind() const { return 0; }
    virtual bool isMaster() const { return false; }
    virtual void describe(std::ostream&) const {}

    const std::string& name() const { return name_; }
    const std::vector<BusLink*>& downstream() const { return downstream_; }
    const std::vector<BusLink*>& upstream() const { return upstream_; }
    uint32_t visitDepth() const { return visit_depth_; }

    // Explores one master port of this node's component; the link, or none.
    BusLink* visit(Bus& port, const char* name = nullptr);
    // True when the arriving access is a discovery probe: the component then
    // reports itself instead of routing.
    bool probeCheck();
    void setName(const std::string& text, bool cut);

private:
    friend class BusMapSingleton;
    std::vector<BusLink*> downstream_;
    std::vector<BusLink*> upstream_;
    uint32_t visit_depth_ = 0;
    bool loop_reported_ = false;
    std::string name_;
};

class MasterBusNode : public BusNode {
public:
    uint32_t kind() const override { return 1; }
    bool isMaster() const override { return true; }
};

class DecoderBusNode : public BusNode {
public:
    uint32_t kind() const override { return 3; }
    void describe(std::ostream& os) const override;
    uint32_t ports = 0;
};

class MapperBusNode : public BusNode {
public:
    uint32_t kind() const override { return 4; }
};

class SlaveBusNode : public BusNode {
public:
    uint32_t kind() const override { return 5; }
    void describe(std::ostream& os) const override;
    uint64_t size = 0;
};

// One per process, shared by every library that uses the bus.
class BusMapSingleton {
public:
    static BusMapSingleton& instance();

    // Delivers an event to the handlers and acts on it.
    void raise(uint32_t event, const char* text = nullptr);

    bool discoveryStarted() const { return discovery_started_; }
    bool discoveryInProgress() const { return !open_links_.empty(); }
    const std::vector<BusNode*>& nodes() const { return nodes_; }
    const std::vector<BusLink*>& links() const { return links_; }
    std::set<uint32_t>& refusedEvents() { return refused_; }

    // Forgets the discovered topology and the discovery flag, for a new
    // platform built in the same process. Nodes and handlers stay registered.
    void forgetTopology();

private:
    friend class BusNode;
    BusMapSingleton() = default;
    ~BusMapSingleton();

    void prune();
    void redirect(BusNode* from, BusNode* to);
    static void unlinkFrom(std::vector<BusLink*>& v, BusLink* l);
    static void linkInto(std::vector<BusLink*>& v, BusLink* l);

    std::vector<BusNode*> nodes_;
    std::vector<BusLink*> links_;
    std::vector<BusNode*> made_nodes_;
    std::vector<BusLink*> open_links_;
    bool probe_pending_ = false;
    std::vector<BusNode::Handler*> handlers_;
    bool discovery_started_ = false;
    std::set<uint32_t> refused_;
};

} // namespace pv
