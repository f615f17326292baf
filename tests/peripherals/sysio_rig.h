// Test bench pieces for the board's I/O devices: a bus master with one-access helpers, probes
// that record what output lines and value ports were driven, and running simulated time.
#pragma once

#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "tests/engine/fake_simulation.h"
#include "tests/engine/scheduler_fixtures.h"
#include "tests/common/map_serializer.h"
#include "tests/common/test_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sysio {

inline kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

// Every state a line was driven with, in order.
struct SignalProbe {
    kestel::Signal port;
    std::vector<kestel::Signal::State> seen;
    SignalProbe() { port.setValue.bindMember<&SignalProbe::take>(this); }
    void take(kestel::Signal::State s) { seen.push_back(s); }
    bool set() const { return !seen.empty() && seen.back() == kestel::Signal::Set; }
    void attach(kestel::ComponentBase& c, const char* name) { c.findPort(name)->connectTo(&port); }
};

// Every value a value port was given, in order.
struct ValueProbe {
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value port;
    std::vector<uint32_t> seen;
    ValueProbe() { port.setValue.bindMember<&ValueProbe::take>(this); }
    void take(uint32_t v) { seen.push_back(v); }
    void attach(kestel::ComponentBase& c, const char* name) { c.findPort(name)->connectTo(&port); }
};

// The texts of the messages a component sends through its control port.
struct MessageCatcher : kestel::KestelControlProtocol {
    std::vector<std::string> texts;
    MessageCatcher() { message.bindMember<&MessageCatcher::onMessage>(this); }
    void onMessage(const std::string& text, int32_t) { texts.push_back(text); }
};

// A bus master on a device's bus port.
struct Bus : vp_test::TestBus {
    void attach(kestel::ComponentBase& c, const char* port) { TestBus::attach(c.findPort(port)); }
};

// One bus access of a script and what it must give.
struct Access {
    const char* what;
    bool write;
    uint32_t offset;
    int32_t log2;
    uint64_t value;  // written, or expected from a read
    bool ok = true;
};

inline void run(Bus& bus, const std::vector<Access>& script) {
    for (const Access& a : script) {
        SCOPED_TRACE(a.what);
        if (a.write) {
            bus.write(a.offset, a.value, a.log2);
            EXPECT_EQ(bus.ok, a.ok);
        } else {
            const uint64_t got = bus.read(a.offset, a.log2);
            EXPECT_EQ(bus.ok, a.ok);
            if (a.ok) {
                EXPECT_EQ(got, a.value);
            }
        }
    }
}

// A component's checkpoint state, saved and restored through its control port.
struct Checkpoint {
    void save(kestel::ComponentBase& c) {
        map.writing = true;
        control(c).serializeState("state", &map);
    }
    void restore(kestel::ComponentBase& c) {
        map.writing = false;
        control(c).serializeState("state", &map);
    }
    vp_test::MapSerializer map;
};

// Runs the simulation for the given simulated time (scheduler ticks are picoseconds).
inline void runFor(kestel::FakeSimulation& sim, uint64_t picoseconds) {
    kestel::StandaloneScheduler& scheduler = sim.control->scheduler();
    sched_test::FnTimerCallback stop([&] {
        scheduler.stop();
        return uint64_t{0};
    });
    std::unique_ptr<kestel::v0_scheduler::Timer> at(scheduler.newTimer("stop", &stop));
    at->schedule(picoseconds);
    scheduler.go();
}

// Standard output held for a test, released even when an assertion returns early; failure
// reports made while it was held go to standard error.
struct CapturedStdout {
    CapturedStdout() { testing::internal::CaptureStdout(); }
    ~CapturedStdout() {
        if (!taken) text();
    }
    std::string text() {
        taken = true;
        std::string t = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure()) std::fputs(t.c_str(), stderr);
        return t;
    }
    bool taken = false;
};

inline uint64_t now(kestel::FakeSimulation& sim) { return sim.control->scheduler().currentTime(); }

// A clock of the given rate in Hz.
struct Clock {
    Clock(kestel::FakeSimulation& sim, uint64_t hz) : master("top:clock", &sim), div("top:div", &sim, hz, 1) {
        master.clk_out.connectTo(&div.clk_in);
    }
    void attach(kestel::ComponentBase& c, const char* port) { div.clk_out.connectTo(c.findPort(port)); }
    kestel::MasterClock master;
    kestel::ClockDivider div;
};

} // namespace sysio
