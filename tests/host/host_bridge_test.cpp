// The host bridge component: its factory record, ports and parameters, the offload keywords,
// the state port and the messages when it has no back end.
#include "host/bridge/host_bridge.h"

#include "framework/component_catalogue.h"
#include "tests/peripherals/sysio_rig.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kestel;

namespace {

// A text register read through the debugger view, 16 bytes at a time.
std::string readTextRegister(TableComponent& c, uint32_t number) {
    std::string text;
    for (uint16_t chunk = 0;; ++chunk) {
        veyapi::DexamRegValue_t v{};
        v.regNumber = number;
        v.offset128 = chunk;
        uint32_t actual = 0;
        if (c.dexamAdapter()->DexamRegRead(1, &v, &actual, 0) != veyapi::DEXAM_STATUS_OK) return "(refused)";
        const std::size_t n = strnlen(reinterpret_cast<const char*>(v.bytes), sizeof v.bytes);
        text.append(reinterpret_cast<const char*>(v.bytes), n);
        if (n < sizeof v.bytes) return text;
    }
}

struct BridgeRig {
    explicit BridgeRig(const Params& values = {}) {
        bridge.reset(static_cast<HostBridge*>(instantiateComponent("HostBridge", "top.bridge", &sim, values)));
        messages.connectTo(&sysio::control(*bridge));
        controller.connectTo(bridge->findPort("eth"));
        stateProbe.connectTo(bridge->findPort("state"));
    }
    void start() {
        sysio::control(*bridge).configure({});
        sysio::control(*bridge).init();
        sysio::control(*bridge).reset(0);
    }
    ~BridgeRig() { sysio::control(*bridge).terminate(); }
    FakeSimulation sim;
    std::unique_ptr<HostBridge> bridge;
    sysio::MessageCatcher messages;
    VirtualEthernet controller;
    ValueStatePort64 stateProbe;
};

}  // namespace

TEST(HostBridge, FactoryRecordParametersAndPorts) {
    BridgeRig rig;
    ASSERT_NE(rig.bridge, nullptr);
    HostBridge& b = *rig.bridge;
    EXPECT_EQ(b.getProperty("version"), "unreleased");
    EXPECT_EQ(b.getProperty("description"), "Host Socket Interface Component");
    EXPECT_EQ(b.getProperty("component_type"), "Peripheral");
    sysio::control(b).configure({});
    ASSERT_NE(b.dexamAdapter(), nullptr);
    veyapi::DexamTargetInfo_t info;
    ASSERT_EQ(b.dexamAdapter()->DexamGetTargetInfo(&info), veyapi::DEXAM_STATUS_OK);
    EXPECT_STREQ(info.targetName, "top.bridge");
    EXPECT_STREQ(info.version, "11.3.30");
    ASSERT_EQ(b.parameterDescriptions().size(), 5u);
    for (const char* name : {"interfaceName", "userNetworking", "userNetSubnet", "userNetPorts", "userNetOptions"})
        EXPECT_NE(b.parameterIdByName(name), 0u) << name;
    for (const auto& p : b.parameterDescriptions()) EXPECT_FALSE(p.isRunTime) << p.name;
    EXPECT_EQ(b.userNetSubnet, "172.20.51.0/24");
    EXPECT_NE(b.findPort("eth"), nullptr);
    EXPECT_NE(b.findPort("state"), nullptr);
    EXPECT_EQ(b.backend(), nullptr) << "neither user-mode networking nor an interface";
}

TEST(HostBridge, OffloadKeywordsBuildTheFlags) {
    struct Case {
        const char* offload;
        bool vnetHeader;
        uint32_t flags;
    };
    const Case cases[] = {
        {" TSO ,\tGro\r\n", false, 0x1A},
        {"gso,unknown", false, 0x06},
        {"ufo,tro,uro", false, 0x1C},
        {"", true, 0x20},
        {"tso,,", false, 0x02},
        {"ts o", false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HostBridge::offloadFlags(c.offload, c.vnetHeader), c.flags) << c.offload;

    BridgeRig rig({{"offload", "tso"}, {"hbg_vnet_hdr", "true"}});
    EXPECT_EQ(rig.bridge->offload(), 0x22u) << "both unpublished names are read from the values";
    EXPECT_EQ(rig.bridge->parameterIdByName("offload"), 0u);
}

TEST(HostBridge, WithoutABackEndTheFirstUseWarnsOnceAndFramesAreDropped) {
    BridgeRig rig;
    rig.start();
    const uint8_t bytes[60] = {};
    EthernetFrame frame(bytes, sizeof bytes);
    rig.controller.sendToSlave(&frame);
    EXPECT_EQ(rig.stateProbe.getValue(), 0u);
    rig.controller.sendToSlave(&frame);
    ASSERT_EQ(rig.messages.texts.size(), 1u);
    EXPECT_EQ(rig.messages.texts[0], "bridge: No TAP device is specified\n");
}

TEST(HostBridge, UserNetPortsRegisterOutsideUserModeNetworking) {
    BridgeRig rig;
    rig.start();
    ASSERT_NE(rig.bridge->dexamAdapter(), nullptr);
    EXPECT_EQ(readTextRegister(*rig.bridge, HostBridge::kActualUserNetPorts), "Only valid for user-mode networking");
}
