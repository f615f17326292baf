// The block interpreter, with and without host code, against the reference interpreter: both run
// the same code in lockstep, in budgets of every size, and must agree on every stop, register,
// counter and stored byte.
// Then the cases where predecoded blocks must be dropped or split.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "code_bench.h"

namespace krun::test {
namespace {

using namespace enc;

constexpr uint16_t cAddi(uint32_t rd, int32_t imm) {
    return uint16_t(((uint32_t(imm) >> 5 & 1) << 12) | rd << 7 | (uint32_t(imm) & 31) << 2 | 1);
}
constexpr uint16_t cLi(uint32_t rd, int32_t imm) { return uint16_t(cAddi(rd, imm) | 2u << 13); }
constexpr uint16_t cMv(uint32_t rd, uint32_t rs2) { return uint16_t(4u << 13 | rd << 7 | rs2 << 2 | 2); }
constexpr uint16_t cAdd(uint32_t rd, uint32_t rs2) { return uint16_t(cMv(rd, rs2) | 1u << 12); }

struct Pair {
    explicit Pair(bool hostCode = true) : blocks(Interpreter::Blocks, hostCode) {}
    CodeBench blocks;
    CodeBench reference{Interpreter::Reference};
    void both(const std::function<void(CodeBench&)>& f) {
        f(blocks);
        f(reference);
    }
    // Runs both for `budget` and compares everything a program or debugger can see.
    void step(uint64_t budget, const std::string& where) {
        const StopReason a = blocks.hart.run(budget), b = reference.hart.run(budget);
        ASSERT_EQ(a, b) << where;
        ASSERT_EQ(blocks.hart.pc(), reference.hart.pc()) << where;
        ASSERT_EQ(blocks.hart.instructionCount(), reference.hart.instructionCount()) << where;
        ASSERT_EQ(blocks.hart.cycleCount(), reference.hart.cycleCount()) << where;
        ASSERT_EQ(blocks.hart.mode(), reference.hart.mode()) << where;
        for (unsigned r = 0; r < 32; ++r)
            ASSERT_EQ(blocks.hart.reg(r), reference.hart.reg(r)) << where << " x" << r;
        for (uint16_t n : {csr::mepc, csr::mcause, csr::mtval, csr::mscratch, csr::mstatus})
            ASSERT_EQ(blocks.csr(n), reference.csr(n)) << where << " csr " << n;
        ASSERT_EQ(std::memcmp(blocks.memory.hostPointer(CodeBench::kData, 256),
                              reference.memory.hostPointer(CodeBench::kData, 256), 256),
                  0)
            << where << " data";
    }
};

// Random straight code, loops, calls and traps over a data window at s0. Trapping instructions are
// 32-bit; the handler steps over them. Registers s0 (data), s1 (jump address) and t6 (handler) are
// kept out of the random operands.
struct RandomProgram {
    static constexpr uint32_t kStart = 0x10001E00u; // runs across a page boundary
    static constexpr unsigned kLength = 400;
    uint32_t seed;
    uint32_t next() { return seed = seed * 1664525u + 1013904223u; }
    uint32_t pick(uint32_t n) { return (next() >> 8) % n; }

    static constexpr unsigned kRegs[] = {1, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18, 19};
    unsigned reg() { return kRegs[pick(std::size(kRegs))]; }
    unsigned src() { return pick(8) ? reg() : 0; }

    struct Item {
        std::vector<uint32_t> parcels; // 16-bit parcels, or 32-bit words in two halves
        int target = -1;               // index of the item a branch or jump goes to
        uint32_t kind = 0;
    };

    void place(CodeBench& bench) {
        std::vector<Item> items(kLength);
        std::vector<uint32_t> address(kLength + 1);
        // First the shapes (lengths and targets), then the encodings, which need the addresses.
        for (unsigned k = 0; k < kLength; ++k) {
            Item& it = items[k];
            it.kind = pick(20);
            const int reach = int(pick(40)) - 20;
            it.target = std::clamp(int(k) + (reach ? reach : 1), 0, int(kLength) - 1);
            const unsigned words = it.kind == 19 ? 3 : it.kind == 18 ? 0 : (it.kind == 15 || it.kind == 16) ? 2 : 1;
            address[k + 1] = address[k] + (words ? 4 * words : 2);
        }
        for (unsigned k = 0; k <= kLength; ++k)
            address[k] += kStart;
        for (unsigned k = 0; k < kLength; ++k) {
            const Item& it = items[k];
            const uint32_t pc = address[k];
            const int32_t off = int32_t(address[it.target] - pc);
            std::vector<uint32_t> words;
            switch (it.kind) {
            case 0: case 1: case 2: { // register-register, M extension included
                static constexpr uint32_t f37[][2] = {{0, 0}, {0, 0x20}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},
                                                      {5, 0x20}, {6, 0}, {7, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1},
                                                      {4, 1}, {5, 1}, {6, 1}, {7, 1}};
                const auto& f = f37[pick(std::size(f37))];
                words = {alu(f[0], f[1], reg(), src(), src())};
                break;
            }
            case 3: case 4: case 5: { // register-immediate
                const uint32_t f3 = pick(8);
                const int32_t imm = f3 == 1 ? int32_t(pick(32)) : f3 == 5 ? int32_t(pick(32) | (pick(2) << 10))
                                                                          : int32_t(pick(4096)) - 2048;
                words = {alui(f3, reg(), src(), imm)};
                break;
            }
            case 6: words = {pick(2) ? lui(reg(), next() >> 12) : auipc(reg(), next() >> 12)}; break;
            case 7: { // load from the window; sometimes misaligned or outside memory
                static constexpr uint32_t f3s[] = {0, 1, 2, 4, 5};
                const uint32_t f3 = f3s[pick(5)];
                const uint32_t size = 1u << (f3 & 3);
                int32_t imm = int32_t(pick(256) & ~(size - 1));
                if (!pick(16))
                    imm |= 1;
                if (!pick(32))
                    imm = -2048;
                words = {load(f3, reg(), 8, imm)};
                break;
            }
            case 8: {
                const uint32_t f3 = pick(3), size = 1u << f3;
                words = {s(f3, 8, src(), int32_t(pick(256) & ~(size - 1)) | (pick(16) ? 0 : 1))};
                break;
            }
            case 9: case 10: {
                static constexpr uint32_t f3s[] = {0, 1, 4, 5, 6, 7};
                words = {b(f3s[pick(6)], src(), src(), off)};
                break;
            }
            case 11: words = {jal(pick(2) ? reg() : 0, off)}; break;
            case 12: { // counters and a scratch CSR
                static constexpr uint16_t csrs[] = {csr::minstret, csr::mcycle, csr::mscratch, csr::minstreth};
                words = {pick(3) ? csr(2, reg(), csrs[pick(4)], 0) : csr(1, 0, csr::mscratch, src())};
                break;
            }
            case 13: words = {pick(3) ? kEcall : pick(2) ? 0xFFFFFFFFu : csr(2, reg(), 0x7FF, 0)}; break;
            case 14: words = {pick(2) ? kFenceI : 0x0FF0000Fu /* fence */}; break;
            case 15: case 16: { // a lui/addi pair on one register
                const unsigned r = reg();
                const uint32_t v = next();
                words = {lui(r, (v + 0x800) >> 12), addi(r, r, int32_t(v << 20) >> 20)};
                break;
            }
            case 17: words = {kNop}; break;
            case 18: { // compressed register operations
                const unsigned r = reg();
                switch (pick(4)) {
                case 0: words = {cAddi(r, int32_t(pick(31)) + 1)}; break;
                case 1: words = {cLi(r, int32_t(pick(64)) - 32)}; break;
                case 2: words = {cMv(r, reg())}; break;
                default: words = {cAdd(r, reg())}; break;
                }
                break;
            }
            case 19: { // a far call through s1
                const uint32_t t = address[pick(kLength)];
                words = {lui(9, (t + 0x800) >> 12), addi(9, 9, int32_t(t << 20) >> 20), jalr(pick(2) ? 1 : 0, 9, 0)};
                break;
            }
            }
            uint32_t a = pc;
            for (uint32_t w : words) {
                if (it.kind == 18) {
                    bench.put16(a, uint16_t(w));
                    a += 2;
                } else {
                    bench.put32(a, w);
                    a += 4;
                }
            }
            EXPECT_EQ(a, address[k + 1]);
        }
        bench.put32(address[kLength], jal(0, int32_t(kStart - address[kLength])));
        // Trap handler: step over the (32-bit) trapping instruction.
        const uint32_t T = CodeBench::kTrap;
        bench.put32(T, csr(2, 31, csr::mepc, 0));
        bench.put32(T + 4, addi(31, 31, 4));
        bench.put32(T + 8, csr(1, 0, csr::mepc, 31));
        bench.put32(T + 12, kMret);
        bench.hart.reset();
        bench.hart.setPc(kStart);
        bench.hart.writeCsr(csr::mtvec, T);
        bench.hart.setReg(8, CodeBench::kData);
        for (unsigned r : kRegs)
            bench.hart.setReg(r, r * 0x01010101u);
    }
};

TEST(Lockstep, RandomProgramsInEveryBudget) {
    static constexpr uint64_t budgets[] = {1, 2, 3, 5, 8, 13, 63, 64, 65, 100, 1000, 5000};
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Pair p(seed <= 60); // the first half with host code, the same programs again without
        p.both([&](CodeBench& b) {
            // Every other program's data window is a page that is never granted, as a device's is.
            if (seed % 2 == 0)
                b.memory.ungrantedPage = CodeBench::kData >> 12;
            RandomProgram{seed}.place(b);
        });
        RandomProgram choice{(seed - 1) % 60 * 7919u + 7919u};
        // Every third program with breakpoints, set and removed on the way.
        std::vector<uint32_t> points;
        if (seed % 3 == 0)
            for (int k = 0; k < 3; ++k)
                points.push_back(RandomProgram::kStart + 2 * choice.pick(RandomProgram::kLength));
        for (int chunk = 0; chunk < 60; ++chunk) {
            if (!points.empty() && chunk % 20 == 0)
                p.both([&](CodeBench& b) { b.hart.addBreakpoint(points[size_t(chunk / 20)]); });
            if (!points.empty() && chunk == 50)
                p.both([&](CodeBench& b) { b.hart.removeBreakpoint(points[0]); });
            const uint64_t budget = budgets[choice.pick(std::size(budgets))];
            p.step(budget, "seed " + std::to_string(seed) + " chunk " + std::to_string(chunk));
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Code near a page end, with a 32-bit instruction straddling into the next page.
// Chains of fused entries where an instruction reads the result of the entry before it: the
// bitwise CRC step, fused branches and loads taking the previous entry's result as their first or
// second operand, a store between the entry that writes a value and the one that reads it.
TEST(Lockstep, FusedInstructionsReadingTheEntryBefore) {
    const uint32_t t1 = 6, t0 = 5;
    const std::vector<uint32_t> code = {
        addi(a3, zero, 8),          // 0
        load(4, a5, s0, 0),         // 4: lbu, with the xor after it
        alu(4, 0, a4, a4, a5),      // 8
        alui(7, a5, a4, 1),         // 12: the bit loop: andi, neg, srli, and, addi, xor, bnez
        alu(0, 0x20, a5, zero, a5), // 16
        alui(5, a4, a4, 1),         // 20
        alu(7, 0, a5, a5, a2),      // 24
        addi(a3, a3, -1),           // 28
        alu(4, 0, a4, a4, a5),      // 32
        b(1, a3, zero, -24),        // 36
        addi(t0, a4, 1),            // 40
        alui(1, t1, a4, 3),         // 44: slli
        alui(4, a1, a4, 5),         // 48: xori, then blt on the slli's result
        b(4, t1, a4, 8),            // 52
        addi(t0, t0, 2),            // 56
        alui(6, a1, a1, 3),         // 60: ori on the xori's result
        alui(7, t1, a4, 0x70),      // 64: andi, then bgeu on the ori's result
        b(7, a2, a1, 8),            // 68
        addi(t0, t0, 4),            // 72
        load(2, a1, s0, 4),         // 76: lw, then sub on the addi's result
        alu(0, 0x20, a5, t0, a3),   // 80
        load(4, a1, s0, 5),         // 84: lbu, then add on the sub's result
        alu(0, 0, t1, a3, a5),      // 88
        s(0, s0, t1, 0),            // 92: sb
        addi(a0, a0, -1),           // 96: addi, then add on the value from before the store
        alu(0, 0, a4, a4, t1),      // 100
        b(1, a0, zero, -104),       // 104
        jal(0, 0),                  // 108
    };
    for (bool hostCode : {true, false}) {
    SCOPED_TRACE(hostCode ? "host code" : "interpreted");
    Pair p(hostCode);
    p.both([&](CodeBench& b) {
        for (uint32_t k = 0; k < 64; ++k)
            b.put32(CodeBench::kData + 4 * k, k * 0x9E3779B9u);
        b.program(code, {{a0, 50}, {a2, 0xEDB88320u}, {a4, ~0u}, {s0, CodeBench::kData}});
    });
    static constexpr uint64_t budgets[] = {1, 2, 3, 4, 5, 7, 9, 11, 13, 17, 64, 65, 200};
    for (int k = 0; k < 120; ++k)
        p.step(budgets[size_t(k) % std::size(budgets)], "run " + std::to_string(k));
    p.step(100000, "to the end");
    EXPECT_EQ(p.blocks.hart.pc(), CodeBench::kCode + 108);
    }
}

// The M extension's edge cases, in a block long enough for host code: division by zero, the
// overflowing quotient, and high products of every sign.
TEST(Lockstep, MultiplyAndDivideAtTheEdges) {
    static constexpr uint32_t values[] = {0, 1, 2, 3, 7, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu,
                                          0xFFFFFFFEu, 0x12345678u, 0xEDCBA988u};
    const uint32_t t1 = 6;
    std::vector<uint32_t> code;
    for (uint32_t f3 = 0; f3 < 8; ++f3) // mul, mulh, mulhsu, mulhu, div, divu, rem, remu
        code.push_back(alu(f3, 1, t1 + (f3 & 1) * 22, a0, a1)), code.push_back(alu(0, 0, a2, a2, t1 + (f3 & 1) * 22));
    code.push_back(alu(4, 1, a3, a0, zero)); // by x0
    code.push_back(alu(6, 1, a4, a0, zero));
    code.push_back(alu(5, 1, a0, a0, a0));   // into its own operand
    code.push_back(jal(0, 0));
    for (bool hostCode : {true, false})
        for (uint32_t a : values)
            for (uint32_t b : values) {
                const std::string where = std::string(hostCode ? "host code " : "interpreted ") +
                                          std::to_string(a) + " by " + std::to_string(b);
                Pair p(hostCode);
                p.both([&](CodeBench& bench) { bench.program(code, {{a0, a}, {a1, b}}); });
                p.step(uint64_t(code.size()) + 5, where); // the whole block, then the closing jump
                if (testing::Test::HasFatalFailure())
                    return;
            }
}

TEST(Lockstep, InstructionAcrossAPageBoundary) {
    const uint32_t C = 0x10001FFAu;
    Pair p;
    p.both([&](CodeBench& b) {
        b.put16(C, cAddi(a0, 1));
        b.put16(C + 2, cAddi(a0, 1));
        b.put32(C + 4, addi(a0, a0, 1)); // at ...FFE
        b.put32(C + 8, addi(a0, a0, 1));
        b.put32(C + 12, jal(0, -12));
        b.start();
        b.hart.setPc(C);
    });
    for (uint64_t budget = 1; budget <= 12; ++budget)
        p.step(budget, "budget " + std::to_string(budget));
    p.step(100000, "long");
    const uint64_t n = p.blocks.hart.instructionCount();
    EXPECT_EQ(p.blocks.hart.reg(a0), uint32_t(n / 5 * 4 + std::min<uint64_t>(n % 5, 4)));
}

// MPRV switched on and off around loads, a store and an atomic on a page only privileged data
// reaches, and a trip to user mode whose wfi traps under TW: stopped anywhere, the block
// interpreter with and without host code agrees with the reference on every fault and mode.
TEST(Lockstep, MprvAndTwInEveryBudget) {
    const uint32_t C = CodeBench::kCode, T = CodeBench::kTrap, guarded = CodeBench::kData + 0x1000;
    const std::vector<uint32_t> code = {
        load(2, a0, s0, 0),          // machine mode: read
        addi(s1, s1, 1),
        addi(a1, 0, 0),
        addi(a2, 0, 0),
        addi(t1, 0, 0),
        csr(3, 0, csr::mstatus, a4), // MPP user
        csr(2, 0, csr::mstatus, a5), // MPRV
        load(2, a1, s0, 0),          // load access fault
        s(2, s0, a5, 0),             // store access fault
        amo(0x00, a1, s0, a5),       // store access fault
        csr(2, 0, csr::mstatus, a4), // MPP machine
        load(2, a2, s0, 0),          // read
        csr(3, 0, csr::mstatus, a5), // MPRV off
        csr(1, 0, csr::mepc, ra),    // to user mode at C + 0x80 with TW set
        csr(2, 0, csr::mstatus, a7),
        csr(3, 0, csr::mstatus, a4),
        kMret,
    };
    // The handler counts traps in t0, sums their causes in a3, steps over the instruction and
    // returns to machine mode.
    const std::vector<uint32_t> handler = {addi(t0, t0, 1), csr(2, t1, csr::mcause, 0), alu(0, 0, a3, a3, t1),
                                           csr(2, t1, csr::mepc, 0), addi(t1, t1, 4), csr(1, 0, csr::mepc, t1),
                                           csr(2, 0, csr::mstatus, a4), kMret};
    for (const bool hostCode : {true, false}) {
        Pair p(hostCode);
        p.both([&](CodeBench& b) {
            b.memory.machineOnlyPage = guarded >> 12;
            b.put32(guarded, 0x5EC0DE);
            for (size_t k = 0; k < handler.size(); ++k)
                b.put32(T + uint32_t(4 * k), handler[k]);
            b.put32(C + 0x80, kWfi); // illegal in user mode under TW
            b.put32(C + 0x84, csr(3, 0, csr::mstatus, a7));
            b.put32(C + 0x88, jal(0, -0x88));
            b.program(code, {{s0, guarded}, {a4, kMstatusMpp}, {a5, kMstatusMprv}, {a7, kMstatusTw}, {ra, C + 0x80}});
        });
        static constexpr uint64_t budgets[] = {1, 2, 3, 5, 7, 11, 13, 64, 100};
        for (unsigned k = 0; k < 300; ++k) {
            p.step(budgets[k % std::size(budgets)], (hostCode ? "host code, step " : "blocks, step ") + std::to_string(k));
            if (testing::Test::HasFatalFailure())
                return;
        }
        const uint32_t laps = p.reference.hart.reg(s1);
        EXPECT_GT(laps, 10u);
        EXPECT_GE(p.reference.hart.reg(t0), 4 * (laps - 1)) << "three faults and the wfi a lap";
        EXPECT_EQ(p.reference.hart.reg(a2) | p.reference.hart.reg(a0), 0x5EC0DEu);
        EXPECT_EQ(p.reference.word(guarded), 0x5EC0DEu);
    }
}

// A loop of nine registers, all that host code keeps in host registers, with instructions whose
// bits 7-11 name no register: a store's offset, the offset of the branch closing the loop, and a
// fence's ignored fields. Whether those bits happen to name one of the loop's registers, a live
// one outside it or x0, the loop runs in host code and agrees with the reference.
TEST(Lockstep, LoopsOfNineRegistersWithFieldsThatNameNoRegister) {
    const uint32_t tp = 4, t2 = 7, t4 = 29, s9 = 25, s11 = 27;
    struct Shape {
        const char* name;
        int32_t storeOffset;
        unsigned nops;         // c.nop at the top of the loop
        int fenceField;        // rd and rs1 of a fence before the branch; -1: no fence
        uint32_t branchField;  // what bits 7-11 of the closing branch name
    };
    const Shape shapes[] = {
        {"store offset naming x0, branch a loop register", 32, 0, -1, t4},
        {"store offset naming a live register outside the loop", 36, 0, -1, t4},
        {"store offset naming a loop register", 32 + int32_t(t2), 0, -1, t4},
        {"branch naming a live register outside the loop", 32, 1, -1, s11},
        {"fence fields naming live registers, branch too", 36, 0, int(tp), s9},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Pair p;
        p.both([&](CodeBench& bench) {
            uint32_t pc = CodeBench::kCode;
            auto put = [&](uint32_t w) { bench.put32(pc, w), pc += 4; };
            for (unsigned k = 0; k < shape.nops; ++k)
                bench.put16(pc, cAddi(zero, 0)), pc += 2;
            put(load(2, t0, s0, 0));
            put(alu(0, 0, t1, t1, t0));
            put(alu(4, 0, t2, t2, t1));
            put(s(2, s0, t2, shape.storeOffset));
            put(addi(a1, a1, 3));
            put(alui(1, a2, a1, 2));
            put(alu(6, 0, a3, a3, a2));
            put(alu(0, 0x20, t4, t4, a3));
            put(addi(a0, a0, 1));
            if (shape.fenceField >= 0)
                put(0x0FF0000Fu | uint32_t(shape.fenceField) << 15 | uint32_t(shape.fenceField) << 7);
            const int32_t back = int32_t(CodeBench::kCode - pc);
            ASSERT_EQ((uint32_t(back) & 0x1E) | 1, shape.branchField);
            put(b(1, a0, zero, back));
            RegValues regs;
            for (unsigned r = 1; r < 32; ++r)
                regs.push_back({r, r * 0x01010101u});
            regs.push_back({s0, CodeBench::kData});
            bench.start(regs);
        });
        static constexpr uint64_t budgets[] = {1, 3, 7, 10, 11, 12, 20, 64, 65, 1000};
        for (int k = 0; k < 40; ++k)
            p.step(budgets[size_t(k) % std::size(budgets)], "run " + std::to_string(k));
        p.step(100000, "long");
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Runs a loaded program on both harts to its end, stopped every few thousand instructions to
// compare them.
void agreeToTheEnd(Machine& blocks, Machine& reference) {
    StopReason r = StopReason::Budget;
    int stops = 0;
    while (blocks.hart.instructionCount() < 50'000'000 && r != StopReason::Exit) {
        r = blocks.hart.run(4999);
        ASSERT_EQ(reference.hart.run(4999), r) << "stop " << stops;
        ASSERT_EQ(blocks.hart.pc(), reference.hart.pc()) << "stop " << stops;
        ASSERT_EQ(blocks.hart.instructionCount(), reference.hart.instructionCount()) << "stop " << stops;
        ASSERT_EQ(blocks.hart.cycleCount(), reference.hart.cycleCount()) << "stop " << stops;
        for (unsigned k = 0; k < 32; ++k)
            ASSERT_EQ(blocks.hart.reg(k), reference.hart.reg(k)) << "stop " << stops << " x" << k;
        if (r == StopReason::WaitForInterrupt) {
            blocks.hart.tickTimer(50);
            reference.hart.tickTimer(50);
        }
        ++stops;
    }
    EXPECT_EQ(r, StopReason::Exit);
    EXPECT_EQ(blocks.console.out, reference.console.out);
    EXPECT_EQ(blocks.hart.exitCode(), 0);
}

// Compiled programs, stopped every few thousand instructions to compare both harts.
TEST(Lockstep, FirmwareAgreesAtEveryStop) {
    const uint64_t translated = Hart::hostCodeBlocks();
    for (const char* name : {"workload", "libc", "irq", "user", "atomic", "arith", "workload"}) {
        SCOPED_TRACE(name);
        static int run = 0;
        const bool hostCode = ++run < 7; // the workload once more without host code
        Machine blocks(Interpreter::Blocks, hostCode), reference(Interpreter::Reference);
        blocks.load(name);
        reference.load(name);
        agreeToTheEnd(blocks, reference);
        if (testing::Test::HasFatalFailure())
            return;
    }
#if defined(__x86_64__) && defined(__linux__)
    EXPECT_GT(Hart::hostCodeBlocks(), translated + 100) << "the comparison covered host code";
#else
    EXPECT_EQ(Hart::hostCodeBlocks(), translated);
#endif
}

// While it lives, no file can be opened: the code buffer's shared memory object cannot be made.
struct NoNewFiles {
    rlimit saved{};
    NoNewFiles() {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit none = saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoNewFiles() { setrlimit(RLIMIT_NOFILE, &saved); }
};

// Without a code buffer a hart that asks for host code interprets its blocks, as one that does
// not: with the same results, and keeping its blocks as long (it asks for its code pages as often).
TEST(HostCodeBuffer, WithoutItBlocksAreInterpreted) {
    const uint64_t translated = Hart::hostCodeBlocks();
    std::optional<Machine> blocks;
    {
        NoNewFiles noFiles;
        blocks.emplace(Interpreter::Blocks, true);
    }
    Machine interpreted(Interpreter::Blocks, false), references[2] = {Machine(Interpreter::Reference),
                                                                      Machine(Interpreter::Reference)};
    for (Machine* m : {&*blocks, &interpreted, &references[0], &references[1]})
        m->load("workload");
    agreeToTheEnd(*blocks, references[0]);
    agreeToTheEnd(interpreted, references[1]);
    EXPECT_EQ(Hart::hostCodeBlocks(), translated);
    EXPECT_EQ(blocks->memory.codeRequests, interpreted.memory.codeRequests);
}

#if defined(__x86_64__) && defined(__linux__)
// The code is written through one mapping and run through another: after a hart ran host code, no
// mapping of the process is writable and executable at once.
TEST(HostCodeBuffer, NoMappingIsWritableAndExecutable) {
    const uint64_t translated = Hart::hostCodeBlocks();
    Machine m;
    m.load("workload");
    ASSERT_EQ(m.runToEnd(), StopReason::Exit);
    ASSERT_GT(Hart::hostCodeBlocks(), translated);
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps);
    unsigned running = 0, writing = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        ASSERT_GE(perms.size(), 3u) << line;
        EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
        if (line.find("krun-code") != std::string::npos) {
            running += perms.compare(0, 3, "r-x") == 0;
            writing += perms.compare(0, 3, "rw-") == 0;
        }
    }
    EXPECT_EQ(running, 1u) << "the view that runs";
    EXPECT_EQ(writing, 1u) << "the view that is written";
}
#endif

// The buffer is shared memory, which a forked process inherits as such. Parent and child each go
// on with their own code: the child rebuilds its blocks from other code, and neither sees the
// other's.
TEST(HostCodeBuffer, ForkedProcessesKeepTheirOwnCode) {
    Pair p;
    p.both([](CodeBench& b) { b.program({addi(a0, a0, 1), addi(a1, a1, 3), jal(0, -8)}); });
    p.step(1000, "before the fork");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        p.step(1000, "the child, the same code");
        p.both([](CodeBench& b) { b.program({addi(a0, a0, 100), addi(a1, a1, -7), jal(0, -8)}); });
        for (int k = 0; k < 20; ++k)
            p.step(999, "the child, other code");
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
    for (int k = 0; k < 20; ++k)
        p.step(999, "the parent after the child");
}

// A loop that runs in host code without leaving it, stopped from another thread: it stops at an
// instruction boundary with the registers and counters of exactly the instructions it counted.
TEST(Blocks, StopRequestReachesALoopInHostCode) {
    CodeBench bench;
    bench.program({addi(a0, a0, 1), addi(a1, a1, 1), addi(a2, a2, 1), b(1, a0, a3, -12)}, {{a3, 0x80000000u}});
    std::atomic<bool> started{false};
    std::thread stopper([&] {
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bench.hart.requestStop();
    });
    started.store(true);
    const StopReason r = bench.hart.run(~0ull >> 1);
    stopper.join();
    EXPECT_EQ(r, StopReason::StopRequest);
    const uint64_t n = bench.hart.instructionCount(), laps = n / 4, rest = n % 4;
    EXPECT_GT(n, 0u);
    EXPECT_EQ(bench.hart.reg(a0), uint32_t(laps + (rest >= 1)));
    EXPECT_EQ(bench.hart.reg(a1), uint32_t(laps + (rest >= 2)));
    EXPECT_EQ(bench.hart.reg(a2), uint32_t(laps + (rest >= 3)));
    EXPECT_EQ(bench.hart.pc(), CodeBench::kCode + 4 * uint32_t(rest));
}

TEST(Blocks, BreakpointsChangedAfterTheCodeRan) {
    CodeBench b;
    b.program({addi(a0, a0, 1), addi(a0, a0, 1), addi(a0, a0, 1), jal(0, -12)});
    b.hart.addBreakpoint(0x0FFFFFF0u);              // elsewhere: the loop with breakpoint checks runs
    ASSERT_EQ(b.hart.run(40), StopReason::Budget); // the loop's block is built and linked to itself
    b.hart.addBreakpoint(CodeBench::kCode + 4);     // in the middle of that block
    EXPECT_EQ(b.hart.run(100), StopReason::Breakpoint);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 4);
    EXPECT_EQ(b.hart.instructionCount(), 41u);
    EXPECT_EQ(b.hart.run(100), StopReason::Breakpoint) << "one lap later";
    EXPECT_EQ(b.hart.instructionCount(), 45u);
    EXPECT_TRUE(b.hart.removeBreakpoint(CodeBench::kCode + 4));
    EXPECT_EQ(b.hart.run(100), StopReason::Budget);
    EXPECT_EQ(b.hart.reg(a0), 36u * 3 + 1) << "145 instructions: 36 laps and one";
}

TEST(Blocks, CodeThatRewritesItselfRunsTheNewCodeAfterFenceI) {
    for (Interpreter interpreter : {Interpreter::Blocks, Interpreter::Reference}) {
        CodeBench b(interpreter);
        // The loop replaces its first instruction, addi a0,a0,1, by addi a0,a0,10.
        b.program({addi(a0, a0, 1), s(2, s1, t0, 0), kFenceI, jal(0, -12)},
                  {{s1, CodeBench::kCode}, {t0, addi(a0, a0, 10)}});
        ASSERT_EQ(b.hart.run(4), StopReason::Budget);
        EXPECT_EQ(b.hart.reg(a0), 1u);
        ASSERT_EQ(b.hart.run(8), StopReason::Budget);
        EXPECT_EQ(b.hart.reg(a0), 21u);
    }
}

// The platform rewrites code from inside a store (a device reloading memory) and revokes the
// page: the next instruction is the new one, though the host memory stays the same.
TEST(Blocks, CodeRewrittenAndRevokedFromInsideAStore) {
    struct Reloading : TestMemory {
        int stores = 0;
        BusResult store(uint32_t a, unsigned size, uint32_t v, const Attributes& at) override {
            if (a == kDevice + 12) {
                if (++stores == 2) {
                    FlatMemory::store(CodeBench::kCode + 4, 4, addi(a0, a0, 100), at);
                    hart->revokeDirect(CodeBench::kCode, 4096);
                }
                return BusResult::Ok;
            }
            return TestMemory::store(a, size, v, at);
        }
    };
    for (Interpreter interpreter : {Interpreter::Blocks, Interpreter::Reference}) {
        Reloading memory;
        Hart hart(memory, HartConfig{CodeBench::kCode, 0, interpreter});
        memory.hart = &hart;
        const uint32_t code[] = {s(2, a1, a2, 12), addi(a0, a0, 1), jal(0, -8)};
        for (uint32_t k = 0; k < 3; ++k)
            memory.FlatMemory::store(CodeBench::kCode + 4 * k, 4, code[k], {});
        hart.setReg(a1, TestMemory::kDevice);
        // Two laps and the jump; the second store rewrites the addi that follows it.
        ASSERT_EQ(hart.run(6), StopReason::Budget);
        EXPECT_EQ(hart.reg(a0), 101u);
    }
}

} // namespace
} // namespace krun::test
