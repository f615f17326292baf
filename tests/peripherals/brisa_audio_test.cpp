// The audio placeholder: every access answered, reads zero.
#include "peripherals/audio/brisa_audio.h"

#include "framework/generated_dexam_adapter.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;

TEST(BrisaAudio, EveryAccessIsAnsweredAndReadsZero) {
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Brisa_Audio> audio(static_cast<Component__Brisa_Audio*>(
        kestel::instantiateComponent("Brisa_Audio", "board:brisa_audio", &sim, {{"busslave.size", "16"}})));
    sysio::Bus bus;
    bus.attach(*audio, "pvbus");
    sysio::control(*audio).init();
    sysio::control(*audio).reset(0);
    sysio::run(bus, {
        {"a word write", true, 0x000, 2, 0xFFFFFFFF},
        {"reads zero after it", false, 0x000, 2, 0},
        {"a byte read at an odd offset", false, 0x003, 0, 0},
        {"a misaligned word read", false, 0x002, 2, 0},
        {"a doubleword read", false, 0xFF8, 3, 0},
        {"a byte write at the window's end", true, 0xFFF, 0, 0x12},
        {"the last word", false, 0xFFC, 2, 0},
    });
    EXPECT_EQ(bus.read(0x010, 2, true), 0u) << "debug reads fill their buffers too";
    EXPECT_TRUE(bus.ok);
    for (const auto& p : audio->parameterDescriptions()) {
        EXPECT_STRNE(p.name, "busslave.size");
        EXPECT_STRNE(p.name, "size");
    }
}

TEST(BrisaDisplayDevices, EachIsBuiltByNameAndShowsItsDebuggerRow) {
    const struct {
        const char* type;
        const char* version;  // the factory's
        uint32_t etfr;
        const char* description;
    } cases[] = {
        {"QS517_SSP_Brisa", "0.0.2479", 1, "Veyra Tamber Synchronous Serial Port(QS517)"},
        {"Brisa_LCD", "11.3.30", 0, "Brisa LCD I2C interface."},
        {"Brisa_Audio", "11.3.30", 0, "Brisa Audio."},
        {"Brisa_VGA", "11.3.30", 0, "VGA display interface between main bus and visualisation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        kestel::FakeSimulation sim;
        std::unique_ptr<TableComponent> dev(
            static_cast<TableComponent*>(kestel::instantiateComponent(c.type, "board:dev", &sim, {})));
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->getProperty("version"), c.version);
        EXPECT_EQ(dev->getProperty("description"), c.description);
        sysio::control(*dev).configure({});
        ASSERT_NE(dev->dexamAdapter(), nullptr);
        veyapi::DexamTargetInfo_t info;
        ASSERT_EQ(dev->dexamAdapter()->DexamGetTargetInfo(&info), veyapi::DEXAM_STATUS_OK);
        EXPECT_STREQ(info.targetName, c.type);
        EXPECT_STREQ(info.version, "11.3.30");
        EXPECT_EQ(dev->dexamAdapter()->def().extendedTargetFeaturesRegNum, c.etfr);
    }
}
