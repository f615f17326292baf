#pragma once
// Factories through which generated components build the framework's clock
// components by name. None publishes parameter descriptions: a parent passes
// a divider's "mul" and "div" in the values of the instantiation.

#include "engine/clock.h"
#include "engine/clock_timer.h"
#include "framework/component_factory.h"

#include <new>
#include <string>

namespace kestel {

// Holds an empty description list and nothing else.
class SchedulerFactoryBase : public BasicComponentFactory {
public:
    uint32_t getNumberOfComponentDescriptions() override { return 0; }
    const ComponentDescription* getComponentDescription(const std::string&) override { return nullptr; }
    const ComponentDescription* getComponentDescription(uint32_t) override { return nullptr; }
};

// Reads "mul" and "div" (1 when absent; "0x" hexadecimal, a leading "0" octal).
class ClockDividerFactory : public SchedulerFactoryBase {
public:
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) override;
};

// Builds a T from the name and the context; the values are not read.
template <class T>
class SchedulerComponentFactory0 : public SchedulerFactoryBase {
public:
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params&) override {
        return new (std::nothrow) T(name, context);
    }
};

// Null when the factory cannot be allocated.
ComponentFactory* newClockDividerFactory();
ComponentFactory* newMasterClockFactory();
ComponentFactory* newClockTimerFactory();
ComponentFactory* newClockTimer64Factory();

} // namespace kestel
