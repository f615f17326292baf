#include "platform/system_unit/system_unit.h"

#include <cstring>

namespace Tolv_Brisa_Orvel_Q5_NMS::system_unit {

namespace {

bool fits(const pv::TransactionPayload* p, uint64_t address, int32_t widest) {
    return p != nullptr && p->data != nullptr && p->log2_beat_size >= 0 && p->log2_beat_size <= widest &&
           address % p->beatBytes() == 0;
}

} // namespace

bool readFits(const pv::ReadTransaction& t) { return fits(t.payload, t.address, 2); }

bool writeFits(const pv::WriteTransaction& t) {
    return fits(t.payload, t.address, 2) && t.payload->log2_beat_size == 2;
}


} // namespace Tolv_Brisa_Orvel_Q5_NMS::system_unit
