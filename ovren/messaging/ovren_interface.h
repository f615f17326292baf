// The receiving side of an Ovren participant: anything messages can be handed to.
#pragma once

#include <cstdint>

namespace ovren::r0master {

class OvrenInterface {
public:
    virtual ~OvrenInterface() = default;
    // `message` is one whole message; its length is in its header. Returns an Ovren code.
    virtual int32_t ovrenHandleMessage(const uint64_t* message) = 0;
    // Reserved: every implementation here refuses it.
    virtual void* obtainInterface(void* first, void* second) = 0;
};

// The length in words that a message header announces.
inline uint64_t ovrenMessageLength(const uint64_t* message) { return message[0] & 0x0000FFFFFFFFFFFFull; }

} // namespace ovren::r0master
