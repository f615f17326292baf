#include "standins/krunmodel/disassembler.h"

#include <cstdio>

#include "standins/krunmodel/decoder.h"

namespace krun {

const char* const kRegisterNames[32] = {"zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0",
                                        "a1",   "a2", "a3", "a4", "a5",  "a6",  "a7", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"};

namespace {

struct CsrName {
    uint16_t number;
    const char* name;
};

constexpr CsrName kCsrNames[] = {
    {0x300, "mstatus"},  {0x301, "misa"},      {0x304, "mie"},      {0x305, "mtvec"},    {0x306, "mcounteren"},
    {0x310, "mstatush"}, {0x340, "mscratch"},  {0x341, "mepc"},     {0x342, "mcause"},   {0x343, "mtval"},
    {0x344, "mip"},      {0xB00, "mcycle"},    {0xB02, "minstret"}, {0xB80, "mcycleh"},  {0xB82, "minstreth"},
    {0xC00, "cycle"},    {0xC01, "time"},      {0xC02, "instret"},  {0xC80, "cycleh"},   {0xC81, "timeh"},
    {0xC82, "instreth"}, {0xF11, "mvendorid"}, {0xF12, "marchid"},  {0xF13, "mimpid"},   {0xF14, "mhartid"},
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

std::string fenceSet(uint32_t bits4) {
    std::string s;
    if (bits4 & 8) s += 'i';
    if (bits4 & 4) s += 'o';
    if (bits4 & 2) s += 'r';
    if (bits4 & 1) s += 'w';
    return s.empty() ? "0" : s;
}

} // namespace

std::string csrName(uint16_t number) {
    for (const auto& c : kCsrNames)
        if (c.number == number)
            return c.name;
    return hex(number);
}

std::string disassemble(uint32_t pc, uint32_t bits, unsigned length) {
    if (length == 2) {
        const uint16_t c = uint16_t(bits);
        if (c == 0)
            return "unimp";
        // c.mv is printed as the move it is, not as the add it expands to.
        if ((c & 0xF003) == 0x8002 && ((c >> 2) & 31) && ((c >> 7) & 31))
            return std::string("mv\t") + kRegisterNames[(c >> 7) & 31] + "," + kRegisterNames[(c >> 2) & 31];
        const uint32_t w = expandCompressed(c);
        if (!w) {
            char b[24];
            std::snprintf(b, sizeof b, ".short\t0x%04x", c);
            return b;
        }
        bits = w;
    }
    const Insn in = decode(bits, 4);
    const unsigned rdn = (bits >> 7) & 31;
    const char* rd = kRegisterNames[rdn];
    const char* rs1 = kRegisterNames[in.rs1];
    const char* rs2 = kRegisterNames[in.rs2];
    const std::string imm = std::to_string(in.imm);
    auto r3 = [&](const char* m) { return std::string(m) + "\t" + rd + "," + rs1 + "," + rs2; };
    auto r2i = [&](const char* m) { return std::string(m) + "\t" + rd + "," + rs1 + "," + imm; };
    auto mem = [&](const char* m, const char* r) { return std::string(m) + "\t" + r + "," + imm + "(" + rs1 + ")"; };
    auto branch = [&](const char* m, const char* mz, const char* mzr) {
        const std::string t = target(pc + uint32_t(in.imm));
        if (in.rs2 == 0 && mz)
            return std::string(mz) + "\t" + rs1 + "," + t;
        if (in.rs1 == 0 && mzr)
            return std::string(mzr) + "\t" + rs2 + "," + t;
        return std::string(m) + "\t" + rs1 + "," + rs2 + "," + t;
    };
    auto amo = [&](const char* m) {
        static const char* const order[4] = {"", ".rl", ".aq", ".aqrl"};
        std::string s = std::string(m) + order[in.imm & 3] + "\t" + rd + ",";
        if (in.op != Op::LrW)
            s += std::string(rs2) + ",";
        return s + "(" + rs1 + ")";
    };
    switch (in.op) {
    case Op::Lui: return std::string("lui\t") + rd + "," + hex(uint32_t(in.imm) >> 12);
    case Op::Auipc: return std::string("auipc\t") + rd + "," + hex(uint32_t(in.imm) >> 12);
    case Op::Jal: {
        const std::string t = target(pc + uint32_t(in.imm));
        if (rdn == 0) return "j\t" + t;
        if (rdn == 1) return "jal\t" + t;
        return std::string("jal\t") + rd + "," + t;
    }
    case Op::Jalr:
        if (rdn == 0 && in.rs1 == 1 && in.imm == 0) return "ret";
        if (rdn == 0) return in.imm ? "jr\t" + imm + "(" + rs1 + ")" : std::string("jr\t") + rs1;
        if (rdn == 1) return in.imm ? "jalr\t" + imm + "(" + rs1 + ")" : std::string("jalr\t") + rs1;
        return std::string("jalr\t") + rd + "," + imm + "(" + rs1 + ")";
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
        if (rdn == 0 && in.rs1 == 0 && in.imm == 0) return "nop";
        if (in.rs1 == 0) return std::string("li\t") + rd + "," + imm;
        if (in.imm == 0) return std::string("mv\t") + rd + "," + rs1;
        return r2i("add");
    case Op::Slti: return r2i("slti");
    case Op::Sltiu: return in.imm == 1 ? std::string("seqz\t") + rd + "," + rs1 : r2i("sltiu");
    case Op::Xori: return in.imm == -1 ? std::string("not\t") + rd + "," + rs1 : r2i("xor");
    case Op::Ori: return r2i("or");
    case Op::Andi: return in.imm == 255 ? std::string("zext.b\t") + rd + "," + rs1 : r2i("and");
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
        const uint32_t pred = (bits >> 24) & 15, succ = (bits >> 20) & 15, fm = bits >> 28;
        if (fm == 8 && pred == 3 && succ == 3) return "fence.tso";
        if (pred == 0 || succ == 0) break; // hints the toolchain shows as data
        if (pred == 15 && succ == 15) return "fence";
        return "fence\t" + fenceSet(pred) + "," + fenceSet(succ);
    }
    case Op::FenceI: return "fence.i";
    case Op::Ecall: return "ecall";
    case Op::Ebreak: return "ebreak";
    case Op::Mret: return "mret";
    case Op::Wfi: return "wfi";
    case Op::Csrrw: case Op::Csrrs: case Op::Csrrc:
    case Op::Csrrwi: case Op::Csrrsi: case Op::Csrrci: {
        const uint16_t n = uint16_t(in.imm);
        const std::string csr = csrName(n);
        const bool isImm = in.op >= Op::Csrrwi;
        const std::string src = isImm ? std::to_string(in.rs1) : std::string(rs1);
        static const char* const counters[3] = {"rdcycle", "rdtime", "rdinstret"};
        if (in.op == Op::Csrrs && in.rs1 == 0) {
            if (n >= 0xC00 && n <= 0xC02) return std::string(counters[n - 0xC00]) + "\t" + rd;
            if (n >= 0xC80 && n <= 0xC82) return std::string(counters[n - 0xC80]) + "h\t" + rd;
            return std::string("csrr\t") + rd + "," + csr;
        }
        if (in.op == Op::Csrrw && rdn == 0 && in.rs1 == 0 && n == 0xC00) return "unimp";
        // The immediate forms print under the register forms' names.
        static const char* const shortForm[3] = {"csrw", "csrs", "csrc"};
        static const char* const longForm[3] = {"csrrw", "csrrs", "csrrc"};
        const unsigned k = (unsigned(in.op) - unsigned(Op::Csrrw)) % 3;
        if (rdn == 0) return std::string(shortForm[k]) + "\t" + csr + "," + src;
        return std::string(longForm[k]) + "\t" + rd + "," + csr + "," + src;
    }
    default: break;
    }
    char b[24];
    std::snprintf(b, sizeof b, ".word\t0x%08x", bits);
    return b;
}

} // namespace krun
