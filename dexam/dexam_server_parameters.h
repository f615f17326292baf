// The remote Dexam server's parameters (no target record).
#pragma once

#include "framework/library_tables.h"

namespace kestel {

const LibraryComponentTables& dexamServerTables();

}  // namespace kestel
