#pragma once
// A bus master and the transaction generators through which its owner (a
// core, a DMA engine, a debug path) issues traffic.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/channel_bus_master.h"
#include "framework/component_base.h"

namespace pv {

class BusMaster;
class StreamingTransactionGenerator;
class TransactionGeneratorImpl;

// Per-call request of a random-context access.
struct AccessDescriptor {
    int32_t log2_beat_size = 0;
    uint8_t* data = nullptr;
    uint32_t beats = 1;
    uint8_t* beat_responses = nullptr;
    uint8_t served_from_memory = 0; // written back
    uint64_t latency = 0;           // in and out
    UserPayloadBase* user_payload = nullptr;
    MemoryRegionGrant* grant = nullptr; // not null: also ask for a direct-memory grant
    uint8_t grant_option = 0;
};

class TransactionGeneratorBase {
public:
    TransactionGeneratorBase(const TransactionGeneratorBase&) = delete;
    TransactionGeneratorBase& operator=(const TransactionGeneratorBase&) = delete;

    // Asks for a direct-memory grant at the address for one direction; true
    // when a usable host pointer came back.
    virtual bool probe(bool isWrite, const TransactionAttributes& attributes, OperationHeader* header,
                       uint64_t address, MemoryRegionGrant* grant, UserPayloadBase* userPayload);
    bool probe(bool isWrite, const TransactionAttributes& attributes, OperationHeader* header, uint64_t address,
               MemoryRegionGrant* grant) {
        return probe(isWrite, attributes, header, address, grant, nullptr);
    }
    virtual void setBusMasterObserver(BusMasterObserver* observer);
    virtual void reportBusDeadlock(bool masterReset, bool interconnectReset, bool slaveReset);
    virtual ~TransactionGeneratorBase();

protected:
    TransactionGeneratorBase(BusMaster* factory, ChannelBusMaster* channels) : factory_(factory), channels_(channels) {}
    // Fills a caller's grant record from a payload that asked for one.
    static bool fillGrant(Tx_Result r, bool isWrite, const TransactionPayload& p, MemoryRegionGrant* grant);

    BusMaster* factory_;
    ChannelBusMaster* channels_;
};

// One value of its own width on top of a generator G's read and write; inline, so
// that a cached access costs the caller one call, and a direct one when G is the
// final generator type.
template <class G>
class ValueAccessForms {
public:
    bool read8(uint64_t address, uint8_t* value, bool debug = false) { return readValue(address, 0, value, debug); }
    bool read16(uint64_t address, uint16_t* value, bool debug = false) { return readValue(address, 1, value, debug); }
    bool read32(uint64_t address, uint32_t* value, bool debug = false) { return readValue(address, 2, value, debug); }
    bool write8(uint64_t address, uint8_t value, bool debug = false) { return writeValue(address, 0, value, debug); }
    bool write16(uint64_t address, uint16_t value, bool debug = false) { return writeValue(address, 1, value, debug); }
    bool write32(uint64_t address, uint32_t value, bool debug = false) { return writeValue(address, 2, value, debug); }

private:
    G& self() { return static_cast<G&>(*this); }
    template <class T>
    bool readValue(uint64_t address, int32_t log2Size, T* value, bool debug) {
        uint8_t buf[8] = {};
        if (!self().read(address, log2Size, buf, debug, nullptr)) return false;
        std::memcpy(value, buf, sizeof(T));
        return true;
    }
    template <class T>
    bool writeValue(uint64_t address, int32_t log2Size, T value, bool debug) {
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, sizeof(T));
        return self().write(address, log2Size, buf, debug, nullptr);
    }
};

// The plain generator: a current attribute set and cached routes.
class TransactionGenerator : public TransactionGeneratorBase, public ValueAccessForms<TransactionGenerator> {
public:
    virtual void setPrivileged(bool on) = 0;
    virtual void setInstructionFetch(bool on) = 0;
    virtual void setNonSecure(bool on) = 0;
    virtual void setBit20(bool on) = 0;
    virtual void setExclusive(bool on) = 0;
    virtual void setAttributes(const TransactionAttributes& a) = 0;
    virtual uint32_t getUserFlags() const = 0;
    virtual void setUserFlags(uint32_t flags) = 0;
    virtual void setMasterId(uint32_t id) = 0;
    virtual bool servedFromMemory() const = 0;
    virtual void setLatency(uint64_t ticks) = 0;
    virtual uint64_t getLatency() const = 0;
    virtual bool read(uint64_t address, int32_t log2Size, uint8_t* data, bool debug, uint8_t* responses) = 0;
    virtual bool write(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug, uint8_t* responses) = 0;
    virtual bool burstRead(uint64_t address, uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                           uint8_t* responses) = 0;
    virtual bool burstWrite(uint64_t address, const uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                            uint8_t* responses) = 0;


protected:
    using TransactionGeneratorBase::TransactionGeneratorBase;

};

class TransactionGeneratorImpl final : public TransactionGenerator,
                                       public ValueAccessForms<TransactionGeneratorImpl> {
public:
    using ValueAccessForms<TransactionGeneratorImpl>::read8;
    using ValueAccessForms<TransactionGeneratorImpl>::read16;
    using ValueAccessForms<TransactionGeneratorImpl>::read32;
    using ValueAccessForms<TransactionGeneratorImpl>::write8;
    using ValueAccessForms<TransactionGeneratorImpl>::write16;
    using ValueAccessForms<TransactionGeneratorImpl>::write32;

    TransactionGeneratorImpl(BusMaster* factory, ChannelBusMaster* channels);
    ~TransactionGeneratorImpl() override;

    void setPrivileged(bool on) override { setFlag(attr::Privileged, on); }
    void setInstructionFetch(bool on) override { setFlag(attr::InstructionFetch, on); }
    void setNonSecure(bool on) override { setFlag(attr::NonSecure, on); }
    void setBit20(bool on) override { setFlag(attr::Bit20, on); }
    void setExclusive(bool on) override { setFlag(attr::Exclusive, on); }
    void setAttributes(const TransactionAttributes& a) override {
        attributes_ = a;
        resync();
    }
    uint32_t getUserFlags() const override { return static_cast<uint32_t>(attributes_.extension); }
    void setUserFlags(uint32_t flags) override {
        attributes_.extension = (attributes_.extension & ~attr::UserFlagsMask) | flags;
        resync();
    }
    void setMasterId(uint32_t id) override {
        attributes_.master_id = id;
        resync();
    }
    bool servedFromMemory() const override {
        return (last_was_write_ ? payload_.write_served : payload_.read_served) != 0;
    }
    void setLatency(uint64_t ticks) override { payload_.latency = ticks; }
    uint64_t getLatency() const override { return payload_.latency; }

    // A single beat that is not debug is plain (this generator never sets an
    // operation, a user payload or a grant request, and nodes restore them),
    // and the cached route may serve it inline from host memory: then only
    // what the caller can observe is recorded. Anything else is a full access.
    bool read(uint64_t address, int32_t log2Size, uint8_t* data, bool debug, uint8_t* responses) override {
        if (!debug && plainReady() && readTable().tryPlainBeat(address, data, log2Size)) [[likely]] {
            payload_.read_served = 1;
            servedPlain(false, responses);
            return true;
        }
        return fullRead(address, log2Size, data, debug, responses);
    }
    bool write(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug, uint8_t* responses) override {
        // Write data is only read by the bus; the payload has one buffer field.
        if (!debug && plainReady() && writeTable().tryPlainBeat(address, const_cast<uint8_t*>(data), log2Size))
            [[likely]] {
            payload_.write_served = 1;
            servedPlain(true, responses);
            return true;
        }
        return fullWrite(address, log2Size, data, debug, responses);
    }
    bool burstRead(uint64_t address, uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                   uint8_t* responses) override;
    bool burstWrite(uint64_t address, const uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                    uint8_t* responses) override;
    // Debug bytes straight from or to host memory, where the route this
    // generator keeps for the address under its attributes, made debug, ends
    // at plain memory: the bytes moved from `address` on, as far as that route
    // and the memory's sub-page go and at most `bytes`, exactly what debug
    // accesses would move. 0 when there is no such route, and nothing has
    // happened then; no route is built here (a debug read or write builds it).
    uint32_t debugReadFromMemory(uint64_t address, uint8_t* data, uint32_t bytes) {
        const uint32_t n = debugTable<AccessRead>().tryDebugBytes(address, data, bytes);
        if (n != 0) {
            payload_.read_served = 1;
            servedPlain(false, nullptr);
        }
        return n;
    }
    uint32_t debugWriteToMemory(uint64_t address, const uint8_t* data, uint32_t bytes) {
        const uint32_t n = debugTable<AccessWrite>().tryDebugBytes(address, const_cast<uint8_t*>(data), bytes);
        if (n != 0) {
            payload_.write_served = 1;
            servedPlain(true, nullptr);
        }
        return n;
    }

    const TransactionAttributes& attributes() const { return attributes_; }
    // The result code of the last read or write, for callers that pass it on.
    Tx_Result lastResult() const { return last_result_; }
    // The routes this generator keeps per direction.
    static constexpr unsigned kRouteEntries = 32;
    RouteCache<AccessRead, kRouteEntries>& readRoutes() { return readTable(); }
    RouteCache<AccessWrite, kRouteEntries>& writeRoutes() { return writeTable(); }

private:
    void setFlag(uint32_t bit, bool on) {
        attributes_.flags = on ? (attributes_.flags | bit) : (attributes_.flags & ~bit);
        resync();
    }
    // A table adopts the attributes when its direction is next used: a master that
    // changes attributes before each read pays for one table, not both.
    void resync() { stale_ = kReadStale | kWriteStale; }
    RouteCache<AccessRead, kRouteEntries>& readTable() { return syncedReadTable(); }
    RouteCache<AccessWrite, kRouteEntries>& writeTable() { return syncedWriteTable(); }
    // The same, inlined where a full access looks its route up: a call costs as much as the test.
    [[gnu::always_inline]] RouteCache<AccessRead, kRouteEntries>& syncedReadTable() {
        if (stale_ & kReadStale) [[unlikely]] {
            read_routes_.sync(attributes_);
            stale_ &= ~kReadStale;
        }
        return read_routes_;
    }
    [[gnu::always_inline]] RouteCache<AccessWrite, kRouteEntries>& syncedWriteTable() {
        if (stale_ & kWriteStale) [[unlikely]] {
            write_routes_.sync(attributes_);
            stale_ &= ~kWriteStale;
        }
        return write_routes_;
    }
    void setDebug(bool debug);
    template <class A>
    RouteCache<A, kRouteEntries>& debugTable() {
        if (!attributes_.isDebug()) [[unlikely]]
            setDebug(true);
        if constexpr (std::is_same_v<A, AccessRead>) return syncedReadTable(); else return syncedWriteTable();
    }
    // Single beats (a debug route never serves plain beats).
    bool plainReady() const { return payload_.beats == 1; }
    void servedPlain(bool isWrite, uint8_t* responses) {
        last_was_write_ = isWrite;
        last_result_ = Tx_Result(tx::Success);
        if (responses) responses[0] = tx::Success;
    }
    bool fullRead(uint64_t address, int32_t log2Size, uint8_t* data, bool debug, uint8_t* responses);
    bool fullWrite(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug, uint8_t* responses);
    void prepare(bool debug, int32_t log2Size, uint8_t* data, uint8_t* responses) {
        if (debug != attributes_.isDebug()) [[unlikely]]
            setDebug(debug);
        payload_.data = data;
        payload_.log2_beat_size = log2Size;
        payload_.beat_responses = responses;
        payload_.beat_index = 0;
    }

    TransactionPayload payload_;
    TransactionAttributes attributes_;
    RouteCache<AccessRead, kRouteEntries> read_routes_;
    RouteCache<AccessWrite, kRouteEntries> write_routes_;
    static constexpr uint8_t kReadStale = 1, kWriteStale = 2;
    uint8_t stale_ = kReadStale | kWriteStale;
    bool last_was_write_ = false;
    Tx_Result last_result_;
};

// Every call carries its own attributes and descriptor; nothing is cached in
// the generator itself.
class RandomContextTransactionGenerator : public TransactionGeneratorBase {
public:
    virtual void unused() {}
    virtual Tx_Result read(const TransactionAttributes& a, OperationHeader* header, uint64_t address,
                           AccessDescriptor* d) = 0;
    virtual Tx_Result read(const TransactionAttributes& a, OperationHeader* header, uint64_t address,
                           AccessDescriptor d, uint8_t* served) = 0;
    virtual Tx_Result write(const TransactionAttributes& a, OperationHeader* header, uint64_t address,
                            AccessDescriptor* d) = 0;
    virtual Tx_Result write(const TransactionAttributes& a, OperationHeader* header, uint64_t address,
                            AccessDescriptor d, uint8_t* served) = 0;
    virtual bool singlePayloadOperation(uint64_t operand0, uint64_t operand1, const TransactionAttributes& a,
                                        uint64_t address) = 0;
    virtual Tx_Result read(const TransactionAttributes& a, uint64_t address, TransactionPayload* p) = 0;
    virtual Tx_Result write(const TransactionAttributes& a, uint64_t address, TransactionPayload* p) = 0;
    virtual bool supported() const { return true; }

protected:
    using TransactionGeneratorBase::TransactionGeneratorBase;
};

class RandomContextTransactionGeneratorImpl final : public RandomContextTransactionGenerator {
public:
    RandomContextTransactionGeneratorImpl(BusMaster* factory, ChannelBusMaster* channels);
    ~RandomContextTransactionGeneratorImpl() override;

    Tx_Result read(const TransactionAttributes& a, OperationHeader* header, uint64_t address,
                   AccessDescriptor* d) override;
    Tx_Result read(const TransactionAttributes& a, OperationHeader* header, uint64_t address, AccessDescriptor d,
                   uint8_t* served) override;
    Tx_Result write(const TransactionAttributes& a, OperationHeader* header, uint64_t address,
                    AccessDescriptor* d) override;
    Tx_Result write(const TransactionAttributes& a, OperationHeader* header, uint64_t address, AccessDescriptor d,
                    uint8_t* served) override;
    bool singlePayloadOperation(uint64_t operand0, uint64_t operand1, const TransactionAttributes& a,
                                uint64_t address) override;
    Tx_Result read(const TransactionAttributes& a, uint64_t address, TransactionPayload* p) override;
    Tx_Result write(const TransactionAttributes& a, uint64_t address, TransactionPayload* p) override;

private:
    template <class A>
    Tx_Result run(ChannelAddressMapSet<A>& set, bool isWrite, const TransactionAttributes& a,
                  OperationHeader* header, uint64_t address, AccessDescriptor* d);
};

// The transaction-master control protocol: generator creation and reset.
// The master publishes one as "control"; a user connects its own to it.
class TransactionMasterControl : public kestel::Port {
public:
    TransactionMasterControl();
    kestel::SlaveConnector<TransactionGenerator*()> createTransactionGenerator;
    kestel::SlaveConnector<StreamingTransactionGenerator*()> createStreamingTransactionGenerator;
    kestel::SlaveConnector<RandomContextTransactionGenerator*()> createRandomContextTransactionGenerator;
    kestel::SlaveConnector<void()> reset;
};

// A bus master component: "control" (generator creation and reset), the
// reset signal and the "pvbus_m" port its routes leave through.
class BusMaster : public kestel::Component, public BusNode::Handler {
public:
    static constexpr const char* typeName = "PVBusMaster";

    explicit BusMaster(const std::string& instanceName, kestel::SimulationContext* context = nullptr);
    ~BusMaster() override;

    // "control" behaviours. A master that issues traffic itself holds the
    // generator's final type: its reads and writes are then direct calls.
    TransactionGeneratorImpl* createTransactionGenerator();
    StreamingTransactionGenerator* createStreamingTransactionGenerator();
    RandomContextTransactionGenerator* createRandomContextTransactionGenerator();
    void reset(); // a master reset, unconditionally

    // "reset" signal: a counted assertion resets the master; the first
    // assertion after construction does not count.
    void setResetSignal(bool asserted);

    // The framework's reset of the component: starts bus discovery once.
    void componentReset(int level);

    TransactionMasterControl& control() { return control_; }
    Bus& pvbus_m() { return port_; }
    ChannelBusMaster& channelBusMaster() { return channels_; }
    MasterBusNode& busNode() { return node_; }

    // Callbacks the owning component binds for bus-library events: an exit
    // request, and messages with their level (-1 error, 0 warning).
    std::function<void(const char*)> onExitRequest;
    std::function<void(const char*, int)> onMessage;

    bool handle(uint32_t event, const char* text) override;

private:
    friend class TransactionGeneratorImpl;
    friend class RandomContextTransactionGeneratorImpl;
    friend class StreamingTransactionGeneratorImpl;
    void forget(TransactionGeneratorBase* g);

    TransactionMasterControl control_;
    Bus port_;
    ChannelBusMaster channels_;
    MasterBusNode node_;
    InlineVector<TransactionGeneratorBase*, 4> generators_;
    uint8_t release_flag_ = 0;
};

// Builds bus masters under the component type name "PVBusMaster".
struct BusMasterFactory {
    static const char* componentName() { return BusMaster::typeName; }
    static std::unique_ptr<BusMaster> instantiate(const std::string& instanceName,
                                                  kestel::SimulationContext* context = nullptr) {
        return std::make_unique<BusMaster>(instanceName, context);
    }
};

} // namespace pv
