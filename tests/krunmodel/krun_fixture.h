// Runs firmware on a hart over a flat memory, with a line driver and a captured console.
#pragma once

#include <algorithm>
#include <cerrno>
#include <string>

#include "standins/krunmodel/elf_image.h"
#include "standins/krunmodel/flat_memory.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/semihosting.h"

namespace krun::test {

inline std::string firmwarePath(const std::string& name) { return std::string(KRUN_FIRMWARE_DIR) + "/" + name + ".elf"; }

struct CapturedConsole : Console {
    std::string out, err, input;
    // Host calls that may wait, counted from 1; from number letGoFrom on they are let go before
    // they are made, as a platform lets them go for a stop.
    unsigned hostCalls = 0, letGoFrom = ~0u;
    void write(int stream, const char* data, size_t size) override { (stream == 2 ? err : out).append(data, size); }
    long read(char* data, size_t size) override {
        const size_t n = std::min(size, input.size());
        input.copy(data, n);
        input.erase(0, n);
        return long(n);
    }
    long hostCall(long (*call)(void* context), void* context) override {
        if (++hostCalls >= letGoFrom) {
            errno = EINTR;
            return -1;
        }
        return Console::hostCall(call, context);
    }
};

// Flat RAM at the toolchain's default flash and RAM addresses, plus a device whose stores
// drive the hart's interrupt lines: +0 asserts line n, +4 releases it, +8 sets the NMI level.
class TestMemory : public FlatMemory {
public:
    static constexpr uint32_t kDevice = 0xF0000000u;
    Hart* hart = nullptr;
    // A page of RAM served like a device's registers: never granted, reached through load and store.
    uint32_t ungrantedPage = ~0u;
    uint64_t codeRequests = 0; // direct requests for instruction fetches
    // A page of RAM only privileged data accesses reach, like a privileged-only register block:
    // unprivileged ones abort, and unprivileged data is granted no direct memory at all.
    uint32_t machineOnlyPage = ~0u;
    bool refused(uint32_t address, const Attributes& attrs) const {
        return address >> 12 == machineOnlyPage && !attrs.privileged && !attrs.instruction;
    }
    bool direct(uint32_t address, const Attributes& attrs, DirectRegion& region) override {
        codeRequests += attrs.instruction;
        if (address >> 12 == ungrantedPage || (machineOnlyPage != ~0u && !attrs.privileged && !attrs.instruction))
            return false;
        return FlatMemory::direct(address, attrs, region);
    }
    BusResult load(uint32_t address, unsigned size, uint32_t& value, const Attributes& attrs) override {
        return refused(address, attrs) ? BusResult::Abort : FlatMemory::load(address, size, value, attrs);
    }
    BusResult loadExclusive(uint32_t address, uint32_t& value, const Attributes& attrs) override {
        return refused(address, attrs) ? BusResult::Abort : FlatMemory::loadExclusive(address, value, attrs);
    }
    BusResult storeExclusive(uint32_t address, uint32_t value, const Attributes& attrs) override {
        return refused(address, attrs) ? BusResult::Abort : FlatMemory::storeExclusive(address, value, attrs);
    }
    BusResult atomic(uint32_t address, AmoOp op, uint32_t operand, uint32_t& old, const Attributes& attrs) override {
        return refused(address, attrs) ? BusResult::Abort : FlatMemory::atomic(address, op, operand, old, attrs);
    }
    TestMemory() {
        addRegion(0x10000000u, 0x100000);
        addRegion(0x20000000u, 0x100000);
    }
    BusResult store(uint32_t address, unsigned size, uint32_t value, const Attributes& attrs) override {
        if (address - kDevice < 16 && hart) {
            if (address == kDevice)
                hart->setIrq(value, true);
            else if (address == kDevice + 4)
                hart->setIrq(value, false);
            else if (address == kDevice + 8)
                hart->setNmi(value != 0);
            return BusResult::Ok;
        }
        if (refused(address, attrs))
            return BusResult::Abort;
        return FlatMemory::store(address, size, value, attrs);
    }
};

struct Machine {
    TestMemory memory;
    CapturedConsole console;
    Semihosting semihosting{console};
    Hart hart;

    explicit Machine(Interpreter interpreter = Interpreter::Blocks, bool hostCode = true)
        : hart(memory, HartConfig{0, 0, interpreter, hostCode}) {
        memory.hart = &hart;
        hart.setSemihosting(&semihosting);
    }
    void load(const std::string& name) {
        const ElfImage image = ElfImage::readFile(firmwarePath(name));
        image.load(memory);
        hart.reset();
        hart.setPc(image.entry());
    }
    // Runs to the end, advancing the timer whenever the hart waits for an interrupt.
    StopReason runToEnd(uint64_t limit = 200'000'000) {
        StopReason r = StopReason::Budget;
        while (hart.instructionCount() < limit) {
            r = hart.run(1'000'000);
            if (r == StopReason::WaitForInterrupt)
                hart.tickTimer(50);
            else if (r != StopReason::Budget)
                break;
        }
        return r;
    }
};

} // namespace krun::test
