#pragma once
// The global monitor of exclusive accesses, in front of one memory. An
// exclusive load opens a reservation on an address granule for its master;
// that master's exclusive store succeeds only while the reservation stands.
// Stores of other masters, far atomics, resets and evictions clear
// reservations. The monitor sees the accesses through a bus modifier: it puts
// a snooper of the access's master in every exclusive, far-atomic and write
// route; plain reads pass with nothing in their way.

#include "framework/component_factory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bus/bus_mapper.h"
#include "bus/remap_request.h"
#include "framework/component_base.h"
#include "framework/parameters.h"
#include "protocols/signal.h"
#include "trace/checkpoint_base.h"
#include "trace/checkpoint_interfaces.h"
#include "trace/component_trace.h"
#include "bus/dexam_trace_stub.h"
#include "trace/trace_source.h"

namespace pv {
namespace ExclusiveMonitor {

// Why a monitor changed state; the TRIGGER values of the trace.
enum Reason : uint8_t {
    ExclusiveStoreSuccess = 0,
    ExclusiveStoreFail = 1,
    ExclusiveStoreSuccessOther = 2,
    Store = 3,
    StoreOther = 4,
    Reset = 5,
    Evicted = 6,
    FarAtomic = 7,
    ExclusiveLoad = 9,
};

// The largest monitor table a parameter may ask for: the table, its trace
// and its debug registers are made at construction.
inline constexpr uint32_t kMaxMonitors = 1024;

struct Config {
    uint32_t number_of_monitors = 8;
    uint32_t log2_granule_size = 0;
    bool match_access_width = false;
    bool monitor_non_excl_stores = false;
    bool match_secure_state = true;
    uint32_t shareability_domain = 3;
    bool apply_access_width_criteria_to_non_excl_stores = true;
    bool clear_on_strex_address_mismatch = true;
};

// What the engine asks of the component around it.
class ExternalInterface {
public:
    virtual ~ExternalInterface() = default;
    // A monitor was cleared: "excl_cleared" pulses.
    virtual void monitorCleared() = 0;
    // Every route through the monitor must be built again (and direct memory handed out
    // through it withdrawn): stores are to be watched, or no longer need to be.
    virtual void rebuildRoutes() {}
};

class DebugInterface {
public:
    virtual ~DebugInterface() = default;
    // By monitor index; an index at or past the in-use count reads as 0.
    virtual uint64_t monitorAddress(uint32_t index) const = 0;
    // 0 Open, 1 Exclusive.
    virtual uint32_t monitorState(uint32_t index) const = 0;
    virtual bool monitorNonSecure(uint32_t index) const = 0;
    virtual uint32_t monitorMasterId(uint32_t index) const = 0;
};

struct global_monitor_trace_t
    : trace_source_t<void(uint32_t, uint8_t, uint64_t, uint8_t, uint16_t, uint16_t, uint8_t)> {
    global_monitor_trace_t() { defineFields(); }
    void defineFields() override;
};
struct monitor_transaction_trace_t
    : trace_source_t<void(uint8_t, uint32_t, uint8_t, uint64_t, uint16_t, uint64_t, uint8_t)> {
    monitor_transaction_trace_t() { defineFields(); }
    void defineFields() override;
};

class Impl : public cp::Serializable, public DebugInterface {
public:
    struct Entry {
        bool open = true;
        uint32_t master_id = 0;
        bool non_secure = false;
        uint64_t address = 0;
        uint64_t page = 0;
        int32_t width = -1; // log2 of the access size; -1 without data
    };

    // The number of monitors is capped at kMaxMonitors.
    Impl(const Config& config, ExternalInterface* external);
    ~Impl() override;

    // The intermediary to put in front of a new route, or null: the access
    // passes unmonitored. Clears the exclusive bit of routes it monitors.
    RemapTransactionIntermediary* attach(RemapRequest& request);
    // Opens every armed monitor (reason Reset).
    void reset();

    void serialize(const char* name, cp::SerializationInterface& s) override;

    uint64_t monitorAddress(uint32_t i) const override { return i < in_use_ ? table_[i].address : 0; }
    uint32_t monitorState(uint32_t i) const override { return i < in_use_ && !table_[i].open ? 1u : 0u; }
    bool monitorNonSecure(uint32_t i) const override { return i < in_use_ ? table_[i].non_secure : false; }
    uint32_t monitorMasterId(uint32_t i) const override { return i < in_use_ ? table_[i].master_id : 0; }

    const Config& config() const { return config_; }
    const std::vector<Entry>& table() const { return table_; }
    uint32_t inUse() const { return in_use_; }
    uint32_t nextEvictId() const { return next_evict_; }
    uint64_t granule() const { return uint64_t(1) << config_.log2_granule_size; }
    std::size_t snooperCount() const { return snoopers_.size(); }

    global_monitor_trace_t global_monitor;
    monitor_transaction_trace_t monitor_transaction;

private:
    class Snooper;
    // The read part takes exclusive loads and far atomics, the write part
    // exclusive stores.
    class ExclSnooper final : public RemapTransactionIntermediary {
    public:
        ExclSnooper(Impl* impl, Snooper* snooper) : impl_(impl), snooper_(snooper) {}
        void handleRead(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                        Continuation<ReadTransaction>& next) override;
        void handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                         Continuation<WriteTransaction>& next) override;

    private:
        Impl* impl_;
        Snooper* snooper_;
    };
    // Plain stores; it is put in write routes only.
    class NonExclSnooper final : public RemapTransactionIntermediary {
    public:
        NonExclSnooper(Impl* impl, Snooper* snooper) : impl_(impl), snooper_(snooper) {}
        void handleRead(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                        Continuation<ReadTransaction>& next) override {
            next.forward(result, address, data);
        }
        void handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                         Continuation<WriteTransaction>& next) override;

    private:
        Impl* impl_;
        Snooper* snooper_;
    };
    class Snooper {
    public:
        Snooper(Impl* impl, uint32_t master, bool ns);
        uint32_t master_id;
        bool non_secure;
        ExclSnooper read, write;
        NonExclSnooper plain_store;
    };

    Snooper& snooperFor(uint32_t master, bool ns);
    void exclusiveLoad(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                       RemapTransactionIntermediary::Continuation<ReadTransaction>& next, Snooper& s);
    void farAtomic(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                   RemapTransactionIntermediary::Continuation<ReadTransaction>& next);
    void exclusiveStore(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                        RemapTransactionIntermediary::Continuation<WriteTransaction>& next, Snooper& s);
    void plainStore(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                    RemapTransactionIntermediary::Continuation<WriteTransaction>& next, Snooper& s);
    // Reserves the entry for the master (exclusive load and restore).
    uint32_t arm(uint32_t master, bool ns, uint64_t address, int32_t width);
    void clear(uint32_t index, Reason reason);
    void revokeOtherMasters(const Snooper& loader, uint64_t granuleBase);
    void traceTransaction(uint8_t type, const TransactionAttributes* a, uint64_t address,
                          const TransactionPayload* p, Tx_Result result);

    Config config_;
    ExternalInterface* external_;
    uint64_t mask_;
    std::vector<Entry> table_;
    uint32_t in_use_ = 0;
    uint32_t next_evict_ = 0;
    // While nothing is reserved, plain stores pass unwatched and may be given direct
    // memory; the first reservation has every route rebuilt, so that the stores of others
    // come through the monitor, and the last one to go lets them pass again.
    bool unwatched_stores_ = false;  // a plain-store route was built without a snooper
    bool watched_stores_ = false;    // a plain-store route was built with one
    void storesMustBeWatched();
    bool reason_on_[10] = {};
    std::unordered_map<uint64_t, std::unique_ptr<Snooper>> snoopers_;
};

// Saves and restores the monitor table under "root" as the object "impl".
class ExclusiveMonitorCheckpointInterface : public cp::BaseCheckpoint {
public:
    ExclusiveMonitorCheckpointInterface(veyapi::CAInterface* owner, Impl& impl)
        : cp::BaseCheckpoint(owner), impl_(impl) {}
    void doCheckpoint(cp::StreamInterface* streams, int32_t mode) override;

private:
    Impl& impl_;
};

// One register of the debug view. A register with a field name shows its
// value through that symbolic field too (symbols: the names of the values
// 0, 1, ..., separated by commas).
struct DebugRegister {
    std::string group;
    const char* name;
    uint32_t id;
    uint32_t bits;
    const char* description;
    const char* field = nullptr;
    const char* fieldDescription = nullptr;
    const char* symbols = nullptr;
};

} // namespace ExclusiveMonitor
} // namespace pv

class PVBusExclusiveMonitor;

// The monitor's debug view: its trace, its debug registers (read-only) and
// its parameters as they are in use (read once at construction, so fixed).
class PVBusExclusiveMonitorDexam : public vanta::DexamTraceStub {
public:
    PVBusExclusiveMonitorDexam(kestel::SimulationContext* simulation, veyapi::CAInterface* debugContext,
                               PVBusExclusiveMonitor* monitor);
    // Once the monitor's engine exists.
    void describe();
    // "CheckpointInterface0" is made at its first request.
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;

private:
    void describeRegisters();
    void describeParameters();

    PVBusExclusiveMonitor* monitor_;
};

class PVBusExclusiveMonitor : public kestel::Component, public pv::ExclusiveMonitor::ExternalInterface {
public:
    PVBusExclusiveMonitor(const std::string& name, kestel::SimulationContext* context,
                          const kestel::Params& params = {});
    ~PVBusExclusiveMonitor() override;

    pv::Bus& pvbus_s() { return pvbus_s_; }
    pv::Bus& pvbus_m() { return pvbus_m_; }
    kestel::Signal& excl_cleared() { return excl_cleared_; }
    pv::PVBusMapper<1, 1>& busMapper() { return *mapper_; }
    pv::ExclusiveMonitor::Impl& engine() { return *impl_; }
    kestel::ComponentTrace& componentTrace() { return stub_.trace(); }
    PVBusExclusiveMonitorDexam& debugView() { return stub_; }
    bool enabled() const { return enable_component_; }

    // The component's reset: every reservation is opened.
    void reset(int level);
    void monitorCleared() override;
    void rebuildRoutes() override;

    // Five registers per monitor, in the groups "GLOBAL_MONITOR_<i>", ids
    // 5i to 5i + 4. The symbolic fields of STATE and SECURE_STATE follow all
    // registers in the debug view, numbered from 5 * number_of_monitors.
    std::vector<pv::ExclusiveMonitor::DebugRegister> debugRegisters() const;
    // The value of the register with that id; false for an unknown id.
    bool readDebugRegister(uint32_t id, uint64_t& value) const;
    // Made on first request and registered with the debug view as
    // "CheckpointInterface0", where a checkpoint save looks for it.
    pv::ExclusiveMonitor::ExclusiveMonitorCheckpointInterface& checkpointInterface();

private:
    // Answers the child's remap requests.
    struct Control : pv::PVBusMapperControl {
        PVBusExclusiveMonitor* owner;
        explicit Control(PVBusExclusiveMonitor* o);
        uint32_t remap(pv::RemapRequest& r);
    };

    // The checkpoint's view of the component: its trace, where the
    // checkpoint's own source goes, and the debug view for the rest.
    struct CheckpointOwner : veyapi::CAInterface {
        explicit CheckpointOwner(vanta::DexamTraceStub* s) : stub(s) {}
        veyapi::CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) override;
        vanta::DexamTraceStub* stub;
    };

    static pv::ExclusiveMonitor::Config readConfig(const kestel::Params& params);

    pv::PVBusMapper<1, 1>* mapper_ = nullptr; // a child of the component
    pv::Bus pvbus_s_, pvbus_m_;
    Control control_;
    kestel::Signal excl_cleared_;
    PVBusExclusiveMonitorDexam stub_;
    CheckpointOwner checkpoint_owner_;
    std::unique_ptr<pv::ExclusiveMonitor::Impl> impl_;
    std::unique_ptr<pv::ExclusiveMonitor::ExclusiveMonitorCheckpointInterface> checkpoint_;
    bool enable_component_ = true;
};

// Type name "PVBusExclusiveMonitor", its description and parameter table.
const ComponentDef& exclusiveMonitorDef();

struct PVBusExclusiveMonitorFactory {
    static const char* componentName() { return "PVBusExclusiveMonitor"; }
    static const char* version() { return "11.3.30"; }
    static std::unique_ptr<PVBusExclusiveMonitor> instantiate(const std::string& name,
                                                              kestel::SimulationContext* context,
                                                              const kestel::Params& params) {
        return std::make_unique<PVBusExclusiveMonitor>(name, context, params);
    }
};
