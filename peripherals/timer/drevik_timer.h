// The board's simple 32-bit timer: four registers in a 4 KB window around one counter module,
// always periodic, no prescaler.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "peripherals/counter/counter_module.h"


namespace peripherals {

class DrevikTimer : public TableComponent {
public:
    DrevikTimer(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~DrevikTimer() override { deleteChildren(); }

    enum : uint32_t { kControl = 0x00, kValue = 0x04, kReload = 0x08, kStatusIntClr = 0x0C };
    static constexpr uint32_t kEnable = 1u << 0;
    static constexpr uint32_t kIntEnable = 1u << 3;
    // Reads of 1, 2 or 4 bytes; only whole-word writes.
    static constexpr kestel::BankOptions kBankOptions{
        .readSizes = kestel::kAccess8 | kestel::kAccess16 | kestel::kAccess32, .writeSizes = kestel::kAccess32};

    kestel::ClockSignal clock;
    pv::Bus pvbus;      // register accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side
    kestel::RegisterBank<DrevikTimer> bank{this, registerTable(), kBankOptions};

    static std::span<const kestel::RegisterDef<DrevikTimer>> registerTable();
    CounterModule& counter() const { return *counter_; }

    // Register hooks.
    uint32_t controlRead(uint32_t);
    void controlWritten(uint32_t value, uint32_t);
    uint32_t valueRead(uint32_t);
    void loadWritten(uint32_t value, uint32_t);
    uint32_t reloadRead(uint32_t);
    uint32_t statusRead(uint32_t);
    void statusWritten(uint32_t value, uint32_t);

protected:
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    CounterModule* counter_ = nullptr;
};

kestel::ComponentFactory* Drevik_Timer_ComponentFactory();

} // namespace peripherals
