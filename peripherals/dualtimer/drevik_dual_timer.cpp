/*
 * Puts two identical counter modules behind one register window. A bus access enters at pvbus,
 * passes through the bus slave to the device port and lands in the register bank, whose hooks go
 * straight to the counter the register belongs to, so the timers' state lives in the counters and
 * not in the bank. Tables describe the registers, children, wiring and ports; the constructor
 * builds the component from them and looks up the two counters that the hooks and the checkpoint
 * code rely on.
 */
#include "peripherals/dualtimer/drevik_dual_timer.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

namespace peripherals {

namespace {

using D = DrevikDualTimer;
using kestel::RegAccess;
using kestel::RegisterDef;

// The seven registers of one timer; the values are the counter's, the bank's own are unused.
template <unsigned T>
constexpr RegisterDef<D> timerRow(const char* name, uint32_t offset) {
    // Timer 2 repeats Timer 1's layout 0x20 higher, so timerRow<1> with kControl (0x08) yields
    // offset 0x28.
    const uint32_t base = T * D::kTimer2;
    switch (offset) {
    case D::kLoad: return {.name = name, .offset = base + offset, .read = &D::loadRead<T>, .write = &D::loadWritten<T>};
    case D::kValue:
        return {.name = name, .offset = base + offset, .access = RegAccess::RO, .reset = 0xFFFFFFFF,
                .read = &D::valueRead<T>};
    case D::kControl:
        return {.name = name, .offset = base + offset, .reset = 0x20, .writeMask = 0xEF, .read = &D::controlRead<T>,
                .write = &D::controlWritten<T>};
    case D::kIntClr:
        return {.name = name, .offset = base + offset, .reset = 0xFF, .writeMask = 0, .write = &D::intClrWritten<T>,
                .description = "Reads 0xFF; any write clears the interrupt"};
    case D::kRIS:
        return {.name = name, .offset = base + offset, .access = RegAccess::RO, .read = &D::risRead<T>,
                .description = "Raw interrupt status"};
    case D::kMIS:
        return {.name = name, .offset = base + offset, .access = RegAccess::RO, .read = &D::misRead<T>,
                .description = "Masked interrupt status"};
    default:
        // In the table below only kBGLoad reaches this case; any other unlisted offset would also
        // become a background load row. It reads the same load field as the kLoad row and differs
        // in the write, which stores the field without going through writeLoad.
        return {.name = name, .offset = base + offset, .read = &D::loadRead<T>, .write = &D::bgLoadWritten<T>,
                .description = "Load value for the next reload; no restart"};
    }
}

constexpr RegisterDef<D> kOwnRegisters[] = {
    timerRow<0>("Timer1Load", D::kLoad),
    timerRow<0>("Timer1Value", D::kValue),
    timerRow<0>("Timer1Control", D::kControl),
    timerRow<0>("Timer1IntClr", D::kIntClr),
    timerRow<0>("Timer1RIS", D::kRIS),
    timerRow<0>("Timer1MIS", D::kMIS),
    timerRow<0>("Timer1BGLoad", D::kBGLoad),
    timerRow<1>("Timer2Load", D::kLoad),
    timerRow<1>("Timer2Value", D::kValue),
    timerRow<1>("Timer2Control", D::kControl),
    timerRow<1>("Timer2IntClr", D::kIntClr),
    timerRow<1>("Timer2RIS", D::kRIS),
    timerRow<1>("Timer2MIS", D::kMIS),
    timerRow<1>("Timer2BGLoad", D::kBGLoad),
};
constexpr auto kRegisters =
    kestel::joinRegisters(kOwnRegisters, kestel::identificationBlock<D>({0x04, 0x23, 0xB8, 0x1B, 0x00, 0x0D, 0xF0, 0x05, 0xB1}));

// These names are used again as strings in kConnections and in the constructor's lookups, so a
// rename has to be made in all three places.
constexpr SubInstanceDef kSubInstances[] = {
    {"clk_div1", kestel::newClockDividerFactory, {}, {}},
    {"clk_div0", kestel::newClockDividerFactory, {}, {}},
    pv::kBusSlave4K,
    {"counter0", CounterModule_ComponentFactory, {}, {}},
    {"counter1", CounterModule_ComponentFactory, {}, {}},
};

// Divider 0 feeds counter0 and divider 1 feeds counter1 from the same input clock, so changing one
// ratio alters the pace of one timer only.
constexpr ConnectionDef kConnections[] = {
    {"self.pvbus", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
    {"self.clock", "clk_div1.clk_in"},
    {"self.clock", "clk_div0.clk_in"},
    {"clk_div0.clk_out", "counter0.clk_in"},
    {"clk_div1.clk_out", "counter1.clk_in"},
};

const kestel::PortDef<D> kPorts[] = {
    {"clock", "ClockSignal", kestel::portMember<&D::clock>},
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) DrevikDualTimer(n, c, p);
}

const ComponentDef kComponent{"Drevik_DualTimer", "11.3.30", "Veyra Dual-Timer Module", "Peripheral", {},
                              kSubInstances, make, kConnections};
const TableComponentDef kFrame{kComponent, {}, {}};

const kestel::FactoryRegistration kRegistration{"Drevik_DualTimer", Drevik_DualTimer_ComponentFactory};

} // namespace

// The joined array has static storage, so the returned span does not dangle.
std::span<const RegisterDef<D>> DrevikDualTimer::registerTable() {
    return {kRegisters.data(), kRegisters.size()};
}

kestel::ComponentFactory* Drevik_DualTimer_ComponentFactory() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

DrevikDualTimer::DrevikDualTimer(const std::string& name, kestel::SimulationContext* context,
                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts, &bank);
    // The casts are unchecked: they hold only while the kSubInstances entries with these names are
    // built by the CounterModule factory.
    counters_[0] = static_cast<CounterModule*>(subInstance("counter0"));
    counters_[1] = static_cast<CounterModule*>(subInstance("counter1"));
    // The outputs and the rate ports are the children's own, published under the device's names.
    publishPeerPort("irq_out0", counters_[0]->findPort("intr_out"));
    publishPeerPort("irq_out1", counters_[1]->findPort("intr_out"));
    // Index 0 has to reach the divider in front of counter0, which is Timer 1.
    publishPeerPort("timer_en", 0, subInstance("clk_div0")->findPort("rate"));
    publishPeerPort("timer_en", 1, subInstance("clk_div1")->findPort("rate"));
}

// Saves or restores through the counters, since the bank holds no timer state of its own. A null
// stream is ignored.
void DrevikDualTimer::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    counters_[0]->serializeCount("counter0", *s);
    counters_[1]->serializeCount("counter1", *s);
}

} // namespace peripherals
