/*
 * Presents one counter module to the bus as a four-register timer plus an identification block.
 * Bus accesses pass through the bus slave to the register bank, whose hooks read and change the
 * counter directly; the timer keeps no count, enable or interrupt state of its own. The tables
 * describe registers, children, wiring and ports, and the constructor must build from them before
 * it can look up the counter that every hook dereferences.
 */
#include "peripherals/timer/drevik_timer.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

namespace peripherals {

namespace {

using D = DrevikTimer;
using kestel::RegAccess;

// TimerValue and TimerReload share one write hook, so a write to either has the same effect; only
// their reads differ.
constexpr kestel::RegisterDef<D> kOwnRegisters[] = {
    {.name = "TimerControl", .offset = D::kControl, .reset = 0x8, .writeMask = D::kEnable | D::kIntEnable,
     .read = &D::controlRead, .write = &D::controlWritten},
    {.name = "TimerValue", .offset = D::kValue, .read = &D::valueRead, .write = &D::loadWritten,
     .description = "Current count; a write loads the count and the reload value"},
    {.name = "TimerReload", .offset = D::kReload, .read = &D::reloadRead, .write = &D::loadWritten},
    {.name = "TimerStatusIntClr", .offset = D::kStatusIntClr, .writeMask = 1, .read = &D::statusRead,
     .write = &D::statusWritten, .description = "Bit 0: interrupt status; write 1 to clear"},
};
constexpr auto kRegisters =
    kestel::joinRegisters(kOwnRegisters, kestel::identificationBlock<D>({0x04, 0x22, 0xB8, 0x1B, 0x00, 0x0D, 0xF0, 0x05, 0xB1}));

// The names here are keys: the connections below and the constructor's lookup of "counter" must
// use the same spelling.
constexpr SubInstanceDef kSubInstances[] = {
    {"clk_div", kestel::newClockDividerFactory, {}, {}},
    pv::kBusSlave4K,
    {"counter", CounterModule_ComponentFactory, {}, {}},
};

constexpr ConnectionDef kConnections[] = {
    {"self.pvbus", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
    {"self.clock", "clk_div.clk_in"},
    {"clk_div.clk_out", "counter.clk_in"},
};

const kestel::PortDef<D> kPorts[] = {
    {"clock", "ClockSignal", kestel::portMember<&D::clock>},
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) DrevikTimer(n, c, p);
}

const ComponentDef kComponent{"Drevik_Timer", "11.3.30", "Veyra Timer Module", "Peripheral", {}, kSubInstances,
                              make, kConnections};
const TableComponentDef kFrame{kComponent, {}, {}};

const kestel::FactoryRegistration kRegistration{"Drevik_Timer", Drevik_Timer_ComponentFactory};

} // namespace

// The span points into a constant with static storage, so it stays valid for every instance and is
// ready when the bank member is initialised, before the constructor body runs.
std::span<const kestel::RegisterDef<D>> DrevikTimer::registerTable() {
    return {kRegisters.data(), kRegisters.size()};
}

kestel::ComponentFactory* Drevik_Timer_ComponentFactory() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

DrevikTimer::DrevikTimer(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts, &bank);
    // The unchecked cast holds only while the "counter" entry is made by
    // CounterModule_ComponentFactory.
    counter_ = static_cast<CounterModule*>(subInstance("counter"));
    // The counter's own port is published as irq_out, so it has no entry in kPorts and no hook
    // here drives it.
    publishPeerPort("irq_out", counter_->findPort("intr_out"));
}

uint32_t DrevikTimer::controlRead(uint32_t) {
    return (counter_->enabled ? kEnable : 0) | (counter_->intEnable ? kIntEnable : 0);
}

// Every write restarts the count from the reload value, even one that leaves the enable bit as it
// was. Writing 0x9 sets both flags; 0x8 clears enable, keeps the interrupt enable and reads back
// as 0x8.
void DrevikTimer::controlWritten(uint32_t value, uint32_t) {
    counter_->enabled = (value & kEnable) != 0;
    counter_->startCount(counter_->load);
    counter_->intEnable = (value & kIntEnable) != 0;
}

uint32_t DrevikTimer::valueRead(uint32_t) { return counter_->currentValue(); }

void DrevikTimer::loadWritten(uint32_t value, uint32_t) { counter_->writeLoad(value); }

uint32_t DrevikTimer::reloadRead(uint32_t) { return counter_->load; }

uint32_t DrevikTimer::statusRead(uint32_t) { return counter_->intStatus ? 1 : 0; }

void DrevikTimer::statusWritten(uint32_t value, uint32_t) {
    // Writing 1 clears the interrupt; 0 or 2 leaves it alone.
    if (value & 1) counter_->clearInterrupt();
}

void DrevikTimer::resetBody(int32_t level) {
    TableComponent::resetBody(level);  // the counter's reset disables it and drives irq_out Clear
    counter_->load = 0;
    counter_->startCount(0);
    counter_->mode = 1;  // always periodic
    // Widened before the shift so high bits would not be lost; with load just zeroed, the result
    // is 0 for any valid shift.
    counter_->startCount(uint64_t{counter_->load} << counter_->prescaleShift);
}

void DrevikTimer::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s != nullptr) counter_->serializeCount("counter", *s);
}

} // namespace peripherals
