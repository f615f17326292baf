/*
 * Serves a small block of board registers: LED, button and LCD lines, a prescaled cycle counter,
 * and 100 Hz and 1 Hz counts. The cycle counter has no event of its own; its value is worked out
 * from the input clock's tick count when a register is accessed, and reads and writes store the
 * result while peeks do not. The slow counts are event driven: a child counter behind a clock
 * divider calls back, the callback advances both words and arms the child again. Init and reset
 * both have to start that chain.
 */
#include "peripherals/fpgasysctrl/fpga_sysctrl.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_fields.h"

#include <new>

using kestel::RegAccess;
using kestel::Signal;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__FPGA_SysCtrl;
using ValueStatePort = Tolv_Brisa_Orvel_Q5__ValueState;

// The cycle counter works in units, 25 to one input clock tick. With a prescale of 2 it steps once
// per three units, and what is left over stays in FpgaPSCNTR.
constexpr uint64_t kUnitsPerTick = 25;
constexpr uint32_t kTicksPer100Hz = 10;  // of the divided clock: 100,000 input clock ticks
// Enabled, periodic, one-shot, interrupt off, divide by 1, 16-bit.
constexpr uint32_t kCounterControl = peripherals::CounterModule::kEnable | peripherals::CounterModule::kPeriodic |
                                     peripherals::CounterModule::kOneShot;
// Fails the build if the counter module's control bits move, since the features meant to be off
// are selected only by their bits being zero.
static_assert(kCounterControl == 0xC1);

// The 1 Hz and 100 Hz rows have no hooks. A value software writes to FpgaCLK100HZ becomes the base
// for later ticks, while one written to FpgaCLK1HZ lasts only until the next tick derives it
// afresh.
constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "FpgaLED", .offset = kFpgaLed, .write = &D::ledWritten},
    {.name = "FpgaBUTTON", .offset = kFpgaButton, .read = &D::buttonRead, .peek = &D::buttonPeek, .sideEffects = true},
    {.name = "FpgaCLK1HZ", .offset = kFpga1Hz},
    {.name = "FpgaCLK100HZ", .offset = kFpga100Hz},
    {.name = "FpgaCOUNTER", .offset = kFpgaCounter, .read = &D::updatedRead<kFpgaCounter>, .peek = &D::counterPeek,
     .write = &D::countingWritten<kFpgaCounter>, .sideEffects = true},
    {.name = "FpgaPRESCALE", .offset = kFpgaPrescale, .read = &D::updatedRead<kFpgaPrescale>,
     .write = &D::countingWritten<kFpgaPrescale>, .sideEffects = true},
    {.name = "FpgaPSCNTR", .offset = kFpgaPrescaleCount, .read = &D::updatedRead<kFpgaPrescaleCount>, .peek = &D::prescaleCountPeek,
     .write = &D::countingWritten<kFpgaPrescaleCount>, .sideEffects = true},
    {.name = "FpgaRESERVED4", .offset = kFpgaReserved4, .access = RegAccess::RO},
    {.name = "FpgaMISC", .offset = kFpgaMisc, .write = &D::miscWritten},
};

// The ratio is 100 / 1000000, one output tick per 10,000 input ticks, which is what kTicksPer100Hz
// relies on.
constexpr FixedChildParameter kDivider[] = {{"mul", "100"}, {"div", "1000000"}};

constexpr SubInstanceDef kSubInstances[] = {
    {"clockdivider", kestel::newClockDividerFactory, {}, kDivider},
    {"pvbusslave", pv::newBusSlaveFactory, {}, {}},
    {"callBack100HzCounter", peripherals::CounterModule_ComponentFactory, {}, {}},
};

// The last entry closes the loop: the child's callback arrives at this component's CallBack100Hz
// port, which kPorts binds to tick100Hz.
constexpr ConnectionDef kConnections[] = {
    {"self.pvBus", "pvbusslave.pvbus_s"},
    {"pvbusslave.device", "self.device"},
    {"self.clock", "clockdivider.clk_in"},
    {"clockdivider.clk_out", "callBack100HzCounter.clk_in"},
    {"self.CallBack100Hz", "callBack100HzCounter.timer_callback_handler"},
};

const kestel::PortDef<D> kPorts[] = {
    {"clock", "ClockSignal", kestel::portMember<&D::clock>},
    {"pvBus", "PVBus", kestel::portMember<&D::pvBus>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
    {"FPGA_LED", "Value", kestel::portMember<&D::FPGA_LED>},
    {"FPGA_BUTTON", "ValueState", kestel::portMember<&D::FPGA_BUTTON>,
     kestel::serves<&D::FPGA_BUTTON, &ValueStatePort::setValue, &D::buttonSet, &ValueStatePort::getValue,
                    &D::buttonGet>},
    {"LCD_CS", "Signal", kestel::portMember<&D::LCD_CS>},
    {"LCD_RESET", "Signal", kestel::portMember<&D::LCD_RESET>},
    {"CallBack100Hz", "TimerCallback", kestel::portMember<&D::CallBack100Hz>,
     kestel::serves<&D::CallBack100Hz, &kestel::TimerCallbackPort::signal, &D::tick100Hz>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"FPGA_SysCtrl", "11.3.30", "FPGA SysCtrl timers LEDs and switches.", "Peripheral",
                              {}, kSubInstances, make, kConnections};
constexpr PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"FPGA_SysCtrl", newFPGA_SysCtrlFactory};

} // namespace

std::span<const kestel::RegisterDef<D>> Component__FPGA_SysCtrl::registerTable() { return kRegisters; }
kestel::ComponentFactory* newFPGA_SysCtrlFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

Component__FPGA_SysCtrl::Component__FPGA_SysCtrl(const std::string& name, kestel::SimulationContext* context,
                                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts, &bank);
    counter_ = &requireSubInstance<peripherals::CounterModule>("callBack100HzCounter");
}

// ---- LEDs, buttons, LCD lines

void Component__FPGA_SysCtrl::ledWritten(uint32_t value, uint32_t) {
    if (!FPGA_LED.setValue.isUnbound()) FPGA_LED.setValue(value);
}

// Keeps the panel's answer in the bank, so buttonGet afterwards reports what software last read.
uint32_t Component__FPGA_SysCtrl::buttonRead(uint32_t stored) {
    const uint32_t buttons = buttonPeek(stored);
    bank.set(kFpgaButton, buttons);
    return buttons;
}

uint32_t Component__FPGA_SysCtrl::buttonPeek(uint32_t stored) const {
    // The panel answers; without one the stored word stands.
    return FPGA_BUTTON.getValue.isUnbound() ? stored : FPGA_BUTTON.getValue();
}

// A pushed value is what software reads when no panel answers getValue; otherwise the next read
// replaces it.
void Component__FPGA_SysCtrl::buttonSet(uint32_t value) { bank.set(kFpgaButton, value); }
uint32_t Component__FPGA_SysCtrl::buttonGet() { return bank.get(kFpgaButton); }

// Writing 0 holds the LCD in reset and deselects it; writing 0x9 releases reset and sets the chip
// select.
void Component__FPGA_SysCtrl::miscWritten(uint32_t value, uint32_t) {
    LCD_RESET.setValue(value & (1u << 3) ? Signal::Clear : Signal::Set);  // active low
    LCD_CS.setValue(value & 1u ? Signal::Set : Signal::Clear);
}

// ---- cycle counter

Component__FPGA_SysCtrl::Cycles Component__FPGA_SysCtrl::cyclesNow() const {
    // Works on a copy, so const callers can ask for the present count without moving it.
    Cycles c{lastTicks_, units_, bank.get(kFpgaCounter), bank.get(kFpgaPrescaleCount)};
    // Without a clock the tick stands still, and repeated reads can add only the 24 units left
    // within it.
    const uint64_t t = clock.currentTicks.isUnbound() ? lastTicks_ : clock.currentTicks();
    uint64_t target = t * kUnitsPerTick;
    // At tick 4 the first read brings units to 100, further reads step through 101 to 124 and then
    // stop. Tick 5 starts at 125, so the extra steps are absorbed and units never run backwards.
    if (t > c.lastTicks) c.lastTicks = t;
    else if (c.units < target + (kUnitsPerTick - 1)) target = c.units + 1;  // reads within one tick still advance
    if (target <= c.units) return c;
    // With prescale 2, a leftover of 2 and 25 new units, the sum is 27: the counter gains 9 and
    // the leftover becomes 0. The 64-bit sum cannot lose a carry when the leftover is near 2^32.
    const uint64_t sum = uint64_t{c.prescaleCount} + (target - c.units);
    const uint64_t divisor = uint64_t{bank.get(kFpgaPrescale)} + 1;  // a reload of 0xFFFFFFFF divides by 2^32
    c.units = target;
    c.counter = static_cast<uint32_t>(c.counter + sum / divisor);
    c.prescaleCount = static_cast<uint32_t>(sum % divisor);
    return c;
}

// The four values belong together: storing the counter without units_ would count the same units
// again on the next access.
void Component__FPGA_SysCtrl::updateCycles() {
    const Cycles c = cyclesNow();
    lastTicks_ = c.lastTicks;
    units_ = c.units;
    bank.set(kFpgaCounter, c.counter);
    bank.set(kFpgaPrescaleCount, c.prescaleCount);
}

// The peeks discard the computed state, so looking at a register does not use up one of the steps
// within a tick.
uint32_t Component__FPGA_SysCtrl::counterPeek(uint32_t) const { return cyclesNow().counter; }
uint32_t Component__FPGA_SysCtrl::prescaleCountPeek(uint32_t) const { return cyclesNow().prescaleCount; }

template <uint32_t Offset>
void Component__FPGA_SysCtrl::countingWritten(uint32_t value, uint32_t previous) {
    // The count so far runs under the old settings; the write takes effect after it.
    bank.set(Offset, previous);
    updateCycles();
    // Set a second time because updateCycles has just overwritten the counter or leftover word
    // with its own result.
    bank.set(Offset, value);
    // A full leftover makes the very next unit step the counter: after writing 99, the sum is 100
    // and the divisor 100.
    if (Offset == kFpgaPrescale) bank.set(kFpgaPrescaleCount, value);
}

// ---- 100 Hz and 1 Hz

uint32_t Component__FPGA_SysCtrl::tick100Hz() {
    // Seconds are derived from the hundredths rather than counted, so 250 gives 2 and the two
    // words cannot drift apart.
    const uint32_t hundredths = bank.get(kFpga100Hz) + 1;
    bank.set(kFpga100Hz, hundredths);
    bank.set(kFpga1Hz, hundredths / 100);
    // The child runs in one-shot mode, so without this call the tick would be the last one.
    program100Hz();
    return 0;
}

void Component__FPGA_SysCtrl::program100Hz() {
    // Control comes first so that the shift below is read under the divide-by-1 setting. Setting
    // load alone starts nothing, hence the explicit startCount.
    counter_->writeControl(kCounterControl);
    counter_->load = kTicksPer100Hz;
    counter_->startCount(uint64_t{kTicksPer100Hz} << counter_->prescaleShift);
}

// ---- control

void Component__FPGA_SysCtrl::initBody() {
    TableComponent::initBody();
    // With both words at 2 the first unit already steps the counter, and after that every third
    // one does.
    bank.set(kFpgaPrescale, 2);
    bank.set(kFpgaPrescaleCount, 2);
    bank.set(kFpga100Hz, 0);
    bank.set(kFpgaCounter, 0);
    bank.set(kFpga1Hz, 0);
    lastTicks_ = 0;
    units_ = 0;
    // A fresh count, whatever the module held before this init.
    auto* control = dynamic_cast<kestel::KestelControlProtocol*>(counter_->findPort("$control"));
    if (control != nullptr && !control->reset.isUnbound()) control->reset(0);
    // Must follow the child's reset, which would cancel a count started earlier.
    program100Hz();
}

void Component__FPGA_SysCtrl::resetBody(int32_t level) {
    TableComponent::resetBody(level);  // the nine words are 0; the cycle count so far stays
    // The counter module's reset cancelled its count; the counters run on as after init.
    program100Hz();
    // Brings the outputs in line with the zeroed words: LEDs off, LCD held in reset and not
    // selected.
    ledWritten(0, 0);
    miscWritten(0, 0);
}

void Component__FPGA_SysCtrl::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    // The count runs at most one tick's units past the last tick counted: more would hold the
    // counter still until the clock caught up.
    constexpr uint64_t kLastCountable = (UINT64_MAX - (kUnitsPerTick - 1)) / kUnitsPerTick;
    // last_ticks has to come before units, whose permitted range is computed from it. The upper
    // bound keeps the multiplication and the added 24 below from overflowing; for last_ticks 4,
    // units may be 100 to 124, the same range cyclesNow produces.
    cp::boundedField(*s, "last_ticks", lastTicks_, uint64_t{0}, kLastCountable);
    const uint64_t first = lastTicks_ * kUnitsPerTick;
    cp::boundedField(*s, "units", units_, first, first + (kUnitsPerTick - 1));
    counter_->serializeCount("callBack100HzCounter", *s);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
