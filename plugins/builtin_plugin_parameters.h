// Parameter lists of the plug-in factories built into the program: filled once at start-up,
// read-only afterwards.
#pragma once

#include "framework/library_tables.h"

#include <span>
#include <vector>

namespace kestel {

enum class BuiltinPluginFactory { DataPrefetch, CPIPerClass };
std::span<const veyapi::DexamParameterInfo_t> builtinPluginParameters(BuiltinPluginFactory which);
// Append the core binding parameters ("cluster", "subcluster", "cores") and the
// CPI file parameter to a factory's list.
void declareCoreBindingParameters(std::vector<veyapi::DexamParameterInfo_t>& list);
void addCpiFileParameter(std::vector<veyapi::DexamParameterInfo_t>& list);

}  // namespace kestel
