// One addressable participant of the Ovren interface: registers a name with
// the instance registry, answers requests sent to its id, and sends requests
// of its own.
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/base/ovren_value.h"
#include "ovren/core/ovren_connection_interface.h"
#include "ovren/instance/ovren_event_handler.h"
#include "ovren/messaging/ovren_function_decoder.h"
#include "ovren/messaging/ovren_pending_request_set.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ovren::r0master {

class OvrenInstanceAddOns;

class OvrenInstance {
public:
    enum Flags : uint32_t {
        flagUniquify = 1u << 0,
        flagMarshalRequests = 1u << 1,
        flagThrowOnError = 1u << 2,
    };
    enum RunState : int { runStateUnknown = 0, runStateSubscribed = 1, runStateRunning = 2, runStateStopped = 3 };

    using EventFields = std::map<std::string, OvrenValue>;
    using EventCallback = std::function<int32_t(uint64_t esId, const EventFields& fields, uint64_t time,
                                                uint64_t sInstId, bool syncEc, std::string& errorMessage)>;

    // Registers at once when `connection` is given and `instName` is not empty.
    OvrenInstance(OvrenConnectionInterface* connection, const std::string& instName, uint32_t flags,
                  OvrenThreadAbstraction* threadAbstraction);
    // Unregisters first when still registered.
    ~OvrenInstance();
    OvrenInstance(const OvrenInstance&) = delete;
    OvrenInstance& operator=(const OvrenInstance&) = delete;

    int32_t registerInstance(const std::string& instName, uint32_t flags);
    int32_t unregisterInstance();

    void setEventHandler(OvrenInstanceEventHandler& eventAddOn);
    void addEventCallback(const std::string& name, const std::string& description, const char* className,
                          EventCallback callback);
    template <class T>
    void registerFunction(T* addOn, const std::string& name, void (T::*handler)(OvrenReceivedRequest&),
                          const char* description, const char* className) {
        decoder.registerFunction(name, addOn, handler, description, className);
    }
    void notifyStateChanged();

    uint64_t getInstId() const { return instId; }
    const std::string& getRegisteredInstName() const { return registeredInstName; }
    bool isRegistered() const { return registered; }
    std::map<std::string, OvrenValue, std::less<>>& getProperties() { return properties; }
    OvrenRequestAdapter& getActiveAdapter() { return *activeAdapter; }
    OvrenRequestAdapter& getReturningAdapter() { return returningAdapter; }
    OvrenInterface* getSendInterface() const { return sendInterface; }
    // Where the connection delivers this instance's messages.
    OvrenFunctionDecoder* getReceiveInterface() { return &decoder; }
    const OvrenLogger& getLogger() const { return logger; }
    int getRunState() const { return runState; }
    // Made on first request; owned by the instance.
    OvrenInstanceAddOns& getAddOns();

private:
    int32_t createStateChangedStream(const OvrenInstanceEventHandler::MakeStream& make,
                                     std::unique_ptr<OvrenEventStreamBase>& out);
    // Subscribes this instance to a source of `target`: all fields, or the one named.
    int32_t subscribeTo(uint64_t target, const char* sourceName, const char* ecFunc, const char* field, bool syncEc);
    int32_t subscribeToRunState();
    void dispatchEventCallback(OvrenReceivedRequest& request);
    void instance_getProperties(OvrenReceivedRequest& request);
    void instance_ping(OvrenReceivedRequest& request);

    OvrenLogger logger;
    OvrenFunctionDecoder decoder;
    OvrenPendingRequestSet pendingRequests;
    OvrenRequestAdapter throwingAdapter;
    OvrenRequestAdapter returningAdapter;
    OvrenRequestAdapter* activeAdapter;
    OvrenConnectionInterface* connection = nullptr;
    OvrenInterface* sendInterface = nullptr;
    OvrenThreadAbstraction* threads = nullptr;
    std::unique_ptr<OvrenThreadAbstraction> ownThreads;
    uint64_t instId = 0;
    std::string registeredInstName;
    bool propertiesQueried = false;
    bool registered = false;
    int64_t channelId = -1;
    std::map<std::string, OvrenValue, std::less<>> properties;
    std::map<std::string, EventCallback, std::less<>> eventCallbacks;
    std::unique_ptr<OvrenEventStreamList> stateChangedStreams;
    int runState = runStateUnknown;
    std::unique_ptr<OvrenThreadAbstractionMutex> mutex;
    // Last, so that it goes first: its streams sit in stateChangedStreams.
    std::unique_ptr<OvrenInstanceAddOns> addOns;
};

} // namespace ovren::r0master
