#pragma once
// A bus master port that carries its own private bus master and generator,
// so that plain read/write calls can travel the bus as real transactions.

#include <cstdint>
#include <memory>
#include <string>

#include "bus/bus_master.h"

namespace pv {

class pvbusmaster_t : public Bus {
public:
    pvbusmaster_t() = default;
    pvbusmaster_t(const pvbusmaster_t&) = delete;
    pvbusmaster_t& operator=(const pvbusmaster_t&) = delete;
    ~pvbusmaster_t() override;

    // Makes the private master "<parent>:<name>[<index>].pvbusmaster", a child
    // of the parent (which then owns it) or of this port when there is none,
    // whose routes leave through this port, and asks it for a generator.
    void build(uint32_t index, const std::string& name, kestel::Component* parent);
    bool built() const { return generator_ != nullptr; }

    // Passed to the generator unchanged.
    void setGeneratorParameter(uint64_t value) { generator_->setLatency(value); }
    Tx_Result access(bool isWrite, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats, bool debug,
                     uint8_t* responses);
    Tx_Result access(const TransactionAttributes& attributes, bool isWrite, uint64_t address, int32_t log2Size,
                     uint8_t* data, uint32_t beats, uint8_t* responses);

    BusMaster* master() const { return master_; }
    TransactionMasterControl& control() { return control_; }
    uint32_t index() const { return index_; }
    const std::string& name() const { return name_; }

private:
    TransactionMasterControl control_;
    BusMaster* master_ = nullptr;
    std::unique_ptr<BusMaster> owned_; // when no parent owns the master
    TransactionGeneratorImpl* generator_ = nullptr;
    uint32_t index_ = 0;
    std::string name_;
};

// Serves the plain read/write/debugRead/debugWrite calls of a node's slave
// port by issuing each as a transaction back into the node's own
// doReadAccess/doWriteAccess, through a legacy port built on first use.
class LegacySlaveAdapter {
public:
    // `node` is the slave port whose transaction behaviours serve the calls.
    LegacySlaveAdapter(Bus* node, std::string name, kestel::Component* component)
        : node_(node), name_(std::move(name)), component_(component) {}

    Tx_Result read(ReadTransaction t) { return issue(false, false, t.address, t.payload, t.attributes); }
    Tx_Result write(WriteTransaction t) { return issue(true, false, t.address, t.payload, t.attributes); }
    Tx_Result debugRead(ReadTransaction t) { return issue(false, true, t.address, t.payload, t.attributes); }
    Tx_Result debugWrite(WriteTransaction t) { return issue(true, true, t.address, t.payload, t.attributes); }

    pvbusmaster_t* port() const { return port_.get(); }

private:
    Tx_Result issue(bool isWrite, bool debug, uint64_t address, TransactionPayload* p,
                    const TransactionAttributes* a);

    Bus* node_;
    std::string name_;
    kestel::Component* component_;
    std::unique_ptr<pvbusmaster_t> port_;
};

} // namespace pv
