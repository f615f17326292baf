// Static target-information and parameter tables of the library components
// that are not generated, and of the remote Dexam server. Filled once, in a
// fixed order, on first use; read-only afterwards.
#pragma once

#include "framework/dexam_types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestel {

enum class LibraryComponent {
    HostBridge,
    SMSC_91C111,
    TelnetTerminal,
    GUIPoll,
    PPUv0,
    PDCM,
    PVCache,
    DexamServer,  // parameters only, no target record
};

struct LibraryComponentTables {
    const veyapi::DexamTargetInfo_t* targetInfo;  // null for the Dexam server
    std::span<const veyapi::DexamParameterInfo_t> parameters;
};

const LibraryComponentTables& libraryComponentTables(LibraryComponent which);

// Switches of the cache read once at start-up: set when the variable
// PELORUN_PVCACHE_VERBOSE or CACHE_TEST_PRELOAD exists.
struct PVCacheStartupFlags {
    bool verbose;
    bool testPreload;
};
const PVCacheStartupFlags& pvCacheStartupFlags();

// Parameter lists of plug-in factories built into the program: filled once at start-up,
// read-only afterwards.
enum class BuiltinPluginFactory { DataPrefetch, CPIPerClass };
std::span<const veyapi::DexamParameterInfo_t> builtinPluginParameters(BuiltinPluginFactory which);
// Append the core binding parameters ("cluster", "subcluster", "cores") and the
// CPI file parameter to a factory's list.
void declareCoreBindingParameters(std::vector<veyapi::DexamParameterInfo_t>& list);
void addCpiFileParameter(std::vector<veyapi::DexamParameterInfo_t>& list);

}  // namespace kestel
