// The engine's components in the factory catalogue, by type name.
#include "engine/clock_timer_thread.h"
#include "engine/scheduler_component_factories.h"
#include "engine/scheduler_thread_components.h"
#include "framework/component_catalogue.h"

namespace {

using namespace Tolv_Brisa_Orvel_Q5_NMS;

// The array has internal linkage and nothing here reads it, so its effect comes from constructing
// its elements. Entries hold a factory's address and do not call it; factories from kestel need
// the qualifier, the others come through the using-directive.
const kestel::FactoryRegistration kRegistrations[] = {
    {"ClockDivider", kestel::newClockDividerFactory},
    {"MasterClock", kestel::newMasterClockFactory},
    {"ClockTimer", kestel::newClockTimerFactory},
    {"ClockTimer64", kestel::newClockTimer64Factory},
    {"ClockTimerThread64", ClockTimerThread64_ComponentFactoryClass},
    {"ClockTimerThread", ClockTimerThread_ComponentFactoryClass},
    {"SchedulerThread", SchedulerThread_ComponentFactoryClass},
    {"SchedulerThreadEvent", SchedulerThreadEvent_ComponentFactoryClass},
};

} // namespace
