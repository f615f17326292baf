// Text operations of the trace layer. The token record of the configuration-list parser
// is kestel::CallListArgument (framework/call_list_parser.h).
#pragma once

#include <cstdint>
#include <string>

namespace kestel {

// Replaces every occurrence of `from` by `to`; text just put in is never searched again.
// An empty `from` replaces nothing. Returns the number of replacements.
uint32_t replaceAll(std::string& text, const std::string& from, const std::string& to);

} // namespace kestel
