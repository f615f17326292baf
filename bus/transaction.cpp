#include "bus/transaction.h"

#include <cstring>

namespace pv {

UserPayloadBase::~UserPayloadBase() = default;

Tx_Result ReadTransaction::store(uint64_t value, unsigned slaveBytes) const {
    TransactionPayload& p = *payload;
    if (p.log2_beat_size < 0 || !p.data) return Tx_Result(tx::Success);
    unsigned want = 1u << p.log2_beat_size;
    if (want == slaveBytes) {
        std::memcpy(p.data, &value, slaveBytes); // host and bus byte order are both little-endian
        return Tx_Result(tx::Success);
    }
    // Lay the value out little-endian and take the beat from the address's
    // offset within the slave word; bytes beyond the value read as zero.
    uint8_t scratch[32] = {};
    std::memcpy(scratch, &value, slaveBytes);
    unsigned offset = static_cast<unsigned>(address % slaveBytes);
    if (want > sizeof scratch - offset) want = sizeof scratch - offset;
    std::memcpy(p.data, scratch + offset, want);
    return Tx_Result(tx::Success);
}

} // namespace pv
