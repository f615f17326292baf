// Instruction encoders for hand-written test programs, written apart from the hart's decoder.
#pragma once

#include <cstdint>

namespace krun::test::enc {

// Packs operands into 32-bit RISC-V instruction words. The register-register and immediate helpers
// go through r and i, while the store, branch, jump, upper-immediate and CSR forms lay out their
// own fields. Nothing masks the register numbers or function codes, so callers must keep them
// within their fields or they spill into the neighbouring ones.
constexpr uint32_t r(uint32_t opc, uint32_t f3, uint32_t f7, uint32_t rd, uint32_t rs1, uint32_t rs2) {
    return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | opc;
}
// The shift drops all but the low 12 bits, so -1 becomes 0xFFF and imm must lie within -2048 to
// 2047.
constexpr uint32_t i(uint32_t opc, uint32_t f3, uint32_t rd, uint32_t rs1, int32_t imm) {
    return uint32_t(imm) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | opc;
}
constexpr uint32_t s(uint32_t f3, uint32_t rs1, uint32_t rs2, int32_t imm) {
    const uint32_t u = uint32_t(imm);
    return (u >> 5 & 0x7F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u & 31) << 7 | 0x23;
}
// Bit 0 of the offset is not stored, so off must be even. For -16, bits 12 and 11 are 1, bits 10
// to 5 are 0x3F and bits 4 to 1 are 8.
constexpr uint32_t b(uint32_t f3, uint32_t rs1, uint32_t rs2, int32_t off) {
    const uint32_t u = uint32_t(off);
    return (u >> 12 & 1) << 31 | (u >> 5 & 0x3F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u >> 1 & 15) << 8 |
           (u >> 11 & 1) << 7 | 0x63;
}
constexpr uint32_t jal(uint32_t rd, int32_t off) {
    const uint32_t u = uint32_t(off);
    return (u >> 20 & 1) << 31 | (u >> 1 & 0x3FF) << 21 | (u >> 11 & 1) << 20 | (u >> 12 & 0xFF) << 12 | rd << 7 | 0x6F;
}

constexpr uint32_t lui(uint32_t rd, uint32_t imm20) { return imm20 << 12 | rd << 7 | 0x37; }
constexpr uint32_t auipc(uint32_t rd, uint32_t imm20) { return imm20 << 12 | rd << 7 | 0x17; }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs1, int32_t imm) { return i(0x67, 0, rd, rs1, imm); }
constexpr uint32_t addi(uint32_t rd, uint32_t rs1, int32_t imm) { return i(0x13, 0, rd, rs1, imm); }
constexpr uint32_t alui(uint32_t f3, uint32_t rd, uint32_t rs1, int32_t imm) { return i(0x13, f3, rd, rs1, imm); }
constexpr uint32_t alu(uint32_t f3, uint32_t f7, uint32_t rd, uint32_t rs1, uint32_t rs2) {
    return r(0x33, f3, f7, rd, rs1, rs2);
}
constexpr uint32_t load(uint32_t f3, uint32_t rd, uint32_t rs1, int32_t imm) { return i(0x03, f3, rd, rs1, imm); }
// f5 sits above the aq and rl bits; the shift by 2 leaves both clear.
constexpr uint32_t amo(uint32_t f5, uint32_t rd, uint32_t rs1, uint32_t rs2) {
    return r(0x2F, 2, f5 << 2, rd, rs1, rs2);
}
// For f3 of 5 to 7, rs1 holds a five-bit immediate instead of a register number.
constexpr uint32_t csr(uint32_t f3, uint32_t rd, uint32_t number, uint32_t rs1) {
    return number << 20 | rs1 << 15 | f3 << 12 | rd << 7 | 0x73;
}

constexpr uint32_t kEcall = 0x00000073, kEbreak = 0x00100073, kMret = 0x30200073, kWfi = 0x10500073;
constexpr uint32_t kFenceI = 0x0000100F, kNop = 0x00000013;
constexpr uint32_t kSemihostEntry = 0x01F01013, kSemihostExit = 0x40705013;

} // namespace krun::test::enc
