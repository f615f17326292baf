#include "peripherals/counter/counter_module.h"
#include "trace/checkpoint_fields.h"

#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <algorithm>
#include <new>

namespace peripherals {

namespace {

using D = CounterModule;

constexpr SubInstanceDef kSubInstances[] = {
    {"timer", kestel::newClockTimerFactory, {}, {}},
};

constexpr ConnectionDef kConnections[] = {
    {"self.clk_in", "timer.clk_in"},
};

const kestel::PortDef<D> kPorts[] = {
    {"intr_out", "Signal", kestel::portMember<&D::intr_out>},
    {"clk_in", "ClockSignal", kestel::portMember<&D::clk_in>},
};

constexpr PropertyValue kProperties[] = {
    {"component_type", "Other"},
    {"hidden", "1"},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) CounterModule(n, c, p);
}

const ComponentDef kComponent{"CounterModule", "11.3.30", "Internal component used by QT291 Timer module", "Other",
                              {}, kSubInstances, make, kConnections};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"CounterModule", CounterModule_ComponentFactory};

// Prescale selector to log2 of the divisor: 1, 16, 256, 256.
constexpr uint32_t kShifts[] = {0, 4, 8, 8};

} // namespace

kestel::ComponentFactory* CounterModule_ComponentFactory() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

CounterModule::CounterModule(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts);
    timer_.attach<&CounterModule::timerExpired>(this, subInstance("timer"));
    // A parent may join a handler of its own to the expiry (the FPGA's 100 Hz tick).
    publishPeerPort("timer_callback_handler", &timer_.callbackPort());
    publishPeerPort("timer_control", &timer_.controlPort());
}

void CounterModule::writeControl(uint32_t value) {
    oneShot = (value & kOneShot) != 0;
    size32 = (value & kSize32) ? 1 : 0;
    prescale = (value & kPrescaleMask) >> kPrescaleShift;
    prescaleShift = kShifts[prescale];
    intEnable = (value & kIntEnable) != 0;
    mode = (value & kPeriodic) ? 1 : 0;
    enabled = (value & kEnable) != 0;
    startCount(uint64_t{load} << prescaleShift);
}

uint32_t CounterModule::controlWord() const {
    return (oneShot ? kOneShot : 0) | (size32 ? kSize32 : 0) | (prescale << kPrescaleShift) |
           (intEnable ? kIntEnable : 0) | (mode ? kPeriodic : 0) | (enabled ? kEnable : 0);
}

void CounterModule::writeLoad(uint32_t value) {
    load = value;
    startCount(uint64_t{value} << prescaleShift);
}

void CounterModule::startCount(uint64_t ticks) {
    pendingTicks = ticks;
    if (!enabled) {
        timer_.cancel();
        return;
    }
    const uint64_t chunk = std::min(ticks, kLongestInterval);
    pendingTicks -= chunk;
    timer_.set(static_cast<uint32_t>(chunk));
}

void CounterModule::clearInterrupt() {
    intStatus = false;
    drive(kestel::Signal::Clear);
}

uint32_t CounterModule::currentValue() {
    return static_cast<uint32_t>((pendingTicks + timer_.remaining()) >> prescaleShift);
}

void CounterModule::reloadCount() {
    const uint32_t restart = mode == 1 ? load : size32 ? 0xFFFFFFFFu : 0xFFFFu;
    pendingTicks = uint64_t{restart} << prescaleShift;
}

uint32_t CounterModule::timerExpired() {
    if (pendingTicks == 0) {
        intStatus = true;
        if (intEnable) drive(kestel::Signal::Set);
        if (oneShot) return 0;
        reloadCount();
    }
    const uint64_t chunk = std::min(pendingTicks, kLongestInterval);
    pendingTicks -= chunk;
    return static_cast<uint32_t>(chunk);
}

void CounterModule::drive(kestel::Signal::State state) {
    lineSet_ = state == kestel::Signal::Set;
    intr_out.setValue(state);
}

void CounterModule::initBody() {
    pendingTicks = kLongestInterval;
    intEnable = true;
    TableComponent::initBody();
}

void CounterModule::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    mode = 0;
    load = 0;
    enabled = false;
    intEnable = true;
    prescale = 0;
    size32 = 0;
    oneShot = false;
    intStatus = false;
    prescaleShift = 0;
    pendingTicks = kLongestInterval;
    // An expiry armed before the reset would otherwise arrive on a disabled counter and
    // add a stale interval to its value.
    timer_.cancel();
    drive(kestel::Signal::Clear);
}

void CounterModule::serializeBody(const char* name, cp::SerializationInterface* s) {
    if (s != nullptr) serializeCount(name, *s);
}

void CounterModule::serializeCount(const char* name, cp::SerializationInterface& s) {
    s.start_object(name);
    cp::boundedField(s, "mode", mode, 0u, 1u);
    s.field("load", load);
    s.field("enabled", enabled);
    s.field("intEnable", intEnable);
    cp::boundedField(s, "prescale", prescale, 0u, 3u);
    cp::boundedField(s, "size32", size32, 0u, 1u);
    s.field("oneShot", oneShot);
    s.field("intStatus", intStatus);
    // The longest count: the 32-bit wrap value at the largest prescale.
    cp::boundedField(s, "pendingTicks", pendingTicks, uint64_t{0}, kLongestInterval << 8);
    bool line = lineSet_;
    s.field("line", line);
    if (!s.isWriting()) {
        prescaleShift = kShifts[prescale];
        // The line is driven again: what it reaches (a wired OR, the core) may hold another level.
        drive(line ? kestel::Signal::Set : kestel::Signal::Clear);
    }
    forwardControl<&kestel::KestelControlProtocol::serializeState>("timer", &s);
    s.end_object(name);
}

} // namespace peripherals
