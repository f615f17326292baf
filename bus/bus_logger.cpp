/*
 * Passes bus traffic on while firing trace events for it. Accesses run through an inner mapper
 * whose remap calls reach the control port; there the logger is put in as intermediary if a source
 * is listened to, and only then do handleRead() and handleWrite() see the traffic. They share one
 * routine that fires a start event, forwards the access and fires a completion event. When the
 * need for logging changes, updateLogging() asks for all routes to be made again. Snoops arrive at
 * the control port too and are traced before and after being passed on.
 */
#include "bus/bus_logger.h"

#include <algorithm>

#include "framework/simulation_context.h"

namespace pv {

namespace {

// Indexed by the ACE operation code, so the order is part of the meaning.
const char* const kAceNames[24] = {
    "ReadNoSnoop", "ReadOnce",       "ReadClean",      "ReadShared",      "ReadNotSharedDirty", "ReadUnique",
    "CleanShared", "CleanInvalid",   "MakeInvalid",    "CleanUnique",     "MakeUnique",         "WriteNoSnoop",
    "PseudoWriteOnce", "WriteUnique", "WriteLineUnique", "WriteBack",     "WriteClean",         "Evict",
    "Default",     "MemoryBarrier",  "SynchronisationBarrier", "NoOperation", "DebugRead",      "DebugWrite",
};

// The ACE names an enumeration field carries, all but the skipped codes
// (or only the kept ones).
TraceFieldDef aceField(const char* description, std::initializer_list<uint32_t> skip,
                   std::initializer_list<uint32_t> only = {}) {
    TraceFieldDef f(description);
    for (uint32_t v = 0; v < 24; ++v) {
        // A skipped code stays out even if it is also in the kept list; an empty kept list
        // restricts nothing.
        if (std::find(skip.begin(), skip.end(), v) != skip.end()) continue;
        if (only.size() && std::find(only.begin(), only.end(), v) == only.end()) continue;
        f.addValueName(v, kAceNames[v]);
    }
    return f;
}

constexpr const char* kAccessDescription = "Trace access at this point in the PVBus hierarchy";
constexpr const char* kAttrDescription =
    "Transaction Attributes: [12] Instruction fetch [11] Non-secure, [10] Privileged, [9:8] shareability domain "
    "(0=nsh, 1=ish, 2=osh, 3=system), [7:4] outer memory attributes, [3:0] inner memory attributes ([7]/[3] "
    "Allocate (Other Allocate when read), [6]/[2] Allocate (Other Allocate when write), [5]/[1] Modifiable, "
    "[4]/[0] Bufferable). All other bits are implementation defined";
constexpr const char* kAceDescription = "Encodes the ACE operation";

// The fields an access source and its start source share, up to ATTR.
template <class S>
void accessHead(S& s) {
    // The declarations follow the order in which logged() passes the values to fire(), so the two
    // have to be changed together.
    s.declareField("PADDR", "Physical address of access", kestel::FIELD_UNSIGNED, 8);
    s.declareField("ACCESS_SIZE", "Log2 of access size (i.e. 0=byte, 1=halfword, 2=word, 3=doubleword ...)",
                   kestel::FIELD_UNSIGNED, 1);
    s.declareField("NUMBER_OF_BEATS", "The number of data transfers (beats) in this burst", kestel::FIELD_UNSIGNED, 2);
    s.declareField("MASTER_ID", "The bus Master ID", kestel::FIELD_UNSIGNED, 4);
    s.declareField("ATTR", kAttrDescription, kestel::FIELD_UNSIGNED, 4);
}

template <class S>
void snoopHead(S& s) {
    s.declareField("PADDR", "Physical address of snoop", kestel::FIELD_UNSIGNED, 8);
    s.declareField("SIZE", "Number of bytes snooped", kestel::FIELD_UNSIGNED, 4);
    s.declareField("NS", "Non-secure", kestel::FIELD_BOOL, 1);
    s.declareField("DOMAIN",
                   TraceFieldDef("Shareability domain").addValueName(0, "nsh").addValueName(1, "ish").addValueName(2, "osh").addValueName(3, "sys"),
                   kestel::FIELD_ENUM, 1);
    // The list limits the value names alone; onSnoop() passes on whatever code the request holds.
    s.declareField("ACE_OPERATION", aceField(kAceDescription, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 18, 19, 20}),
                   kestel::FIELD_ENUM, 1);
    s.declareField("FOR_ACE_OPERATION",
                   aceField("Encodes the downstream ACE operation that triggered the snoop", {12, 21}),
                   kestel::FIELD_ENUM, 1);
}

// The results match the value names of the RESPONSE field. A failed exclusive access shows as 0,
// OK, because on AXI an exclusive access that gets a plain OKAY did not succeed; EXOKAY marks
// success.
uint8_t responseOf(Tx_Result r, const TransactionAttributes* a) {
    switch (r.code) {
    case tx::Success: return a && a->isExclusive() ? 1 : 0;
    case tx::ExclusiveFailed: return 0;
    case tx::Error: return 2;
    default: return 3;
    }
}

// Data fields point at this single zero byte when there is nothing to show, so an event still has
// one readable byte.
const uint8_t kZero = 0;

} // namespace

void PVBusLogger::trace_access_t::defineFields() {
    setNameIfEmpty("TRACE_ACCESS");
    // A description set earlier is kept, as is a name.
    if (sourceDescription()[0] == '\0') setDescription(kAccessDescription);
    accessHead(*this);
    declareField("ACE", aceField(kAceDescription, {}), kestel::FIELD_ENUM, 1);
    declareField("RESPONSE",
                 TraceFieldDef("Whether the transaction was successful, or an error occurred")
                     .addValueName(0, "OK")
                     .addValueName(1, "EXOKAY")
                     .addValueName(2, "SLVERR")
                     .addValueName(3, "DECERR"),
                 kestel::FIELD_ENUM, 1);
    declareField("USER_FLAGS", "Core specific additional signals", kestel::FIELD_UNSIGNED, 4);
    declareField("LATENCY", "Time downstream (ticks)", kestel::FIELD_UNSIGNED, 4);
    // The limit of 2048 bytes is the one at which logged() cuts the payload.
    declareField("DATA", "The data transferred", kestel::FIELD_UNSIGNED, 0, 2048);
}

void PVBusLogger::trace_pre_access_t::defineFields() {
    setNameIfEmpty("TRACE_PRE_ACCESS");
    if (sourceDescription()[0] == '\0') setDescription(kAccessDescription);
    // This event fires before the access goes downstream, so it has no fields for response and
    // latency, which are not known yet.
    accessHead(*this);
    declareField("ACE", aceField(kAceDescription, {12, 21}), kestel::FIELD_ENUM, 1);
    declareField("USER_FLAGS", "Core specific additional signals", kestel::FIELD_UNSIGNED, 4);
    declareField("DATA", "The data transferred", kestel::FIELD_UNSIGNED, 0, 2048);
}

void PVBusLogger::trace_snoop_request_t::defineFields() {
    setNameIfEmpty("SNOOP_REQUEST");
    if (sourceDescription()[0] == '\0') setDescription("Trace upstream snoop request at this point in the PVBus hierarchy");
    snoopHead(*this);
}

void PVBusLogger::trace_snoop_response_t::defineFields() {
    setNameIfEmpty("SNOOP_RESPONSE");
    if (sourceDescription()[0] == '\0')
        setDescription("Trace downstream snoop response at this point in the PVBus hierarchy");
    snoopHead(*this);
    // The five flags are bits 0 to 4 of the response byte, in this order.
    declareField("CRRESP_DATA_TRANSFER", "Snoop response includes a full cache line of data", kestel::FIELD_BOOL, 1);
    declareField("CRRESP_ERROR", "Snoop request generated an error", kestel::FIELD_BOOL, 1);
    declareField("CRRESP_PASS_DIRTY", "Cache line was dirty and is now passing the dirty responsibility downstream",
                 kestel::FIELD_BOOL, 1);
    declareField("CRRESP_SHARED", "Snooped cache retains a copy of the cache line", kestel::FIELD_BOOL, 1);
    declareField("CRRESP_WAS_UNIQUE", "Cache line was in the unique state", kestel::FIELD_BOOL, 1);
    declareField("DATA", "Full cache line data", kestel::FIELD_UNSIGNED, 0, 128);
}

PVBusLogger::Control::Control(PVBusLogger* o) : owner(o) {
    remap.bindMember<&Control::onRemap>(this);
    handleSnoopRequest.bindMember<&Control::onSnoop>(this);
}

namespace {
// Empty, "false", "FALSE", "False" and "0" are false; anything else set is true.
bool flagParam(const kestel::Params& params, const char* name) {
    std::string v;
    // A parameter that is not set counts as false too.
    if (!params.getString(name, v)) return false;
    return !(v.empty() || v == "false" || v == "FALSE" || v == "False" || v == "0");
}
} // namespace

PVBusLogger::PVBusLogger(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : kestel::Component(name, context), control_(this),
      stub_(context, typeName, context ? context->getGlobalInterface() : nullptr, this) {
    // Both flags are read before the mapper is made, because its parameters depend on the first.
    trace_snoops_ = flagParam(params, "trace_snoops");
    trace_debug_ = flagParam(params, "trace_debug");
    kestel::Params mapperParams;
    // Without snoop tracing the mapper keeps its default handling of snoops.
    if (trace_snoops_) mapperParams.set("handling_of_upstream_snoop_requests", "handle");
    mapper_ = PVBusMapperFactory::instantiate(getHierarchicalName() + ":mapper", context, mapperParams).release();
    addChild(mapper_);
    mapper_->control().connectTo(&control_);
    // Traffic enters at the outer slave port, crosses the mapper and leaves through its port 0 to
    // the outer master port.
    pvbus_s_.connectTo(&mapper_->pvbus_s());
    mapper_->pvbus_m(0).connectTo(&pvbus_m_);
    publishPeerPort("pvbus_s", &pvbus_s_);
    publishPeerPort("pvbus_m", &pvbus_m_);

    kestel::ComponentTrace& t = stub_.trace();
    struct Named {
        kestel::EventSourceBase* source;
        const char* name;
    };
    const Named sources[] = {{&write_access, "WRITE_ACCESS"},
                             {&read_access, "READ_ACCESS"},
                             {&write_access_start, "WRITE_ACCESS_START"},
                             {&read_access_start, "READ_ACCESS_START"}};
    for (const Named& n : sources) {
        t.registerSource(n.source);
        n.source->setName(n.name);
    }
    // Without snoop tracing these two sources are not offered to listeners at all.
    if (trace_snoops_) {
        t.registerSource(&snoop_request);
        t.registerSource(&snoop_response);
    }
}

PVBusLogger::~PVBusLogger() {
    // The mapper goes first, while the ports it is joined to still exist.
    deleteChildren();
}

// Printing counts like a listener. The snoop sources are not asked, since onSnoop() fires them
// whether or not the logger is an intermediary.
bool PVBusLogger::computeActive() {
    for (kestel::EventSourceBase* s : {static_cast<kestel::EventSourceBase*>(&write_access),
                                       static_cast<kestel::EventSourceBase*>(&read_access),
                                       static_cast<kestel::EventSourceBase*>(&write_access_start),
                                       static_cast<kestel::EventSourceBase*>(&read_access_start)})
        if (s->isEnabled() || s->isPrinting()) return true;
    return false;
}

void PVBusLogger::updateLogging() {
    // Marks the decision as made, so the first remap does not take it again.
    decided_ = true;
    const uint8_t active = computeActive() ? 1 : 0;
    // Routes are left alone if the answer is the same, for example when a second listener joins.
    if (active == logging_active_) return;
    logging_active_ = active;
    // Routes made under the old decision either miss the logger or pass through it needlessly, so
    // all are to be withdrawn.
    if (!control_.allBusMapChanging.isUnbound()) control_.allBusMapChanging();
}

uint32_t PVBusLogger::Control::onRemap(RemapRequest& r) {
    PVBusLogger& l = *owner;
    r.setNoWindow();
    // The first route decides the bypass: with printing switched on for the
    // whole process, the first access is already logged.
    if (!l.decided_) {
        l.decided_ = true;
        l.logging_active_ = l.computeActive() ? 1 : 0;
    }
    // A request without attributes counts as not being debug.
    const bool debug = r.incoming_attributes && r.incoming_attributes->isDebug();
    // A route without an intermediary skips the handlers, so its accesses cost no logging and
    // leave no event.
    if (l.logging_active_ && (l.trace_debug_ || !debug)) r.setIntermediary(owner);
    return 0;
}

template <class T, class Pre, class Post>
void PVBusLogger::logged(Tx_Result& result, uint64_t address, const T& data, Continuation<T>& next, Pre& pre,
                         Post& post, bool dataBefore) {
    TransactionPayload* p = data.payload;
    const TransactionAttributes* a = data.attributes;
    // A transfer of zero beats is forwarded but leaves no event. Size and beats are copied before
    // forwarding, so both events report the same values even if the payload is altered below.
    const bool traced = p->beats != 0;
    const uint8_t log2 = static_cast<uint8_t>(p->log2_beat_size);
    const uint16_t beats = static_cast<uint16_t>(p->beats);
    const uint32_t master = a ? a->master_id : 0, flags = a ? a->flags : 0;
    const uint32_t user = a ? static_cast<uint32_t>(a->extension & attr::UserFlagsMask) : 0;
    const uint64_t bytes = p->totalBytes();
    const kestel::size_and_pointer<2048> none{1, &kZero};
    // Evaluated at each call, so the completion event shows the buffer as it is after the access.
    // A payload of 4096 bytes is shown as its first 2048; one without a buffer as the single zero
    // byte.
    auto payloadBytes = [&]() -> kestel::size_and_pointer<2048> {
        if (!p->data) return none;
        return {static_cast<uint32_t>(std::min<uint64_t>(bytes, 2048)), p->data};
    };
    if (traced && (pre.isEnabled() || pre.isPrinting()))
        pre.fire(address, log2, beats, master, flags, static_cast<uint8_t>(p->ace_operation), user,
                 dataBefore ? payloadBytes() : none);
    // The payload's latency is a running total, so the difference is the share spent downstream:
    // 30 before and 75 after give 45.
    const uint64_t before = p->latency;
    // Forwarded whether or not an event fires; the result is filled in here and must not be read
    // earlier.
    next.forward(result, address, data);
    if (traced && (post.isEnabled() || post.isPrinting()))
        post.fire(address, log2, beats, master, flags, static_cast<uint8_t>(p->ace_operation), responseOf(result, a),
                  user, static_cast<uint32_t>(p->latency - before), payloadBytes());
}

void PVBusLogger::handleRead(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                             Continuation<ReadTransaction>& next) {
    // A read has no data before it returns, so its start event carries the zero byte in place of
    // the buffer.
    logged(result, address, data, next, read_access_start, read_access, false);
}

void PVBusLogger::handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                              Continuation<WriteTransaction>& next) {
    // Write data is there from the start, so both events show it.
    logged(result, address, data, next, write_access_start, write_access, true);
}

void PVBusLogger::Control::onSnoop(ACE::SnoopRequest* r, bool debug) {
    PVBusLogger& l = *owner;
    // A debug snoop is hidden unless debug tracing is on, but it is passed on all the same.
    const bool shown = !(debug && !l.trace_debug_);
    // Bit 63 is the security of the request, not part of either address.
    const uint64_t start = r->start & ~(uint64_t(1) << 63), end = r->end & ~(uint64_t(1) << 63);
    const bool ns = (r->start >> 63) != 0;
    // The end is inclusive: 0x1000 to 0x103F gives 0x40 bytes. A reversed range gives 0 instead of
    // wrapping.
    const uint64_t size64 = end < start ? 0 : end - start + 1;
    const uint32_t size = static_cast<uint32_t>(size64);
    const uint8_t domain = static_cast<uint8_t>(r->domain), op = static_cast<uint8_t>(r->ace_operation),
                  forOp = static_cast<uint8_t>(r->for_ace_operation);
    if (shown) l.snoop_request.fire(start, size, ns, domain, op, forOp);
    // The response and the data are read after this call, as they are the answer to the snoop.
    injectSnoopRequest(r, debug);
    if (!shown) return;
    const uint8_t bits = r->response;
    kestel::size_and_pointer<128> line{1, &kZero};
    // The line is shown only if bit 0 reports a data transfer and there is a buffer; otherwise the
    // event carries the zero byte. It is cut at 128 bytes, the limit declared for the field.
    if ((bits & 1) && r->data) line = {static_cast<uint32_t>(std::min<uint64_t>(size64, 128)), r->data};
    l.snoop_response.fire(start, size, ns, domain, op, forOp, bits & 1, (bits & 2) != 0, (bits & 4) != 0,
                          (bits & 8) != 0, (bits & 16) != 0, line);
}

} // namespace pv
