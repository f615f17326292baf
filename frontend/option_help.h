// The usage text: option records laid out in aligned columns.
#pragma once

#include "frontend/option_parser.h"

#include <cstdio>
#include <string>

namespace frontend {

// The date the banner names as the build date.
inline constexpr const char* kBuildDate = "Feb 23 2018";

std::string buildYear();
std::string rightsNotice();

// The help text without its hidden-option mark; a text "%WORD%rest" is
// "rest" for the filter word WORD and empty otherwise.
std::string helpTextOf(const char* help, const char* filterWord);

// Writes the usage line, one line per shown option and the footer. The
// extended help shows hidden options too.
void printOptionHelp(std::FILE* out, const char* usage, const OptionList& options, const char* footer,
                     bool extended, const char* filterWord);

}  // namespace frontend
