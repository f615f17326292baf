#pragma once
// A channel is a cached, reference-counted route from one master, for one
// attribute set and address range, through a list of handlers to the node
// that answers. Later accesses in the range call the first handler directly.

#include <cstdint>

#include "bus/inline_vector.h"
#include "bus/transaction.h"

namespace pv {

// Told by a channel when direct-memory grants it handed out are taken back,
// and when a reset during an access may have left the bus deadlocked.
class BusMasterObserver {
public:
    virtual void revoke(uint64_t low, uint64_t high) = 0;
    virtual void deadlock(bool masterReset, bool interconnectReset, bool slaveReset) = 0;
    virtual ~BusMasterObserver();
};

template <class A>
class Channel {
public:
    using Request = DownstreamRequest<A>;

    struct Ranges {
        uint64_t low, high, down_low, down_high;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual Tx_Result access(Request* request, bool debug) = 0;
    };
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void channelInvalidated(Channel* channel) = 0;
        virtual void narrowed(Channel* /*channel*/, const Ranges& /*old*/) {}
    };
    class DestroyedAndEmptyObserver {
    public:
        virtual ~DestroyedAndEmptyObserver() = default;
        virtual void destroyedAndEmpty(Channel* channel) = 0;
    };

    // A new channel: valid, whole address space, one holder (the caller), and
    // `last` as its only handler.
    static Channel* create(const TransactionAttributes& attributes, Handler* last);

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Reference counting: holders and accesses in flight share one word; the
    // channel is destroyed when both reach zero.
    void hold() { refs_ += 1; }
    void release() {
        refs_ -= 1;
        if (refs_ == 0) destroy();
    }
    uint32_t holders() const { return static_cast<uint32_t>(refs_); }
    uint32_t inFlight() const { return static_cast<uint32_t>(refs_ >> 32); }

    // Runs one access through the route.
    Tx_Result access(Request* request, bool debug) {
        TransactionPayload* p = request->payload;
        const uint32_t op = p->ace_operation;
        uint8_t keep = 0x0C;
        if (op_map_) [[unlikely]] {
            uint8_t e = op_map_[op & 63];
            p->ace_operation = e & 0x3F;
            keep = static_cast<uint8_t>(((e & 0x40) ? 0x04 : 0) | ((e & 0x80) ? 0x08 : 0));
        }
        refs_ += kInFlight;
        request->dispatched = true;
        const uint64_t before = resetSnapshot();
        Tx_Result r = first_ ? first_->access(request, debug) : Tx_Result(tx::Error);
        // The channel stays alive until this access has finished with it, even
        // when it was invalidated and dropped by its holders meanwhile.
        p->ace_operation = op;
        p->response_flags &= static_cast<uint8_t>(~(0x0C & ~keep));
        const uint64_t after = resetSnapshot();
        if (after == before) [[likely]] {
            if (!debug && p->grant_requested && !p->grantRangeEmpty()) completeGrant(p);
        } else {
            r = resetDuringAccess(before, after);
        }
        endAccess();
        return r;
    }

    // Narrows the route to the addresses [inLow, inHigh] (as they arrive at the
    // narrowing node), which continue downstream as [outLow, ...].
    void narrow(uint64_t inLow, uint64_t inHigh, uint64_t outLow, uint64_t outHigh);

    void invalidate(Observer* skip = nullptr, DestroyedAndEmptyObserver* drop = nullptr);
    void invalidateAndRelease(Observer* skip = nullptr, DestroyedAndEmptyObserver* drop = nullptr);
    // Takes back grants over a range of far-end addresses.
    void revoke(uint64_t low, uint64_t high);
    void notifyDeadlock(bool masterReset, bool interconnectReset, bool slaveReset);

    // Nodes that must see later accesses put their handler in front: the
    // node nearest the answering end is called first.
    void addHandler(Handler* h) {
        handlers_.insert_front(h);
        first_ = h;
    }
    void clearHandlers() {
        handlers_.clear();
        first_ = nullptr;
    }
    Handler* firstHandler() const { return first_; }
    std::size_t handlerCount() const { return handlers_.size(); }

    void addObserver(Observer* o) { observers_.push_back(o); }
    void removeObserver(Observer* o) { observers_.remove(o); }
    bool hasObserver(Observer* o) const { return observers_.contains(o); }
    void addDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* o) { empty_observers_.push_back(o); }
    void removeDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* o) { empty_observers_.remove(o); }
    void addBusMasterObserver(BusMasterObserver* o) { master_observers_.push_back(o); }
    void removeBusMasterObserver(BusMasterObserver* o);
    bool hasBusMasterObserver(BusMasterObserver* o) const { return master_observers_.contains(o); }

    // Operation map: 64 entries indexed by ACE operation; bits 5..0 the
    // operation shown downstream, bits 6/7 keep response bits 2/3.
    void setOperationMap(const uint8_t* table) { op_map_ = table; }
    const uint8_t* operationMap() const { return op_map_; }

    uint64_t low() const { return low_; }
    uint64_t high() const { return high_; }
    uint64_t downstreamLow() const { return down_low_; }
    uint64_t downstreamHigh() const { return down_high_; }
    bool contains(uint64_t a) const { return low_ <= a && a <= high_; }
    uint64_t translate(uint64_t a) const { return down_low_ + (a - low_); }
    bool isValid() const { return valid_ != 0; }
    void setValid(bool v) { valid_ = v ? 1 : 0; }
    bool isInvalidated() const { return invalidated_; }
    const TransactionAttributes& attributes() const { return attributes_; }

    // Empties the route: no handlers, not valid, empty ranges.
    void makeEmpty();

    void incrementMasterReset() { ++master_resets_; }
    void incrementInterconnectReset() { ++interconnect_resets_; }
    void incrementSlaveReset() { ++slave_resets_; }

    bool grantsOutstanding() const { return grants_outstanding_ != 0; }
    void setWriteGrantsAllowed(bool allowed) { write_grants_allowed_ = allowed ? 1 : 0; }

private:
    static constexpr uint64_t kInFlight = uint64_t(1) << 32;

    Channel(const TransactionAttributes& attributes, Handler* last);
    ~Channel() = default;

    uint64_t resetSnapshot() const {
        return uint64_t(master_resets_) | (uint64_t(interconnect_resets_) << 16) |
               (uint64_t(slave_resets_) << 32);
    }
    void endAccess() {
        refs_ -= kInFlight;
        if ((refs_ >> 32) == 0 && invalidated_ && !empty_observers_.empty()) [[unlikely]]
            drained();
        if (refs_ == 0) destroy();
    }
    Tx_Result resetDuringAccess(uint64_t before, uint64_t after);
    void completeGrant(TransactionPayload* p);
    void drained();
    void destroy();
    void tellEmptyObservers();

    uint64_t low_ = 0, high_ = ~uint64_t(0);
    uint64_t down_low_ = 0, down_high_ = ~uint64_t(0);
    const uint8_t* op_map_ = nullptr;
    Handler* first_ = nullptr; // handlers_[0], kept beside the hot fields
    InlineVector<Handler*, 4> handlers_;
    uint8_t valid_ = 1;
    bool invalidated_ = false;
    TransactionAttributes attributes_;
    uint64_t refs_ = 1;
    InlineVector<Observer*, 8> observers_;
    InlineVector<DestroyedAndEmptyObserver*, 1> empty_observers_;
    InlineVector<BusMasterObserver*, 2> master_observers_;
    uint32_t notify_depth_ = 0;
    bool master_observers_dirty_ = false;
    uint16_t master_resets_ = 0, interconnect_resets_ = 0, slave_resets_ = 0;
    uint8_t grants_outstanding_ = 0;
    uint8_t write_grants_allowed_ = 1;
};

extern template class Channel<AccessRead>;
extern template class Channel<AccessWrite>;

// Whether a reset seen during an access (master M, interconnect I, slave S)
// is reported as a potential deadlock.
constexpr bool deadlockReported(bool m, bool i, bool s) { return m != s || (i && !m && !s); }

} // namespace pv
