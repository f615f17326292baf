#include "bus/bus_mapper.h"

#include "bus/bus_slave.h"
#include "bus/memory_page.h"
#include "engine/control_behaviour.h"
#include "framework/simulation_context.h"

VP_DEFINE_PROTOCOL_PORT(PVBusMapperControl, "")

namespace pv {

namespace {
constexpr uint64_t kTop = ~uint64_t(0);

// One routine builds the three tables from their rows: (first, last, A, B, C),
// where -1 keeps the operation and C also keeps both response bits.
struct TableRow {
    uint8_t first, last;
    int a, b, c;
};
constexpr TableRow kRows[] = {
    {0, 5, 0, 1, -1},     {6, 7, -1, -1, -1},    {8, 8, 8, 8, 7},       {9, 10, 21, 21, -1},
    {11, 16, 11, 12, -1}, {17, 17, 21, 21, -1},  {18, 23, -1, -1, -1},
};

struct Tables {
    uint8_t t[3][64];
    Tables() {
        for (int k = 0; k < 3; ++k)
            for (int op = 0; op < 64; ++op) t[k][op] = static_cast<uint8_t>(op | (k == 2 ? 0xC0 : 0));
        for (const TableRow& r : kRows)
            for (int op = r.first; op <= r.last; ++op) {
                const int v[3] = {r.a, r.b, r.c};
                for (int k = 0; k < 3; ++k)
                    t[k][op] = static_cast<uint8_t>((v[k] < 0 ? op : v[k]) | (k == 2 ? 0xC0 : 0));
            }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

struct Endpoints {
    std::unique_ptr<BusSlave> abort_slave, ignore_slave;
    BusSlaveControl abort_control, ignore_control;
    Bus abort_port, ignore_port;
};
Endpoints* g_endpoints = nullptr;
unsigned g_live = 0;

void makeEndpoint(std::unique_ptr<BusSlave>& slave, BusSlaveControl& control, Bus& port, const char* name,
                  int32_t mode) {
    slave = std::make_unique<BusSlave>(name, nullptr, 0x1000, 3);
    control.connectTo(&slave->control());
    slave_config_t config;
    control.configure(&config);
    control.setAccess(0, 0x1000, ACCESSTYPE_RW, static_cast<accessMode>(mode));
    port.connectTo(&slave->pvbus_s());
}
} // namespace

const uint8_t* remapTableA() { return tables().t[0]; }
const uint8_t* remapTableB() { return tables().t[1]; }
const uint8_t* remapTableC() { return tables().t[2]; }

Bus* SharedMapperEndpoints::abortPort() { return g_endpoints ? &g_endpoints->abort_port : nullptr; }
Bus* SharedMapperEndpoints::ignorePort() { return g_endpoints ? &g_endpoints->ignore_port : nullptr; }
unsigned SharedMapperEndpoints::liveMappers() { return g_live; }

void SharedMapperEndpoints::acquire() {
    if (!g_endpoints) {
        g_endpoints = new Endpoints;
        makeEndpoint(g_endpoints->abort_slave, g_endpoints->abort_control, g_endpoints->abort_port,
                     "PVBusMapper abort", ACCESSMODE_ABORT);
        makeEndpoint(g_endpoints->ignore_slave, g_endpoints->ignore_control, g_endpoints->ignore_port,
                     "PVBusMapper ignore", ACCESSMODE_IGNORE);
    }
    ++g_live;
}

void SharedMapperEndpoints::release() {
    if (g_live == 0 || --g_live != 0) return;
    // The ports go before the slaves, each unlinking itself both ways, so a
    // later mapper binds fresh endpoints instead of freed ones.
    Endpoints* e = g_endpoints;
    g_endpoints = nullptr;
    e->abort_port.disconnectAll();
    e->ignore_port.disconnectAll();
    e->abort_control.disconnectAll();
    e->ignore_control.disconnectAll();
    delete e;
}

HandlingMode parseHandlingMode(const std::string& text) {
    if (text == "forward") return HandlingForward;
    if (text == "terminate") return HandlingTerminate;
    if (text == "handle") return HandlingHandle;
    return HandlingError;
}

namespace mapper_trace {
void bus_deadlock_trace_t::defineFields() {
    setNameIfEmpty("ArchMsg.Warning.BusDeadlockDetected");
    if (sourceDescription()[0] == '\0') setDescription("A potential bus deadlock has been detected");
    declareField("INTERMEDIARY_RESET", "Bus mapper intermediary reset", kestel::FIELD_BOOL, 1);
    declareField("INTERCONNECT_RESET", "Downstream bus interconnect reset", kestel::FIELD_BOOL, 1);
    declareField("SLAVE_RESET", "Downstream bus slave reset", kestel::FIELD_BOOL, 1);
}
void bus_active_during_reset_t::defineFields() {
    setNameIfEmpty("ArchMsg.Error.BusActiveDuringReset");
    if (sourceDescription()[0] == '\0')
        setDescription("Transactions recieved at the bus slave port whilst reset was asserted");
}
} // namespace mapper_trace

template <unsigned S, unsigned N>
PVBusMapper<S, N>::PVBusMapper(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params)
    : kestel::Component(name, context), legacy_(&pvbus_s_, name, this) {
    SharedMapperEndpoints::acquire();
    publishPeerPort("pvbus_s", &pvbus_s_);
    for (unsigned i = 0; i < N; ++i) {
        pvbus_m_[i].owner = this;
        if (N == 64)
            publishPeerPort("pvbus_m", i, &pvbus_m_[i].port);
        else
            publishPeerPort("pvbus_m", &pvbus_m_[i].port);
    }
    publishPeerPort("control", &control_);
    publishPeerPort("reset", &reset_);

    pvbus_s_.doReadAccess.bindMember<&PVBusMapper::doReadAccess>(this);
    pvbus_s_.doWriteAccess.bindMember<&PVBusMapper::doWriteAccess>(this);
    pvbus_s_.read.bindMember<&LegacySlaveAdapter::read>(&legacy_);
    pvbus_s_.write.bindMember<&LegacySlaveAdapter::write>(&legacy_);
    pvbus_s_.debugRead.bindMember<&LegacySlaveAdapter::debugRead>(&legacy_);
    pvbus_s_.debugWrite.bindMember<&LegacySlaveAdapter::debugWrite>(&legacy_);
    control_.allBusMapChanging.bindMember<&PVBusMapper::allBusMapChanging>(this);
    control_.reset.bindMember<&PVBusMapper::resetPulse>(this);
    reset_.setValue.bindMember<&PVBusMapper::onResetSignal>(this);
    readParameters(params);
    for (unsigned i = 0; i < N; ++i) pvbus_m_[i].port.busMapChanged.template bindMember<&MasterPort::onBusMapChanged>(&pvbus_m_[i]);
    if (context) {
        // Both component types show themselves under the one type name.
        debug_view_ =
            std::make_unique<vanta::DexamTraceStub>(context, "PVBusMapper", context->getGlobalInterface(), this);
        debug_view_->addTraceSource(&deadlock_trace);
        debug_view_->addTraceSource(&active_during_reset_trace);
    }

    std::vector<Bus*> masters;
    for (unsigned i = 0; i < N; ++i) masters.push_back(&pvbus_m_[i].port);
    dvm_ = std::make_unique<DVMRouting>(pvbus_s_, masters, DVMRouting::Mode(dvm_up_), DVMRouting::Mode(dvm_down_),
                                        DVMRouting::Mode(snoop_), dvm_controller_);
    control_.getDVMNodesCanSendTo.template bindMember<&DVMRouting::getDVMNodesCanSendTo>(dvm_.get());
    control_.getMyArcIdentifier.template bindMember<&DVMRouting::getMyArcIdentifier>(dvm_.get());
    control_.printDVMNodes.template bindMember<&DVMRouting::printDVMNodes>(dvm_.get());
    control_.injectSnoopRequest.template bindMember<&DVMRouting::injectSnoopRequest>(dvm_.get());
    control_.injectSnoopRequestOnUpstreamPort.template bindMember<&DVMRouting::injectSnoopRequestOnUpstreamPort>(
        dvm_.get());
    kestel::bindControl<kestel::SlaveConnector<void(int32_t)>, &PVBusMapper::componentReset>(this, "reset");
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::componentReset(int32_t) {
    dvm_->resetDVMNode();
}

template <unsigned S, unsigned N>
PVBusMapper<S, N>::~PVBusMapper() {
    // Routes through handlers of this mapper must not reach it any more.
    forEachHandler([](ChannelHandlerBase* h) { h->release(); });
    group_.reset();
    SharedMapperEndpoints::release();
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::readParameters(const kestel::Params& params) {
    struct Param {
        const char* name;
        HandlingMode* mode;
    };
    const Param table[] = {
        {"handling_of_dvm_messages_from_upstream", &dvm_up_},
        {"handling_of_dvm_messages_from_downstream", &dvm_down_},
        {"handling_of_upstream_snoop_requests", &snoop_},
    };
    std::string text[3];
    for (int i = 0; i < 3; ++i) {
        text[i] = "forward";
        params.getString(table[i].name, text[i]);
        *table[i].mode = parseHandlingMode(text[i]);
    }
    std::string message;
    for (int i = 0; i < 2; ++i)
        if (*table[i].mode == HandlingError)
            message += std::string("Parameter '") + table[i].name + "' is an unknown value '" + text[i] + "'\n";
    if (!message.empty())
        message += "Allowed values are:-\n"
                   "    'terminate' -- terminate all DVM messages in the specified direction\n"
                   "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage behaviours\n"
                   "                   on the PVBusMapper control port.\n"
                   "    'forward'   -- forward all DVM messages in the specified direction across the PVBusMapper\n";
    if (snoop_ == HandlingError)
        message += std::string("Parameter '") + table[2].name + "' is an unknown value '" + text[2] +
                   "'\n"
                   "Allowed values are:-\n"
                   "    'terminate' -- terminate all snoop requests\n"
                   "    'forward'   -- forward all snoop requests\n";
    if (!message.empty()) emitComponentMessage(message, -2);
}

template <unsigned S, unsigned N>
template <class A>
Tx_Result PVBusMapper<S, N>::route(DownstreamRequest<A>* r) {
    if constexpr (std::is_same_v<A, AccessRead>) {
        if (node_.probeCheck()) {
            discover();
            return Tx_Result(tx::Success);
        }
    }
    transaction_seen_ = true;
    if (reset_asserted_ && !r->channel->attributes().isDebug()) [[unlikely]]
        active_during_reset_trace.fire();

    SoleTransactionTrackerAndRemapRequest<A> req(r, &page_window_);
    uint32_t target = 0;
    if (!control_.remap.isUnbound()) {
        if (group_) req.tokens.push_back({group_.get(), group_->beginRequest()});
        target = control_.remap(req);
    }
    Bus* port = target < N ? &pvbus_m_[target].port
                : target == RemapIgnore ? SharedMapperEndpoints::ignorePort()
                                        : SharedMapperEndpoints::abortPort();
    return finish(req, port);
}

template <unsigned S, unsigned N>
template <class A>
Tx_Result PVBusMapper<S, N>::finish(SoleTransactionTrackerAndRemapRequest<A>& req, Bus* target) {
    DownstreamRequest<A>* r = req.downstream;
    Channel<A>* channel = r->channel;
    TransactionPayload* p = r->payload;
    if (req.invalidate_route) channel->invalidate();
    if (!req.identity_translation) channel->setWriteGrantsAllowed(false);
    if (req.completion != RemapRequest::Pending) {
        p->ace_operation = req.ace_operation;
        const uint8_t clear = static_cast<uint8_t>(((req.response_bits & 1) ? 0 : 0x04) |
                                                   ((req.response_bits & 2) ? 0 : 0x08));
        p->response_flags &= static_cast<uint8_t>(~clear);
    } else {
        req.applyRoute();
    }
    for (std::size_t i = req.tokens.size(); i-- > 0;)
        req.tokens[i].group->requestFinished(channel, req.tokens[i].token);
    if (req.completion == RemapRequest::Completed) return req.result;

    if constexpr (std::is_same_v<A, AccessRead>) {
        if (req.read_observer) {
            // A read observer sees every read: the route is not kept.
            if (channel->isValid()) {
                channel->clearHandlers();
                channel->markUncacheable();
            }
            channel->addObserver(req.read_observer);
        }
    }
    Bus* abort = SharedMapperEndpoints::abortPort();
    // A route whose attributes change, or whose accesses an intermediary must
    // see, continues on a channel of its own behind a handler; otherwise the
    // access goes on along the master's route and later ones bypass the mapper.
    if (req.intermediary || req.attributes != channel->attributes()) {
        auto* h = new ChannelHandler<A>(this, req.intermediary, target, abort, channel, req.attributes);
        return h->access(r, channel->attributes().isDebug());
    }
    return accessOrAbort(target, abort, r);
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::discover() {
    const std::string name = getHierarchicalName();
    for (unsigned i = 0; i < N; ++i) node_.visit(pvbus_m_[i].port, name.c_str());
    node_.setName(name, false);
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::busMapChanged(uint64_t base, uint64_t size) {
    forEachHandler([&](ChannelHandlerBase* h) { h->busMapChanged(base, size); });
    // A page-window route may carry the changed range under any address
    // upstream: then only the whole map is safe to announce.
    if (page_window_)
        pvbus_s_.announceBusMapChanged(0, busMapChangeSize(0, kTop));
    else
        pvbus_s_.announceBusMapChanged(base, size);
    page_window_ = false;
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::allBusMapChanging() {
    // The controller's answers may change: no route, cached decision or
    // direct-memory grant it made may outlive them.
    if (group_) group_->withdrawAll();
    const uint64_t size = busMapChangeSize(0, kTop);
    forEachHandler([&](ChannelHandlerBase* h) { h->busMapChanged(0, size); });
    pvbus_s_.announceBusMapChanged(0, size);
    page_window_ = false;
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::setResetLevel(bool asserted) {
    if (!group_) {
        if (transaction_seen_)
            emitComponentMessage(getHierarchicalName() +
                                     " - Initial reset is after bus transactions have been observed at the slave port.\n",
                                 -2);
        group_ = std::make_unique<RemapDecisionGroup>();
    }
    if (asserted && !reset_asserted_) {
        group_->invalidate();
        forEachHandler([](ChannelHandlerBase* h) { h->reset(); });
    }
    reset_asserted_ = asserted;
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::resetPulse() {
    setResetLevel(true);
    setResetLevel(false);
}

template <unsigned S, unsigned N>
void PVBusMapper<S, N>::channelDeadlock(bool i, bool c, bool s) {
    deadlock_trace.fire(i, c, s);
}

template class PVBusMapper<1, 64>;
template class PVBusMapper<1, 1>;

} // namespace pv
