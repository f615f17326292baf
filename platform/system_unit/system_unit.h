// What the secure subsystem's system units (system control, CPU identity, message-handling
// unit, system information) share: a 4 KiB register window behind a "busslave" whose size the
// unit fixes and hides, the platform_type parameter that selects the subsystem's flavour, and
// the access rule of their register blocks.
#pragma once

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "bus/transaction.h"
#include "framework/component_factory.h"
#include "framework/parameters.h"
#include "framework/port_table.h"
#include "framework/register_bank.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace Tolv_Brisa_Orvel_Q5_NMS::system_unit {

// Every unit starts its sub-instance table with the 4 KB window row (pv::kBusSlave4K); its
// wiring: the unit's "pvbus_s" reaches the slave, whose device side is the unit's unpublished "device".
inline constexpr ConnectionDef kWindowWiring[] = {
    {"self.pvbus_s", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
};
template <class D>
inline const kestel::PortDef<D> kWindowPorts[] = {
    {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>},
    {"device", "PVDevice", kestel::portMember<&D::device>, nullptr, 1, true},
};

// A unit's own register rows followed by its identification words (0xFD0, 0xFE0 to 0xFFC),
// which the debugger's view does not list; the units differ in the first two peripheral ids.
template <class D, std::size_t N>
constexpr std::array<kestel::RegisterDef<D>, N + 9> withIdentification(const kestel::RegisterDef<D> (&own)[N],
                                                                        uint8_t pidr0, uint8_t pidr1 = 0xB8) {
    struct Id {
        const char* name;
        uint32_t offset, value;
    };
    const Id ids[9] = {{"PIDR4", 0xFD0, 0x04}, {"PIDR0", 0xFE0, pidr0}, {"PIDR1", 0xFE4, pidr1},
                       {"PIDR2", 0xFE8, 0x0B}, {"PIDR3", 0xFEC, 0},     {"CIDR0", 0xFF0, 0x0D},
                       {"CIDR1", 0xFF4, 0xF0}, {"CIDR2", 0xFF8, 0x05},  {"CIDR3", 0xFFC, 0xB1}};
    std::array<kestel::RegisterDef<D>, N + 9> rows{};
    for (std::size_t i = 0; i < N; ++i) rows[i] = own[i];
    for (std::size_t i = 0; i < 9; ++i)
        rows[N + i] = {.name = ids[i].name, .offset = ids[i].offset, .access = kestel::RegAccess::RO,
                       .reset = ids[i].value, .hidden = true};
    return rows;
}

// The constructor steps of a unit, in the frame's order: its parameter fields and bank, the
// control behaviours, the window ports then its own, the device side served by the four
// members given, the sub-instances and wiring, then the parameter values.
template <auto Read, auto DebugRead, auto Write, auto DebugWrite, class D>
void construct(D& unit, std::type_identity_t<std::span<const kestel::PortDef<D>>> ownPorts = {}) {
    unit.bindParameterFields(&unit);
    unit.setRegisterBank(&unit.bank);
    unit.bindControlBehaviours();
    kestel::publishPorts(unit, std::span<const kestel::PortDef<D>>(kWindowPorts<D>));
    kestel::publishPorts(unit, ownPorts);
    unit.device.read.template bindMember<Read>(&unit);
    unit.device.debugRead.template bindMember<DebugRead>(&unit);
    unit.device.write.template bindMember<Write>(&unit);
    unit.device.debugWrite.template bindMember<DebugWrite>(&unit);
    unit.constructSubInstances();
    unit.connectTables();
    unit.intakeParameters();
}

// platform_type: 0 the plain board, 1 the cut-down kit, 2 the full subsystem.
inline constexpr int32_t kFullSubsystem = 2;
template <auto Field>
constexpr ParameterDef platformTypeRow() {
    return {0x10000010, "platform_type", veyapi::DEXAM_PARAM_INT, "0:Brisa ; 1:Ostra Kit ; 2:CRB-410", false, 0, 2,
            0, "0", parameterField<Field>};
}

// Reads of 1, 2 or 4 bytes at a multiple of their size; anything else aborts.
bool readFits(const pv::ReadTransaction& t);
// Writes of 4 bytes at a multiple of 4; anything else aborts and changes nothing.
bool writeFits(const pv::WriteTransaction& t);
inline pv::Tx_Result aborted() { return pv::Tx_Result(pv::tx::Error); }

} // namespace Tolv_Brisa_Orvel_Q5_NMS::system_unit
