/*
 * Turns one instruction into a line of objdump-style text. disassemble() first settles what is
 * specific to compressed parcels (the zero parcel, illegal ones, hints and c.mv), then replaces
 * the parcel by its expansion, so that the rest works on a 32-bit word passed through decode(). A
 * switch over the operation picks the operand layout with small lambdas and swaps in
 * pseudo-instructions for special operands; a word that gets no text there is printed as data. The
 * order of checks often matters, because a narrow alias has to be tried before a wider one.
 * csrName() resolves CSR numbers from two constant tables.
 */
#include "standins/krunmodel/disassembler.h"

#include <cstdio>

#include "standins/krunmodel/decoder.h"

namespace krun {

// Indexed by register number, 0 to 31; the decoder's kSinkReg is 32 and lies past the end. The
// extern declaration in the header gives this const array external linkage.
const char* const kRegisterNames[32] = {"zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0",
                                        "a1",   "a2", "a3", "a4", "a5",  "a6",  "a7", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"};

namespace {

struct CsrName {
    uint16_t number;
    const char* name;
};

// Every CSR the toolchain's objdump names under the privileged architecture 1.11 that the
// toolchain's firmware declares; numbered families are in kCsrFamilies.
constexpr CsrName kCsrNames[] = {
    {0x000, "ustatus"}, {0x001, "fflags"}, {0x002, "frm"}, {0x003, "fcsr"}, {0x004, "uie"}, {0x005, "utvec"},
    {0x008, "vstart"}, {0x009, "vxsat"}, {0x00A, "vxrm"}, {0x00F, "vcsr"}, {0x015, "seed"}, {0x040, "uscratch"},
    {0x041, "uepc"}, {0x042, "ucause"}, {0x043, "utval"}, {0x044, "uip"}, {0x100, "sstatus"},
    {0x102, "sedeleg"}, {0x103, "sideleg"}, {0x104, "sie"}, {0x105, "stvec"}, {0x106, "scounteren"},
    {0x10C, "sstateen0"}, {0x10D, "sstateen1"}, {0x10E, "sstateen2"}, {0x10F, "sstateen3"}, {0x114, "sieh"},
    {0x140, "sscratch"}, {0x141, "sepc"}, {0x142, "scause"}, {0x143, "stval"}, {0x144, "sip"},
    {0x14D, "stimecmp"}, {0x150, "siselect"}, {0x151, "sireg"}, {0x154, "siph"}, {0x15C, "stopei"},
    {0x15D, "stimecmph"}, {0x180, "satp"}, {0x200, "vsstatus"}, {0x204, "vsie"}, {0x205, "vstvec"},
    {0x214, "vsieh"}, {0x240, "vsscratch"}, {0x241, "vsepc"}, {0x242, "vscause"}, {0x243, "vstval"},
    {0x244, "vsip"}, {0x24D, "vstimecmp"}, {0x250, "vsiselect"}, {0x251, "vsireg"}, {0x254, "vsiph"},
    {0x25C, "vstopei"}, {0x25D, "vstimecmph"}, {0x280, "vsatp"}, {0x300, "mstatus"}, {0x301, "misa"},
    {0x302, "medeleg"}, {0x303, "mideleg"}, {0x304, "mie"}, {0x305, "mtvec"}, {0x306, "mcounteren"},
    {0x308, "mvien"}, {0x309, "mvip"}, {0x30C, "mstateen0"}, {0x30D, "mstateen1"}, {0x30E, "mstateen2"},
    {0x30F, "mstateen3"}, {0x313, "midelegh"}, {0x314, "mieh"}, {0x318, "mvienh"}, {0x319, "mviph"},
    {0x310, "mstatush"}, {0x31C, "mstateen0h"}, {0x31D, "mstateen1h"}, {0x31E, "mstateen2h"}, {0x31F, "mstateen3h"},
    {0x320, "mcountinhibit"}, {0x340, "mscratch"}, {0x341, "mepc"}, {0x342, "mcause"}, {0x343, "mtval"},
    {0x344, "mip"}, {0x350, "miselect"}, {0x351, "mireg"}, {0x354, "miph"}, {0x35C, "mtopei"},
    {0x5A8, "scontext"}, {0x600, "hstatus"}, {0x602, "hedeleg"}, {0x603, "hideleg"}, {0x604, "hie"},
    {0x605, "htimedelta"}, {0x606, "hcounteren"}, {0x607, "hgeie"}, {0x608, "hvien"}, {0x609, "hvictl"},
    {0x60A, "henvcfg"}, {0x60C, "hstateen0"}, {0x60D, "hstateen1"}, {0x60E, "hstateen2"}, {0x60F, "hstateen3"},
    {0x613, "hidelegh"}, {0x615, "htimedeltah"}, {0x618, "hvienh"}, {0x61A, "henvcfgh"}, {0x61C, "hstateen0h"},
    {0x61D, "hstateen1h"}, {0x61E, "hstateen2h"}, {0x61F, "hstateen3h"}, {0x643, "htval"}, {0x644, "hip"},
    {0x645, "hvip"}, {0x646, "hviprio1"}, {0x647, "hviprio2"}, {0x64A, "htinst"}, {0x655, "hviph"},
    {0x656, "hviprio1h"}, {0x657, "hviprio2h"}, {0x680, "hgatp"}, {0x6A8, "hcontext"}, {0x7A0, "tselect"},
    {0x7A1, "tdata1"}, {0x7A2, "tdata2"}, {0x7A3, "tdata3"}, {0x7A4, "tinfo"}, {0x7A5, "tcontrol"},
    {0x7A8, "mcontext"}, {0x7AA, "mscontext"}, {0x7B0, "dcsr"}, {0x7B1, "dpc"}, {0x7B2, "dscratch0"},
    {0x7B3, "dscratch1"}, {0xB00, "mcycle"}, {0xB02, "minstret"}, {0xB80, "mcycleh"}, {0xB82, "minstreth"},
    {0xC00, "cycle"}, {0xC01, "time"}, {0xC02, "instret"}, {0xC20, "vl"}, {0xC21, "vtype"}, {0xC22, "vlenb"},
    {0xC80, "cycleh"}, {0xC81, "timeh"}, {0xC82, "instreth"}, {0xDA0, "scountovf"}, {0xDB0, "stopi"},
    {0xE12, "hgeip"}, {0xEB0, "vstopi"}, {0xF11, "mvendorid"}, {0xF12, "marchid"}, {0xF13, "mimpid"},
    {0xF14, "mhartid"}, {0xFB0, "mtopi"}
};

// A run of consecutively numbered CSRs whose names differ in an index. firstIndex is the index
// printed for the first one: the counter families start at 3, so 0xB03 is mhpmcounter3. The suffix
// follows the index and carries the h of the upper-half registers.
struct CsrFamily {
    uint16_t first;
    uint8_t count;
    uint8_t firstIndex;
    const char* prefix;
    const char* suffix;
};

constexpr CsrFamily kCsrFamilies[] = {
    {0x3A0, 16, 0, "pmpcfg", ""},       {0x3B0, 64, 0, "pmpaddr", ""},      {0x323, 29, 3, "mhpmevent", ""},
    {0x723, 29, 3, "mhpmevent", "h"},   {0xB03, 29, 3, "mhpmcounter", ""}, {0xB83, 29, 3, "mhpmcounter", "h"},
    {0xC03, 29, 3, "hpmcounter", ""},   {0xC83, 29, 3, "hpmcounter", "h"},
};

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

std::string target(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// Bit 3 is the first letter and bit 0 the last, so 10 gives "ir". An empty set has no letters and
// needs a word of its own.
std::string fenceSet(uint32_t bits4) {
    std::string s;
    if (bits4 & 8) s += 'i';
    if (bits4 & 4) s += 'o';
    if (bits4 & 2) s += 'r';
    if (bits4 & 1) s += 'w';
    return s.empty() ? "unknown" : s;
}

// An encoding shown as data: one the hart refuses, or one it executes although reserved bits are set.
std::string data(uint32_t bits, unsigned length) {
    char b[24];
    std::snprintf(b, sizeof b, length == 2 ? ".2byte\t0x%x" : ".4byte\t0x%x", bits);
    return b;
}

// The compressed hints (a destination of x0, a shift by 0, an addition of 0), which objdump
// shows under their compressed names; false for every other parcel.
bool compressedHint(uint16_t c, std::string& text) {
    const unsigned rd = (c >> 7) & 31, rs2 = (c >> 2) & 31, rdp = 8 + ((c >> 7) & 7);
    // The six immediate bits are packed at the top of the word so that the signed shift extends
    // them: bit 12 alone gives -32.
    const int imm6 = int32_t(uint32_t((c >> 12) & 1) << 31 | uint32_t(rs2) << 26) >> 26;
    const unsigned shamt = ((c >> 12) & 1) << 5 | rs2;
    // Returns true so that a case can chain it behind its condition with &&; text is left
    // untouched when the condition fails.
    auto is = [&](std::string t) {
        text = std::move(t);
        return true;
    };
    switch (c & 0xE003) {
    case 0x0001: // c.addi
        // With rd and the immediate both 0 this is the plain c.nop, which is not caught here and
        // prints as nop through its expansion.
        if (rd == 0 && imm6 != 0) return is("c.nop\t" + std::to_string(imm6));
        if (rd != 0 && imm6 == 0) return is(std::string("add\t") + kRegisterNames[rd] + "," + kRegisterNames[rd] + ",0");
        return false;
    case 0x4001: // c.li
        return rd == 0 && is("c.li\tzero," + std::to_string(imm6));
    case 0x6001: // c.lui (c.addi16sp when rd is sp)
        // Masked to the 20-bit field that lui shows, so -1 prints as 0xfffff.
        return rd == 0 && imm6 != 0 && is("c.lui\tzero," + hex(uint32_t(imm6) & 0xFFFFF));
    case 0x8001: // c.srli, c.srai (c.andi and the register forms otherwise)
        if (shamt != 0 || ((c >> 10) & 3) > 1) return false;
        return is(std::string((c >> 10) & 1 ? "c.srai64\t" : "c.srli64\t") + kRegisterNames[rdp]);
    case 0x0002: // c.slli
        // A shift by 0 is a hint whatever rd is, so it is tested before the case of rd being 0.
        if (shamt == 0) return is(std::string("c.slli64\t") + kRegisterNames[rd]);
        return rd == 0 && shamt < 32 && is("c.slli\tzero," + hex(shamt));
    case 0x8002: // c.mv, c.add
        // An rs2 of 0 means c.jr, c.jalr or c.ebreak, which are not hints.
        if (rd != 0 || rs2 == 0) return false;
        return is(std::string((c >> 12) & 1 ? "c.add\tzero," : "c.mv\tzero,") + kRegisterNames[rs2]);
    default: return false;
    }
}

} // namespace

// Exact names win, then the families are searched, and the number itself is the last resort. 0x33F
// is 28 past 0x323, so with firstIndex 3 it prints as mhpmevent31. Both searches are linear, so
// the tables need no sorting.
std::string csrName(uint16_t number) {
    for (const auto& c : kCsrNames)
        if (c.number == number)
            return c.name;
    for (const auto& f : kCsrFamilies)
        if (number >= f.first && number < f.first + f.count)
            return f.prefix + std::to_string(f.firstIndex + number - f.first) + f.suffix;
    return hex(number);
}

std::string disassemble(uint32_t pc, uint32_t bits, unsigned length) {
    if (length == 2) {
        const uint16_t c = uint16_t(bits);
        // expandCompressed() returns 0 for this parcel too, so a later test would come too late
        // and .2byte would be printed.
        if (c == 0)
            return "unimp";
        const uint32_t w = expandCompressed(c);
        if (!w)
            return data(c, 2);
        std::string hint;
        if (compressedHint(c, hint))
            return hint;
        // c.mv is printed as the move it is, not as the add it expands to.
        if ((c & 0xF003) == 0x8002 && ((c >> 2) & 31) && ((c >> 7) & 31))
            return std::string("mv\t") + kRegisterNames[(c >> 7) & 31] + "," + kRegisterNames[(c >> 2) & 31];
        // From here on a compressed instruction looks like its 32-bit form, which is why decode()
        // is told a length of 4.
        bits = w;
    }
    const Insn in = decode(bits, 4);
    // Read from the word and not from in.rd, since decode() changes a destination of x0 to
    // kSinkReg, which has no entry in kRegisterNames. In stores and branches these are immediate
    // bits, and their text does not use rd.
    const unsigned rdn = (bits >> 7) & 31;
    const char* rd = kRegisterNames[rdn];
    const char* rs1 = kRegisterNames[in.rs1];
    const char* rs2 = kRegisterNames[in.rs2];
    const std::string imm = std::to_string(in.imm);
    auto r3 = [&](const char* m) { return std::string(m) + "\t" + rd + "," + rs1 + "," + rs2; };
    auto r2i = [&](const char* m) { return std::string(m) + "\t" + rd + "," + rs1 + "," + imm; };
    auto mem = [&](const char* m, const char* r) { return std::string(m) + "\t" + r + "," + imm + "(" + rs1 + ")"; };
    // mz: the alias when rs2 is x0, mzr: when rs1 is x0; with both x0, objdump takes blez for
    // bge and bltz for blt.
    auto branch = [&](const char* m, const char* mz, const char* mzr) {
        // The unsigned addition wraps at 32 bits, so backward offsets work: pc 0x100 with an
        // offset of -16 gives f0.
        const std::string t = target(pc + uint32_t(in.imm));
        if (in.rs1 == 0 && in.rs2 == 0 && in.op == Op::Bge)
            return std::string(mzr) + "\t" + rs2 + "," + t;
        if (in.rs2 == 0 && mz)
            return std::string(mz) + "\t" + rs1 + "," + t;
        // The alias is stated from the other operand's side: blt zero,a0 branches when a0 is above
        // 0, hence bgtz a0.
        if (in.rs1 == 0 && mzr)
            return std::string(mzr) + "\t" + rs2 + "," + t;
        return std::string(m) + "\t" + rs1 + "," + rs2 + "," + t;
    };
    auto amo = [&](const char* m) {
        // Indexed by the aq and rl bits, with aq the higher one, so 2 gives .aq.
        static const char* const order[4] = {"", ".rl", ".aq", ".aqrl"};
        std::string s = std::string(m) + order[in.imm & 3] + "\t" + rd + ",";
        if (in.op != Op::LrW)
            s += std::string(rs2) + ",";
        return s + "(" + rs1 + ")";
    };
    switch (in.op) {
    // decode() leaves the immediate in the upper 20 bits, so 0x12345000 has to be shifted back to
    // print as 0x12345.
    case Op::Lui: return std::string("lui\t") + rd + "," + hex(uint32_t(in.imm) >> 12);
    case Op::Auipc: return std::string("auipc\t") + rd + "," + hex(uint32_t(in.imm) >> 12);
    case Op::Jal: {
        const std::string t = target(pc + uint32_t(in.imm));
        if (rdn == 0) return "j\t" + t;
        if (rdn == 1) return "jal\t" + t;
        return std::string("jal\t") + rd + "," + t;
    }
    case Op::Jalr:
        // Must come before the jr line, which would also match a return.
        if (rdn == 0 && in.rs1 == 1 && in.imm == 0) return "ret";
        if (rdn == 0) return in.imm ? "jr\t" + imm + "(" + rs1 + ")" : std::string("jr\t") + rs1;
        if (rdn == 1) return in.imm ? "jalr\t" + imm + "(" + rs1 + ")" : std::string("jalr\t") + rs1;
        return in.imm ? std::string("jalr\t") + rd + "," + imm + "(" + rs1 + ")" : std::string("jalr\t") + rd + "," + rs1;
    case Op::Beq: return branch("beq", "beqz", nullptr);
    case Op::Bne: return branch("bne", "bnez", nullptr);
    case Op::Blt: return branch("blt", "bltz", "bgtz");
    case Op::Bge: return branch("bge", "bgez", "blez");
    case Op::Bltu: return branch("bltu", nullptr, nullptr);
    case Op::Bgeu: return branch("bgeu", nullptr, nullptr);
    case Op::Lb: return mem("lb", rd);
    case Op::Lh: return mem("lh", rd);
    case Op::Lw: return mem("lw", rd);
    case Op::Lbu: return mem("lbu", rd);
    case Op::Lhu: return mem("lhu", rd);
    case Op::Sb: return mem("sb", rs2);
    case Op::Sh: return mem("sh", rs2);
    case Op::Sw: return mem("sw", rs2);
    case Op::Addi:
        // The order decides the overlaps: addi a0,zero,0 prints as li a0,0 and not as a move,
        // because rs1 is tested before the immediate.
        if (rdn == 0 && in.rs1 == 0 && in.imm == 0) return "nop";
        if (in.rs1 == 0) return std::string("li\t") + rd + "," + imm;
        if (in.imm == 0) return std::string("mv\t") + rd + "," + rs1;
        return r2i("add");
    case Op::Slti: return r2i("slti");
    // Compared as unsigned, only 0 is below 1, so this is a test for zero.
    case Op::Sltiu: return in.imm == 1 ? std::string("seqz\t") + rd + "," + rs1 : r2i("sltiu");
    case Op::Xori: return in.imm == -1 ? std::string("not\t") + rd + "," + rs1 : r2i("xor");
    case Op::Ori: return r2i("or");
    case Op::Andi: return in.imm == 255 ? std::string("zext.b\t") + rd + "," + rs1 : r2i("and");
    // decode() has reduced imm to the plain shift amount, 0 to 31. It is printed in hex, where
    // r2i() would give decimal.
    case Op::Slli: return std::string("sll\t") + rd + "," + rs1 + "," + hex(uint32_t(in.imm));
    case Op::Srli: return std::string("srl\t") + rd + "," + rs1 + "," + hex(uint32_t(in.imm));
    case Op::Srai: return std::string("sra\t") + rd + "," + rs1 + "," + hex(uint32_t(in.imm));
    case Op::Add: return r3("add");
    case Op::Sub: return in.rs1 == 0 ? std::string("neg\t") + rd + "," + rs2 : r3("sub");
    case Op::Sll: return r3("sll");
    case Op::Slt:
        if (in.rs2 == 0) return std::string("sltz\t") + rd + "," + rs1;
        if (in.rs1 == 0) return std::string("sgtz\t") + rd + "," + rs2;
        return r3("slt");
    // Compared as unsigned, 0 is below every value except itself, so this is a test for non-zero.
    case Op::Sltu: return in.rs1 == 0 ? std::string("snez\t") + rd + "," + rs2 : r3("sltu");
    case Op::Xor: return r3("xor");
    case Op::Srl: return r3("srl");
    case Op::Sra: return r3("sra");
    case Op::Or: return r3("or");
    case Op::And: return r3("and");
    case Op::Mul: return r3("mul");
    case Op::Mulh: return r3("mulh");
    case Op::Mulhsu: return r3("mulhsu");
    case Op::Mulhu: return r3("mulhu");
    case Op::Div: return r3("div");
    case Op::Divu: return r3("divu");
    case Op::Rem: return r3("rem");
    case Op::Remu: return r3("remu");
    case Op::LrW: return amo("lr.w");
    case Op::ScW: return amo("sc.w");
    case Op::AmoSwap: return amo("amoswap.w");
    case Op::AmoAdd: return amo("amoadd.w");
    case Op::AmoXor: return amo("amoxor.w");
    case Op::AmoAnd: return amo("amoand.w");
    case Op::AmoOr: return amo("amoor.w");
    case Op::AmoMin: return amo("amomin.w");
    case Op::AmoMax: return amo("amomax.w");
    case Op::AmoMinU: return amo("amominu.w");
    case Op::AmoMaxU: return amo("amomaxu.w");
    case Op::Fence: {
        // The hart ignores the register fields and fence modes it does not know, as the
        // architecture asks; objdump shows such words as data.
        const uint32_t pred = (bits >> 24) & 15, succ = (bits >> 20) & 15, fm = bits >> 28;
        // The mask covers the rd and rs1 fields. Leaving the switch leads to the data form at the
        // end; 0x0330000F passes and prints as fence rw,rw.
        if ((bits & 0x000F8F80) != 0) break;
        // Has to precede the next test, which turns any non-zero fm into data.
        if (fm == 8 && pred == 3 && succ == 3) return "fence.tso";
        if (fm != 0) break;
        if (pred == 15 && succ == 15) return "fence";
        return "fence\t" + fenceSet(pred) + "," + fenceSet(succ);
    }
    case Op::FenceI:
        // decode() looks only at the opcode and f3 here, so the whole word is compared to find
        // stray bits in the other fields.
        if (bits != 0x0000100F) break;
        return "fence.i";
    case Op::Ecall: return "ecall";
    case Op::Ebreak: return "ebreak";
    case Op::Mret: return "mret";
    case Op::Wfi: return "wfi";
    case Op::Csrrw: case Op::Csrrs: case Op::Csrrc:
    case Op::Csrrwi: case Op::Csrrsi: case Op::Csrrci: {
        const uint16_t n = uint16_t(in.imm);
        const std::string csr = csrName(n);
        // Relies on the order of Op, where the three immediate forms directly follow the three
        // register forms; k below depends on it too.
        const bool isImm = in.op >= Op::Csrrwi;
        const std::string src = isImm ? std::to_string(in.rs1) : std::string(rs1);
        static const char* const counters[3] = {"rdcycle", "rdtime", "rdinstret"};
        // Setting bits from x0 changes nothing, so it is shown as a read. The counters are tried
        // before the general csrr, so 0xC81 prints as rdtimeh.
        if (in.op == Op::Csrrs && in.rs1 == 0) {
            if (n >= 0xC00 && n <= 0xC02) return std::string(counters[n - 0xC00]) + "\t" + rd;
            if (n >= 0xC80 && n <= 0xC82) return std::string(counters[n - 0xC80]) + "h\t" + rd;
            return std::string("csrr\t") + rd + "," + csr;
        }
        // This is the word 0xC0001073, a write to the read-only cycle counter. It is tested before
        // the short form, which would print csrw cycle,zero.
        if (in.op == Op::Csrrw && rdn == 0 && in.rs1 == 0 && n == 0xC00) return "unimp";
        // The immediate forms print under the register forms' names.
        static const char* const shortForm[3] = {"csrw", "csrs", "csrc"};
        static const char* const longForm[3] = {"csrrw", "csrrs", "csrrc"};
        // Folds each immediate form onto its register form: Csrrsi is 4 places after Csrrw, and 4
        // % 3 is 1, the entry for csrrs.
        const unsigned k = (unsigned(in.op) - unsigned(Op::Csrrw)) % 3;
        if (rdn == 0) return std::string(shortForm[k]) + "\t" + csr + "," + src;
        return std::string(longForm[k]) + "\t" + rd + "," + csr + "," + src;
    }
    default: break;
    }
    // Illegal operations and the fences turned away above end here.
    return data(bits, 4);
}

} // namespace krun
