/*
 * Turns plain read and write calls into bus transactions sent through a private bus master.
 * build() must run before access(), which uses generator_ without a check. The adapter does this
 * on its first call: it builds the port, connects it to the node and keeps it for later calls. The
 * result of a call is read back from the generator once the burst has returned.
 */
#include "bus/pvbus_master_port.h"

namespace pv {

pvbusmaster_t::~pvbusmaster_t() {
    // The generator goes before the master it was made through. A master handed to a parent is not
    // touched here, as owned_ is then empty.
    delete generator_;
    generator_ = nullptr;
    owned_.reset();
}

void pvbusmaster_t::build(uint32_t index, const std::string& name, kestel::Component* parent) {
    index_ = index;
    name_ = name;
    std::string instance = name + "[" + std::to_string(index) + "].pvbusmaster";
    // With index 0, name "dma" and a parent at "top.cpu" the instance is
    // "top.cpu:dma[0].pvbusmaster".
    if (parent) instance = parent->getHierarchicalName() + ":" + instance;
    std::unique_ptr<BusMaster> master = BusMasterFactory::instantiate(instance);
    // Taken before ownership moves on, since master is empty after either branch below.
    master_ = master.get();
    if (parent)
        parent->addChild(master.release());
    else
        owned_ = std::move(master);
    control_.connectTo(master_->findPort("control"));
    master_->pvbus_m().connectTo(this);
    // Created through the control port, so only a plain generator comes back.
    generator_ = static_cast<TransactionGeneratorImpl*>(control_.createTransactionGenerator());
    setGeneratorParameter(1000);
}

Tx_Result pvbusmaster_t::access(bool isWrite, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats,
                                bool debug, uint8_t* responses) {
    if (isWrite)
        generator_->burstWrite(address, data, log2Size, beats, debug, responses);
    else
        generator_->burstRead(address, data, log2Size, beats, debug, responses);
    return generator_->lastResult();
}

Tx_Result pvbusmaster_t::access(const TransactionAttributes& attributes, bool isWrite, uint64_t address,
                                int32_t log2Size, uint8_t* data, uint32_t beats, uint8_t* responses) {
    generator_->setAttributes(attributes);
    return access(isWrite, address, log2Size, data, beats, attributes.isDebug(), responses);
}

Tx_Result LegacySlaveAdapter::issue(bool isWrite, bool debug, uint64_t address, TransactionPayload* p,
                                    const TransactionAttributes* a) {
    if (!port_) {
        port_ = std::make_unique<pvbusmaster_t>();
        port_->build(0, name_, component_);
        port_->connectTo(node_);
    }
    // Works on a copy, so the caller's attributes keep their flags. A null pointer gives default
    // attributes.
    TransactionAttributes attrs = a ? *a : TransactionAttributes{};
    // The method called decides the Debug flag, not the caller's attributes: read() with Debug set
    // still issues a plain access.
    attrs.flags &= ~(attr::Debug | attr::Bit19);
    if (debug) attrs.flags |= attr::Debug;
    Tx_Result r = port_->access(attrs, isWrite, address, p->log2_beat_size, p->data, p->beats, p->beat_responses);
    // Marks the whole burst as consumed, whatever the result was.
    p->beat_index = p->beats;
    return r;
}

} // namespace pv
