// The example firmware on the hart alone: where the images are linked, and the programs whose
// outcome does not need the board's devices (the others must stop in the runtime's trap report).
#include "bare_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

using examples_test::BareBoard;
using examples_test::examplePath;

namespace {

const char* const kExamples[] = {"hello",    "timer_irq",  "watchdog",    "dma_copy",  "gpio_test",
                                 "fpga_leds", "lcd_pattern", "vga_console", "benchmark"};

bool inWindow(uint32_t address, uint32_t size, uint32_t base) {
    return address >= base && uint64_t{address} + size <= uint64_t{base} + examples_test::kRamSize;
}

// Code in the first static RAM and data in the second: both answer at these addresses on every
// platform type, and a segment outside them would be lost on the board.
TEST(ExampleImages, LoadOnlyIntoTheStaticRams) {
    for (const char* name : kExamples) {
        SCOPED_TRACE(name);
        const krun::ElfImage image = krun::ElfImage::readFile(examplePath(name));
        EXPECT_TRUE(inWindow(image.entry(), 4, examples_test::kCodeBase));
        for (const krun::ElfSegment& s : image.segments()) {
            if (s.memSize == 0) continue;
            EXPECT_TRUE(inWindow(s.address, s.memSize, examples_test::kCodeBase) ||
                        inWindow(s.address, s.memSize, examples_test::kDataBase))
                << std::hex << s.address << " + " << s.memSize;
        }
        EXPECT_NE(image.findSymbol("main"), nullptr);
    }
}

// The symbols that the board runs stop at, dump or load over.
TEST(ExampleImages, NameTheSymbolsTheirRunsUse) {
    const std::pair<const char*, const char*> kSymbols[] = {
        {"timer_irq", "tick_count"},       {"timer_irq", "timer0_handler"}, {"dma_copy", "dma_destination"},
        {"fpga_leds", "fpga_counts"},      {"benchmark", "benchmark_rounds"},
    };
    for (const auto& [example, symbol] : kSymbols)
        EXPECT_NE(krun::ElfImage::readFile(examplePath(example)).findSymbol(symbol), nullptr) << example << " " << symbol;
}

struct BareCase {
    const char* example;
    const char* uart;  // a regular expression over all of UART0's text
    int status;
};

// A device the bare hart lacks faults; the runtime's trap entry names the cause and the
// address on UART0 and ends the run with status 99.
const BareCase kBareCases[] = {
    {"hello", "Hello from the Orvel-Q5 board\n", 0},
    {"benchmark", "benchmark checksum [0-9a-f]{8}\n", 0},
    {"timer_irq", "trap: mcause 0x00000007 mepc 0x[0-9a-f]{8} mtval 0x40000008\n", 99},
    {"dma_copy", "trap: mcause 0x00000007 mepc 0x[0-9a-f]{8} mtval 0x40018030\n", 99},
    {"watchdog", "trap: mcause 0x00000007 mepc 0x[0-9a-f]{8} mtval 0x40008c00\n", 99},
};

TEST(ExamplesOnTheBareHart, EndAsExpected) {
    BareBoard board;
    for (const BareCase& c : kBareCases) {
        SCOPED_TRACE(c.example);
        board.start(krun::ElfImage::readFile(examplePath(c.example)));
        EXPECT_EQ(board.runToEnd(), krun::StopReason::Exit);
        EXPECT_EQ(board.hart.exitCode(), c.status);
        EXPECT_TRUE(std::regex_match(board.memory.uart, std::regex(c.uart))) << board.memory.uart;
        EXPECT_EQ(board.console.out, "");  // the examples talk through UART0 only
    }
}

// The benchmark's checksum depends only on its own computation: two runs agree, and their
// instruction counts too.
TEST(ExamplesOnTheBareHart, BenchmarkIsDeterministic) {
    BareBoard board;
    const krun::ElfImage image = krun::ElfImage::readFile(examplePath("benchmark"));
    board.start(image);
    ASSERT_EQ(board.runToEnd(), krun::StopReason::Exit);
    const std::string first = board.memory.uart;
    const uint64_t count = board.hart.instructionCount();
    board.start(image);
    ASSERT_EQ(board.runToEnd(), krun::StopReason::Exit);
    EXPECT_EQ(board.memory.uart, first);
    EXPECT_EQ(board.hart.instructionCount(), count);
    EXPECT_GT(count, 1'000'000u);

    // A round count loaded over benchmark_rounds after the image (as the board benchmark does)
    // is what the program runs: start-up must not copy the built value over it.
    board.start(image);
    const uint32_t twice = 12;
    uint8_t* rounds = board.memory.hostPointer(image.findSymbol("benchmark_rounds")->value, 4);
    ASSERT_NE(rounds, nullptr);
    std::memcpy(rounds, &twice, 4);
    ASSERT_EQ(board.runToEnd(), krun::StopReason::Exit);
    EXPECT_GT(board.hart.instructionCount(), count * 19 / 10);
    EXPECT_NE(board.memory.uart, first);
}

}  // namespace
