// Static target-information and parameter tables of the library components that are not
// generated: each owner declares its rows once; the records are filled once, on first use,
// and read-only afterwards.
#pragma once

#include "framework/dexam_types.h"
#include "framework/parameters.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestel {

struct LibraryTableDef {
    const char* targetName;  // null: parameters only, no target record
    const char* version;
    const char* description;
    const char* componentType;
    uint32_t numberOfParameters;  // as stored, which need not be the table's size
    std::span<const ParameterDef> parameters;
};

struct LibraryComponentTables {
    const veyapi::DexamTargetInfo_t* targetInfo;  // null without a target record
    std::span<const veyapi::DexamParameterInfo_t> parameters;
};

// The records of a table, filled the first time it is asked for.
const LibraryComponentTables& libraryComponentTables(const LibraryTableDef& def);
// The first parameter of that name, or null.
const veyapi::DexamParameterInfo_t* findParameter(const LibraryComponentTables& tables, const char* name);

}  // namespace kestel
