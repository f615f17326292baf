// JSON text to and from U64JSON. The parser accepts single quotes, bare
// member names, octal and hexadecimal numbers, a trailing comma, the
// large-integer objects and JSON-RPC message objects.
#pragma once

#include "ovren/base/u64json.h"

#include <iosfwd>
#include <string_view>

namespace ovren::r0master {

// Arrays and objects nest at most this deep, in text and when printing.
inline constexpr int ovrenJsonMaxNesting = 256;

// Appends exactly one value parsed from `text`. On failure raises
// OvrenErrorJsonParseError and leaves the buffer as it was.
void parseJsonText(const char* text, U64JsonBuffer& out);

// Output formats: 0 one line; 1 as 0 with large integers as objects;
// 2 indented; 3 one line with bare names and annotations; 4 indented with both.
// Prints exactly one value; returns 0, or prints an error text in its place
// and returns E_u64json_encoding_error. Never throws.
int encodeJsonText(int format, const uint64_t* words, size_t count, std::ostream& os);

// `text` as a double-quoted JSON string.
void writeJsonQuotedString(std::ostream& os, std::string_view text);

} // namespace ovren::r0master
