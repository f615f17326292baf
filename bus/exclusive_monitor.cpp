#include "bus/exclusive_monitor.h"

#include <algorithm>
#include <cstring>

#include "bus/memory_page.h"
#include "bus/remap_decision_group.h"
#include "engine/control_behaviour.h"
#include "framework/component_factory.h"
#include "framework/simulation_context.h"
#include "framework/vanta_dexam_interface.h"
#include "trace/checkpoint_fields.h"

namespace {

using namespace kestel::parameter_table;

constexpr ParameterDef kExclusiveMonitorParams[] = {
    {0, "enable_component", DEXAM_PARAM_BOOL, "Enable component", false, kMin, kMax, 1, ""},
    {1, "number_of_monitors", DEXAM_PARAM_INT, "Number of monitors", false, 1, pv::ExclusiveMonitor::kMaxMonitors, 8, ""},
    {2, "log2_granule_size", DEXAM_PARAM_INT, "log2 of address granule size", false, 0, 11, 0, ""},
    {3, "match_access_width", DEXAM_PARAM_BOOL, "Fail store-exclusive if not the same access width as load-exclusive", false, kMin, kMax, 0, ""},
    {4, "monitor_non_excl_stores", DEXAM_PARAM_BOOL, "Monitor non-exclusive stores from the same master", false, kMin, kMax, 0, ""},
    {5, "match_secure_state", DEXAM_PARAM_BOOL, "Treat the secure state like an address bit", false, kMin, kMax, 1, ""},
    {6, "shareability_domain", DEXAM_PARAM_INT, "Maximum shareability domain of interest, transactions outside of the domain will pass through un-monitored (0-non-shared, 1-inner, 2-outer, 3-system)", false, 0, 3, 3, ""},
    {7, "apply_access_width_criteria_to_non_excl_stores", DEXAM_PARAM_BOOL, "Apply the given exclusive store width matching criteria to non-exclusive stores", false, kMin, kMax, 1, ""},
    {8, "clear_on_strex_address_mismatch", DEXAM_PARAM_BOOL, "Whether monitor is cleared when strex fails due to address mismatch", false, kMin, kMax, 1, ""},
};

kestel::ComponentBase* newMonitor(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params) {
    return PVBusExclusiveMonitorFactory::instantiate(name, context, params).release();
}

const ComponentDef kMonitorDef{"PVBusExclusiveMonitor", "unreleased", "Global exclusive monitor", "Bus",
                               kExclusiveMonitorParams, {}, newMonitor};

} // namespace

const ComponentDef& exclusiveMonitorDef() { return kMonitorDef; }

namespace pv {
namespace ExclusiveMonitor {

namespace {

enum TransactionType : uint8_t { LDEX = 0, STEX = 1, STORE = 2 };
enum Response : uint8_t { OK = 0, EXOKAY = 1, SLVERR = 2, DECERR = 3 };

uint16_t widthBytes(int32_t width) { return width < 0 ? 0 : static_cast<uint16_t>(1u << width); }

// The log2 width of a far atomic's operand size; 255 for a size that is none.
int32_t farAtomicWidth(const TransactionPayload* p) {
    const far_atomic::FarAtomicPayload* fa = far_atomic::asFarAtomic(p->user_payload);
    switch (fa ? fa->size : 0) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 255;
    }
}

// Stored widths in bytes back to log2; -1 for an access without data, -2 for
// a width that no access has.
int32_t widthFromBytes(uint32_t bytes) {
    switch (bytes) {
    case 0: return -1;
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -2;
    }
}

const TraceFieldDef kNs = TraceFieldDef("").addValueName(0, "Secure").addValueName(1, "NonSecure");

} // namespace

void global_monitor_trace_t::defineFields() {
    setNameIfEmpty("GLOBAL_MONITOR");
    if (sourceDescription()[0] == '\0') setDescription("Global monitor activity");
    declareField("MASTER_ID", "Indicates the master associated with this monitor", kestel::FIELD_UNSIGNED, 4);
    declareField("STATE",
                 TraceFieldDef("State of the monitor (Open/Exclusive)").addValueName(0, "Open").addValueName(1, "Exclusive"),
                 kestel::FIELD_ENUM, 1);
    declareField("PADDR", "Physical address of the region monitored", kestel::FIELD_UNSIGNED, 8);
    TraceFieldDef ns = kNs;
    ns.description = "Secure state of the region monitored";
    declareField("NS", ns, kestel::FIELD_ENUM, 1);
    declareField("SIZE", "Size of the region monitored", kestel::FIELD_UNSIGNED, 2);
    declareField("WIDTH", "Width in bytes of the access which created the exclusive region", kestel::FIELD_UNSIGNED,
                 2);
    declareField("TRIGGER",
                 TraceFieldDef("Reason the monitor changed state")
                     .addValueName(0, "ExclusiveStoreSuccess")
                     .addValueName(1, "ExclusiveStoreFail")
                     .addValueName(2, "ExclusiveStoreSuccessOther")
                     .addValueName(3, "Store")
                     .addValueName(4, "StoreOther")
                     .addValueName(5, "Reset")
                     .addValueName(6, "Evicted")
                     .addValueName(7, "FarAtomic")
                     .addValueName(9, "ExclusiveLoad"),
                 kestel::FIELD_ENUM, 1);
}

void monitor_transaction_trace_t::defineFields() {
    setNameIfEmpty("MONITOR_TRANSACTION");
    if (sourceDescription()[0] == '\0') setDescription("Transactions observed by the monitor");
    declareField("TYPE",
                 TraceFieldDef("Type of transaction").addValueName(0, "LDEX").addValueName(1, "STEX").addValueName(2, "STORE"),
                 kestel::FIELD_ENUM, 1);
    declareField("MASTER_ID", "Identifies the master of this transaction", kestel::FIELD_UNSIGNED, 4);
    TraceFieldDef ns = kNs;
    ns.description = "Secure state of the transaction";
    declareField("NS", ns, kestel::FIELD_ENUM, 1);
    declareField("PADDR", "Physical address of the transaction", kestel::FIELD_UNSIGNED, 8);
    declareField("WIDTH", "Width in bytes of the access", kestel::FIELD_UNSIGNED, 2);
    declareField("DATA", "The data transfered by the transaction", kestel::FIELD_UNSIGNED, 8);
    declareField("RESPONSE",
                 TraceFieldDef("The transaction result")
                     .addValueName(0, "OK")
                     .addValueName(1, "EXOKAY")
                     .addValueName(2, "SLVERR")
                     .addValueName(3, "DECERR"),
                 kestel::FIELD_ENUM, 1);
}

// ---------------------------------------------------------------- engine

Impl::Snooper::Snooper(Impl* impl, uint32_t master, bool ns)
    : master_id(master), non_secure(ns), read(impl, this), write(impl, this), plain_store(impl, this) {}

Impl::Impl(const Config& config, ExternalInterface* external)
    : config_(config), external_(external), mask_(~uint64_t(0) << std::min<uint32_t>(config.log2_granule_size, 11)) {
    config_.number_of_monitors = std::clamp<uint32_t>(config_.number_of_monitors, 1, kMaxMonitors);
    config_.log2_granule_size = std::min<uint32_t>(config_.log2_granule_size, 11);
    table_.resize(config_.number_of_monitors);
    for (bool& on : reason_on_) on = true;
    reason_on_[ExclusiveStoreFail] = config_.clear_on_strex_address_mismatch;
    reason_on_[Store] = config_.monitor_non_excl_stores;
}

Impl::~Impl() = default;

Impl::Snooper& Impl::snooperFor(uint32_t master, bool ns) {
    const uint64_t key = uint64_t(master) | (uint64_t(ns) << 32);
    auto& s = snoopers_[key];
    if (!s) s = std::make_unique<Snooper>(this, master, ns);
    return *s;
}

RemapTransactionIntermediary* Impl::attach(RemapRequest& r) {
    const TransactionAttributes& a = r.getAttributes();
    const bool far = a.atomicClass() == attr::AtomicClassFar;
    const uint32_t domain = (a.flags & attr::ShareabilityMask) >> attr::ShareabilityShift;
    if ((a.isDebug() && !far) || domain > config_.shareability_domain) return nullptr;
    if (!a.isExclusive() && !far && r.isRead()) return nullptr;
    if (!a.isExclusive() && !far && in_use_ == 0) {
        // Addresses pass unchanged, so the route may hand out direct memory for stores.
        r.setIdentityTranslation();
        unwatched_stores_ = true;
        return nullptr;
    }
    Snooper& s = snooperFor(a.master_id, a.isNonSecure());
    if (!a.isExclusive() && !far) {
        watched_stores_ = true;
        return &s.plain_store;
    }
    r.modifyAttributes().flags &= ~attr::Exclusive;
    if (r.isRead()) return &s.read;
    return far ? nullptr : &s.write;
}

void Impl::ExclSnooper::handleRead(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                                   Continuation<ReadTransaction>& next) {
    if (data.attributes->atomicClass() == attr::AtomicClassFar)
        impl_->farAtomic(result, address, data, next);
    else
        impl_->exclusiveLoad(result, address, data, next, *snooper_);
}

void Impl::ExclSnooper::handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                                    Continuation<WriteTransaction>& next) {
    impl_->exclusiveStore(result, address, data, next, *snooper_);
}

void Impl::NonExclSnooper::handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                                       Continuation<WriteTransaction>& next) {
    impl_->plainStore(result, address, data, next, *snooper_);
}

uint32_t Impl::arm(uint32_t master, bool ns, uint64_t address, int32_t width) {
    const uint32_t n = static_cast<uint32_t>(table_.size());
    uint32_t idx = n;
    for (uint32_t i = 0; i < in_use_ && idx == n; ++i)
        if (!table_[i].open && table_[i].master_id == master) idx = i;
    for (uint32_t i = 0; i < in_use_ && idx == n; ++i)
        if (table_[i].open) idx = i;
    for (uint32_t i = in_use_; i < n && idx == n; ++i)
        if (table_[i].open) idx = i;
    if (idx == n) {
        idx = next_evict_;
        clear(idx, Evicted);
        next_evict_ = (next_evict_ + 1) % n;
    }
    storesMustBeWatched();
    Entry& e = table_[idx];
    e.master_id = master;
    e.non_secure = ns;
    e.address = address & mask_;
    e.page = e.address & ~uint64_t(0xFFF);
    e.width = width;
    e.open = false;
    in_use_ = std::max(in_use_, idx + 1);
    global_monitor.fire(master, 1, e.address, ns, static_cast<uint16_t>(granule()), widthBytes(width),
                        ExclusiveLoad);
    return idx;
}

void Impl::clear(uint32_t i, Reason reason) {
    if (!reason_on_[reason]) return;
    Entry& e = table_[i];
    external_->monitorCleared();
    e.open = true;
    global_monitor.fire(e.master_id, 0, e.address, e.non_secure, static_cast<uint16_t>(granule()),
                        widthBytes(e.width), reason);
    if (i + 1 == in_use_)
        while (in_use_ > 0 && table_[in_use_ - 1].open) --in_use_;
    if (in_use_ == 0 && watched_stores_) {
        watched_stores_ = false;
        external_->rebuildRoutes();
    }
}

void Impl::storesMustBeWatched() {
    if (!unwatched_stores_) return;
    unwatched_stores_ = false;
    external_->rebuildRoutes();
}

void Impl::reset() {
    for (uint32_t i = 0; i < in_use_; ++i)
        if (!table_[i].open) clear(i, Reset);
}

void Impl::revokeOtherMasters(const Snooper& loader, uint64_t base) {
    // Every write route of the other masters, whatever way it reached the
    // monitor: none of their stores may bypass the new reservation.
    const uint64_t top = base + granule() - 1;
    for (auto& [key, s] : snoopers_) {
        if (config_.match_secure_state && s->non_secure != loader.non_secure) continue;
        if (!config_.monitor_non_excl_stores && s->master_id == loader.master_id) continue;
        s->plain_store.privateState()->forEachHandler([&](ChannelHandlerBase* h) {
            if (auto* w = dynamic_cast<ChannelHandler<AccessWrite>*>(h)) w->revoke(base, top);
        });
    }
}

void Impl::traceTransaction(uint8_t type, const TransactionAttributes* a, uint64_t address,
                            const TransactionPayload* p, Tx_Result result) {
    const uint16_t width = widthBytes(p->log2_beat_size);
    uint64_t value = 0;
    if (p->data && (width == 1 || width == 2 || width == 4 || width == 8)) std::memcpy(&value, p->data, width);
    uint8_t response = DECERR;
    if (result.code == tx::Success) response = type == STORE ? OK : EXOKAY;
    else if (result.code == tx::ExclusiveFailed) response = OK;
    else if (result.code == tx::Error) response = SLVERR;
    monitor_transaction.fire(type, a->master_id, a->isNonSecure(), address, width, value, response);
}

void Impl::exclusiveLoad(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                         RemapTransactionIntermediary::Continuation<ReadTransaction>& next, Snooper& s) {
    TransactionPayload* p = data.payload;
    if (p->beats == 0) {
        result = Tx_Result(tx::NotSupported);
        return;
    }
    const uint32_t i = arm(s.master_id, s.non_secure, address, p->log2_beat_size);
    revokeOtherMasters(s, table_[i].address);
    p->clearGrant();
    p->grant_requested = 0;
    next.forward(result, address, data);
    traceTransaction(LDEX, data.attributes, address, p, result);
}

void Impl::farAtomic(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                     RemapTransactionIntermediary::Continuation<ReadTransaction>& next) {
    TransactionPayload* p = data.payload;
    const uint64_t a = address & mask_;
    const bool ns = data.attributes->isNonSecure();
    const int32_t width = farAtomicWidth(p);
    for (uint32_t i = 0; i < in_use_; ++i) {
        const Entry& e = table_[i];
        if (e.open || e.address != a) continue;
        if (config_.match_secure_state && e.non_secure != ns) continue;
        if (config_.match_access_width && e.width != width) continue;
        clear(i, FarAtomic);
    }
    p->clearGrant();
    p->grant_requested = 0;
    next.forward(result, address, data);
    traceTransaction(LDEX, data.attributes, address, p, result);
}

void Impl::exclusiveStore(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                          RemapTransactionIntermediary::Continuation<WriteTransaction>& next, Snooper& s) {
    TransactionPayload* p = data.payload;
    const uint64_t a = address & mask_;
    const int32_t width = p->log2_beat_size;
    auto same = [&](const Entry& e) {
        return e.address == a && (!config_.match_secure_state || e.non_secure == s.non_secure) &&
               (!config_.match_access_width || e.width == width);
    };
    bool success = false;
    for (uint32_t i = 0; i < in_use_; ++i) {
        const Entry& e = table_[i];
        if (e.open || e.master_id != s.master_id) continue;
        if (same(e)) {
            success = true;
            clear(i, ExclusiveStoreSuccess);
        } else {
            clear(i, ExclusiveStoreFail);
        }
    }
    if (success) {
        for (uint32_t i = 0; i < in_use_; ++i) {
            const Entry& e = table_[i];
            if (!e.open && e.master_id != s.master_id && same(e)) clear(i, ExclusiveStoreSuccessOther);
        }
        p->clearGrant();
        p->grant_requested = 0;
        next.forward(result, address, data);
    } else {
        result = Tx_Result(tx::ExclusiveFailed);
    }
    traceTransaction(STEX, data.attributes, address, p, result);
}

void Impl::plainStore(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                      RemapTransactionIntermediary::Continuation<WriteTransaction>& next, Snooper& s) {
    if (in_use_ == 0) [[likely]] {
        next.forward(result, address, data);
        return;
    }
    TransactionPayload* p = data.payload;
    // A store clears every reservation whose granule it writes, not only the
    // one at its first byte: a burst over a reserved word must break it.
    const uint64_t bytes = std::max<uint64_t>(p->totalBytes(), 1);
    const uint64_t first = address & mask_;
    const uint64_t last = (address + (bytes - 1) < address ? ~uint64_t(0) : address + (bytes - 1)) & mask_;
    const uint64_t firstPage = address & ~uint64_t(0xFFF), lastPage = last | 0xFFF;
    const bool width_matters = config_.match_access_width && config_.apply_access_width_criteria_to_non_excl_stores;
    bool hit = false;
    for (uint32_t i = 0; i < in_use_; ++i) {
        const Entry& e = table_[i];
        if (e.open || e.page < firstPage || e.page > lastPage) continue;
        if (config_.match_secure_state && e.non_secure != s.non_secure) continue;
        hit = true;
        if (e.address < first || e.address > last) continue;
        if (width_matters && e.width != p->log2_beat_size) continue;
        clear(i, e.master_id == s.master_id ? Store : StoreOther);
    }
    if (hit) {
        p->clearGrant();
        p->grant_requested = 0;
    }
    next.forward(result, address, data);
    if (hit) traceTransaction(STORE, data.attributes, address, p, result);
}

void Impl::serialize(const char* name, cp::SerializationInterface& s) {
    s.start_object(name);
    uint32_t next = next_evict_;
    const uint32_t n = static_cast<uint32_t>(table_.size());
    // Checked before anything changes: the next eviction takes this entry.
    cp::boundedField(s, "next_evict_id", next, 0u, n - 1);
    if (s.isWriting()) {
        uint64_t count = n;
        s.start_array("monitors", &count);
        for (const Entry& e : table_) {
            bool open = e.open, ns = e.non_secure;
            uint32_t master = e.master_id, width = widthBytes(e.width);
            uint64_t address = e.address;
            s.start_object(nullptr);
            s.field("is_open", open);
            s.field("master_id", master);
            s.field("non_secure", ns);
            s.field("address", address);
            s.field("access_width", width);
            s.end_object(nullptr);
        }
        s.end_array("monitors");
        s.end_object(name);
        return;
    }
    struct Stored {
        bool open;
        uint32_t master;
        bool ns;
        uint64_t address;
        int32_t width;
    };
    uint64_t count = 0;
    s.start_array("monitors", &count);
    std::vector<Stored> stored;
    for (uint64_t i = 0; i < count; ++i) {
        Stored e{};
        uint32_t bytes = 0;
        s.start_object(nullptr);
        s.field("is_open", e.open);
        s.field("master_id", e.master);
        s.field("non_secure", e.ns);
        s.field("address", e.address);
        // An open monitor's width is never read.
        cp::checkedField(s, "access_width", bytes, [&e](uint32_t b) { return e.open || widthFromBytes(b) != -2; },
                         "an access width of 0, 1, 2, 4, 8 or 16 bytes");
        s.end_object(nullptr);
        e.width = widthFromBytes(bytes);
        if (i < n) stored.push_back(e);
    }
    s.end_array("monitors");
    s.end_object(name);
    if (count != n) {
        const std::string text = "Warning: Monitor configured for " + std::to_string(n) + " monitors, but " +
                                 std::to_string(count) + " found in checkpoint. Restoring first " +
                                 std::to_string(stored.size()) + " monitors.";
        s.message(text.c_str());
    }
    next_evict_ = next;
    for (uint32_t i = 0; i < stored.size(); ++i) {
        const Stored& e = stored[i];
        if (e.open) continue;
        Entry& t = table_[i];
        t.master_id = e.master;
        t.non_secure = e.ns;
        t.address = e.address & mask_;
        t.page = t.address & ~uint64_t(0xFFF);
        t.width = e.width;
        t.open = false;
        in_use_ = std::max(in_use_, i + 1);
        global_monitor.fire(t.master_id, 1, t.address, t.non_secure, static_cast<uint16_t>(granule()),
                            widthBytes(t.width), ExclusiveLoad);
    }
    if (in_use_ != 0) storesMustBeWatched();
}

void ExclusiveMonitorCheckpointInterface::doCheckpoint(cp::StreamInterface*, int32_t) {
    impl_.serialize("impl", readCheckpointDocument("root"));
}

} // namespace ExclusiveMonitor
} // namespace pv

// ---------------------------------------------------------------- component

using namespace pv;
using namespace pv::ExclusiveMonitor;

PVBusExclusiveMonitor::Control::Control(PVBusExclusiveMonitor* o) : owner(o) {
    PVBusMapperControl::remap.bindMember<&Control::remap>(this);
}

uint32_t PVBusExclusiveMonitor::Control::remap(RemapRequest& r) {
    r.setNoWindow();
    if (owner->enable_component_)
        if (RemapTransactionIntermediary* i = owner->impl_->attach(r)) r.setIntermediary(i);
    return 0;
}

veyapi::CAInterface* PVBusExclusiveMonitor::CheckpointOwner::ObtainInterface(const char* name, uint32_t revision,
                                                                           uint32_t* actual) {
    if (std::strcmp(name, "kestel.ComponentTrace") == 0) return &stub->trace();
    return stub->ObtainInterface(name, revision, actual);
}

Config PVBusExclusiveMonitor::readConfig(const kestel::Params& params) {
    Config c;
    uint64_t v = 0;
    if (params.getU64("number_of_monitors", v)) c.number_of_monitors = static_cast<uint32_t>(std::clamp<uint64_t>(v, 1, kMaxMonitors));
    if (params.getU64("log2_granule_size", v)) c.log2_granule_size = static_cast<uint32_t>(std::min<uint64_t>(v, 11));
    if (params.getU64("shareability_domain", v)) c.shareability_domain = static_cast<uint32_t>(std::min<uint64_t>(v, 3));
    c.match_access_width = kestel::getBoolParam(params, "match_access_width", false);
    c.monitor_non_excl_stores = kestel::getBoolParam(params, "monitor_non_excl_stores", false);
    c.match_secure_state = kestel::getBoolParam(params, "match_secure_state", true);
    c.apply_access_width_criteria_to_non_excl_stores =
        kestel::getBoolParam(params, "apply_access_width_criteria_to_non_excl_stores", true);
    c.clear_on_strex_address_mismatch = kestel::getBoolParam(params, "clear_on_strex_address_mismatch", true);
    return c;
}

PVBusExclusiveMonitor::PVBusExclusiveMonitor(const std::string& name, kestel::SimulationContext* context,
                                             const kestel::Params& params)
    : kestel::Component(name, context), control_(this),
      stub_(context, context ? context->getGlobalInterface() : nullptr, this),
      checkpoint_owner_(&stub_) {
    enable_component_ = kestel::getBoolParam(params, "enable_component", true);
    uint64_t asked = 0;
    if (params.getU64("number_of_monitors", asked) && asked > kMaxMonitors)
        emitComponentMessage(getHierarchicalName() + ": number_of_monitors " + std::to_string(asked) +
                                 " is more than " + std::to_string(kMaxMonitors) + "; " +
                                 std::to_string(kMaxMonitors) + " monitors are used\n",
                             0);
    impl_ = std::make_unique<Impl>(readConfig(params), this);
    stub_.trace().registerSource(&impl_->global_monitor);
    stub_.trace().registerSource(&impl_->monitor_transaction);

    mapper_ = PVBusModifierFactory::instantiate(getHierarchicalName() + ":bus_mapper", context, {}).release();
    addChild(mapper_);
    publishPeerPort("pvbus_s", &pvbus_s_);
    publishPeerPort("pvbus_m", &pvbus_m_);
    publishPeerPort("excl_cleared", &excl_cleared_);
    pvbus_s_.connectTo(&mapper_->pvbus_s());
    mapper_->pvbus_m().connectTo(&pvbus_m_);
    mapper_->control().connectTo(&control_);
    kestel::bindControl<kestel::SlaveConnector<void(int32_t)>, &PVBusExclusiveMonitor::reset>(this, "reset");
    stub_.describe();
}

PVBusExclusiveMonitorDexam::PVBusExclusiveMonitorDexam(kestel::SimulationContext* simulation,
                                                       veyapi::CAInterface* debugContext,
                                                       PVBusExclusiveMonitor* monitor)
    : DexamTraceStub(simulation, PVBusExclusiveMonitorFactory::componentName(), debugContext, monitor),
      monitor_(monitor) {}

veyapi::CAInterface* PVBusExclusiveMonitorDexam::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                                 uint32_t* actualRevision) {
    if (name != nullptr && std::strcmp(name, "CheckpointInterface0") == 0) monitor_->checkpointInterface();
    return DexamTraceStub::ObtainInterface(name, minimumRevision, actualRevision);
}

void PVBusExclusiveMonitorDexam::describe() {
    describeRegisters();
    describeParameters();
}

void PVBusExclusiveMonitorDexam::describeRegisters() {
    kestel::RegisterAccessor a;
    a.object = monitor_;
    a.read = [](void* o, uint32_t id, uint8_t* bytes, std::size_t size, bool) {
        uint64_t v = 0;
        static_cast<const PVBusExclusiveMonitor*>(o)->readDebugRegister(id, v);
        std::memcpy(bytes, &v, std::min(size, sizeof v));
        return static_cast<int>(kestel::ACCESS_FUNC_OK);
    };
    const std::vector<DebugRegister> registers = monitor_->debugRegisters();
    uint32_t nextField = static_cast<uint32_t>(registers.size());
    for (const DebugRegister& r : registers) {
        kestel::RegisterDescription d;
        d.group = r.group;
        d.name = r.name;
        d.regNumber = r.id;
        d.bitsWide = r.bits;
        d.description = r.description;
        d.attribute = veyapi::DEXAM_REG_READ_ONLY;
        a.tag = r.id;
        AddRegister(d, a);
        if (r.field == nullptr) continue;
        // The field reads its register's value and names it.
        kestel::RegisterDescription f;
        f.name = r.field;
        f.regNumber = nextField++;
        f.compoundRegNumber = r.id;
        f.bitsWide = r.bits;
        f.display = veyapi::DEXAM_REGTYPE_SYMBOL;
        f.description = r.fieldDescription;
        f.attribute = veyapi::DEXAM_REG_READ_ONLY;
        f.symbols = vanta::splitSymbolList(r.symbols);
        AddRegister(f, a);
    }
}

void PVBusExclusiveMonitorDexam::describeParameters() {
    const Config& c = monitor_->engine().config();
    const std::pair<const char*, uint64_t> inUse[] = {
        {"enable_component", monitor_->enabled()},
        {"number_of_monitors", c.number_of_monitors},
        {"log2_granule_size", c.log2_granule_size},
        {"match_access_width", c.match_access_width},
        {"monitor_non_excl_stores", c.monitor_non_excl_stores},
        {"match_secure_state", c.match_secure_state},
        {"shareability_domain", c.shareability_domain},
        {"apply_access_width_criteria_to_non_excl_stores", c.apply_access_width_criteria_to_non_excl_stores},
        {"clear_on_strex_address_mismatch", c.clear_on_strex_address_mismatch},
    };
    kestel::Params values;
    for (const auto& [name, value] : inUse) values.set(name, value);
    CreatePlainParameterStore(componentTables(kMonitorDef).parameters, values);
}

PVBusExclusiveMonitor::~PVBusExclusiveMonitor() {
    // The modifier goes while the ports it is joined to still exist.
    deleteChildren();
}

void PVBusExclusiveMonitor::reset(int) { impl_->reset(); }

void PVBusExclusiveMonitor::monitorCleared() {
    excl_cleared_.setValue(kestel::Signal::Set);
    excl_cleared_.setValue(kestel::Signal::Clear);
}

void PVBusExclusiveMonitor::rebuildRoutes() { busMapper().allBusMapChanging(); }

std::vector<DebugRegister> PVBusExclusiveMonitor::debugRegisters() const {
    struct Row {
        const char* name;
        uint32_t bits;
        const char* description;
        const char* field;
        const char* fieldDescription;
        const char* symbols;
    };
    static constexpr Row kRows[] = {
        {"GLOBAL_MONITOR_MASTER_ID", 64, "Global monitor master id", nullptr, nullptr, nullptr},
        {"GLOBAL_MONITOR_STATE", 1, "Global monitor state", "STATE", "Global monitor state", "Open,Exclusive"},
        {"GLOBAL_MONITOR_ADDRESS", 64, "Global monitor address", nullptr, nullptr, nullptr},
        {"GLOBAL_MONITOR_SECURE_STATE", 1, "Global monitor Secure state", "NS", "Global monitor secure state",
         "Secure,Non Secure"},
        {"GLOBAL_MONITOR_EXTENT", 11, "Global monitor extent in bytes", nullptr, nullptr, nullptr},
    };
    std::vector<DebugRegister> out;
    const uint32_t n = impl_->config().number_of_monitors;
    out.reserve(n * 5);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < 5; ++k)
            out.push_back({"GLOBAL_MONITOR_" + std::to_string(i), kRows[k].name, 5 * i + k, kRows[k].bits,
                           kRows[k].description, kRows[k].field, kRows[k].fieldDescription, kRows[k].symbols});
    return out;
}

bool PVBusExclusiveMonitor::readDebugRegister(uint32_t id, uint64_t& value) const {
    const uint32_t i = id / 5;
    if (i >= impl_->config().number_of_monitors) return false;
    switch (id % 5) {
    case 0: value = impl_->monitorMasterId(i); break;
    case 1: value = impl_->monitorState(i); break;
    case 2: value = impl_->monitorAddress(i); break;
    case 3: value = impl_->monitorNonSecure(i); break;
    default: value = impl_->granule(); break;
    }
    return true;
}

ExclusiveMonitorCheckpointInterface& PVBusExclusiveMonitor::checkpointInterface() {
    if (!checkpoint_) {
        checkpoint_ = std::make_unique<ExclusiveMonitorCheckpointInterface>(&checkpoint_owner_, *impl_);
        stub_.interfaceRegistry().RegisterInterface("CheckpointInterface0", 0, checkpoint_.get());
    }
    return *checkpoint_;
}
