// Prints every event of the sources attached to it as one text line.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "trace/bypass_trace_consumer.h"

namespace vanta {

class OstreamBypassTraceConsumer : public kestel::BypassTraceConsumer {
public:
    struct Config {
        bool detachOnDestroy = false;
        // 0 integers in hexadecimal, 1 enumeration names where known, other: no integers.
        int32_t format = 0;
    };
};

// A null stream gives a consumer that attaches sources without printing.
std::unique_ptr<OstreamBypassTraceConsumer> newOstreamBypassTraceConsumer(std::ostream* stream,
                                                                          const OstreamBypassTraceConsumer::Config& config);

// Number of set bits, used on event-class field masks.
uint32_t countSetBits(uint32_t mask);

} // namespace vanta
