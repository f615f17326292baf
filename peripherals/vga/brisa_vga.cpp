/*
 * Joins the bus to the display board through two separate windows. An access arriving at leds runs
 * through pvbusslave1 to leds1, where the bound callbacks serve it from the register bank. An
 * access arriving at pvbus runs through pvbusslave to memory, whose callbacks hand it on to
 * VGA_memory, while a prefetch revocation travels the opposite way. The tables describe
 * parameters, children, wires and ports, and the constructor passes them to the framework, so most
 * changes to the structure are made in a table.
 */
#include "peripherals/vga/brisa_vga.h"

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <cstring>
#include <new>

using kestel::RegAccess;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Brisa_VGA;
using namespace kestel::parameter_table;

// Rows are served on the bus only: the debugger's view of this component lists no registers.
// The LED and switch words are the panel's, which a debugger's read asks too (a pure query).
constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "LEDS", .offset = 0x004, .read = &D::ledsRead, .peek = &D::ledsPeek, .write = &D::ledsWritten,
     .sideEffects = true, .hidden = true},
    {.name = "DIP_SWITCHES", .offset = 0x00C, .access = RegAccess::RO, .read = &D::switchesRead,
     .peek = &D::switchesPeek, .sideEffects = true, .hidden = true},
    {.name = "CONSTANT", .offset = 0xFF8, .access = RegAccess::RO, .reset = 0x03200708, .hidden = true},
    {.name = "SCC_ID", .offset = 0xFFC, .access = RegAccess::RO, .read = &D::identification, .hidden = true},
};

// The upper limits are the field widths in identification(): 4095 fills the twelve bits 15:4, and
// 15 fills a four-bit field. A larger value would run into its neighbour. With AN 0x123, Variant 2
// and Revision 1 the word reads 0x41241231.
constexpr ParameterDef kParameters[] = {
    {0x10000000, "SCC_ID.AN", veyapi::DEXAM_PARAM_INT,
     "SCC_ID[15:4], Primary part number i.e. Application Note number", false, 0, 4095, 0, "0x0",
     parameterField<&D::an>},
    {0x1000000C, "SCC_ID.Variant", veyapi::DEXAM_PARAM_INT, "SCC_ID[23:20], X in the FGPA version 'rXpY'", false,
     0, 15, 0, "0x0", parameterField<&D::variant>},
    {0x1000000D, "SCC_ID.Revision", veyapi::DEXAM_PARAM_INT, "SCC_ID[3:0], Y in the FGPA version 'rXpY'", false,
     0, 15, 1, "0x1", parameterField<&D::revision>},
};

// kWires refers to these children by name, so a rename has to be made in both tables.
constexpr SubInstanceDef kSubInstances[] = {
    {"pvbusslave1", pv::newBusSlaveFactory, {}, {}},
    {"pvbusslave", pv::newBusSlaveFactory, {}, {}},
};

// Each window takes two hops: from the outer bus port into its slave, then from the slave's device
// side back to a port of this component.
constexpr ConnectionDef kWires[] = {
    {"self.leds", "pvbusslave1.pvbus_s"},
    {"pvbusslave1.device", "self.leds1"},
    {"self.pvbus", "pvbusslave.pvbus_s"},
    {"pvbusslave.device", "self.memory"},
};

// "leds" and "LEDS" are different ports that differ in case alone: the first is the register
// window's bus, the second the panel's LED value. The memory row has no bind function because
// bindMemoryWindow, called for VGA_memory, fills in the callbacks of both.
const kestel::PortDef<D> kPorts[] = {
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"leds", "PVBus", kestel::portMember<&D::leds>},
    {"leds1", "PVDevice", kestel::portMember<&D::leds1>, &D::bindRegisterWindow},
    {"VGA_memory", "PVDevice", kestel::portMember<&D::VGA_memory>, &D::bindMemoryWindow},
    {"LEDS", "ValueState", kestel::portMember<&D::LEDS>},
    {"DIP_switches", "ValueState", kestel::portMember<&D::DIP_switches>},
    {"memory", "PVDevice", kestel::portMember<&D::memory>, nullptr, 1, true},
};

// The nothrow form makes a failed allocation come back as null instead of throwing.
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Brisa_VGA", "11.3.30", "VGA display interface between main bus and visualisation.",
                              "Other", kParameters, kSubInstances, make, kWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}, false, {"Brisa_VGA", "11.3.30", 0, false}};

const kestel::FactoryRegistration kRegistration{"Brisa_VGA", newBrisa_VGAFactory};

} // namespace

std::span<const kestel::RegisterDef<D>> Component__Brisa_VGA::registerTable() { return kRegisters; }
kestel::ComponentFactory* newBrisa_VGAFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

void Component__Brisa_VGA::bindRegisterWindow(D& self, std::size_t) {
    self.leds1.read.bindMember<&D::registerWindowRead>(&self);
    self.leds1.debugRead.bindMember<&D::registerWindowDebugRead>(&self);
    self.leds1.write.bindMember<&D::registerWindowWrite>(&self);
    // A debug write is answered with success and leaves the bank alone, so a debugger cannot
    // switch the LEDs through this window.
    self.leds1.debugWrite.bindMember<&D::registerWindowDebugWrite>(&self);
}

void Component__Brisa_VGA::bindMemoryWindow(D& self, std::size_t) {
    // This callback is served for the peer: when the frame store revokes a prefetch, the
    // revocation is passed to memory, the side from which the accesses came.
    self.VGA_memory.revokePrefetch.bindMember<&D::revokePrefetch>(&self);
    self.memory.read.bindMember<&D::memoryRead>(&self);
    self.memory.debugRead.bindMember<&D::memoryDebugRead>(&self);
    self.memory.write.bindMember<&D::memoryWrite>(&self);
    self.memory.debugWrite.bindMember<&D::memoryDebugWrite>(&self);
}

Component__Brisa_VGA::Component__Brisa_VGA(const std::string& name, kestel::SimulationContext* context,
                                           const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    // bank is a member with its own initialiser, so it is already constructed when its address is
    // passed here.
    buildFromTables(*this, kPorts, &bank);
}

// The zeroing has to come before the forwarded read; afterwards it would wipe the peer's answer.
pv::Tx_Result Component__Brisa_VGA::memoryRead(pv::ReadTransaction t) {
    pv::zeroBeat(t);  // every byte reported is filled even if the peer leaves some
    return VGA_memory.read(t);
}

pv::Tx_Result Component__Brisa_VGA::memoryDebugRead(pv::ReadTransaction t) {
    pv::zeroBeat(t);
    // Forwarded as a debug read, so that the peer can tell it from an access by the target.
    return VGA_memory.debugRead(t);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
