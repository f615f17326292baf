// The window layer's built-in font: 95 glyphs of 7 x 8 pixels for characters 32 to 126.
#pragma once

#include <cstdint>

namespace kestel {

constexpr int kGlyphCount = 95;
extern const uint8_t kGlyphs[kGlyphCount][8];

} // namespace kestel
