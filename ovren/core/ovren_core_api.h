/* The binary interface between the system and the Ovren core library that it
 * loads at run time. Both sides build against this header. Every result is an
 * Ovren error code (0 = success). Messages are U64JSON words whose length is
 * in their header; the library copies a message before handleMessage returns. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File name of the library, looked for beside the module and beside the program. */
#define OVREN_CORE_LIBRARY_NAME "libOvrenCore.so"

/* How the library reaches one registered instance. */
typedef struct OvrenCoreChannel {
    /* Delivers one message; E_invalid_context when the interface is null. */
    int32_t (*onMessage)(void* messageIface, const uint64_t* message);
    void* messageIface;
    int32_t (*onObtainInterface)(void* obtainIface, void* first, void* second, void** out);
    void* obtainIface;
} OvrenCoreChannel;

/* *context is 0 on entry and holds the library's context on success. */
typedef int32_t (*OvrenCore_init_fn)(void** context);
/* Emits OVREN_SHUTDOWN_LEAVE, then releases every channel and the context. */
typedef void (*OvrenCore_shutdown_fn)(void* context);
typedef int32_t (*OvrenCore_handleMessage_fn)(void* context, const uint64_t* message);
/* *out is null on entry. */
typedef int32_t (*OvrenCore_obtainInterface_fn)(void* context, void* first, void* second, void** out);
/* *channelId is all ones on entry and holds the new channel's id on success.
 * Requests marshalled to the channel are delivered on the calling thread. */
typedef int32_t (*OvrenCore_registerChannel_fn)(void* context, const OvrenCoreChannel* channel, uint64_t* channelId,
                                                uint64_t argument);
typedef int32_t (*OvrenCore_unregisterChannel_fn)(void* context, uint64_t channelId, uint64_t argument);
/* Delivers the messages queued for the calling thread's channels: all of them,
 * or a turn of them, in which case the queue notifier is called again for the
 * rest. With waitMilliseconds non-zero and nothing queued, waits up to that long
 * for one message (queued, or a response delivered to one of those channels).
 * E_no_marshalling_for_current_thread when no channel is marshalled to this thread. */
typedef int32_t (*OvrenCore_processAsyncMessages_fn)(void* context, uint64_t waitMilliseconds);
/* Optional entry: notify(argument) is called, on the queuing thread, each time a
 * message is queued for a marshalled channel, so that the thread that serves
 * the queue can be woken while it is busy (a null notify stops the calls; once
 * this returns, no call of the previous notify is under way). A request left in
 * a queue longer than the library's time-out is answered with E_timeout. */
typedef void (*OvrenCore_queueNotify_fn)(void* argument);
typedef int32_t (*OvrenCore_setQueueNotifier_fn)(void* context, OvrenCore_queueNotify_fn notify, void* argument);

/* An Ovren plug-in exports "OvrenPlugin_init"; it registers its instances
 * while it runs (they are the result of plugin_load) and returns 0. */
typedef int32_t (*OvrenPlugin_init_fn)(void);

#ifdef __cplusplus
}
#endif
