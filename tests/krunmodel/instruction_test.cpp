// One table per instruction class: operands, edge values, results and traps.
#include <gtest/gtest.h>

#include <climits>

#include "code_bench.h"

namespace krun::test {
namespace {

using namespace enc;

// Runs short RV32 programs on the hart inside a CodeBench and compares registers, memory, pc and
// trap CSRs with fixed expectations. A ResultCase carries instruction words, starting registers
// and expected registers, which most parameterized suites hand straight to checkResults, while the
// compressed and trap suites drive the bench themselves. The single tests cover what a table row
// cannot express, such as code placed across a page boundary or memory checked after an atomic.
// They all follow one order: place code and data, set registers, run a fixed number of steps, then
// inspect the state. That step budget is part of the expectation, because one step more or less
// leaves a different pc.
class IntegerOps : public ::testing::TestWithParam<ResultCase> {};
TEST_P(IntegerOps, Compute) { checkResults(GetParam()); }
// Operands sit where a wrong signedness or width shows. The sltiu immediate -1 is sign-extended to
// 0xFFFFFFFF and then compared unsigned, so 0xFFFFFFFE is below it and the result is 1. A shift
// amount of 33 keeps only its low five bits, 33 & 31 = 1, so 0x80000000 becomes 0x40000000 with
// the logical shift and 0xC0000000 with the arithmetic one. The 0x400 in an immediate shift is the
// bit that selects the arithmetic form. For auipc the leading no-op moves pc to 0x10000004, which
// gives 0x90000004.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerOps,
    ::testing::Values(
        ResultCase{"lui", {lui(a0, 0xFFFFF)}, {}, {{a0, 0xFFFFF000u}}},
        ResultCase{"auipc", {addi(0, 0, 0), auipc(a0, 0x80000)}, {}, {{a0, 0x90000004u}}},
        ResultCase{"addi_wraps", {addi(a0, a1, 1)}, {{a1, 0xFFFFFFFFu}}, {{a0, 0u}}},
        ResultCase{"addi_negative", {addi(a0, a1, -2048)}, {{a1, 0}}, {{a0, 0xFFFFF800u}}},
        ResultCase{"x0_stays_zero", {addi(0, 0, 5), alu(0, 0, 0, a1, a1)}, {{a1, 3}}, {{0, 0u}}},
        ResultCase{"slti", {alui(2, a0, a1, -1), alui(2, a2, a3, 0)}, {{a1, 0x80000000u}, {a3, 1}},
                   {{a0, 1u}, {a2, 0u}}},
        ResultCase{"sltiu_sign_extended_imm", {alui(3, a0, a1, -1)}, {{a1, 0xFFFFFFFEu}}, {{a0, 1u}}},
        ResultCase{"xori_ori_andi", {alui(4, a0, a1, -1), alui(6, a2, a1, 0x0F0), alui(7, a3, a1, -16)},
                   {{a1, 0x12345678u}}, {{a0, 0xEDCBA987u}, {a2, 0x123456F8u}, {a3, 0x12345670u}}},
        ResultCase{"shift_immediates", {alui(1, a0, a1, 31), alui(5, a2, a1, 31), alui(5, a3, a1, 0x400 | 31)},
                   {{a1, 0x80000001u}}, {{a0, 0x80000000u}, {a2, 1u}, {a3, 0xFFFFFFFFu}}},
        ResultCase{"add_sub", {alu(0, 0, a0, a1, a2), alu(0, 0x20, a3, a1, a2)}, {{a1, 0x7FFFFFFFu}, {a2, 1}},
                   {{a0, 0x80000000u}, {a3, 0x7FFFFFFEu}}},
        ResultCase{"shifts_use_low_five_bits",
                   {alu(1, 0, a0, a1, a2), alu(5, 0, a3, a1, a2), alu(5, 0x20, a4, a1, a2)},
                   {{a1, 0x80000000u}, {a2, 33}}, {{a0, 0u}, {a3, 0x40000000u}, {a4, 0xC0000000u}}},
        ResultCase{"slt_sltu", {alu(2, 0, a0, a1, a2), alu(3, 0, a3, a1, a2)}, {{a1, 0xFFFFFFFFu}, {a2, 0}},
                   {{a0, 1u}, {a3, 0u}}},
        ResultCase{"xor_or_and", {alu(4, 0, a0, a1, a2), alu(6, 0, a3, a1, a2), alu(7, 0, a4, a1, a2)},
                   {{a1, 0xFF00FF00u}, {a2, 0x0FF00FF0u}}, {{a0, 0xF0F0F0F0u}, {a3, 0xFFF0FFF0u}, {a4, 0x0F000F00u}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Encodes a multiply or divide on a1 and a2: funct7 is fixed at 1 and f3 picks the operation, from
// 0 for mul to 7 for remu.
uint32_t m(uint32_t f3, uint32_t rd = a0) { return alu(f3, 1, rd, a1, a2); }

class MultiplyDivide : public ::testing::TestWithParam<ResultCase> {};
TEST_P(MultiplyDivide, Compute) { checkResults(GetParam()); }
// Division by zero and signed overflow give defined results instead of trapping: a zero divisor
// yields all ones as quotient and the dividend as remainder. Signed division rounds toward zero,
// so -7 / 2 is -3 with remainder -1, and -3 * 2 - 1 gives back -7. The mulhsu row reads only a1 as
// signed: -1 * 4294967295 is 0xFFFFFFFF00000001, whose high half is 0xFFFFFFFF, while mulhu on the
// same bits gives 0xFFFFFFFE.
INSTANTIATE_TEST_SUITE_P(
    Table, MultiplyDivide,
    ::testing::Values(
        ResultCase{"mul_low_half", {m(0)}, {{a1, 0x80000001u}, {a2, 3}}, {{a0, 0x80000003u}}},
        ResultCase{"mulh_signed", {m(1)}, {{a1, 0x80000000u}, {a2, 0x80000000u}}, {{a0, 0x40000000u}}},
        ResultCase{"mulhsu_mixed", {m(2)}, {{a1, 0xFFFFFFFFu}, {a2, 0xFFFFFFFFu}}, {{a0, 0xFFFFFFFFu}}},
        ResultCase{"mulhu_unsigned", {m(3)}, {{a1, 0xFFFFFFFFu}, {a2, 0xFFFFFFFFu}}, {{a0, 0xFFFFFFFEu}}},
        ResultCase{"div_truncates", {m(4)}, {{a1, uint32_t(-7)}, {a2, 2}}, {{a0, uint32_t(-3)}}},
        ResultCase{"div_by_zero", {m(4)}, {{a1, 5}, {a2, 0}}, {{a0, 0xFFFFFFFFu}}},
        ResultCase{"div_overflow", {m(4)}, {{a1, 0x80000000u}, {a2, 0xFFFFFFFFu}}, {{a0, 0x80000000u}}},
        ResultCase{"divu_by_zero", {m(5)}, {{a1, 5}, {a2, 0}}, {{a0, 0xFFFFFFFFu}}},
        ResultCase{"divu_large", {m(5)}, {{a1, 0xFFFFFFFFu}, {a2, 2}}, {{a0, 0x7FFFFFFFu}}},
        ResultCase{"rem_sign_of_dividend", {m(6)}, {{a1, uint32_t(-7)}, {a2, 2}}, {{a0, uint32_t(-1)}}},
        ResultCase{"rem_by_zero", {m(6)}, {{a1, uint32_t(-7)}, {a2, 0}}, {{a0, uint32_t(-7)}}},
        ResultCase{"rem_overflow", {m(6)}, {{a1, 0x80000000u}, {a2, 0xFFFFFFFFu}}, {{a0, 0u}}},
        ResultCase{"remu_by_zero", {m(7)}, {{a1, 9}, {a2, 0}}, {{a0, 9u}}},
        ResultCase{"remu", {m(7)}, {{a1, 0xFFFFFFFFu}, {a2, 10}}, {{a0, 5u}}}),
    [](const auto& info) { return std::string(info.param.name); });

class LoadsStores : public ::testing::TestWithParam<ResultCase> {};
TEST_P(LoadsStores, Compute) { checkResults(GetParam()); }
// Base address of the data words in this table and in the compressed, trap and atomic tests below.
constexpr uint32_t D = CodeBench::kData;
// Memory is little-endian, so after storing 0x80000000 the byte at offset 3 is 0x80, which lb
// widens to 0xFFFFFF80 and lbu to 0x80. The sb and sh row clears the word first: byte 0x78 at
// offset 1 gives 0x00007800, then halfword 0x5678 at offset 2 gives 0x56787800.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadsStores,
    ::testing::Values(
        ResultCase{"sw_lw", {s(2, a1, a2, 8), load(2, a0, a1, 8)}, {{a1, D}, {a2, 0x89ABCDEFu}}, {{a0, 0x89ABCDEFu}}},
        ResultCase{"lb_sign_extends", {s(2, a1, a2, 0), load(0, a0, a1, 3)}, {{a1, D}, {a2, 0x80000000u}},
                   {{a0, 0xFFFFFF80u}}},
        ResultCase{"lbu_zero_extends", {s(2, a1, a2, 0), load(4, a0, a1, 3)}, {{a1, D}, {a2, 0x80000000u}},
                   {{a0, 0x80u}}},
        ResultCase{"lh_lhu", {s(2, a1, a2, 0), load(1, a0, a1, 2), load(5, a3, a1, 2)}, {{a1, D}, {a2, 0x8001FFFFu}},
                   {{a0, 0xFFFF8001u}, {a3, 0x8001u}}},
        ResultCase{"sb_sh_store_low_bits", {s(2, a1, 0, 0), s(0, a1, a2, 1), s(1, a1, a2, 2), load(2, a0, a1, 0)},
                   {{a1, D}, {a2, 0x12345678u}}, {{a0, 0x56787800u}}},
        ResultCase{"negative_offset", {s(2, a1, a2, -4), load(2, a0, a1, -4)}, {{a1, D + 16}, {a2, 77}}, {{a0, 77u}}},
        ResultCase{"load_to_x0_is_discarded", {load(2, 0, a1, 0)}, {{a1, D}}, {{0, 0u}}}),
    [](const auto& info) { return std::string(info.param.name); });

class ControlTransfer : public ::testing::TestWithParam<ResultCase> {};
TEST_P(ControlTransfer, Compute) {
    // Each case ends on the first instruction after its code; skipped instructions set a5.
    checkResults(GetParam());
}
// Leaves a trace in a5 if it executes: 0 means it was jumped over, 1 means control fell through to
// it.
constexpr uint32_t kSkipped = addi(a5, 0, 1);
// The trailing 1 is the step count, needed because the jumped-over word must not be counted as a
// step. Links hold the address after the jump, 0x10000004 for a jump at 0x10000000. The bltu row
// swaps its operands to test 0 < 0xFFFFFFFF, which holds unsigned but not signed, where the right
// side would be -1.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlTransfer,
    ::testing::Values(
        ResultCase{"jal_links_and_jumps", {jal(ra, 8), kSkipped}, {}, {{ra, 0x10000004u}, {a5, 0u}}, 1},
        ResultCase{"jalr_clears_bit0", {jalr(t0, a1, 1), kSkipped}, {{a1, 0x10000007u}}, {{t0, 0x10000004u}, {a5, 0u}}, 1},
        ResultCase{"jalr_rd_equals_rs1", {jalr(a1, a1, 4), kSkipped}, {{a1, 0x10000004u}}, {{a1, 0x10000004u}}, 1},
        ResultCase{"beq_taken", {b(0, a1, a2, 8), kSkipped}, {{a1, 3}, {a2, 3}}, {{a5, 0u}}, 1},
        ResultCase{"bne_taken", {b(1, a1, a2, 8), kSkipped}, {{a1, 3}, {a2, 4}}, {{a5, 0u}}, 1},
        ResultCase{"blt_signed", {b(4, a1, a2, 8), kSkipped}, {{a1, 0xFFFFFFFFu}, {a2, 0}}, {{a5, 0u}}, 1},
        ResultCase{"bge_equal", {b(5, a1, a2, 8), kSkipped}, {{a1, 5}, {a2, 5}}, {{a5, 0u}}, 1},
        ResultCase{"bltu_unsigned", {b(6, a2, a1, 8), kSkipped}, {{a1, 0xFFFFFFFFu}, {a2, 0}}, {{a5, 0u}}, 1},
        ResultCase{"bgeu_unsigned", {b(7, a1, a2, 8), kSkipped}, {{a1, 0xFFFFFFFFu}, {a2, 0}}, {{a5, 0u}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlTransfer, NotTakenBranchesFallThrough) {
    CodeBench b;
    // With a1 = 1 and a2 = 0 none of 1 == 0, 1 < 0 and 0 >= 1 holds, so all four words execute and
    // a5 becomes 1. The encoder needs its enc:: prefix here because the local bench is also called
    // b.
    b.program({enc::b(0, a1, a2, 8), enc::b(6, a1, a2, 8), enc::b(5, a2, a1, 8), kSkipped}, {{a1, 1}, {a2, 0}});
    ASSERT_EQ(b.hart.run(4), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a5), 1u);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 16);
}

TEST(ControlTransfer, BackwardBranchLoopsAcrossPages) {
    // A loop that counts a0 down, with its body on one page and the branch on the next.
    CodeBench b;
    // Last word of the first 4 KiB page, so the branch at loop + 4 is the first word of the next
    // page.
    const uint32_t loop = CodeBench::kCode + 0xFFC;
    b.put32(CodeBench::kCode, enc::jal(0, 0xFFC));
    b.put32(loop, addi(a0, a0, -1));
    b.put32(loop + 4, enc::b(1, a0, 0, -4));
    // Jumps to itself, so that anything executed past the loop would stay at this address.
    b.put32(loop + 8, enc::jal(0, 0));
    b.start({{a0, 100}});
    // One entry jump plus 100 rounds of addi and bne makes 201 steps. The last bne sees a0 = 0 and
    // falls through, which leaves pc on loop + 8.
    EXPECT_EQ(b.hart.run(1 + 200), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a0), 0u);
    EXPECT_EQ(b.hart.pc(), loop + 8);
}

TEST(ControlTransfer, InstructionStraddlingTwoPages) {
    // A 32-bit instruction in the last parcel of a page, run twice round a loop.
    CodeBench b;
    // Two bytes before the page boundary: the low half of the addi lies at offset 0xFFE and its
    // high half at 0x1000.
    const uint32_t at = CodeBench::kCode + 0xFFE;
    const uint32_t add = addi(a0, a0, 3);
    b.put32(CodeBench::kCode, jal(0, 0xFFC));
    // Fills the two bytes between the jump target and the addi, since a jal from the page start
    // lands on 0xFFC.
    b.put16(CodeBench::kCode + 0xFFC, 0x0001); // c.nop
    // The low half must come first in memory, because its two lowest bits tell the hart that a
    // second half follows.
    b.put16(at, uint16_t(add));
    b.put16(at + 2, uint16_t(add >> 16));
    // Sits at offset 0x1002, so -6 leads back to the c.nop at 0xFFC. This word is only
    // halfword-aligned.
    b.put32(at + 4, jal(0, -6));
    b.start();
    // One entry jump, then two rounds of c.nop, addi and jal. Each round adds 3, so a0 ends at 6
    // and pc is back at the c.nop.
    ASSERT_EQ(b.hart.run(1 + 3 + 3), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a0), 6u);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 0xFFC);
}

// Compressed instructions, two per 32-bit word.
class Compressed : public ::testing::TestWithParam<ResultCase> {};
// Does not use checkResults because a code word here holds two instructions, so the default budget
// is twice the number of words. Rows that jump over the second half set steps to 1.
TEST_P(Compressed, Compute) {
    const ResultCase& c = GetParam();
    CodeBench b;
    b.program(c.code, c.init);
    // Saved before running because a trap would write mcause; an unchanged value afterwards is the
    // sign that both halves decoded as legal instructions.
    const uint32_t before = b.csr(csr::mcause);
    b.hart.run(c.steps ? c.steps : 2 * c.code.size());
    EXPECT_EQ(b.csr(csr::mcause), before);
    for (auto [r, v] : c.expect)
        EXPECT_EQ(b.hart.reg(r), v) << "x" << r;
}
// The first argument goes into the low 16 bits, which lie at the lower address and execute first:
// 0x5545 and 0x0515 give 0x05155545. The cast comes before the shift because a uint16_t would be
// promoted to int, and a value such as 0x852E shifted by 16 does not fit in one.
constexpr uint32_t pair(uint16_t lo, uint16_t hi) { return uint32_t(hi) << 16 | lo; }
// The second instruction mostly consumes the result of the first, so one register checks both.
// Shifting 0x80000000 right arithmetically by 31 gives all ones, and c.andi with 8 leaves 8, where
// a logical shift would leave 0. In the last row a0 is computed from the old sp, 0x100 + 16 =
// 0x110, before sp itself moves.
INSTANTIATE_TEST_SUITE_P(
    Table, Compressed,
    ::testing::Values(
        ResultCase{"c_li_c_addi", {pair(0x5545 /* c.li a0,-15 */, 0x0515 /* c.addi a0,5 */)}, {}, {{a0, uint32_t(-10)}}},
        ResultCase{"c_lui_c_mv", {pair(0x75FD /* c.lui a1,0xfffff */, 0x852E /* c.mv a0,a1 */)}, {},
                   {{a0, 0xFFFFF000u}}},
        ResultCase{"c_swsp_c_lwsp", {pair(0xC42A /* c.swsp a0,8(sp) */, 0x4622 /* c.lwsp a2,8(sp) */)},
                   {{sp, D}, {a0, 0xCAFEF00Du}}, {{a2, 0xCAFEF00Du}}},
        ResultCase{"c_sw_c_lw", {pair(0xC188 /* c.sw a0,0(a1) */, 0x4190 /* c.lw a2,0(a1) */)},
                   {{a1, D}, {a0, 42}}, {{a2, 42u}}},
        ResultCase{"c_srai_c_andi", {pair(0x857D /* c.srai a0,31 */, 0x8921 /* c.andi a0,8 */)}, {{a0, 0x80000000u}},
                   {{a0, 8u}}},
        ResultCase{"c_sub_c_and", {pair(0x8D0D /* c.sub a0,a1 */, 0x8D6D /* c.and a0,a1 */)}, {{a0, 10}, {a1, 3}},
                   {{a0, 3u}}},
        ResultCase{"c_jal_links_two_bytes_on", {pair(0x2011 /* c.jal +4 */, 0x0001)}, {}, {{ra, 0x10000002u}}, 1},
        ResultCase{"c_beqz_taken", {pair(0xC111 /* c.beqz a0,+4 */, 0x4785 /* c.li a5,1 */)}, {{a0, 0}}, {{a5, 0u}}, 1},
        ResultCase{"c_addi4spn_c_addi16sp", {pair(0x0808 /* c.addi4spn a0,sp,16 */, 0x6141 /* c.addi16sp sp,16 */)},
                   {{sp, 0x100}}, {{a0, 0x110u}, {sp, 0x110u}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Traps: the cause, the value in mtval and the address in mepc.
struct TrapCase {
    const char* name;
    std::vector<uint32_t> code; // the last instruction traps
    RegValues init;
    uint32_t cause;
    // Its meaning depends on the cause: the instruction word for an illegal instruction, the data
    // address for a load or store fault, the instruction's own address for ebreak, and 0 for
    // ecall.
    uint32_t tval;
};
// GoogleTest finds this overload through the namespace of TrapCase and prints the name in place of
// the raw bytes of the struct.
void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.name; }

class Traps : public ::testing::TestWithParam<TrapCase> {};
TEST_P(Traps, TakeTheRightException) {
    const TrapCase& c = GetParam();
    CodeBench b;
    b.program(c.code, c.init);
    // The budget equals the number of words, so the last step is spent on taking the trap and pc
    // rests on the handler's first instruction before it executes.
    b.hart.run(c.code.size());
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.csr(csr::mcause), c.cause);
    EXPECT_EQ(b.csr(csr::mtval), c.tval);
    // Assumes straight-line code of 32-bit words: with two words the trapping one is at kCode + 4.
    EXPECT_EQ(b.csr(csr::mepc), CodeBench::kCode + 4 * (c.code.size() - 1));
    EXPECT_EQ(b.hart.instructionCount(), c.code.size() - 1) << "a trapping instruction does not retire";
    // The trapping step still costs a cycle, so a one-word case ends with 0 instructions and 1
    // cycle.
    EXPECT_EQ(b.hart.cycleCount(), c.code.size());
}
constexpr uint32_t kUnmapped = 0x30000000u;
// The set-bits row names a1 as source, and a source other than x0 makes it a write to the counter
// whatever a1 holds. An lr reports load causes, while the other atomics report store causes even
// though they also read. The private region refuses byte loads and atomics at its very base, so
// those rows fault on the kind of access and not on a missing address.
INSTANTIATE_TEST_SUITE_P(
    Table, Traps,
    ::testing::Values(
        TrapCase{"illegal_zero_word", {0x00000000u}, {}, cause::IllegalInstruction, 0},
        TrapCase{"illegal_all_ones", {0xFFFFFFFFu}, {}, cause::IllegalInstruction, 0xFFFFFFFFu},
        TrapCase{"illegal_reserved_opcode", {0x0000007Bu}, {}, cause::IllegalInstruction, 0x0000007Bu},
        TrapCase{"illegal_unknown_csr", {csr(2, a0, 0x7FF, 0)}, {}, cause::IllegalInstruction, csr(2, a0, 0x7FF, 0)},
        TrapCase{"illegal_write_to_read_only_csr", {csr(1, 0, csr::mhartid, a1)}, {}, cause::IllegalInstruction,
                 csr(1, 0, csr::mhartid, a1)},
        TrapCase{"illegal_set_bits_in_user_counter", {csr(2, a0, csr::cycle, a1)}, {}, cause::IllegalInstruction,
                 csr(2, a0, csr::cycle, a1)},
        TrapCase{"ecall_from_machine", {kNop, kEcall}, {}, cause::MachineEcall, 0},
        TrapCase{"ebreak", {kNop, kEbreak}, {}, cause::Breakpoint, CodeBench::kCode + 4},
        TrapCase{"lw_misaligned", {load(2, a0, a1, 2)}, {{a1, D}}, cause::LoadMisaligned, D + 2},
        TrapCase{"lh_misaligned", {load(1, a0, a1, 1)}, {{a1, D}}, cause::LoadMisaligned, D + 1},
        TrapCase{"sw_misaligned", {s(2, a1, a2, 1)}, {{a1, D}}, cause::StoreMisaligned, D + 1},
        TrapCase{"load_access_fault", {load(2, a0, a1, 4)}, {{a1, kUnmapped}}, cause::LoadAccessFault, kUnmapped + 4},
        TrapCase{"store_access_fault", {s(0, a1, a2, 0)}, {{a1, kUnmapped}}, cause::StoreAccessFault, kUnmapped},
        TrapCase{"private_byte_access_faults", {load(0, a0, a1, 0)}, {{a1, kPrivateBase}}, cause::LoadAccessFault,
                 kPrivateBase},
        TrapCase{"private_hole_faults", {load(2, a0, a1, 0)}, {{a1, kPrivateBase + 0x80000}}, cause::LoadAccessFault,
                 kPrivateBase + 0x80000},
        TrapCase{"lr_misaligned", {amo(0x02, a0, a1, 0)}, {{a1, D + 2}}, cause::LoadMisaligned, D + 2},
        TrapCase{"amo_misaligned", {amo(0x00, a0, a1, a2)}, {{a1, D + 2}}, cause::StoreMisaligned, D + 2},
        TrapCase{"lr_access_fault", {amo(0x02, a0, a1, 0)}, {{a1, kUnmapped}}, cause::LoadAccessFault, kUnmapped},
        TrapCase{"amo_access_fault", {amo(0x01, a0, a1, a2)}, {{a1, kUnmapped}}, cause::StoreAccessFault, kUnmapped},
        TrapCase{"amo_on_private_faults", {amo(0x00, a0, a1, a2)}, {{a1, kPrivateBase}}, cause::StoreAccessFault,
                 kPrivateBase}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Traps, FetchFaultReportsTheJumpTarget) {
    // Both mepc and mtval of a fetch fault are the address that could not be fetched.
    CodeBench b;
    b.program({jalr(0, a1, 0)}, {{a1, kUnmapped}});
    // The first step executes the jump, which retires normally, and the second fails to fetch its
    // target. That is why one instruction is counted and mepc names the target instead of the
    // jalr.
    b.hart.run(2);
    EXPECT_EQ(b.hart.pc(), CodeBench::kTrap);
    EXPECT_EQ(b.csr(csr::mcause), cause::InstructionAccessFault);
    EXPECT_EQ(b.csr(csr::mtval), kUnmapped);
    EXPECT_EQ(b.csr(csr::mepc), kUnmapped);
    EXPECT_EQ(b.hart.instructionCount(), 1u);
}

TEST(Traps, FetchFaultOnTheSecondHalfOfAnInstruction) {
    // A 32-bit instruction whose upper half lies in unmapped memory faults at that half.
    CodeBench b;
    const uint32_t last = 0x10100000u - 2; // end of the code region
    // The two lowest bits of 0x0513 are set, which marks a 32-bit instruction and forces the hart
    // to fetch the next two bytes, at 0x10100000.
    b.put16(last, 0x0513);                  // low half of addi a0,zero,0
    b.program({jalr(0, a1, 0)}, {{a1, last}});
    b.hart.run(2);
    EXPECT_EQ(b.csr(csr::mcause), cause::InstructionAccessFault);
    EXPECT_EQ(b.csr(csr::mtval), last + 2);
    // mepc keeps the start of the instruction, while mtval holds the address of the half that
    // failed, two bytes higher.
    EXPECT_EQ(b.csr(csr::mepc), last);
}

TEST(Atomics, ReadModifyWriteOperations) {
    struct Amo {
        uint32_t f5;
        // memory is the word before the operation and also what a0 must receive; result is what
        // must be in memory afterwards.
        uint32_t memory, operand, result;
    };
    // The min and max rows share the operands 0xFFFFFFFF and 1, so only signedness separates them:
    // signed, the first is -1 and the minimum; unsigned, it is the largest value and the minimum
    // is 1.
    const Amo table[] = {
        {0x01, 5, 9, 9},                              // swap
        {0x00, 0xFFFFFFFFu, 2, 1},                    // add wraps
        {0x04, 0xF0F0u, 0xFF00u, 0x0FF0u},            // xor
        {0x0C, 0xF0F0u, 0xFF00u, 0xF000u},            // and
        {0x08, 0xF0F0u, 0x0F00u, 0xFFF0u},            // or
        {0x10, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},          // min signed
        {0x14, 0xFFFFFFFFu, 1, 1},                    // max signed
        {0x18, 0xFFFFFFFFu, 1, 1},                    // min unsigned
        {0x1C, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},          // max unsigned
    };
    for (const Amo& t : table) {
        // A new bench for each row keeps registers and memory of one operation from leaking into
        // the next.
        CodeBench b;
        b.put32(D, t.memory);
        b.program({amo(t.f5, a0, a1, a2)}, {{a1, D}, {a2, t.operand}});
        ASSERT_EQ(b.hart.run(1), StopReason::Budget);
        // Moving on to the next word, and not to the trap handler, shows that the access was
        // accepted.
        EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 4) << "f5 " << t.f5;
        EXPECT_EQ(b.hart.reg(a0), t.memory) << "f5 " << t.f5;
        EXPECT_EQ(b.word(D), t.result) << "f5 " << t.f5;
    }
}

TEST(Atomics, StoreConditionalNeedsTheReservation) {
    CodeBench b;
    b.put32(D, 10);
    // The lr reads 10 and reserves the word, the first sc stores 11 and uses up the reservation,
    // and the second sc finds none. An sc writes 0 to its destination on success and 1 here on
    // failure, so a3 and a4 must differ although both instructions have the same address and
    // operand.
    b.program({amo(0x02, a0, a1, 0), amo(0x03, a3, a1, a2), amo(0x03, a4, a1, a2)}, {{a1, D}, {a2, 11}});
    ASSERT_EQ(b.hart.run(3), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a0), 10u);
    EXPECT_EQ(b.hart.reg(a3), 0u) << "first SC succeeds";
    EXPECT_EQ(b.hart.reg(a4), 1u) << "second SC has no reservation";
    EXPECT_EQ(b.word(D), 11u);
}

} // namespace
} // namespace krun::test
