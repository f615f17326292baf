#pragma once
// The bus slave: the building block through which every memory and register
// file answers bus traffic. The owning device describes per address region
// how accesses are served (host memory, device callbacks, abort, ignore); the
// slave answers channel requests through its 4 KiB pages, hands out host
// pointers where it can and takes them back when a region changes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/memory_page.h"
#include "bus/pvbus_master_port.h"
#include "framework/component_base.h"
#include "framework/parameters.h"
#include "trace/component_trace.h"
#include "protocols/protocol_port_macros.h"
#include "protocols/signal.h"
#include "trace/trace_source.h"

namespace kestel {
// An inclusive range of values.
template <class T>
struct range_t {
    T low{};
    T high{};
};
} // namespace kestel

namespace pv {

struct slave_config_t {
    uint32_t served_classes = 0x00C5F83F;     // bit n: accesses of class index n are served
    uint8_t atomics_to_device = 0;            // atomic accesses may go to the device
    uint8_t atomics_in_memory = 0;            // atomic operations are performed in memory
    uint8_t zero_beats_continue = 0;          // requests of zero beats continue to the access path
    uint8_t exclusives_to_device = 0;         // exclusive accesses to memory go to the device
    uint32_t tracking = 0;                    // non-zero: memory reads check for never-written bytes
};

struct PVBusSlaveRegionInfo {
    uint64_t start = 0;
    uint64_t end = 0; // exclusive
};

// The device side of a slave (register callbacks, prefetch revocation) and
// what the owning device calls on its slave: ports over the protocol table.
VP_DECLARE_BEHAVIOUR_PORT(Device, PVDevice)
VP_DECLARE_BEHAVIOUR_PORT(BusSlaveControl, PVBusSlaveControl)

// An ordered map from start address to a value that holds up to the next start.
template <class V>
class IntervalMap {
public:
    explicit IntervalMap(V initial) { map_.emplace(0, initial); }
    // Assigns over [base, last], keeping only the boundaries where the value changes.
    void assign(uint64_t base, uint64_t last, const V& value);
    const V& at(uint64_t address) const { return std::prev(map_.upper_bound(address))->second; }
    const std::map<uint64_t, V>& intervals() const { return map_; }

private:
    std::map<uint64_t, V> map_;
};

struct StorageRecord {
    int32_t kind = 0; // 0 none, 1 read, 2 write, 3 read-write
    uint64_t host_offset = 0;
    uint64_t read_latency = 0;
    uint64_t write_latency = 0;
    // Latencies take part: a region provided again with another latency keeps it.
    friend bool operator==(const StorageRecord&, const StorageRecord&) = default;
};

// Alignment mix of the slave's host storage.
struct AlignmentMix {
    uint32_t percent_host_page = 100;
    uint32_t percent_cumulative = 100; // host page plus 1 KiB aligned
};
// Reads PELORUN_BUS_SLAVE_UNALIGNED as the slave does; false (after the
// message) for a value it cannot parse. `present` tells whether it was set.
bool parseAlignmentMix(const char* text, AlignmentMix* mix, std::string* message);

// Trace sources of the slave's debug view.
struct atomic_slave_access_trace_t
    : trace_source_t<void(uint32_t, uint64_t, bool, far_atomic::far_atomic_op_t, uint32_t,
                          kestel::size_and_pointer<16>, kestel::size_and_pointer<16>, kestel::size_and_pointer<16>,
                          kestel::size_and_pointer<16>)> {
    atomic_slave_access_trace_t() { defineFields(); }
    void defineFields() override;
};
struct uninitialized_data_read_trace_t : trace_source_t<void(uint64_t, uint8_t, uint64_t)> {
    uninitialized_data_read_trace_t() { defineFields(); }
    void defineFields() override;
};
struct unmonitored_exclusive_access_trace_t : trace_source_t<void(uint64_t, bool, uint32_t)> {
    unmonitored_exclusive_access_trace_t() { defineFields(); }
    void defineFields() override;
};

class BusSlave : public kestel::Component {
public:
    static constexpr const char* typeName = "PVBusSlave";

    BusSlave(const std::string& name, kestel::SimulationContext* context, uint64_t size, int32_t maxWidthCode);
    ~BusSlave() override;

    // Behaviours of "control".
    void setFillPattern(uint32_t fill1, uint32_t fill2);
    void setAccess(uint64_t base, uint64_t top, int32_t type, int32_t mode);
    const uint8_t* getReadStorage(uint64_t address, uint64_t* limit);
    uint8_t* getWriteStorage(uint64_t address, uint64_t* limit);
    uint32_t getRegionIterHandle();
    bool getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info);
    void closeRegionIterHandle(uint32_t handle);
    void provideReadStorage(uint64_t base, uint64_t top, const uint8_t* p) { provideReadStorageEx(base, top, p, 0); }
    void provideReadStorageEx(uint64_t base, uint64_t top, const uint8_t* p, double latency);
    void provideWriteStorage(uint64_t base, uint64_t top, uint8_t* p) { provideWriteStorageEx(base, top, p, 0); }
    void provideWriteStorageEx(uint64_t base, uint64_t top, uint8_t* p, double latency);
    void provideReadWriteStorage(uint64_t base, uint64_t top, uint8_t* p) {
        provideReadWriteStorageEx(base, top, p, 0, 0);
    }
    void provideReadWriteStorageEx(uint64_t base, uint64_t top, uint8_t* p, double readLatency,
                                   double writeLatency);
    void configure(const slave_config_t* config);
    void reset();

    // "device" revokePrefetch: the page's pointers over the range, or every page whole.
    void revokePrefetch(RevokeTransaction* page, kestel::range_t<uint64_t> range);

    Bus& pvbus_s() { return pvbus_s_; }
    Device& device() { return device_; }
    BusSlaveControl& control() { return control_; }
    kestel::Signal& resetPort() { return reset_; }

    uint64_t size() const { return size_; }
    int32_t maxWidthCode() const { return max_width_; }
    // Beats wider than this are split (or refused beyond a page).
    int32_t splitWidthCode() const { return split_code_; }
    // False while no region has a latency, so accesses skip the lookup.
    bool hasLatency() const { return has_latency_; }
    // The widest beat that may take the plain-memory fast path, or -1 while
    // the configuration (served classes, tracking, latency) rules it out.
    int32_t fastWidthLimit() const { return fast_limit_; }
    const slave_config_t& config() const { return config_; }
    const AlignmentMix& alignmentMix() const { return mix_; }
    std::size_t pageCount() const { return pages_.size(); }
    std::size_t storageBlockCount() const { return blocks_.size(); }
    MemoryPage* findPage(uint64_t local) const;
    MemoryPage& pageFor(uint64_t local);
    uint64_t localAddress(uint64_t a) const { return size_ ? a % size_ : a; }

    // Used by the pages.
    const IntervalMap<StorageRecord>& storageMap() const { return storage_; }
    const IntervalMap<int32_t>& readModes() const { return read_modes_; }
    const IntervalMap<int32_t>& writeModes() const { return write_modes_; }
    const uint8_t* fillStorage() const { return fill_; }
    uint8_t* allocateStorage();
    kestel::ComponentTrace* trace() const { return trace_.get(); }
    atomic_slave_access_trace_t atomic_trace;
    uninitialized_data_read_trace_t uninitialized_trace;
    unmonitored_exclusive_access_trace_t unmonitored_exclusive_trace;

    // Draws the next 32-bit number of the alignment generator.
    uint32_t drawRandom();

private:
    template <class A>
    Tx_Result doAccess(DownstreamRequest<A>* r);
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) { return doAccess(r); }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return doAccess(r); }
    void onReset(kestel::Signal::State state) {
        if (state == kestel::Signal::Set) reset();
    }
    void provide(uint64_t base, uint64_t top, int32_t kind, const uint8_t* p, double readLatency,
                 double writeLatency);
    template <class F>
    void forPagesIn(uint64_t base, uint64_t top, F f);

    Bus pvbus_s_;
    Device device_;
    BusSlaveControl control_;
    kestel::Signal reset_;
    SlaveBusNode node_;
    std::unique_ptr<kestel::ComponentTrace> trace_; // the debug view's trace list, with a context
    uint64_t size_;
    int32_t max_width_;
    int32_t split_code_;
    bool has_latency_ = false;
    int32_t fast_limit_ = -1;
    void refreshFastPath();
    slave_config_t config_;
    uint8_t* fill_ = nullptr;
    std::map<uint64_t, std::unique_ptr<MemoryPage>> pages_;
    IntervalMap<int32_t> read_modes_{ACCESSMODE_DEVICE};
    IntervalMap<int32_t> write_modes_{ACCESSMODE_DEVICE};
    IntervalMap<StorageRecord> storage_{StorageRecord{}};
    LegacySlaveAdapter legacy_;
    std::vector<void*> blocks_;
    uint32_t next_handle_ = 1;
    std::map<uint32_t, std::vector<PVBusSlaveRegionInfo>> handles_;
    uint64_t lcg_ = 0x1234ABCD330Eull;
    AlignmentMix mix_;
};

// Builds slaves under the component type name "PVBusSlave" from "size" and
// "max_access_width" (bytes).
struct BusSlaveFactory {
    static const char* componentName() { return BusSlave::typeName; }
    static int32_t widthCode(uint64_t bytes);
    static std::unique_ptr<BusSlave> instantiate(const std::string& name, kestel::SimulationContext* context,
                                                 const kestel::Params& params);
};

} // namespace pv
