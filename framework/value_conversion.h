// Conversions between text and values shared by the whole program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestel {

// Exact words only: "1 t T y Y yes Yes YES on On ON true True TRUE" are true,
// "0 f F n N no No NO off Off OFF false False FALSE" are false. Anything
// else is false with *error = 1; *error is written only when given.
bool parseBoolText(const std::string& text, int* error = nullptr);

// text without its leading and trailing white space (space, tab, line ends, form feed).
std::string trimSpace(std::string_view text);

// Leading white space, one sign, then with base 0: "0x" hexadecimal, "0b"
// binary, another leading "0" octal, else decimal. Base 2 and 16 skip their
// own prefix. In base 10 one scale letter k/m/g/t/p (either case) may follow
// the digits (2^10 ... 2^50). *end receives the position after the last
// consumed character.
// Text with no digit (a lone sign, white space, a bare "0x" or "0b") and a
// number whose magnitude does not fit 64 bits (or, negated, a signed 64-bit
// value) consume nothing: *end is `text` and the result 0, so a caller that
// requires the whole text to be used rejects it.
int64_t parseNumber(const char* text, const char** end = nullptr, int base = 0);

// `format` is a printf format for one value; with a width other than
// kNoWidth it holds a "*" width that receives `width`.
constexpr int kNoWidth = 2147483647;
std::string formatUnsigned32(uint32_t value, const char* format, int width = kNoWidth);
std::string formatUnsigned64(uint64_t value, const char* format, int width = kNoWidth);

} // namespace kestel
