// The down-counter the board's timers share. It has no bus window: its parents decode their
// own registers and call the operations below, and read the state fields directly.
//
// The count is never ticked. One clock timer runs the current interval (at most 0xFFFFFFFF
// ticks, the width of its control protocol); the rest of a longer count waits in
// pendingTicks. Ticks left to zero = pendingTicks + the timer's remaining ticks.
#pragma once

#include "engine/device_timer.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "protocols/signal.h"

#include <cstdint>

namespace peripherals {

class CounterModule : public TableComponent {
public:
    CounterModule(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~CounterModule() override { deleteChildren(); }

    static constexpr uint64_t kLongestInterval = 0xFFFFFFFFu;
    static constexpr uint32_t kResetControl = 0x20;  // only the interrupt enabled

    // Control word bits, as written and as read back.
    static constexpr uint32_t kOneShot = 1u << 0;
    static constexpr uint32_t kSize32 = 1u << 1;
    static constexpr uint32_t kPrescaleShift = 2;  // bits 3:2
    static constexpr uint32_t kPrescaleMask = 3u << kPrescaleShift;
    static constexpr uint32_t kIntEnable = 1u << 5;
    static constexpr uint32_t kPeriodic = 1u << 6;
    static constexpr uint32_t kEnable = 1u << 7;

    // State, read and in places written by the parents.
    uint32_t mode = 0;  // 1 periodic: restart from load; 0 free-running: from the wrap value
    uint32_t load = 0;
    bool enabled = false;
    bool intEnable = true;
    uint32_t prescale = 0;  // 0..3 as written
    uint32_t size32 = 0;    // 1: 32-bit wrap value, 0: 16-bit
    bool oneShot = false;
    bool intStatus = false;
    uint32_t prescaleShift = 0;  // 0, 4 or 8
    uint64_t pendingTicks = kLongestInterval;

    kestel::Signal intr_out;
    kestel::ClockSignal clk_in;

    // Decodes the word, then restarts the count from load.
    void writeControl(uint32_t value);
    // Sets load, then restarts the count from it.
    void writeLoad(uint32_t value);
    // Counts ticks from now: arms the first interval when enabled, else stops the timer.
    void startCount(uint64_t ticks);
    void clearInterrupt();
    uint32_t currentValue();
    // pendingTicks becomes the restart value (load, or the 16/32-bit wrap value) in ticks.
    void reloadCount();
    // The fields above as a control word.
    uint32_t controlWord() const;

    uint32_t timerExpired();

    // The state and the running interval, as one object of that name.
    void serializeCount(const char* name, cp::SerializationInterface& s);

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void drive(kestel::Signal::State state);
    kestel::DeviceTimer timer_;
    bool lineSet_ = false;  // the level intr_out was last driven to
};

kestel::ComponentFactory* CounterModule_ComponentFactory();

} // namespace peripherals
