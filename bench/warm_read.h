#pragma once
// The loop of a warm 4-byte read benchmark: one address read again and again on the route the
// generator keeps, with the allocations per read.
#include "bench/allocation_counter.h"
#include "bus/bus_master.h"

#include <cstdint>

inline void warmReadLoop(benchmark::State& state, pv::TransactionGenerator* gen, uint64_t address) {
    uint32_t v = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        if (!gen->read32(address, &v)) state.SkipWithError("read refused");
        benchmark::DoNotOptimize(v);
    }
    reportAllocations(state, before);
}
