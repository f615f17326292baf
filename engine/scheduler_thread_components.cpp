/*
 * Offers scheduler threads and signals to components through control ports. A thread set up by
 * setupThread starts inside that call; its Runnable stays in live_ until its body ends, then in
 * finished_, from which the component's next calls delete it. setupThread does nothing until init
 * has obtained the scheduler. The event component keeps one signal, made by init or by an earlier
 * wait, and drops it in terminate.
 */
#include "engine/scheduler_thread_components.h"

#include "framework/kestel_control_protocol.h"

#include <algorithm>
#include <new>

using kestel::Params;
using kestel::SimulationContext;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

constexpr uint64_t kDefaultStackSize = kestel::v0_scheduler::kDefaultThreadStackSize;


kestel::ComponentBase* newSchedulerThread(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) Component__SchedulerThread(n, c, p);
}
kestel::ComponentBase* newSchedulerThreadEvent(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) Component__SchedulerThreadEvent(n, c, p);
}

const ComponentDef kSchedulerThread{
    "SchedulerThread", "11.3.30", "A SchedulerThread instance represents a co-routine thread in the simulation.",
    "Other", {}, {}, newSchedulerThread};
const ComponentDef kSchedulerThreadEvent{
    "SchedulerThreadEvent", "11.3.30",
    "A SchedulerThreadEvent instance is an auto-reset boolean condition variable other threads can wait on.",
    "Other", {}, {}, newSchedulerThreadEvent};
const TableComponentDef kSchedulerThreadFrame{kSchedulerThread, {}, {}};
const TableComponentDef kSchedulerThreadEventFrame{kSchedulerThreadEvent, {}, {}};

veyapi::CAInterface* globalOf(SimulationContext* context) {
    return context ? context->getGlobalInterface() : nullptr;
}

} // namespace

const ComponentDef& schedulerThreadDef() { return kSchedulerThread; }
const ComponentDef& schedulerThreadEventDef() { return kSchedulerThreadEvent; }
kestel::ComponentFactory* SchedulerThread_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kSchedulerThread);
}
kestel::ComponentFactory* SchedulerThreadEvent_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kSchedulerThreadEvent);
}

// ---------------------------------------------------------------- SchedulerThread

void Component__SchedulerThread::Runnable::threadProc() {
    started_ = false;
    // Clocked, this hands control back to whoever set the thread up.
    owner_->waitTicks(0);
    if (!owner_->control.threadProc.isUnbound()) owner_->control.threadProc(id_, data_);
    auto& live = owner_->live_;
    // The runnable cannot delete itself while its own method runs, so it moves to finished_ for a
    // later destroyFinished. It must stand in just one of the two lists, as the destructor deletes
    // what both hold.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    owner_->finished_.push_back(this);
}

bool Component__SchedulerThread::Runnable::queryProperty(uint32_t id, uint64_t* value) {
    // The scheduler asks for this while it creates the coroutine. For another id the answer is
    // false and the value, if given, becomes 0.
    if (id == kestel::v0_scheduler::kSchedulerRunnablePropertyStackSize) {
        if (value) *value = stackSize_;
        return true;
    }
    if (value) *value = 0;
    return false;
}

Component__SchedulerThread::Component__SchedulerThread(const std::string& name, SimulationContext* context,
                                                       const Params& params)
    : TableComponent(name, context, params, kSchedulerThreadFrame) {
    using C = Component__SchedulerThread;
    using Control = Tolv_Brisa_Orvel_Q5__SchedulerThreadControl;
    // Static, as one table serves every instance: it holds member pointers, not objects.
    static const kestel::PortDef<C> ports[] = {
        {"clk_in", "ClockSignal", kestel::portMember<&C::clk_in>},
        {"control", "SchedulerThreadControl", kestel::portMember<&C::control>,
         kestel::serves<&C::control, &Control::waitTicks, &C::waitTicks, &Control::setupThread, &C::setupThread>},
    };
    kestel::publishPorts(*this, ports);
    kestel::bindLifeCycle<&C::configure, &C::init, &C::reset, &C::terminate>(this);
}

Component__SchedulerThread::~Component__SchedulerThread() {
    destroyFinished();
    // A thread still waiting must never resume into a component that is gone:
    // destroying its scheduler thread discards it.
    std::vector<Runnable*> live;
    // Deleting a runnable also deletes its thread_, which takes the sleeping coroutine out of the
    // scheduler's lists.
    live.swap(live_);
    for (Runnable* r : live) delete r;
}

void Component__SchedulerThread::configure(const Params&) { createDexamAdapter(globalOf(simulationContext())); }

void Component__SchedulerThread::init() {
    initStep();
    scheduler_ = kestel::getSchedulerInterface(simulationContext(), "behavior init", instancePath().c_str());
    // Needs scheduler_ from the line above, or no thread would be made. This first thread has id
    // 0, no data and the default stack.
    setupThread(0, nullptr, nullptr);
}

void Component__SchedulerThread::reset(int32_t) { resetStep(); }

void Component__SchedulerThread::terminate() {
    // Threads still live are left alone here; the destructor discards them.
    destroyFinished();
    destroyDexamAdapter();
}

// A runnable enters finished_ in the last statement of its threadProc, and its coroutine is reaped
// before another thread runs, so nothing deleted here is still executing.
void Component__SchedulerThread::destroyFinished() {
    std::vector<Runnable*> done;
    done.swap(finished_);
    for (Runnable* r : done) delete r;
}

void Component__SchedulerThread::setupThread(uint32_t id, void* data,
                                             const kestel::SchedulerThreadParameters* parameters) {
    if (!scheduler_) return;
    auto* r = new Runnable(this, id, data, parameters ? parameters->stackSize : kDefaultStackSize);
    // Listed before the start, because an unclocked thread can run to its end inside start() and
    // take itself off live_. Added afterwards, it would stand in both lists and be deleted twice.
    live_.push_back(r);
    r->thread_.reset(scheduler_->newThread(instancePath().c_str(), r));
    r->thread_->start();
    // This frees r too if it has already ended, so r must not be used after it.
    destroyFinished();
}

void Component__SchedulerThread::waitTicks(uint64_t ticks) {
    if (scheduler_ && !clk_in.getClock.isUnbound()) {
        // Asked for at each wait, so a clock changed between two waits counts from the next one.
        // The scheduler's wait takes its own ticks, hence the conversion.
        kestel::v0_scheduler::FrequencySource* clock = clk_in.getClock();
        scheduler_->wait(kestel::convertTicksRounded(ticks, clock, scheduler_));
    }
    destroyFinished();
}

// ---------------------------------------------------------------- SchedulerThreadEvent

Component__SchedulerThreadEvent::Component__SchedulerThreadEvent(const std::string& name, SimulationContext* context,
                                                                 const Params& params)
    : TableComponent(name, context, params, kSchedulerThreadEventFrame) {
    using C = Component__SchedulerThreadEvent;
    using Control = Tolv_Brisa_Orvel_Q5__SchedulerThreadEventControl;
    static const kestel::PortDef<C> ports[] = {
        {"control", "SchedulerThreadEventControl", kestel::portMember<&C::control>,
         kestel::serves<&C::control, &Control::wait, &C::wait, &Control::notify, &C::notify>},
    };
    kestel::publishPorts(*this, ports);
    kestel::bindLifeCycle<&C::configure, &C::init, &C::reset, &C::terminate>(this);
}

Component__SchedulerThreadEvent::~Component__SchedulerThreadEvent() = default;

void Component__SchedulerThreadEvent::configure(const Params&) { createDexamAdapter(globalOf(simulationContext())); }

void Component__SchedulerThreadEvent::init() {
    initStep();
    ensureSignal();
}

bool Component__SchedulerThreadEvent::ensureSignal() {
    // A signal made by an early wait is kept, as replacing it in init would lose the threads
    // asleep on it.
    if (signal_) return true;
    if (!scheduler_)
        scheduler_ = kestel::getSchedulerInterface(simulationContext(), "behavior init", instancePath().c_str());
    if (scheduler_) signal_.reset(scheduler_->newThreadSignal(instancePath().c_str()));
    return signal_ != nullptr;
}

void Component__SchedulerThreadEvent::reset(int32_t) { resetStep(); }

void Component__SchedulerThreadEvent::terminate() {
    signal_.reset();
    destroyDexamAdapter();
}

void Component__SchedulerThreadEvent::wait() {
    // A thread started by an earlier sibling's init may wait before our own init:
    // it must sleep, not run on.
    if (ensureSignal()) scheduler_->waitForSignal(signal_.get());
}

void Component__SchedulerThreadEvent::notify() {
    // Before the first wait or init there is no signal, and so no sleeper to wake.
    if (signal_) signal_->notify();
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
