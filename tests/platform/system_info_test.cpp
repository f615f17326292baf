// The system information block: its two words per flavour and crypto option, their lanes, the
// identification words, writes taken without effect, and parameter changes seen at once.
#include "platform/system_info/system_info.h"
#include "system_unit_bench.h"

#include <gtest/gtest.h>

using namespace sectest;
using namespace unittest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_SystemInfo;

namespace {

struct InfoRig {
    explicit InfoRig(const kestel::Params& values = {}, bool startNow = true) {
        pv::BusMapSingleton::instance().forgetTopology();
        block = build<Component__Ostra_SystemInfo>(sim, "Ostra_SystemInfo", "top:ostra_systeminfo", values);
        cpu.master.pvbus_m().connectTo(block->findPort("pvbus_s"));
        if (startNow) start(*block);
    }
    uint64_t reg(uint64_t offset, int32_t log2 = 2) {
        const uint64_t v = cpu.read(offset, log2);
        EXPECT_TRUE(cpu.ok) << std::hex << offset;
        return v;
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Ostra_SystemInfo> block;
    Master cpu{"top.cpu"};
};

} // namespace

TEST(SystemInfo, WordsFollowFlavourAndCrypto) {
    const struct {
        const char *platform, *crypto;
        uint32_t version, config;
        uint8_t configByte1;
        uint16_t versionHigh;
    } cases[] = {
        {"0", "false", 0x00041743, 0x00000031, 0x00, 0x0004}, {"1", "false", 0x00041743, 0x00000031, 0x00, 0x0004},
        {"0", "true", 0x00041743, 0x00000831, 0x08, 0x0004},  {"2", "false", 0x10041743, 0x40030234, 0x02, 0x1004},
        {"2", "true", 0x10041743, 0x40030A34, 0x0A, 0x1004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.crypto);
        InfoRig rig({{"platform_type", c.platform}, {"has_crypto", c.crypto}});
        EXPECT_EQ(rig.reg(0x000), c.version);
        EXPECT_EQ(rig.reg(0x004), c.config);
        EXPECT_EQ(rig.reg(0x005, 0), c.configByte1);
        EXPECT_EQ(rig.reg(0x002, 1), c.versionHigh);
        EXPECT_EQ(rig.reg(0xFE0), 0x58u);
        EXPECT_EQ(rig.reg(0xFE4), 0x88u);
        EXPECT_EQ(rig.reg(0xFEC), 0u);
        EXPECT_EQ(rig.reg(0x008), 0u);
        EXPECT_EQ(viewRead(*rig.block, 0x004), c.config);
    }
}

TEST(SystemInfo, WritesChangeNothing) {
    InfoRig rig({{"platform_type", "2"}});
    const AccessCase cases[] = {
        {"word write", true, 0x000, 2, true, 0xFFFFFFFF}, {"unchanged", false, 0x000, 2, true, 0x10041743},
        {"byte write", true, 0x000, 0, false, 1},          {"misaligned word write", true, 0x002, 2, false, 1},
        {"doubleword read", false, 0x000, 3, false, 0},
    };
    expectAccesses(rig.cpu, cases);
    EXPECT_EQ(viewNames(*rig.block), (std::vector<std::string>{"SYS_VERSION", "SYS_CONFIG"}));
    EXPECT_EQ(viewWrite(*rig.block, 0x004, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(0x004), 0x40030234u);
}

TEST(SystemInfo, ParameterWritesShowAtTheNextRead) {
    InfoRig rig({}, false);  // parameters are still taken before init
    const int64_t two = 2;
    ASSERT_EQ(rig.block->parameter_write_func(0x1000003c, &two), veyapi::DEXAM_STATUS_OK);
    EXPECT_TRUE(rig.block->has_crypto) << "any value but 0 is true";
    EXPECT_EQ(rig.reg(0x004), 0x00000831u);
    ASSERT_EQ(rig.block->parameter_write_func(0x10000010, &two), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(0x000), 0x10041743u);
    EXPECT_EQ(rig.reg(0x004), 0x40030A34u);
}
