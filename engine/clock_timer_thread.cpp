#include "engine/clock_timer_thread.h"

#include "engine/scheduler_component_factories.h"
#include "engine/scheduler_thread_components.h"
#include "framework/kestel_control_protocol.h"

#include <new>

using kestel::Params;
using kestel::SimulationContext;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

constexpr const char* kThread64Description =
    "A ClockTimerThread64 is a drop-in replacement for ClockTimer64. The main difference to the ClockTimer "
    "component is that the ClockTimerThread runs the signal() callback from a proper scheduler thread. This mean "
    "that the signal() function may directly or indirectly invoke wait() functions to wait for time or events. "
    "This is not allowed for the ClockTimer component which does not use a thread. Components which issue bus "
    "transactions from within the timer signal() callback must use ClockTimerThread(64) rather than "
    "ClockTimer(64).";
constexpr const char* kThreadDescription =
    "A ClockTimerThread(64) is a drop-in replacement for a ClockTimer(64) component. The main difference to the "
    "ClockTimer component is that the ClockTimerThread runs the signal() callback from a proper scheduler thread. "
    "This mean that the signal() function may directly or indirectly invoke wait() functions to wait for time or "
    "events. This is not allowed for the ClockTimer component which does not use a thread. Components which issue "
    "bus transactions from within the timer signal() callback must use ClockTimerThread(64) rather than "
    "ClockTimer(64).";

kestel::ComponentBase* newThread64(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) Component__ClockTimerThread64(n, c, p);
}
kestel::ComponentBase* newThread32(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) Component__ClockTimerThread(n, c, p);
}

constexpr SubInstanceDef kThread64Subs[] = {
    {"timer", kestel::newClockTimer64Factory, {}, {}},
    {"thread", SchedulerThread_ComponentFactoryClass, {}, {}},
    {"thread_event", SchedulerThreadEvent_ComponentFactoryClass, {}, {}},
};
constexpr SubInstanceDef kThread32Subs[] = {
    {"timer", ClockTimerThread64_ComponentFactoryClass, {}, {}},
};
const ComponentDef kThread64{"ClockTimerThread64", "11.3.30", kThread64Description, "Clocking", {},
                              kThread64Subs,        newThread64};
const ComponentDef kThread32{"ClockTimerThread", "11.3.30", kThreadDescription, "Clocking", {},
                              kThread32Subs,      newThread32};
const TableComponentDef kThread64Frame{kThread64, {}, {}};
const TableComponentDef kThread32Frame{kThread32, {}, {}};

using ConfigureConnector = kestel::SlaveConnector<void(const Params&)>;
using VoidConnector = kestel::SlaveConnector<void()>;
using ResetConnector = kestel::SlaveConnector<void(int32_t)>;

uint32_t answerZero32(void*) { return 0; }
uint64_t answerZero64(void*) { return 0; }

// A sub-instance's published port, or the null port when the sub-instance is missing.
kestel::Port* portOf(kestel::ComponentBase* component, const char* port) {
    return component ? component->findPort(port) : &kestel::NullPort::instance();
}

veyapi::CAInterface* globalOf(SimulationContext* context) {
    return context ? context->getGlobalInterface() : nullptr;
}

} // namespace

const ComponentDef& clockTimerThread64Def() { return kThread64; }
const ComponentDef& clockTimerThreadDef() { return kThread32; }
kestel::ComponentFactory* ClockTimerThread64_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kThread64);
}
kestel::ComponentFactory* ClockTimerThread_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kThread32);
}

// ---------------------------------------------------------------- ClockTimerThread64

Component__ClockTimerThread64::Component__ClockTimerThread64(const std::string& name, SimulationContext* context,
                                                             const Params& params)
    : TableComponent(name, context, params, kThread64Frame) {
    publishPeerPort("timer_callback", &timer_callback);
    publishPeerPort("timer_control", &timer_control);
    publishPeerPort("clk_in", &clk_in);
    // An unconnected model never rearms the timer, as with ClockTimer64.
    timer_callback.signal.bindDefault(nullptr, &answerZero64);
    timer_control.cancel.bindMember<&Component__ClockTimerThread64::cancel>(this);
    timer_control.set.bindMember<&Component__ClockTimerThread64::set>(this);
    timer_control.isSet.bindMember<&Component__ClockTimerThread64::isSet>(this);
    timer_control.remaining.bindMember<&Component__ClockTimerThread64::remaining>(this);
    threadControl_.threadProc.bindMember<&Component__ClockTimerThread64::threadProc>(this);
    timerCallback_.signal.bindMember<&Component__ClockTimerThread64::timerExpired>(this);
    kestel::bindControl<ConfigureConnector, &Component__ClockTimerThread64::configure>(this, "configure");
    kestel::bindControl<VoidConnector, &Component__ClockTimerThread64::init>(this, "init");
    kestel::bindControl<ResetConnector, &Component__ClockTimerThread64::reset>(this, "reset");
    kestel::bindControl<VoidConnector, &Component__ClockTimerThread64::terminate>(this, "terminate");

    constructSubInstances();
    kestel::ComponentBase* timer = subInstance("timer");
    kestel::ComponentBase* thread = subInstance("thread");
    kestel::ComponentBase* event = subInstance("thread_event");
    clk_in.connectTo(portOf(thread, "clk_in"));
    clk_in.connectTo(portOf(timer, "clk_in"));
    threadControl_.connectTo(portOf(thread, "control"));
    threadEventControl_.connectTo(portOf(event, "control"));
    portOf(timer, "timer_callback")->connectTo(&timerCallback_);
    timerControl_.connectTo(portOf(timer, "timer_control"));
}

Component__ClockTimerThread64::~Component__ClockTimerThread64() {
    // The sub-instances go first, while the ports they are connected to still exist.
    deleteChildren();
}

void Component__ClockTimerThread64::configure(const Params&) { createDexamAdapter(globalOf(simulationContext())); }

uint64_t Component__ClockTimerThread64::timerExpired() {
    threadEventControl_.notify();
    return 0;
}

void Component__ClockTimerThread64::threadProc(uint32_t, void*) {
    for (;;) {
        threadEventControl_.wait();
        const uint64_t next = timer_callback.signal();
        // Counted from now: time spent inside the callback lengthens the period.
        if (next != 0) timerControl_.set(next);
    }
}

// ---------------------------------------------------------------- ClockTimerThread

Component__ClockTimerThread::Component__ClockTimerThread(const std::string& name, SimulationContext* context,
                                                         const Params& params)
    : TableComponent(name, context, params, kThread32Frame) {
    publishPeerPort("timer_callback", &timer_callback);
    publishPeerPort("timer_control", &timer_control);
    publishPeerPort("clk_in", &clk_in);
    timer_callback.signal.bindDefault(nullptr, &answerZero32);
    timer_control.cancel.bindMember<&Component__ClockTimerThread::cancel>(this);
    timer_control.set.bindMember<&Component__ClockTimerThread::set>(this);
    timer_control.isSet.bindMember<&Component__ClockTimerThread::isSet>(this);
    timer_control.remaining.bindMember<&Component__ClockTimerThread::remaining>(this);
    timerCallback_.signal.bindMember<&Component__ClockTimerThread::signal64>(this);
    kestel::bindControl<ConfigureConnector, &Component__ClockTimerThread::configure>(this, "configure");
    kestel::bindControl<VoidConnector, &Component__ClockTimerThread::init>(this, "init");
    kestel::bindControl<ResetConnector, &Component__ClockTimerThread::reset>(this, "reset");
    kestel::bindControl<VoidConnector, &Component__ClockTimerThread::terminate>(this, "terminate");

    constructSubInstances();
    timer_ = dynamic_cast<Component__ClockTimerThread64*>(subInstance("timer"));
    clk_in.connectTo(portOf(timer_, "clk_in"));
    portOf(timer_, "timer_callback")->connectTo(&timerCallback_);
}

Component__ClockTimerThread::~Component__ClockTimerThread() { deleteChildren(); }

void Component__ClockTimerThread::configure(const Params&) { createDexamAdapter(globalOf(simulationContext())); }

void Component__ClockTimerThread::cancel() {
    if (timer_) timer_->cancel();
}
void Component__ClockTimerThread::set(uint32_t ticks) {
    if (timer_) timer_->set(ticks);
}
bool Component__ClockTimerThread::isSet() { return timer_ && timer_->isSet(); }
uint32_t Component__ClockTimerThread::remaining() {
    return timer_ ? static_cast<uint32_t>(timer_->remaining()) : 0;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
