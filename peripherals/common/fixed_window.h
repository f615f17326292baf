// The bus slave of a device whose register window is 4 KB whatever the values say, with its
// size kept out of the parameters that can be set from outside: one sub-instance row and the
// two wires that pass bus accesses through it to the device's bank.
#pragma once

#include "bus/bus_component_factories.h"
#include "framework/component_factory.h"

#include <cstdint>

namespace sysio_window {

inline constexpr ParameterOverride kHiddenSize[] = {
    {"size", {0x90000027, "size", veyapi::DEXAM_PARAM_INT, "Addressable range of device (0 means 2^64)", false,
              INT64_MIN, INT64_MAX, 0, "0"}},
};
inline constexpr FixedChildParameter kSize[] = {{"size", "4096"}};
inline constexpr SubInstanceDef kBusSlave{"busslave", pv::newBusSlaveFactory, kHiddenSize, kSize};
inline constexpr ConnectionDef kWires[] = {
    {"self.pvbus", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
};

} // namespace sysio_window
