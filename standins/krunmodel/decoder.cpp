/*
 * Turns RISC-V machine words into Insn records, with one path serving both instruction lengths.
 * decode() first hands a 16-bit parcel to expandCompressed(), which collects its scattered fields
 * with bits() and sext() and rebuilds the equivalent 32-bit word through the enc helpers; after
 * that both lengths share the same opcode switch. Failure travels as a value: expandCompressed()
 * returns 0, and decode() returns a record whose op is Op::Illegal. No state is kept between
 * calls.
 */
#include "standins/krunmodel/decoder.h"

namespace krun {
namespace {

// Extracts bits hi down to lo, both inclusive: bits(0xB0, 7, 4) is 0xB. The field must be narrower
// than 32 bits, because the mask shifts 1u by its width.
constexpr uint32_t bits(uint32_t v, int hi, int lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }
// The field's top bit is moved to bit 31 so that the signed right shift copies it downwards:
// sext(0x3E, 6) becomes 0xF8000000 and then -2.
constexpr int32_t sext(uint32_t v, int width) { return int32_t(v << (32 - width)) >> (32 - width); }

// Encoders for the 32-bit forms the compressed instructions expand to.
constexpr uint32_t encI(uint32_t opc, uint32_t f3, uint32_t rd, uint32_t rs1, int32_t imm) {
    return (uint32_t(imm) << 20) | (rs1 << 15) | (f3 << 12) | (rd << 7) | opc;
}
constexpr uint32_t encR(uint32_t opc, uint32_t f3, uint32_t f7, uint32_t rd, uint32_t rs1, uint32_t rs2) {
    return (f7 << 25) | (rs2 << 20) | (rs1 << 15) | (f3 << 12) | (rd << 7) | opc;
}
constexpr uint32_t encS(uint32_t opc, uint32_t f3, uint32_t rs1, uint32_t rs2, int32_t imm) {
    uint32_t i = uint32_t(imm);
    return (bits(i, 11, 5) << 25) | (rs2 << 20) | (rs1 << 15) | (f3 << 12) | (bits(i, 4, 0) << 7) | opc;
}
constexpr uint32_t encB(uint32_t f3, uint32_t rs1, uint32_t rs2, int32_t imm) {
    uint32_t i = uint32_t(imm);
    // Branch offsets are stored out of order and without bit 0, so imm has to be even. An offset
    // of 2048 has just bit 11 set, which lands in word bit 7; immB() has to mirror these
    // positions.
    return (bits(i, 12, 12) << 31) | (bits(i, 10, 5) << 25) | (rs2 << 20) | (rs1 << 15) | (f3 << 12) |
           (bits(i, 4, 1) << 8) | (bits(i, 11, 11) << 7) | 0x63;
}
constexpr uint32_t encJ(uint32_t rd, int32_t imm) {
    uint32_t i = uint32_t(imm);
    return (bits(i, 20, 20) << 31) | (bits(i, 10, 1) << 21) | (bits(i, 11, 11) << 20) | (bits(i, 19, 12) << 12) |
           (rd << 7) | 0x6F;
}

int32_t immI(uint32_t w) { return int32_t(w) >> 20; }
// The signed shift by 25 carries the sign down, so only the upper part needs extending. For -4 the
// upper field is 0x7F and the lower one 28: -32 | 28 gives -4.
int32_t immS(uint32_t w) { return (int32_t(w) >> 25 << 5) | int32_t(bits(w, 11, 7)); }
int32_t immB(uint32_t w) {
    return sext((bits(w, 31, 31) << 12) | (bits(w, 7, 7) << 11) | (bits(w, 30, 25) << 5) | (bits(w, 11, 8) << 1), 13);
}
int32_t immJ(uint32_t w) {
    return sext((bits(w, 31, 31) << 20) | (bits(w, 19, 12) << 12) | (bits(w, 20, 20) << 11) | (bits(w, 30, 21) << 1),
                21);
}

} // namespace

// Selects by the low two bits, then by the top three. 0 can stand for failure because a successful
// expansion has both low opcode bits set; even c.nop becomes 0x13. Parcels whose low bits are 3
// belong to 32-bit instructions and reach the last return.
uint32_t expandCompressed(uint16_t c) {
    const uint32_t op = c & 3, f3 = bits(c, 15, 13);
    const uint32_t rdp = 8 + bits(c, 4, 2), rs1p = 8 + bits(c, 9, 7); // the x8-x15 short forms
    const uint32_t rd = bits(c, 11, 7), rs2 = bits(c, 6, 2);
    const int32_t imm6 = sext((bits(c, 12, 12) << 5) | bits(c, 6, 2), 6);
    if (op == 0) {
        switch (f3) {
        case 0: { // c.addi4spn
            uint32_t n = (bits(c, 10, 7) << 6) | (bits(c, 12, 11) << 4) | (bits(c, 5, 5) << 3) | (bits(c, 6, 6) << 2);
            // A zero amount is reserved, which also catches the all-zero parcel. For 0x0808, n is
            // 16 and rdp is 10, giving 0x01010513, addi a0,sp,16.
            return n ? encI(0x13, 0, rdp, 2, int32_t(n)) : 0;
        }
        case 2: { // c.lw
            uint32_t off = (bits(c, 5, 5) << 6) | (bits(c, 12, 10) << 3) | (bits(c, 6, 6) << 2);
            return encI(0x03, 2, rdp, rs1p, int32_t(off));
        }
        case 6: { // c.sw
            uint32_t off = (bits(c, 5, 5) << 6) | (bits(c, 12, 10) << 3) | (bits(c, 6, 6) << 2);
            return encS(0x23, 2, rs1p, rdp, int32_t(off));
        }
        default: return 0;
        }
    }
    if (op == 1) {
        switch (f3) {
        case 0: return encI(0x13, 0, rd, rd, imm6); // c.addi / c.nop
        case 1:                                     // c.jal
        case 5: {                                   // c.j
            int32_t off = sext((bits(c, 12, 12) << 11) | (bits(c, 8, 8) << 10) | (bits(c, 10, 9) << 8) |
                                   (bits(c, 6, 6) << 7) | (bits(c, 7, 7) << 6) | (bits(c, 2, 2) << 5) |
                                   (bits(c, 11, 11) << 4) | (bits(c, 5, 3) << 1),
                               12);
            return encJ(f3 == 1 ? 1 : 0, off);
        }
        case 2: return encI(0x13, 0, rd, 0, imm6); // c.li
        case 3:
            // With sp as destination the encoding means a stack adjustment instead: multiples of
            // 16 from -512 to 496, with 0 reserved.
            if (rd == 2) { // c.addi16sp
                int32_t n = sext((bits(c, 12, 12) << 9) | (bits(c, 4, 3) << 7) | (bits(c, 5, 5) << 6) |
                                     (bits(c, 2, 2) << 5) | (bits(c, 6, 6) << 4),
                                 10);
                return n ? encI(0x13, 0, 2, 2, n) : 0;
            }
            return imm6 ? ((uint32_t(imm6) << 12) | (rd << 7) | 0x37) : 0; // c.lui
        case 4: {
            uint32_t sh = (bits(c, 12, 12) << 5) | bits(c, 6, 2);
            switch (bits(c, 11, 10)) {
            // Bit 12 is the sixth bit of the shift amount, and registers of 32 bits can't be
            // shifted by 32 or more, so it is rejected.
            case 0: return bits(c, 12, 12) ? 0 : encI(0x13, 5, rs1p, rs1p, int32_t(sh)); // c.srli
            // 0x400 ends up in word bit 30, which tells srai from srli; a shift by 3 is passed as
            // 0x403.
            case 1: return bits(c, 12, 12) ? 0 : encI(0x13, 5, rs1p, rs1p, int32_t(sh | 0x400)); // c.srai
            case 2: return encI(0x13, 7, rs1p, rs1p, imm6); // c.andi
            default:
                if (bits(c, 12, 12))
                    return 0; // RV64 forms
                switch (bits(c, 6, 5)) {
                case 0: return encR(0x33, 0, 0x20, rs1p, rs1p, rdp); // c.sub
                case 1: return encR(0x33, 4, 0, rs1p, rs1p, rdp);    // c.xor
                case 2: return encR(0x33, 6, 0, rs1p, rs1p, rdp);    // c.or
                default: return encR(0x33, 7, 0, rs1p, rs1p, rdp);   // c.and
                }
            }
        }
        default: { // c.beqz / c.bnez
            int32_t off = sext((bits(c, 12, 12) << 8) | (bits(c, 6, 5) << 6) | (bits(c, 2, 2) << 5) |
                                   (bits(c, 11, 10) << 3) | (bits(c, 4, 3) << 1),
                               9);
            return encB(f3 == 6 ? 0 : 1, rs1p, 0, off);
        }
        }
    }
    if (op == 2) {
        switch (f3) {
        case 0: { // c.slli
            uint32_t sh = (bits(c, 12, 12) << 5) | bits(c, 6, 2);
            return bits(c, 12, 12) ? 0 : encI(0x13, 1, rd, rd, int32_t(sh));
        }
        case 2: { // c.lwsp
            uint32_t off = (bits(c, 3, 2) << 6) | (bits(c, 12, 12) << 5) | (bits(c, 6, 4) << 2);
            // Loading into x0 is reserved in this form. c.lw needs no such test, as its short
            // register field can't name x0.
            return rd ? encI(0x03, 2, rd, 2, int32_t(off)) : 0;
        }
        case 4:
            // Bit 12 and rs2 together pick the meaning. An rs2 of 0 marks the jumps, so a move or
            // add from x0 has no encoding here. If rd is 0 as well, bit 12 set means c.ebreak and
            // bit 12 clear is reserved.
            if (!bits(c, 12, 12)) {
                if (rs2 == 0)
                    return rd ? encI(0x67, 0, 0, rd, 0) : 0; // c.jr
                return encR(0x33, 0, 0, rd, 0, rs2);         // c.mv
            }
            if (rs2 == 0)
                return rd ? encI(0x67, 0, 1, rd, 0) : 0x00100073; // c.jalr / c.ebreak
            return encR(0x33, 0, 0, rd, rd, rs2);                 // c.add
        case 6: { // c.swsp
            uint32_t off = (bits(c, 8, 7) << 6) | (bits(c, 12, 9) << 2);
            return encS(0x23, 2, 2, rs2, int32_t(off));
        }
        default: return 0;
        }
    }
    return 0;
}

Insn decode(uint32_t w, unsigned length) {
    Insn in;
    // raw keeps the parcel itself, since w is overwritten by the expansion below. raw, slots and
    // the illegal op are set first so that an early return still carries the encoding and its
    // length.
    in.raw = length == 2 ? (w & 0xFFFF) : w;
    in.slots = uint8_t(length / 2);
    in.op = Op::Illegal;
    if (length == 2) {
        w = expandCompressed(uint16_t(w));
        if (!w)
            return in;
    }
    const uint32_t opc = w & 0x7F, f3 = bits(w, 14, 12), f7 = bits(w, 31, 25);
    const uint8_t rd = uint8_t(bits(w, 11, 7));
    in.rd = rd ? rd : kSinkReg;
    in.rs1 = uint8_t(bits(w, 19, 15));
    in.rs2 = uint8_t(bits(w, 24, 20));
    auto set = [&](Op op, int32_t imm) {
        in.op = op;
        in.imm = imm;
        return in;
    };
    // Formats without a destination: bits 7-11 are immediate bits (stores, branches) or ignored
    // (fences), and name no register.
    auto setNoDestination = [&](Op op, int32_t imm) {
        // Without this, sw with an offset of 4 would name x4 as its destination.
        in.rd = kSinkReg;
        return set(op, imm);
    };
    switch (opc) {
    case 0x37: return set(Op::Lui, int32_t(w & 0xFFFFF000));
    case 0x17: return set(Op::Auipc, int32_t(w & 0xFFFFF000));
    case 0x6F: return set(Op::Jal, immJ(w));
    case 0x67: return f3 == 0 ? set(Op::Jalr, immI(w)) : in;
    case 0x63: {
        static constexpr Op ops[8] = {Op::Beq, Op::Bne, Op::Illegal, Op::Illegal,
                                      Op::Blt, Op::Bge, Op::Bltu,    Op::Bgeu};
        return setNoDestination(ops[f3], immB(w));
    }
    case 0x03: {
        static constexpr Op ops[8] = {Op::Lb,  Op::Lh,  Op::Lw,      Op::Illegal,
                                      Op::Lbu, Op::Lhu, Op::Illegal, Op::Illegal};
        return set(ops[f3], immI(w));
    }
    case 0x23: {
        static constexpr Op ops[8] = {Op::Sb, Op::Sh, Op::Sw, Op::Illegal,
                                      Op::Illegal, Op::Illegal, Op::Illegal, Op::Illegal};
        return setNoDestination(ops[f3], immS(w));
    }
    case 0x13: {
        const int32_t imm = immI(w);
        switch (f3) {
        case 0: return set(Op::Addi, imm);
        case 2: return set(Op::Slti, imm);
        case 3: return set(Op::Sltiu, imm);
        case 4: return set(Op::Xori, imm);
        case 6: return set(Op::Ori, imm);
        case 7: return set(Op::Andi, imm);
        // The shift amount sits in the rs2 position. Taking it from there matters for srai, where
        // immI() would give 0x403 for a shift by 3. An amount of 32 or more sets a bit of f7 and
        // so stays illegal.
        case 1: return f7 == 0 ? set(Op::Slli, int32_t(in.rs2)) : in;
        default:
            if (f7 == 0)
                return set(Op::Srli, int32_t(in.rs2));
            return f7 == 0x20 ? set(Op::Srai, int32_t(in.rs2)) : in;
        }
    }
    case 0x33: {
        static constexpr Op base[8] = {Op::Add, Op::Sll, Op::Slt, Op::Sltu, Op::Xor, Op::Srl, Op::Or, Op::And};
        static constexpr Op mext[8] = {Op::Mul, Op::Mulh, Op::Mulhsu, Op::Mulhu,
                                       Op::Div, Op::Divu, Op::Rem,    Op::Remu};
        if (f7 == 0)
            return set(base[f3], 0);
        if (f7 == 1)
            return set(mext[f3], 0);
        if (f7 == 0x20 && f3 == 0)
            return set(Op::Sub, 0);
        if (f7 == 0x20 && f3 == 5)
            return set(Op::Sra, 0);
        return in;
    }
    case 0x2F: {
        if (f3 != 2)
            return in;
        const int32_t aqrl = int32_t(bits(w, 26, 25));
        switch (bits(w, 31, 27)) {
        case 0x02: return in.rs2 == 0 ? set(Op::LrW, aqrl) : in;
        case 0x03: return set(Op::ScW, aqrl);
        case 0x01: return set(Op::AmoSwap, aqrl);
        case 0x00: return set(Op::AmoAdd, aqrl);
        case 0x04: return set(Op::AmoXor, aqrl);
        case 0x0C: return set(Op::AmoAnd, aqrl);
        case 0x08: return set(Op::AmoOr, aqrl);
        case 0x10: return set(Op::AmoMin, aqrl);
        case 0x14: return set(Op::AmoMax, aqrl);
        case 0x18: return set(Op::AmoMinU, aqrl);
        case 0x1C: return set(Op::AmoMaxU, aqrl);
        default: return in;
        }
    }
    case 0x0F:
        if (f3 == 0)
            return setNoDestination(Op::Fence, 0);
        return f3 == 1 ? setNoDestination(Op::FenceI, 0) : in;
    case 0x73: {
        if (f3 == 0) {
            // Tests the local rd, not in.rd, because in.rd holds kSinkReg when the field is 0.
            if (rd != 0 || in.rs1 != 0)
                return in;
            switch (w >> 20) {
            case 0x000: return set(Op::Ecall, 0);
            case 0x001: return set(Op::Ebreak, 0);
            case 0x302: return set(Op::Mret, 0);
            case 0x105: return set(Op::Wfi, 0);
            default: return in;
            }
        }
        static constexpr Op ops[8] = {Op::Illegal, Op::Csrrw,  Op::Csrrs,  Op::Csrrc,
                                      Op::Illegal, Op::Csrrwi, Op::Csrrsi, Op::Csrrci};
        // The shift is unsigned because CSR numbers run up to 0xFFF; immI() would turn 0xC00 into
        // a negative number.
        return set(ops[f3], int32_t(w >> 20));
    }
    default: return in;
    }
}

} // namespace krun
