// The Ethernet controller built by its factory name and driven through its bus slave by a test
// bus master, with a 1 MHz clock on its clock input and a probe on its interrupt line.
#pragma once

#include "engine/clock.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "host/smsc91c111/smsc_91c111.h"
#include "tests/common/test_bus.h"
#include "tests/engine/fake_simulation.h"
#include "tests/engine/scheduler_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace smsc_test {

using namespace kestel::smsc;

struct IntrProbe {
    kestel::Signal port;
    std::vector<bool> levels;
    IntrProbe() { port.setValue.bindMember<&IntrProbe::take>(this); }
    void take(kestel::Signal::State s) { levels.push_back(s == kestel::Signal::Set); }
};

inline kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

struct Rig {
    explicit Rig(kestel::Params values = {{"enabled", "true"}}) {
        pv::BusMapSingleton::instance().forgetTopology();
        smsc.reset(static_cast<kestel::SMSC*>(
            kestel::instantiateComponent("SMSC_91C111", "top:smsc", &sim, values)));
        clock.clk_out.connectTo(&div.clk_in);
        div.clk_out.connectTo(smsc->findPort("clock"));
        bus.attach(smsc->findPort("pvbus"));
        smsc->findPort("intr")->connectTo(&intr.port);
        smsc->setDiagnosticSink([this](const std::string& m) { log.push_back(m); });
        control(*smsc).init();
        control(*smsc).reset(0);
    }
    // Runs the simulation for that many controller clock ticks (1 us each).
    void run(uint64_t ticks) {
        kestel::StandaloneScheduler& s = sim.control->scheduler();
        sched_test::FnTimerCallback stop([&s] {
            s.stop();
            return uint64_t{0};
        });
        std::unique_ptr<kestel::v0_scheduler::Timer> at(s.newTimer("stop", &stop));
        at->schedule(ticks * 1000000ull + 1);  // scheduler ticks are picoseconds
        s.go();
    }
    void selectBank(unsigned bank) {
        bus.write(14, bank, 0);
        ASSERT_TRUE(bus.ok);
    }
    static int32_t log2Of(unsigned size) { return size == 4 ? 2 : size == 2 ? 1 : 0; }
    uint32_t rd(unsigned bank, unsigned off, unsigned size = 2) {
        selectBank(bank);
        const uint32_t v = static_cast<uint32_t>(bus.read(off, log2Of(size)));
        EXPECT_TRUE(bus.ok) << "read of bank " << bank << " offset " << off;
        return v;
    }
    void wr(unsigned bank, unsigned off, uint32_t v, unsigned size = 2) {
        selectBank(bank);
        bus.write(off, v, log2Of(size));
        EXPECT_TRUE(bus.ok) << "write of bank " << bank << " offset " << off;
    }
    // A command, then the clock until its busy time is over.
    void command(unsigned code) {
        wr(2, 0, code << 5, 1);
        run(smsc->core().busyTicks() + 1);
    }
    int allocate() {
        command(1);
        const uint32_t a = rd(2, 3, 1);
        return (a & 0x80) ? -1 : int(a);
    }
    // Writes a frame as a guest driver lays it out: status, byte count, data, control byte.
    void writePacket(unsigned pnr, const std::vector<uint8_t>& frame, int countOverride = -1) {
        wr(2, 2, pnr, 1);
        wr(2, 6, 0x4000);  // transmit area, auto-increment
        const uint32_t n = uint32_t(frame.size());
        const uint32_t count = countOverride >= 0 ? uint32_t(countOverride) : ((n + 6) & ~1u);
        wr(2, 8, count << 16, 4);
        for (uint8_t b : frame) wr(2, 8, b, 1);
        if (n & 1) wr(2, 8, 0x20, 1); else wr(2, 8, 0x0000, 2);
    }
    std::vector<uint8_t> readRxHead(uint16_t& status) {
        wr(2, 6, 0xC000);  // receive area, auto-increment
        status = uint16_t(rd(2, 8, 2));
        const uint32_t count = rd(2, 8, 2);
        std::vector<uint8_t> bytes;
        for (uint32_t i = 4; i < count; ++i) bytes.push_back(uint8_t(rd(2, 8, 1)));
        return bytes;
    }
    // Receive-FIFO head packet number (0x80: empty).
    uint32_t rxHead() { return rd(2, 4) >> 8; }

    kestel::FakeSimulation sim;
    kestel::MasterClock clock{"top:clock", &sim};
    kestel::ClockDivider div{"top:div", &sim, 1000000, 1};  // 1 MHz
    vp_test::TestBus bus;
    std::unique_ptr<kestel::SMSC> smsc;
    IntrProbe intr;
    std::vector<std::string> log;
};

inline std::vector<uint8_t> frameOf(size_t n) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = uint8_t(i * 7 + 1);
    return f;
}

}  // namespace smsc_test
