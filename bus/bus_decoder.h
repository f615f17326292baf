#pragma once
// The bus decoder gives a bus its address map: one slave port, and one master
// port per mapped range plus an optional default. A route is narrowed to the
// block of addresses that one mapping translates linearly, so masters cache
// it and never cross the decoder again for that block.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/channel.h"
#include "bus/inline_vector.h"
#include "bus/pvbus_master_port.h"
#include "framework/component_base.h"
#include "protocols/protocol_ports.h"

namespace pv {

class BusDecoder;

// The addressable-port protocol of "pvbus_m_range".
using AddressMapControl = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Builtin__AddressablePortProtocol;

// Completes every request with the abort result.
template <class A>
class AbortingDownStreamRequestEndpoint final : public Channel<A>::Handler {
public:
    Tx_Result access(DownstreamRequest<A>* request, bool debug) override;
};

class BusDecoder : public kestel::Component {
public:
    static constexpr const char* typeName = "PVBusDecoder";

    // The master side of one mapping.
    class BusMapping : public Bus {
    public:
        BusMapping(BusDecoder* owner, std::string name, uint64_t base, uint64_t end, uint64_t remapBase,
                   uint64_t windowSize, bool isDefault);
        const std::string& name() const { return name_; }
        uint64_t base() const { return base_; }
        uint64_t end() const { return end_; }
        uint64_t remapBase() const { return remap_base_; }
        uint64_t windowSize() const { return window_; }
        bool isDefault() const { return default_; }
        bool covers(uint64_t a) const { return default_ || (base_ <= a && a < end_); }

    private:
        void onBusMapChanged(uint64_t start, uint64_t size);

        BusDecoder* owner_;
        std::string name_;
        uint64_t base_, end_, remap_base_, window_;
        bool default_;
    };

    explicit BusDecoder(const std::string& name, kestel::SimulationContext* context = nullptr);
    ~BusDecoder() override;

    // Behaviours of "pvbus_m_range". A range that is empty or reversed, or
    // whose window is, is refused with a message and gives null.
    kestel::Port* mapRange(uint64_t base, uint64_t last, uint64_t remapBase, uint64_t remapLast);
    void unmapRange(kestel::Port* port);
    kestel::Port* mapDefault();

    Bus& pvbus_s() { return pvbus_s_; }
    AddressMapControl& pvbus_m_range() { return control_; }
    DecoderBusNode& busNode() { return node_; }

    // The mappings in precedence order (later ones win), without empty slots.
    std::vector<BusMapping*> mappings() const;
    BusMapping* defaultMapping() const { return default_.get(); }
    // The mapping that answers an address, or null.
    BusMapping* lookup(uint64_t address);

private:
    friend class BusMapping;
    template <class A>
    Tx_Result route(DownstreamRequest<A>* r);
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) { return route(r); }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return route(r); }
    // The addresses [low, high] that one mapping wins throughout (winner is
    // its index, or the count of mappings where none does).
    struct Segment {
        uint64_t low, high;
        std::size_t winner;
    };
    // The segment of an address, found by binary search in the segments
    // that partition the address space; rebuilt after the mappings change.
    const Segment& segmentAt(uint64_t address);
    void rebuildSegments();
    // Index of the mapping that wins an address; the count of mappings for none.
    std::size_t winnerIndex(uint64_t address) { return segmentAt(address).winner; }
    void discover();
    void mapChanged(BusMapping* m, uint64_t start, uint64_t size);
    void announceSegment(BusMapping* m, uint64_t from, uint64_t to, bool whole, uint64_t offLow, uint64_t offHigh);
    void enterWalk() { ++depth_; }
    void leaveWalk();
    void refuse(const std::string& text);
    void announceWholeSpace();

    Bus pvbus_s_;
    AddressMapControl control_;
    DecoderBusNode node_;
    LegacySlaveAdapter legacy_;
    InlineVector<BusMapping*, 4> mappings_;
    std::unique_ptr<BusMapping> default_;
    std::vector<std::unique_ptr<BusMapping>> retired_; // removed during a walk, deleted after it
    uint32_t depth_ = 0;
    bool holes_ = false;
    std::vector<Segment> segments_; // by low, covering the whole address space
    bool segments_stale_ = true;
    AbortingDownStreamRequestEndpoint<AccessRead> abort_read_;
    AbortingDownStreamRequestEndpoint<AccessWrite> abort_write_;
};

struct BusDecoderFactory {
    static const char* componentName() { return BusDecoder::typeName; }
    static std::unique_ptr<BusDecoder> instantiate(const std::string& name,
                                                   kestel::SimulationContext* context = nullptr) {
        return std::make_unique<BusDecoder>(name, context);
    }
};

} // namespace pv
