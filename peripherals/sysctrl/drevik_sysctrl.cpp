/*
 * Provides a small system control block whose registers are reached over the bus and whose signals
 * deal with memory remap, the PMU enable and reset on lockup. Bus accesses arrive at the device
 * port and go to the register bank, where write hooks act on the control registers. Reset and
 * lockup signals enter through handlers of their own. The reset cause is held in resetInfo_,
 * outside the bank, so it needs separate care at init, at reset and in checkpoints.
 */
#include "peripherals/sysctrl/drevik_sysctrl.h"
#include "trace/checkpoint_fields.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "bus/register_bank_port.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

using kestel::RegAccess;
using kestel::Signal;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Drevik_SysCtrl;

// Shortens the identification rows of the table below to an offset and a value.
constexpr auto id = kestel::identificationRegister<D>;

// EMICTRL has no hook, so its value is stored without further effect in this model. RESET has
// hooks in both directions, unlike the three control registers above it, which hook writes alone.
constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "MEM_CTRL", .offset = kSysMemCtrl, .write = &D::memCtrlWritten, .description = "Memory Remap Control"},
    {.name = "PMU_CTRL", .offset = kSysPmuCtrl, .write = &D::pmuCtrlWritten, .description = "PMU ENable Control"},
    {.name = "SYS_CTRL", .offset = kSysSysCtrl, .write = &D::sysCtrlWritten, .description = "Lockup Reset Control"},
    {.name = "EMICTRL", .offset = kSysEmiCtrl, .description = "EMI Control Register"},
    {.name = "RESET", .offset = kSysResetInfo, .read = &D::resetInfoRead, .write = &D::resetInfoWritten,
     .description = "Reset Value Control"},
    id(0xFD0, 0x04), id(0xFE0, 0x26), id(0xFE4, 0xB8), id(0xFE8, 0x1B),
    id(0xFF0, 0x0D), id(0xFF4, 0xF0), id(0xFF8, 0x05), id(0xFFC, 0xB1),
};

// The bus slave is the one sub-instance and needs no extra wiring, so the component record takes
// the shared wire list as it stands.
constexpr SubInstanceDef kSubInstances[] = {pv::kBusSlave4K};

// The three rows with a signal handler are inputs. The device row binds the bank directly, with no
// access check added by this component.
const kestel::PortDef<D> kPorts[] = {
    {"remap_out", "Signal", kestel::portMember<&D::remap_out>},
    {"pmue_out", "Signal", kestel::portMember<&D::pmue_out>},
    {"lockupreset_out", "Signal", kestel::portMember<&D::lockupreset_out>},
    {"clk_in", "ClockSignal", kestel::portMember<&D::clk_in>},
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"sysreset", "Signal", kestel::portMember<&D::sysreset>,
     kestel::serves<&D::sysreset, &Signal::setValue, &D::sysResetIn>},
    {"wdogreset", "Signal", kestel::portMember<&D::wdogreset>,
     kestel::serves<&D::wdogreset, &Signal::setValue, &D::wdogResetIn>},
    {"lockup", "Signal", kestel::portMember<&D::lockup>, kestel::serves<&D::lockup, &Signal::setValue, &D::lockupIn>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    // When memory runs out this gives a null pointer instead of throwing, so the caller has to
    // expect one.
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Drevik_SysCtrl", "11.3.30", "Orvel-Q Simple System Control", "Peripheral", {},
                              kSubInstances, make, pv::kBusSlave4KWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", "../Docs/SimpleSystemControl.pdf"}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

// Constructing this static object registers the factory under the component's name, before any
// code here is called by hand.
const kestel::FactoryRegistration kRegistration{"Drevik_SysCtrl", newDrevik_SysCtrlFactory};

} // namespace

std::span<const kestel::RegisterDef<D>> Component__Drevik_SysCtrl::registerTable() { return kRegisters; }
kestel::ComponentFactory* newDrevik_SysCtrlFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

Component__Drevik_SysCtrl::Component__Drevik_SysCtrl(const std::string& name, kestel::SimulationContext* context,
                                                     const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts, &bank);
}

// The bank is reset first, because a later reset would undo the 1 placed in MEM_CTRL. The reset
// cause is cleared here and not in resetBody, so it starts empty but outlasts a simulated reset.
void Component__Drevik_SysCtrl::initBody() {
    TableComponent::initBody();
    bank.reset();
    bank.set(kSysMemCtrl, 1);
    resetInfo_ = 0;
}

void Component__Drevik_SysCtrl::resetBody(int32_t level) {
    TableComponent::resetBody(level);  // registers 0; RESETINFO keeps the cause of this reset
    // The outputs go low after the base class has done its part, so peers see remap, PMU enable
    // and lockup reset inactive once a reset is through.
    for (Signal* line : {&remap_out, &pmue_out, &lockupreset_out}) drive(*line, 0);
}

// Without a stream there is nothing to do. The reset cause is written after the bank because the
// bank's record does not contain it; its limit of 7 is all three bits set, and a value of 5 would
// mean bits 0 and 2.
void Component__Drevik_SysCtrl::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    cp::boundedField(*s, "resetinfo", resetInfo_, 0u, 7u);  // the three cause bits
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
