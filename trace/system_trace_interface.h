#pragma once
// "SystemTraceInterface1": every traced component of a simulation by its instance path.

#include "trace/trace_interfaces.h"

#include <cstdint>

namespace Sylt::v1 {

class SystemTraceInterface : public veyapi::CAInterface {
public:
    virtual uint32_t componentCount() = 0;
    // In path order; null when the index is not below the count.
    virtual const char* componentPath(uint32_t index) = 0;
    // Null for a null or absent path.
    virtual ComponentTraceInterface* componentTraceByPath(const char* path) = 0;
    virtual ComponentTraceInterface* componentTrace(uint32_t index) = 0;
};

} // namespace Sylt::v1
