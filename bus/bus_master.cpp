#include "bus/bus_master.h"

#include "bus/streaming_transaction_generator.h"

#include <cstring>

namespace pv {

// ---- generator base ----

TransactionGeneratorBase::~TransactionGeneratorBase() = default;

bool TransactionGeneratorBase::fillGrant(Tx_Result r, bool isWrite, const TransactionPayload& p,
                                         MemoryRegionGrant* grant) {
    uint8_t* mine = isWrite ? p.granted_write : const_cast<uint8_t*>(p.granted_read);
    uint8_t* other = isWrite ? const_cast<uint8_t*>(p.granted_read) : p.granted_write;
    const uint32_t own = isWrite ? GrantWrite : GrantRead;
    grant->low = p.granted_low;
    grant->high = p.granted_high;
    if (r.isOK() && !p.grantRangeEmpty() && mine) {
        grant->pointer = mine;
        // Both rights only when reads and writes share the same storage: a
        // region with separate read and write storage grants one direction.
        grant->rights = (other == mine) ? (GrantRead | GrantWrite) : own;
        grant->read_timing = p.read_grant_timing;
        grant->write_timing = p.write_grant_timing;
        return true;
    }
    grant->pointer = nullptr;
    grant->rights = own;
    grant->read_timing = 0;
    grant->write_timing = 0;
    if (!p.grant_requested) {
        grant->low = 1;
        grant->high = 0;
    }
    return false;
}

bool TransactionGeneratorBase::probe(bool isWrite, const TransactionAttributes& attributes, OperationHeader* header,
                                     uint64_t address, MemoryRegionGrant* grant, UserPayloadBase* userPayload) {
    TransactionPayload p;
    if (header) p.setHeader(*header);
    p.log2_beat_size = -1;
    p.beats = 0;
    p.grant_requested = 1;
    p.user_payload = userPayload;
    Tx_Result r;
    if (isWrite) {
        Channel<AccessWrite>* c;
        r = channels_->writeSet().findOrCreateAndAccess(attributes, address, &p, &c);
    } else {
        Channel<AccessRead>* c;
        r = channels_->readSet().findOrCreateAndAccess(attributes, address, &p, &c);
    }
    if (header) *header = p.header();
    return fillGrant(r, isWrite, p, grant);
}

void TransactionGeneratorBase::setBusMasterObserver(BusMasterObserver* observer) {
    channels_->setBusMasterObserver(observer);
}

void TransactionGeneratorBase::reportBusDeadlock(bool m, bool i, bool s) {
    if (channels_->deadlock_trace.enabled()) channels_->deadlock_trace.fire(m, i, s);
}

// ---- plain generator ----

TransactionGeneratorImpl::TransactionGeneratorImpl(BusMaster* factory, ChannelBusMaster* channels)
    : TransactionGenerator(factory, channels), read_routes_(channels), write_routes_(channels) {
    resync();
}

TransactionGeneratorImpl::~TransactionGeneratorImpl() {
    factory_->forget(this);
    read_routes_.release();
    write_routes_.release();
}

void TransactionGeneratorImpl::setDebug(bool debug) { setFlag(attr::Debug, debug); }

bool TransactionGeneratorImpl::fullRead(uint64_t address, int32_t log2Size, uint8_t* data, bool debug,
                                        uint8_t* responses) {
    prepare(debug, log2Size, data, responses);
    payload_.granted_read = nullptr;
    payload_.read_served = 0;
    last_was_write_ = false;
    last_result_ = syncedReadTable().access(address, &payload_);
    return last_result_.isOK();
}

bool TransactionGeneratorImpl::fullWrite(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug,
                                         uint8_t* responses) {
    prepare(debug, log2Size, const_cast<uint8_t*>(data), responses);
    payload_.granted_write = nullptr;
    payload_.write_served = 0;
    last_was_write_ = true;
    last_result_ = syncedWriteTable().access(address, &payload_);
    return last_result_.isOK();
}

bool TransactionGeneratorImpl::burstRead(uint64_t address, uint8_t* data, int32_t log2Size, uint32_t beats,
                                         bool debug, uint8_t* responses) {
    payload_.beats = beats;
    bool ok = read(address, log2Size, data, debug, responses);
    payload_.beats = 1;
    return ok;
}

bool TransactionGeneratorImpl::burstWrite(uint64_t address, const uint8_t* data, int32_t log2Size, uint32_t beats,
                                          bool debug, uint8_t* responses) {
    payload_.beats = beats;
    bool ok = write(address, log2Size, data, debug, responses);
    payload_.beats = 1;
    return ok;
}


// ---- random-context generator ----

RandomContextTransactionGeneratorImpl::RandomContextTransactionGeneratorImpl(BusMaster* factory,
                                                                             ChannelBusMaster* channels)
    : RandomContextTransactionGenerator(factory, channels) {}

RandomContextTransactionGeneratorImpl::~RandomContextTransactionGeneratorImpl() { factory_->forget(this); }

template <class A>
Tx_Result RandomContextTransactionGeneratorImpl::run(ChannelAddressMapSet<A>& set, bool isWrite,
                                                     const TransactionAttributes& a, OperationHeader* header,
                                                     uint64_t address, AccessDescriptor* d) {
    TransactionPayload p;
    if (header) p.setHeader(*header);
    p.log2_beat_size = d->log2_beat_size;
    p.beats = d->beats;
    p.beat_responses = d->beat_responses;
    p.beat_index = 0;
    p.latency = d->latency;
    p.user_payload = d->user_payload;
    p.data = d->data;
    if (d->grant) {
        p.grant_requested = 1;
        p.clearGrant();
        p.grant_option = d->grant_option;
    }
    Channel<A>* c;
    Tx_Result r = set.findOrCreateAndAccess(a, address, &p, &c);
    if (header) *header = p.header();
    d->latency = p.latency;
    d->served_from_memory = isWrite ? p.write_served : p.read_served;
    if (d->grant) fillGrant(r, isWrite, p, d->grant);
    return r;
}

Tx_Result RandomContextTransactionGeneratorImpl::read(const TransactionAttributes& a, OperationHeader* header,
                                                      uint64_t address, AccessDescriptor* d) {
    return run(channels_->readSet(), false, a, header, address, d);
}

Tx_Result RandomContextTransactionGeneratorImpl::write(const TransactionAttributes& a, OperationHeader* header,
                                                       uint64_t address, AccessDescriptor* d) {
    return run(channels_->writeSet(), true, a, header, address, d);
}

Tx_Result RandomContextTransactionGeneratorImpl::read(const TransactionAttributes& a, OperationHeader* header,
                                                      uint64_t address, AccessDescriptor d, uint8_t* served) {
    Tx_Result r = run(channels_->readSet(), false, a, header, address, &d);
    if (served) *served = d.served_from_memory;
    return r;
}

Tx_Result RandomContextTransactionGeneratorImpl::write(const TransactionAttributes& a, OperationHeader* header,
                                                       uint64_t address, AccessDescriptor d, uint8_t* served) {
    Tx_Result r = run(channels_->writeSet(), true, a, header, address, &d);
    if (served) *served = d.served_from_memory;
    return r;
}

bool RandomContextTransactionGeneratorImpl::singlePayloadOperation(uint64_t operand0, uint64_t operand1,
                                                                   const TransactionAttributes& a,
                                                                   uint64_t address) {
    UserPayloadBase user(operand0, operand1, 2);
    TransactionPayload p;
    p.ace_operation = Default;
    p.beats = 0;
    p.log2_beat_size = -1;
    p.grant_requested = 1;
    p.user_payload = &user;
    Channel<AccessRead>* c;
    // A refused operation is reported as such, not as success.
    return channels_->readSet().findOrCreateAndAccess(a, address, &p, &c).isOK();
}

Tx_Result RandomContextTransactionGeneratorImpl::read(const TransactionAttributes& a, uint64_t address,
                                                      TransactionPayload* p) {
    Channel<AccessRead>* c;
    return channels_->readSet().findOrCreateAndAccess(a, address, p, &c);
}

Tx_Result RandomContextTransactionGeneratorImpl::write(const TransactionAttributes& a, uint64_t address,
                                                       TransactionPayload* p) {
    Channel<AccessWrite>* c;
    return channels_->writeSet().findOrCreateAndAccess(a, address, p, &c);
}

// ---- the master ----

TransactionMasterControl::TransactionMasterControl() {
    addConnector("createTransactionGenerator", &createTransactionGenerator);
    addConnector("createStreamingTransactionGenerator", &createStreamingTransactionGenerator);
    addConnector("createRandomContextTransactionGenerator", &createRandomContextTransactionGenerator);
    addConnector("reset", &reset);
}

BusMaster::BusMaster(const std::string& instanceName, kestel::SimulationContext* context)
    : kestel::Component(instanceName, context), channels_(&port_) {
    control_.createTransactionGenerator.bindMember<&BusMaster::createTransactionGenerator>(this);
    control_.createStreamingTransactionGenerator.bindMember<&BusMaster::createStreamingTransactionGenerator>(this);
    control_.createRandomContextTransactionGenerator.bindMember<&BusMaster::createRandomContextTransactionGenerator>(
        this);
    control_.reset.bindMember<&BusMaster::reset>(this);
    publishPeerPort("control", &control_);
    publishPeerPort("pvbus_m", &port_);
}

BusMaster::~BusMaster() {
    // Generators still alive go with their master, last first.
    while (!generators_.empty()) {
        TransactionGeneratorBase* g = generators_.back();
        generators_.pop_back();
        delete g;
    }
}

void BusMaster::forget(TransactionGeneratorBase* g) { generators_.remove(g); }

TransactionGeneratorImpl* BusMaster::createTransactionGenerator() {
    auto* g = new TransactionGeneratorImpl(this, &channels_);
    generators_.push_back(g);
    return g;
}

StreamingTransactionGenerator* BusMaster::createStreamingTransactionGenerator() {
    auto* g = new StreamingTransactionGeneratorImpl(this, &channels_);
    generators_.push_back(g);
    return g;
}

RandomContextTransactionGenerator* BusMaster::createRandomContextTransactionGenerator() {
    auto* g = new RandomContextTransactionGeneratorImpl(this, &channels_);
    generators_.push_back(g);
    return g;
}

void BusMaster::reset() { channels_.masterReset(); }

void BusMaster::setResetSignal(bool asserted) {
    if (asserted && release_flag_ == 1) reset();
    release_flag_ = asserted ? 0 : 1;
}

void BusMaster::componentReset(int) { BusMapSingleton::instance().raise(BusNode::FirstReset); }

bool BusMaster::handle(uint32_t event, const char* text) {
    switch (event) {
    case BusNode::Discover: {
        const std::string name = getHierarchicalName();
        node_.visit(port_, name.c_str());
        node_.setName(name, true);
        return true;
    }
    case BusNode::ExitRequest:
        if (!onExitRequest) return false;
        onExitRequest(text);
        return true;
    case BusNode::Error:
    case BusNode::Warning:
        if (!onMessage) return false;
        onMessage(text ? text : "", event == BusNode::Error ? -1 : 0);
        return true;
    default:
        return false;
    }
}

} // namespace pv
