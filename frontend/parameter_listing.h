// Line formats of the parameter listings and the quoting helpers that the
// listings share.
#pragma once

#include "framework/dexam_types.h"

#include <cstdio>
#include <string>
#include <vector>

namespace frontend {

inline constexpr const char* kListingSeparator =
    "#----------------------------------------------------------------------------------------------\n";
inline constexpr const char* kParameterListHeader =
    "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n";

// False for the two full 64-bit ranges, which mean "no range".
bool hasParameterRange(const veyapi::DexamParameterInfo_t& info);

// One line of the parameter list: name=value, type, mode, default,
// description and range. leading, when given, is printed first.
void printParameterLine(std::FILE* out, const veyapi::DexamParameterInfo_t& info,
                        const veyapi::DexamParameterValue_t& value, const char* leading);

// One PARAMETER statement; instancePrefix, when not empty, is cut off the
// front of the name instead of everything up to its last ".".
void printMarnParameter(std::FILE* out, const veyapi::DexamParameterInfo_t& info,
                        const std::string& instancePrefix = std::string());

std::string joinStrings(const std::vector<std::string>& texts, const std::string& separator, bool quoteEach);
std::string quoteIfNeeded(const std::string& text);
std::string quoteString(const std::string& text);

}  // namespace frontend
