// The DMA controller's bench: a 1 MHz clock, a RAM on each bus master (RAM 1 aborts in its
// top page), a bus master on the register window, the three interrupt lines, and scripted
// peripherals on request lines that record the responses they get and may react to them.
#pragma once

#include "bus/bus_slave.h"
#include "counter_module_rig.h"
#include "peripherals/dma/qd634_dmac.h"

#include <functional>
#include <map>
#include <vector>

namespace dma_test {

using namespace counting_test;
using Dmac = Tolv_Brisa_Orvel_Q5_NMS::Component__QD634_DMAC;
using DmaPort = Tolv_Brisa_Orvel_Q5_NMS::DmaPort;

constexpr uint32_t kRamBytes = 0x10000;
constexpr uint32_t kAbortBase = 0xF000;  // RAM 1 aborts from here

// Register offsets.
enum : uint32_t {
    kIntStatus = 0x00, kIntTCStatus = 0x04, kIntTCClear = 0x08, kIntErrorStatus = 0x0C, kIntErrClear = 0x10,
    kRawTC = 0x14, kRawError = 0x18, kEnabled = 0x1C, kSoftB = 0x20, kSoftS = 0x24, kSoftLB = 0x28,
    kSoftLS = 0x2C, kConfiguration = 0x30, kSync = 0x34,
};
constexpr uint32_t src(unsigned n) { return 0x100 + 0x20 * n; }
constexpr uint32_t dst(unsigned n) { return 0x104 + 0x20 * n; }
constexpr uint32_t lli(unsigned n) { return 0x108 + 0x20 * n; }
constexpr uint32_t ctl(unsigned n) { return 0x10C + 0x20 * n; }
constexpr uint32_t cfg(unsigned n) { return 0x110 + 0x20 * n; }

// A control word: count, burst codes, width codes, masters, increments, terminal-count bit.
struct Control {
    uint32_t count = 0;
    uint32_t srcBurst = 0, dstBurst = 0;  // codes: 0 1, 1 4, 2 8, 3 16 ...
    uint32_t srcWidth = 2, dstWidth = 2;  // 0 byte, 1 halfword, 2 word
    uint32_t srcMaster = 0, dstMaster = 0;
    bool srcInc = true, dstInc = true;
    bool tc = true;
    uint32_t word() const {
        return count | srcBurst << 12 | dstBurst << 15 | srcWidth << 18 | dstWidth << 21 | srcMaster << 24 |
               dstMaster << 25 | uint32_t(srcInc) << 26 | uint32_t(dstInc) << 27 | uint32_t(tc) << 31;
    }
};
constexpr uint32_t config(uint32_t flow, uint32_t srcLine = 0, uint32_t dstLine = 0, bool tcMask = true,
                          bool errMask = true) {
    return 1u | srcLine << 1 | dstLine << 6 | flow << 11 | uint32_t(errMask) << 14 | uint32_t(tcMask) << 15;
}

// A peripheral on one request line: it records every response and, when a script is given,
// raises the script's next request level inside each response it gets.
struct Peripheral {
    DmaPort port;
    std::vector<uint32_t> responses;
    std::vector<uint32_t> script;  // request levels, one after each response
    std::size_t next = 0;
    std::function<void(uint32_t)> onResponse;
    Peripheral() { port.response.bindMember<&Peripheral::take>(this); }
    void take(uint32_t r) {
        responses.push_back(r);
        if (onResponse) onResponse(r);
        if (next < script.size()) port.request(script[next++]);
    }
};

struct DmaRig : ClockBench {
    std::unique_ptr<Dmac> dma;
    std::unique_ptr<pv::BusSlave> ram[2];
    std::vector<uint8_t> mem[2] = {std::vector<uint8_t>(kRamBytes), std::vector<uint8_t>(kRamBytes)};
    Probe tc, err, irq;
    BusProbe bus;
    std::map<unsigned, std::unique_ptr<Peripheral>> peripherals;

    // loopBack: bus master 1 reaches the controller's own register window instead of RAM 1.
    // startIt false: the test runs configure, init and reset itself.
    explicit DmaRig(const kestel::Params& values = {}, bool loopBack = false, bool startIt = true) {
        dma = build<Dmac>("QD634_DMAC", "top:dma", &sim, values);
        for (unsigned m = 0; m < 2; ++m) {
            kestel::Params size;
            size.set("size", uint64_t{kRamBytes});
            ram[m] = pv::BusSlaveFactory::instantiate("top:ram" + std::to_string(m), &sim, size);
            ram[m]->setAccess(0, kRamBytes, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
            ram[m]->provideReadWriteStorage(0, kRamBytes, mem[m].data());
            if (!(m == 1 && loopBack)) dma->findPort(m == 0 ? "pvbus0_m" : "pvbus1_m")->connectTo(&ram[m]->pvbus_s());
        }
        ram[1]->setAccess(kAbortBase, kRamBytes, pv::ACCESSTYPE_RW, pv::ACCESSMODE_ABORT);
        div.clk_out.connectTo(dma->findPort("clk_in"));
        attach(tc, *dma, "inttc");
        attach(err, *dma, "interr");
        attach(irq, *dma, "intr");
        bus.connect(*dma, "pvbus_s");
        if (loopBack) dma->findPort("pvbus1_m")->connectTo(dma->findPort("pvbus_s"));
        if (startIt) start(*dma);
    }
    Peripheral& peripheral(unsigned line) {
        auto& p = peripherals[line];
        if (!p) {
            p = std::make_unique<Peripheral>();
            p->port.connectTo(dma->findPort("dma_port[" + std::to_string(line) + "]"));
        }
        return *p;
    }
    uint32_t read(uint32_t offset) { return static_cast<uint32_t>(bus.read(offset)); }
    void write(uint32_t offset, uint32_t value) { bus.write(offset, value); }
    uint32_t word(unsigned m, uint32_t a) const {
        uint32_t v;
        std::memcpy(&v, &mem[m][a], 4);
        return v;
    }
    void setWord(unsigned m, uint32_t a, uint32_t v) { std::memcpy(&mem[m][a], &v, 4); }
    void fill(unsigned m, uint32_t a, uint32_t words, uint32_t first) {
        for (uint32_t i = 0; i < words; ++i) setWord(m, a + 4 * i, first + i);
    }
    // Programs channel n and enables it; the controller is enabled first when asked.
    void program(unsigned n, uint32_t from, uint32_t to, const Control& c, uint32_t configValue,
                 uint32_t next = 0) {
        write(src(n), from);
        write(dst(n), to);
        write(lli(n), next);
        write(ctl(n), c.word());
        write(cfg(n), configValue);
    }
};

// The rigs live on the heap: the RAMs and FIFOs are large.
inline std::unique_ptr<DmaRig> rig(const kestel::Params& values = {}, bool loopBack = false) {
    return std::make_unique<DmaRig>(values, loopBack);
}

} // namespace dma_test
