// The core component through its debugger view, on the test board: loading, breakpoints,
// steps, registers and memory, with the engine's run control stood in for.
#include "tests/platform/core_shim_rig.h"

#include "framework/target_exit_status.h"
#include "standins/krunmodel/elf_image.h"

#include <gtest/gtest.h>

using namespace core_shim_test;
using namespace veyapi;

namespace {

constexpr uint32_t kPc = 32, kSp = 2, kA0 = 10;

std::string firmware(const char* name) { return std::string(CORE_SHIM_FIRMWARE_DIR) + "/" + name + ".elf"; }

uint32_t symbol(const krun::ElfImage& image, const char* name) {
    const krun::ElfSymbol* s = image.findSymbol(name);
    return s != nullptr ? s->value : 0;
}

} // namespace

TEST(CoreShimCore, StopsAtADebuggerBreakpointStepsTwiceAndRunsToTheExit) {
    const krun::ElfImage image = krun::ElfImage::readFile(firmware("hello"));
    const uint32_t tick = symbol(image, "tick"), counter = symbol(image, "counter");
    BoardRig rig;
    ASSERT_EQ(rig.core->DexamExecLoadApplication(firmware("hello").c_str(), 1, 0, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(kPc), image.entry());

    DexamBptRequest_t request{};
    request.address.location.addr = tick;
    request.type = DEXAM_BPT_PROGRAM;
    request.enabled = 1;
    uint32_t id = 0;
    ASSERT_EQ(rig.core->DexamBptSet(&request, &id), DEXAM_STATUS_OK);

    ASSERT_EQ(rig.core->DexamExecContinue(), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(kPc), tick);
    EXPECT_EQ(rig.debugger.output, "hello through the platform bus\n");
    ASSERT_FALSE(rig.debugger.modes.empty());
    EXPECT_NE(std::find(rig.debugger.modes.begin(), rig.debugger.modes.end(), std::make_pair(uint32_t(DEXAM_EXECMODE_Bpt), id)),
              rig.debugger.modes.end());

    // Each step runs one instruction, the first from the breakpoint's own address.
    uint32_t pc = tick;
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        const uint64_t before = rig.instructions();
        ASSERT_EQ(rig.core->DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_OK);
        EXPECT_EQ(rig.instructions(), before + 1);
        EXPECT_NE(rig.reg(kPc), pc);
        EXPECT_LT(rig.reg(kPc) - tick, 16u) << "still inside tick";
        pc = rig.reg(kPc);
    }

    // Continuing finishes this call of tick and stops at the next.
    ASSERT_EQ(rig.core->DexamExecContinue(), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(kPc), tick);
    EXPECT_EQ(rig.word(counter), 1u) << "read through the core's debug view of the bus";

    // Without the breakpoint the firmware runs to its exit, which stops the simulation.
    ASSERT_EQ(rig.core->DexamBptClear(id), DEXAM_STATUS_OK);
    kestel::clearTargetExitStatus();
    ASSERT_EQ(rig.core->DexamExecContinue(), DEXAM_STATUS_OK);
    int status = -1;
    EXPECT_TRUE(kestel::targetExitStatus(status));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(rig.word(counter), 1000u);
    uint64_t cycles = 0;
    ASSERT_EQ(rig.core->DexamGetCycleCount(1, &cycles), DEXAM_STATUS_OK);
    EXPECT_GE(cycles, rig.instructions());
    kestel::clearTargetExitStatus();
}

TEST(CoreShimCore, ADisabledBreakpointAndABoundedRunDoNotStopAtIt) {
    const krun::ElfImage image = krun::ElfImage::readFile(firmware("hello"));
    BoardRig rig;
    ASSERT_EQ(rig.core->DexamExecLoadApplication(firmware("hello").c_str(), 1, 0, nullptr), DEXAM_STATUS_OK);
    DexamBptRequest_t request{};
    request.address.location.addr = symbol(image, "tick");
    request.type = DEXAM_BPT_PROGRAM;
    request.enabled = 1;
    uint32_t id = 0;
    ASSERT_EQ(rig.core->DexamBptSet(&request, &id), DEXAM_STATUS_OK);
    ASSERT_EQ(rig.core->DexamBptConfigure(id, DEXAM_BPT_Disable), DEXAM_STATUS_OK);
    // A run of 5000 cycles: the breakpoint is off, so the run ends on its count.
    ASSERT_EQ(rig.core->DexamExecSingleStep(5000, 1, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.instructions(), 5000u);
    ASSERT_EQ(rig.core->DexamBptConfigure(id, DEXAM_BPT_Enable), DEXAM_STATUS_OK);
    ASSERT_EQ(rig.core->DexamExecSingleStep(0xFFFFFFFFu, 1, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(kPc), symbol(image, "tick"));
    EXPECT_EQ(rig.core->DexamExecSingleStep(0, 0, 0), DEXAM_STATUS_IllegalArgument);
}

TEST(CoreShimCore, TheViewShowsTheRegistersByTheirAbiNamesAndOneProgramSpace) {
    BoardRig rig;
    kestel::DexamInterfaceMap map;
    rig.board->subInstance("cpu")->populateDexamMap(map, "top.");
    ASSERT_EQ(map.size(), 1u) << "the core enters its own view only";
    EXPECT_EQ(map.begin()->first, "top.cpu");
    map.clear();
    rig.board->subInstance("dap")->populateDexamMap(map, "top.");
    ASSERT_EQ(map.count("top.dap"), 1u);
    EXPECT_NE(map["top.dap"]->ObtainInterface(kDexamInterfaceName, 0, nullptr), nullptr)
        << "the platform puts a parameter proxy over the port's view";
    DexamTargetFeatures_t f{};
    ASSERT_EQ(rig.core->DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_STREQ(f.targetName, "Orvel-Q5");
    EXPECT_EQ(f.nPCRegNum, kPc);
    EXPECT_EQ(f.nrMemSpaces, 1u);
    EXPECT_EQ(f.handledBreakpoints & (DEXAM_TARGET_FEATURE_BPT_PROGRAM | DEXAM_TARGET_FEATURE_BPT_INST_STEP),
              uint32_t(DEXAM_TARGET_FEATURE_BPT_PROGRAM | DEXAM_TARGET_FEATURE_BPT_INST_STEP));

    DexamRegGroup_t groups[4]{};
    uint32_t n = 0;
    ASSERT_EQ(rig.core->DexamRegGetGroups(0, 4, &n, groups), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(groups[0].name, "Core");
    EXPECT_STREQ(groups[1].name, "CSR");
    DexamRegInfo_t regs[40]{};
    ASSERT_EQ(rig.core->DexamRegGetMap(groups[0].groupID, 0, 40, &n, regs), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 33u);
    const char* expected[] = {"zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0"};
    for (uint32_t i = 0; i < std::size(expected); ++i) EXPECT_STREQ(regs[i].name, expected[i]);
    EXPECT_STREQ(regs[31].name, "t6");
    EXPECT_STREQ(regs[32].name, "pc");

    // Writes reach the hart; x0 stays zero; a read-only CSR refuses a write.
    rig.setReg(kA0, 0x1234ABCD);
    EXPECT_EQ(rig.reg(kA0), 0x1234ABCDu);
    veyapi::DexamRegValue_t zero{};
    zero.bytes[0] = 5;
    uint32_t actual = 0;
    rig.core->DexamRegWrite(1, &zero, &actual, 1);
    EXPECT_EQ(rig.reg(0), 0u);
    veyapi::DexamRegValue_t misa{};
    misa.regNumber = 0x1000 + 0xF14;  // mhartid
    misa.bytes[0] = 1;
    EXPECT_NE(rig.core->DexamRegWrite(1, &misa, &actual, 1), DEXAM_STATUS_OK);

    // The space is the core's view of the bus: what is written lands in the board's RAM.
    DexamMemSpaceInfo_t space{};
    ASSERT_EQ(rig.core->DexamMemGetSpaces(0, 1, &n, &space), DEXAM_STATUS_OK);
    EXPECT_EQ(space.isProgramMemory, 1u);
    EXPECT_EQ(space.maxAddress, 0xFFFFFFFFull);
    DexamAddress_t at{};
    at.location.addr = kRamBase + 0x100;
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(rig.core->DexamMemWrite(at, 6, 1, data, &actual, 1), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.word(kRamBase + 0x100), 0x04030201u);
    EXPECT_EQ(rig.word(kRamBase + 0x104) & 0xFFFF, 0x0605u);
    // Outside the board's map the bus aborts, and the view says so.
    at.location.addr = 0x30000000;
    uint8_t out[4];
    EXPECT_NE(rig.core->DexamMemRead(at, 4, 1, out, &actual, 1), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(kSp), 0u) << "reset leaves the stack pointer to the image";
}

// A reset line restarts the core at its reset vector; the instructions the run executed still count.
TEST(CoreShimCore, ResetLinesRestartTheCoreAtItsResetVector) {
    BoardRig rig;
    ASSERT_EQ(rig.core->DexamExecLoadApplication(firmware("hello").c_str(), 1, 0, nullptr), DEXAM_STATUS_OK);
    ASSERT_EQ(rig.core->DexamExecSingleStep(100, 1, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.instructions(), 100u);
    auto* cpu = rig.board->subInstance("cpu");
    for (const char* line : {"poreset", "sysreset"}) {
        SCOPED_TRACE(line);
        rig.setReg(kPc, 0x10000040);
        auto* reset = dynamic_cast<kestel::Signal*>(cpu->findPort(line));
        ASSERT_NE(reset, nullptr);
        reset->setValue(kestel::Signal::Set);
        EXPECT_EQ(rig.reg(kPc), 0u) << "the reset vector";
        EXPECT_EQ(rig.instructions(), 100u) << "the run's count goes on across a reset line's reset";
        reset->setValue(kestel::Signal::Clear);
    }
}

TEST(CoreShimCore, TheDebugPortReachesTheBusAndTheTicksPortCountsInstructions) {
    BoardRig rig;
    ASSERT_EQ(rig.core->DexamExecLoadApplication(firmware("hello").c_str(), 1, 0, nullptr), DEXAM_STATUS_OK);
    ASSERT_EQ(rig.core->DexamExecSingleStep(250, 1, 0), DEXAM_STATUS_OK);
    kestel::ComponentBase* cpu = rig.board->subInstance("cpu");

    // A debugger's bus master on "ahbd" sees what the core sees, as debug accesses.
    pv::BusMaster debugger("top.debugger");
    debugger.pvbus_m().connectTo(cpu->findPort("ahbd"));
    pv::TransactionGenerator* g = debugger.createTransactionGenerator();
    uint32_t value = 0;
    ASSERT_TRUE(g->read32(kFlashBase, &value));
    EXPECT_EQ(value, rig.word(kFlashBase));
    ASSERT_TRUE(g->write32(kRamBase + 0x200, 0xC0FFEE11));
    EXPECT_EQ(rig.word(kRamBase + 0x200), 0xC0FFEE11u);
    EXPECT_FALSE(g->read32(0x30000000, &value)) << "unmapped for the core: an error for the debugger too";

    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__InstructionCount ticks;
    cpu->findPort("ticks")->connectTo(&ticks);  // the core is the master end, as the platform wires it
    EXPECT_EQ(ticks.getValue(), 250u);
    EXPECT_EQ(ticks.getRunState(), 0u) << "stopped";
}

TEST(CoreShimCore, QuantaFollowTheGlobalQuantumAndCyclesBecomeTicksAtTheCoreClock) {
    BoardRig rig;
    auto* scheduler = kestel::getSchedulerInterface(&rig.sim, "test", "test");
    ASSERT_NE(scheduler, nullptr);
    const double perCycle = 1.0 / 25e6 / scheduler->simulatedTimeResolution();
    const uint64_t ticksPerCycle = static_cast<uint64_t>(perCycle + 0.5);
    ASSERT_GT(ticksPerCycle, 0u);
    scheduler->setGlobalQuantum(1000 * ticksPerCycle);
    ASSERT_EQ(rig.core->DexamExecLoadApplication(firmware("hello").c_str(), 1, 0, nullptr), DEXAM_STATUS_OK);
    ASSERT_EQ(rig.core->DexamExecSingleStep(5000, 1, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.instructions(), 5000u);
    // Quanta end at sync points at most 1000 cycles apart and are waited for; the run stopped
    // in the last, whose time passes when the simulation goes on. One quantum of the core's
    // own (10000) would have left the time at 0.
    EXPECT_GE(scheduler->currentTime(), 4000 * ticksPerCycle);
    EXPECT_LT(scheduler->currentTime(), 5000 * ticksPerCycle);
    EXPECT_EQ(scheduler->currentTime() % ticksPerCycle, 0u) << "whole cycles";
}

TEST(CoreShimCore, TheEnginesCycleStepRunsOneInstructionPerStep) {
    BoardRig rig;
    ASSERT_EQ(rig.core->DexamExecLoadApplication(firmware("hello").c_str(), 1, 0, nullptr), DEXAM_STATUS_OK);
    const uint32_t entry = rig.reg(kPc);
    for (int i = 0; i < 3; ++i) rig.control->step();
    EXPECT_EQ(rig.instructions(), 3u);
    EXPECT_NE(rig.reg(kPc), entry);
}
