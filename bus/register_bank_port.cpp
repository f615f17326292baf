/*
 * Answers the reads and writes of a device port from a register bank, or as an empty window. The
 * bound functions get the bank as their context pointer, so the bank must stay in place while the
 * port can be called. They pass the access to readBank or writeBank, and answer() turns the bank's
 * result into a bus result. serveDirectReads also opens the bank's storage to the slave, so that
 * reads there need not take this path.
 */
#include "bus/register_bank_port.h"

#include <cstring>

namespace pv {

namespace {

// An unmapped offset counts as success unless the bank asks for aborts. Results other than Ok and
// Unmapped become errors.
Tx_Result answer(kestel::BankResult r, const kestel::RegisterBankCore& bank) {
    if (r == kestel::BankResult::Ok) return Tx_Result(tx::Success);
    if (r == kestel::BankResult::Unmapped && !bank.options().abortUnmapped) return Tx_Result(tx::Success);
    return Tx_Result(tx::Error);
}

template <bool Debug>
Tx_Result readFrom(void* context, ReadTransaction t) {
    return readBank(*static_cast<kestel::RegisterBankCore*>(context), t, Debug);
}

Tx_Result writeTo(void* context, WriteTransaction t) {
    return writeBank(*static_cast<kestel::RegisterBankCore*>(context), t);
}

Tx_Result zerosFor(void*, ReadTransaction t) { return readZeros(t); }
Tx_Result dropFor(void*, WriteTransaction t) { return ignoreWrite(t); }

} // namespace

Tx_Result readBank(kestel::RegisterBankCore& bank, const ReadTransaction& t, bool debug) {
    TransactionPayload& p = *t.payload;
    // Without a valid beat size or a buffer the access succeeds and the bank is not called, so a
    // register's read effects do not occur.
    if (p.log2_beat_size < 0 || p.data == nullptr) return Tx_Result(tx::Success);
    const unsigned bytes = p.beatBytes();
    kestel::BankResult r;
    if (bytes == 4) {  // a plain word register is a table look-up, for debug reads too
        const uint32_t word = bank.read32(t.address, r, debug);
        std::memcpy(p.data, &word, 4);
        return answer(r, bank);
    }
    uint64_t data = 0;
    r = debug ? bank.debugRead(t.address, bytes, data) : bank.read(t.address, bytes, data);
    // A beat wider than the value gets zeros above it, so every byte reported is filled.
    std::memset(p.data, 0, bytes);
    // A 16-byte beat gets the 8 bytes of data and keeps 8 zeros above them; a 2-byte beat takes
    // just the first two bytes.
    std::memcpy(p.data, &data, bytes < sizeof data ? bytes : sizeof data);
    return answer(r, bank);
}

Tx_Result writeBank(kestel::RegisterBankCore& bank, const WriteTransaction& t) {
    TransactionPayload& p = *t.payload;
    if (p.log2_beat_size < 0 || p.data == nullptr) return Tx_Result(tx::Success);
    const unsigned bytes = p.beatBytes();
    // Must come before the copy, which would otherwise run past the end of data.
    if (bytes > sizeof(uint64_t)) return Tx_Result(tx::Error);
    // Starts at zero so that a narrow write leaves no stray bits: a 2-byte write sets two bytes
    // and the other six stay zero.
    uint64_t data = 0;
    std::memcpy(&data, p.data, bytes);  // never past the bytes the access carries
    return answer(bank.write(t.address, bytes, data), bank);
}

void bindRegisterBank(Device& port, kestel::RegisterBankCore& bank) {
    port.read.bind(&bank, &readFrom<false>);
    port.debugRead.bind(&bank, &readFrom<true>);
    port.write.bind(&bank, &writeTo);
    // Debug writes share the function of plain writes, so the bank cannot tell them apart.
    port.debugWrite.bind(&bank, &writeTo);
}

void zeroBeat(const ReadTransaction& t) {
    TransactionPayload& p = *t.payload;
    if (p.log2_beat_size >= 0 && p.data != nullptr) std::memset(p.data, 0, p.beatBytes());
}

Tx_Result readZeros(const ReadTransaction& t) {
    zeroBeat(t);
    return Tx_Result(tx::Success);
}

void bindEmptyWindow(Device& port) {
    port.read.bind(nullptr, &zerosFor);
    port.debugRead.bind(nullptr, &zerosFor);
    port.write.bind(nullptr, &dropFor);
    port.debugWrite.bind(nullptr, &dropFor);
}

void serveDirectReads(kestel::ComponentBase* busslave, const kestel::RegisterBankCore& bank) {
    // The cast gives null both for a null busslave and for a component of another type.
    auto* slave = dynamic_cast<BusSlave*>(busslave);
    if (slave == nullptr || !bank.options().directReads) return;
    for (const kestel::RegisterBankCore::Range& r : bank.plainRanges()) {
        // A slave size of 0 sets no limit, so no range is skipped then.
        if (slave->size() != 0 && r.top > slave->size()) continue;  // outside the window: the device path answers
        // The storage is indexed by bank offset, so the range's base serves as bus offset and
        // storage offset alike.
        slave->provideReadStorage(r.base, r.top, bank.storage() + r.base);
        slave->setAccess(r.base, r.top, ACCESSTYPE_READ, ACCESSMODE_MEMORY);
    }
}

std::unique_ptr<BusSlave> attachBusSlave(TableComponent& owner, Device& device, uint64_t size, const char* port) {
    kestel::Params values;
    values.set("size", size);
    std::unique_ptr<BusSlave> slave =
        BusSlaveFactory::instantiate(owner.instancePath() + ":slave", owner.simulationContext(), values);
    slave->device().connectTo(&device);
    // The published pointer points into the slave, so the returned object must live as long as the
    // port is in use.
    owner.publishPeerPort(port, &slave->pvbus_s());
    return slave;
}

} // namespace pv
