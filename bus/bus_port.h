#pragma once
// The port of the bus protocol ("Veyra::pv.PVBus"). Masters call the slave
// behaviours (accesses, downstream DVM discovery); slaves call the master
// behaviours (bus-map changes, snoops, upstream DVM discovery) back upstream.

#include <cstdint>

#include "bus/transaction.h"
#include "framework/port.h"

namespace DVM {
class DownstreamVisitor;
class UpstreamVisitor;
} // namespace DVM
namespace ACE {
class SnoopRequest;
} // namespace ACE

namespace pv {

class Bus : public kestel::Port {
public:
    Bus();

    kestel::SlaveConnector<Tx_Result(ReadTransaction)> read;
    kestel::SlaveConnector<Tx_Result(WriteTransaction)> write;
    kestel::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    kestel::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    kestel::MasterConnector<void(uint64_t, uint64_t)> busMapChanged;
    kestel::SlaveConnector<void(DVM::DownstreamVisitor*)> discoverDownstreamChildDVMNodes;
    kestel::MasterConnector<void(DVM::UpstreamVisitor*)> discoverUpstreamParentDVMNodes;
    kestel::MasterConnector<void(ACE::SnoopRequest*)> aceSnoopRequest;
    kestel::MasterConnector<void(ACE::SnoopRequest*)> debugACESnoopRequest;
    kestel::SlaveConnector<Tx_Result(DownstreamRequest<AccessRead>*)> doReadAccess;
    kestel::SlaveConnector<Tx_Result(DownstreamRequest<AccessWrite>*)> doWriteAccess;

    // Announces upstream that the mapping of [base, base + size - 1] changed,
    // when anything upstream listens.
    void announceBusMapChanged(uint64_t base, uint64_t size) {
        if (!busMapChanged.isUnbound()) busMapChanged(base, size);
    }
};

// Typed access to the two access behaviours of a bus port.
inline Tx_Result doAccess(Bus& port, DownstreamRequest<AccessRead>* r) { return port.doReadAccess(r); }
inline Tx_Result doAccess(Bus& port, DownstreamRequest<AccessWrite>* r) { return port.doWriteAccess(r); }

} // namespace pv
