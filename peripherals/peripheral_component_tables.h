// Target records and parameter tables of the GUI poller and the power units.
#pragma once

#include "framework/library_tables.h"

namespace kestel {

const LibraryComponentTables& guiPollTables();
const LibraryComponentTables& ppuV0Tables();
const LibraryComponentTables& pdcmTables();

}  // namespace kestel
