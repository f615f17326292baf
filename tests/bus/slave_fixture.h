/*
 * Builds a small bus in which a master's transactions go through a slave and either end in the
 * slave's own memory or carry on to a recording device. Tests drive it through the helpers of
 * `Rig`, which leave the outcome of a read in `last_ok`, and then inspect what `TestDevice` and
 * `Revokes` noted. Memory has to be asked for with `ram()` or `setAccess` before an access can be
 * served from pages.
 */
#pragma once
// A bus master wired to a bus slave whose device port reaches a small
// register device, with a context so the slave's trace sources exist.

#include <cstring>
#include <vector>

#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "framework/simulation_context.h"

namespace slavetest {

using namespace pv;

struct NullContext : kestel::SimulationContext {
    kestel::SimulationEngine* getSimulationEngine() override { return nullptr; }
    veyapi::CAInterface* getGlobalInterface() override { return nullptr; }
};

// Answers reads with a fixed word and records every call.
struct TestDevice {
    // The port keeps `this` in its four callbacks, so a copied or moved device would still call
    // the old object.
    TestDevice() {
        port.read.bindMember<&TestDevice::read>(this);
        port.write.bindMember<&TestDevice::write>(this);
        port.debugRead.bindMember<&TestDevice::debugRead>(this);
        port.debugWrite.bindMember<&TestDevice::debugWrite>(this);
    }
    Device port;
    uint32_t value = 0xC0FFEE11;
    std::vector<uint64_t> reads, writes, debugReads;
    std::vector<int32_t> read_sizes;
    uint64_t last_written = 0;
    // Optional hooks that run inside a call, after it is recorded and before it is answered, so a
    // test can act while the transaction is in flight.
    std::function<void()> during, duringWrite;
    uint32_t refuse = 0; // non-zero: the response of every read and write, with no data

    Tx_Result read(ReadTransaction t) {
        reads.push_back(t.address);
        read_sizes.push_back(t.payload->log2_beat_size);
        if (during) during();
        if (refuse) return Tx_Result(refuse);
        return t.storeTransactionData32(value);
    }
    // Keeps at most the first 8 bytes of the beat. Clearing `last_written` first leaves zeros
    // above a narrower write instead of remains of the previous one. A refused write is recorded
    // as well.
    Tx_Result write(WriteTransaction t) {
        writes.push_back(t.address);
        last_written = 0;
        std::memcpy(&last_written, t.payload->data, std::min<uint32_t>(8, t.payload->beatBytes()));
        if (duringWrite) duringWrite();
        return Tx_Result(refuse ? refuse : tx::Success);
    }
    // Debug accesses ignore `refuse` and run no hooks.
    Tx_Result debugRead(ReadTransaction t) {
        debugReads.push_back(t.address);
        return t.storeTransactionData32(value);
    }
    Tx_Result debugWrite(WriteTransaction) { return Tx_Result(tx::Success); }
};

struct Revokes : BusMasterObserver {
    // Both ends are inclusive, as `covers` tests them: 0x1000 to 0x1FFF covers 0x1FFF but not
    // 0x2000.
    struct Range {
        uint64_t low, high;
    };
    std::vector<Range> ranges;
    void revoke(uint64_t low, uint64_t high) override {
        // An empty range, with low above high, revokes nothing and is dropped.
        if (low <= high) ranges.push_back({low, high});
    }
    void deadlock(bool, bool, bool) override {}
    bool covers(uint64_t a) const {
        for (auto& r : ranges)
            if (r.low <= a && a <= r.high) return true;
        return false;
    }
};

struct Rig {
    explicit Rig(uint64_t size = 0x10000, int32_t widthCode = 3)
        : master("top.cpu.pvbusmaster"), slave("top.ram", &context, size, widthCode) {
        // The bus map is one object for the whole process, so it is reset before this rig's ports
        // are connected.
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&slave.pvbus_s());
        slave.device().connectTo(&device.port);
        gen = master.createTransactionGenerator();
        rc = master.createRandomContextTransactionGenerator();
        gen->setBusMasterObserver(&revokes);
    }
    void ram() { slave.setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY); }
    // Size code 3 means 8 bytes, the log2 of the beat size. The buffer starts as zeros, and
    // callers look at `last_ok` to tell a failure from a stored zero.
    uint64_t read64(uint64_t a) {
        uint8_t b[8] = {};
        last_ok = gen->read(a, 3, b, false, nullptr);
        uint64_t v;
        std::memcpy(&v, b, 8);
        return v;
    }
    uint32_t read32(uint64_t a) {
        uint32_t v = 0;
        last_ok = gen->read32(a, &v);
        return v;
    }
    bool write32(uint64_t a, uint32_t v) { return gen->write32(a, v); }
    bool write64(uint64_t a, uint64_t v) { return gen->write(a, 3, reinterpret_cast<uint8_t*>(&v), false, nullptr); }
    // Uses the generator's current attributes, so earlier calls such as `setNonSecure` apply. The
    // result is only the grant; test it with `valid()`.
    MemoryRegionGrant probe(uint64_t a, bool isWrite = false) {
        MemoryRegionGrant g;
        gen->probe(isWrite, static_cast<TransactionGeneratorImpl*>(gen)->attributes(), nullptr, a, &g);
        return g;
    }

    // Declared ahead of `slave`, whose constructor is given its address.
    NullContext context;
    Revokes revokes; // outlives the routes that report to it
    BusMaster master;
    BusSlave slave;
    TestDevice device;
    TransactionGenerator* gen;
    RandomContextTransactionGenerator* rc;
    bool last_ok = false;
};

} // namespace slavetest
