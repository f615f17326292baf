#pragma once
// The master side of channels: one cached channel per generator and
// direction, the address maps of all channels of a master per attribute set,
// and the handler through which every route of a master leaves on its port.

#include <cstdint>
#include <map>

#include "bus/bus_deadlock_trace.h"
#include "bus/bus_port.h"
#include "bus/channel.h"

namespace pv {

class ChannelBusMaster;

// All channels of one master for one attribute set, by range high.
template <class A>
class ChannelAddressMap : public Channel<A>::Observer, public Channel<A>::DestroyedAndEmptyObserver {
public:
    ChannelAddressMap() = default;
    ChannelAddressMap(const ChannelAddressMap&) = delete;
    ChannelAddressMap& operator=(const ChannelAddressMap&) = delete;
    ~ChannelAddressMap() override;

    Channel<A>* find(uint64_t address) const {
        auto it = by_high_.lower_bound(address);
        if (it != by_high_.end() && it->second->low() <= address) return it->second;
        return nullptr;
    }
    // Takes over the caller's holder; false when the range is taken or empty.
    bool insert(Channel<A>* c);
    void channelInvalidated(Channel<A>* c) override;
    void destroyedAndEmpty(Channel<A>* c) override;
    void invalidateRange(uint64_t low, uint64_t high);
    void setBusMasterObserver(BusMasterObserver* o);
    void masterReset();
    std::size_t size() const { return by_high_.size(); }

    // A route of these attributes being built carries the bus-master
    // observer from its first access on, so that a reset during that access
    // is reported; once built it is inserted or let go.
    void beginBuild(Channel<A>* c);
    void endBuild(Channel<A>* c, bool inserted);
    // Routes that carry the observer without being in the map.
    std::size_t carrying() const { return carrying_.size(); }

private:
    void forget(Channel<A>* c);
    // Takes a channel out of the map, invalidates and empties it, and lets go.
    void drop(typename std::map<uint64_t, Channel<A>*>::iterator it);
    // Takes the observer off a channel the map no longer holds. While an
    // access is still in flight on it the observer stays until it drains:
    // a reset that withdrew the route must still reach the master.
    void letGo(Channel<A>* c);

    std::map<uint64_t, Channel<A>*> by_high_;
    BusMasterObserver* observer_ = nullptr;
    // Channels under construction, and channels let go while in flight.
    InlineVector<Channel<A>*, 2> carrying_;
};

// One direction's address maps of a master, keyed by the whole attribute set.
template <class A>
class ChannelAddressMapSet {
public:
    explicit ChannelAddressMapSet(typename Channel<A>::Handler* last) : last_(last) {}
    ChannelAddressMapSet(const ChannelAddressMapSet&) = delete;
    ChannelAddressMapSet& operator=(const ChannelAddressMapSet&) = delete;
    ~ChannelAddressMapSet();

    // Runs the access on the channel that covers the address, building one
    // when none does; *cached receives the channel when it may be cached.
    Tx_Result findOrCreateAndAccess(const TransactionAttributes& attributes, uint64_t address,
                                    TransactionPayload* payload, Channel<A>** cached) {
        return findOrCreateAndAccess(mapFor(attributes), attributes, address, payload, cached);
    }
    // The same with the attributes' map already at hand (maps live as long as the set).
    Tx_Result findOrCreateAndAccess(ChannelAddressMap<A>& map, const TransactionAttributes& attributes,
                                    uint64_t address, TransactionPayload* payload, Channel<A>** cached);
    ChannelAddressMap<A>& mapFor(const TransactionAttributes& a);
    void setBusMasterObserver(BusMasterObserver* o);
    void invalidateRange(uint64_t low, uint64_t high);
    void masterReset();

    std::size_t mapCount() const { return maps_.size(); }
    std::size_t channelCount() const;
    std::size_t underConstruction() const { return building_.size(); }

private:
    typename Channel<A>::Handler* last_;
    std::map<TransactionAttributes, ChannelAddressMap<A>> maps_;
    InlineVector<Channel<A>*, 4> building_;
    BusMasterObserver* observer_ = nullptr;
};

// The last handler of every route a master builds: hands the request to the
// master's bus port.
class ChannelBusMasterUncached : public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler {
public:
    explicit ChannelBusMasterUncached(Bus* port) : port_(port) {}
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return port_->doReadAccess(r); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return port_->doWriteAccess(r); }
    Bus* port() const { return port_; }
    bus_deadlock_trace_t deadlock_trace;

private:
    Bus* port_;
};

class ChannelBusMaster : public ChannelBusMasterUncached {
public:
    // Takes the port's busMapChanged behaviour.
    explicit ChannelBusMaster(Bus* port);
    ~ChannelBusMaster() override;

    ChannelAddressMapSet<AccessRead>& set(AccessRead) { return read_set_; }
    ChannelAddressMapSet<AccessWrite>& set(AccessWrite) { return write_set_; }
    ChannelAddressMapSet<AccessRead>& readSet() { return read_set_; }
    ChannelAddressMapSet<AccessWrite>& writeSet() { return write_set_; }

    void busMapChanged(uint64_t base, uint64_t size);
    void setBusMasterObserver(BusMasterObserver* o);
    void masterReset();

private:
    ChannelAddressMapSet<AccessRead> read_set_;
    ChannelAddressMapSet<AccessWrite> write_set_;
};

// The one channel a generator keeps per direction, for its current attributes.
template <class A>
class StoredChannel : public Channel<A>::Observer {
public:
    explicit StoredChannel(ChannelBusMaster* master) : master_(master) {}
    StoredChannel(const StoredChannel&) = delete;
    StoredChannel& operator=(const StoredChannel&) = delete;
    ~StoredChannel() override { release(); }

    // Inlined into the generators: a cached access is this test and the
    // channel's own access, with no call in between.
    [[gnu::always_inline]] Tx_Result access(uint64_t address, TransactionPayload* payload) {
        Channel<A>* c = channel_;
        if (c && c->isValid() && c->contains(address)) [[likely]] {
            // The access in flight keeps the channel alive until it is done.
            DownstreamRequest<A> request{c->translate(address), payload, c, false};
            return c->access(&request, attributes_.isDebug());
        }
        return accessSlow(address, payload);
    }
    // A plain beat (see Channel::tryPlainBeat) on the cached channel; false
    // when there is none for the address or it did not serve the beat, and
    // nothing has happened.
    [[gnu::always_inline]] bool tryPlainBeat(uint64_t address, uint8_t* data, int32_t log2) {
        Channel<A>* c = channel_;
        return c && c->tryPlainBeat(address, data, log2);
    }

    // Adopts new attributes; a change forgets the cached channel.
    void sync(const TransactionAttributes& a) {
        if (a != attributes_) {
            release();
            attributes_ = a;
            map_ = nullptr;
        }
    }
    void release() {
        if (channel_) {
            channel_->removeObserver(this);
            channel_ = nullptr;
        }
    }
    void channelInvalidated(Channel<A>*) override { channel_ = nullptr; }

    Channel<A>* channel() const { return channel_; }
    const TransactionAttributes& attributes() const { return attributes_; }

private:
    Tx_Result accessSlow(uint64_t address, TransactionPayload* payload);

    ChannelBusMaster* master_;
    TransactionAttributes attributes_;
    Channel<A>* channel_ = nullptr;
    ChannelAddressMap<A>* map_ = nullptr; // the master's map for these attributes, once looked up
};

extern template class ChannelAddressMap<AccessRead>;
extern template class ChannelAddressMap<AccessWrite>;
extern template class ChannelAddressMapSet<AccessRead>;
extern template class ChannelAddressMapSet<AccessWrite>;
extern template class StoredChannel<AccessRead>;
extern template class StoredChannel<AccessWrite>;

} // namespace pv
