// The message-handling unit: set, clear and status of each processor's word with its line,
// the lines at reset, the unit's inertness on the other flavours, its access rule and the
// debugger's view.
#include "platform/message_handling_unit/message_handling_unit.h"
#include "system_unit_bench.h"

#include <gtest/gtest.h>

#include <array>

using namespace sectest;
using namespace unittest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_MessageHandlingUnit;
using kestel::Signal;

namespace {

// Drives the unit over the bus with one master and records its two interrupt lines in probes. Each
// processor has a status, a set and a clear register at consecutive words, the second group 0x10
// above the first. A set or clear write changes a 4-bit word and then sends the line state that
// follows from it, even when it is the same as before. The probes keep a history, so the tests
// empty it ahead of the action whose signals they check.
constexpr uint32_t kSTAT0 = 0x00, kSET0 = 0x04, kCLR0 = 0x08, kSTAT1 = 0x10, kSET1 = 0x14, kCLR1 = 0x18;

struct MhuRig {
    // Platform type 2 is the one on which the unit works; 0 and 1 leave it inert.
    explicit MhuRig(const char* platform = "2") {
        pv::BusMapSingleton::instance().forgetTopology();
        mhu = build<Component__Ostra_MessageHandlingUnit>(sim, "Ostra_MessageHandlingUnit", "top:mhu0",
                                                           {{"platform_type", platform}});
        cpu.master.pvbus_m().connectTo(mhu->findPort("pvbus_s"));
        mhu->findPort("intr_out[0]")->connectTo(&line[0].port);
        mhu->findPort("intr_out[1]")->connectTo(&line[1].port);
        start(*mhu);
        // Drops whatever the start drove onto the lines, so that a test sees only its own signals.
        forget();
    }
    // Empties only the probes' histories; the unit keeps its words and line states.
    void forget() {
        for (auto& l : line) l.seen.clear();
    }
    uint32_t reg(uint32_t offset) { return static_cast<uint32_t>(cpu.read(offset)); }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Ostra_MessageHandlingUnit> mhu;
    Master cpu{"top.cpu"};
    std::array<SignalProbe, 2> line;
};

using Seen = std::vector<Signal::State>;

} // namespace

TEST(MessageHandlingUnit, SetClearAndLines) {
    MhuRig rig;
    const struct {
        uint32_t offset, value;
        uint32_t stat0, stat1;
        Seen line0, line1;
    } steps[] = {
        {kSET0, 0xFFFFFFFF, 0xF, 0, {Signal::Set}, {}},
        {kCLR0, 0x5, 0xA, 0, {Signal::Set}, {}},
        {kCLR0, 0xA, 0, 0, {Signal::Clear}, {}},
        {kCLR1, 0x10, 0, 0, {}, {Signal::Clear}},  // no bit of 3:0: the state is sent again
        {kSET1, 0x1, 0, 1, {}, {Signal::Set}},
        {kSTAT0, 0xF, 0, 1, {}, {}},                // status and other offsets take no write
        {0xFE0, 0xF, 0, 1, {}, {}},
    };
    // The steps build on each other: 0xF without 0x5 leaves 0xA, so the line is sent as Set again,
    // and only clearing 0xA brings it to Clear.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.offset);
        rig.forget();
        rig.cpu.write(s.offset, s.value);
        EXPECT_TRUE(rig.cpu.ok);
        EXPECT_EQ(rig.line[0].seen, s.line0);
        EXPECT_EQ(rig.line[1].seen, s.line1);
        EXPECT_EQ(rig.reg(kSTAT0), s.stat0);
        EXPECT_EQ(rig.reg(kSTAT1), s.stat1);
    }
    // Set and clear registers read as zero, as do offsets that hold no register.
    for (uint32_t offset : {kSET0, kCLR0, 0x00Cu, 0xFECu}) EXPECT_EQ(rig.reg(offset), 0u) << offset;
    const struct {
        uint64_t offset;
        uint32_t value;
    } ids[] = {{0xFD0, 0x04}, {0xFE0, 0x56}, {0xFE4, 0xB8}, {0xFE8, 0x0B}, {0xFF0, 0x0D}, {0xFFC, 0xB1}};
    for (const auto& id : ids) EXPECT_EQ(rig.reg(id.offset), id.value) << id.offset;
}

TEST(MessageHandlingUnit, ResetClearsTheWordsAndReleasesTheLines) {
    MhuRig rig;
    // Both words are made non-zero, so the reset has lines to release.
    rig.cpu.write(kSET0, 3);
    rig.cpu.write(kSET1, 4);
    // The Set signals above are dropped, which leaves the reset as the only source of the Clear
    // signals checked below.
    rig.forget();
    control(*rig.mhu).reset(0);
    EXPECT_EQ(rig.reg(kSTAT0), 0u);
    EXPECT_EQ(rig.reg(kSTAT1), 0u);
    EXPECT_EQ(rig.line[0].seen, Seen{Signal::Clear}) << "no processor keeps a message of none pending";
    EXPECT_EQ(rig.line[1].seen, Seen{Signal::Clear});
}

TEST(MessageHandlingUnit, InertOnTheOtherFlavours) {
    for (const char* type : {"0", "1"}) {
        MhuRig rig(type);
        rig.cpu.write(kSET0, 0xF);
        // The write is accepted on the bus and ignored; a bus error would be a different
        // behaviour.
        EXPECT_TRUE(rig.cpu.ok);
        EXPECT_TRUE(rig.line[0].seen.empty());
        // The identification registers read as zero here too, unlike on type 2.
        for (uint32_t offset : {kSTAT0, 0xFE0u, 0xFFCu}) EXPECT_EQ(rig.reg(offset), 0u) << type;
        // The view reports success as the bus does, though the write has no effect.
        EXPECT_EQ(viewWrite(*rig.mhu, kSET1, 1), veyapi::DEXAM_STATUS_OK);
        EXPECT_TRUE(rig.line[1].seen.empty()) << "nor through the debugger";
    }
}

TEST(MessageHandlingUnit, AccessRuleOfTheBlock) {
    MhuRig rig;
    // With 0x9 in the word, the low byte reads 9 and the upper parts read 0. Reads may be narrower
    // than a word if aligned; writes must be aligned words.
    rig.cpu.write(kSET0, 0x9);
    const AccessCase cases[] = {
        {"byte of the status", false, 0x000, 0, true, 0x9}, {"upper byte", false, 0x001, 0, true, 0},
        {"upper halfword", false, 0x002, 1, true, 0},       {"misaligned halfword", false, 0x001, 1, false, 0},
        {"doubleword read", false, 0x000, 3, false, 0},     {"byte write", true, kSET0, 0, false, 0xF},
        {"halfword write", true, kCLR0, 1, false, 0xF},      {"misaligned write", true, 0x006, 2, false, 0xF},
        {"doubleword write", true, kCLR0, 3, false, 0xF},
    };
    rig.forget();
    expectAccesses(rig.cpu, cases);
    EXPECT_TRUE(rig.line[0].seen.empty());
    // Had the byte write to the set register been taken, its 0xF would have raised the word to
    // 0xF.
    EXPECT_EQ(rig.reg(kSTAT0), 0x9u) << "refused writes change nothing";
}

TEST(MessageHandlingUnit, DebuggerViewActsAsTheBus) {
    MhuRig rig;
    // The view lists the six message registers and leaves out the identification ones.
    EXPECT_EQ(viewNames(*rig.mhu), (std::vector<std::string>{"CPU0INTR_STAT", "CPU0INTR_SET", "CPU0INTR_CLR",
                                                             "CPU1INTR_STAT", "CPU1INTR_SET", "CPU1INTR_CLR"}));
    EXPECT_EQ(viewWrite(*rig.mhu, kSET1, 3), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.line[1].seen, Seen{Signal::Set});
    EXPECT_EQ(viewRead(*rig.mhu, kSTAT1), 3u);
    EXPECT_EQ(viewRead(*rig.mhu, kSET1), 0u);
}
