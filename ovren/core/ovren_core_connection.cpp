#include "ovren/core/ovren_core_connection.h"

#include "framework/host_os.h"

#include <mutex>

namespace ovren::r0master {

namespace {


int32_t deliverMessage(void* iface, const uint64_t* message) {
    if (!iface) return E_invalid_context;
    return ovrenCodeOf([&] { return static_cast<OvrenInterface*>(iface)->ovrenHandleMessage(message); });
}

int32_t deliverObtainInterface(void* iface, void* first, void* second, void** out) {
    if (!iface) return E_invalid_context;
    return ovrenCodeOf([&] {
        *out = static_cast<OvrenInterface*>(iface)->obtainInterface(first, second);
        return int32_t(E_ok);
    });
}

void check(int32_t code) {
    if (code != E_ok) throw OvrenErrorException(code);
}

template <class Fn>
Fn resolve(const OvrenSharedLibrary& library, const char* suffix) {
    const std::string name = std::string("OvrenCore_") + suffix;
    void* address = library.symbol(name.c_str());
    if (!address) throw OvrenInternalError("Failed to find symbol \"" + name + "\"");
    return reinterpret_cast<Fn>(address);
}

std::mutex& processConnectionLock() {
    static std::mutex lock;
    return lock;
}
OvrenCoreConnection* processConnection = nullptr;

} // namespace

int32_t OvrenCConnection::RemoteInterface::ovrenHandleMessage(const uint64_t* message) {
    check(connection.handleMessage(connection.context, message));
    return E_ok;
}

void* OvrenCConnection::RemoteInterface::obtainInterface(void* first, void* second) {
    void* out = nullptr;
    check(connection.obtainInterfaceFn(connection.context, first, second, &out));
    return out;
}

OvrenCoreConnection::OvrenCoreConnection(const std::string& path) {
    library.open(path);
    handleMessage = resolve<OvrenCore_handleMessage_fn>(library, "handleMessage");
    obtainInterfaceFn = resolve<OvrenCore_obtainInterface_fn>(library, "obtainInterface");
    registerChannelFn = resolve<OvrenCore_registerChannel_fn>(library, "registerChannel");
    unregisterChannelFn = resolve<OvrenCore_unregisterChannel_fn>(library, "unregisterChannel");
    processAsyncMessagesFn = resolve<OvrenCore_processAsyncMessages_fn>(library, "processAsyncMessages");
    try {
        setQueueNotifierFn = resolve<OvrenCore_setQueueNotifier_fn>(library, "setQueueNotifier");
    } catch (const OvrenErrorException&) {
        // A library without it serves its queues only when the thread asks.
    }
    init = resolve<OvrenCore_init_fn>(library, "init");
    shutdown = resolve<OvrenCore_shutdown_fn>(library, "shutdown");
    context = nullptr;
    if (init(&context) != E_ok) {
        library.close();
        throw OvrenInternalError("Failed to initialise OvrenCore library");
    }
    channelTemplate.onMessage = &deliverMessage;
    channelTemplate.onObtainInterface = &deliverObtainInterface;
}

OvrenCoreConnection::~OvrenCoreConnection() {
    {
        std::lock_guard<std::mutex> hold(processConnectionLock());
        if (processConnection == this) processConnection = nullptr;
    }
    if (shutdown) shutdown(context);
    library.close();
}

uint64_t OvrenCoreConnection::registerChannel(OvrenInterface* receiver, uint64_t argument) {
    OvrenCoreChannel channel = channelTemplate;
    channel.messageIface = receiver;
    channel.obtainIface = receiver;
    uint64_t id = ~uint64_t(0);
    check(registerChannelFn(context, &channel, &id, argument));
    return id;
}

void OvrenCoreConnection::unregisterChannel(uint64_t channelId, uint64_t argument) {
    const int32_t code = unregisterChannelFn(context, channelId, argument);
    check(static_cast<int32_t>(static_cast<uint32_t>(code)));
}

int32_t OvrenCoreConnection::processAsyncMessages(uint64_t waitMilliseconds) {
    return processAsyncMessagesFn(context, waitMilliseconds);
}

void OvrenCoreConnection::setQueueNotifier(void (*notify)(void*), void* argument) {
    if (setQueueNotifierFn) setQueueNotifierFn(context, notify, argument);
}

OvrenCoreConnection* createOvrenCoreConnection(const std::string& path) {
    try {
        return new OvrenCoreConnection(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

OvrenCoreConnection* obtainOvrenCoreConnection() {
    std::lock_guard<std::mutex> hold(processConnectionLock());
    if (processConnection) return processConnection;
    static const int anchor = 0;
    std::string directory;
    if (kestel::moduleDirectory(&anchor, directory) == 0)
        processConnection = createOvrenCoreConnection(directory + "/" + OVREN_CORE_LIBRARY_NAME);
    if (!processConnection && kestel::programDirectory(directory) == 0)
        processConnection = createOvrenCoreConnection(directory + "/" + OVREN_CORE_LIBRARY_NAME);
    return processConnection;
}

} // namespace ovren::r0master
