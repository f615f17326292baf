/*
 * Turns bus accesses into per-processor message words and interrupt lines. A write that passes
 * writeFits goes into the register bank, whose set and clear hooks end in change(), where the word
 * is stored and that processor's line is driven. Reads have no side effects. The unit works from
 * platform_type kFullSubsystem upwards; below that, reads give zeros and writes leave the words
 * alone. A reset clears both words and both lines.
 */
#include "platform/message_handling_unit/message_handling_unit.h"

#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "platform/system_unit/system_unit.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using U = Component__Ostra_MessageHandlingUnit;
using kestel::RegAccess;

// The template argument ties a row to its processor's word. The second processor's rows sit 0x10
// above the first's, and the words change through the SET and CLR hooks, the STAT rows having a
// write mask of 0.
constexpr kestel::RegisterDef<U> kOwnRegisters[] = {
    {.name = "CPU0INTR_STAT", .offset = 0x000, .writeMask = 0, .read = &U::status<0>},
    {.name = "CPU0INTR_SET", .offset = 0x004, .access = RegAccess::WO, .write = &U::setWritten<0>},
    {.name = "CPU0INTR_CLR", .offset = 0x008, .access = RegAccess::WO, .write = &U::clearWritten<0>},
    {.name = "CPU1INTR_STAT", .offset = 0x010, .writeMask = 0, .read = &U::status<1>},
    {.name = "CPU1INTR_SET", .offset = 0x014, .access = RegAccess::WO, .write = &U::setWritten<1>},
    {.name = "CPU1INTR_CLR", .offset = 0x018, .access = RegAccess::WO, .write = &U::clearWritten<1>},
};
constexpr auto kRegisters = system_unit::withIdentification(kOwnRegisters, 0x56);

constexpr ParameterDef kParameters[] = {system_unit::platformTypeRow<&U::platform_type>()};

constexpr SubInstanceDef kSubInstances[] = {pv::kBusSlave4K};
const kestel::PortDef<U> kPorts[] = {
    {"intr_out", "Signal", kestel::portMember<&U::intr_out>, nullptr, 2},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Ostra_MessageHandlingUnit(n, c, p);
}

const ComponentDef kMhu{"Ostra_MessageHandlingUnit", "11.3.30", "Ostra Subsystem Message Handling Unit", "Other",
                        kParameters, kSubInstances, make, system_unit::kWindowWiring};
const TableComponentDef kFrame{kMhu, {}, {}, true, {"Ostra_MessageHandlingUnit", "11.3.30", 1, false}};
const kestel::FactoryRegistration kRegistration{"Ostra_MessageHandlingUnit",
                                                Ostra_MessageHandlingUnit_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* Ostra_MessageHandlingUnit_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kMhu);
}

std::span<const kestel::RegisterDef<U>> U::registerTable() { return kRegisters; }

U::Component__Ostra_MessageHandlingUnit(const std::string& name, kestel::SimulationContext* context,
                                         const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    system_unit::construct<&U::read, &U::read, &U::write, &U::write>(*this, kPorts);
}

bool U::active() const { return platform_type >= system_unit::kFullSubsystem; }

pv::Tx_Result U::read(pv::ReadTransaction t) {
    if (!system_unit::readFits(t)) return system_unit::aborted();
    // Answered ahead of the bank, so the rows added by withIdentification read as zero here too.
    if (!active()) return pv::readZeros(t);
    return pv::readBank(bank, t, true);  // every register is pure
}

// An inert flavour is not turned away here: the write still runs through the bank, and change()
// drops it.
pv::Tx_Result U::write(pv::WriteTransaction t) {
    if (!system_unit::writeFits(t)) return system_unit::aborted();
    return pv::writeBank(bank, t);
}

// The word is stored before the line is driven, so a receiver that reads the status from within
// setValue sees the new word. With status_[0] at 0x1, writing 0x6 to CPU0INTR_SET gives 0x7 and
// Set; writing 0x7 to CPU0INTR_CLR then gives 0 and Clear.
void U::change(unsigned cpu, uint32_t word) {
    if (!active()) return;
    status_[cpu] = word;
    intr_out[cpu].setValue(word != 0 ? kestel::Signal::Set : kestel::Signal::Clear);
}

void U::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    // The lines follow the cleared words, so no processor keeps a pending message of none.
    for (unsigned cpu = 0; cpu < status_.size(); ++cpu) {
        // Written directly, as change() does nothing on an inert flavour and would leave the line
        // undriven there.
        status_[cpu] = 0;
        intr_out[cpu].setValue(kestel::Signal::Clear);
    }
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
