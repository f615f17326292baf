// The example firmware on the hart alone: the board's two static RAMs where the examples are
// linked, and the transmit side of UART0: it keeps what is written to its data register and,
// as the board does, raises the transmit interrupt line (1) once the character is out, until
// the interrupt is cleared. Nothing else answers, so a program that reaches another device
// faults. Used by the examples' tests and by the board benchmark as its baseline.
#pragma once

#include <cstdint>
#include <string>

#include "standins/krunmodel/elf_image.h"
#include "standins/krunmodel/flat_memory.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/semihosting.h"

namespace examples_test {

constexpr uint32_t kCodeBase = 0x10000000u;
constexpr uint32_t kDataBase = 0x20000000u;
constexpr uint32_t kRamSize = 0x400000u;
constexpr uint32_t kUart0 = 0x40004000u;
constexpr uint32_t kUart0Int = kUart0 + 0x0C;
constexpr unsigned kUart0TxLine = 1;

inline std::string examplePath(const std::string& name) { return std::string(VP_EXAMPLES_DIR) + "/" + name + ".elf"; }

class BareBoardMemory : public krun::FlatMemory {
public:
    std::string uart;
    krun::Hart* hart = nullptr;

    BareBoardMemory() {
        addRegion(kCodeBase, kRamSize);
        addRegion(kDataBase, kRamSize);
    }
    krun::BusResult load(uint32_t address, unsigned size, uint32_t& value, const krun::Attributes& attrs) override {
        if (address - kUart0 < 0x1000) {
            value = 0;
            return krun::BusResult::Ok;
        }
        return FlatMemory::load(address, size, value, attrs);
    }
    krun::BusResult store(uint32_t address, unsigned size, uint32_t value, const krun::Attributes& attrs) override {
        if (address - kUart0 < 0x1000) {
            if (address == kUart0) {
                uart.push_back(static_cast<char>(value & 0xFF));
                if (hart != nullptr) hart->setIrq(kUart0TxLine, true);
            } else if (address == kUart0Int && (value & 1) && hart != nullptr) {
                hart->setIrq(kUart0TxLine, false);
            }
            return krun::BusResult::Ok;
        }
        return FlatMemory::store(address, size, value, attrs);
    }
};

struct SilentConsole : krun::Console {
    std::string out;
    void write(int, const char* data, size_t size) override { out.append(data, size); }
};

struct BareBoard {
    BareBoardMemory memory;
    SilentConsole console;
    krun::Semihosting semihosting{console};
    krun::Hart hart{memory, krun::HartConfig{}};

    BareBoard() {
        hart.setSemihosting(&semihosting);
        memory.hart = &hart;
    }
    void start(const krun::ElfImage& image) {
        memory.uart.clear();
        image.load(memory);
        semihosting.reset();
        hart.reset();
        hart.setPc(image.entry());
    }
    // Runs until the program stops for any reason other than its budget.
    krun::StopReason runToEnd(uint64_t limit = 2'000'000'000) {
        krun::StopReason r = krun::StopReason::Budget;
        while (r == krun::StopReason::Budget && hart.instructionCount() < limit) r = hart.run(10'000'000);
        return r;
    }
};

}  // namespace examples_test
