// Instruction decoding shared by the interpreter and the disassembler.
#pragma once

#include <cstdint>

namespace krun {

// Compact operation codes; the interpreter dispatches on them.
enum class Op : uint8_t {
    Decode = 0, // slot of the predecoded cache not filled yet
    PageEnd,    // sentinel after the last slot of a page
    Illegal,
    Lui, Auipc, Jal, Jalr,
    Beq, Bne, Blt, Bge, Bltu, Bgeu,
    Lb, Lh, Lw, Lbu, Lhu, Sb, Sh, Sw,
    Addi, Slti, Sltiu, Xori, Ori, Andi, Slli, Srli, Srai,
    Add, Sub, Sll, Slt, Sltu, Xor, Srl, Sra, Or, And,
    Mul, Mulh, Mulhsu, Mulhu, Div, Divu, Rem, Remu,
    LrW, ScW, AmoSwap, AmoAdd, AmoXor, AmoAnd, AmoOr, AmoMin, AmoMax, AmoMinU, AmoMaxU,
    Fence, FenceI, Ecall, Ebreak, Mret, Wfi,
    Csrrw, Csrrs, Csrrc, Csrrwi, Csrrsi, Csrrci,
    Count
};

// A decoded instruction. Writes to x0 are redirected to a sink register so that
// the interpreter needs no test for it.
struct Insn {
    Op op = Op::Decode;
    uint8_t rd = 0;  // kSinkReg when the instruction names x0 as destination or writes no register
    uint8_t rs1 = 0; // for the immediate CSR forms: the 5-bit immediate
    uint8_t rs2 = 0;
    int32_t imm = 0; // for CSR forms: the CSR number; for AMOs: the aq/rl bits
    uint32_t raw = 0;
    uint8_t slots = 2; // length in 16-bit parcels
    uint8_t pad[3] = {};
};
static_assert(sizeof(Insn) == 16);

constexpr uint8_t kSinkReg = 32;

// Length in bytes of the instruction whose low parcel is `low` (2 or 4).
constexpr unsigned instructionLength(uint32_t low) { return (low & 3) == 3 ? 4 : 2; }

// Expands a compressed instruction into the 32-bit instruction it stands for;
// 0 for an illegal or reserved encoding.
uint32_t expandCompressed(uint16_t c);

// Decodes a 32-bit or (when `length` is 2) compressed instruction.
Insn decode(uint32_t bits, unsigned length);

} // namespace krun
