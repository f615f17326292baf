// The bench the counting devices share: a 1 MHz clock, signal probes that record when each
// level arrived, a bus master and a way to run simulated time up to a given clock tick.
#pragma once

#include "bus/bus_master.h"
#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "protocols/signal.h"
#include "tests/common/test_bus.h"
#include "tests/engine/clock_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace counting_test {

using kestel::Signal;

constexpr uint64_t kUs = 1000000;  // scheduler ticks (ps) per tick of the 1 MHz clock

inline kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

// A signal input that records every level with the clock tick it arrived at.
struct Probe {
    struct Edge {
        uint64_t tick;
        Signal::State state;
        bool operator==(const Edge&) const = default;
    };
    Signal port;
    std::vector<Edge> seen;
    kestel::StandaloneScheduler* scheduler = nullptr;
    Probe() { port.setValue.bindMember<&Probe::take>(this); }
    void take(Signal::State s) { seen.push_back({scheduler ? scheduler->currentTime() / kUs : 0, s}); }
    bool high() const { return !seen.empty() && seen.back().state == Signal::Set; }
    std::vector<uint64_t> setTicks() const {
        std::vector<uint64_t> out;
        for (const Edge& e : seen)
            if (e.state == Signal::Set) out.push_back(e.tick);
        return out;
    }
};

struct ClockBench {
    kestel::FakeSimulation sim;
    kestel::StandaloneScheduler& scheduler = sim.control->scheduler();
    kestel::MasterClock master{"top:master", &sim};
    kestel::ClockDivider div{"top:div", &sim, 1000000, 1};  // 1 MHz

    ClockBench() { master.clk_out.connectTo(&div.clk_in); }

    uint64_t now() const { return scheduler.currentTime() / kUs; }
    // Runs simulated time up to the microsecond (a tick of the 1 MHz clock), or until nothing is
    // left to run.
    void runTo(uint64_t tick) {
        const uint64_t at = tick * kUs;
        if (at < scheduler.currentTime()) return;
        clock_test::At stop(scheduler, at - scheduler.currentTime(), [this] { scheduler.stop(); });
        scheduler.go();
    }
    void attach(Probe& p, kestel::ComponentBase& c, const char* port) {
        p.scheduler = &scheduler;
        c.findPort(port)->connectTo(&p.port);
    }
    // Starts a device as the engine does: init, then a hard reset.
    static void start(kestel::ComponentBase& c) {
        control(c).configure({});
        control(c).init();
        control(c).reset(0);
    }
};

// A bus master on a device's window: accesses of 1 << log2 bytes; ok says whether the bus
// answered OK.
struct BusProbe : vp_test::OneAccess {
    pv::BusMaster master{"top.cpu"};

    void connect(kestel::ComponentBase& c, const char* port) {
        pv::BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(c.findPort(port));
        gen = master.createTransactionGenerator();
    }
};

// One bus step of a register script: a read expecting a value, or a write; ok is the
// expected response.
struct BusStep {
    const char* what;
    bool write;
    uint32_t offset;
    int32_t log2;
    uint64_t value;
    bool ok = true;
};

inline void runScript(BusProbe& bus, const std::vector<BusStep>& script) {
    for (const BusStep& s : script) {
        SCOPED_TRACE(s.what);
        if (s.write) {
            bus.write(s.offset, s.value, s.log2);
            EXPECT_EQ(bus.ok, s.ok);
        } else {
            const uint64_t got = bus.read(s.offset, s.log2);
            EXPECT_EQ(bus.ok, s.ok);
            if (s.ok) {
                EXPECT_EQ(got, s.value) << std::hex << "at 0x" << s.offset;
            }
        }
    }
}

template <class T>
std::unique_ptr<T> build(const char* type, const char* name, kestel::SimulationContext* sim,
                         const kestel::Params& values = {}) {
    return std::unique_ptr<T>(static_cast<T*>(kestel::instantiateComponent(type, name, sim, values)));
}

} // namespace counting_test
