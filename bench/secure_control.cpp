// A warm 4-byte read of one SRAM page of a RAM device, on the master's cached route: straight
// to the RAM device (the baseline), through the secure control block's filter on a page its
// SRAM gate holds uniform (the route decided once and kept), and on a page whose lookup-table
// bits mix secure and non-secure blocks (each access checked by the gate on its own).
#include <benchmark/benchmark.h>

#include "bench/filtered_ram.h"
#include "platform/secure_control/secure_control.h"

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

using Path = FilterPath;

void readLoop(benchmark::State& state, Path path) {
    // SRAM, secure alias.
    filteredReadLoop(state, path, 0x30000040, [](FilteredRam& rig, bool mixedPage) {
        auto* scb = rig.joinThrough<Component__Brisa_SecureCtrl>("Brisa_SecureCtrl", "top:scb", "mem_gating_filter_in",
                                                                 "mem_gating_filter_out");
        if (mixedPage) {
            // Table on, blocks 8-15 of page 0 non-secure: the secure reads at 0x40 pass, one by one.
            scb->registerWrite(scb::kSramGate + scb::kGateCTRL, 1);
            scb->registerWrite(scb::kSramGate + scb::kGateBLK_LUT, 0x0000FF00);
        }
    });
}

void BM_Read4_RamDirect_WarmOnePage(benchmark::State& state) { readLoop(state, Path::Direct); }
void BM_Read4_ThroughSecureControl_UniformPage_WarmCachedRoute(benchmark::State& state) {
    readLoop(state, Path::UniformPage);
}
void BM_Read4_ThroughSecureControl_MixedPage_CheckedEachAccess(benchmark::State& state) {
    readLoop(state, Path::MixedPage);
}

BENCHMARK(BM_Read4_RamDirect_WarmOnePage);
BENCHMARK(BM_Read4_ThroughSecureControl_UniformPage_WarmCachedRoute);
BENCHMARK(BM_Read4_ThroughSecureControl_MixedPage_CheckedEachAccess);

} // namespace
