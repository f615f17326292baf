// The audio placeholder: every access answered, reads zero.
#include "peripherals/audio/brisa_audio.h"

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
