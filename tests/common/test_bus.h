// A bus master on a device's bus port, with one-access helpers for tests.
#pragma once

#include "bus/bus_master.h"

#include <cstdint>
#include <cstring>

namespace vp_test {

struct TestBus {
    TestBus() { pv::BusMapSingleton::instance().forgetTopology(); }
    void attach(kestel::Port* port) {
        master.pvbus_m().connectTo(port);
        gen = master.createTransactionGenerator();
    }
    // One access of 1 << log2 bytes; ok tells whether the bus answered OK.
    uint64_t read(uint32_t offset, int32_t log2 = 2, bool debug = false) {
        uint8_t b[8];
        std::memset(b, 0xEE, sizeof b);
        ok = gen->read(offset, log2, b, debug, nullptr);
        uint64_t v = 0;
        std::memcpy(&v, b, std::size_t{1} << log2);
        return v;
    }
    void write(uint32_t offset, uint64_t v, int32_t log2 = 2, bool debug = false) {
        ok = gen->write(offset, log2, reinterpret_cast<const uint8_t*>(&v), debug, nullptr);
    }
    pv::BusMaster master{"top.cpu"};
    pv::TransactionGenerator* gen = nullptr;
    bool ok = false;
};

} // namespace vp_test
