// The board's wiring and decoder windows, as rows the frame's connection pass reads. The
// board's definition takes both tables from here.
#pragma once

#include "framework/component_factory.h"

#include <span>

extern const std::span<const ConnectionDef> kBoardConnections;
extern const std::span<const AddressMapDef> kBoardAddressMap;
