// The secure subsystem's signal and power wiring: each interrupt source reaches the processor
// lines of its platform type, inputs with two drivers see their OR, the pass-through ports
// join their children, the power network's edges, and a watchdog reset that resets the block
// that raised it.
#include "platform/access_control_gate/access_control_gate.h"
#include "platform/crb410/crb410.h"
#include "platform/pdcm/pdcm.h"
#include "platform/ppu/ppuv0.h"
#include "security_controller_bench.h"

#include "bus/bus_node.h"
#include "engine/clock.h"
#include "peripherals/watchdog/drevik_watchdog.h"
#include "tests/engine/clock_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

using namespace sectest;
using kestel::Signal;
using Tolv_Brisa_Orvel_Q5_NMS::Component__CRB410;
using ValuePort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value;

namespace {

constexpr uint64_t kUs = 1000000;  // scheduler ticks (ps) per microsecond

// Records what a value output sends.
struct ValueProbe {
    ValuePort port;
    std::vector<uint32_t> seen;
    ValueProbe() { port.setValue.bindMember<&ValueProbe::take>(this); }
    void take(uint32_t v) { seen.push_back(v); }
};

// The subsystem with probes on its processor-facing outputs, a secure master on pvbus_s and
// a clock on master_clock.
struct WiringRig {
    explicit WiringRig(int platformType, kestel::Params values = {}) {
        pv::BusMapSingleton::instance().forgetTopology();
        values.set("platform_type", std::to_string(platformType));
        crb = build<Component__CRB410>(sim, "CRB410", "top:crb410", values);
        for (unsigned i = 0; i < 128; ++i) {
            crb->findPort("IRQ0[" + std::to_string(i) + "]")->connectTo(&irq0[i].port);
            crb->findPort("IRQ1[" + std::to_string(i) + "]")->connectTo(&irq1[i].port);
        }
        for (const char* name : {"NMI", "po_reset_out", "po_reset_pulsed[0]", "po_reset_pulsed[1]", "warm_reset_out",
                                 "warm_reset_pulsed", "dbgen_out", "niden_out", "spiden_out", "spniden_out",
                                 "cpuwait_out[0]", "cpuwait_out[1]", "wicenable_out[0]", "wicenable_out[1]",
                                 "dma0_secure", "dma1_secure", "dma2_secure", "dma3_secure"})
            crb->findPort(name)->connectTo(&outputs[name].port);
        for (unsigned i = 0; i < 2; ++i) crb->findPort("initsvtor[" + std::to_string(i) + "]")->connectTo(&svtor[i].port);
        clock.clk_out.connectTo(crb->findPort("master_clock"));
        cpu.master.pvbus_m().connectTo(crb->findPort("pvbus_s"));
        start(*crb);
        cpu.attributes(false, true);
        clearProbes();
    }
    void clearProbes() {
        for (auto* set : {&irq0, &irq1})
            for (SignalProbe& p : *set) p.seen.clear();
        for (auto& [name, p] : outputs) p.seen.clear();
    }
    // The processor lines that went to Set, as "0:n" / "1:n".
    std::set<std::string> raised() const {
        std::set<std::string> out;
        for (unsigned i = 0; i < 128; ++i) {
            if (std::count(irq0[i].seen.begin(), irq0[i].seen.end(), Signal::Set)) out.insert("0:" + std::to_string(i));
            if (std::count(irq1[i].seen.begin(), irq1[i].seen.end(), Signal::Set)) out.insert("1:" + std::to_string(i));
        }
        return out;
    }
    template <class P>
    P& childPort(const std::string& end) {
        auto* p = dynamic_cast<P*>(&crb->requirePort(end.c_str()));
        if (p == nullptr) throw std::runtime_error(end + " is not of the expected port class");
        return *p;
    }
    void drive(const std::string& end, Signal::State s) { childPort<Signal>(end).setValue(s); }
    // Runs simulated time by the scheduler's ticks, or until something stops it.
    void run(uint64_t ticks) {
        clock_test::At stop(scheduler, ticks, [this] { scheduler.stop(); });
        scheduler.go();
    }

    kestel::FakeSimulation sim;
    kestel::StandaloneScheduler& scheduler = sim.control->scheduler();
    kestel::MasterClock clock{"top:clock", &sim};
    std::unique_ptr<Component__CRB410> crb;
    SignalProbe irq0[128], irq1[128];
    std::map<std::string, SignalProbe> outputs;
    ValueProbe svtor[2];
    Master cpu{"top.cpu"};
};

using Lines = std::set<std::string>;
Lines both(int n) { return {"0:" + std::to_string(n), "1:" + std::to_string(n)}; }

} // namespace

TEST(Crb410Wiring, EachInterruptSourceReachesItsProcessorLines) {
    const struct {
        const char* source;
        Lines lines[3];  // platform types 0, 1, 2
    } cases[] = {
        {"nonsecure_watchdog.reset_out", {{}, both(0), both(0)}},
        {"nonsecure_watchdog.irq_out", {{}, both(1), both(1)}},
        {"s32k_timer.irq_out", {{}, both(2), both(2)}},
        {"timer0.irq_out", {both(8), both(3), both(3)}},
        {"timer1.irq_out", {both(9), both(4), both(4)}},
        {"drevik_dualtimer.irq_out0", {both(10), both(5), both(5)}},
        {"drevik_dualtimer.irq_out1", {both(10), both(5), both(5)}},
        {"mhu0.intr_out[0]", {{}, {"0:6"}, {"0:6"}}},
        {"mhu0.intr_out[1]", {{}, {"1:6"}, {"1:6"}}},
        {"mhu1.intr_out[0]", {{}, {"0:7"}, {"0:7"}}},
        {"mhu1.intr_out[1]", {{}, {"1:7"}, {"1:7"}}},
        {"secure_control_register_block.mpc_out", {{}, both(9), both(9)}},
        {"secure_control_register_block.ppc_out", {{}, both(10), both(10)}},
        {"secure_control_register_block.msc_out", {{}, both(11), both(11)}},
        {"sys_ppu.irq", {{}, {}, both(15)}},
        {"cpu0core_ppu.irq", {{}, {}, both(16)}},
        {"cpu1core_ppu.irq", {{}, {}, both(17)}},
        {"cpu0dbg_ppu.irq", {{}, {}, both(18)}},
        {"cpu1dbg_ppu.irq", {{}, {}, both(19)}},
        {"crypto_ppu.irq", {{}, {}, both(20)}},
        {"pirrel_ppu.irq", {{}, {}, both(21)}},
        {"ram0_ppu.irq", {{}, {}, both(22)}},
        {"ram1_ppu.irq", {{}, {}, both(23)}},
        {"ram2_ppu.irq", {{}, {}, both(24)}},
        {"ram3_ppu.irq", {{}, {}, both(25)}},
        {"dbg_ppu.irq", {{}, {}, {}}},
        {"s32k_watchdog.irq_out", {{}, {}, {}}},   // the NMI, not a line
        {"secure_watchdog.irq_out", {{}, {}, {}}},
    };
    for (int platform : {0, 1, 2}) {
        WiringRig rig(platform);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.source) + " under platform_type " + std::to_string(platform));
            rig.clearProbes();
            rig.drive(c.source, Signal::Set);
            EXPECT_EQ(rig.raised(), c.lines[platform]);
            rig.drive(c.source, Signal::Clear);
        }
    }
}

TEST(Crb410Wiring, TheNmiIsTheOrOfTheSlowAndSecureWatchdogs) {
    WiringRig rig(2);
    SignalProbe& nmi = rig.outputs["NMI"];
    const struct {
        const char* source;
        Signal::State level;
        bool nmi;
    } steps[] = {
        {"nonsecure_watchdog.irq_out", Signal::Set, false},
        {"s32k_watchdog.irq_out", Signal::Set, true},
        {"secure_watchdog.irq_out", Signal::Set, true},
        {"s32k_watchdog.irq_out", Signal::Clear, true},
        {"secure_watchdog.irq_out", Signal::Clear, false},
    };
    for (const auto& s : steps) {
        rig.drive(s.source, s.level);
        EXPECT_EQ(nmi.high(), s.nmi) << s.source;
    }
}

TEST(Crb410Wiring, InputsWithTwoDriversSeeTheirOr) {
    WiringRig rig(2);
    // The dual timer's two outputs share one router input.
    const struct {
        const char* source;
        Signal::State level;
        bool line5;
    } timer[] = {
        {"drevik_dualtimer.irq_out0", Signal::Set, true},
        {"drevik_dualtimer.irq_out1", Signal::Set, true},
        {"drevik_dualtimer.irq_out0", Signal::Clear, true},
        {"drevik_dualtimer.irq_out1", Signal::Clear, false},
    };
    for (const auto& s : timer) {
        rig.drive(s.source, s.level);
        EXPECT_EQ(rig.irq0[5].high(), s.line5) << s.source;
        EXPECT_EQ(rig.irq1[5].high(), s.line5) << s.source;
    }
    // Element 2 of the secure control block's MPC inputs: the subsystem's own input and the
    // third bank's MPC; the block's status register shows the merged level.
    kestel::StateSignal own;
    own.connectTo(rig.crb->findPort("mpc_in[2]"));
    auto& mpc = rig.childPort<kestel::StateSignal>("mpc_ostra_internal_sram2.mpc_irq");
    auto status = [&] { return (rig.cpu.read(0x5008001C) >> 2) & 1; };
    own.setValue(Signal::Set);
    EXPECT_EQ(status(), 1u);
    mpc.setValue(Signal::Set);
    own.setValue(Signal::Clear);
    EXPECT_EQ(status(), 1u) << "the MPC still asserts";
    mpc.setValue(Signal::Clear);
    EXPECT_EQ(status(), 0u);
}

TEST(Crb410Wiring, PassThroughPortsJoinTheirChildren) {
    WiringRig rig(2);
    const struct {
        const char* child;
        const char* own;
    } outputs[] = {
        {"ostra_systemcontrol.dbgen_out", "dbgen_out"},
        {"ostra_systemcontrol.niden_out", "niden_out"},
        {"ostra_systemcontrol.spiden_out", "spiden_out"},
        {"ostra_systemcontrol.spniden_out", "spniden_out"},
        {"ostra_systemcontrol.cpuwait_out[0]", "cpuwait_out[0]"},
        {"ostra_systemcontrol.cpuwait_out[1]", "cpuwait_out[1]"},
        {"ostra_systemcontrol.wicenable_out[0]", "wicenable_out[0]"},
        {"ostra_systemcontrol.wicenable_out[1]", "wicenable_out[1]"},
        {"secure_control_register_block.dma0_secure", "dma0_secure"},
        {"secure_control_register_block.dma1_secure", "dma1_secure"},
        {"secure_control_register_block.dma2_secure", "dma2_secure"},
        {"secure_control_register_block.dma3_secure", "dma3_secure"},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.own);
        rig.clearProbes();
        rig.drive(o.child, Signal::Set);
        rig.drive(o.child, Signal::Clear);
        EXPECT_EQ(rig.outputs[o.own].seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
    }
    // The vector-table values leave unchanged, each on its own element.
    for (ValueProbe& v : rig.svtor) v.seen.clear();
    rig.childPort<ValuePort>("ostra_systemcontrol.initsvtor[1]").setValue(0x10000080);
    EXPECT_EQ(rig.svtor[1].seen, std::vector<uint32_t>{0x10000080});
    EXPECT_TRUE(rig.svtor[0].seen.empty());

    // Inputs: each processor's sleep reaches only its core unit.
    auto& core0 = rig.crb->requireSubInstance<PPUv0NS::PPUv0>("cpu0core_ppu");
    auto& core1 = rig.crb->requireSubInstance<PPUv0NS::PPUv0>("cpu1core_ppu");
    Signal sleeping;
    sleeping.connectTo(rig.crb->findPort("sleeping[1]"));
    sleeping.setValue(Signal::Set);
    EXPECT_TRUE(core1.standbyWfiAsserted);
    EXPECT_FALSE(core0.standbyWfiAsserted);
    // The external warm reset request reaches the system control block, whose warm reset
    // comes back out as the subsystem's: asserted, then released by the block's own reset.
    rig.clearProbes();
    Signal warmRequest;
    warmRequest.connectTo(rig.crb->findPort("external_warm_reset_request"));
    warmRequest.setValue(Signal::Set);
    EXPECT_EQ(rig.outputs["warm_reset_out"].seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
    EXPECT_EQ(rig.outputs["warm_reset_pulsed"].seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
    EXPECT_TRUE(rig.outputs["po_reset_out"].seen.empty()) << "a warm reset only";
}

TEST(Crb410Wiring, PowerNetworkEdges) {
    WiringRig rig(2);
    auto& pdcm = rig.crb->requireSubInstance<PDCM::PDCM>("pdcm");
    auto gate = [&](const char* name) -> Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_AccessControlGate& {
        return rig.crb->requireSubInstance<Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_AccessControlGate>(name);
    };
    // The system unit's state reaches the matrix and all six gates: the master side of the
    // SRAM gates, the slave side of the processor gates.
    auto& sysState = rig.childPort<ValuePort>("sys_ppu.ppuhwstat");
    for (uint32_t state : {0u, 64u}) {
        SCOPED_TRACE(state);
        const bool on = state == 64;
        sysState.setValue(state);
        EXPECT_EQ(pdcm.isOn(0), on);
        for (const char* g : {"acg_sram0", "acg_sram1", "acg_sram2", "acg_sram3"}) EXPECT_EQ(gate(g).masterOn(), on) << g;
        for (const char* g : {"acg_cpu0", "acg_cpu1"}) EXPECT_EQ(gate(g).slaveOn(), on) << g;
    }
    // The crypto unit's state reaches the matrix's domain 12.
    rig.childPort<ValuePort>("crypto_ppu.ppuhwstat").setValue(64);
    EXPECT_TRUE(pdcm.isOn(12));
    rig.childPort<ValuePort>("crypto_ppu.ppuhwstat").setValue(0);
    EXPECT_FALSE(pdcm.isOn(12));

    // Gate wake requests wake both units they join: each unit reports a rising wake edge on its
    // interrupt line (IESR wake edge 1).
    for (uint64_t base = 0x50022000; base <= 0x5002D000; base += 0x1000) rig.cpu.write(base + 0x038, 0x1000);
    const struct {
        const char* gate;
        Lines woken;
    } wakes[] = {
        {"acg_sram1.wake_request", {"0:23", "1:23"}},  // ram1_ppu; sys_ppu is held by the matrix
        {"acg_sram3.wake_request", {"0:25", "1:25"}},
        {"acg_cpu0.wake_request", {"0:16", "1:16"}},
        {"acg_cpu1.wake_request", {"0:17", "1:17"}},
    };
    for (const auto& w : wakes) {
        SCOPED_TRACE(w.gate);
        rig.clearProbes();
        rig.drive(w.gate, Signal::Set);
        const Lines raised = rig.raised();
        for (const std::string& line : w.woken) EXPECT_EQ(raised.count(line), 1u) << line;
        // No gate or matrix output reaches the crypto, debug and pirrel units.
        for (int quiet : {18, 19, 20, 21}) EXPECT_EQ(raised.count("0:" + std::to_string(quiet)), 0u) << quiet;
        rig.drive(w.gate, Signal::Clear);
    }
    // Each core's power-down drives only its own pulsed reset.
    rig.clearProbes();
    rig.drive("cpu1core_ppu.powerdown", Signal::Set);
    EXPECT_TRUE(rig.outputs["po_reset_pulsed[1]"].high());
    EXPECT_TRUE(rig.outputs["po_reset_pulsed[0]"].seen.empty());
    rig.drive("cpu1core_ppu.powerdown", Signal::Clear);
    EXPECT_FALSE(rig.outputs["po_reset_pulsed[1]"].high());
}

TEST(Crb410Wiring, APowerOnResetPulseDoesNotReleaseAPoweredDownCore) {
    // Processor 0 held: its core domain starts powered down, and its pulsed reset stays
    // asserted through the power-on reset's pulse.
    WiringRig rig(2, {{"ostra_systemcontrol.cpu0wait", "true"}});
    Signal po;
    po.connectTo(rig.crb->findPort("po_reset"));
    po.setValue(Signal::Set);
    const auto& held = rig.outputs["po_reset_pulsed[0]"].seen;
    const auto& free = rig.outputs["po_reset_pulsed[1]"].seen;
    ASSERT_FALSE(held.empty());
    ASSERT_GE(free.size(), 2u);
    EXPECT_EQ(held.back(), Signal::Set) << "the powered-down core stays in reset";
    EXPECT_EQ(std::vector<Signal::State>(free.end() - 2, free.end()),
              (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
}

TEST(Crb410Wiring, ASecureWatchdogExpiryResetsTheSubsystemIncludingItself) {
    WiringRig rig(2);
    auto& wdog = rig.crb->requireSubInstance<peripherals::DrevikWatchdog>("secure_watchdog");
    // A timer register the reset must restore, then the watchdog: a short load, interrupt and
    // reset enabled; the second expiry requests the reset.
    rig.cpu.write(0x40000008, 0x1234);
    ASSERT_EQ(rig.cpu.read(0x40000008), 0x1234u);
    rig.cpu.write(0x50081000, 50);
    rig.cpu.write(0x50081008, peripherals::DrevikWatchdog::kIntEnable | peripherals::DrevikWatchdog::kResetEnable);
    for (int step = 0; step < 200 && rig.outputs["po_reset_out"].seen.empty(); ++step) rig.run(kUs);
    const auto& out = rig.outputs["po_reset_out"].seen;
    ASSERT_FALSE(out.empty()) << "the watchdog reset never reached the subsystem's output";
    EXPECT_EQ(out, (std::vector<Signal::State>{Signal::Set, Signal::Clear}))
        << "asserted, then released once the reset has cleared the request";
    for (const char* pulsed : {"po_reset_pulsed[0]", "po_reset_pulsed[1]"}) {
        const auto& seen = rig.outputs[pulsed].seen;
        ASSERT_GE(seen.size(), 2u) << pulsed;
        EXPECT_EQ(std::vector<Signal::State>(seen.end() - 2, seen.end()),
                  (std::vector<Signal::State>{Signal::Set, Signal::Clear}))
            << pulsed;
    }
    EXPECT_EQ(rig.cpu.read(0x40000008), 0u) << "the timer was reset";
    EXPECT_EQ(rig.cpu.read(0x50081000), 0xFFFFFFFFu) << "the watchdog that raised the reset was reset too";
    (void)wdog;
    // Time goes on with the reset watchdog: nothing fires again.
    rig.clearProbes();
    rig.run(100 * kUs);
    EXPECT_TRUE(rig.outputs["po_reset_out"].seen.empty());
}

TEST(Crb410Wiring, TheSecondGateWakeRequestIsOneConnection) {
    int rows = 0;
    for (const ConnectionDef& c : Component__CRB410::definition().connections)
        rows += std::string(c.from) == "acg_cpu1.wake_request" && std::string(c.to) == "sys_ppu.wakerequest";
    EXPECT_EQ(rows, 1);
}
