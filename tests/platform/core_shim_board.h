// The small platform the core shim's tests run firmware on: the core and the debug access
// port through the shim, a 25 MHz core clock and a 1 MHz timer clock, a decoder, flash and
// RAM where the toolchain links, and a line driver the firmware raises interrupts with.
//
//   0x10000000-0x1000FFFF  flash     0x20000000-0x20007FFF  RAM
//   0x40000000-0x40000FFF  line driver: ASSERT/RELEASE (+0/+4) take a line number 0-3,
//                          NMI (+8) a level, DELAY (+0xC) asserts line 2 after that many
//                          ticks of the 1 MHz clock.
#pragma once

#include "bus/bus_slave.h"
#include "bus/register_bank_port.h"
#include "engine/device_timer.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <memory>

namespace core_shim_test {

inline constexpr uint64_t kFlashBase = 0x10000000, kRamBase = 0x20000000, kDriverBase = 0x40000000;

// Plain read-write memory of the size its parameter gives.
class TestRam : public TableComponent {
public:
    TestRam(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~TestRam() override { deleteChildren(); }
    uint32_t size = 0;
    pv::BusSlave& slave() { return *slave_; }

private:
    std::unique_ptr<pv::BusSlave> slave_;
};

class LineDriver : public TableComponent {
public:
    LineDriver(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~LineDriver() override { deleteChildren(); }

    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;
    kestel::Signal lines[4];
    kestel::Signal nmi;
    pv::Device device;
    kestel::RegisterBank<LineDriver> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<LineDriver>> registerTable();

    void assertLine(uint32_t value, uint32_t) { lines[value & 3].setValue(kestel::Signal::Set); }
    void releaseLine(uint32_t value, uint32_t) { lines[value & 3].setValue(kestel::Signal::Clear); }
    void nmiLevel(uint32_t value, uint32_t) { nmi.setValue(value & 1 ? kestel::Signal::Set : kestel::Signal::Clear); }
    void delayed(uint32_t value, uint32_t) {
        if (value != 0) timer_.set(value);
    }
    uint32_t tick() {
        lines[2].setValue(kestel::Signal::Set);
        return 0;
    }

protected:
    void resetBody(int32_t level) override;

private:
    std::unique_ptr<pv::BusSlave> slave_;
    kestel::DeviceTimer timer_;
};

kestel::ComponentFactory* coreShimBoardFactory();

} // namespace core_shim_test
