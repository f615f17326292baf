#pragma once
// A snoop request as it travels from downstream towards the masters.

#include <cstdint>

namespace ACE {

class SnoopRequest {
public:
    uint64_t start = 0;          // bit 63: non-secure
    uint64_t end = 0;            // inclusive
    uint32_t ace_operation = 0;
    uint8_t* data = nullptr;     // the cache line, or none
    uint8_t response = 0;        // 0 data transfer, 1 error, 2 pass dirty, 3 shared, 4 was unique
    uint32_t domain = 0;
    uint32_t for_ace_operation = 0; // the downstream operation that caused the snoop
};

} // namespace ACE
