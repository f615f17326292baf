// A direct consumer that receives every value of an event as it is fired,
// without records or event classes (the text printer of the bypass).
#pragma once

#include <cstdint>

namespace kestel {

class EventSourceBase;

class BypassTraceConsumer {
public:
    virtual ~BypassTraceConsumer() = default;
    // Value writers: (per-source cookie, field index, value).
    virtual void writePointer(void* cookie, uint32_t field, const void* value) = 0;
    virtual void writeString(void* cookie, uint32_t field, const char* value) = 0;
    virtual void writeByteArray(void* cookie, uint32_t field, const void* data, uint32_t length) = 0;
    virtual void writeU64(void* cookie, uint32_t field, uint64_t value) = 0;
    virtual void writeS64(void* cookie, uint32_t field, int64_t value) = 0;
    virtual void writeU32(void* cookie, uint32_t field, uint32_t value) = 0;
    virtual void writeS32(void* cookie, uint32_t field, int32_t value) = 0;
    virtual void writeU16(void* cookie, uint32_t field, uint16_t value) = 0;
    virtual void writeS16(void* cookie, uint32_t field, int16_t value) = 0;
    virtual void writeU8(void* cookie, uint32_t field, uint8_t value) = 0;
    virtual void writeS8(void* cookie, uint32_t field, int8_t value) = 0;
    virtual void writeChar(void* cookie, uint32_t field, char value) = 0;
    virtual void writeBool(void* cookie, uint32_t field, bool value) = 0;
    virtual void endEvent(void* cookie) = 0;
    // The consumer answers by connecting itself to the source with its cookie.
    virtual void attachSource(EventSourceBase* source) = 0;
    virtual void detachSource(EventSourceBase* source, void* cookie) = 0;
    virtual void attachSourceQuietly(EventSourceBase* source) = 0;
};

} // namespace kestel
