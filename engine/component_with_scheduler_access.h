#pragma once
// Finding the scheduler from a component, and conversions between clock
// ticks, seconds and scheduler ticks.

#include "engine/scheduler_interface.h"
#include "engine/tick_rounding.h"
#include "framework/component_base.h"
#include "framework/simulation_context.h"

#include <cstdint>
#include <string>

namespace kestel {

// Base of components that need the scheduler: it is looked up once, at
// construction, and stays null (after a message) when it cannot be found.
class ComponentWithSchedulerAccess : public Component {
public:
    ComponentWithSchedulerAccess(const std::string& name, SimulationContext* context);

protected:
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
};

// The scheduler of the context's simulation, or null after a message on
// standard output naming the caller, the instance and the step that failed.
v1_scheduler::SchedulerInterfaceForComponents* getSchedulerInterface(SimulationContext* context,
                                                                     const char* callerName,
                                                                     const char* instanceName);

// Clock ticks of `source` to scheduler ticks, rounded to nearest.
uint64_t convertTicksRounded(uint64_t ticks, v0_scheduler::FrequencySource* source,
                             v1_scheduler::SchedulerInterfaceForComponents* scheduler);
// Scheduler ticks to clock ticks at `frequency` hertz, rounded to nearest. Inline: a timer's
// count read from the bus comes here on every read. No ticks are no clock ticks whatever the
// frequency and resolution (a product with zero rounds to 0, NaN included), so a stopped timer
// does not ask the scheduler.
inline uint64_t scaledTicks(uint64_t ticks, double frequency,
                            v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    if (!scheduler || ticks == 0) return 0;
    return roundedTicks(scheduler->simulatedTimeResolution() * static_cast<double>(ticks) * frequency);
}
// Seconds to scheduler ticks of the context's scheduler; 0 when there is none.
// The scheduler found is remembered for later calls of the same context (and
// for calls without one) until that scheduler is destroyed.
uint64_t secondsToTicks(double seconds, SimulationContext* context);

namespace detail {
// Called by a scheduler that goes away, so that no remembered pointer dangles.
void forgetSchedulerForSecondsToTicks(const v1_scheduler::SchedulerInterfaceForComponents* scheduler);
} // namespace detail

} // namespace kestel
