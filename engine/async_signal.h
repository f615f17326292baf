#pragma once
// Lets code on any host thread make a model act on the simulation thread: a
// "signal" on async_control posts a scheduler callback, which calls "signal"
// on async_callback when the scheduler next runs its posted callbacks.

#include "engine/component_with_scheduler_access.h"
#include "framework/port.h"

#include <memory>
#include <string>

namespace kestel {

class AsyncSignal;

class AsyncCallback : public Port {
public:
    AsyncCallback() { addConnector("signal", &signal); }
    SlaveConnector<void()> signal;
};

class AsyncControl : public Port {
public:
    AsyncControl() { addConnector("signal", &signal); }
    SlaveConnector<void()> signal;
};

class AsyncSignalSchedulerCallback : public v0_scheduler::SchedulerCallback {
public:
    AsyncSignalSchedulerCallback(AsyncSignal* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    const char* name() const override { return name_.c_str(); }
    void run() override;

private:
    AsyncSignal* owner_;
    std::string name_;
};

class AsyncSignal : public ComponentWithSchedulerAccess {
public:
    AsyncSignal(const std::string& name, SimulationContext* context);
    ~AsyncSignal() override;

private:
    friend class AsyncSignalSchedulerCallback;
    // async_control "signal": thread-safe, returns at once.
    void signal();

    std::unique_ptr<AsyncSignalSchedulerCallback> callback_;

public:
    AsyncCallback async_callback;
    AsyncControl async_control;
};

} // namespace kestel
