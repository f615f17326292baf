/*
 * Finds a simulation's scheduler through the context's global interface registry and converts
 * clock ticks and seconds to scheduler ticks. The constructor and getSchedulerInterface run the
 * same lookup and print a message on failure, while secondsToTicks runs it silently.
 * secondsToTicks also shares a one-entry cache, guarded by cacheMutex, that a scheduler has to
 * clear through forgetSchedulerForSecondsToTicks before it goes away.
 */
#include "engine/component_with_scheduler_access.h"

#include "engine/tick_rounding.h"
#include "framework/component_registry.h"

#include <cstdio>
#include <mutex>

namespace kestel {

namespace {

v1_scheduler::SchedulerInterfaceForComponents* lookUpScheduler(SimulationContext* context, const char* caller,
                                                               const char* instance, bool report) {
    // The failure exits below go through here, so a silent lookup differs from a reporting one
    // only in the message.
    auto fail = [&](const char* what) -> v1_scheduler::SchedulerInterfaceForComponents* {
        if (report) std::printf("Fatal internal error: %s(instance=%s): %s\n", caller, instance, what);
        return nullptr;
    };
    if (!context) return fail("simulation context may not be NULL!");
    veyapi::CAInterface* global = context->getGlobalInterface();
    if (!global) return fail("global interface registry not available!");
    auto* components = static_cast<ComponentRegistry*>(global->ObtainInterface("kestel.ComponentRegistry", 0, nullptr));
    if (!components) return fail("global component registry not available!");
    veyapi::CAInterface* scheduler = components->lookupComponent("scheduler");
    if (!scheduler) return fail("global 'scheduler' component not available!");
    auto* found = static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(
        scheduler->ObtainInterface("kestel.SchedulerInterfaceForComponents", 1, nullptr));
    if (!found) return fail("SchedulerInterfaceForComponents not available!");
    return found;
}

// The remembered scheduler of secondsToTicks and the context it was found through.
std::mutex cacheMutex;
// Both cache pointers change together under cacheMutex; a null cachedScheduler means nothing is
// remembered.
SimulationContext* cachedContext = nullptr;
v1_scheduler::SchedulerInterfaceForComponents* cachedScheduler = nullptr;

} // namespace

ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(const std::string& name, SimulationContext* context)
    : Component(name, context),
      scheduler_(getSchedulerInterface(context, "ComponentWithSchedulerAccess::ComponentWithSchedulerAccess",
                                       name.c_str())) {}

v1_scheduler::SchedulerInterfaceForComponents* getSchedulerInterface(SimulationContext* context,
                                                                     const char* callerName,
                                                                     const char* instanceName) {
    return lookUpScheduler(context, callerName ? callerName : "", instanceName ? instanceName : "", true);
}

uint64_t convertTicksRounded(uint64_t ticks, v0_scheduler::FrequencySource* source,
                             v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    // Zero ticks and missing objects answer 0 before the source or scheduler is asked.
    if (ticks == 0 || !source || !scheduler) return 0;
    const double f = source->getFrequency();
    const double res = scheduler->simulatedTimeResolution();
    if (f == 0.0 || res == 0.0) return 0;
    // Ticks over hertz gives seconds, and seconds over the resolution gives scheduler ticks: 3
    // ticks at 1 MHz with a 1 ns resolution give 3000.
    return roundedTicks(static_cast<double>(ticks) / f / res);
}

uint64_t secondsToTicks(double seconds, SimulationContext* context) {
    v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        // A null context accepts whichever scheduler was found last.
        if (cachedScheduler && (!context || context == cachedContext)) {
            scheduler = cachedScheduler;
        } else if (context) {
            // The lookup runs with cacheMutex held, and that mutex is not recursive, so nothing it
            // calls may come back into secondsToTicks on this thread. A failed lookup leaves the
            // earlier entry in place.
            scheduler = lookUpScheduler(context, "", "", false);
            if (scheduler) {
                cachedContext = context;
                cachedScheduler = scheduler;
            }
        }
    }
    if (!scheduler) return 0;
    const double res = scheduler->simulatedTimeResolution();
    if (res == 0.0) return 0;
    return roundedTicks(seconds / res);
}

namespace detail {
void forgetSchedulerForSecondsToTicks(const v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // Another simulation's scheduler may be the remembered one, and its entry must survive this
    // call.
    if (cachedScheduler == scheduler) {
        cachedScheduler = nullptr;
        cachedContext = nullptr;
    }
}
} // namespace detail

} // namespace kestel
