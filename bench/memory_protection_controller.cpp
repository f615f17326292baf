// A warm 4-byte read of one page of a RAM device, on the master's cached route: straight
// to the RAM device (the baseline), through a memory protection controller whose page is
// uniform (its route decided once and kept), and through one whose page mixes secure and
// non-secure blocks (each access checked on its own).
#include <benchmark/benchmark.h>

#include "bench/filtered_ram.h"
#include "platform/memory_protection_controller/memory_protection_controller.h"

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

using Path = FilterPath;

void readLoop(benchmark::State& state, Path path) {
    filteredReadLoop(state, path, 0x40, [](FilteredRam& rig, bool mixedPage) {
        auto* mpc = rig.joinThrough<Component__Ostra_MemoryProtectionController>("Ostra_MemoryProtectionController",
                                                                                 "top:mpc", "pvbus_s", "pvbus_m");
        // Blocks 8-15 of page 0 non-secure: the page is mixed, the secure reads at 0x40 pass.
        if (mixedPage) mpc->bank.writeRegister(mpc->bank.indexOf(mpc::kBLK_LUT), 0x0000FF00);
    });
}

void BM_Read4_RamDirect_WarmOnePage(benchmark::State& state) { readLoop(state, Path::Direct); }
void BM_Read4_ThroughMpc_UniformPage_WarmCachedRoute(benchmark::State& state) { readLoop(state, Path::UniformPage); }
void BM_Read4_ThroughMpc_MixedPage_CheckedEachAccess(benchmark::State& state) { readLoop(state, Path::MixedPage); }

BENCHMARK(BM_Read4_RamDirect_WarmOnePage);
BENCHMARK(BM_Read4_ThroughMpc_UniformPage_WarmCachedRoute);
BENCHMARK(BM_Read4_ThroughMpc_MixedPage_CheckedEachAccess);

} // namespace
