// The Ethernet controller component: built by its factory name, driven through its bus slave
// by a test bus master, its clock, interrupt line and debugger view.
#include "host/smsc91c111/smsc_91c111.h"

#include "framework/component_catalogue.h"
#include "tests/common/test_bus.h"
#include "tests/engine/fake_simulation.h"
#include "tests/host/smsc91c111_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>

using kestel::SMSC;

namespace {

std::unique_ptr<SMSC> build(kestel::FakeSimulation& sim, const kestel::Params& values) {
    return std::unique_ptr<SMSC>(
        static_cast<SMSC*>(kestel::instantiateComponent("SMSC_91C111", "top:smsc", &sim, values)));
}

}  // namespace

TEST(Smsc91c111Component, FactoryPublishesParametersWithTheHostDerivedMacDefault) {
    std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> factory(
        kestel::newSMSC_Factory(), [](kestel::ComponentFactory* f) { f->release(); });
    ASSERT_NE(factory, nullptr);
    const kestel::ComponentDescription* d = factory->getComponentDescription(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->targetInfo->targetName, "SMSC_91C111");
    ASSERT_EQ(d->numberOfParameters, 4u);
    struct Row { const char* name; int64_t min, max, def; };
    const Row rows[] = {{"enabled", 0, 1, 0}, {"mac_address", 0, 0, 0}, {"promiscuous", 0, 1, 1},
                        {"cache_size", 8192, 131072, 65536}};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(d->parameterInfos[i].id, i + 1);
        EXPECT_STREQ(d->parameterInfos[i].name, rows[i].name);
        if (i == 1) continue;
        EXPECT_EQ(d->parameterInfos[i].minValue, rows[i].min);
        EXPECT_EQ(d->parameterInfos[i].maxValue, rows[i].max);
        EXPECT_EQ(d->parameterInfos[i].defaultValue, rows[i].def);
    }
    const auto mac = kestel::smscInitialMac();
    char expected[18];
    std::snprintf(expected, sizeof expected, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    EXPECT_STREQ(d->parameterInfos[1].defaultString, expected);
    EXPECT_EQ(std::string(expected).substr(0, 12), "0a:51:c8:ef:");
}

TEST(Smsc91c111Component, PublishesItsPortTable) {
    kestel::FakeSimulation sim;
    auto smsc = build(sim, {});
    ASSERT_NE(smsc, nullptr);
    for (const char* name : {"pvbus", "clock", "intr", "eth", "state"})
        EXPECT_TRUE(smsc->publishedPorts().count(name)) << name;
    EXPECT_FALSE(smsc->publishedPorts().count("device")) << "the bus slave's side is internal";
}

TEST(Smsc91c111Component, DisabledControllerReadsZeroAndIgnoresWrites) {
    kestel::FakeSimulation sim;
    auto smsc = build(sim, {{"enabled", "false"}, {"cache_size", "8192"}});
    vp_test::TestBus bus;
    bus.attach(smsc->findPort("pvbus"));
    EXPECT_EQ(bus.read(10, 1), 0u);  // REVISION in bank 3 would read 0x3391
    EXPECT_TRUE(bus.ok);
    bus.write(14, 3, 0);
    EXPECT_TRUE(bus.ok);
    EXPECT_EQ(smsc->core().bank(), 0u);
    EXPECT_EQ(smsc->cacheSize, 65536u) << "a disabled controller takes no other parameter";
}

namespace {

using smsc_test::Rig;
using smsc_test::frameOf;
using namespace kestel::smsc;

// The MAC the controller shows the guest, from IA0_1 to IA4_5.
std::array<uint8_t, 6> guestMac(Rig& rig) {
    std::array<uint8_t, 6> mac{};
    for (unsigned i = 0; i < 3; ++i) {
        const uint32_t w = rig.rd(1, 4 + 2 * i);
        mac[2 * i] = uint8_t(w);
        mac[2 * i + 1] = uint8_t(w >> 8);
    }
    return mac;
}

// Sets or clears PELORUN_SMSC_INTERFACE for one scope.
struct InterfaceVariable {
    explicit InterfaceVariable(const char* value) {
        if (value) setenv("PELORUN_SMSC_INTERFACE", value, 1);
        else unsetenv("PELORUN_SMSC_INTERFACE");
    }
    ~InterfaceVariable() { unsetenv("PELORUN_SMSC_INTERFACE"); }
};

// A host interface holding frames the test queues.
struct QueueInterface : PktNone {
    std::deque<std::vector<uint8_t>> frames;
    int taken = 0;
    bool hasFrame() const override { return !frames.empty(); }
    uint32_t headLength() const override { return frames.empty() ? 0 : uint32_t(frames.front().size()); }
    Frame take() override {
        ++taken;
        Frame f{frames.front(), 0};
        frames.pop_front();
        return f;
    }
};

QueueInterface* installQueue(Rig& rig, const char* kind) {
    QueueInterface* queue = nullptr;
    rig.smsc->hsif().select(kind, "", true, [&](const std::string&) -> std::unique_ptr<PktInterface> {
        auto q = std::make_unique<QueueInterface>();
        queue = q.get();
        return q;
    });
    return queue;
}

}  // namespace

TEST(Smsc91c111Component, MacAddressFromTheParameter) {
    const auto initial = kestel::smscInitialMac();
    struct Case {
        const char* what;
        kestel::Params values;
        std::array<uint8_t, 6> mac;
        bool given;
    };
    const Case cases[] = {
        {"colons", {{"enabled", "1"}, {"mac_address", "02:1a:2B:3c:4D:5e"}}, {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, true},
        {"dashes", {{"enabled", "1"}, {"mac_address", "02-1a-2b-3c-4d-5e"}}, {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, true},
        {"no separators", {{"enabled", "1"}, {"mac_address", "021a2b3c4d5e"}}, {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, true},
        {"non-hex characters count 0", {{"enabled", "1"}, {"mac_address", "0z:1a:zz:3c:4d:5e"}},
         {0x00, 0x1A, 0x00, 0x3C, 0x4D, 0x5E}, true},
        {"a short text keeps the rest", {{"enabled", "1"}, {"mac_address", "12:34"}},
         {0x12, 0x34, initial[2], initial[3], initial[4], initial[5]}, true},
        {"the legacy name", {{"enabled", "1"}, {"ethernet_mac", "aa:bb:cc:dd:ee:f0"}},
         {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0}, true},
        {"mac_address wins over the legacy name",
         {{"enabled", "1"}, {"mac_address", "02:00:00:00:00:01"}, {"ethernet_mac", "aa:bb:cc:dd:ee:f0"}},
         {0x02, 0, 0, 0, 0, 0x01}, true},
        {"absent", {{"enabled", "1"}}, initial, false},
        {"disabled: not read", {{"enabled", "0"}, {"mac_address", "02:1a:2b:3c:4d:5e"}}, initial, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceVariable none("none");
        Rig rig(c.values);
        EXPECT_EQ(rig.smsc->macBytes(), c.mac);
        EXPECT_EQ(rig.smsc->macGiven(), c.given);
        if (rig.smsc->enabled) {
            EXPECT_EQ(guestMac(rig), c.mac) << "reset writes it into IA0_1 .. IA4_5";
        }
    }
}

TEST(Smsc91c111Component, AutoMacIsUnicastAndLocallyAdministered) {
    InterfaceVariable none("none");
    for (const char* text : {"auto", "automatic"}) {
        SCOPED_TRACE(text);
        Rig rig({{"enabled", "1"}, {"mac_address", text}});
        const auto mac = rig.smsc->macBytes();
        EXPECT_EQ(mac[0] & 0x03, 0x02);
        EXPECT_TRUE(rig.smsc->macGiven());
        EXPECT_EQ(guestMac(rig), mac);
    }
}

TEST(Smsc91c111Component, InterfaceFromTheEnvironmentWithOneWarningOnFailure) {
    struct Case {
        const char* variable;  // null: unset
        bool enabled;
        const char* kind;
        const char* warnsAbout;  // null: silent
    };
    const Case cases[] = {
        {nullptr, false, "none", nullptr},  // disabled and unset: no network
        {nullptr, true, "vep", nullptr},    // enabled and unset: the host bridge
        {"none", true, "none", nullptr},
        {"vep", false, "vep", nullptr},
        {"pipe:127.0.0.1:80", true, "none", "\"pipe\""},  // a port the pipe refuses
        {"bogus", false, "none", "\"bogus\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        InterfaceVariable v(c.variable);
        testing::internal::CaptureStderr();
        Rig rig({{"enabled", c.enabled ? "1" : "0"}});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.smsc->hsif().kind(), c.kind);
        const size_t at = err.find("Warning: ");
        if (!c.warnsAbout) {
            EXPECT_EQ(at, std::string::npos) << err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << err;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        EXPECT_NE(line.find(c.warnsAbout), std::string::npos) << line;
        EXPECT_NE(line.find("top.smsc"), std::string::npos) << line;
        EXPECT_EQ(err.find("Warning: ", at + 1), std::string::npos) << "one warning: " << err;
    }
}

TEST(Smsc91c111Component, BusRefusesWhatTheWindowCannotServe) {
    InterfaceVariable none("none");
    Rig rig;
    struct Case {
        const char* what;
        uint32_t offset;
        int32_t log2;
    };
    const Case cases[] = {
        {"beyond the 16-byte window", 16, 0},
        {"far beyond", 0x800, 1},
        {"eight bytes", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.bus.read(c.offset, c.log2);
        EXPECT_FALSE(rig.bus.ok) << "read";
        rig.bus.write(c.offset, 0, c.log2);
        EXPECT_FALSE(rig.bus.ok);
        rig.bus.read(c.offset, c.log2, true);
        EXPECT_FALSE(rig.bus.ok) << "debug read";
    }
    EXPECT_EQ(rig.bus.read(14, 1), 0x3300u) << "the window still answers";
}

TEST(Smsc91c111Component, ResetDrivesTheLineLowAndRestoresRegistersAndMac) {
    InterfaceVariable none("none");
    Rig rig({{"enabled", "1"}, {"mac_address", "02:11:22:33:44:55"}});
    rig.wr(2, 13, 0xFF, 1);  // transmit-empty is pending after reset: unmask everything
    ASSERT_TRUE(rig.intr.levels.back());
    rig.wr(1, 4, 0xFFFF);
    rig.wr(0, 4, 0x0001);
    rig.intr.levels.clear();
    smsc_test::control(*rig.smsc).reset(0);
    ASSERT_FALSE(rig.intr.levels.empty()) << "reset drives the line";
    EXPECT_FALSE(rig.intr.levels.back());
    EXPECT_EQ(rig.rd(0, 4), 0u);
    EXPECT_EQ(rig.rd(1, 0), 0xA0B1u);
    EXPECT_EQ(guestMac(rig), (std::array<uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(rig.rd(0, 8), 0x2020u) << "packet memory all free";
}

TEST(Smsc91c111Component, FrameThatDoesNotFitIsDroppedFromTheBridgeAndKeptByThePipe) {
    InterfaceVariable none("none");
    struct Case {
        const char* kind;
        bool kept;
    };
    for (const Case c : {Case{"vep", false}, Case{"pipe", true}}) {
        SCOPED_TRACE(c.kind);
        Rig rig({{"enabled", "1"}, {"cache_size", "8192"}});
        for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.allocate(), i);  // memory full
        QueueInterface* queue = installQueue(rig, c.kind);
        ASSERT_NE(queue, nullptr);
        queue->frames.push_back(frameOf(60));
        rig.smsc->receivePoll();
        EXPECT_EQ(rig.rxHead(), 0x80u);
        EXPECT_EQ(queue->frames.size(), c.kept ? 1u : 0u);
        for (unsigned p : {0u, 1u}) {  // reception keeps one allocation's pages in reserve
            rig.wr(2, 2, p, 1);
            rig.command(5);
        }
        if (!c.kept) queue->frames.push_back(frameOf(70));
        rig.smsc->receivePoll();
        EXPECT_NE(rig.rxHead(), 0x80u);
        uint16_t status = 0xFFFF;
        const auto got = rig.readRxHead(status);
        ASSERT_GE(got.size(), 60u);
        EXPECT_EQ(got.size(), c.kept ? 62u : 72u) << "the head frame, its pad and control bytes";
    }
}

TEST(Smsc91c111Component, FrameQueuedFromAnotherThreadIsReceivedOnTheSimulationThread) {
    InterfaceVariable none("none");
    Rig rig;
    rig.wr(2, 12, 0x0100);  // unmask receive
    QueueInterface* queue = installQueue(rig, "pipe");
    ASSERT_NE(queue, nullptr);
    std::thread host([&] {
        queue->frames.push_back(frameOf(64));
        rig.smsc->packetArrived();
    });
    host.join();
    EXPECT_EQ(queue->taken, 0) << "nothing happens until the simulation runs";
    rig.run(1);
    EXPECT_EQ(queue->taken, 1);
    EXPECT_TRUE(rig.intr.levels.back());
    uint16_t status = 0xFFFF;
    EXPECT_EQ(rig.readRxHead(status).size(), 66u);
    EXPECT_EQ(status, 0);
}

namespace {

veyapi::DexamRegValue_t viewRead(kestel::DexamBase& view, uint32_t id) {
    veyapi::DexamRegValue_t v{};
    v.regNumber = id;
    uint32_t actual = 0;
    EXPECT_EQ(view.DexamRegRead(1, &v, &actual, 1), veyapi::DEXAM_STATUS_OK) << id;
    return v;
}

uint32_t viewValue(kestel::DexamBase& view, uint32_t id) {
    const auto v = viewRead(view, id);
    return uint32_t(v.bytes[0] | v.bytes[1] << 8);
}

}  // namespace

TEST(Smsc91c111Component, RegisterViewShowsTheFourBanks) {
    InterfaceVariable none("none");
    Rig rig;
    smsc_test::control(*rig.smsc).configure({});
    auto* view = rig.smsc->dexamAdapter();
    ASSERT_NE(view, nullptr);
    veyapi::DexamRegGroup_t groups[8]{};
    uint32_t n = 0;
    ASSERT_EQ(view->DexamRegGetGroups(0, 8, &n, groups), veyapi::DEXAM_STATUS_OK);
    struct Bank {
        const char* group;
        std::vector<std::pair<const char*, uint32_t>> registers;  // name, id
    };
    const Bank banks[] = {
        {"Bank0", {{"TCR", 0}, {"EPH", 2}, {"RCR", 4}, {"COUNTER", 6}, {"MIR", 8}, {"RPCR", 10}}},
        {"Bank1", {{"CONFIG", 16}, {"BASE", 18}, {"IA0_1", 20}, {"IA2_3", 22}, {"IA4_5", 24}, {"GP", 26}, {"CONTROL", 28}}},
        {"Bank2",
         {{"MMU_COMMAND", 32}, {"PNR", 34}, {"ALLOCATED", 35}, {"FIFO_PORTS", 36}, {"POINTER", 38}, {"DATA", 40},
          {"INTERRUPT", 44}, {"INTERRUPT_MASK", 45}}},
        {"Bank3",
         {{"MT0_1", 48}, {"MT2_3", 50}, {"MT4_5", 52}, {"MT6_7", 54}, {"MGMT", 56}, {"REVISION", 58}, {"ERCV", 60},
          {"BANK", 14}}},
    };
    for (const Bank& b : banks) {
        SCOPED_TRACE(b.group);
        const veyapi::DexamRegGroup_t* g = nullptr;
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(groups[i].name) == b.group) g = &groups[i];
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->numRegsInGroup, b.registers.size());
        std::vector<veyapi::DexamRegInfo_t> infos(b.registers.size());
        uint32_t got = 0;
        ASSERT_EQ(view->DexamRegGetMap(g->groupID, 0, uint32_t(infos.size()), &got, infos.data()), veyapi::DEXAM_STATUS_OK);
        ASSERT_EQ(got, b.registers.size());
        for (size_t i = 0; i < infos.size(); ++i) {
            EXPECT_STREQ(infos[i].name, b.registers[i].first);
            EXPECT_EQ(infos[i].regNumber, b.registers[i].second);
        }
    }
    EXPECT_EQ(viewValue(*view, 58), 0x3391u) << "REVISION, whatever bank is selected";
    EXPECT_EQ(viewValue(*view, 16), 0xA0B1u);
    EXPECT_EQ(viewValue(*view, 34) & 0xFF, 0u);
    EXPECT_EQ(viewValue(*view, 35) & 0xFF, 0x80u);
    EXPECT_EQ(viewValue(*view, 14), 0x3300u);

    // Writes land at the register's byte index; BANK switches the bank the bus sees.
    veyapi::DexamRegValue_t w{};
    w.regNumber = 14;
    w.bytes[0] = 3;
    uint32_t actual = 0;
    ASSERT_EQ(view->DexamRegWrite(1, &w, &actual, 1), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.smsc->core().bank(), 3u);
    w.regNumber = 26;
    w.bytes[0] = 0x34;
    w.bytes[1] = 0x12;
    ASSERT_EQ(view->DexamRegWrite(1, &w, &actual, 1), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.rd(1, 10), 0x1234u);
}

TEST(Smsc91c111Component, RegisterViewReadsArePureAndDisabledShowsZero) {
    InterfaceVariable none("none");
    Rig rig;
    smsc_test::control(*rig.smsc).configure({});
    auto& view = *rig.smsc->dexamAdapter();
    rig.wr(0, 0, 0x2001);
    const int pnr = rig.allocate();
    rig.writePacket(unsigned(pnr), frameOf(30));
    rig.wr(2, 12, 0xFF, 1);  // acknowledge what can be
    rig.wr(2, 6, 0x4000 | 4);
    uint32_t before[64], after[64];
    for (unsigned i = 0; i < 64; ++i) rig.smsc->core().debugRead(i, 1, before[i]);
    for (uint32_t id : {0u, 2u, 4u, 6u, 8u, 10u, 16u, 18u, 20u, 22u, 24u, 26u, 28u, 32u, 34u, 35u, 36u, 38u, 40u, 44u,
                        45u, 48u, 50u, 52u, 54u, 56u, 58u, 60u, 14u})
        viewRead(view, id);
    for (unsigned i = 0; i < 64; ++i) rig.smsc->core().debugRead(i, 1, after[i]);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(before[i], after[i]) << "byte " << i;
    EXPECT_EQ(rig.rd(2, 8, 1), 1u) << "the data pointer did not move: frame byte 0";
    for (uint32_t id : {0u, 14u, 40u}) {
        SCOPED_TRACE(id);
        rig.rd(2, 8, 1);
        // The bus debug read answers the same bytes without moving the pointer.
        const uint32_t pointer = rig.rd(2, 6);
        rig.bus.read(8, 0, true);
        EXPECT_EQ(rig.rd(2, 6), pointer);
    }

    Rig off({{"enabled", "0"}});
    smsc_test::control(*off.smsc).configure({});
    EXPECT_EQ(viewValue(*off.smsc->dexamAdapter(), 58), 0u);
}

TEST(Smsc91c111Component, TerminateAndDestructionStopTheHostInterfaceFirst) {
    InterfaceVariable none("none");
    struct Stopping : PktNone {
        int* stops;
        explicit Stopping(int* s) : stops(s) {}
        void stop() override { ++*stops; }
    };
    int stops = 0;
    {
        Rig rig;
        rig.smsc->hsif().select("pipe", "", true, [&](const std::string&) -> std::unique_ptr<PktInterface> {
            return std::make_unique<Stopping>(&stops);
        });
        smsc_test::control(*rig.smsc).terminate();
        EXPECT_EQ(stops, 1) << "a pipe's receive thread ends before the controller goes";
    }
    EXPECT_EQ(stops, 2) << "and again, harmlessly, when it is destroyed";
}
