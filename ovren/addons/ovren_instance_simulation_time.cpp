#include "ovren/addons/ovren_instance_simulation_time.h"

#include "ovren/addons/ovren_instance_event.h"
#include "ovren/instance/ovren_instance.h"

namespace ovren::r0master {

namespace {

constexpr const char* runDescription =
    "{descr:'Requests that simulation time resumes soon; silently ignored when it already runs. The target is "
    "typically the instance framework.SimulationEngine.', args:{instId:{type:'NumberU64', descr:'Target instance "
    "id.'}}, errors:[], retval:{type:'Null'}}";
constexpr const char* stopDescription =
    "{descr:'Requests that simulation time stops soon; silently ignored when it is already stopped. The target is "
    "typically the instance framework.SimulationEngine.', args:{instId:{type:'NumberU64', descr:'Target instance "
    "id.'}}, errors:[], retval:{type:'Null'}}";
constexpr const char* getDescription =
    "{descr:'Gets the current simulation time in ticks and whether it runs. The target is typically the instance "
    "framework.SimulationEngine.', args:{instId:{type:'NumberU64', descr:'Target instance id.'}}, errors:[],"
    " retval:{type:'SimulationTimeObject', descr:'ticks, tickHz and running.'}}";

struct FieldRow {
    const char* name;
    const char* type;
    uint64_t size;
    const char* description;
};

constexpr FieldRow timeFields[] = {
    {"TICKS", "uint", 8, "Current simulation time in ticks. One tick is 1/TICK_HZ seconds long."},
    {"TICK_HZ", "uint", 8, "Time resolution of the TICKS value in Hz."},
    {"RUNNING", "bool", 1, "True if the simulation is now running, else False (stopped)."},
    {"REASON", "uint", 8, "Reason why simulation time stopped. Optional: Only present when stopped (RUNNING=False)."},
    {"INST_ID", "uint", 8, "The instance id which originally caused the simulation time event. Optional."},
};
constexpr const char* reasonSymbols[] = {"UNKNOWN", "STOP", "BREAKPOINT", "EVENT_COUNTER_OVERFLOW"};

} // namespace

OvrenInstanceSimulationTime::OvrenInstanceSimulationTime(OvrenInstance* inst, OvrenInstanceEvent* eventAddOn) {
    runOperation = [](OvrenReceivedRequest&) { return int32_t(E_not_implemented); };
    stopOperation = runOperation;
    getOperation = [](uint64_t&, uint64_t&, bool&) { return int32_t(E_not_implemented); };
    if (inst) attachTo(*inst);
    if (eventAddOn) setEventHandler(*eventAddOn);
}

void OvrenInstanceSimulationTime::attachTo(OvrenInstance& inst) {
    if (instance) throw OvrenInternalError("SimulationTime add-on already attached to OvrenInstance");
    instance = &inst;
    const char* cls = "OvrenInstanceSimulationTime";
    inst.registerFunction(this, "simulationTime_run", &OvrenInstanceSimulationTime::simulationTime_run, runDescription, cls);
    inst.registerFunction(this, "simulationTime_stop", &OvrenInstanceSimulationTime::simulationTime_stop, stopDescription, cls);
    inst.registerFunction(this, "simulationTime_get", &OvrenInstanceSimulationTime::simulationTime_get, getDescription, cls);
}

void OvrenInstanceSimulationTime::setEventHandler(OvrenInstanceEvent& eventAddOn) {
    if (streams) throw OvrenInternalError("SimulationTime event handler is already set");
    EventSourceInfo& source = eventAddOn.addEventSource("OVREN_SIMULATION_TIME_EVENT");
    source.description = "This event is emitted whenever the simulation time starts or stops progressing.";
    for (const FieldRow& row : timeFields) {
        EventFieldInfo& field = eventAddOn.addEventField(source, row.name, row.type, row.size, row.description);
        if (std::string_view(row.name) == "REASON")
            for (uint64_t v = 0; v < std::size(reasonSymbols); ++v) eventAddOn.addEnumElement(field, v, reasonSymbols[v], "");
    }
    streams = std::make_unique<OvrenEventStreamList>();
    source.createStream = [set = streams.get()](std::unique_ptr<EventStream>& out, const EventSourceInfo&,
                                                 const std::vector<std::string>&) {
        out = std::make_unique<OvrenEventStream>(*set);
        return int32_t(E_ok);
    };
}

void OvrenInstanceSimulationTime::notifySimulationTimeEvent(uint64_t reason) {
    if (!streams) throw OvrenInternalError("Event handler not set on SimulationTime add-on");
    if (streams->empty()) return;
    uint64_t ticks = ~uint64_t(0), tickHz = ~uint64_t(0);
    bool running = false;
    getOperation(ticks, tickHz, running);
    streams->emitAll([&](OvrenEventStreamBase& base) {
        static_cast<EventStream&>(base).event(ticks, ~uint64_t(0), [&](EventFields& fields) {
            fields.add("TICKS", ticks);
            fields.add("TICK_HZ", tickHz);
            fields.add("RUNNING", running);
            if (!running && reason != 0) fields.add("REASON", reason);
        });
    });
}

void OvrenInstanceSimulationTime::simulationTime_run(OvrenReceivedRequest& request) {
    if (const int32_t code = runOperation(request))
        throw OvrenErrorExceptionString(code, "Failed to run simulation time");
    request.sendNullResult();
}

void OvrenInstanceSimulationTime::simulationTime_stop(OvrenReceivedRequest& request) {
    if (const int32_t code = stopOperation(request))
        throw OvrenErrorExceptionString(code, "Failed to stop simulation time");
    request.sendNullResult();
}

void OvrenInstanceSimulationTime::simulationTime_get(OvrenReceivedRequest& request) {
    uint64_t ticks = ~uint64_t(0), tickHz = ~uint64_t(0);
    bool running = false;
    if (const int32_t code = getOperation(ticks, tickHz, running))
        throw OvrenErrorExceptionString(code, "Failed to get simulation time");
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonObjectHandle o = writer.openObject();
        o.add("ticks").writeU64(ticks);
        o.add("tickHz").writeU64(tickHz);
        o.add("running").writeBool(running);
    }
    request.sendResult();
}

} // namespace ovren::r0master
