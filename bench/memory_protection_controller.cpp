// A warm 4-byte read of one page of a RAM device, on the master's cached route: straight
// to the RAM device (the baseline), through a memory protection controller whose page is
// uniform (its route decided once and kept), and through one whose page mixes secure and
// non-secure blocks (each access checked on its own).
#include <benchmark/benchmark.h>

#include "bench/filtered_ram.h"
#include "bench/warm_read.h"
#include "platform/memory_protection_controller/memory_protection_controller.h"

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

enum class Path { Direct, UniformPage, MixedPage };

struct Platform {
    explicit Platform(Path path) {
        if (path == Path::Direct) {
            rig.joinStraight();
        } else {
            auto* mpc = rig.joinThrough<Component__Ostra_MemoryProtectionController>(
                "Ostra_MemoryProtectionController", "top:mpc", "pvbus_s", "pvbus_m");
            // Blocks 8-15 of page 0 non-secure: the page is mixed, the secure reads at 0x40 pass.
            if (path == Path::MixedPage) mpc->bank.writeRegister(mpc->bank.indexOf(mpc::kBLK_LUT), 0x0000FF00);
        }
        rig.openRoute(kAddress);
    }
    static constexpr uint64_t kAddress = 0x40;
    FilteredRam rig;
};

void readLoop(benchmark::State& state, Path path) {
    Platform p(path);
    warmReadLoop(state, p.rig.gen, Platform::kAddress);
}

void BM_Read4_RamDirect_WarmOnePage(benchmark::State& state) { readLoop(state, Path::Direct); }
void BM_Read4_ThroughMpc_UniformPage_WarmCachedRoute(benchmark::State& state) { readLoop(state, Path::UniformPage); }
void BM_Read4_ThroughMpc_MixedPage_CheckedEachAccess(benchmark::State& state) { readLoop(state, Path::MixedPage); }

BENCHMARK(BM_Read4_RamDirect_WarmOnePage);
BENCHMARK(BM_Read4_ThroughMpc_UniformPage_WarmCachedRoute);
BENCHMARK(BM_Read4_ThroughMpc_MixedPage_CheckedEachAccess);

} // namespace
