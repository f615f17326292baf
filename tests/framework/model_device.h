// The model peripheral: the pattern every device follows. Its registers, ports, parameters
// and sub-instances are tables; its behaviour is the few hooks below.
//
// A counter that counts clock-timer ticks, raises an interrupt when it reaches RELOAD, and a
// serial line: bytes written to TXDATA go out, bytes that come in queue for RXDATA.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/device_timer.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace model {

class ModelDevice : public TableComponent {
public:
    ModelDevice(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~ModelDevice() override;

    // Parameters, bound by the parameter table.
    uint32_t fifoDepth = 0;
    bool irqOnReset = false;
    std::string label;

    // Ports, listed in the port table.
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;
    kestel::Signal irq;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__SerialData serial;
    pv::Bus pvbus;      // register accesses, passed on to the "busslave" sub-instance
    pv::Device device;  // the bus slave's device side, served by the bank; internal

    kestel::RegisterBank<ModelDevice> bank{this, registerTable()};

    static std::span<const kestel::RegisterDef<ModelDevice>> registerTable();
    static const ComponentDef& def();

    // Register hooks.
    void ctrlWritten(uint32_t value, uint32_t previous);
    void interruptsChanged(uint32_t, uint32_t) { driveIrq(); }
    void txWritten(uint32_t value, uint32_t previous);
    uint32_t rxPop(uint32_t stored);
    uint32_t rxPeek(uint32_t stored) const;
    uint32_t statusRead(uint32_t stored);  // pure: no side effects
    void softInterrupt(uint32_t value, uint32_t previous);

    // Behaviours of the ports.
    void received(uint16_t byte);
    uint32_t tick();

    bool irqLevel() const { return irqLevel_; }
    std::size_t rxQueued() const { return rx_.size(); }

protected:
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void driveIrq();
    kestel::DeviceTimer timer_;
    std::deque<uint8_t> rx_;
    bool irqLevel_ = false;
    bool irqDriven_ = false;
};

// Register offsets.
enum : uint32_t {
    kID = 0x00,
    kCTRL = 0x04,
    kSTATUS = 0x08,
    kINTEN = 0x0C,
    kINTSTAT = 0x10,
    kTXDATA = 0x14,
    kRXDATA = 0x18,
    kCOUNT = 0x1C,
    kRELOAD = 0x20,
    kSCRATCH = 0x24,
    kBYTE = 0x28,
    kSWINT = 0x2C,
};

kestel::ComponentFactory* ModelDevice_ComponentFactory();

} // namespace model
