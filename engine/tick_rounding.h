#pragma once
#include <cstdint>

namespace kestel {

// A tick count computed in double precision, rounded to nearest (halves up);
// negative and NaN values give 0, values beyond 64 bits saturate.
inline uint64_t roundedTicks(double value) {
    const double v = value + 0.5;
    if (!(v >= 1.0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

} // namespace kestel
