// Target records and parameter tables of the host I/O components.
#pragma once

#include "framework/library_tables.h"

namespace kestel {

const LibraryComponentTables& hostBridgeTables();
const LibraryComponentTables& smsc91C111Tables();
const LibraryComponentTables& telnetTerminalTables();

}  // namespace kestel
