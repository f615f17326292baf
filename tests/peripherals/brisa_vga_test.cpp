// The display's bus side: the identification word, LED and switch registers against probe
// peers, the memory window passed to a probe device, and debug accesses.
#include "peripherals/vga/brisa_vga.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

// The panel's LED and switch ports.
struct Panel {
    Tolv_Brisa_Orvel_Q5__ValueState leds, switches;
    uint32_t ledValue = 0, switchValue = 0x5A;
    Panel() {
        leds.setValue.bindMember<&Panel::setLeds>(this);
        leds.getValue.bindMember<&Panel::getLeds>(this);
        switches.getValue.bindMember<&Panel::getSwitches>(this);
    }
    void setLeds(uint32_t v) { ledValue = v; }
    uint32_t getLeds() { return ledValue; }
    uint32_t getSwitches() { return switchValue; }
};

// A device on the memory window that records offsets and answers reads with a pattern, or with
// nothing at all (success without data).
struct FrameStore {
    pv::Device port;
    std::vector<std::pair<uint64_t, bool>> accesses;  // offset, write
    bool supplyData = true;
    FrameStore() {
        port.read.bindMember<&FrameStore::read>(this);
        port.debugRead.bindMember<&FrameStore::read>(this);
        port.write.bindMember<&FrameStore::write>(this);
        port.debugWrite.bindMember<&FrameStore::write>(this);
    }
    pv::Tx_Result read(pv::ReadTransaction t) {
        accesses.emplace_back(t.address, false);
        if (supplyData) std::memset(t.payload->data, 0xA5, t.payload->beatBytes());
        return pv::Tx_Result(pv::tx::Success);
    }
    pv::Tx_Result write(pv::WriteTransaction t) {
        accesses.emplace_back(t.address, true);
        return pv::Tx_Result(pv::tx::Success);
    }
};

struct VgaRig {
    explicit VgaRig(const kestel::Params& values = {}) {
        vga.reset(static_cast<Component__Brisa_VGA*>(
            kestel::instantiateComponent("Brisa_VGA", "board:VGA_interface", &sim, values)));
        regs.attach(*vga, "leds");
        memory.attach(*vga, "pvbus");
        vga->findPort("LEDS")->connectTo(&panel.leds);
        vga->findPort("DIP_switches")->connectTo(&panel.switches);
        vga->findPort("VGA_memory")->connectTo(&store.port);
    }
    void start() {
        sysio::control(*vga).init();
        sysio::control(*vga).reset(0);
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Brisa_VGA> vga;
    sysio::Bus regs, memory;
    Panel panel;
    FrameStore store;
};

} // namespace

TEST(BrisaVga, IdentificationWord) {
    const struct {
        kestel::Params values;
        uint32_t id;
    } cases[] = {
        {{}, 0x41040001},
        {{{"SCC_ID.AN", "0x385"}, {"SCC_ID.Variant", "2"}, {"SCC_ID.Revision", "0"}}, 0x41243850},
        {{{"SCC_ID.AN", "5000"}, {"SCC_ID.Variant", "99"}, {"SCC_ID.Revision", "16"}}, 0x41F4FFFF},
    };
    for (const auto& c : cases) {
        VgaRig rig(c.values);
        rig.start();
        EXPECT_EQ(rig.regs.read(0xFFC), c.id);
        EXPECT_EQ(rig.regs.read(0xFFF, 0), c.id >> 24);
        EXPECT_EQ(rig.regs.read(0xFFD, 0), (c.id >> 8) & 0xFF);
    }
}

TEST(BrisaVga, IdentificationParametersAreClampedOnEveryWrite) {
    VgaRig rig;
    sysio::MessageCatcher messages;
    messages.connectTo(&sysio::control(*rig.vga));
    const int64_t big = 0x1000, negative = -1;
    ASSERT_EQ(rig.vga->parameter_write_func(0x10000000, &big), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(rig.vga->parameter_write_func(0x1000000C, &negative), veyapi::DEXAM_STATUS_OK);
    int64_t an = 0, variant = 7;
    rig.vga->parameter_read_func(0x10000000, &an);
    rig.vga->parameter_read_func(0x1000000C, &variant);
    EXPECT_EQ(an, 4095);
    EXPECT_EQ(variant, 0);
    rig.start();
    ASSERT_EQ(messages.texts.size(), 2u) << "one warning per clamped write";
    EXPECT_NE(messages.texts[0].find("'SCC_ID.AN' value 4096"), std::string::npos) << messages.texts[0];
    EXPECT_EQ(rig.regs.read(0xFFC), 0x4104FFF1u) << "AN does not spill into the variant bits";
    EXPECT_EQ(rig.vga->parameter_write_func(0x10000001, &big), veyapi::DEXAM_STATUS_GeneralError);
}

TEST(BrisaVga, RegisterWindow) {
    VgaRig rig;
    rig.start();
    sysio::run(rig.regs, {
        {"LEDs written at exactly 0x004", true, 0x004, 2, 0xA5},
        {"LEDs read back from the panel", false, 0x004, 2, 0xA5},
        {"a write at 0x005 changes nothing", true, 0x005, 0, 0xFF},
        {"a write to the switches changes nothing", true, 0x00C, 2, 0xFF},
        {"LEDs", false, 0x004, 2, 0xA5},
        {"switches come from the panel", false, 0x00C, 2, 0x5A},
        {"a byte read answers its lane", false, 0x00D, 0, 0},
        {"constant", false, 0xFF8, 2, 0x03200708},
        {"a halfword of the constant", false, 0xFFA, 1, 0x0320},
        {"other words read 0", false, 0x000, 2, 0},
        {"other words read 0", false, 0x008, 2, 0},
        {"other words read 0", false, 0x100, 2, 0},
        {"a byte write at 0x004 carries zeros above", true, 0x004, 0, 0x3C},
        {"LEDs", false, 0x004, 2, 0x3C},
    });
    EXPECT_EQ(rig.panel.ledValue, 0x3Cu);
}

TEST(BrisaVga, DebugAccessesShowWhatFirmwareReadsChangeNothingAndFillTheirBuffers) {
    VgaRig rig;
    rig.start();
    rig.regs.write(0x004, 0x81);
    // The panel's state moves on behind the stored words (a restore, a click on a switch).
    rig.panel.ledValue = 0xAA;
    rig.panel.switchValue = 0xA0;
    EXPECT_EQ(rig.regs.read(0x004, 2, true), 0xAAu) << "the panel's LEDs, as firmware reads them";
    EXPECT_EQ(rig.regs.read(0x00C, 2, true), 0xA0u) << "the panel's switches";
    EXPECT_EQ(rig.regs.read(0x004), 0xAAu);
    EXPECT_EQ(rig.regs.read(0x00C), 0xA0u);
    EXPECT_EQ(rig.regs.read(0xFFC, 2, true), 0x41040001u);
    EXPECT_EQ(rig.regs.read(0x100, 0, true), 0u) << "filled, not left as the caller's buffer was";
    rig.regs.write(0x004, 0xFF, 2, true);
    EXPECT_TRUE(rig.regs.ok);
    EXPECT_EQ(rig.panel.ledValue, 0xAAu) << "a debug write has no effect";
}

TEST(BrisaVga, MemoryWindowReachesTheFrameStoreUnchanged) {
    VgaRig rig({{"pvbusslave.size", "0x140000"}});
    rig.start();
    EXPECT_EQ(rig.memory.read(0x000010), 0xA5A5A5A5u);
    rig.memory.write(0x100004, 0x0FFF, 1);
    EXPECT_EQ(rig.memory.read(0x13FFFC, 2, true), 0xA5A5A5A5u);
    EXPECT_EQ(rig.store.accesses,
              (std::vector<std::pair<uint64_t, bool>>{{0x000010, false}, {0x100004, true}, {0x13FFFC, false}}));
    rig.store.supplyData = false;
    EXPECT_EQ(rig.memory.read(0x20), 0u) << "an answer without data reads zeros";
    EXPECT_EQ(rig.memory.read(0x20, 2, true), 0u);
}

TEST(BrisaVga, PublishesItsParametersAndAnEmptyRegisterView) {
    VgaRig rig;
    std::vector<std::string> names;
    for (const auto& p : rig.vga->parameterDescriptions()) names.push_back(p.name);
    for (const char* n : {"SCC_ID.AN", "SCC_ID.Variant", "SCC_ID.Revision"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    EXPECT_EQ(rig.vga->getProperty("component_type"), "Other");
    sysio::control(*rig.vga).configure({});
    veyapi::DexamRegInfo_t infos[8];
    uint32_t actual = 0;
    ASSERT_EQ(rig.vga->dexamAdapter()->DexamRegGetMap(0, 0, 8, &actual, infos), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_STREQ(infos[0].name, "ETFR");
}
