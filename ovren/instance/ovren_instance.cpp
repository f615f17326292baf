#include "ovren/instance/ovren_instance.h"

#include "ovren/addons/ovren_instance_addons.h"

namespace ovren::r0master {

namespace {

constexpr const char* eventCallbackArgs =
    "',args:{  instId:{type:'NumberU64', descr:'Target instance id.'},  esId:{type:'NumberU64', descr:'Event stream "
    "id.'},  fields:{type:'Object', descr:'Object which contains the names and values of event source fields.'},  "
    "time:{type:'NumberU64', descr:'Simulation time timestamp of the event.'},  sInstId:{type:'NumberU64', "
    "descr:'Source instId: Instance which generated and sent this event.'},  syncEc:{type:'Boolean', "
    "descr:'Synchronous callback behaviour.', optional:true},},retval:{type:'Null'}}";

constexpr const char* getPropertiesDescription =
    "{descr:'Returns every property of the instance.',"
    " args:{instId:{type:'NumberU64', descr:'Target instance id.'}},"
    " errors:['E_unknown_instance_id'],"
    " retval:{type:'Object', descr:'Property name to value.'}}";

constexpr const char* pingDescription =
    "{descr:'Answers with the payload, or Null without one.',"
    " args:{instId:{type:'NumberU64', descr:'Target instance id.'},"
    " payload:{type:'Value', descr:'Any value to send back.', optional:true}},"
    " errors:['E_unknown_instance_id'],"
    " retval:{type:'Value', descr:'The payload, or Null.'}}";

constexpr const char* shutdownLeaveFailed =
    "Failed to create event stream for global event OVREN_SHUTDOWN_LEAVE. This may lead to problems if this "
    "instance is still registered when the Ovren system shuts down.\n";

// Runs `f` under `mutex`.
template <class F>
auto locked(OvrenThreadAbstractionMutex& mutex, F&& f) {
    mutex.lock();
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            mutex.unlock();
        } else {
            auto result = f();
            mutex.unlock();
            return result;
        }
    } catch (...) {
        mutex.unlock();
        throw;
    }
}

} // namespace

OvrenInstance::OvrenInstance(OvrenConnectionInterface* conn, const std::string& instName, uint32_t flags,
                             OvrenThreadAbstraction* threadAbstraction)
    : logger(instName), decoder(&logger), pendingRequests(logger), throwingAdapter(pendingRequests, true),
      returningAdapter(pendingRequests, false), activeAdapter(&throwingAdapter) {
    decoder.setCheckUnsupportedArguments(ovrenGetEnvU64("OVREN_CHECK_UNSUPPORTED_ARGUMENTS", 0) != 0);
    if (conn) {
        connection = conn;
        sendInterface = conn->getRemoteInterface();
        pendingRequests.setConnection(conn, sendInterface);
        decoder.setRemoteOvrenInterface(sendInterface);
    }
    decoder.forwardResponsesTo(&pendingRequests);
    registerFunction(this, "instance_getProperties", &OvrenInstance::instance_getProperties, getPropertiesDescription,
                     "OvrenInstance");
    registerFunction(this, "instance_ping", &OvrenInstance::instance_ping, pingDescription, "OvrenInstance");

    if (threadAbstraction) {
        threads = threadAbstraction;
    } else {
        ownThreads = std::make_unique<OvrenThreadAbstractionDefault>(logger);
        threads = ownThreads.get();
    }
    pendingRequests.setThreadAbstraction(*threads);
    mutex = threads->newMutex();

    if (connection && !instName.empty()) {
        if (const int32_t code = registerInstance(instName, flags)) {
            mutex.reset();
            ownThreads.reset();
            threads = nullptr;
            if (flags & flagThrowOnError) throw OvrenErrorExceptionCString(code, "Failed to register instance.");
        }
    }
    addEventCallback("ec_OvrenInstance_OVREN_SHUTDOWN_LEAVE",
                     "Internal function to mark instance as unregistered when the system shuts down.",
                     "OvrenInstance", [this](uint64_t, const EventFields&, uint64_t, uint64_t, bool, std::string&) {
                         // The registry and its channels are going away: release nothing later.
                         registered = false;
                         channelId = -1;
                         return int32_t(E_ok);
                     });
}

OvrenInstance::~OvrenInstance() {
    // Unregistered first: the release waits for the requests under way, which
    // may be in the add-ons.
    try {
        if (registered) unregisterInstance();
    } catch (const OvrenErrorException&) {
        // The registry is gone or refused: nothing more to tell it.
    }
    if (channelId != -1 && connection) {
        try {
            connection->unregisterChannel(static_cast<uint64_t>(channelId), 0);
        } catch (const OvrenErrorException&) {
        }
        channelId = -1;
    }
    addOns.reset();
}

int32_t OvrenInstance::registerInstance(const std::string& instName, uint32_t flags) {
    activeAdapter = (flags & flagThrowOnError) ? &throwingAdapter : &returningAdapter;
    logger = OvrenLogger(instName);
    if (!connection) return E_not_connected;
    try {
        channelId = static_cast<int64_t>(connection->registerChannel(&decoder, 0));
    } catch (const OvrenErrorException& e) {
        return e.getErrorCode();
    }

    uint64_t newId = 0;
    std::string newName;
    const int32_t code = returningAdapter.call(
        0, "instanceRegistry_registerInstance",
        [&](U64JsonObjectHandle& params) {
            params.add("instName").writeString(instName);
            params.add("channelId").writeU64(static_cast<uint64_t>(channelId));
            if (flags & flagUniquify) params.add("uniquify").writeBool(true);
            if (flags & flagMarshalRequests) params.add("marshalRequests").writeBool(true);
        },
        [&](U64JsonReader& result) {
            const U64JsonObjectReader r = result.openObject();
            newId = r.getU64("instId");
            newName = r.getString("instName");
        });
    if (code != E_ok) {
        registered = false;
        try {
            connection->unregisterChannel(static_cast<uint64_t>(channelId), 0);
        } catch (const OvrenErrorException&) {
        }
        channelId = -1;
        return code;
    }
    registered = true;
    instId = newId;
    registeredInstName = newName;
    pendingRequests.setNextRequestId(instId << 32);
    properties["instName"] = OvrenValue(std::string_view(registeredInstName));
    properties["instId"] = OvrenValue(instId);

    const int32_t subscribed =
        subscribeTo(0, "OVREN_SHUTDOWN_LEAVE", "ec_OvrenInstance_OVREN_SHUTDOWN_LEAVE", nullptr, false);
    if (subscribed != E_ok) ovrenLogError(logger, "%s", shutdownLeaveFailed);
    return E_ok;
}

int32_t OvrenInstance::unregisterInstance() {
    if (!registered) return E_internal_error;
    registered = false;
    int32_t code = E_ok;
    try {
        code = activeAdapter->call(
            0, "instanceRegistry_unregisterInstance",
            [&](U64JsonObjectHandle& params) { params.add("aInstId").writeU64(instId); }, nullptr);
    } catch (...) {
        if (channelId != -1) connection->unregisterChannel(static_cast<uint64_t>(channelId), 0);
        channelId = -1;
        throw;
    }
    if (channelId != -1) {
        try {
            connection->unregisterChannel(static_cast<uint64_t>(channelId), 0);
        } catch (const OvrenErrorException& e) {
            if (code == E_ok) code = e.getErrorCode();
        }
        channelId = -1;
    }
    return code;
}

void OvrenInstance::addEventCallback(const std::string& name, const std::string& description, const char* className,
                                     EventCallback callback) {
    const bool known = eventCallbacks.count(name) != 0;
    eventCallbacks[name] = std::move(callback);
    if (known) return;
    const std::string text = "{descr:'" + description + eventCallbackArgs;
    registerFunction(this, name, &OvrenInstance::dispatchEventCallback, text.c_str(), className);
}

void OvrenInstance::dispatchEventCallback(OvrenReceivedRequest& request) {
    auto it = eventCallbacks.find(request.getMethod());
    if (it == eventCallbacks.end()) throw OvrenInternalError("No event callback " + request.getMethod());
    const U64JsonObjectReader& params = request.getParams();
    const uint64_t esId = params.getU64("esId");
    EventFields fields;
    const U64JsonObjectReader fieldObject = params.readMember("fields", [](U64JsonReader& r) { return r.openObject(); });
    U64JsonReader cursor = fieldObject.members();
    for (uint64_t i = 0; i < fieldObject.count(); ++i) {
        std::string name(cursor.readMemberName());
        fields[std::move(name)] = cursor.readValue();
    }
    const uint64_t time = params.getU64("time");
    const uint64_t sInstId = params.getU64("sInstId");
    const bool syncEc = params.readOptionalMember("syncEc", [](U64JsonReader& r) { return r.readBool(); }).value_or(false);
    std::string message;
    const int32_t code = it->second(esId, fields, time, sInstId, syncEc, message);
    if (request.isNotification()) {
        if (code != E_ok)
            ovrenLogError(logger, "%s returned %s: %s\n", request.getMethod().c_str(),
                          ovrenErrorCodeNameString(code).c_str(), message.c_str());
        return;
    }
    if (code != E_ok) request.sendError(code, message);
    else request.sendNullResult();
}

void OvrenInstance::setEventHandler(OvrenInstanceEventHandler& eventAddOn) {
    if (stateChangedStreams) throw OvrenInternalError("OvrenInstance event handler is already set");
    eventAddOn.addEventSource(
        "OVREN_STATE_CHANGED",
        "This event is generated whenever the state of this instance is modified while the simulation is not running",
        false, [this](const OvrenInstanceEventHandler::MakeStream& make, std::unique_ptr<OvrenEventStreamBase>& out) {
            return createStateChangedStream(make, out);
        });
    stateChangedStreams = std::make_unique<OvrenEventStreamList>();
    addEventCallback("ec_OvrenInstance_SIMULATION_TIME_EVENT", "Internal function to update cached simulation run state.",
                     "OvrenInstance",
                     [this](uint64_t, const EventFields& fields, uint64_t, uint64_t, bool, std::string&) {
                         auto running = fields.find("RUNNING");
                         if (running != fields.end()) {
                             const int state = running->second.getBool() ? runStateRunning : runStateStopped;
                             locked(*mutex, [&] { runState = state; });
                         }
                         return int32_t(E_ok);
                     });
}

int32_t OvrenInstance::subscribeTo(uint64_t target, const char* sourceName, const char* ecFunc, const char* field,
                                   bool syncEc) {
    uint64_t sourceId = 0;
    const int32_t code = returningAdapter.call(
        target, "event_getEventSource",
        [&](U64JsonObjectHandle& params) { params.add("name").writeString(sourceName); },
        [&](U64JsonReader& result) { sourceId = result.openObject().getU64("evSrcId"); });
    if (code != E_ok) return code;
    return returningAdapter.call(
        target, "eventStream_create",
        [&](U64JsonObjectHandle& params) {
            params.add("evSrcId").writeU64(sourceId);
            params.add("ecInstId").writeU64(instId);
            if (field) {
                U64JsonArrayHandle fields = params.add("fields").openArray();
                fields.add().writeString(field);
            }
            params.add("ecFunc").writeString(ecFunc);
            if (syncEc) params.add("syncEc").writeBool(true);
        },
        nullptr);
}

int32_t OvrenInstance::subscribeToRunState() {
    int32_t code = subscribeTo(1, "OVREN_SIMULATION_TIME_EVENT", "ec_OvrenInstance_SIMULATION_TIME_EVENT", "RUNNING", true);
    if (code != E_ok) return E_error_creating_event_stream;
    locked(*mutex, [&] { runState = runStateSubscribed; });
    bool running = false;
    code = returningAdapter.call(1, "simulationTime_get", nullptr, [&](U64JsonReader& result) {
        running = result.openObject().getBool("running");
    });
    if (code != E_ok) return E_error_creating_event_stream;
    locked(*mutex, [&] {
        // An event that came in meanwhile is newer than this answer.
        if (runState == runStateSubscribed) runState = running ? runStateRunning : runStateStopped;
    });
    return E_ok;
}

int32_t OvrenInstance::createStateChangedStream(const OvrenInstanceEventHandler::MakeStream& make,
                                                std::unique_ptr<OvrenEventStreamBase>& out) {
    // The instance mutex is not held across the requests: the simulation
    // thread takes it in notifyStateChanged and may be the one that answers.
    if (locked(*mutex, [&] { return runState; }) == runStateUnknown) {
        try {
            if (const int32_t code = subscribeToRunState()) return code;
        } catch (const OvrenErrorException&) {
            return E_error_creating_event_stream;
        }
    }
    locked(*mutex, [&] { out = make(*stateChangedStreams); });
    return E_ok;
}

void OvrenInstance::notifyStateChanged() {
    if (!mutex) return;
    // Sent without the instance mutex: a client answering a synchronous
    // callback may call this instance from another thread meanwhile.
    if (locked(*mutex, [&] { return runState != runStateStopped || !stateChangedStreams; })) return;
    stateChangedStreams->emitAll([](OvrenEventStreamBase& stream) { stream.emitEvent(0, ~uint64_t(0)); });
}

OvrenInstanceAddOns& OvrenInstance::getAddOns() {
    if (!addOns) addOns = std::make_unique<OvrenInstanceAddOns>(*this);
    return *addOns;
}

void OvrenInstance::instance_getProperties(OvrenReceivedRequest& request) {
    ovrenWriteValueObject(request.beginResult(), properties);
    request.sendResult();
    propertiesQueried = true;
}

void OvrenInstance::instance_ping(OvrenReceivedRequest& request) {
    const std::optional<U64JsonReader> payload = request.getParams().findMember("payload");
    U64JsonWriter writer = request.beginResult();
    if (payload) writer.writeEncoded(payload->position(), payload->valueWords());
    else writer.writeNull();
    request.sendResult();
}

} // namespace ovren::r0master
