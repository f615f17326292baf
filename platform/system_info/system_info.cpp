#include "platform/system_info/system_info.h"

#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "platform/system_unit/system_unit.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using S = Component__Ostra_SystemInfo;
using kestel::RegAccess;
using namespace kestel::parameter_table;

// Both words are computed; debugger writes are taken without effect.
constexpr kestel::RegisterDef<S> kOwnRegisters[] = {
    {.name = "SYS_VERSION", .offset = 0x000, .writeMask = 0, .read = &S::version},
    {.name = "SYS_CONFIG", .offset = 0x004, .writeMask = 0, .read = &S::config},
};
constexpr auto kRegisters = system_unit::withIdentification(kOwnRegisters, 0x58, 0x88);

constexpr ParameterDef kParameters[] = {
    system_unit::platformTypeRow<&S::platform_type>(),
    {0x1000003c, "has_crypto", DEXAM_PARAM_BOOL, "Sealbox Included. 0:No, 1: Yes", false, kMin, kMax, 0, "false",
     parameterField<&S::has_crypto>},
};

constexpr SubInstanceDef kSubInstances[] = {pv::kBusSlave4K};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Ostra_SystemInfo(n, c, p);
}

const ComponentDef kSystemInfo{"Ostra_SystemInfo", "11.3.30", "Ostra Subsystem System Information registers",
                               "Other", kParameters, kSubInstances, make, system_unit::kWindowWiring};
const TableComponentDef kFrame{kSystemInfo, {}, {}, true, {"Ostra_SystemInfo", "11.3.30", 1, false}};
const kestel::FactoryRegistration kRegistration{"Ostra_SystemInfo", Ostra_SystemInfo_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* Ostra_SystemInfo_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kSystemInfo);
}

std::span<const kestel::RegisterDef<S>> S::registerTable() { return kRegisters; }

S::Component__Ostra_SystemInfo(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    system_unit::construct<&S::read, &S::read, &S::write, &S::write>(*this);
}

uint32_t S::version(uint32_t) {
    return 0x00041743u | (platform_type == system_unit::kFullSubsystem ? 1u << 28 : 0u);
}

uint32_t S::config(uint32_t) {
    const bool full = platform_type == system_unit::kFullSubsystem;
    const uint32_t low = full ? 4 : 1;  // bits 3:0
    const uint32_t log2Eight = 3u << 4;  // bits 7:4
    const uint32_t fullOnly = full ? (1u << 9) | (3u << 16) | (1u << 30) : 0u;
    return low | log2Eight | fullOnly | (has_crypto ? 1u << 11 : 0u);
}

pv::Tx_Result S::read(pv::ReadTransaction t) {
    if (!system_unit::readFits(t)) return system_unit::aborted();
    return pv::readBank(bank, t, true);  // every word is pure
}

pv::Tx_Result S::write(pv::WriteTransaction t) {
    return system_unit::writeFits(t) ? pv::Tx_Result(pv::tx::Success) : system_unit::aborted();
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
