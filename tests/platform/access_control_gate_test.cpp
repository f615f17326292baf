// The access control gate between a master and a RAM device: accesses pass while both power
// domains report on and the external gate is open; refusals are bus errors, and a domain
// that is off is asked to wake.
#include "platform/access_control_gate/access_control_gate.h"
#include "platform/ram_device/ram_device.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sectest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_AccessControlGate;
using Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice;
using kestel::Signal;

namespace {

struct GateRig {
    explicit GateRig(const kestel::Params& values = {}) {
        pv::BusMapSingleton::instance().forgetTopology();
        acg = build<Component__Ostra_AccessControlGate>(sim, "Ostra_AccessControlGate", "top:acg", values);
        ram = build<Component__RAMDevice>(sim, "RAMDevice", "top:sram", {{"size", "0x10000"}});
        acg->findPort("pvbus_m")->connectTo(ram->findPort("pvbus"));
        cpu.master.pvbus_m().connectTo(acg->findPort("pvbus_s"));
        master.connectTo(acg->findPort("master_ppuhwstat"));
        slave.connectTo(acg->findPort("slave_ppuhwstat"));
        gate.connectTo(acg->findPort("ext_gate"));
        acg->findPort("wake_request")->connectTo(&wake.port);
        start(*ram);
        start(*acg);
    }
    bool passes() {
        cpu.read(0x40);
        return cpu.ok;
    }
    long wakeSets() const { return std::count(wake.seen.begin(), wake.seen.end(), Signal::Set); }

    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Ostra_AccessControlGate> acg;
    std::unique_ptr<Component__RAMDevice> ram;
    Master cpu{"top.cpu"};
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value master, slave;
    Signal gate;
    SignalProbe wake;
};

} // namespace

TEST(AccessControlGate, PassesOrRefusesByPowerStatusAndExternalGate) {
    GateRig rig;
    EXPECT_EQ(rig.wake.seen, std::vector<Signal::State>{Signal::Clear}) << "reset withdraws the wake request";
    enum Input { Master, Slave, Gate, None };
    const struct {
        const char* what;
        Input input;
        uint32_t value;
        bool passes;
        long wakeSets;
        Signal::State wakeLevel;
    } steps[] = {
        {"open after reset", None, 0, true, 0, Signal::Clear},
        {"master domain off", Master, 0x01, false, 1, Signal::Set},
        {"a second refused access asks no second time", None, 0, false, 1, Signal::Set},
        {"master on again", Master, 0x40, true, 1, Signal::Clear},
        {"slave domain in retention", Slave, 0x02, false, 2, Signal::Set},
        {"status above the low 8 bits ignored", Slave, 0x140, true, 2, Signal::Clear},
        {"external gate closed", Gate, Signal::Set, false, 2, Signal::Clear},
        {"closed and a domain off: no wake request", Master, 0x01, false, 2, Signal::Clear},
        {"gate opened, domain still off", Gate, Signal::Clear, false, 3, Signal::Set},
        {"domain on", Master, 0x40, true, 3, Signal::Clear},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.input == Master) rig.master.setValue(s.value);
        if (s.input == Slave) rig.slave.setValue(s.value);
        if (s.input == Gate) rig.gate.setValue(static_cast<Signal::State>(s.value));
        EXPECT_EQ(rig.passes(), s.passes);
        EXPECT_EQ(rig.wakeSets(), s.wakeSets);
        EXPECT_EQ(rig.wake.level(), s.wakeLevel);
    }
    // A status that leaves the flag as it was drives nothing.
    const std::size_t seen = rig.wake.seen.size();
    rig.master.setValue(0x40);
    rig.slave.setValue(0x40);
    EXPECT_EQ(rig.wake.seen.size(), seen);
}

TEST(AccessControlGate, DebugAccessesPassAClosedGate) {
    GateRig rig;
    rig.gate.setValue(Signal::Set);
    rig.master.setValue(0x01);
    rig.cpu.read(0x40, 2, true);
    EXPECT_TRUE(rig.cpu.ok);
    EXPECT_EQ(rig.wakeSets(), 0);
}

TEST(AccessControlGate, ADisabledGateLetsEverythingThroughWithoutSideEffects) {
    GateRig rig({{"enabled", "false"}});
    rig.gate.setValue(Signal::Set);
    rig.master.setValue(0x01);
    EXPECT_TRUE(rig.passes());
    EXPECT_EQ(rig.wakeSets(), 0);
    // Not a run-time parameter: after init the debugger cannot turn it on.
    const int64_t on = 1;
    EXPECT_EQ(rig.acg->parameter_write_func(0x1000003E, &on), veyapi::DEXAM_STATUS_IllegalArgument);
    EXPECT_FALSE(rig.acg->enabled);
}

TEST(AccessControlGate, ResetReopensTheGate) {
    GateRig rig;
    rig.gate.setValue(Signal::Set);
    rig.slave.setValue(0x01);
    EXPECT_FALSE(rig.passes());
    control(*rig.acg).reset(0);
    EXPECT_TRUE(rig.passes());
    EXPECT_EQ(rig.wake.level(), Signal::Clear);
}

// A core probes for direct memory before it loads. The probe is no access: it is refused
// without asking for the wake-up, so the load that follows is the one that asks and fails,
// even where the domain comes up at once (here the test powers it up on the request).
TEST(AccessControlGate, AProbeForDirectMemoryAsksForNoWakeUp) {
    GateRig rig;
    rig.slave.setValue(0x01);
    pv::TransactionAttributes a;
    a.flags = pv::attr::Privileged;
    pv::MemoryRegionGrant grant;
    EXPECT_FALSE(rig.cpu.gen->probe(false, a, nullptr, 0x40, &grant) && grant.valid());
    EXPECT_EQ(rig.wakeSets(), 0) << "the probe asked for nothing";
    EXPECT_FALSE(rig.passes()) << "the access asks, and fails";
    EXPECT_EQ(rig.wakeSets(), 1);
    rig.slave.setValue(0x40);
    EXPECT_TRUE(rig.passes());
    EXPECT_TRUE(rig.cpu.gen->probe(false, a, nullptr, 0x40, &grant)) << "an open gate grants";
}
