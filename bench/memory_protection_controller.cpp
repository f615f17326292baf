// A warm 4-byte read of one page of a RAM device, on the master's cached route: straight
// to the RAM device (the baseline), through a memory protection controller whose page is
// uniform (its route decided once and kept), and through one whose page mixes secure and
// non-secure blocks (each access checked on its own).
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include "bench/warm_read.h"
#include "bus/bus_master.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "platform/memory_protection_controller/memory_protection_controller.h"
#include "platform/ram_device/ram_device.h"
#include "tests/engine/fake_simulation.h"
#include "tests/platform/security_controller_bench.h"

#include <memory>

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

using sectest::start;

enum class Path { Direct, UniformPage, MixedPage };

struct Platform {
    explicit Platform(Path path) {
        pv::BusMapSingleton::instance().forgetTopology();
        ram.reset(benchComponent<Component__RAMDevice>("RAMDevice", "top:sram", &sim, {{"size", "0x100000"}}));
        start(*ram);
        if (path == Path::Direct) {
            cpu.pvbus_m().connectTo(ram->findPort("pvbus"));
        } else {
            mpc.reset(benchComponent<Component__Ostra_MemoryProtectionController>("Ostra_MemoryProtectionController",
                                                                                  "top:mpc", &sim, {}));
            mpc->findPort("pvbus_m")->connectTo(ram->findPort("pvbus"));
            cpu.pvbus_m().connectTo(mpc->findPort("pvbus_s"));
            start(*mpc);
            // Blocks 8-15 of page 0 non-secure: the page is mixed, the secure reads at 0x40 pass.
            if (path == Path::MixedPage) mpc->bank.writeRegister(mpc->bank.indexOf(mpc::kBLK_LUT), 0x0000FF00);
        }
        gen = cpu.createTransactionGenerator();
        gen->setPrivileged(true);
        uint32_t v = 0;
        gen->read32(kAddress, &v);  // the route is built and kept
    }
    static constexpr uint64_t kAddress = 0x40;
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__RAMDevice> ram;
    std::unique_ptr<Component__Ostra_MemoryProtectionController> mpc;
    pv::BusMaster cpu{"top.cpu"};
    pv::TransactionGenerator* gen = nullptr;
};

void readLoop(benchmark::State& state, Path path) {
    Platform p(path);
    warmReadLoop(state, p.gen, Platform::kAddress);
}

void BM_Read4_RamDirect_WarmOnePage(benchmark::State& state) { readLoop(state, Path::Direct); }
void BM_Read4_ThroughMpc_UniformPage_WarmCachedRoute(benchmark::State& state) { readLoop(state, Path::UniformPage); }
void BM_Read4_ThroughMpc_MixedPage_CheckedEachAccess(benchmark::State& state) { readLoop(state, Path::MixedPage); }

BENCHMARK(BM_Read4_RamDirect_WarmOnePage);
BENCHMARK(BM_Read4_ThroughMpc_UniformPage_WarmCachedRoute);
BENCHMARK(BM_Read4_ThroughMpc_MixedPage_CheckedEachAccess);

} // namespace
