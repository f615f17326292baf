// CSRs, the run loop (budget, breakpoints, steps, stops, sleep, lock-up), the core-private
// peripherals, transaction attributes and revocation of direct memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <thread>

#include "code_bench.h"

namespace krun::test {
namespace {

using namespace enc;

uint32_t csrr(uint32_t rd, uint16_t n) { return csr(2, rd, n, 0); }
uint32_t csrw(uint16_t n, uint32_t rs) { return csr(1, 0, n, rs); }

class CsrInstructions : public ::testing::TestWithParam<ResultCase> {};
TEST_P(CsrInstructions, ReadAndWrite) { checkResults(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Table, CsrInstructions,
    ::testing::Values(
        ResultCase{"misa_rv32imacu", {csrr(a0, csr::misa)}, {}, {{a0, 0x40101105u}}},
        ResultCase{"ids_read_zero", {csrr(a0, csr::mvendorid), csrr(a1, csr::marchid), csrr(a2, csr::mimpid),
                                     csrr(a3, csr::mhartid)},
                   {{a0, 1}, {a1, 1}, {a2, 1}, {a3, 1}}, {{a0, 0u}, {a1, 0u}, {a2, 0u}, {a3, 0u}}},
        ResultCase{"mstatus_keeps_mie_mpie_mpp_mprv_tw", {csrw(csr::mstatus, a1), csrr(a0, csr::mstatus)},
                   {{a1, 0xFFFFFFFFu}}, {{a0, 0x221888u}}},
        ResultCase{"mstatus_mpp_only_machine_or_user", {csrw(csr::mstatus, a1), csrr(a0, csr::mstatus)},
                   {{a1, 0x0800u}}, {{a0, 0u}}},
        ResultCase{"mie_three_machine_bits", {csrw(csr::mie, a1), csrr(a0, csr::mie)}, {{a1, 0xFFFFFFFFu}},
                   {{a0, 0x888u}}},
        ResultCase{"mip_not_writable", {csrw(csr::mip, a1), csrr(a0, csr::mip)}, {{a1, 0xFFFFFFFFu}}, {{a0, 0u}}},
        ResultCase{"mtvec_vectored_kept", {csrw(csr::mtvec, a1), csrr(a0, csr::mtvec)}, {{a1, 0x10000101u}},
                   {{a0, 0x10000101u}}},
        ResultCase{"mtvec_reserved_mode_is_direct", {csrw(csr::mtvec, a1), csrr(a0, csr::mtvec)},
                   {{a1, 0x10000103u}}, {{a0, 0x10000100u}}},
        ResultCase{"mepc_bit0_clear", {csrw(csr::mepc, a1), csrr(a0, csr::mepc)}, {{a1, 0x10000003u}},
                   {{a0, 0x10000002u}}},
        ResultCase{"mcause_mtval_mscratch", {csrw(csr::mcause, a1), csrw(csr::mtval, a1), csrw(csr::mscratch, a1),
                                             csrr(a0, csr::mcause), csrr(a2, csr::mtval), csrr(a3, csr::mscratch)},
                   {{a1, 0xDEADBEEFu}}, {{a0, 0xDEADBEEFu}, {a2, 0xDEADBEEFu}, {a3, 0xDEADBEEFu}}},
        ResultCase{"mcounteren_read_only_cycle_and_instret", {csrw(csr::mcounteren, a1), csrr(a0, csr::mcounteren)},
                   {{a1, 0xFFFFFFFFu}}, {{a0, 5u}}},
        ResultCase{"mstatush_writable_reads_zero", {csrw(csr::mstatush, a1), csrr(a0, csr::mstatush)},
                   {{a1, 0xFFFFFFFFu}}, {{a0, 0u}}},
        ResultCase{"msecure_one_bit", {csrw(csr::msecure, a1), csrr(a0, csr::msecure)}, {{a1, 0xFFFFFFFFu}},
                   {{a0, 1u}}},
        ResultCase{"csrrw_swaps", {csrw(csr::mscratch, a1), csr(1, a0, csr::mscratch, a2), csrr(a3, csr::mscratch)},
                   {{a1, 5}, {a2, 6}}, {{a0, 5u}, {a3, 6u}}},
        ResultCase{"csrrs_csrrc", {csrw(csr::mscratch, a1), csr(2, a0, csr::mscratch, a2), csr(3, a3, csr::mscratch, a2),
                                   csrr(a4, csr::mscratch)},
                   {{a1, 0xF0}, {a2, 0x0F}}, {{a0, 0xF0u}, {a3, 0xFFu}, {a4, 0xF0u}}},
        ResultCase{"immediate_forms", {csr(5, 0, csr::mscratch, 21), csr(6, a0, csr::mscratch, 8),
                                       csr(7, a1, csr::mscratch, 1), csrr(a2, csr::mscratch)},
                   {}, {{a0, 21u}, {a1, 29u}, {a2, 28u}}},
        ResultCase{"set_with_x0_reads_read_only", {csr(2, a0, csr::mhartid, 0)}, {{a0, 9}}, {{a0, 0u}}},
        ResultCase{"minstret_counts_retired_before",
                   {kNop, kNop, csrr(a0, csr::minstret), csrr(a1, csr::instret), csrr(a2, csr::mcycle)}, {},
                   {{a0, 2u}, {a1, 3u}, {a2, 4u}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hart, CounterWritesAreSeenByTheNextInstruction) {
    CodeBench b;
    b.program({csrw(csr::minstret, a1), csrr(a0, csr::minstret), csrr(a2, csr::minstreth), csrw(csr::mcycleh, a3),
               csrr(a4, csr::mcycleh)},
              {{a1, 0xFFFFFFFFu}, {a3, 7}});
    ASSERT_EQ(b.hart.run(5), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a0), 0xFFFFFFFFu);
    EXPECT_EQ(b.hart.reg(a2), 1u) << "the read of minstret retired and carried into the high half";
    EXPECT_EQ(b.hart.reg(a4), 7u);
    EXPECT_EQ(uint64_t(b.csr(csr::minstreth)) << 32 | b.csr(csr::minstret), 0x100000003ull);
    EXPECT_EQ(b.hart.instructionCount(), 5u) << "the hart's own count is not the CSR's";
}

// Writes to the counter CSRs, by the program or a debugger, up or down, change what the CSRs
// read and not the hart's own counts, which go on one an instruction; a saved state keeps both.
TEST(Hart, CounterWritesLeaveTheHartsOwnCountsAlone) {
    struct Case {
        const char* name;
        uint32_t low, high; // written to both counters' halves
    };
    for (const Case c : {Case{"to zero", 0, 0}, Case{"to near the wrap", 0xFFFFFFFEu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.name);
        CodeBench b;
        b.program({kNop, kNop, csrw(csr::mcycle, a1), csrw(csr::mcycleh, a2), csrw(csr::minstret, a1),
                   csrw(csr::minstreth, a2), kNop, kNop, kNop, kNop},
                  {{a1, c.low}, {a2, c.high}});
        ASSERT_EQ(b.hart.run(8), StopReason::Budget);
        auto counter = [&](uint16_t low, uint16_t high) { return uint64_t(b.csr(high)) << 32 | b.csr(low); };
        const uint64_t written = uint64_t(c.high) << 32 | c.low;
        EXPECT_EQ(counter(csr::mcycle, csr::mcycleh), written + 4);
        EXPECT_EQ(counter(csr::minstret, csr::minstreth), written + 2);
        EXPECT_EQ(b.hart.cycleCount(), 8u);
        EXPECT_EQ(b.hart.instructionCount(), 8u);

        ASSERT_TRUE(b.hart.writeCsr(csr::mcycle, 100));
        ASSERT_TRUE(b.hart.writeCsr(csr::minstreth, 5));
        EXPECT_EQ(b.hart.cycleCount(), 8u);
        EXPECT_EQ(b.hart.instructionCount(), 8u);
        const HartState saved = b.hart.saveState();
        EXPECT_EQ(saved.cycle, (written + 4) - uint32_t(written + 4) + 100);
        EXPECT_EQ(saved.cycles, 8u);

        b.hart.reset();
        ASSERT_TRUE(b.hart.restoreState(saved));
        ASSERT_EQ(b.hart.run(2), StopReason::Budget);
        EXPECT_EQ(b.csr(csr::mcycle), 102u);
        EXPECT_EQ(b.csr(csr::minstreth), 5u);
        EXPECT_EQ(b.hart.cycleCount(), 10u);
        EXPECT_EQ(b.hart.instructionCount(), 10u);
    }
}

// A written counter holds the written value after the writing instruction: its own increment
// does not land on top of it, nor carry into the other half.
TEST(Hart, CounterWriteReplacesTheWritersIncrement) {
    struct Case {
        const char* name;
        uint16_t low, high;
    };
    for (const Case c : {Case{"instret", csr::minstret, csr::minstreth}, Case{"cycle", csr::mcycle, csr::mcycleh}}) {
        SCOPED_TRACE(c.name);
        CodeBench b;
        b.program({addi(t0, 0, -1), csrw(c.low, t0), csrw(c.high, t0), kNop, csrr(a0, c.low), csrr(a1, c.high)});
        ASSERT_EQ(b.hart.run(6), StopReason::Budget);
        EXPECT_EQ(b.hart.reg(a0), 0u) << "all ones, then one instruction retired";
        EXPECT_EQ(b.hart.reg(a1), 0u);

        // The low half written while the count stands at 0x0_FFFFFFFF: the high half stays 0.
        b.program({csrw(c.low, a2), csrr(a0, c.high), csrr(a1, c.low)}, {{a2, 5}});
        ASSERT_TRUE(b.hart.writeCsr(c.low, 0xFFFFFFFFu));
        ASSERT_EQ(b.hart.run(3), StopReason::Budget);
        EXPECT_EQ(b.hart.reg(a0), 0u);
        EXPECT_EQ(b.hart.reg(a1), 6u);
    }
}

// User mode reaches a counter exactly when mcounteren grants it.
TEST(UserMode, CounterAccessAgreesWithMcounteren) {
    const uint32_t C = CodeBench::kCode;
    for (uint16_t n : {csr::cycle, uint16_t(0xC01), csr::instret, uint16_t(0xC03), csr::cycleh, uint16_t(0xC81),
                       csr::instreth}) {
        SCOPED_TRACE(n);
        CodeBench b;
        b.program({csrw(csr::mepc, a1), kMret});
        b.put32(C + 0x20, csrr(a0, n));
        b.hart.setReg(a1, C + 0x20);
        const uint32_t enabled = b.csr(csr::mcounteren);
        ASSERT_EQ(b.hart.run(3), StopReason::Budget);
        const bool granted = (enabled >> (n & 31)) & 1;
        EXPECT_EQ(b.hart.pc(), granted ? C + 0x24 : CodeBench::kTrap);
        EXPECT_EQ(b.hart.mode(), granted ? Mode::User : Mode::Machine);
    }
}

TEST(Hart, HartIdComesFromTheConfiguration) {
    TestMemory memory;
    Hart hart(memory, HartConfig{0x10000000u, 3});
    uint32_t v = 0;
    ASSERT_TRUE(hart.readCsr(csr::mhartid, v));
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(hart.pc(), 0x10000000u) << "reset vector";
    EXPECT_FALSE(hart.writeCsr(csr::mhartid, 1));
}

TEST(RunLoop, BudgetIsExact) {
    CodeBench b;
    b.program({jal(0, 0)}); // spin
    EXPECT_EQ(b.hart.run(0), StopReason::Budget);
    EXPECT_EQ(b.hart.instructionCount(), 0u);
    EXPECT_EQ(b.hart.run(1000), StopReason::Budget);
    EXPECT_EQ(b.hart.instructionCount(), 1000u);
    EXPECT_EQ(b.hart.cycleCount(), 1000u);
    EXPECT_EQ(b.hart.step(), StopReason::Budget);
    EXPECT_EQ(b.hart.instructionCount(), 1001u);
}

TEST(RunLoop, BreakpointStopsBeforeTheInstructionAndContinues) {
    CodeBench b;
    b.program({addi(a0, a0, 1), addi(a0, a0, 1), addi(a0, a0, 1), jal(0, -12)});
    b.hart.addBreakpoint(CodeBench::kCode + 8);
    EXPECT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 8);
    EXPECT_EQ(b.hart.reg(a0), 2u);
    EXPECT_EQ(b.hart.instructionCount(), 2u);
    // Continuing executes the instruction at the breakpoint, then stops there again a lap later.
    EXPECT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.instructionCount(), 6u);
    EXPECT_EQ(b.hart.reg(a0), 5u);
    EXPECT_TRUE(b.hart.removeBreakpoint(CodeBench::kCode + 8));
    EXPECT_FALSE(b.hart.removeBreakpoint(CodeBench::kCode + 8));
    EXPECT_EQ(b.hart.run(100), StopReason::Budget);
}

TEST(RunLoop, BreakpointOnATrapHandler) {
    CodeBench b;
    b.program({kEcall});
    b.hart.addBreakpoint(CodeBench::kTrap);
    EXPECT_EQ(b.hart.run(10), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.csr(csr::mcause), cause::MachineEcall);
}

// The ways the hart runs code.
struct RunConfig {
    const char* name;
    Interpreter interpreter;
    bool hostCode;
};
inline void PrintTo(const RunConfig& c, std::ostream* os) { *os << c.name; }
const RunConfig kRunConfigs[] = {{"ReferenceLoop", Interpreter::Reference, false},
                                 {"Blocks", Interpreter::Blocks, false},
                                 {"HostCode", Interpreter::Blocks, true}};

// Breakpoints where an instruction is fetched outside its page's predecoded slots, in every way of running.
class BreakpointsAtFetchEdges : public ::testing::TestWithParam<RunConfig> {
protected:
    CodeBench b{GetParam().interpreter, GetParam().hostCode};
};

// A loop whose 32-bit addi straddles two pages: the breakpoint on it is hit, then stepping and
// continuing move past it.
TEST_P(BreakpointsAtFetchEdges, InstructionStraddlingTwoPages) {
    const uint32_t loop = CodeBench::kCode + 0xFE8, at = CodeBench::kCode + 0xFFE;
    for (uint32_t k = 0; k < 5; ++k) // a block long enough for host code
        b.put32(loop + 4 * k, addi(k ? s1 : s0, k ? s1 : s0, 1));
    b.put16(at - 2, 0x0001); // c.nop
    const uint32_t add = addi(s0, s0, 2);
    b.put16(at, uint16_t(add));
    b.put16(at + 2, uint16_t(add >> 16));
    b.put32(at + 4, jal(0, int32_t(loop - (at + 4))));
    b.start();
    b.hart.setPc(loop);
    b.hart.addBreakpoint(at);
    const uint64_t translated = Hart::hostCodeBlocks();

    ASSERT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), at);
    EXPECT_EQ(b.hart.instructionCount(), 6u);
    EXPECT_EQ(b.hart.reg(s0), 1u);
    ASSERT_EQ(b.hart.step(), StopReason::Budget);
    EXPECT_EQ(b.hart.pc(), at + 4);
    EXPECT_EQ(b.hart.instructionCount(), 7u);
    EXPECT_EQ(b.hart.reg(s0), 3u);
    // Continuing from the breakpoint runs it and stops there a lap of 8 later.
    ASSERT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.instructionCount(), 14u);
    ASSERT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), at);
    EXPECT_EQ(b.hart.instructionCount(), 22u);
    EXPECT_EQ(b.hart.reg(s0), 1u + 2 + 1 + 2 + 1);
    EXPECT_EQ(b.hart.reg(s1), 4u * 3);
    EXPECT_TRUE(b.hart.removeBreakpoint(at));
    EXPECT_EQ(b.hart.run(8), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(s0), 10u);
    if (GetParam().hostCode) {
        EXPECT_GT(Hart::hostCodeBlocks(), translated) << "the loop ran in host code";
    }
}

// A fetch that fails at the start of a run is that run's instruction: the breakpoint on the handler it
// enters stops the run.
TEST_P(BreakpointsAtFetchEdges, HandlerOfAFailedFirstFetch) {
    b.start();
    b.hart.setPc(0x30000000u); // nothing there
    b.hart.addBreakpoint(CodeBench::kTrap);
    ASSERT_EQ(b.hart.run(10), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.csr(csr::mcause), cause::InstructionAccessFault);
    EXPECT_EQ(b.csr(csr::mepc), 0x30000000u);
    EXPECT_EQ(b.hart.instructionCount(), 0u) << "stopped before the handler's first instruction";
}

INSTANTIATE_TEST_SUITE_P(Configurations, BreakpointsAtFetchEdges, ::testing::ValuesIn(kRunConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// A breakpoint on an address with nothing behind it stops the run before the fetch that would
// fault there, however the code gets there; stepping on from it takes the fault.
struct UnmappedCase {
    const char* name;
    uint32_t at;                 // where the code is placed and the run starts
    std::vector<uint32_t> code;
    bool direct;                 // the code's page is granted as direct memory
    uint32_t target;             // the unmapped address, with the breakpoint
    uint64_t retired;            // instructions retired at the stop
    uint32_t causeAtStop;        // mcause at the stop: the fault is not taken yet
    StopReason stepped;          // the step from the breakpoint
    uint32_t pcAfter, causeAfter;
};
inline void PrintTo(const UnmappedCase& c, std::ostream* os) { *os << c.name; }
class BreakpointsOnUnmappedCode : public ::testing::TestWithParam<std::tuple<RunConfig, UnmappedCase>> {};

TEST_P(BreakpointsOnUnmappedCode, StopBeforeTheFetchThenStepTakesTheFault) {
    const auto& [config, c] = GetParam();
    CodeBench b{config.interpreter, config.hostCode};
    if (!c.direct)
        b.memory.ungrantedPage = c.at >> 12;
    for (size_t k = 0; k < c.code.size(); ++k)
        b.put32(c.at + uint32_t(4 * k), c.code[k]);
    b.start();
    b.hart.setPc(c.at);
    b.hart.addBreakpoint(c.target);

    ASSERT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), c.target);
    EXPECT_EQ(b.hart.instructionCount(), c.retired);
    EXPECT_EQ(b.csr(csr::mcause), c.causeAtStop) << "the fetch's fault was taken before the breakpoint";

    EXPECT_EQ(b.hart.step(), c.stepped);
    EXPECT_EQ(b.hart.pc(), c.pcAfter);
    EXPECT_EQ(b.csr(csr::mcause), c.causeAfter);
    EXPECT_EQ(b.hart.instructionCount(), c.retired) << "a failed fetch retires nothing";
}

constexpr uint32_t kUnmapped = 0x40000000u, kRegionEnd = CodeBench::kCode + 0x100000;
const uint32_t kToUnmapped = lui(t0, kUnmapped >> 12), kJumpThere = jalr(0, t0, 0);
INSTANTIATE_TEST_SUITE_P(
    Configurations, BreakpointsOnUnmappedCode,
    ::testing::Combine(
        ::testing::ValuesIn(kRunConfigs),
        ::testing::Values(
            UnmappedCase{"AJump", CodeBench::kCode, {kToUnmapped, kJumpThere}, true, kUnmapped, 2, 0,
                         StopReason::Budget, CodeBench::kTrap, cause::InstructionAccessFault},
            // Code the hart fetches through the memory interface, one instruction at a time.
            UnmappedCase{"AJumpFromCodeWithoutDirectAccess", CodeBench::kCode, {kToUnmapped, kJumpThere}, false,
                         kUnmapped, 2, 0, StopReason::Budget, CodeBench::kTrap, cause::InstructionAccessFault},
            UnmappedCase{"RunningOffTheEndOfMemory", kRegionEnd - 8, {kNop, kNop}, true, kRegionEnd, 2, 0,
                         StopReason::Budget, CodeBench::kTrap, cause::InstructionAccessFault},
            // The trap vector where nothing is: the handler's fetch faults to itself and locks up.
            UnmappedCase{"ATrapVector", CodeBench::kCode, {kToUnmapped, csrw(csr::mtvec, t0), kEcall}, true,
                         kUnmapped, 2, cause::MachineEcall, StopReason::Lockup, kUnmapped, cause::MachineEcall})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A trap taken before a run's first instruction (an interrupt pending at its start, a wfi woken
// there, a first instruction that faults) enters a handler whose breakpoint stops the run; going
// on from there runs the handler once.
struct RunStartCase {
    const char* name;
    std::vector<uint32_t> code;
    uint64_t before;     // budget of a step first, ending just before the trap (0: none)
    bool sleeps;         // that step ends in a wfi, woken by the interrupt raised after it
    enum Raise { Never, BeforeTheStep, AfterTheStep } raise; // the software interrupt
    uint32_t cause, mepc; // offset of mepc from kCode
    uint64_t retired;    // instructions retired when the run stops at the handler
};
inline void PrintTo(const RunStartCase& c, std::ostream* os) { *os << c.name; }
class BreakpointsAtRunStart : public ::testing::TestWithParam<std::tuple<RunConfig, RunStartCase>> {};

TEST_P(BreakpointsAtRunStart, StopAtTheHandlerThenRunItOnce) {
    const auto& [config, c] = GetParam();
    CodeBench b{config.interpreter, config.hostCode};
    // The handler drops the software interrupt, counts in s1 and returns.
    b.put32(CodeBench::kTrap, s(2, a2, 0, 0x10));
    b.put32(CodeBench::kTrap + 4, addi(s1, s1, 1));
    b.put32(CodeBench::kTrap + 8, csrr(a3, csr::mepc));
    b.put32(CodeBench::kTrap + 12, c.cause == cause::MachineSoftware ? kNop : addi(a3, a3, 4));
    b.put32(CodeBench::kTrap + 16, csrw(csr::mepc, a3));
    b.put32(CodeBench::kTrap + 20, kMret);
    b.program(c.code, {{a1, kMipMsip}, {a2, kPrivateBase}});
    b.hart.addBreakpoint(CodeBench::kTrap);
    const uint32_t one = 1;
    if (c.raise == RunStartCase::BeforeTheStep) {
        ASSERT_TRUE(b.hart.writeMemory(kPrivateBase + 0x10, &one, 4)); // MSIP
    }
    if (c.before) {
        ASSERT_EQ(b.hart.run(c.before), c.sleeps ? StopReason::WaitForInterrupt : StopReason::Budget);
        EXPECT_EQ(b.csr(csr::mcause), 0u) << "no trap taken yet";
    }
    if (c.raise == RunStartCase::AfterTheStep) {
        ASSERT_TRUE(b.hart.writeMemory(kPrivateBase + 0x10, &one, 4));
    }
    ASSERT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.csr(csr::mcause), c.cause);
    EXPECT_EQ(b.csr(csr::mepc), CodeBench::kCode + c.mepc);
    EXPECT_EQ(b.hart.instructionCount(), c.retired) << "stopped before the handler's first instruction";
    EXPECT_EQ(b.hart.reg(s1), 0u);
    // Continuing runs the handler once and returns to the code, which spins at its end.
    ASSERT_EQ(b.hart.run(200), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(s1), 1u);
    EXPECT_EQ(b.hart.reg(a0), 7u);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 4 * (c.code.size() - 1));
}

const uint32_t kEnableSoftware = csrw(csr::mie, a1), kInterruptsOn = csr(6, 0, csr::mstatus, 8);
INSTANTIATE_TEST_SUITE_P(
    Configurations, BreakpointsAtRunStart,
    ::testing::Combine(
        ::testing::ValuesIn(kRunConfigs),
        ::testing::Values(
            // The step that turns interrupts on ends before the pending interrupt is taken.
            RunStartCase{"InterruptPendingAtTheStart",
                         {kEnableSoftware, kInterruptsOn, addi(a0, 0, 7), jal(0, 0)}, 2, false,
                         RunStartCase::BeforeTheStep, cause::MachineSoftware, 8, 2},
            RunStartCase{"InterruptRaisedBetweenRuns",
                         {kEnableSoftware, kInterruptsOn, addi(a0, 0, 7), jal(0, 0)}, 2, false,
                         RunStartCase::AfterTheStep,
                         cause::MachineSoftware, 8, 2},
            RunStartCase{"WfiWokenAtTheStart",
                         {kEnableSoftware, kInterruptsOn, kWfi, addi(a0, 0, 7), jal(0, 0)}, 10, true,
                         RunStartCase::AfterTheStep,
                         cause::MachineSoftware, 12, 3},
            RunStartCase{"FirstInstructionFaults", {kEcall, addi(a0, 0, 7), jal(0, 0)}, 0, false,
                         RunStartCase::Never, cause::MachineEcall, 0, 0})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(RunLoop, StepsOverATrap) {
    CodeBench b;
    b.program({kNop, kEbreak});
    EXPECT_EQ(b.hart.step(), StopReason::Budget);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 4);
    EXPECT_EQ(b.hart.step(), StopReason::Budget);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.hart.instructionCount(), 1u);
    EXPECT_EQ(b.hart.cycleCount(), 2u);
}

TEST(RunLoop, StopRequestLandsOnAnInstructionBoundary) {
    CodeBench b;
    b.program({addi(a0, a0, 1), jal(0, -4)});
    b.hart.requestStop();
    EXPECT_EQ(b.hart.run(100), StopReason::StopRequest) << "a pending request stops before anything runs";
    EXPECT_EQ(b.hart.instructionCount(), 0u);

    StopReason r = StopReason::Budget;
    std::thread runner([&] { r = b.hart.run(UINT64_MAX); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.hart.requestStop();
    runner.join();
    EXPECT_EQ(r, StopReason::StopRequest);
    const uint64_t n = b.hart.instructionCount();
    EXPECT_GT(n, 0u);
    // Boundary: the counter and pc agree with whole loop iterations.
    EXPECT_EQ(b.hart.reg(a0), (n + 1) / 2);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + (n % 2 ? 4 : 0));
    EXPECT_EQ(b.hart.run(3), StopReason::Budget) << "the request is consumed";
}

TEST(RunLoop, StopRequestReachesASleepingHart) {
    CodeBench b;
    b.program({kWfi});
    ASSERT_EQ(b.hart.run(10), StopReason::WaitForInterrupt);
    b.hart.requestStop();
    EXPECT_EQ(b.hart.run(10), StopReason::StopRequest);
    EXPECT_EQ(b.hart.run(10), StopReason::WaitForInterrupt);
}

struct RecordingSignals : HartSignals {
    std::vector<std::string> events;
    void sleeping(bool s) override { events.push_back(s ? "sleep" : "wake"); }
    void lockup(bool l) override { events.push_back(l ? "lockup" : "unlock"); }
    void resetRequest() override { events.push_back("reset"); }
};

TEST(RunLoop, WfiSleepsUntilAnEnabledInterruptIsPending) {
    CodeBench b;
    RecordingSignals signals;
    b.hart.setSignals(&signals);
    // mie.MTIE set, mstatus.MIE clear: the wake-up continues after wfi without a trap.
    b.program({csrw(csr::mie, a1), kWfi, addi(a0, 0, 7)}, {{a1, kMipMtip}});
    EXPECT_EQ(b.hart.run(10), StopReason::WaitForInterrupt);
    EXPECT_TRUE(b.hart.sleeping());
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 8);
    b.hart.setIrq(5, true); // not enabled: no wake-up
    EXPECT_EQ(b.hart.run(10), StopReason::WaitForInterrupt);
    EXPECT_EQ(b.hart.instructionCount(), 2u);

    b.put32(CodeBench::kData, 0);
    b.hart.tickTimer(10); // mtimecmp is still at its reset value: nothing
    EXPECT_EQ(b.hart.run(10), StopReason::WaitForInterrupt);
    // Bring mtimecmp down through the private timer from outside the program.
    uint32_t zero = 0;
    ASSERT_TRUE(b.hart.writeMemory(kPrivateBase + 0x0C, &zero, 4));
    ASSERT_TRUE(b.hart.writeMemory(kPrivateBase + 0x08, &zero, 4));
    EXPECT_EQ(b.hart.run(1), StopReason::Budget);
    EXPECT_FALSE(b.hart.sleeping());
    EXPECT_EQ(b.hart.reg(a0), 7u);
    EXPECT_EQ(b.csr(csr::mcause), 0u);
    EXPECT_EQ(signals.events, (std::vector<std::string>{"sleep", "wake"}));
}

TEST(Interrupts, NmiOncePerRisingEdgeAtTheVectorBase) {
    CodeBench b;
    b.program({jal(0, 0)});
    b.hart.writeCsr(csr::mtvec, CodeBench::kTrap | 1); // vectored: the NMI still enters at the base
    b.hart.setNmi(true);
    ASSERT_EQ(b.hart.run(1), StopReason::Budget);
    EXPECT_EQ(b.csr(csr::mcause), cause::Nmi);
    EXPECT_EQ(b.csr(csr::mepc), CodeBench::kCode);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap) << "taken although mstatus.MIE is clear";
    b.hart.writeCsr(csr::mcause, 0);
    b.hart.setNmi(true); // still high: no new edge
    ASSERT_EQ(b.hart.run(5), StopReason::Budget);
    EXPECT_EQ(b.csr(csr::mcause), 0u);
    b.hart.setNmi(false);
    b.hart.setNmi(true);
    ASSERT_EQ(b.hart.run(1), StopReason::Budget);
    EXPECT_EQ(b.csr(csr::mcause), cause::Nmi);
}

TEST(Interrupts, VectoredModeSendsExceptionsToTheBase) {
    CodeBench b;
    b.program({kEcall});
    b.hart.writeCsr(csr::mtvec, CodeBench::kTrap | 1);
    b.hart.run(1);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    uint32_t st = 0;
    b.hart.readCsr(csr::mstatus, st);
    EXPECT_EQ(st & kMstatusMpp, kMstatusMpp) << "came from machine mode";
}

TEST(Interrupts, TrapSavesAndMretRestoresTheEnable) {
    CodeBench b;
    // Interrupts on; the timer fires at once; the handler at kTrap is an mret.
    b.put32(CodeBench::kTrap, kMret);
    b.program({csrw(csr::mie, a1), csr(6, 0, csr::mstatus, 8), kNop, kNop}, {{a1, kMipMsip}});
    uint32_t one = 1;
    b.hart.writeMemory(kPrivateBase + 0x10, &one, 4); // MSIP
    b.hart.addBreakpoint(CodeBench::kTrap);
    ASSERT_EQ(b.hart.run(10), StopReason::Breakpoint); // the interrupt is taken right after csrsi
    EXPECT_EQ(b.hart.instructionCount(), 2u);
    EXPECT_EQ(b.csr(csr::mcause), cause::MachineSoftware);
    EXPECT_EQ(b.csr(csr::mepc), CodeBench::kCode + 8);
    EXPECT_EQ(b.csr(csr::mstatus), kMstatusMpie | kMstatusMpp);
    uint32_t zero = 0;
    b.hart.writeMemory(kPrivateBase + 0x10, &zero, 4);
    ASSERT_EQ(b.hart.run(1), StopReason::Budget); // mret
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 8);
    EXPECT_EQ(b.csr(csr::mstatus), kMstatusMie | kMstatusMpie);
}

TEST(RunLoop, FaultingTrapHandlerLocksUpUntilReset) {
    CodeBench b;
    RecordingSignals signals;
    b.hart.setSignals(&signals);
    b.program({0u}, {});
    b.hart.writeCsr(csr::mtvec, 0x30000000u); // nothing there
    EXPECT_EQ(b.hart.run(100), StopReason::Lockup);
    EXPECT_TRUE(b.hart.lockedUp());
    EXPECT_EQ(b.csr(csr::mcause), cause::IllegalInstruction) << "the first trap is kept";
    EXPECT_EQ(b.hart.run(100), StopReason::Lockup);
    b.hart.reset();
    EXPECT_FALSE(b.hart.lockedUp());
    EXPECT_EQ(signals.events, (std::vector<std::string>{"lockup", "unlock"}));
}

// A handler whose first instruction faults after the handler has run is not locked up, though the
// firmware set minstret back to what it read at the trap: the test counts what the hart retired,
// which no CSR write moves. A saved state taken between the rewind and the fault keeps that too.
class RewoundInstret : public ::testing::TestWithParam<RunConfig> {};

TEST_P(RewoundInstret, AFaultAtTheHandlersEntryIsTakenAfterARewind) {
    CodeBench b{GetParam().interpreter, GetParam().hostCode};
    constexpr uint32_t h = CodeBench::kTrap;
    // Entered from machine mode the handler reads minstret; the second time, from the user mode its
    // mret leaves it in, that read faults at the entry. Its rewind puts minstret, after the mret has
    // retired, at the count the entry's trap read.
    const std::vector<uint32_t> handler = {
        csrr(t1, csr::minstret),       // h + 0: the count at the trap, in machine mode
        addi(s1, s1, 1),               // entries
        enc::b(1, s1, a3, 32 - 8),     // bne s1, 1: the second entry goes to the end
        csrw(csr::mepc, a4),           // return to the entry
        csr(3, 0, csr::mstatus, a5),   // MPP: user mode
        addi(t1, t1, -1),
        csrw(csr::minstret, t1),       // the rewind
        kMret,
        jal(0, 0),                     // h + 32
    };
    for (size_t k = 0; k < handler.size(); ++k)
        b.put32(h + uint32_t(4 * k), handler[k]);
    // Many instructions retire before the trap: a loop of five a lap, run in blocks where it can.
    b.program({addi(t0, t0, 1), addi(t0, t0, 1), addi(t0, t0, 1), addi(s0, s0, -1), enc::b(1, s0, 0, -16), kEcall},
              {{s0, 200}, {a3, 1}, {a4, h}, {a5, kMstatusMpp}});
    const uint64_t beforeTrap = 5 * 200;
    ASSERT_EQ(b.hart.run(beforeTrap + 8), StopReason::Budget) << "the ecall and the handler up to its mret";
    EXPECT_EQ(b.hart.pc(), h + 28);
    EXPECT_EQ(b.hart.reg(t1), uint32_t(beforeTrap - 1));
    EXPECT_EQ(b.csr(csr::mcause), cause::MachineEcall);

    const HartState saved = b.hart.saveState();
    for (const char* run : {"on", "restored"}) {
        SCOPED_TRACE(run);
        if (std::string(run) == "restored") {
            b.hart.reset();
            ASSERT_TRUE(b.hart.restoreState(saved));
        }
        ASSERT_EQ(b.hart.run(100), StopReason::Budget);
        EXPECT_FALSE(b.hart.lockedUp());
        EXPECT_EQ(b.csr(csr::mcause), cause::IllegalInstruction) << "the fault at the entry was taken";
        EXPECT_EQ(b.csr(csr::mepc), h);
        EXPECT_EQ(b.hart.reg(s1), 2u) << "the handler was entered again";
        EXPECT_EQ(b.hart.pc(), h + 32);
    }

    // Nothing retired between two faults at the entry is still a lock-up.
    b.put32(h, 0u);
    b.hart.flushCode();
    b.hart.setPc(h);
    EXPECT_EQ(b.hart.run(100), StopReason::Lockup);
}

INSTANTIATE_TEST_SUITE_P(Configurations, RewoundInstret, ::testing::ValuesIn(kRunConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads and writes of the private peripherals from code: a1 holds the register address.
struct PrivateCase {
    const char* name;
    std::vector<uint32_t> code;
    RegValues init;
    RegValues expect;
    std::vector<unsigned> lines = {}; // asserted before running
    std::vector<unsigned> enabled = {};
};
void PrintTo(const PrivateCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kIntc = kPrivateBase + kIntcOffset;
constexpr uint32_t kClaim = kIntc + 0x100;

class PrivatePeripherals : public ::testing::TestWithParam<PrivateCase> {};
TEST_P(PrivatePeripherals, Registers) {
    const PrivateCase& c = GetParam();
    CodeBench b;
    b.program(c.code, c.init);
    for (unsigned l : c.lines)
        b.hart.setIrq(l, true);
    for (unsigned l : c.enabled) {
        const uint32_t address = kIntc + 0x80 + 4 * (l / 32);
        uint32_t v = 0;
        b.hart.readMemory(address, &v, 4);
        v |= 1u << (l % 32);
        b.hart.writeMemory(address, &v, 4);
    }
    b.hart.tickTimer(0x123456789ull);
    ASSERT_EQ(b.hart.run(c.code.size()), StopReason::Budget);
    ASSERT_EQ(b.hart.pc(), CodeBench::kCode + 4 * c.code.size()) << "trap cause " << b.csr(csr::mcause);
    for (auto [r, v] : c.expect)
        EXPECT_EQ(b.hart.reg(r), v) << "x" << r;
}
INSTANTIATE_TEST_SUITE_P(
    Table, PrivatePeripherals,
    ::testing::Values(
        PrivateCase{"mtime_counts_reference_ticks", {load(2, a0, a1, 0), load(2, a2, a1, 4)}, {{a1, kPrivateBase}},
                    {{a0, 0x23456789u}, {a2, 1u}}},
        PrivateCase{"mtimecmp_resets_to_all_ones", {load(2, a0, a1, 8), load(2, a2, a1, 12)}, {{a1, kPrivateBase}},
                    {{a0, 0xFFFFFFFFu}, {a2, 0xFFFFFFFFu}}},
        PrivateCase{"timer_pending_when_mtime_reaches_mtimecmp",
                    {s(2, a1, 0, 12), s(2, a1, 0, 8), csrr(a0, csr::mip)}, {{a1, kPrivateBase}}, {{a0, kMipMtip}}},
        PrivateCase{"msip_raises_software_pending", {s(2, a1, a2, 16), csrr(a0, csr::mip), load(2, a3, a1, 16)},
                    {{a1, kPrivateBase}, {a2, 1}}, {{a0, kMipMsip}, {a3, 1u}}},
        PrivateCase{"pending_shows_levels_whatever_the_enables",
                    {load(2, a0, a1, 0), load(2, a2, a1, 4), load(2, a3, a1, 12), csrr(a4, csr::mip)},
                    {{a1, kIntc}}, {{a0, 1u << 3}, {a2, 1u << 8}, {a3, 1u << 31}, {a4, 0u}}, {3, 40, 127}},
        PrivateCase{"claim_lowest_enabled_line_first",
                    {load(2, a0, a1, 0), load(2, a2, a1, 0), load(2, a3, a1, 0), csrr(a4, csr::mip)},
                    {{a1, kClaim}}, {{a0, 4u}, {a2, 128u}, {a3, 0u}, {a4, 0u}}, {3, 40, 127}, {3, 127}},
        PrivateCase{"complete_lets_a_still_asserted_line_claim_again",
                    {load(2, a0, a1, 0), s(2, a1, a0, 0), load(2, a2, a1, 0)}, {{a1, kClaim}}, {{a0, 41u}, {a2, 41u}},
                    {40}, {40}},
        PrivateCase{"complete_of_an_unknown_id_is_ignored",
                    {load(2, a0, a1, 0), s(2, a1, a2, 0), s(2, a1, 0, 0), load(2, a3, a1, 0)},
                    {{a1, kClaim}, {a2, 999}}, {{a0, 1u}, {a3, 0u}}, {0}, {0}},
        PrivateCase{"external_pending_while_unclaimed", {csrr(a0, csr::mip)}, {}, {{a0, kMipMeip}}, {64}, {64}},
        PrivateCase{"writes_to_pending_are_ignored", {s(2, a1, a2, 0), load(2, a0, a1, 0)}, {{a1, kIntc}, {a2, 0xFF}},
                    {{a0, 0u}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivatePeripherals, ResetRequestIsSignalled) {
    CodeBench b;
    RecordingSignals signals;
    b.hart.setSignals(&signals);
    b.program({s(2, a1, 0, 0), s(2, a1, a2, 0)}, {{a1, kPrivateBase + kSysCtlOffset}, {a2, 1}});
    ASSERT_EQ(b.hart.run(2), StopReason::Budget);
    EXPECT_EQ(signals.events, std::vector<std::string>{"reset"});
}

TEST(PrivatePeripherals, NeverReachTheBus) {
    struct Counting : TestMemory {
        int accesses = 0;
        BusResult load(uint32_t a, unsigned s, uint32_t& v, const Attributes& at) override {
            accesses += a >= kPrivateBase;
            return TestMemory::load(a, s, v, at);
        }
        bool direct(uint32_t a, const Attributes& at, DirectRegion& r) override {
            accesses += a >= kPrivateBase;
            return TestMemory::direct(a, at, r);
        }
    } memory;
    memory.addRegion(kPrivateBase, 0x100000); // even with memory behind it on the bus
    Hart hart(memory, HartConfig{0x10000000u});
    memory.store(0x10000000u, 4, load(2, a0, a1, 0), {});
    hart.setReg(a1, kPrivateBase + 0x08);
    ASSERT_EQ(hart.run(1), StopReason::Budget);
    EXPECT_EQ(hart.reg(a0), 0xFFFFFFFFu);
    EXPECT_EQ(memory.accesses, 0);
}

// A memory that logs every transaction with its attributes.
struct RecordingMemory : TestMemory {
    std::vector<std::string> log;
    static std::string text(const char* kind, uint32_t a, const Attributes& at) {
        char b[80];
        std::snprintf(b, sizeof b, "%s %08x %c%c%c%c", kind, a, at.privileged ? 'P' : 'U',
                      at.instruction ? 'I' : 'D', at.exclusive ? 'X' : '-', at.nonSecure ? 'N' : 'S');
        return b;
    }
    BusResult fetch(uint32_t a, unsigned s, uint32_t& v, const Attributes& at) override {
        if (s == 2 && (a & 3) == 0) // one entry per instruction
            log.push_back(text("fetch", a, at));
        return TestMemory::fetch(a, s, v, at);
    }
    BusResult load(uint32_t a, unsigned s, uint32_t& v, const Attributes& at) override {
        log.push_back(text("load", a, at));
        return TestMemory::load(a, s, v, at);
    }
    BusResult store(uint32_t a, unsigned s, uint32_t v, const Attributes& at) override {
        log.push_back(text("store", a, at));
        return TestMemory::store(a, s, v, at);
    }
    BusResult loadExclusive(uint32_t a, uint32_t& v, const Attributes& at) override {
        log.push_back(text("lr", a, at));
        return TestMemory::loadExclusive(a, v, at);
    }
    BusResult storeExclusive(uint32_t a, uint32_t v, const Attributes& at) override {
        log.push_back(text("sc", a, at));
        return TestMemory::storeExclusive(a, v, at);
    }
    BusResult atomic(uint32_t a, AmoOp op, uint32_t x, uint32_t& old, const Attributes& at) override {
        log.push_back(text("amo", a, at));
        return TestMemory::atomic(a, op, x, old, at);
    }
};

// Every transaction's attributes, with direct memory off so that all accesses are seen.
TEST(Attributes, FollowModeSecurityAndKind) {
    RecordingMemory memory;
    memory.setDirect(false);
    const uint32_t C = 0x10000000u;
    const std::vector<uint32_t> code = {
        load(2, a0, a1, 0),            // C+0x00 machine, secure
        csrw(csr::msecure, a2),        // C+0x04
        s(2, a1, a0, 4),               // C+0x08 non-secure
        amo(0x02, a3, a1, 0),          // C+0x0c lr
        amo(0x03, a3, a1, a0),         // C+0x10 sc
        amo(0x00, a3, a1, a0),         // C+0x14 amoadd
        csrw(csr::mepc, a4),           // C+0x18
        kMret,                         // C+0x1c to user mode at C+0x40
    };
    for (size_t k = 0; k < code.size(); ++k)
        memory.FlatMemory::store(C + uint32_t(4 * k), 4, code[k], {});
    memory.FlatMemory::store(C + 0x40, 4, load(2, a0, a1, 0), {});
    Hart hart(memory, HartConfig{C});
    hart.setReg(a1, 0x20000000u);
    hart.setReg(a2, 1);
    hart.setReg(a4, C + 0x40);
    ASSERT_EQ(hart.run(code.size() + 1), StopReason::Budget);
    ASSERT_EQ(hart.mode(), Mode::User);
    const std::vector<std::string> want = {
        "fetch 10000000 PI-S", "load 20000000 PD-S",  "fetch 10000004 PI-S", "fetch 10000008 PI-N",
        "store 20000004 PD-N", "fetch 1000000c PI-N", "lr 20000000 PDXN",    "fetch 10000010 PI-N",
        "sc 20000000 PDXN",    "fetch 10000014 PI-N", "amo 20000000 PD-N",   "fetch 10000018 PI-N",
        "fetch 1000001c PI-N", "fetch 10000040 UI-N", "load 20000000 UD-N",
    };
    EXPECT_EQ(memory.log, want);
}

// MPRV gives machine-mode loads, stores and atomics the privilege in MPP; fetches keep machine mode.
TEST(Attributes, MprvAppliesToDataAccessesOnly) {
    RecordingMemory memory;
    memory.setDirect(false);
    const uint32_t C = 0x10000000u;
    const std::vector<uint32_t> code = {
        csr(2, 0, csr::mstatus, a5), // C+0x00 MPRV set, MPP user
        load(2, a0, a1, 0),          // C+0x04
        s(2, a1, a0, 4),             // C+0x08
        amo(0x02, a3, a1, 0),        // C+0x0c lr
        amo(0x00, a3, a1, a0),       // C+0x10 amoadd
        csr(2, 0, csr::mstatus, a4), // C+0x14 MPP machine
        load(2, a0, a1, 0),          // C+0x18
    };
    for (size_t k = 0; k < code.size(); ++k)
        memory.FlatMemory::store(C + uint32_t(4 * k), 4, code[k], {});
    Hart hart(memory, HartConfig{C});
    hart.setReg(a1, 0x20000000u);
    hart.setReg(a4, kMstatusMpp);
    hart.setReg(a5, kMstatusMprv);
    ASSERT_EQ(hart.run(code.size()), StopReason::Budget);
    const std::vector<std::string> want = {
        "fetch 10000000 PI-S", "fetch 10000004 PI-S", "load 20000000 UD-S", "fetch 10000008 PI-S",
        "store 20000004 UD-S", "fetch 1000000c PI-S", "lr 20000000 UDXS",   "fetch 10000010 PI-S",
        "amo 20000000 UD-S",   "fetch 10000014 PI-S", "fetch 10000018 PI-S", "load 20000000 PD-S",
    };
    EXPECT_EQ(memory.log, want);
}

// A page only privileged data accesses reach, read in a loop that takes MPRV on and off: the
// machine-mode load reads it, the same load with MPRV and MPP user faults (as do a store and an
// atomic), and with MPP machine it reads again, however the hart caches the page's grant.
class DataPrivilege : public ::testing::TestWithParam<RunConfig> {};

TEST_P(DataPrivilege, MprvLoadsAndStoresTakeThePrivilegeInMpp) {
    CodeBench b{GetParam().interpreter, GetParam().hostCode};
    const uint32_t guarded = CodeBench::kData + 0x1000;
    b.memory.machineOnlyPage = guarded >> 12;
    b.put32(guarded, 0x5EC0DE);
    b.program({
        load(2, a0, s0, 0),          // C+0x00 machine mode: read
        addi(s1, s1, 1),             // a lap
        addi(a1, 0, 0),
        addi(a2, 0, 0),
        addi(t1, 0, 0),
        csr(3, 0, csr::mstatus, a4), // MPP user
        csr(2, 0, csr::mstatus, a5), // MPRV
        load(2, a1, s0, 0),          // C+0x1c load access fault
        s(2, s0, a5, 0),             // store access fault
        amo(0x00, a1, s0, a5),       // store access fault
        csr(2, 0, csr::mstatus, a4), // MPP machine
        load(2, a2, s0, 0),          // read
        csr(3, 0, csr::mstatus, a5), // MPRV off
        jal(0, -52),
    }, {{s0, guarded}, {a4, kMstatusMpp}, {a5, kMstatusMprv}});
    // The handler counts the faults in t0, sums their causes in a3 and steps over the instruction.
    uint32_t at = CodeBench::kTrap;
    for (uint32_t w : {addi(t0, t0, 1), csrr(t1, csr::mcause), alu(0, 0, a3, a3, t1), csrr(t1, csr::mepc),
                       addi(t1, t1, 4), csrw(csr::mepc, t1), kMret}) {
        b.put32(at, w);
        at += 4;
    }
    b.hart.addBreakpoint(CodeBench::kCode); // one lap per run
    const uint64_t translated = Hart::hostCodeBlocks();
    for (int lap = 1; lap <= 20; ++lap) {
        ASSERT_EQ(b.hart.run(1000), StopReason::Breakpoint) << lap;
        ASSERT_EQ(b.hart.reg(s1), uint32_t(lap));
        ASSERT_EQ(b.hart.reg(t0), 3u * lap) << "each lap's three unprivileged accesses fault";
        ASSERT_EQ(b.hart.reg(a3), (5u + 7u + 7u) * lap);
        ASSERT_EQ(b.hart.reg(a0), 0x5EC0DEu) << lap;
        ASSERT_EQ(b.hart.reg(a1), 0u) << "a faulting load writes nothing";
        ASSERT_EQ(b.hart.reg(a2), 0x5EC0DEu) << "MPRV with MPP machine reads";
        ASSERT_EQ(b.word(guarded), 0x5EC0DEu) << "the refused store and atomic changed nothing";
    }
    EXPECT_EQ(b.csr(csr::mtval), guarded);
    if (GetParam().hostCode) {
        EXPECT_GT(Hart::hostCodeBlocks(), translated) << "the machine-mode load ran in host code";
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, DataPrivilege, ::testing::ValuesIn(kRunConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectMemory, RevokedPointersAreAskedForAgain) {
    // Two banks of host memory; the grant follows the selected bank.
    struct Banked : TestMemory {
        uint8_t banks[2][4096] = {};
        int bank = 0;
        bool direct(uint32_t a, const Attributes& at, DirectRegion& r) override {
            if ((a >> 12) == 0x30000) {
                r = {banks[bank], 0x30000000u, 4096, true, true};
                return true;
            }
            return TestMemory::direct(a, at, r);
        }
    } memory;
    const uint32_t bank = 0x30000000u;
    auto put = [&](int k, uint32_t off, uint32_t w) { std::memcpy(&memory.banks[k][off], &w, 4); };
    put(0, 0x100, 111);
    put(1, 0x100, 222);
    put(0, 0, load(2, a0, a1, 0x100)); // code in the bank as well
    put(0, 4, jal(0, -4));
    put(1, 0, load(2, a2, a1, 0x100));
    put(1, 4, jal(0, -4));
    Hart hart(memory, HartConfig{bank});
    hart.setReg(a1, bank);
    ASSERT_EQ(hart.run(2), StopReason::Budget);
    EXPECT_EQ(hart.reg(a0), 111u);
    memory.bank = 1;
    hart.revokeDirect(bank, 4096);
    ASSERT_EQ(hart.run(2), StopReason::Budget);
    EXPECT_EQ(hart.reg(a2), 222u) << "code and data come from the new bank";
    EXPECT_EQ(hart.reg(a0), 111u);
}

// Data memory granted one page at a time, as the board grants it: a loop over more pages than
// the hart keeps regions for asks the memory once per page, and again only for a revoked page.
TEST(DirectMemory, ALoopOverSeveralPagesAsksForEachPageOnce) {
    struct PageGrants : TestMemory {
        std::map<uint32_t, int> asks; // data grants asked for, by page
        bool direct(uint32_t a, const Attributes& at, DirectRegion& r) override {
            if (!TestMemory::direct(a, at, r))
                return false;
            if (!at.instruction)
                ++asks[a >> 12];
            const uint32_t page = a & ~0xFFFu;
            r.host += page - r.base;
            r.base = page;
            r.size = 4096;
            return true;
        }
    } memory;
    const uint32_t C = 0x10000000u, D = 0x20000000u;
    const uint32_t code[] = {load(2, t0, a1, 0), load(2, t1, a2, 0), load(2, s0, a3, 0),
                             s(2, a4, t0, 0),    addi(a5, a5, 1),    jal(0, -20)};
    for (size_t k = 0; k < std::size(code); ++k)
        memory.FlatMemory::store(C + uint32_t(4 * k), 4, code[k], {});
    Hart hart(memory, HartConfig{C});
    const uint32_t pages[] = {D, D + 0x1000, D + 0x2000, D + 0x3000};
    for (unsigned k = 0; k < 4; ++k)
        hart.setReg(a1 + k, pages[k]);
    ASSERT_EQ(hart.run(6000), StopReason::Budget);
    ASSERT_EQ(hart.reg(a5), 1000u);
    for (uint32_t page : pages)
        EXPECT_EQ(memory.asks[page >> 12], 1) << std::hex << page;

    hart.revokeDirect(D + 0x1000, 0x1000);
    memory.FlatMemory::store(D + 0x1000, 4, 77, {});
    ASSERT_EQ(hart.run(6000), StopReason::Budget);
    EXPECT_EQ(hart.reg(t1), 77u);
    for (uint32_t page : pages)
        EXPECT_EQ(memory.asks[page >> 12], page == D + 0x1000 ? 2 : 1) << std::hex << page;
}

// A store to the reserved word makes the next store-conditional fail, whether the store goes
// through direct memory or the memory interface, and so does an atomic operation on it; other
// words keep the reservation.
TEST(Reservation, PlainStoreClearsItOnEveryPath) {
    struct Case {
        const char* name;
        uint32_t store; // between lr.w and sc.w; a1 = reserved word, a2 = value
        uint32_t scResult;
    };
    const Case cases[] = {
        {"word_store_to_the_reserved_word", s(2, a1, a2, 0), 1},
        {"byte_store_into_the_reserved_word", s(0, a1, a2, 3), 1},
        {"store_to_the_next_word", s(2, a1, a2, 4), 0},
        {"atomic_add_to_the_reserved_word", amo(0x00, a3, a1, a2), 1},
        {"no_store", kNop, 0},
    };
    for (bool direct : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (direct ? " direct" : " bus"));
            CodeBench b;
            b.memory.setDirect(direct);
            // The first store warms the direct path to the page.
            b.program({s(2, a1, 0, 0), amo(0x02, a3, a1, 0), c.store, amo(0x03, a4, a1, a2), load(2, a5, a1, 0)},
                      {{a1, CodeBench::kData + 0x40}, {a2, 0x55}});
            ASSERT_EQ(b.hart.run(5), StopReason::Budget);
            EXPECT_EQ(b.hart.reg(a4), c.scResult);
            if (c.scResult == 0) {
                EXPECT_EQ(b.hart.reg(a5), 0x55u) << "the store-conditional stored";
            }
        }
    }
}

// The reservation is the hart's own: a store-conditional asks memory only under it, and a refusal
// there is a store access fault; without it the store-conditional fails (1) and asks nothing, so
// that even an address where nothing is mapped does not fault.
TEST(Reservation, AStoreConditionalAsksMemoryOnlyUnderIt) {
    {
        SCOPED_TRACE("under the reservation, refused");
        CodeBench b;
        const uint32_t D = CodeBench::kData;
        b.memory.machineOnlyPage = D >> 12;
        // lr.w in machine mode; then MPRV with MPP user makes the sc.w's access unprivileged.
        b.program({amo(0x02, a0, a1, 0), csrw(csr::mstatus, a3), amo(0x03, a4, a1, a2)},
                  {{a1, D}, {a2, 11}, {a3, kMstatusMprv}});
        b.hart.run(3);
        EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
        EXPECT_EQ(b.csr(csr::mcause), cause::StoreAccessFault);
        EXPECT_EQ(b.csr(csr::mtval), D);
    }
    {
        SCOPED_TRACE("without a reservation, where nothing is mapped");
        CodeBench b;
        b.program({amo(0x03, a4, a1, a2)}, {{a1, kUnmapped}, {a2, 11}});
        ASSERT_EQ(b.hart.run(1), StopReason::Budget);
        EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 4);
        EXPECT_EQ(b.hart.reg(a4), 1u);
    }
}

TEST(DirectMemory, FenceIPicksUpModifiedCode) {
    CodeBench b;
    b.program({addi(a0, 0, 1), kFenceI, jal(0, -8)});
    ASSERT_EQ(b.hart.run(1), StopReason::Budget);
    b.put32(CodeBench::kCode, addi(a0, 0, 2)); // written behind the hart's back
    ASSERT_EQ(b.hart.run(3), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a0), 2u);
}

TEST(UserMode, PrivilegedInstructionsTrap) {
    CodeBench b;
    // Enter user mode at C+0x20; there: mret, a machine CSR, a semihosting sequence, ecall.
    const uint32_t C = CodeBench::kCode;
    b.program({csrw(csr::mepc, a1), kMret});
    b.put32(C + 0x20, kMret);
    b.put32(C + 0x24, csrr(a0, csr::mscratch));
    b.put32(C + 0x28, kSemihostEntry);
    b.put32(C + 0x2C, kEbreak);
    b.put32(C + 0x30, kSemihostExit);
    b.put32(C + 0x34, kEcall);
    b.hart.setReg(a1, C + 0x20);
    ASSERT_EQ(b.hart.run(2), StopReason::Budget);
    ASSERT_EQ(b.hart.mode(), Mode::User);
    struct Expected {
        uint32_t pc, cause;
    };
    for (const Expected e : {Expected{C + 0x20, cause::IllegalInstruction}, Expected{C + 0x24, cause::IllegalInstruction},
                             Expected{C + 0x2C, cause::Breakpoint}, Expected{C + 0x34, cause::UserEcall}}) {
        b.hart.setPc(e.pc);
        // Back to user mode for the next probe: the trap took us to machine mode.
        b.hart.run(e.pc == C + 0x2C ? 2 : 1);
        EXPECT_EQ(b.csr(csr::mcause), e.cause) << std::hex << e.pc;
        EXPECT_EQ(b.csr(csr::mepc), e.pc);
        EXPECT_EQ(b.hart.mode(), Mode::Machine);
        uint32_t st = 0;
        b.hart.readCsr(csr::mstatus, st);
        EXPECT_EQ(st & kMstatusMpp, 0u) << "the trap came from user mode";
        b.hart.writeCsr(csr::mepc, C + 0x3C);
        b.hart.setPc(C + 4); // the mret
        b.hart.run(1);
        ASSERT_EQ(b.hart.mode(), Mode::User);
    }
}

// TW: a wfi in user mode is an illegal instruction; in machine mode, or with TW clear, it waits.
TEST(UserMode, WfiUnderTimeoutWaitTraps) {
    CodeBench b;
    const uint32_t C = CodeBench::kCode;
    b.program({csr(2, 0, csr::mstatus, a5), csrw(csr::mepc, a1), kMret}, {{a1, C + 0x40}, {a5, kMstatusTw}});
    b.put32(C + 0x40, kWfi);
    ASSERT_EQ(b.hart.run(3), StopReason::Budget);
    ASSERT_EQ(b.hart.mode(), Mode::User);
    EXPECT_EQ(b.hart.run(1), StopReason::Budget);
    EXPECT_FALSE(b.hart.sleeping());
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.hart.mode(), Mode::Machine);
    EXPECT_EQ(b.csr(csr::mcause), cause::IllegalInstruction);
    EXPECT_EQ(b.csr(csr::mtval), kWfi);
    EXPECT_EQ(b.csr(csr::mepc), C + 0x40);
    EXPECT_EQ(b.hart.instructionCount(), 3u) << "the wfi did not retire";

    b.hart.setPc(C + 0x40); // machine mode, TW still set: waits
    EXPECT_EQ(b.hart.run(1), StopReason::WaitForInterrupt);
    b.hart.reset();
    b.hart.setPc(C + 4); // to user mode with TW clear: waits
    b.hart.setReg(a1, C + 0x40);
    b.hart.writeCsr(csr::mtvec, CodeBench::kTrap);
    ASSERT_EQ(b.hart.run(2), StopReason::Budget);
    ASSERT_EQ(b.hart.mode(), Mode::User);
    EXPECT_EQ(b.hart.run(1), StopReason::WaitForInterrupt);
    EXPECT_EQ(b.csr(csr::mcause), 0u);
}

// An mret to user mode clears MPRV; one to machine mode keeps it, and MPP becomes user. A saved
// state keeps both bits.
TEST(UserMode, MretBelowMachineClearsMprv) {
    CodeBench b;
    const uint32_t C = CodeBench::kCode;
    for (const bool toMachine : {false, true}) {
        b.program({kMret});
        b.hart.writeCsr(csr::mepc, C + 0x40);
        b.hart.writeCsr(csr::mstatus, kMstatusMprv | kMstatusTw | (toMachine ? kMstatusMpp : 0));
        ASSERT_EQ(b.hart.run(1), StopReason::Budget);
        EXPECT_EQ(b.hart.pc(), C + 0x40);
        EXPECT_EQ(b.hart.mode(), toMachine ? Mode::Machine : Mode::User);
        EXPECT_EQ(b.csr(csr::mstatus), (toMachine ? kMstatusMprv : 0) | kMstatusTw | kMstatusMpie) << toMachine;
    }
    const HartState saved = b.hart.saveState();
    b.hart.reset();
    ASSERT_TRUE(b.hart.restoreState(saved));
    EXPECT_EQ(b.csr(csr::mstatus), kMstatusMprv | kMstatusTw | kMstatusMpie);
}

TEST(Robustness, RandomCodeNeverEscapesTheModel) {
    // Random words as code, registers pointing into memory: whatever happens stays architectural.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 200; ++round) {
        CodeBench b;
        for (uint32_t k = 0; k < 1024; ++k)
            b.put32(CodeBench::kCode + 4 * k, next());
        b.start();
        for (unsigned r = 1; r < 32; ++r)
            b.hart.setReg(r, r % 2 ? CodeBench::kData + (next() & 0xFFFC) : next());
        b.hart.writeCsr(csr::mtvec, CodeBench::kCode + 4 * (next() % 1024));
        for (int k = 0; k < 4; ++k) {
            const StopReason why = b.hart.run(500);
            if (why == StopReason::Lockup || why == StopReason::Exit)
                break;
            if (why == StopReason::WaitForInterrupt)
                b.hart.tickTimer(1000);
        }
        EXPECT_EQ(b.hart.reg(0), 0u);
    }
}

} // namespace
} // namespace krun::test
