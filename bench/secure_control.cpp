// A warm 4-byte read of one SRAM page of a RAM device, on the master's cached route: straight
// to the RAM device (the baseline), through the secure control block's filter on a page its
// SRAM gate holds uniform (the route decided once and kept), and on a page whose lookup-table
// bits mix secure and non-secure blocks (each access checked by the gate on its own).
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include "bench/warm_read.h"
#include "bus/bus_master.h"
#include "platform/ram_device/ram_device.h"
#include "platform/secure_control/secure_control.h"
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
            scb.reset(benchComponent<Component__Brisa_SecureCtrl>("Brisa_SecureCtrl", "top:scb", &sim, {}));
            scb->findPort("mem_gating_filter_out")->connectTo(ram->findPort("pvbus"));
            cpu.pvbus_m().connectTo(scb->findPort("mem_gating_filter_in"));
            start(*scb);
            if (path == Path::MixedPage) {
                // Table on, blocks 8-15 of page 0 non-secure: the secure reads at 0x40 pass, one by one.
                scb->registerWrite(scb::kSramGate + scb::kGateCTRL, 1);
                scb->registerWrite(scb::kSramGate + scb::kGateBLK_LUT, 0x0000FF00);
            }
        }
        gen = cpu.createTransactionGenerator();
        gen->setPrivileged(true);
        uint32_t v = 0;
        gen->read32(kAddress, &v);  // the route is built and kept
    }
    static constexpr uint64_t kAddress = 0x30000040;  // SRAM, secure alias
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__RAMDevice> ram;
    std::unique_ptr<Component__Brisa_SecureCtrl> scb;
    pv::BusMaster cpu{"top.cpu"};
    pv::TransactionGenerator* gen = nullptr;
};

void readLoop(benchmark::State& state, Path path) {
    Platform p(path);
    warmReadLoop(state, p.gen, Platform::kAddress);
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
