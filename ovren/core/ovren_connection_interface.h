// What instances need of the Ovren message router: a channel per instance,
// a way to send, and the delivery of messages queued for the calling thread.
#pragma once

#include "ovren/messaging/ovren_interface.h"

#include <cstdint>

namespace ovren::r0master {

class OvrenConnectionInterface {
public:
    virtual ~OvrenConnectionInterface() = default;
    // The router delivers messages for the channel to `receiver`. Raises the router's code on failure.
    virtual uint64_t registerChannel(OvrenInterface* receiver, uint64_t argument) = 0;
    virtual void unregisterChannel(uint64_t channelId, uint64_t argument) = 0;
    // Delivers what is queued for the calling thread, waiting up to `waitMilliseconds`
    // for a message when nothing is (0: no waiting). E_no_marshalling_for_current_thread
    // when no channel is marshalled to this thread.
    virtual int32_t processAsyncMessages(uint64_t waitMilliseconds) = 0;
    // `notify(argument)` runs on the queuing thread whenever a message is queued for
    // a marshalled channel (null: no more calls). Ignored where the router cannot tell.
    virtual void setQueueNotifier(void (*notify)(void*), void* argument) {
        (void)notify;
        (void)argument;
    }
    // Where messages are sent.
    virtual OvrenInterface* getRemoteInterface() = 0;
};

} // namespace ovren::r0master
