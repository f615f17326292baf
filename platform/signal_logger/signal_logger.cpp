/*
 * Passes a signal from "in" to "out" while tracing it and holding its last state for the debugger.
 * inChanged() does this work on each state driven; the bpt methods are the debugger's side and
 * manage a single breakpoint, numbered 0, which inChanged() tests at its end. Both sides share
 * breakpoint and breakpointSet, and the stored request counts only while breakpointSet is true.
 * The debugger reaches the bpt methods through the "debug" port, which configure() connects to the
 * adapter.
 */
#include "platform/signal_logger/signal_logger.h"
#include "trace/checkpoint_fields.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using L = Component__SignalLogger;
using Debug = Tolv_Brisa_Orvel_Q5__DexamProtocol;

// Id 0 is the number that registerRead(), registerWrite() and bptSet() test for, so the four must
// change together.
constexpr ::RegisterDef kRegisters[] = {
    {"reg_status", 0, 1, "State of signal, 1=Set, 0=Clear", veyapi::DEXAM_REGTYPE_BOOL, veyapi::DEXAM_REG_READ_WRITE},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__SignalLogger(n, c, p);
}

const ComponentDef kLogger{"SignalLogger", "11.3.30", "Traces signal activity", "Signals", {}, {}, make};
const TableComponentDef kFrame{kLogger, {}, kRegisters};
const kestel::FactoryRegistration kRegistration{"SignalLogger", SignalLogger_ComponentFactoryClass};

// "out" is published before "in"; the breakpoint port is reached only through the adapter.
const kestel::PortDef<L> kPorts[] = {
    {"out", "Signal", kestel::portMember<&L::out>},
    {"in", "Signal", kestel::portMember<&L::in>, kestel::serves<&L::in, &kestel::Signal::setValue, &L::inChanged>},
    {"debug", "DexamProtocol", kestel::portMember<&L::debug>,
     kestel::serves<&L::debug, &Debug::DexamBptGetList, &L::bptGetList, &Debug::DexamBptRead, &L::bptRead,
                    &Debug::DexamBptSet, &L::bptSet, &Debug::DexamBptClear, &L::bptClear, &Debug::DexamBptConfigure,
                    &L::bptConfigure, &Debug::DexamModifyTargetFeatures, &L::modifyTargetFeatures>,
     1, true},
};

} // namespace

void TraceSignalDriven::defineFields() {
    setNameIfEmpty("SIGNAL");
    setDescription("Input signal to SignalLogger driven");
    declareField("Value", TraceFieldDef("Value of signal being driven").addValueName(0, "Set").addValueName(1, "Clear"),
                 kestel::FIELD_ENUM, 1);
}

kestel::ComponentFactory* SignalLogger_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kLogger);
}

Component__SignalLogger::Component__SignalLogger(const std::string& name, kestel::SimulationContext* context,
                                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    traceSignal.defineFields();
    breakpoint.useFormalCondition = 1;
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    // The breakpoint port joins the adapter once configure has made it.
    auto& control = static_cast<kestel::KestelControlProtocol&>(controlPort());
    // The base step is replaced, not joined: configure() calls configureStep() itself, so leaving
    // both bound would run it twice.
    control.configure.unbindMember<&TableComponent::configureStep>(static_cast<TableComponent*>(this));
    control.configure.bindMember<&Component__SignalLogger::configure>(this);
    kestel::publishPorts(*this, kPorts);
}

void Component__SignalLogger::configure(const kestel::Params& values) {
    // Must come first, since the adapter that the next line looks for is made in this step. With
    // no adapter the debug port stays unconnected.
    configureStep(values);
    if (dexamAdapter() != nullptr) dexamAdapter()->implementationPort().connectTo(&debug);
}

void Component__SignalLogger::initBody() {
    // Once an init has run with an adapter present, later inits do not join the trace source
    // again. Without an adapter the flag stays false and the next init makes the call again.
    if (!traceJoined_) getComponentTrace(&traceSignal);
    traceJoined_ = dexamAdapter() != nullptr;
}

// Reset changes the kept state only: nothing is traced and "out" is not driven. The breakpoint is
// dropped through its flag, so a debugger has to set it again.
void Component__SignalLogger::resetBody(int32_t) {
    status = 0;
    breakpointSet = false;
}

void Component__SignalLogger::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    // Only the signal state goes into a checkpoint, bounded to 0 and 1; the breakpoint is not part
    // of it.
    cp::boundedField(*s, "status", status, uint8_t{0}, uint8_t{1});
}

// There is no comparison with the previous state, so driving Set twice traces, forwards and hits
// twice. The breakpoint comes last, so that "reg_status" and "out" already carry the new state
// when the stop is requested.
void Component__SignalLogger::inChanged(kestel::Signal::State state) {
    traceSignal.fire(static_cast<uint8_t>(state));
    status = state == kestel::Signal::Set ? 1 : 0;
    out.setValue(state);
    if (!breakpointSet || breakpoint.enabled == 0) return;
    GeneratedDexamAdapter* view = dexamAdapter();
    if (view == nullptr) return;
    // The hit is reported before the stop, under number 0, the number bptSet() hands out.
    view->callbackBreakpointHit(0);
    view->simStop();
}

veyapi::DexamReturn_t Component__SignalLogger::bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                                          veyapi::DexamBptDescription_t* list) {
    if (actual == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    // With a breakpoint set, start 0 and desired 1 give one entry; start 1 is past the end and
    // gives none. An empty answer, including one for a null list, is still OK.
    if (start == 0 && breakpointSet && desired >= 1 && list != nullptr) {
        list[0].bptNumber = 0;
        list[0].bptInfo = breakpoint;
        *actual = 1;
    }
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t Component__SignalLogger::bptRead(uint32_t number, veyapi::DexamBptRequest_t* request) {
    if (number != 0 || !breakpointSet || request == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    *request = breakpoint;
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t Component__SignalLogger::bptSet(veyapi::DexamBptRequest_t* request, uint32_t* number) {
    if (request == nullptr || number == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    // Register 0 is the sole thing that can be watched; a refused request leaves an earlier
    // breakpoint as it was.
    if (request->type != veyapi::DEXAM_BPT_REGISTER || request->regNumber != 0)
        return veyapi::DEXAM_STATUS_ArgNotSupported;
    // A second set replaces the first without an error, as there is one slot.
    breakpoint = *request;
    // Any nonzero enable is stored as 1, so bptRead() returns 0 or 1 here.
    breakpoint.enabled = request->enabled != 0 ? 1 : 0;
    breakpointSet = true;
    *number = 0;
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t Component__SignalLogger::bptClear(uint32_t number) {
    if (number != 0 || !breakpointSet) return veyapi::DEXAM_STATUS_IllegalArgument;
    // The request stays in memory but is no longer listed, read or hit; clearing again is an
    // illegal argument.
    breakpointSet = false;
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t Component__SignalLogger::bptConfigure(uint32_t number, veyapi::DexamBptConfigure_t configuration) {
    if (number != 0 || !breakpointSet) return veyapi::DEXAM_STATUS_IllegalArgument;
    // Every configuration other than Enable disables. The breakpoint stays set, so it can still be
    // listed and enabled again.
    breakpoint.enabled = configuration == veyapi::DEXAM_BPT_Enable ? 1 : 0;
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t Component__SignalLogger::modifyTargetFeatures(veyapi::DexamTargetFeatures_t* features) {
    if (features != nullptr) {
        features->nrBreakpointsAvailable = 1;
        // A mask with one bit per breakpoint type; only the register type, which bptSet() accepts,
        // is announced. The other fields are left as the caller passed them.
        features->handledBreakpoints = 1u << veyapi::DEXAM_BPT_REGISTER;
    }
    return veyapi::DEXAM_STATUS_OK;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
