// The IDAU labeller: marks each access of one master with the IDAU's attribution of its
// target address. Region records come from the IDAU bus and are kept until a range of them
// is invalidated; a page that one region holds is labelled in its route, a page that a region
// boundary crosses is split access by access into pieces of one region each.
#pragma once

#include "bus/bus_mapper.h"
#include "bus/bus_master.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__LabellerIdauSecurity : public TableComponent {
public:
    // One region record as the IDAU bus answers it: 32 bytes, little-endian.
    struct Region {
        uint64_t start = 0;
        uint64_t end = 0;     // inclusive
        uint32_t attributes = 0;
        uint8_t rest[12] = {};
        // Secure when bit 8 is set and bit 9 clear.
        bool secure() const { return (attributes & 0x300u) == 0x100u; }
        bool contains(uint64_t a) const { return start <= a && a <= end; }
    };
    static constexpr uint64_t kRecordBytes = 32;

    struct Lookup {
        bool label = false;  // true: the IDAU holds the address secure
        uint64_t span = 0;   // bytes from the address to the end of its region
    };

    Component__LabellerIdauSecurity(const std::string& name, kestel::SimulationContext* context,
                                    const kestel::Params& params);
    ~Component__LabellerIdauSecurity() override;

    // Ports.
    pv::Bus pvbus_s;
    pv::Bus pvbus_m;
    pv::Bus idau;
    Tolv_Brisa_Orvel_Q5__Value_64 idau_invalidate_region;

    // Bits 63..32 the first address, bits 31..0 the last; empty when the last is below the first.
    void invalidateRegion(uint64_t range) { invalidate(range >> 32, range & 0xFFFFFFFFu); }
    // Drops the cached records that overlap [start, end] and every kept page decision.
    void invalidate(uint64_t start, uint64_t end);

    // The label of the address and the bytes left in its region. `preset` is the span when
    // no record answers: the IDAU is not connected, or its record does not hold the address
    // (such a record is not cached).
    Lookup lookUp(uint64_t address, const pv::TransactionAttributes& attributes, uint64_t preset);

    uint32_t decide(pv::RemapRequest& request);

    std::size_t cachedRegions() const { return regions_.size(); }

    static std::span<const kestel::PortDef<Component__LabellerIdauSecurity>> portTable();

protected:
    void initBody() override;
    void terminateBody() override;

private:
    class IdauBusObserver : public pv::BusMasterObserver {
    public:
        explicit IdauBusObserver(Component__LabellerIdauSecurity* owner) : owner_(owner) {}
        void revoke(uint64_t low, uint64_t high) override { owner_->invalidate(low, high); }
        void deadlock(bool, bool, bool) override {}

    private:
        Component__LabellerIdauSecurity* owner_;
    };
    class RemapRegionTrans : public pv::RemapTransactionIntermediary {
    public:
        explicit RemapRegionTrans(Component__LabellerIdauSecurity* owner) : owner_(owner) {}
        void handleRead(pv::Tx_Result& result, uint64_t address, const pv::ReadTransaction& data,
                        Continuation<pv::ReadTransaction>&) override {
            result = owner_->split(address, data.payload, data.attributes, true);
        }
        void handleWrite(pv::Tx_Result& result, uint64_t address, const pv::WriteTransaction& data,
                         Continuation<pv::WriteTransaction>&) override {
            result = owner_->split(address, data.payload, data.attributes, false);
        }

    private:
        Component__LabellerIdauSecurity* owner_;
    };

    // One access of a split page, issued as pieces that each lie in one region.
    pv::Tx_Result split(uint64_t address, pv::TransactionPayload* payload, const pv::TransactionAttributes* attributes,
                        bool isRead);
    // The record at the 32-byte aligned address: through direct access when the IDAU grants
    // it, else by a 32-byte read; a failed read gives the all-zero record.
    Region readRecord(uint64_t aligned, const pv::TransactionAttributes& attributes);
    void dropObserver();

    std::map<uint64_t, Region> regions_;  // by region end
    const Region* lastHit_ = nullptr;
    pv::TransactionGenerator* idauGenerator_ = nullptr;
    pv::RandomContextTransactionGenerator* remapGenerator_ = nullptr;
    std::unique_ptr<IdauBusObserver> observer_;
    std::unique_ptr<RemapRegionTrans> intermediary_;
    pv::PVBusMapperControl mapperControl_;    // the control side of "pvbusmodifier"
    pv::TransactionMasterControl idauMaster_;   // "idau_busmaster": the IDAU generator
    pv::TransactionMasterControl remapMaster_;  // "remap_busmaster": the pieces of split accesses
};

kestel::ComponentFactory* LabellerIdauSecurity_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
