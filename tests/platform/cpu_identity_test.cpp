// The CPU identity block: each reader's number from its master id, the debugger's number
// from debugger_master_id, the block's absence on the other flavours, and its access rule.
#include "platform/cpu_identity/cpu_identity.h"
#include "system_unit_bench.h"

#include <gtest/gtest.h>

using namespace sectest;
using namespace unittest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_CPUIdentity;

namespace {

struct IdentityRig {
    explicit IdentityRig(const kestel::Params& values) {
        pv::BusMapSingleton::instance().forgetTopology();
        block = build<Component__Ostra_CPUIdentity>(sim, "Ostra_CPUIdentity", "top:cpu_identity", values);
        cpu.master.pvbus_m().connectTo(block->findPort("pvbus_s"));
        start(*block);
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Ostra_CPUIdentity> block;
    Master cpu{"top.cpu"};
};

} // namespace

TEST(CpuIdentity, EachReaderSeesItsOwnNumber) {
    IdentityRig rig({{"platform_type", "2"}});
    const struct {
        uint32_t masterId;
        uint64_t offset;
        int32_t log2;
        bool debug;
        uint64_t value;
    } cases[] = {
        {1, 0, 2, false, 1},     {0x12, 0, 2, false, 2}, {0xAB, 0, 0, false, 0xB}, {0xF, 1, 0, false, 0},
        {3, 0, 2, true, 3},      {7, 0, 1, false, 7},    {5, 0xFE0, 2, false, 0x55}, {5, 0xFD0, 0, false, 0x04},
        {5, 0xFFC, 2, false, 0xB1}, {5, 0x004, 2, false, 0},
    };
    for (const auto& c : cases) {
        rig.cpu.attributes(false, true, c.masterId);
        EXPECT_EQ(rig.cpu.read(c.offset, c.log2, c.debug), c.value) << std::hex << c.masterId << " " << c.offset;
        EXPECT_TRUE(rig.cpu.ok);
    }
    // Read-only: a word write is taken without effect; anything else aborts.
    rig.cpu.attributes(false, true, 2);
    const AccessCase accesses[] = {
        {"word write", true, 0, 2, true, 0xFFFFFFFF}, {"still the reader's number", false, 0, 2, true, 2},
        {"byte write", true, 0, 0, false, 1},          {"misaligned halfword", false, 1, 1, false, 0},
        {"doubleword", false, 0, 3, false, 0},
    };
    expectAccesses(rig.cpu, accesses);
}

TEST(CpuIdentity, DebuggerViewUsesTheDebuggersMasterId) {
    const struct {
        kestel::Params values;
        uint32_t shown;
    } cases[] = {
        {{{"platform_type", "2"}}, 0xF},
        {{{"platform_type", "2"}, {"debugger_master_id", "3"}}, 3},
        {{{"platform_type", "1"}}, 0},
    };
    for (const auto& c : cases) {
        IdentityRig rig(c.values);
        EXPECT_EQ(viewNames(*rig.block), std::vector<std::string>{"CPU_IDENTITY"});
        EXPECT_EQ(viewRead(*rig.block, 0), c.shown);
        EXPECT_EQ(viewWrite(*rig.block, 0, 9), veyapi::DEXAM_STATUS_OK) << "taken, changing nothing";
        EXPECT_EQ(viewRead(*rig.block, 0), c.shown);
    }
}

TEST(CpuIdentity, AbsentOnTheOtherFlavours) {
    for (const char* type : {"0", "1"}) {
        IdentityRig rig({{"platform_type", type}});
        rig.cpu.attributes(false, true, 1);
        for (uint64_t offset : {0x0ull, 0xFE0ull, 0xFFCull}) EXPECT_EQ(rig.cpu.read(offset), 0u) << type;
        rig.cpu.read(0x2, 2);
        EXPECT_FALSE(rig.cpu.ok) << "the access rule holds all the same";
    }
}
