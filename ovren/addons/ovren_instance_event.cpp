#include "ovren/addons/ovren_instance_event.h"

#include "ovren/instance/ovren_instance.h"
#include "ovren/messaging/ovren_arguments.h"

namespace ovren::r0master {

namespace {

constexpr uint64_t noPc = ~uint64_t(0);

constexpr const char* esIdArg = "esId:{type:'NumberU64', descr:'Event stream id.'}";
constexpr const char* instIdArg = "instId:{type:'NumberU64', descr:'Target instance id.'}";

struct FunctionText {
    const char* name;
    void (OvrenInstanceEvent::*handler)(OvrenReceivedRequest&);
    std::string description;
};

std::vector<FunctionText> functionTable() {
    const std::string inst = instIdArg, es = esIdArg;
    return {
        {"event_getEventSources", &OvrenInstanceEvent::event_getEventSources,
         "{descr:'Lists all event sources of the target instance, hidden ones excepted (those are found with "
         "event_getEventSource).', args:{" + inst + "}, errors:['E_unknown_instance_id'],"
         " retval:{type:'EventSourceInfo[]', descr:'Zero or more event sources.'}}"},
        {"event_getEventSource", &OvrenInstanceEvent::event_getEventSource,
         "{descr:'Information about one event source by name, hidden ones included when the name is known.', args:{" +
             inst + ", name:{type:'String', descr:'Name of the event source.'}},"
             " errors:['E_unknown_instance_id','E_unknown_event_source'], retval:{type:'EventSourceInfo'}}"},
        {"eventStream_create", &OvrenInstanceEvent::eventStream_create,
         "{descr:'Creates a new event stream and returns its esId.', args:{"
         "instId:{type:'NumberU64', descr:'Target instance id; omitted when targeting a global source of "
         "framework_GlobalInstance.', optional:true},"
         "counter:{type:'Boolean', descr:'Count events instead of calling ec_FOO(); may emit overflow events.', optional:true},"
         "counterMode:{type:'EventCounterMode', descr:'What happens on overflow and on other events.', optional:true},"
         "disable:{type:'Boolean', descr:'Create the stream disabled; enable it later with eventStream_enable.', optional:true},"
         "ecFunc:{type:'String', descr:'Callback name on ecInstId, must start with ec_; default ec_<EventSourceInfo.name>.', optional:true},"
         "ecInstId:{type:'NumberU64', descr:'The instance that receives the events.'},"
         "evSrcId:{type:'NumberU64', descr:'One of the evSrcId values of event_getEventSources.'},"
         "fields:{type:'String[]', descr:'Requested fields; may be empty; all when absent.', optional:true},"
         "ringBuffer:{type:'Boolean', descr:'Put events into the client ring buffer instead of calling ec_FOO().', optional:true},"
         "startVal:{type:'NumberU64', descr:'Start value of the counter, default 0.', optional:true},"
         "stop:{type:'Boolean', descr:'Stop simulation time at each event while enabled.', optional:true},"
         "syncEc:{type:'Boolean', descr:'The callback blocks the producing thread until it returns.', optional:true}},"
         " errors:['E_unknown_instance_id','E_unknown_event_source_id','E_unknown_event_field',"
         "'E_unknown_callback_instance_id','E_syncEc_mode_not_supported','E_counter_mode_not_supported',"
         "'E_error_creating_event_stream','E_error_enabling_event_stream'],"
         " retval:{type:'NumberU64', descr:'esId, private to each ecInstId.'}}"},
        {"eventStream_destroy", &OvrenInstanceEvent::eventStream_destroy,
         "{descr:'Destroys an event stream.', args:{" + inst + ", " + es +
             "}, errors:['E_unknown_instance_id','E_unknown_event_stream_id'], retval:{type:'Null'}}"},
        {"eventStream_enable", &OvrenInstanceEvent::eventStream_enable,
         "{descr:'Enables an event stream.', args:{" + inst + ", " + es +
             "}, errors:['E_unknown_instance_id','E_unknown_event_stream_id','E_error_enabling_event_stream'],"
             " retval:{type:'Null'}}"},
        {"eventStream_disable", &OvrenInstanceEvent::eventStream_disable,
         "{descr:'Disables an event stream.', args:{" + inst + ", " + es +
             "}, errors:['E_unknown_instance_id','E_unknown_event_stream_id','E_error_disabling_event_stream'],"
             " retval:{type:'Null'}}"},
        {"eventStream_getCounter", &OvrenInstanceEvent::eventStream_getCounter,
         "{descr:'Current counter of a stream created with counter=True.', args:{" + inst + ", " + es +
             "}, errors:['E_unknown_instance_id','E_unknown_event_stream_id','E_not_a_counter'],"
             " retval:{type:'NumberU64'}}"},
        {"eventStream_setTraceRanges", &OvrenInstanceEvent::eventStream_setTraceRanges,
         "{descr:'Sets (start, end, mask) ranges so that events are generated only while an aspect matches.', args:{"
         "aspect:{type:'String', descr:'\\':pc\\' or the name of a requested field.'}, " + es + ", " + inst +
             ", ranges:{type:'NumberU64[]', descr:'A multiple of 3 words; an empty array switches gating off.'}},"
             " errors:['E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source',"
             "'E_unknown_event_field'], retval:{type:'Null'}}"},
        {"eventStream_getState", &OvrenInstanceEvent::eventStream_getState,
         "{descr:'The current value of the state behind a stream.', args:{instId:{type:'NumberU64', descr:'Target "
         "instance id.', optional:true}, " + es +
             "}, errors:['E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source'],"
             " retval:{type:'EventState'}}"},
    };
}

constexpr const char* registryCallbackName = "ec_OvrenInstanceEvent_OVREN_INSTANCE_REGISTRY_CHANGED";
constexpr const char* registryCallbackDescription =
    "{descr:'OVREN_INSTANCE_REGISTRY_CHANGED callback for event add-on', args:{"
    "instId:{type:'NumberU64', descr:'Target instance id.'}, esId:{type:'NumberU64', descr:'Event stream id.'},"
    " fields:{type:'Object', descr:'Names and values of the event source fields.'},"
    " time:{type:'NumberU64', descr:'Simulation time stamp of the event.'},"
    " sInstId:{type:'NumberU64', descr:'The instance that generated and sent the event.'},"
    " syncEc:{type:'Boolean', descr:'Synchronous callback behaviour.', optional:true}}, retval:{type:'Null'}}";

} // namespace

// ---------------------------------------------------------------- records

void EventCounterMode::writeTo(U64JsonWriter& writer) const {
    U64JsonObjectHandle o = writer.openObject();
    if (overflowReload) o.add("overflowReload").writeBool(true);
    if (overflowDisableTrace) o.add("overflowDisableTrace").writeBool(true);
    if (overflowStopSim) o.add("overflowStopSim").writeBool(true);
    if (overflowTrace) o.add("overflowTrace").writeBool(true);
    if (nonOverflowTrace) o.add("nonOverflowTrace").writeBool(true);
}

EventCounterMode EventCounterMode::read(const U64JsonObjectReader& object) {
    auto flag = [&](const char* name) {
        return object.readOptionalMember(name, [](U64JsonReader& r) { return r.readBool(); }).value_or(false);
    };
    EventCounterMode mode;
    mode.overflowReload = flag("overflowReload");
    mode.overflowDisableTrace = flag("overflowDisableTrace");
    mode.overflowStopSim = flag("overflowStopSim");
    mode.overflowTrace = flag("overflowTrace");
    mode.nonOverflowTrace = flag("nonOverflowTrace");
    return mode;
}

void EventSourceInfo::writeTo(U64JsonWriter& writer) const {
    U64JsonObjectHandle o = writer.openObject();
    o.add("name").writeString(name);
    {
        U64JsonArrayHandle list = o.add("fields").openArray();
        for (const EventFieldInfo& field : fields) {
            U64JsonObjectHandle f = list.add().openObject();
            f.add("name").writeString(field.name);
            f.add("type").writeString(field.type);
            f.add("size").writeU64(field.size);
            if (!field.description.empty()) f.add("description").writeString(field.description);
            if (!field.enums.empty()) {
                U64JsonArrayHandle enums = f.add("enums").openArray();
                for (const EventEnumElement& e : field.enums) {
                    U64JsonObjectHandle element = enums.add().openObject();
                    U64JsonWriter value = element.add("value");
                    e.value.writeTo(value);
                    if (!e.symbol.empty()) element.add("symbol").writeString(e.symbol);
                    if (!e.descr.empty()) element.add("descr").writeString(e.descr);
                }
            }
        }
    }
    o.add("evSrcId").writeU64(evSrcId);
    if (!description.empty()) o.add("description").writeString(description);
    if (!format.empty()) o.add("format").writeString(format);
    if (counter) o.add("counter").writeBool(true);
    if (ringBuffer) o.add("ringBuffer").writeBool(true);
}

const EventFieldInfo* EventSourceInfo::findField(std::string_view fieldName) const {
    for (const EventFieldInfo& f : fields)
        if (f.name == fieldName) return &f;
    return nullptr;
}

bool EventFields::isWanted(std::string_view name) const {
    for (const std::string& w : wanted)
        if (w == name) return true;
    return false;
}

void EventFields::note(std::string_view name, uint64_t v) {
    if (name != aspect) return;
    valueKnown = true;
    value = v;
}

void EventFields::add(std::string_view name, uint64_t v) {
    note(name, v);
    if (isWanted(name)) object.add(name).writeU64(v);
}

void EventFields::add(std::string_view name, bool v) {
    note(name, v ? 1 : 0);
    if (isWanted(name)) object.add(name).writeBool(v);
}

// ---------------------------------------------------------------- streams

int32_t EventStream::getState(std::map<std::string, OvrenValue>&) { return E_not_supported_for_event_source; }

void EventStream::setUp(OvrenInstance* inst, const EventSourceInfo* src, std::vector<std::string> wanted,
                        uint64_t ecInst, std::string func, uint64_t id, bool sync) {
    instance = inst;
    source = src;
    fields = std::move(wanted);
    ecInstId = ecInst;
    ecFunc = std::move(func);
    esId = id;
    syncEc = sync;
}

void EventStream::setCounter(uint64_t start, const EventCounterMode& mode) {
    std::lock_guard lock(stateMutex);
    counterStream = true;
    startVal = counter = start;
    counterMode = mode;
}

uint64_t EventStream::getCounter() {
    std::lock_guard lock(stateMutex);
    return counter;
}

bool EventStream::setTraceRanges(const std::string& newAspect, std::vector<uint64_t> newRanges) {
    if (newRanges.size() % 3 != 0) return false;
    if (newAspect != ":pc") {
        const EventFieldInfo* field = source ? source->findField(newAspect) : nullptr;
        if (!field || (field->type != "uint" && field->type != "int" && field->type != "bool")) return false;
    }
    std::lock_guard lock(stateMutex);
    aspect = newRanges.empty() ? std::string() : newAspect;
    ranges = std::move(newRanges);
    return true;
}

void EventStream::event(uint64_t time, uint64_t pc, const FillFields& fill, bool send) {
    U64JsonBuffer fieldWords;
    bool deliver = true;
    bool stopSimulation = false;
    bool disableNow = false;
    {
        std::lock_guard lock(stateMutex);
        bool valueKnown = false;
        uint64_t value = 0;
        {
            U64JsonWriter writer(fieldWords);
            U64JsonObjectHandle object = writer.openObject();
            EventFields added(object, aspect, fields);
            if (fill) fill(added);
            valueKnown = added.valueKnown;
            value = added.value;
        }
        if (aspect == ":pc" && pc != noPc) {
            valueKnown = true;
            value = pc;
        }
        if (!aspect.empty() && valueKnown) {
            bool inside = false;
            for (size_t i = 0; i + 2 < ranges.size() && !inside; i += 3) {
                const uint64_t mask = ranges[i + 2];
                inside = (ranges[i] & mask) <= (value & mask) && (value & mask) <= (ranges[i + 1] & mask);
            }
            if (!inside) return;
        }
        if (counterStream) {
            if (++counter == 0) {
                if (counterMode.overflowReload) counter = startVal;
                stopSimulation = counterMode.overflowStopSim;
                deliver = counterMode.overflowTrace;
                disableNow = counterMode.overflowDisableTrace;
            } else {
                deliver = counterMode.nonOverflowTrace;
            }
        }
    }
    if (disableNow) disable();
    if (stopSimulation && instance) {
        try {
            instance->getActiveAdapter().call(1, "simulationTime_stop", nullptr, nullptr);
        } catch (const OvrenErrorException& e) {
            ovrenLogError(instance->getLogger(), "Failed to stop simulation time on counter overflow: %s\n",
                          e.getMessage().c_str());
        }
    }
    if (!deliver || !send || !instance) return;
    auto writeParams = [&](U64JsonObjectHandle& params) {
        if (syncEc) params.add("syncEc").writeBool(true);
        params.add("time").writeU64(time);
        params.add("fields").writeEncoded(fieldWords.data(), fieldWords.size());
        params.add("esId").writeU64(esId);
        params.add("sInstId").writeU64(instance->getInstId());
    };
    OvrenRequestAdapter& adapter = instance->getReturningAdapter();
    if (syncEc) adapter.call(ecInstId, ecFunc, writeParams, nullptr, nullptr, false);
    else adapter.notify(ecInstId, ecFunc, writeParams, false);
}

OvrenEventStream::~OvrenEventStream() { set.remove(this); }

int32_t OvrenEventStream::enable() {
    if (isEnabled()) return E_ok;
    if (!set.add(this)) return E_error_enabling_event_stream;
    enabled.store(true, std::memory_order_release);
    return E_ok;
}

int32_t OvrenEventStream::disable() {
    if (!isEnabled()) return E_ok;
    if (!set.remove(this)) return E_error_disabling_event_stream;
    enabled.store(false, std::memory_order_release);
    return E_ok;
}

// ---------------------------------------------------------------- the add-on

OvrenInstanceEvent::OvrenInstanceEvent(OvrenInstance* inst) {
    if (inst) attachTo(*inst);
}

OvrenInstanceEvent::~OvrenInstanceEvent() {
    std::lock_guard lock(tableMutex);
    for (EventStream* stream : streams) {
        if (!stream) continue;
        stream->disable();
        if (stream->release()) delete stream;
    }
    streams.clear();
}

void OvrenInstanceEvent::attachTo(OvrenInstance& inst) {
    instance = &inst;
    logger = OvrenLogger(inst.getRegisteredInstName());
    for (const FunctionText& f : functionTable())
        inst.registerFunction(this, f.name, f.handler, f.description.c_str(), "OvrenInstanceEvent");
    // Registered with the others rather than at the first subscription: the
    // function map must not change while other threads deliver requests.
    inst.registerFunction(this, registryCallbackName, &OvrenInstanceEvent::registryChanged,
                          registryCallbackDescription, "OvrenInstanceEvent");
    inst.setEventHandler(*this);
}

EventSourceInfo& OvrenInstanceEvent::addEventSource(const std::string& name, bool hidden) {
    auto source = std::make_unique<EventSourceInfo>();
    source->name = name;
    source->evSrcId = sources.size();
    source->hidden = hidden;
    source->createStream = [](std::unique_ptr<EventStream>&, const EventSourceInfo&, const std::vector<std::string>&) {
        return int32_t(E_not_implemented);
    };
    sourceIds[name] = source->evSrcId;
    sources.push_back(std::move(source));
    return *sources.back();
}

EventFieldInfo& OvrenInstanceEvent::addEventField(EventSourceInfo& source, const std::string& name,
                                                  const std::string& type, uint64_t size,
                                                  const std::string& description) {
    source.fields.push_back(EventFieldInfo{name, type, size, description, {}});
    return source.fields.back();
}

void OvrenInstanceEvent::addEnumElement(EventFieldInfo& field, uint64_t value, const std::string& symbol,
                                        const std::string& descr) {
    field.enums.push_back(EventEnumElement{OvrenValue(value), symbol, descr});
}

void OvrenInstanceEvent::addEventSource(const std::string& name, const std::string& description, bool hidden,
                                        CreateStream create) {
    EventSourceInfo& source = addEventSource(name, hidden);
    source.description = description;
    source.createStream = [create = std::move(create)](std::unique_ptr<EventStream>& out, const EventSourceInfo&,
                                                       const std::vector<std::string>&) {
        std::unique_ptr<OvrenEventStreamBase> made;
        const int32_t code = create(
            [](OvrenEventStreamList& set) -> std::unique_ptr<OvrenEventStreamBase> {
                return std::make_unique<OvrenEventStream>(set);
            },
            made);
        // Only the stream made above can come back.
        out.reset(static_cast<EventStream*>(made.release()));
        return code;
    };
}

EventStream* OvrenInstanceEvent::findStream(uint64_t esId) const {
    std::lock_guard lock(tableMutex);
    return esId < streams.size() ? streams[esId] : nullptr;
}

EventStream& OvrenInstanceEvent::streamOf(const OvrenReceivedRequest& request) const {
    EventStream* stream = findStream(OvrenArguments(request).u64("esId"));
    if (!stream) throw OvrenErrorExceptionString(E_unknown_event_stream_id, "Unknown event stream id");
    return *stream;
}

void OvrenInstanceEvent::dropStream(uint64_t esId) {
    std::lock_guard lock(tableMutex);
    EventStream* stream = streams[esId];
    streams[esId] = nullptr;
    freeIds.push_back(esId);
    if (stream->release()) delete stream;
}

void OvrenInstanceEvent::event_getEventSources(OvrenReceivedRequest& request) {
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonArrayHandle list = writer.openArray();
        for (const auto& source : sources) {
            if (source->hidden) continue;
            U64JsonWriter element = list.add();
            source->writeTo(element);
        }
    }
    request.sendResult();
}

void OvrenInstanceEvent::event_getEventSource(OvrenReceivedRequest& request) {
    auto it = sourceIds.find(OvrenArguments(request).string("name"));
    if (it == sourceIds.end()) throw OvrenErrorExceptionString(E_unknown_event_source, "Unknown event source");
    U64JsonWriter writer = request.beginResult();
    sources[it->second]->writeTo(writer);
    request.sendResult();
}

void OvrenInstanceEvent::eventStream_create(OvrenReceivedRequest& request) {
    const OvrenArguments args(request);
    const uint64_t evSrcId = args.u64("evSrcId");
    const uint64_t ecInstId = args.u64("ecInstId");
    if (evSrcId >= sources.size())
        throw OvrenErrorExceptionString(E_unknown_event_source_id, "Unknown event source id");
    if (!callbackInstanceMayExist(ecInstId))
        throw OvrenErrorExceptionString(E_unknown_callback_instance_id, "Unknown callback instance id");
    const EventSourceInfo& source = *sources[evSrcId];
    std::vector<std::string> fields;
    if (auto requested = args.optionalStringArray("fields")) fields = std::move(*requested);
    else
        for (const EventFieldInfo& f : source.fields) fields.push_back(f.name);
    if (!registryListening.exchange(true)) listenToRegistry();
    std::string ecFunc = args.optionalString("ecFunc").value_or("");
    if (ecFunc.empty()) ecFunc = "ec_" + source.name;
    else if (ecFunc.compare(0, 3, "ec_") != 0)
        throw OvrenErrorExceptionString(E_unsupported_argument_value, "ecFunc must always start with 'ec_'");
    const bool syncEc = args.optionalBool("syncEc").value_or(false);
    const bool counter = args.optionalBool("counter").value_or(false);
    const bool disable = args.optionalBool("disable").value_or(false);
    uint64_t startVal = 0;
    EventCounterMode mode;
    if (counter) {
        startVal = args.optionalU64("startVal").value_or(0);
        if (auto m = args.optionalObject("counterMode")) {
            try {
                mode = EventCounterMode::read(*m);
            } catch (const OvrenErrorTypeMismatch& e) {
                throw OvrenErrorExceptionString(E_argument_type_mismatch, e.getMessage(), e.getData());
            }
        }
    }
    if (args.optionalBool("ringBuffer").value_or(false))
        throw OvrenErrorExceptionString(E_not_implemented, "Ring buffer is not implemented");
    // Nothing would stop simulation time at the events: refused rather than accepted and ignored.
    if (args.optionalBool("stop").value_or(false))
        throw OvrenErrorExceptionString(E_unsupported_argument_value, "Stopping simulation time at events is not supported");

    // The owner's operation may ask other instances: no lock is held meanwhile.
    std::unique_ptr<EventStream> made;
    if (const int32_t code = source.createStream(made, source, fields))
        throw OvrenErrorExceptionString(code, "Fail to create the event stream");
    if (!made) throw OvrenErrorExceptionString(E_error_creating_event_stream, "Fail to create the event stream");

    uint64_t esId;
    {
        std::lock_guard lock(tableMutex);
        if (!freeIds.empty()) {
            esId = freeIds.back();
            freeIds.pop_back();
        } else {
            esId = streams.size();
            streams.push_back(nullptr);
        }
        EventStream* stream = made.release();
        streams[esId] = stream;
        stream->setUp(instance, &source, fields, ecInstId, ecFunc, esId, syncEc);
        if (counter) stream->setCounter(startVal, mode);
        if (!disable) {
            if (const int32_t code = stream->enable()) {
                dropStream(esId);
                throw OvrenErrorExceptionString(code, "Failed to enable event stream");
            }
        }
    }
    request.beginResult().writeU64(esId);
    request.sendResult();
}

void OvrenInstanceEvent::eventStream_destroy(OvrenReceivedRequest& request) {
    {
        std::lock_guard lock(tableMutex);
        EventStream& stream = streamOf(request);
        if (const int32_t code = stream.disable())
            throw OvrenErrorExceptionString(code, "Failed to disable event stream");
        dropStream(stream.getEsId());
    }
    request.sendNullResult();
}

void OvrenInstanceEvent::eventStream_enable(OvrenReceivedRequest& request) {
    {
        std::lock_guard lock(tableMutex);
        EventStream& stream = streamOf(request);
        if (!stream.isEnabled())
            if (const int32_t code = stream.enable())
                throw OvrenErrorExceptionString(code, "Failed to enable event stream");
    }
    request.sendNullResult();
}

void OvrenInstanceEvent::eventStream_disable(OvrenReceivedRequest& request) {
    {
        std::lock_guard lock(tableMutex);
        EventStream& stream = streamOf(request);
        if (stream.isEnabled())
            if (const int32_t code = stream.disable())
                throw OvrenErrorExceptionString(code, "Failed to disable event stream");
    }
    request.sendNullResult();
}

void OvrenInstanceEvent::eventStream_getCounter(OvrenReceivedRequest& request) {
    uint64_t value;
    {
        std::lock_guard lock(tableMutex);
        EventStream& stream = streamOf(request);
        if (!stream.isCounter()) throw OvrenErrorExceptionString(E_not_a_counter, "Not a counter");
        value = stream.getCounter();
    }
    request.beginResult().writeU64(value);
    request.sendResult();
}

void OvrenInstanceEvent::eventStream_setTraceRanges(OvrenReceivedRequest& request) {
    {
        std::lock_guard lock(tableMutex);
        EventStream& stream = streamOf(request);
        const OvrenArguments args(request);
        std::vector<uint64_t> ranges = args.u64Array("ranges");
        const std::string aspect = args.string("aspect");
        if (!stream.setTraceRanges(aspect, std::move(ranges)))
            throw OvrenErrorExceptionString(E_not_supported_for_event_source, "Failed to set ranges for the given aspect");
    }
    request.sendNullResult();
}

void OvrenInstanceEvent::eventStream_getState(OvrenReceivedRequest& request) {
    std::map<std::string, OvrenValue> state;
    {
        std::lock_guard lock(tableMutex);
        if (const int32_t code = streamOf(request).getState(state))
            throw OvrenErrorExceptionString(code, "Failed to get the current state");
    }
    ovrenWriteValueObject(request.beginResult(), state);
    request.sendResult();
}

bool OvrenInstanceEvent::callbackInstanceMayExist(uint64_t ecInstId) {
    if (!instance || ecInstId == instance->getInstId()) return true;
    bool listed = false;
    try {
        const int32_t code = instance->getActiveAdapter().call(0, "instanceRegistry_getList", nullptr, [&](U64JsonReader& r) {
            const U64JsonArrayReader list = r.openArray();
            U64JsonReader cursor = list.elements();
            for (uint64_t i = 0; i < list.count(); ++i)
                if (cursor.openObject().getU64("instId") == ecInstId) listed = true;
        });
        // Without an answer from the registry the id is given the benefit of the doubt.
        return code != E_ok || listed;
    } catch (const OvrenErrorException&) {
        return true;
    }
}

void OvrenInstanceEvent::listenToRegistry() {
    OvrenRequestAdapter& adapter = instance->getActiveAdapter();
    int32_t code = E_ok;
    try {
        uint64_t sourceId = 0;
        code = adapter.call(
            0, "event_getEventSource",
            [](U64JsonObjectHandle& p) { p.add("name").writeString("OVREN_INSTANCE_REGISTRY_CHANGED"); },
            [&](U64JsonReader& r) { sourceId = r.openObject().getU64("evSrcId"); });
        if (code == E_ok)
            code = adapter.call(
                0, "eventStream_create",
                [&](U64JsonObjectHandle& p) {
                    p.add("evSrcId").writeU64(sourceId);
                    p.add("ecInstId").writeU64(instance->getInstId());
                    U64JsonArrayHandle fields = p.add("fields").openArray();
                    fields.add().writeString("EVENT");
                    fields.add().writeString("INST_ID");
                    fields.close();
                    p.add("ecFunc").writeString(registryCallbackName);
                },
                nullptr);
    } catch (const OvrenErrorException& e) {
        code = e.getErrorCode();
    }
    if (code != E_ok)
        ovrenLogError(logger,
                      "Failed to create OVREN_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned %s. This "
                      "instance will not be able to automatically destroy event streams for instances that are "
                      "unregistered.\n",
                      ovrenErrorCodeName(code));
}

void OvrenInstanceEvent::registryChanged(OvrenReceivedRequest& request) {
    const U64JsonObjectReader fields =
        request.getParams().readMember("fields", [](U64JsonReader& r) { return r.openObject(); });
    const std::optional<U64JsonReader> event = fields.findMember("EVENT");
    if (event && event->peekKind() == OvrenValueKind::String && U64JsonReader(*event).readStringView() == "removed") {
        const uint64_t removed = fields.getU64("INST_ID");
        std::lock_guard lock(tableMutex);
        for (uint64_t esId = 0; esId < streams.size(); ++esId) {
            EventStream* stream = streams[esId];
            if (!stream || stream->getEcInstId() != removed) continue;
            stream->disable();
            dropStream(esId);
        }
    }
    if (!request.isNotification()) request.sendNullResult();
}

} // namespace ovren::r0master
