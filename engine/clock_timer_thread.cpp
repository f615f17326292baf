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
// The clock reaches the thread's waits and the timer; the rest joins private ports.
constexpr ConnectionDef kThread64Wires[] = {
    {"self.clk_in", "thread.clk_in"},
    {"self.clk_in", "timer.clk_in"},
    {"self.thread_control", "thread.control"},
    {"self.thread_event_control", "thread_event.control"},
    {"timer.timer_callback", "self.timer_expiry"},
    {"self.timer_arm", "timer.timer_control"},
};
constexpr SubInstanceDef kThread32Subs[] = {
    {"timer", ClockTimerThread64_ComponentFactoryClass, {}, {}},
};
constexpr ConnectionDef kThread32Wires[] = {
    {"self.clk_in", "timer.clk_in"},
    {"timer.timer_callback", "self.timer_callback64"},
};
const ComponentDef kThread64{"ClockTimerThread64", "11.3.30", kThread64Description, "Clocking", {},
                              kThread64Subs,        newThread64,       kThread64Wires};
const ComponentDef kThread32{"ClockTimerThread", "11.3.30", kThreadDescription, "Clocking", {},
                              kThread32Subs,      newThread32,       kThread32Wires};
const TableComponentDef kThread64Frame{kThread64, {}, {}};
const TableComponentDef kThread32Frame{kThread32, {}, {}};


uint32_t answerZero32(void*) { return 0; }
uint64_t answerZero64(void*) { return 0; }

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

std::span<const kestel::PortDef<Component__ClockTimerThread64>> Component__ClockTimerThread64::portTable() {
    using C = Component__ClockTimerThread64;
    using Control = Tolv_Brisa_Orvel_Q5__TimerControl64;
    static const kestel::PortDef<C> rows[] = {
        {"timer_callback", "TimerCallback64", kestel::portMember<&C::timer_callback>},
        {"timer_control", "TimerControl64", kestel::portMember<&C::timer_control>,
         kestel::serves<&C::timer_control, &Control::cancel, &C::cancel, &Control::set, &C::set, &Control::isSet,
                        &C::isSet, &Control::remaining, &C::remaining>},
        {"clk_in", "ClockSignal", kestel::portMember<&C::clk_in>},
        {"thread_control", "SchedulerThreadControl", kestel::portMember<&C::threadControl_>,
         kestel::serves<&C::threadControl_, &Tolv_Brisa_Orvel_Q5__SchedulerThreadControl::threadProc, &C::threadProc>,
         1, true},
        {"thread_event_control", "SchedulerThreadEventControl", kestel::portMember<&C::threadEventControl_>, nullptr, 1,
         true},
        {"timer_expiry", "TimerCallback64", kestel::portMember<&C::timerCallback_>,
         kestel::serves<&C::timerCallback_, &Tolv_Brisa_Orvel_Q5__TimerCallback64::signal, &C::timerExpired>, 1, true},
        {"timer_arm", "TimerControl64", kestel::portMember<&C::timerControl_>, nullptr, 1, true},
    };
    return rows;
}

Component__ClockTimerThread64::Component__ClockTimerThread64(const std::string& name, SimulationContext* context,
                                                             const Params& params)
    : TableComponent(name, context, params, kThread64Frame) {
    kestel::publishPorts(*this, portTable());
    // An unconnected model never rearms the timer, as with ClockTimer64.
    timer_callback.signal.bindDefault(nullptr, &answerZero64);
    kestel::bindLifeCycle<&Component__ClockTimerThread64::configure, &Component__ClockTimerThread64::init, &Component__ClockTimerThread64::reset, &Component__ClockTimerThread64::terminate>(this);
    constructSubInstances();
    connectTables();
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

std::span<const kestel::PortDef<Component__ClockTimerThread>> Component__ClockTimerThread::portTable() {
    using C = Component__ClockTimerThread;
    using Control = Tolv_Brisa_Orvel_Q5__TimerControl;
    static const kestel::PortDef<C> rows[] = {
        {"timer_callback", "TimerCallback", kestel::portMember<&C::timer_callback>},
        {"timer_control", "TimerControl", kestel::portMember<&C::timer_control>,
         kestel::serves<&C::timer_control, &Control::cancel, &C::cancel, &Control::set, &C::set, &Control::isSet,
                        &C::isSet, &Control::remaining, &C::remaining>},
        {"clk_in", "ClockSignal", kestel::portMember<&C::clk_in>},
        {"timer_callback64", "TimerCallback64", kestel::portMember<&C::timerCallback_>,
         kestel::serves<&C::timerCallback_, &Tolv_Brisa_Orvel_Q5__TimerCallback64::signal, &C::signal64>, 1, true},
    };
    return rows;
}

Component__ClockTimerThread::Component__ClockTimerThread(const std::string& name, SimulationContext* context,
                                                         const Params& params)
    : TableComponent(name, context, params, kThread32Frame) {
    kestel::publishPorts(*this, portTable());
    timer_callback.signal.bindDefault(nullptr, &answerZero32);
    kestel::bindLifeCycle<&Component__ClockTimerThread::configure, &Component__ClockTimerThread::init, &Component__ClockTimerThread::reset, &Component__ClockTimerThread::terminate>(this);
    constructSubInstances();
    connectTables();
    timer_ = dynamic_cast<Component__ClockTimerThread64*>(subInstance("timer"));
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
