// The connection to the Ovren core library: loads it, starts it, and
// presents its entry points as an OvrenConnectionInterface.
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/core/ovren_connection_interface.h"
#include "ovren/core/ovren_core_api.h"

#include <string>

namespace ovren::r0master {

// The library's C entry points and its context.
class OvrenCConnection {
public:
    // Forwards messages to the library.
    class RemoteInterface : public OvrenInterface {
    public:
        explicit RemoteInterface(OvrenCConnection& connection) : connection(connection) {}
        // Raises the library's code when it is not 0.
        int32_t ovrenHandleMessage(const uint64_t* message) override;
        void* obtainInterface(void* first, void* second) override;

    private:
        OvrenCConnection& connection;
    };

protected:
    OvrenCConnection() : remote(*this) {}

    void* context = nullptr;
    OvrenCore_handleMessage_fn handleMessage = nullptr;
    OvrenCore_obtainInterface_fn obtainInterfaceFn = nullptr;
    OvrenCore_registerChannel_fn registerChannelFn = nullptr;
    OvrenCore_unregisterChannel_fn unregisterChannelFn = nullptr;
    OvrenCore_processAsyncMessages_fn processAsyncMessagesFn = nullptr;
    OvrenCore_setQueueNotifier_fn setQueueNotifierFn = nullptr; // optional
    RemoteInterface remote;
};

class OvrenCoreConnection : public OvrenCConnection, public OvrenConnectionInterface {
public:
    // Loads and starts the library at `path`; raises when it cannot.
    explicit OvrenCoreConnection(const std::string& path);
    // Shuts the library down, then closes it.
    ~OvrenCoreConnection() override;

    uint64_t registerChannel(OvrenInterface* receiver, uint64_t argument) override;
    void unregisterChannel(uint64_t channelId, uint64_t argument) override;
    int32_t processAsyncMessages(uint64_t waitMilliseconds) override;
    void setQueueNotifier(void (*notify)(void*), void* argument) override;
    OvrenInterface* getRemoteInterface() override { return &remote; }

private:
    OvrenSharedLibrary library;
    OvrenCore_init_fn init = nullptr;
    OvrenCore_shutdown_fn shutdown = nullptr;
    OvrenCoreChannel channelTemplate{};
};

// The process's connection: the existing one, else one made by loading the
// core library from the directory of this module or of the program; null when
// that fails. The library is never looked for through the loader's own search.
OvrenCoreConnection* obtainOvrenCoreConnection();
// A connection from the library at `path`, or null when anything fails.
OvrenCoreConnection* createOvrenCoreConnection(const std::string& path);

} // namespace ovren::r0master
