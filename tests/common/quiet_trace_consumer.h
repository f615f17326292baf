// A direct trace consumer that ignores everything: test consumers derive from
// it and override only the values they record.
#pragma once

#include "trace/bypass_trace_consumer.h"

namespace vp_test {

// Gives the value writes, the end of an event and the source calls empty bodies, so a derived
// recorder overrides just the calls it wants to see. The write methods have distinct names, so
// overriding one does not hide the others.
struct QuietTraceConsumer : kestel::BypassTraceConsumer {
    void writePointer(void*, uint32_t, const void*) override {}
    void writeString(void*, uint32_t, const char*) override {}
    void writeByteArray(void*, uint32_t, const void*, uint32_t) override {}
    void writeU64(void*, uint32_t, uint64_t) override {}
    void writeS64(void*, uint32_t, int64_t) override {}
    void writeU32(void*, uint32_t, uint32_t) override {}
    void writeS32(void*, uint32_t, int32_t) override {}
    void writeU16(void*, uint32_t, uint16_t) override {}
    void writeS16(void*, uint32_t, int16_t) override {}
    void writeU8(void*, uint32_t, uint8_t) override {}
    void writeS8(void*, uint32_t, int8_t) override {}
    void writeChar(void*, uint32_t, char) override {}
    void writeBool(void*, uint32_t, bool) override {}
    void endEvent(void*) override {}
    // The source pointer is not kept here; a derived consumer that needs its sources must record
    // them in its own overrides.
    void attachSource(kestel::EventSourceBase*) override {}
    void detachSource(kestel::EventSourceBase*, void*) override {}
    void attachSourceQuietly(kestel::EventSourceBase*) override {}
};

} // namespace vp_test
