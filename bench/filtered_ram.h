#pragma once
// A warm 4-byte read benchmark's platform: a bus master and a 1 MiB RAM device, joined straight
// (the baseline) or through one filter component between them, with the master's route to the
// read address built once and kept.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"
#include "bench/warm_read.h"
#include "bus/bus_master.h"
#include "platform/ram_device/ram_device.h"
#include "tests/engine/fake_simulation.h"
#include "tests/platform/security_controller_bench.h"

#include <cstdint>
#include <memory>

struct FilteredRam {
    FilteredRam() {
        pv::BusMapSingleton::instance().forgetTopology();
        ram.reset(benchComponent<Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice>("RAMDevice", "top:sram", &sim,
                                                                                 {{"size", "0x100000"}}));
        sectest::start(*ram);
    }
    void joinStraight() { cpu.pvbus_m().connectTo(ram->findPort("pvbus")); }
    // Builds the filter by its type name, puts it between the master (at port in) and the RAM
    // (at port out) and starts it.
    template <class F>
    F* joinThrough(const char* type, const char* name, const char* in, const char* out) {
        F* typed = benchComponent<F>(type, name, &sim, {});
        filter.reset(typed);
        filter->findPort(out)->connectTo(ram->findPort("pvbus"));
        cpu.pvbus_m().connectTo(filter->findPort(in));
        sectest::start(*filter);
        return typed;
    }
    // Secure and privileged reads; the first one builds the route the others keep.
    void openRoute(uint64_t address) {
        gen = cpu.createTransactionGenerator();
        gen->setPrivileged(true);
        uint32_t v = 0;
        gen->read32(address, &v);
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice> ram;
    std::unique_ptr<kestel::ComponentBase> filter;
    pv::BusMaster cpu{"top.cpu"};
    pv::TransactionGenerator* gen = nullptr;
};

// The three reads such a benchmark compares: straight to the RAM (the baseline), through the
// filter on a page whose route it decides once, and on a page it checks access by access.
enum class FilterPath { Direct, UniformPage, MixedPage };

// Runs the warm read at address on the path; joinFilter(rig, mixedPage) puts the filter between
// the master and the RAM and configures the page.
template <class JoinFilter>
void filteredReadLoop(benchmark::State& state, FilterPath path, uint64_t address, JoinFilter joinFilter) {
    FilteredRam rig;
    if (path == FilterPath::Direct)
        rig.joinStraight();
    else
        joinFilter(rig, path == FilterPath::MixedPage);
    rig.openRoute(address);
    warmReadLoop(state, rig.gen, address);
}
