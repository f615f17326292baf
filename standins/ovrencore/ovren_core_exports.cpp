// The library's C entry points.
#include "ovren/core/ovren_core_api.h"
#include "standins/ovrencore/ovren_router.h"

using ovren::standin::OvrenRouter;
using namespace ovren::r0master;

namespace {
OvrenRouter* routerOf(void* context) { return static_cast<OvrenRouter*>(context); }
} // namespace

extern "C" {

int32_t OvrenCore_init(void** context) {
    if (!context) return E_invalid_context;
    return ovrenCodeOf([&] {
        *context = new OvrenRouter();
        return int32_t(E_ok);
    });
}

void OvrenCore_shutdown(void* context) {
    if (!context) return;
    ovrenCodeOf([&] {
        routerOf(context)->shutdown();
        delete routerOf(context);
        return int32_t(E_ok);
    });
}

int32_t OvrenCore_handleMessage(void* context, const uint64_t* message) {
    if (!context) return E_invalid_context;
    return ovrenCodeOf([&] { return routerOf(context)->handleMessage(message); });
}

int32_t OvrenCore_obtainInterface(void* context, void*, void*, void** out) {
    if (!context || !out) return E_invalid_context;
    *out = nullptr;
    return E_function_not_supported_by_instance;
}

int32_t OvrenCore_registerChannel(void* context, const OvrenCoreChannel* channel, uint64_t* channelId, uint64_t) {
    if (!context || !channel || !channelId) return E_invalid_context;
    return ovrenCodeOf([&] { return routerOf(context)->registerChannel(*channel, false, *channelId); });
}

int32_t OvrenCore_unregisterChannel(void* context, uint64_t channelId, uint64_t) {
    if (!context) return E_invalid_context;
    return ovrenCodeOf([&] { return routerOf(context)->unregisterChannel(channelId); });
}

int32_t OvrenCore_processAsyncMessages(void* context, uint64_t waitMilliseconds) {
    if (!context) return E_invalid_context;
    return ovrenCodeOf([&] { return routerOf(context)->processAsyncMessages(waitMilliseconds); });
}

int32_t OvrenCore_setQueueNotifier(void* context, OvrenCore_queueNotify_fn notify, void* argument) {
    if (!context) return E_invalid_context;
    return ovrenCodeOf([&] {
        routerOf(context)->setQueueNotifier(notify, argument);
        return int32_t(E_ok);
    });
}

} // extern "C"
