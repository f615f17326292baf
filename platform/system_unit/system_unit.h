// What the secure subsystem's system units (system control, CPU identity, message-handling
// unit, system information) share: a 4 KiB register window behind a "busslave" whose size the
// unit fixes and hides, the platform_type parameter that selects the subsystem's flavour, and
// the access rule of their register blocks.
#pragma once

#include "bus/bus_component_factories.h"
#include "bus/transaction.h"
#include "framework/component_factory.h"
#include "framework/parameters.h"

#include <cstdint>

namespace Tolv_Brisa_Orvel_Q5_NMS::system_unit {

inline constexpr ParameterOverride kWindowFilter[] = {
    {"size",
     {0x90000027, "size", veyapi::DEXAM_PARAM_INT, "Addressable range of device (0 means 2^64)", false,
      kestel::parameter_table::kMin, kestel::parameter_table::kMax, 0, "0"}},
};
inline constexpr FixedChildParameter kWindow[] = {{"size", "0x1000"}};
// The "busslave" row every unit starts its sub-instance table with.
inline constexpr SubInstanceDef kBusSlave{"busslave", pv::PVBusSlave_ComponentFactory, kWindowFilter, kWindow};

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
// The answer to a read that is served with zeros (a block absent from this flavour).
pv::Tx_Result readZero(const pv::ReadTransaction& t);
inline pv::Tx_Result aborted() { return pv::Tx_Result(pv::tx::Error); }

} // namespace Tolv_Brisa_Orvel_Q5_NMS::system_unit
