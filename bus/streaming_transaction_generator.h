#pragma once
// Streaming generator: serves a master that reads a window of memory in
// order (an instruction or data stream) by handing out pointers to blocks of
// host memory instead of making one bus read per access. The window is cut
// into prefetch regions; each borrows a slave's 4 KiB page through a
// direct-memory grant or keeps its own 4 KiB copy filled by a bus read, and
// watches its source so that a block is refetched when it may have changed.

#include <cstdint>

#include "bus/bus_master.h"
#include "bus/channel.h"
#include "bus/channel_bus_master.h"
#include "trace/write_snooper.h"

namespace pv {

class StreamingTransactionGeneratorImpl;

// A region's buffer: an own heap copy (kind 0) or a granted host page
// (kind 1), and the write-watch token that says whether it is still good.
class PrefetchBuffer {
public:
    static constexpr uint32_t OwnCopy = 0;
    static constexpr uint32_t GrantedPage = 1;

    uint64_t low() const { return low_; }
    uint64_t high() const { return high_; }
    uint32_t kind() const { return kind_; }
    const uint8_t* buffer() const { return buffer_; }
    // Frees an own copy, lets go of the page guard when it has not fired.
    void releaseBuffer();

protected:
    PrefetchBuffer(uint64_t low, uint64_t high) : low_(low), high_(high) {}
    ~PrefetchBuffer() { releaseBuffer(); }

    uint64_t low_, high_; // inclusive; empty when high < low
    uint8_t* buffer_ = nullptr;
    uint32_t kind_ = OwnCopy;
    kestel::WriteSnooper_MT_AS::WriteGuard token_ = kestel::WriteSnooper_MT_AS::makeValidNullGuard(0);
    bool registered_ = false; // token_ holds a page guard of the write snooper
};

class PrefetchRegion : public PrefetchBuffer, public Channel<AccessRead>::Observer, public BusMasterObserver {
public:
    PrefetchRegion(StreamingTransactionGeneratorImpl* owner, uint64_t low, uint64_t high);
    ~PrefetchRegion() override;
    PrefetchRegion(const PrefetchRegion&) = delete;
    PrefetchRegion& operator=(const PrefetchRegion&) = delete;

    // A block at `address` of at most `wanted` bytes: false with a null
    // pointer and length 0 when none could be had. `fetched` is set when a
    // bus access was made to provide it.
    bool block(uint64_t address, uint64_t wanted, const uint8_t*& data, uint64_t& length, bool& fetched);

    PrefetchRegion* next = nullptr;
    bool refetch() const { return refetch_ != 0; }

    void channelInvalidated(Channel<AccessRead>* channel) override;
    void revoke(uint64_t low, uint64_t high) override;
    void deadlock(bool, bool, bool) override {}

private:
    bool tryGrant(uint64_t address);
    bool fill(uint64_t address, uint64_t wanted, uint64_t& length);
    Tx_Result access(uint64_t address, TransactionPayload* payload);
    void observe(Channel<AccessRead>* channel);
    // Below the next region's start (or the region's own high).
    uint64_t limit() const;

    StreamingTransactionGeneratorImpl* owner_;
    StoredChannel<AccessRead> route_;
    Channel<AccessRead>* observed_ = nullptr; // the route's channel we observe
    uint8_t refetch_ = 1;
};

class StreamingTransactionGenerator : public TransactionGeneratorBase {
public:
    virtual void setLatency(uint64_t ticks) = 0;
    virtual uint64_t getLatency() const = 0;
    virtual void setWindow(uint64_t base, uint64_t size) = 0;
    virtual void seek(uint64_t address) = 0;
    // In: *length the bytes wanted. Out: the block and its length (null and
    // 0 when none). Returns true when a bus access was made for the block.
    virtual bool nextBlock(const uint8_t** data, uint64_t* length) = 0;
    virtual void setAttributes(const TransactionAttributes& attributes) = 0;
    // `noGrantOption` true: pages are granted without the prefetch option.
    virtual void setPrefetchMode(bool noGrantOption) = 0;

protected:
    using TransactionGeneratorBase::TransactionGeneratorBase;
};

class StreamingTransactionGeneratorImpl final : public StreamingTransactionGenerator {
public:
    StreamingTransactionGeneratorImpl(BusMaster* factory, ChannelBusMaster* channels);
    ~StreamingTransactionGeneratorImpl() override;

    void setLatency(uint64_t ticks) override { latency_ = ticks; }
    uint64_t getLatency() const override { return latency_; }
    void setWindow(uint64_t base, uint64_t size) override;
    void seek(uint64_t address) override;
    bool nextBlock(const uint8_t** data, uint64_t* length) override;
    void setAttributes(const TransactionAttributes& attributes) override;
    void setPrefetchMode(bool noGrantOption) override;

    uint64_t windowLow() const { return low_; }
    uint64_t windowHigh() const { return high_; }
    const PrefetchRegion* firstRegion() const { return first_; }
    const PrefetchRegion* currentRegion() const { return current_; }

private:
    friend class PrefetchRegion;
    void deleteRegions();
    PrefetchRegion* nextRegion(PrefetchRegion* region);
    bool windowEmpty() const { return high_ < low_; }

    uint64_t low_ = 1, high_ = 0;
    uint64_t address_ = 0;
    PrefetchRegion* first_ = nullptr;
    PrefetchRegion* current_ = nullptr;
    uint64_t latency_ = 0;
    uint8_t prefetch_ = 1;
    TransactionAttributes attributes_;
    uint8_t block_valid_ = 0;
};

} // namespace pv
