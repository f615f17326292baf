#include "bus/bus_port.h"

#include <cstdio>

namespace pv {

BusTarget::~BusTarget() {
    // Leave no connected master pointing at a destroyed node.
    while (!upstream_.empty()) upstream_.back()->disconnect();
}

namespace {
Tx_Result undefinedBehaviour() {
    std::fputs("*** Call to undefined behaviour:\n", stderr);
    return Tx_Result();
}
} // namespace

Tx_Result BusTarget::read(ReadTransaction) { return undefinedBehaviour(); }
Tx_Result BusTarget::write(WriteTransaction) { return undefinedBehaviour(); }
Tx_Result BusTarget::debugRead(ReadTransaction) { return undefinedBehaviour(); }
Tx_Result BusTarget::debugWrite(WriteTransaction) { return undefinedBehaviour(); }

void BusTarget::announceBusMapChanged(uint64_t base, uint64_t size) {
    for (std::size_t i = 0; i < upstream_.size(); ++i) upstream_[i]->busMapChanged(base, size);
}

BusMapListener::~BusMapListener() = default;

BusMasterPort::~BusMasterPort() { disconnect(); }

void BusMasterPort::connect(BusTarget* target) {
    disconnect();
    target_ = target;
    if (target_) target_->upstream_.push_back(this);
}

void BusMasterPort::disconnect() {
    if (!target_) return;
    target_->upstream_.remove(this);
    target_ = nullptr;
}

Tx_Result BusMasterPort::unbound() { return undefinedBehaviour(); }

} // namespace pv
