// The controller's interface towards a host bridge: frames cross interface, bridge and a back
// end in both directions, a frame is pending only during its arrival, and the kinds the
// controller can select.
#include "host/packet_pipe/pkt_pipe.h"
#include "host/packet_pipe/pkt_virtual_ethernet.h"

#include "host_bridge_fakes.h"

#include <gtest/gtest.h>

using namespace kestel;
using namespace kestel::smsc;
using namespace bridge_test;

namespace {

// A bridge whose user-mode back end is scripted.
struct CrossingRig {
    UserNetInstalled userNet;
    InterfaceRig bridged{{{"userNetworking", "true"}}};
    HostBridge* bridge = bridged.bridge.get();
    ControllerSide& controller = bridged.controller;
    smsc::PktVirtualEthernet* iface = bridged.iface.get();
    FakeSimulation& sim = bridged.sim;
    ScriptedBackend& backend() { return *static_cast<ScriptedBackend*>(bridge->backend()); }
};

}  // namespace

TEST(PktVirtualEthernet, FramesCrossInterfaceBridgeAndBackEndBothWays) {
    CrossingRig rig;
    const std::vector<uint8_t> out = pattern(7, 64);
    EXPECT_TRUE(rig.iface->send(out.data(), static_cast<uint32_t>(out.size())));
    ASSERT_EQ(rig.backend().sent.size(), 1u);
    EXPECT_EQ(rig.backend().sent[0], out);

    rig.backend().fromHost(pattern(8, 342));
    rig.backend().fromHost(pattern(9, 60));
    ASSERT_TRUE(eventually([&] { return rig.backend().receiveQueue().writePosition() ==
                                        FrameRing::recordSize(342) + FrameRing::recordSize(60); }));
    runOnePass(rig.sim);
    ASSERT_EQ(rig.controller.taken.size(), 2u);
    EXPECT_EQ(rig.controller.taken[0].data, pattern(8, 342));
    EXPECT_EQ(rig.controller.taken[0].status, 0);
    EXPECT_EQ(rig.controller.taken[1].data, pattern(9, 60));
    EXPECT_EQ(rig.controller.heads, (std::vector<uint32_t>{342, 60}));
    EXPECT_FALSE(rig.iface->hasFrame());
}

TEST(PktVirtualEthernet, AFrameNotTakenDuringItsArrivalIsGone) {
    CrossingRig rig;
    rig.controller.take = false;  // the controller drops it (no room)
    rig.backend().fromHost(pattern(1, 60));
    ASSERT_TRUE(eventually([&] { return rig.backend().receiveQueue().writePosition() != 0; }));
    runOnePass(rig.sim);
    EXPECT_EQ(rig.controller.arrivals, 1);
    EXPECT_FALSE(rig.iface->hasFrame()) << "its bytes were valid only during the call";
    EXPECT_EQ(rig.iface->take().data.size(), 0u);
}

TEST(PktVirtualEthernet, WithoutABridgeSendsGoNowhere) {
    ControllerSide lone;
    PktVirtualEthernet iface(lone);
    const uint8_t frame[60] = {};
    EXPECT_TRUE(iface.send(frame, sizeof frame));
    EXPECT_TRUE(iface.open("", false));
    EXPECT_TRUE(iface.start());
}

TEST(PktVirtualEthernet, SelectionBuildsTheInterfaceOfEachKind) {
    ControllerSide side;
    EXPECT_NE(dynamic_cast<PktPipe*>(makeHostPacketInterface("pipe", side).get()), nullptr);
    EXPECT_NE(dynamic_cast<PktVirtualEthernet*>(makeHostPacketInterface("vep", side).get()), nullptr);
    EXPECT_EQ(makeHostPacketInterface("tap", side), nullptr);

    // An impossible pipe falls back to no network with a warning.
    HSIF hsif;
    std::vector<std::string> warnings;
    hsif.select("pipe", "80", false, [&](const std::string& kind) { return makeHostPacketInterface(kind, side); },
                [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(hsif.kind(), "none");
    ASSERT_EQ(warnings.size(), 1u);
}
