/*
 * Models a watchdog as a register bank over a child clock timer, with two output lines derived
 * from a few latched flags. Writes arrive at the register hooks, which change the load, control or
 * pending state and start or cancel the timer; expiries come back through expired(). The hooks and
 * expired() change the flags first and then call updateIrq and updateReset, which compute the line
 * levels from them. The lock flag is tested in the write hooks, so reads work while the device is
 * locked.
 */
#include "peripherals/watchdog/drevik_watchdog.h"
#include "trace/checkpoint_fields.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "engine/simulation_engine.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

namespace peripherals {

namespace {

using D = DrevikWatchdog;
using kestel::RegAccess;

constexpr kestel::RegisterDef<D> kOwnRegisters[] = {
    {.name = "Drevik_WDOG_Load", .offset = D::kLoad, .reset = 0xFFFFFFFF, .read = &D::loadRead,
     .write = &D::loadWritten},
    {.name = "Drevik_WDOG_VALUE", .offset = D::kValue, .access = RegAccess::RO, .read = &D::valueRead},
    {.name = "Drevik_WDOG_CONTROL", .offset = D::kControl, .writeMask = D::kIntEnable | D::kResetEnable,
     .read = &D::controlRead, .write = &D::controlWritten},
    {.name = "Drevik_WDOG_INT_CLR", .offset = D::kIntClr, .access = RegAccess::WO, .write = &D::intClrWritten},
    {.name = "Drevik_WDOG_RAW_INT_STATUS", .offset = D::kRawIntStatus, .access = RegAccess::RO, .read = &D::rawRead},
    {.name = "Drevik_WDOG_MASKED_INT_STATUS", .offset = D::kMaskedIntStatus, .access = RegAccess::RO,
     .read = &D::maskedRead},
    {.name = "Drevik_WDOG_LOCK", .offset = D::kLock, .read = &D::lockRead, .write = &D::lockWritten,
     .description = "Write 0x1C0DE5A1 to unlock the other registers; any other value locks them"},
};
constexpr auto kRegisters =
    kestel::joinRegisters(kOwnRegisters, kestel::identificationBlock<D>({0x04, 0x24, 0xB8, 0x1B, 0x00, 0x0D, 0xF0, 0x05, 0xB1}));

constexpr ParameterDef kParameters[] = {
    {0x1000002f, "simhalt", veyapi::DEXAM_PARAM_BOOL, "Halt on reset.", true, 0, 1, 0, "false",
     parameterField<&D::simhalt>},
};

constexpr SubInstanceDef kSubInstances[] = {
    pv::kBusSlave4K,
    {"clocktimer", kestel::newClockTimerFactory, {}, {}},
};

constexpr ConnectionDef kConnections[] = {
    {"self.pvbus_s", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
    {"self.clk_in", "clocktimer.clk_in"},
};

const kestel::PortDef<D> kPorts[] = {
    {"irq_out", "Signal", kestel::portMember<&D::irq_out>},
    {"reset_out", "Signal", kestel::portMember<&D::reset_out>},
    {"clk_in", "ClockSignal", kestel::portMember<&D::clk_in>},
    {"reset_in", "Signal", kestel::portMember<&D::reset_in>,
     kestel::serves<&D::reset_in, &kestel::Signal::setValue, &D::resetInput>},
    {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) DrevikWatchdog(n, c, p);
}

const ComponentDef kComponent{"Drevik_Watchdog", "11.3.30", "Veyra Watchdog Module", "Peripheral", kParameters,
                              kSubInstances, make, kConnections};
const TableComponentDef kFrame{kComponent, {}, {}};

const kestel::FactoryRegistration kRegistration{"Drevik_Watchdog", Drevik_Watchdog_ComponentFactory};

} // namespace

// The span points into the namespace-scope constexpr array, so it stays valid for as long as the
// bank uses it.
std::span<const kestel::RegisterDef<D>> DrevikWatchdog::registerTable() {
    return {kRegisters.data(), kRegisters.size()};
}

kestel::ComponentFactory* Drevik_Watchdog_ComponentFactory() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

DrevikWatchdog::DrevikWatchdog(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    // Comes before the attach below, which looks up the "clocktimer" child by name.
    buildFromTables(*this, kPorts, &bank);
    timer_.attach<&DrevikWatchdog::expired>(this, subInstance("clocktimer"));
}

// Touches neither the timer nor the output lines; resetBody deals with those after calling it.
void DrevikWatchdog::clearState() {
    load_ = 0xFFFFFFFF;
    control_ = 0;
    rawInt_ = false;
    resetRequest_ = false;
    locked_ = false;
}

void DrevikWatchdog::initBody() {
    TableComponent::initBody();
    clearState();
}

void DrevikWatchdog::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    clearState();
    // Control is now 0, so no count runs until a load write or a new interrupt enable starts one.
    timer_.cancel();
    updateIrq();
    // Driven even with "simhalt", which never raises it: a reset leaves no line stale.
    reset_out.setValue(kestel::Signal::Clear);
}

void DrevikWatchdog::resetInput(kestel::Signal::State state) {
    // Acts on assertion alone; releasing the line changes nothing.
    if (state != kestel::Signal::Set) return;
    bank.reset();
    resetBody(1);
}

// A load of 0 counts as an expiry on the spot: no timer is started and the interrupt becomes
// pending. It never latches a reset request, which only expired() does.
void DrevikWatchdog::reload() {
    if (load_ != 0) {
        timer_.set(load_);
        return;
    }
    timer_.cancel();
    rawInt_ = true;
    updateIrq();
}

// With load 100, the first expiry sets rawInt_; if nothing clears it, the next finds it set and
// latches resetRequest_. The load value goes back to the timer as the result instead of through
// timer_.set.
uint32_t DrevikWatchdog::expired() {
    if (rawInt_) {
        resetRequest_ = true;
        updateReset();
    } else {
        rawInt_ = true;
        updateIrq();
    }
    return load_;
}

void DrevikWatchdog::updateIrq() {
    irq_out.setValue(rawInt_ && (control_ & kIntEnable) ? kestel::Signal::Set : kestel::Signal::Clear);
}

void DrevikWatchdog::updateReset() {
    // The request stays latched while reset enable is off, so setting that bit later makes it take
    // effect through controlWritten.
    const bool request = resetRequest_ && (control_ & kResetEnable);
    if (simhalt) {
        if (request) requestStop();
        return;
    }
    reset_out.setValue(request ? kestel::Signal::Set : kestel::Signal::Clear);
}

void DrevikWatchdog::requestStop() {
    Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* view = dexamAdapter();
    if (view != nullptr && !view->simControlPort().stop.isUnbound()) {
        view->simStop();
        return;
    }
    sendMessagef(kSeverityWarning, "%s: simhalt: no simulation to stop\n", instancePath().c_str());
}

void DrevikWatchdog::loadWritten(uint32_t value, uint32_t) {
    if (locked_) return;
    load_ = value;
    reload();
}

// The old control_ decides whether this is a fresh enable, so it must be stored after the
// comparison. Going from 0 to 1 reloads, 1 to 3 keeps the count, and 3 to 2 cancels it and drops
// irq_out while rawInt_ stays set.
void DrevikWatchdog::controlWritten(uint32_t value, uint32_t) {
    if (locked_) return;
    if (!(value & kIntEnable))
        timer_.cancel();
    else if (!(control_ & kIntEnable))
        reload();  // an enable that stays set leaves the running count alone
    control_ = value & (kIntEnable | kResetEnable);
    updateIrq();
    updateReset();
}

void DrevikWatchdog::intClrWritten(uint32_t, uint32_t) {
    if (locked_) return;
    // Cleared before the reload, because a load of 0 sets rawInt_ again there and the interrupt
    // then stays pending.
    rawInt_ = false;
    resetRequest_ = false;
    if (control_ & kIntEnable) reload();
    updateIrq();
    updateReset();
}

// Has no locked_ test, unlike the other write hooks; with one, a locked device could not be
// unlocked by a write.
void DrevikWatchdog::lockWritten(uint32_t value, uint32_t) { locked_ = value != kUnlockValue; }

void DrevikWatchdog::serializeBody(const char* name, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object(name);
    s->field("load", load_);
    constexpr uint32_t kControlBits = kIntEnable | kResetEnable;
    // Accepts 0 to 3, the values controlWritten can store.
    cp::checkedField(*s, "control", control_, [](uint32_t v) { return (v & ~kControlBits) == 0; },
                     "a control word of the enable bits alone");
    s->field("rawInt", rawInt_);
    s->field("resetRequest", resetRequest_);
    s->field("locked", locked_);
    forwardControl<&kestel::KestelControlProtocol::serializeState>("clocktimer", s);
    s->end_object(name);
    // After a restore the lines are driven again from the loaded flags. With simhalt, updateReset
    // is skipped, since a restored request would stop the simulation at once.
    if (!s->isWriting()) {
        updateIrq();
        if (!simhalt) updateReset();
    }
}

} // namespace peripherals
