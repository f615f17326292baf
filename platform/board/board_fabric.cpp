// The board's wiring and decoder windows.
#include "platform/board/board_fabric.h"

const std::span<const ConnectionDef> kBoardConnections{};
const std::span<const AddressMapDef> kBoardAddressMap{};
