// Target record, parameter table and start-up switches of the cache.
#pragma once

#include "framework/library_tables.h"

namespace kestel {

const LibraryComponentTables& pvCacheTables();

// Switches of the cache read once at start-up: set when the variable
// PELORUN_PVCACHE_VERBOSE or CACHE_TEST_PRELOAD exists.
struct PVCacheStartupFlags {
    bool verbose;
    bool testPreload;
};
const PVCacheStartupFlags& pvCacheStartupFlags();

}  // namespace kestel
