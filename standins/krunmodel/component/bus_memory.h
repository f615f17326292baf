// The hart's memory interface over the core's bus master: every fetch and data access is a
// transaction with the hart's attributes and the core's master id; direct-memory grants come
// from the bus and are dropped when the bus revokes them.
#pragma once

#include "bus/bus_master.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/memory_interface.h"

#include <cstdint>

namespace krunmodel {

class PluginHost;

class BusMemory : public krun::MemoryInterface, public pv::BusMasterObserver {
public:
    BusMemory() = default;
    ~BusMemory() override;
    BusMemory(const BusMemory&) = delete;
    BusMemory& operator=(const BusMemory&) = delete;

    // Takes its generators from the master; revocations reach the hart.
    void attach(pv::BusMaster& master, krun::Hart* hart, uint32_t masterId);
    bool attached() const { return fetch_.generator != nullptr; }
    // Lets go of the generators before their master goes.
    void detach();

    krun::BusResult fetch(uint32_t address, unsigned size, uint32_t& value, const krun::Attributes& a) override;
    krun::BusResult load(uint32_t address, unsigned size, uint32_t& value, const krun::Attributes& a) override;
    krun::BusResult store(uint32_t address, unsigned size, uint32_t value, const krun::Attributes& a) override;
    krun::BusResult loadExclusive(uint32_t address, uint32_t& value, const krun::Attributes& a) override;
    krun::BusResult storeExclusive(uint32_t address, uint32_t value, const krun::Attributes& a) override;
    krun::BusResult atomic(uint32_t address, krun::AmoOp op, uint32_t operand, uint32_t& old,
                           const krun::Attributes& a) override;
    bool direct(uint32_t address, const krun::Attributes& a, krun::DirectRegion& region) override;

    // Told of every data access. While one is set no data access is granted direct memory,
    // so that none bypasses it.
    void setDataObserver(PluginHost* observer) { observer_ = observer; }

    // The instruction at address, for those who watch the core run: from the page's direct
    // grant when the bus gave one, else by a debug read. False when it cannot be read.
    bool peekCode(uint32_t address, uint32_t& word, bool& compressed);

    // Debug accesses of the debugger view, the ELF loader and the debug port: no side
    // effects the debugger would not expect, no grants.
    bool debugRead(uint64_t address, uint8_t* data, uint32_t size);
    bool debugWrite(uint64_t address, const uint8_t* data, uint32_t size);

    // pv::BusMasterObserver
    void revoke(uint64_t low, uint64_t high) override;
    void deadlock(bool, bool, bool) override {}

    pv::TransactionAttributes attributesOf(const krun::Attributes& a) const;

private:
    // One generator per kind of access, so that alternating fetches and data accesses keep
    // their cached routes; the attributes are set only when they change.
    struct Lane {
        pv::TransactionGeneratorImpl* generator = nullptr;
        pv::TransactionAttributes attributes;
        bool set = false;
        pv::TransactionGeneratorImpl& with(const pv::TransactionAttributes& a) {
            if (!set || a != attributes) {
                attributes = a;
                set = true;
                generator->setAttributes(a);
            }
            return *generator;
        }
    };
    // The grants the bus gave, by page: key 0 is an empty entry.
    struct Grant {
        uint32_t page = 0;
        uint8_t key = 0;
        krun::DirectRegion region;
    };
    static constexpr unsigned kGrants = 256;
    // Where the bus refused a grant (a device's registers), by page: the part of the page that
    // the refused route covers. Kept apart from the grants so that device pages never evict
    // memory pages, and dropped as grants are, when the bus revokes the range (a route that
    // changes is revoked). Key 0 is an empty entry.
    struct Refusal {
        uint32_t page = 0;
        uint8_t key = 0;
        uint32_t low = 0, high = 0;
    };
    static constexpr unsigned kRefusals = 64;
    static uint8_t keyOf(const krun::Attributes& a) {
        return uint8_t(1 | (a.privileged ? 2 : 0) | (a.instruction ? 4 : 0) | (a.nonSecure ? 8 : 0));
    }
    bool probeDirect(uint32_t address, const krun::Attributes& a, krun::DirectRegion& region);
    void rememberRefusal(uint32_t address, const krun::Attributes& a);

    krun::BusResult read(Lane& lane, uint32_t address, unsigned size, uint32_t& value, const krun::Attributes& a);
    krun::BusResult write(Lane& lane, uint32_t address, unsigned size, uint32_t value, const krun::Attributes& a);
    void observe(uint32_t address, unsigned size, bool write, const krun::Attributes& a);

    Lane fetch_, data_, exclusive_, debug_;
    Grant grants_[kGrants];
    Refusal refusals_[kRefusals];
    pv::RandomContextTransactionGenerator* probe_ = nullptr;
    pv::ChannelBusMaster* channels_ = nullptr; // the probe's routes, to see whether a refusal is revocable
    krun::Hart* hart_ = nullptr;
    PluginHost* observer_ = nullptr;
    uint32_t masterId_ = 0;
};

} // namespace krunmodel
