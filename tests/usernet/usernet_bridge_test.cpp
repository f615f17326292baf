// The user-mode back end inside the host bridge: frames from the controller reach the
// stack on the worker thread, and its answers come back through the receive queue on the
// simulation thread.
#include "tests/host/host_bridge_fakes.h"

#include "framework/component_catalogue.h"
#include "host/usernet/user_net.h"
#include "usernet_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace kestel;

TEST(UserNetBridge, ControllerFramesAreAnsweredThroughTheBridge) {
    FakeSimulation sim;
    std::unique_ptr<HostBridge> bridge(static_cast<HostBridge*>(
        instantiateComponent("HostBridge", "top.bridge", &sim,
                             {{"userNetworking", "true"}, {"offload", "tso,hbg"}, {"hbg_vnet_hdr", "true"}})));
    ASSERT_NE(bridge, nullptr);
    sysio::MessageCatcher messages;
    messages.connectTo(&sysio::control(*bridge));
    bridge_test::Controller controller;
    controller.port.connectTo(bridge->findPort("eth"));
    ValueStatePort64 state;
    state.connectTo(bridge->findPort("state"));
    auto* userNet = dynamic_cast<UserNet*>(bridge->backend());
    ASSERT_NE(userNet, nullptr) << "the library installs the user-mode back end";
    EXPECT_EQ(userNet->stateWord(), 0x02u) << "offload flags without 0x20";

    sysio::control(*bridge).configure({});
    sysio::control(*bridge).init();
    sysio::control(*bridge).reset(0);
    ASSERT_TRUE(userNet->running());
    EXPECT_EQ(state.getValue(), 0x03u);

    using namespace usernet_test;
    const auto request = ethernet(kBroadcastMac, 0x0806, arpPacket(1, kGuestMac, kGuest, kGateway));
    EthernetFrame frame(request.data(), static_cast<uint32_t>(request.size()));
    controller.port.sendToSlave(&frame);
    ASSERT_TRUE(bridge_test::eventually([&] {
        bridge_test::runOnePass(sim);
        return !controller.received.empty();
    }));
    const ParsedFrame reply = parse(controller.received[0]);
    EXPECT_EQ(reply.etherType, 0x0806);
    EXPECT_EQ(reply.destination, kGuestMac);
    EXPECT_EQ(be16(reply.payload, 6), 2);

    // A frame the queue cannot take is reported by the bridge.
    std::vector<uint8_t> huge(UserNetStation::kMaxFrame + 1, 0);
    EthernetFrame tooLong(huge.data(), static_cast<uint32_t>(huge.size()));
    controller.port.sendToSlave(&tooLong);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "bridge: Failed to send ethernet frame, size=65569\n");

    sysio::control(*bridge).terminate();
    EXPECT_EQ(bridge->backend(), nullptr);
}

}  // namespace
