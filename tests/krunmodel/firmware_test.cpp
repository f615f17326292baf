// Self-checking programs compiled with the cross toolchain; each reports through its exit code.
#include <gtest/gtest.h>

#include "krun_fixture.h"

namespace krun::test {
namespace {

// Loads each compiled program into a fresh machine, runs it to its end and compares the stop
// reason, exit code and console text with the case. The direct flag chooses how memory is reached,
// and libc, irq and user run both ways and must give the same output. A separate test checks that
// a non-zero status gets through.
struct ProgramCase {
    const char* name;
    const char* output; // expected console output
    bool direct;        // direct memory offered, or every access through the interface
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name << (c.direct ? " (direct)" : " (bus)"); }

class Firmware : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Firmware, RunsToASuccessfulExit) {
    const ProgramCase& c = GetParam();
    Machine m;
    m.memory.setDirect(c.direct);
    m.load(c.name);
    // A wrong stop reason does not end the test, so the exit code and console text are still
    // reported.
    EXPECT_EQ(m.runToEnd(), StopReason::Exit) << "pc " << std::hex << m.hart.pc() << "\n" << m.console.out;
    EXPECT_EQ(m.hart.exitCode(), 0) << m.console.out;
    EXPECT_EQ(m.console.out, c.output);
    EXPECT_GT(m.hart.instructionCount(), 100u);
    // A trapping instruction takes a cycle without retiring, so cycles may exceed instructions.
    EXPECT_GE(m.hart.cycleCount(), m.hart.instructionCount());
}

INSTANTIATE_TEST_SUITE_P(Programs, Firmware,
                         ::testing::Values(ProgramCase{"arith", "arith ok\n", true},
                                           ProgramCase{"libc", "libc ok 7 done\nto stderr\n", true},
                                           ProgramCase{"libc", "libc ok 7 done\nto stderr\n", false},
                                           ProgramCase{"atomic", "atomic ok\n", true},
                                           ProgramCase{"irq", "irq ok\n", true},
                                           ProgramCase{"irq", "irq ok\n", false},
                                           ProgramCase{"user", "user ok\n", true},
                                           ProgramCase{"user", "user ok\n", false}),
                         [](const auto& info) {
                             // The suffix keeps test names unique, since libc, irq and user appear
                             // twice.
                             return std::string(info.param.name) + (info.param.direct ? "_direct" : "_bus");
                         });

TEST(Firmware, ExitStatusComesThrough) {
    Machine m;
    m.load("exitcode");
    ASSERT_EQ(m.runToEnd(), StopReason::Exit);
    EXPECT_EQ(m.hart.exitCode(), 7);
    EXPECT_EQ(m.hart.run(100), StopReason::Exit) << "an exited program stays stopped until reset";
}

} // namespace
} // namespace krun::test
