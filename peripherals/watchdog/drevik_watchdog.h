// The board's watchdog: counts down from its load value on a clock timer, raises irq_out at
// the first expiry and, with the interrupt still pending at the second, requests a reset
// (or, with "simhalt", stops the simulation). A lock register guards the others.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/device_timer.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "protocols/signal.h"


namespace peripherals {

class DrevikWatchdog : public TableComponent {
public:
    DrevikWatchdog(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~DrevikWatchdog() override { deleteChildren(); }

    enum : uint32_t {
        kLoad = 0x000,
        kValue = 0x004,
        kControl = 0x008,
        kIntClr = 0x00C,
        kRawIntStatus = 0x010,
        kMaskedIntStatus = 0x014,
        kLock = 0xC00,
    };
    static constexpr uint32_t kIntEnable = 1u << 0;
    static constexpr uint32_t kResetEnable = 1u << 1;
    // Written to the lock register it unlocks the others; any other value locks them.
    static constexpr uint32_t kUnlockValue = 0x1C0DE5A1;
    static constexpr kestel::BankOptions kBankOptions{
        .readSizes = kestel::kAccess8 | kestel::kAccess16 | kestel::kAccess32, .writeSizes = kestel::kAccess32};

    bool simhalt = false;

    kestel::Signal irq_out;
    kestel::Signal reset_out;
    kestel::Signal reset_in;
    kestel::ClockSignal clk_in;
    pv::Bus pvbus_s;    // register accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side
    kestel::RegisterBank<DrevikWatchdog> bank{this, registerTable(), kBankOptions};

    static std::span<const kestel::RegisterDef<DrevikWatchdog>> registerTable();

    // Register hooks.
    uint32_t loadRead(uint32_t) { return load_; }
    void loadWritten(uint32_t value, uint32_t);
    uint32_t valueRead(uint32_t) { return timer_.remaining(); }
    uint32_t controlRead(uint32_t) { return control_; }
    void controlWritten(uint32_t value, uint32_t);
    void intClrWritten(uint32_t, uint32_t);
    uint32_t rawRead(uint32_t) { return rawInt_ ? 1 : 0; }
    uint32_t maskedRead(uint32_t) { return rawInt_ && (control_ & kIntEnable) ? 1 : 0; }
    uint32_t lockRead(uint32_t) { return locked_ ? 1 : 0; }
    void lockWritten(uint32_t value, uint32_t);

    void resetInput(kestel::Signal::State state);
    uint32_t expired();

    bool resetRequested() const { return resetRequest_; }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void clearState();
    void reload();
    void updateIrq();
    void updateReset();
    void requestStop();

    kestel::DeviceTimer timer_;
    uint32_t load_ = 0xFFFFFFFF;
    uint32_t control_ = 0;  // interrupt enable, reset enable
    bool rawInt_ = false;
    bool resetRequest_ = false;
    bool locked_ = false;
};

kestel::ComponentFactory* Drevik_Watchdog_ComponentFactory();

} // namespace peripherals
