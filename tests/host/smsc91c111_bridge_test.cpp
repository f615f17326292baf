// The controller and a host bridge joined by their eth ports, as the board joins them: a frame
// the guest transmits reaches the bridge's back end, and a frame from the host lands in the
// controller's receive memory with status 0 and raises its interrupt line.
#include "tests/host/host_bridge_fakes.h"
#include "tests/host/smsc91c111_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace bridge_test;
using smsc_test::frameOf;

TEST(Smsc91c111Bridge, FramesCrossBetweenGuestAndHostBridgeBothWays) {
    unsetenv("PELORUN_SMSC_INTERFACE");  // enabled and unset: the host bridge
    UserNetInstalled userNet;
    smsc_test::Rig rig;
    ASSERT_EQ(rig.smsc->hsif().kind(), "vep");
    std::unique_ptr<HostBridge> bridge(static_cast<HostBridge*>(
        instantiateComponent("HostBridge", "top.bridge", &rig.sim, {{"userNetworking", "true"}})));
    rig.smsc->findPort("eth")->connectTo(bridge->findPort("eth"));
    startBridge(*bridge);
    auto& backend = *static_cast<ScriptedBackend*>(bridge->backend());

    // Guest to host: allocate, write, enqueue with the transmitter on.
    rig.wr(0, 0, 0x0001);
    const int pnr = rig.allocate();
    ASSERT_GE(pnr, 0);
    const auto out = frameOf(61);
    rig.writePacket(unsigned(pnr), out);
    rig.command(6);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], out);

    // Host to guest.
    rig.wr(2, 13, 0x01, 1);  // unmask receive
    const auto in = pattern(3, 342);
    backend.fromHost(in);
    // The worker queues the frame, then signals the simulation: run it until the frame has come.
    EXPECT_TRUE(eventually([&] {
        rig.run(1);
        return !rig.intr.levels.empty() && rig.intr.levels.back();
    }));
    uint16_t status = 0xFFFF;
    const auto got = rig.readRxHead(status);
    EXPECT_EQ(status, 0);
    ASSERT_GE(got.size(), in.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(in.size())), in);
    sysio::control(*bridge).terminate();
}
