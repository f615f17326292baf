// A bus master on a device's bus port, with one-access helpers for tests.
#pragma once

#include "bus/bus_master.h"

#include <cstdint>
#include <cstring>

namespace vp_test {

// One access of 1 << log2 bytes through gen; ok tells whether the bus answered OK. Bytes the
// bus leaves unfilled read 0xEE.
struct OneAccess {
    uint64_t read(uint64_t address, int32_t log2 = 2, bool debug = false) {
        uint8_t b[8];
        std::memset(b, 0xEE, sizeof b);
        ok = gen->read(address, log2, b, debug, nullptr);
        uint64_t v = 0;
        std::memcpy(&v, b, std::size_t{1} << log2);
        return v;
    }
    bool write(uint64_t address, uint64_t v, int32_t log2 = 2, bool debug = false) {
        ok = gen->write(address, log2, reinterpret_cast<const uint8_t*>(&v), debug, nullptr);
        return ok;
    }
    pv::TransactionGenerator* gen = nullptr;
    bool ok = false;
};

struct TestBus : OneAccess {
    TestBus() { pv::BusMapSingleton::instance().forgetTopology(); }
    void attach(kestel::Port* port) {
        master.pvbus_m().connectTo(port);
        gen = master.createTransactionGenerator();
    }
    pv::BusMaster master{"top.cpu"};
};

} // namespace vp_test
