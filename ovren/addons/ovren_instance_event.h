// The event add-on of an instance: event sources that the instance's owners
// add, and the streams through which clients subscribe to them.
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/base/ovren_value.h"
#include "ovren/instance/ovren_event_handler.h"
#include "ovren/messaging/ovren_message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovren::r0master {

class OvrenInstance;
class EventStream;

struct EventCounterMode {
    bool overflowReload = false;
    bool overflowDisableTrace = false;
    bool overflowStopSim = false;
    bool overflowTrace = false;
    bool nonOverflowTrace = false;

    void writeTo(U64JsonWriter& writer) const;
    static EventCounterMode read(const U64JsonObjectReader& object);
};

struct EventEnumElement {
    OvrenValue value;
    std::string symbol;
    std::string descr;
};

struct EventFieldInfo {
    std::string name;
    std::string type;
    uint64_t size = 0;
    std::string description;
    std::vector<EventEnumElement> enums;
};

struct EventSourceInfo {
    // Makes the stream of a new subscription; returns an Ovren code.
    using CreateStream = std::function<int32_t(std::unique_ptr<EventStream>& out, const EventSourceInfo& source,
                                               const std::vector<std::string>& fields)>;

    std::string name;
    std::string description;
    std::string format;
    std::vector<EventFieldInfo> fields;
    bool counter = false;
    bool ringBuffer = false;
    uint64_t evSrcId = 0;
    bool hidden = false;
    CreateStream createStream;

    void writeTo(U64JsonWriter& writer) const;
    const EventFieldInfo* findField(std::string_view fieldName) const;
};

// The field values of one event, in the order the producer adds them.
class EventFields {
public:
    EventFields(U64JsonObjectHandle& object, const std::string& aspect, const std::vector<std::string>& wanted)
        : object(object), aspect(aspect), wanted(wanted) {}
    void add(std::string_view name, uint64_t value);
    void add(std::string_view name, bool value);

private:
    friend class EventStream;
    bool isWanted(std::string_view name) const;
    void note(std::string_view name, uint64_t v);

    U64JsonObjectHandle& object;
    const std::string& aspect;
    // The fields the client asked for; others are left out of the event.
    const std::vector<std::string>& wanted;
    bool valueKnown = false;
    uint64_t value = 0;
};

// One subscription. Its state is changed by the client's functions on the
// delivery thread while the producer emits on its own, hence the lock.
class EventStream : public OvrenEventStreamBase {
public:
    using FillFields = std::function<void(EventFields&)>;

    ~EventStream() override = default;
    virtual int32_t enable() = 0;
    virtual int32_t disable() = 0;
    virtual int32_t getState(std::map<std::string, OvrenValue>& state);
    // True when the stream may be freed now; false when an event is being
    // sent on it and it frees itself afterwards.
    virtual bool release() { return true; }

    // One event: the fields that `fill` adds, then trace ranges and counter
    // mode; sent when it survives and `send` is true.
    void event(uint64_t time, uint64_t pc, const FillFields& fill, bool send = true);
    void emitEvent(uint64_t time, uint64_t pc) override { event(time, pc, nullptr); }

    // Set by the add-on when the stream is created.
    void setUp(OvrenInstance* instance, const EventSourceInfo* source, std::vector<std::string> fields,
               uint64_t ecInstId, std::string ecFunc, uint64_t esId, bool syncEc);
    void setCounter(uint64_t startVal, const EventCounterMode& mode);

    // False when the words are no multiple of 3 or the aspect names no numeric field.
    bool setTraceRanges(const std::string& aspect, std::vector<uint64_t> ranges);
    bool isCounter() const { return counterStream; }
    uint64_t getCounter();
    bool isEnabled() const { return enabled.load(std::memory_order_acquire); }
    uint64_t getEcInstId() const { return ecInstId; }
    uint64_t getEsId() const { return esId; }
    const std::string& getEcFunc() const { return ecFunc; }
    bool isSyncEc() const { return syncEc; }

protected:
    std::atomic<bool> enabled{false};

private:
    OvrenInstance* instance = nullptr;
    const EventSourceInfo* source = nullptr;
    std::vector<std::string> fields;
    uint64_t ecInstId = 0;
    std::string ecFunc;
    uint64_t esId = 0;
    bool syncEc = false;
    bool counterStream = false;

    std::mutex stateMutex;
    uint64_t startVal = 0;
    uint64_t counter = 0;
    EventCounterMode counterMode;
    std::string aspect;
    std::vector<uint64_t> ranges;
};

// The ready-made stream: enabling puts it into its source's stream set.
class OvrenEventStream : public EventStream {
public:
    explicit OvrenEventStream(OvrenEventStreamList& set) : set(set) {}
    ~OvrenEventStream() override;
    int32_t enable() override;
    int32_t disable() override;
    bool release() override { return set.release(this); }

private:
    OvrenEventStreamList& set;
};

class OvrenInstanceEvent : public OvrenInstanceEventHandler {
public:
    explicit OvrenInstanceEvent(OvrenInstance* instance = nullptr);
    ~OvrenInstanceEvent() override;
    OvrenInstanceEvent(const OvrenInstanceEvent&) = delete;
    OvrenInstanceEvent& operator=(const OvrenInstanceEvent&) = delete;

    void attachTo(OvrenInstance& instance);

    // The caller fills in the rest and sets the creation operation before clients can see the source.
    EventSourceInfo& addEventSource(const std::string& name, bool hidden = false);
    EventFieldInfo& addEventField(EventSourceInfo& source, const std::string& name, const std::string& type,
                                  uint64_t size, const std::string& description);
    void addEnumElement(EventFieldInfo& field, uint64_t value, const std::string& symbol, const std::string& descr);
    // The instance's way in: a source whose streams it makes on a set of its own.
    void addEventSource(const std::string& name, const std::string& description, bool hidden,
                        CreateStream create) override;

    void event_getEventSources(OvrenReceivedRequest& request);
    void event_getEventSource(OvrenReceivedRequest& request);
    void eventStream_create(OvrenReceivedRequest& request);
    void eventStream_destroy(OvrenReceivedRequest& request);
    void eventStream_enable(OvrenReceivedRequest& request);
    void eventStream_disable(OvrenReceivedRequest& request);
    void eventStream_getCounter(OvrenReceivedRequest& request);
    void eventStream_setTraceRanges(OvrenReceivedRequest& request);
    void eventStream_getState(OvrenReceivedRequest& request);
    void registryChanged(OvrenReceivedRequest& request);

private:
    EventStream* findStream(uint64_t esId) const;
    EventStream& streamOf(const OvrenReceivedRequest& request) const;
    // Takes the stream out of the table and frees it (or leaves that to the event being sent on it).
    void dropStream(uint64_t esId);
    // False only when the registry answers and does not list the instance.
    bool callbackInstanceMayExist(uint64_t ecInstId);
    void listenToRegistry();

    OvrenInstance* instance = nullptr;
    // Sources are only added while the owners set the instance up, before
    // clients can reach it; each is held by pointer so references stay valid.
    std::vector<std::unique_ptr<EventSourceInfo>> sources;
    std::map<std::string, uint64_t> sourceIds;
    mutable std::recursive_mutex tableMutex;
    std::vector<EventStream*> streams;
    std::vector<uint64_t> freeIds;
    OvrenLogger logger{"unattached OvrenInstanceEvent"};
    std::atomic<bool> registryListening{false};
};

} // namespace ovren::r0master
