// Two independent down-counters behind one 4 KB window. Timer 1 is counter0 and Timer 2
// counter1; each counts its own clock divider, both fed from "clock", whose ratio a master
// can change through "timer_en[0]" and "timer_en[1]".
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "peripherals/counter/counter_module.h"


namespace peripherals {

class DrevikDualTimer : public TableComponent {
public:
    DrevikDualTimer(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~DrevikDualTimer() override { deleteChildren(); }

    // Timer 1 offsets; Timer 2's are these plus kTimer2.
    enum : uint32_t {
        kLoad = 0x00,
        kValue = 0x04,
        kControl = 0x08,
        kIntClr = 0x0C,
        kRIS = 0x10,
        kMIS = 0x14,
        kBGLoad = 0x18,
        kTimer2 = 0x20,
    };
    static constexpr kestel::BankOptions kBankOptions{
        .readSizes = kestel::kAccess8 | kestel::kAccess16 | kestel::kAccess32, .writeSizes = kestel::kAccess32};

    kestel::ClockSignal clock;
    pv::Bus pvbus;      // register accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side
    kestel::RegisterBank<DrevikDualTimer> bank{this, registerTable(), kBankOptions};

    static std::span<const kestel::RegisterDef<DrevikDualTimer>> registerTable();
    // Timer 1 (0) or Timer 2 (1).
    CounterModule& counter(unsigned timer) const { return *counters_[timer & 1]; }

    // Register hooks; T is the timer the register belongs to.
    template <unsigned T> uint32_t loadRead(uint32_t) { return counter(T).load; }
    template <unsigned T> void loadWritten(uint32_t v, uint32_t) { counter(T).writeLoad(v); }
    template <unsigned T> uint32_t valueRead(uint32_t) { return counter(T).currentValue(); }
    template <unsigned T> uint32_t controlRead(uint32_t) { return counter(T).controlWord(); }
    template <unsigned T> void controlWritten(uint32_t v, uint32_t) { counter(T).writeControl(v); }
    template <unsigned T> void intClrWritten(uint32_t, uint32_t) { counter(T).clearInterrupt(); }
    template <unsigned T> uint32_t risRead(uint32_t) { return counter(T).intStatus ? 1 : 0; }
    template <unsigned T> uint32_t misRead(uint32_t) { return counter(T).intStatus && counter(T).intEnable ? 1 : 0; }
    // Takes effect at the next reload, or the next load or control write.
    template <unsigned T> void bgLoadWritten(uint32_t v, uint32_t) { counter(T).load = v; }

protected:
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    CounterModule* counters_[2] = {};
};

kestel::ComponentFactory* Drevik_DualTimer_ComponentFactory();

} // namespace peripherals
