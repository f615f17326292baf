// A hart running hand-encoded code at a fixed address, with traps parked at a known vector.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "encode.h"
#include "krun_fixture.h"

#include <gtest/gtest.h>

namespace krun::test {

enum Reg : unsigned { zero = 0, ra = 1, sp = 2, t0 = 5, t1 = 6, s0 = 8, s1 = 9, a0 = 10, a1 = 11, a2 = 12, a3 = 13,
                      a4 = 14, a5 = 15, a7 = 17 };

using RegValues = std::vector<std::pair<unsigned, uint32_t>>;

struct CodeBench : Machine {
    static constexpr uint32_t kCode = 0x10000000u, kData = 0x20000000u, kTrap = 0x10000F00u;

    explicit CodeBench(Interpreter interpreter = Interpreter::Blocks, bool hostCode = true)
        : Machine(interpreter, hostCode) {
        put32(kTrap, enc::jal(0, 0)); // traps spin here
    }
    void put32(uint32_t address, uint32_t w) { memory.store(address, 4, w, {}); }
    void put16(uint32_t address, uint16_t h) { memory.store(address, 2, h, {}); }
    uint32_t word(uint32_t address) {
        uint32_t v = 0;
        memory.load(address, 4, v, {});
        return v;
    }
    // Places 32-bit instructions at kCode and resets the hart to run them.
    void program(const std::vector<uint32_t>& code, const RegValues& regs = {}) {
        for (size_t k = 0; k < code.size(); ++k)
            put32(kCode + uint32_t(4 * k), code[k]);
        start(regs);
    }
    void start(const RegValues& regs = {}) {
        hart.reset();
        hart.setPc(kCode);
        hart.writeCsr(csr::mtvec, kTrap);
        for (auto [r, v] : regs)
            hart.setReg(r, v);
    }
    uint32_t csr(uint16_t n) {
        uint32_t v = 0;
        hart.readCsr(n, v);
        return v;
    }
};

struct ResultCase {
    const char* name;
    std::vector<uint32_t> code;
    RegValues init;
    RegValues expect;
    unsigned steps = 0; // instructions executed; 0: all of them
};

inline void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

// Runs the code straight through and checks the registers; no trap may be taken.
inline void checkResults(const ResultCase& c) {
    CodeBench b;
    b.program(c.code, c.init);
    const uint64_t steps = c.steps ? c.steps : c.code.size();
    EXPECT_EQ(b.hart.run(steps), StopReason::Budget);
    EXPECT_EQ(b.hart.pc(), CodeBench::kCode + 4 * c.code.size()) << "trap cause " << b.csr(csr::mcause);
    for (auto [r, v] : c.expect)
        EXPECT_EQ(b.hart.reg(r), v) << "x" << r;
    EXPECT_EQ(b.hart.reg(0), 0u);
    EXPECT_EQ(b.hart.instructionCount(), steps);
}

} // namespace krun::test
