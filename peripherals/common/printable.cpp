#include "peripherals/common/printable.h"

#include <cstdio>

namespace printable {

namespace {
bool plain(uint8_t b) { return b >= 0x20 && b < 0x7F && b != '\\'; }
} // namespace

Byte::Byte(uint8_t b) {
    if (plain(b)) {
        text[0] = static_cast<char>(b);
        text[1] = '\0';
    } else {
        std::snprintf(text, sizeof text, "\\x%02X", b);
    }
}

std::string text(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) out += Byte(static_cast<uint8_t>(c)).text;
    return out;
}

} // namespace printable
