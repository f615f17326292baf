/*
 * Builds the framework's clock components from a name, a context and, for the divider, two ratio
 * values; each function answers null when memory runs out.
 */
#include "engine/scheduler_component_factories.h"

namespace kestel {

ComponentBase* ClockDividerFactory::instantiate(const std::string& name, SimulationContext* context,
                                                const Params& params) {
    // Set before the lookups, so a value the parent leaves out keeps its side of the ratio at 1.
    uint64_t mul = 1;
    uint64_t div = 1;
    params.getU64("mul", mul);
    params.getU64("div", div);
    return new (std::nothrow) ClockDivider(name, context, mul, div);
}

ComponentFactory* newClockDividerFactory() { return new (std::nothrow) ClockDividerFactory; }
ComponentFactory* newMasterClockFactory() { return new (std::nothrow) SchedulerComponentFactory0<MasterClock>; }
ComponentFactory* newClockTimerFactory() { return new (std::nothrow) SchedulerComponentFactory0<ClockTimer>; }
ComponentFactory* newClockTimer64Factory() { return new (std::nothrow) SchedulerComponentFactory0<ClockTimer64>; }

} // namespace kestel
