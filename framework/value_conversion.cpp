#include "framework/value_conversion.h"

#include <cctype>
#include <cstdio>

namespace kestel {

std::string trimSpace(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

bool parseBoolText(const std::string& text, int* error) {
    static const char* const trueWords[] = {"1",  "t",  "T",  "y",    "Y",    "yes",  "Yes",
                                            "YES", "on", "On", "ON", "true", "True", "TRUE"};
    static const char* const falseWords[] = {"0",  "f",   "F",   "n",     "N",     "no",    "No",
                                             "NO", "off", "Off", "OFF", "false", "False", "FALSE"};
    for (const char* w : trueWords)
        if (text == w) {
            if (error) *error = 0;
            return true;
        }
    for (const char* w : falseWords)
        if (text == w) {
            if (error) *error = 0;
            return false;
        }
    if (error) *error = 1;
    return false;
}

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

int scaleShift(char c) {
    switch (c) {
    case 'k': case 'K': return 10;
    case 'm': case 'M': return 20;
    case 'g': case 'G': return 30;
    case 't': case 'T': return 40;
    case 'p': case 'P': return 50;
    default: return 0;
    }
}

bool hasPrefix(const char* p, char lower) {
    return p[0] == '0' && (p[1] == lower || p[1] == lower - 'a' + 'A');
}

} // namespace

int64_t parseNumber(const char* text, const char** end, int base) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';

    if (base == 0) {
        if (hasPrefix(p, 'x')) {
            base = 16;
            p += 2;
        } else if (hasPrefix(p, 'b')) {
            base = 2;
            p += 2;
        } else if (*p == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if ((base == 16 && hasPrefix(p, 'x')) || (base == 2 && hasPrefix(p, 'b'))) {
        p += 2;
    }

    unsigned __int128 magnitude = 0;
    bool overflow = false;
    const char* digitsStart = p;
    for (int d; (d = digitValue(*p)) < base; ++p) {
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (magnitude > UINT64_MAX) {
            overflow = true;
            magnitude = UINT64_MAX; // keep scanning without growing further
        }
    }
    // A sign, white space or a prefix alone is no number.
    if (p == digitsStart) {
        if (end) *end = text;
        return 0;
    }
    if (base == 10) {
        if (int shift = scaleShift(*p)) {
            magnitude <<= shift;
            if (magnitude > UINT64_MAX) overflow = true;
            ++p;
        }
    }
    if (negative && magnitude > (static_cast<unsigned __int128>(1) << 63)) overflow = true;
    if (overflow) {
        if (end) *end = text;
        return 0;
    }
    if (end) *end = p;
    uint64_t value = static_cast<uint64_t>(magnitude);
    return static_cast<int64_t>(negative ? 0 - value : value);
}

namespace {
template <typename T>
std::string formatOne(T value, const char* format, int width) {
    char buffer[80];
    int n = width == kNoWidth ? std::snprintf(buffer, sizeof buffer, format, value)
                              : std::snprintf(buffer, sizeof buffer, format, width, value);
    if (n < 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                        : sizeof buffer - 1);
}
} // namespace

std::string formatUnsigned32(uint32_t value, const char* format, int width) {
    return formatOne(static_cast<unsigned>(value), format, width);
}
std::string formatUnsigned64(uint64_t value, const char* format, int width) {
    return formatOne(static_cast<unsigned long long>(value), format, width);
}

} // namespace kestel
