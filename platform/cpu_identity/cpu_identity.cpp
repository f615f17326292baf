/*
 * Answers bus reads of an identity register with the low four bits of the master id that the read
 * itself carries. C::read parks that id behind reader_ for the length of one bank access, and
 * identity picks it up while the bank runs. With no bus read in progress, identity falls back to
 * debugger_master_id. Writes that fit succeed and change nothing.
 */
#include "platform/cpu_identity/cpu_identity.h"

#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "platform/system_unit/system_unit.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using C = Component__Ostra_CPUIdentity;
using kestel::RegAccess;

// Every register is read-only; CPU_IDENTITY takes debugger writes without effect.
constexpr kestel::RegisterDef<C> kOwnRegisters[] = {
    {.name = "CPU_IDENTITY", .offset = 0x000, .writeMask = 0, .read = &C::identity},
};
constexpr auto kRegisters = system_unit::withIdentification(kOwnRegisters, 0x55);

constexpr ParameterDef kParameters[] = {
    system_unit::platformTypeRow<&C::platform_type>(),
    {0x1000004C, "debugger_master_id", veyapi::DEXAM_PARAM_INT, "", false, 0, 0xFFFFFFFF, 0xFFFFFFFF, "0xFFFFffff",
     parameterField<&C::debugger_master_id>},
};

constexpr SubInstanceDef kSubInstances[] = {pv::kBusSlave4K};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Ostra_CPUIdentity(n, c, p);
}

const ComponentDef kCpuIdentity{"Ostra_CPUIdentity", "11.3.30", "Ostra Subsystem CPU_IDENTITY registers", "Other",
                                kParameters, kSubInstances, make, system_unit::kWindowWiring};
const TableComponentDef kFrame{kCpuIdentity, {}, {}, true, {"Ostra_CPUIdentity", "11.3.30", 1, false}};
const kestel::FactoryRegistration kRegistration{"Ostra_CPUIdentity", Ostra_CPUIdentity_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* Ostra_CPUIdentity_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kCpuIdentity);
}

std::span<const kestel::RegisterDef<C>> C::registerTable() { return kRegisters; }

C::Component__Ostra_CPUIdentity(const std::string& name, kestel::SimulationContext* context,
                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    // A debug access through the bus reports the master id it carries, as any read does.
    system_unit::construct<&C::read, &C::read, &C::write, &C::write>(*this);
}

uint32_t C::identity(uint32_t) {
    // The register view does not come through read, so the flavour test is needed here as well.
    if (platform_type < system_unit::kFullSubsystem) return 0;
    // Four bits survive: master id 0x12 reports 2, and the default debugger_master_id 0xFFFFFFFF
    // reports 15.
    return (reader_ != nullptr ? *reader_ : debugger_master_id) & 0xF;
}

pv::Tx_Result C::read(pv::ReadTransaction t) {
    // The fit test comes first, so a misfit aborts even on flavours that otherwise read zeros.
    if (!system_unit::readFits(t)) return system_unit::aborted();
    if (platform_type < system_unit::kFullSubsystem) return pv::readZeros(t);
    // A read without attributes counts as master 0, not as the debugger.
    const uint32_t masterId = t.attributes != nullptr ? t.attributes->master_id : 0;
    // This points at a local, so it must be null again before returning; otherwise it would dangle
    // and later register views would use it.
    reader_ = &masterId;
    const pv::Tx_Result r = pv::readBank(bank, t, true);  // nothing here has read side effects
    reader_ = nullptr;
    return r;
}

pv::Tx_Result C::write(pv::WriteTransaction t) {
    return system_unit::writeFits(t) ? pv::Tx_Result(pv::tx::Success) : system_unit::aborted();
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
