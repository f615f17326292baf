#pragma once
// The two ends of a bus connection as the bus core uses them: the behaviours
// a downstream node implements (BusTarget) and the master end that reaches it
// (BusMasterPort), which also carries bus-map changes back upstream.

#include <cstdint>

#include "bus/inline_vector.h"
#include "bus/transaction.h"

namespace pv {

class BusMasterPort;

// Slave-side behaviours of the bus protocol.
class BusTarget {
public:
    virtual ~BusTarget();
    virtual Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request) = 0;
    virtual Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request) = 0;
    virtual Tx_Result read(ReadTransaction tx);
    virtual Tx_Result write(WriteTransaction tx);
    virtual Tx_Result debugRead(ReadTransaction tx);
    virtual Tx_Result debugWrite(WriteTransaction tx);

    // Tells every master end connected here that the mapping of
    // [base, base + size - 1] changed.
    void announceBusMapChanged(uint64_t base, uint64_t size);
    bool busMapChangedBound() const { return !upstream_.empty(); }
    std::size_t upstreamCount() const { return upstream_.size(); }

private:
    friend class BusMasterPort;
    InlineVector<BusMasterPort*, 2> upstream_;
};

// Receives bus-map changes arriving on a master end.
class BusMapListener {
public:
    virtual ~BusMapListener();
    virtual void busMapChanged(uint64_t base, uint64_t size) = 0;
};

// The master end of a bus connection. Unconnected, its calls answer with the
// neutral result and a note on standard error, like any unbound behaviour.
class BusMasterPort {
public:
    BusMasterPort() = default;
    BusMasterPort(const BusMasterPort&) = delete;
    BusMasterPort& operator=(const BusMasterPort&) = delete;
    virtual ~BusMasterPort();

    void connect(BusTarget* target);
    void disconnect();
    BusTarget* target() const { return target_; }
    bool doReadAccessBound() const { return target_ != nullptr; }

    // Whether the owner answers snoop requests on this port.
    void setSnoopBound(bool bound) { snoop_bound_ = bound; }
    bool snoopBound() const { return snoop_bound_; }

    void setBusMapListener(BusMapListener* l) { listener_ = l; }

    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) {
        return target_ ? target_->doReadAccess(r) : unbound();
    }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) {
        return target_ ? target_->doWriteAccess(r) : unbound();
    }
    Tx_Result read(ReadTransaction t) { return target_ ? target_->read(t) : unbound(); }
    Tx_Result write(WriteTransaction t) { return target_ ? target_->write(t) : unbound(); }
    Tx_Result debugRead(ReadTransaction t) { return target_ ? target_->debugRead(t) : unbound(); }
    Tx_Result debugWrite(WriteTransaction t) { return target_ ? target_->debugWrite(t) : unbound(); }

    // Called from downstream.
    virtual void busMapChanged(uint64_t base, uint64_t size) {
        if (listener_) listener_->busMapChanged(base, size);
    }

private:
    static Tx_Result unbound();

    BusTarget* target_ = nullptr;
    BusMapListener* listener_ = nullptr;
    bool snoop_bound_ = false;
};

} // namespace pv
