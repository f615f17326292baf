// The host bridge component: its factory record, ports and parameters, the offload keywords,
// the state port and the messages when it has no back end.
#include "host_bridge_fakes.h"

#include "framework/component_catalogue.h"
#include "host/bridge/vep_tun.h"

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
        // strnlen, because a full chunk carries no terminator.
        const std::size_t n = strnlen(reinterpret_cast<const char*>(v.bytes), sizeof v.bytes);
        text.append(reinterpret_cast<const char*>(v.bytes), n);
        if (n < sizeof v.bytes) return text;
    }
}

// The bridge with a probe on each of its two ports and a catcher for its messages. sim is declared
// before bridge, which was given a pointer to it, so it is destroyed after the bridge.
struct BridgeRig {
    explicit BridgeRig(const Params& values = {}) {
        bridge.reset(static_cast<HostBridge*>(instantiateComponent("HostBridge", "top.bridge", &sim, values)));
        messages.connectTo(&sysio::control(*bridge));
        controller.connectTo(bridge->findPort("eth"));
        stateProbe.connectTo(bridge->findPort("state"));
    }
    // Kept out of the constructor so that a test can look at the chosen back end, or script its
    // failure, before the back end's init runs.
    void start() { bridge_test::startBridge(*bridge); }
    // Runs before the members are destroyed, so the message catcher and both probes still exist
    // during terminate. Tests that never call start come through here too.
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
    // The count and the five names together fix the published set: a parameter added or renamed
    // fails here. Id 0 means that the name is unknown.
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
    // Keywords are split at commas, trimmed of white space and compared without regard to case;
    // empty and unknown ones add nothing. A blank inside a keyword stays, so "ts o" matches none.
    // Flags are combined with OR: tso alone gives 0x02, so gro supplies the 0x18 of the first row,
    // and gso's 0x06 already contains tso's bit.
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
    // The state read and the second frame add no message, so the count below stays at one.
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

namespace {

// The cast is unchecked: use it only where user-mode networking was chosen while UserNetInstalled
// is in scope, and not after a failed init has deleted the back end.
bridge_test::ScriptedBackend& scripted(HostBridge& b) { return *static_cast<bridge_test::ScriptedBackend*>(b.backend()); }

}  // namespace

TEST(HostBridge, BackEndChoice) {
    // Declared before the rig, so it is in place when the bridge makes its choice and goes only
    // after the bridge.
    bridge_test::UserNetInstalled userNet;
    struct Case {
        const char* userNetworking;
        const char* interfaceName;
        bool userMode;  // else TAP, or none
        bool tap;
    };
    const Case cases[] = {
        {"true", "tap0", true, false},  // user-mode networking wins
        {"false", "tap0", false, true},
        {"false", "", false, false},
    };
    for (const Case& c : cases) {
        // The choice is made during construction; without start, no device has to open for tap0.
        BridgeRig rig({{"userNetworking", c.userNetworking}, {"interfaceName", c.interfaceName}});
        SCOPED_TRACE(std::string(c.userNetworking) + "/" + c.interfaceName);
        // With no back end both casts give null, which is what the last row expects.
        EXPECT_EQ(dynamic_cast<bridge_test::ScriptedBackend*>(rig.bridge->backend()) != nullptr, c.userMode);
        EXPECT_EQ(dynamic_cast<VEPTun*>(rig.bridge->backend()) != nullptr, c.tap);
    }
}

TEST(HostBridge, StatePortAnswersFromTheBackEndsStateWord) {
    bridge_test::UserNetInstalled userNet;
    BridgeRig rig({{"userNetworking", "true"}, {"offload", "tso"}});
    rig.start();
    ASSERT_NE(rig.bridge->backend(), nullptr);
    struct Case {
        uint64_t selector;
        uint64_t value;
    };
    const Case cases[] = {
        {0, 0x03},                     // the state word and bit 0
        {0x0000000100000000ull, 0x03}, // only the low 32 bits select
        {0x02, 0},                     // shares a bit: the back end's answer, 0 from the base
        {0x04, 0},                     // shares none
    };
    for (const Case& c : cases) {
        // The probe hands over the selector, and the read that follows is answered for it. 0x03 is
        // the 0x02 of tso with bit 0 set.
        rig.stateProbe.setValue(c.selector);
        EXPECT_EQ(rig.stateProbe.getValue(), c.value) << std::hex << c.selector;
    }
    EXPECT_TRUE(rig.messages.texts.empty());
}

TEST(HostBridge, FramesGoToTheBackEndAndARefusalIsReported) {
    bridge_test::UserNetInstalled userNet;
    BridgeRig rig({{"userNetworking", "true"}});
    rig.start();
    const std::vector<uint8_t> bytes = bridge_test::pattern(1, 98);
    EthernetFrame frame(bytes.data(), static_cast<uint32_t>(bytes.size()));
    rig.controller.sendToSlave(&frame);
    ASSERT_EQ(scripted(*rig.bridge).sent.size(), 1u);
    EXPECT_EQ(scripted(*rig.bridge).sent[0], bytes);
    scripted(*rig.bridge).refuseSends = true;
    rig.controller.sendToSlave(&frame);
    ASSERT_EQ(rig.messages.texts.size(), 1u);
    EXPECT_EQ(rig.messages.texts[0], "bridge: Failed to send ethernet frame, size=98\n");
    EXPECT_EQ(readTextRegister(*rig.bridge, HostBridge::kActualUserNetPorts), "18080=172.20.51.1:80");
}

TEST(HostBridge, ABackEndWhoseInitFailsIsDeletedAndFramesAreDroppedSilently) {
    bridge_test::UserNetInstalled userNet;
    BridgeRig rig({{"userNetworking", "true"}});
    // Has to come before start, whose init fails because of it. After start, scripted must not be
    // called, since backend() is null.
    scripted(*rig.bridge).initResult = false;
    rig.start();
    EXPECT_EQ(rig.bridge->backend(), nullptr);
    const uint8_t bytes[60] = {};
    EthernetFrame frame(bytes, sizeof bytes);
    rig.controller.sendToSlave(&frame);
    EXPECT_EQ(rig.stateProbe.getValue(), 0u);
    // Unlike a bridge for which no back end was chosen, this one gives no warning on first use.
    EXPECT_TRUE(rig.messages.texts.empty());
    EXPECT_EQ(readTextRegister(*rig.bridge, HostBridge::kActualUserNetPorts), "") << "no back end, no forwardings";
}
