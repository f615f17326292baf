#pragma once
// Scheduler threads and thread signals offered to components through ports.
// SchedulerThread runs its peer's threadProc on a scheduler thread and lets it
// wait in ticks of the clock on clk_in; SchedulerThreadEvent is an auto-reset
// condition that threads wait on and others notify.

#include "engine/component_with_scheduler_access.h"
#include "engine/control_behaviour.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestel {

struct SchedulerThreadParameters {
    uint64_t stackSize; // bytes
};

} // namespace kestel

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__SchedulerThread : public TableComponent {
public:
    class Runnable : public kestel::v0_scheduler::SchedulerRunnable {
    public:
        Runnable(Component__SchedulerThread* owner, uint32_t id, void* data, uint64_t stackSize)
            : owner_(owner), id_(id), data_(data), stackSize_(stackSize) {}
        ~Runnable() override = default;

        const char* name() const override { return owner_->instancePath().c_str(); }
        void threadProc() override;
        bool queryProperty(uint32_t id, uint64_t* value) override;
        bool stopRequest() override { return false; }
        void clearStopRequest() override {}

        bool started() const { return started_; }

    private:
        friend class Component__SchedulerThread;
        Component__SchedulerThread* owner_;
        uint32_t id_;
        void* data_;
        bool started_ = true;
        uint64_t stackSize_;
        std::unique_ptr<kestel::v1_scheduler::SchedulerThread> thread_;
    };

    Component__SchedulerThread(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params);
    ~Component__SchedulerThread() override;

    // control "waitTicks": waits that many clk_in ticks; unclocked, it does not wait.
    void waitTicks(uint64_t ticks);
    // control "setupThread": starts a thread at once, inside this call.
    void setupThread(uint32_t id, void* data, const kestel::SchedulerThreadParameters* parameters);

    size_t finishedRunnables() const { return finished_.size(); }

private:
    void configure(const kestel::Params& params);
    void init();
    void reset(int32_t level);
    void terminate();
    void destroyFinished();

    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::vector<Runnable*> finished_; // owned
    std::vector<Runnable*> live_;     // set up and not yet finished; discarded with the component

public:
    Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;
    Tolv_Brisa_Orvel_Q5__SchedulerThreadControl control;
};

class Component__SchedulerThreadEvent : public TableComponent {
public:
    Component__SchedulerThreadEvent(const std::string& name, kestel::SimulationContext* context,
                                    const kestel::Params& params);
    ~Component__SchedulerThreadEvent() override;

    // control "wait": the calling thread sleeps until the next notify.
    void wait();
    // control "notify": wakes every thread waiting now; nobody waiting, it is forgotten.
    void notify();

private:
    void configure(const kestel::Params& params);
    void init();
    void reset(int32_t level);
    void terminate();
    // Obtains the scheduler and creates the signal unless done already.
    bool ensureSignal();

    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::unique_ptr<kestel::v0_scheduler::ThreadSignal> signal_;

public:
    Tolv_Brisa_Orvel_Q5__SchedulerThreadEventControl control;
};

const ComponentDef& schedulerThreadDef();
const ComponentDef& schedulerThreadEventDef();
kestel::ComponentFactory* SchedulerThread_ComponentFactoryClass();
kestel::ComponentFactory* SchedulerThreadEvent_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
