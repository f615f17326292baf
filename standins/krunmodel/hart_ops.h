// Semantics of the hart's register operations, shared by its two interpreters: each operation is
// written once, as a function named after its Op, and the loops expand the tables below.
#pragma once

#include <climits>
#include <cstdint>

namespace krun::ops {

// X(name, form, result): the result of `name` from a = rs1 and b = the immediate (form Imm) or
// rs2 (form Reg). Immediate shifts hold the shift amount in the immediate.
#define KRUN_ALU_OPS(X)                                                                            \
    X(Addi, Imm, a + b)                                                                            \
    X(Slti, Imm, uint32_t(int32_t(a) < int32_t(b)))                                                \
    X(Sltiu, Imm, uint32_t(a < b))                                                                 \
    X(Xori, Imm, a ^ b)                                                                            \
    X(Ori, Imm, a | b)                                                                             \
    X(Andi, Imm, a & b)                                                                            \
    X(Slli, Imm, a << b)                                                                           \
    X(Srli, Imm, a >> b)                                                                           \
    X(Srai, Imm, uint32_t(int32_t(a) >> b))                                                        \
    X(Add, Reg, a + b)                                                                             \
    X(Sub, Reg, a - b)                                                                             \
    X(Sll, Reg, a << (b & 31))                                                                     \
    X(Slt, Reg, uint32_t(int32_t(a) < int32_t(b)))                                                 \
    X(Sltu, Reg, uint32_t(a < b))                                                                  \
    X(Xor, Reg, a ^ b)                                                                             \
    X(Srl, Reg, a >> (b & 31))                                                                     \
    X(Sra, Reg, uint32_t(int32_t(a) >> (b & 31)))                                                  \
    X(Or, Reg, a | b)                                                                              \
    X(And, Reg, a & b)                                                                             \
    X(Mul, Reg, a * b)                                                                             \
    X(Mulh, Reg, uint32_t((int64_t(int32_t(a)) * int64_t(int32_t(b))) >> 32))                      \
    X(Mulhsu, Reg, uint32_t((int64_t(int32_t(a)) * int64_t(uint64_t(b))) >> 32))                   \
    X(Mulhu, Reg, uint32_t((uint64_t(a) * uint64_t(b)) >> 32))                                     \
    X(Div, Reg, b == 0 ? ~0u : (a == 0x80000000u && b == ~0u) ? a : uint32_t(int32_t(a) / int32_t(b))) \
    X(Divu, Reg, b == 0 ? ~0u : a / b)                                                             \
    X(Rem, Reg, b == 0 ? a : (a == 0x80000000u && b == ~0u) ? 0u : uint32_t(int32_t(a) % int32_t(b))) \
    X(Remu, Reg, b == 0 ? a : a % b)

// X(name, condition on a = rs1 and b = rs2)
#define KRUN_BRANCHES(X)                                                                           \
    X(Beq, a == b)                                                                                 \
    X(Bne, a != b)                                                                                 \
    X(Blt, int32_t(a) < int32_t(b))                                                                \
    X(Bge, int32_t(a) >= int32_t(b))                                                               \
    X(Bltu, a < b)                                                                                 \
    X(Bgeu, a >= b)

// X(name, memory type): loads extend the type to 32 bits, stores truncate to it.
#define KRUN_LOADS(X) X(Lb, int8_t) X(Lh, int16_t) X(Lw, int32_t) X(Lbu, uint8_t) X(Lhu, uint16_t)
#define KRUN_STORES(X) X(Sb, uint8_t) X(Sh, uint16_t) X(Sw, uint32_t)

constexpr bool kFormImm = true, kFormReg = false;

#define KRUN_DEFINE_ALU(name, form, result)                                                        \
    inline uint32_t name(uint32_t a, uint32_t b) { return result; }                                \
    constexpr bool name##TakesImm = kForm##form;
KRUN_ALU_OPS(KRUN_DEFINE_ALU)
#undef KRUN_DEFINE_ALU

#define KRUN_DEFINE_BRANCH(name, condition)                                                        \
    inline bool name(uint32_t a, uint32_t b) { return condition; }
KRUN_BRANCHES(KRUN_DEFINE_BRANCH)
#undef KRUN_DEFINE_BRANCH

#define KRUN_DEFINE_ACCESS(name, type) using name##Type = type;
KRUN_LOADS(KRUN_DEFINE_ACCESS)
KRUN_STORES(KRUN_DEFINE_ACCESS)
#undef KRUN_DEFINE_ACCESS

} // namespace krun::ops
