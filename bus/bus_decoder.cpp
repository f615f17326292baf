/*
 * Routes bus requests by address. Mappings stay in the order they were made, the latest winning
 * where they overlap; a sweep turns them into sorted segments, rebuilt on demand, which route()
 * searches. A request leaves through the winning mapping or the default, or ends at an aborting
 * endpoint, with its channel narrowed to the block that shares the answer. Changes of the map, and
 * changes reported from below a mapping, are announced upstream so that cached routes go. A depth
 * count marks walks in progress; mappings removed during one are kept until the outermost ends.
 */
#include "bus/bus_decoder.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace pv {

namespace {
// The highest address. One past it does not fit in 64 bits, hence the special cases for ends at
// the top.
constexpr uint64_t kTop = ~uint64_t(0);

// The test comes before the sum so that nothing wraps: kTop - 1 plus 4 gives kTop, not 2.
uint64_t addSaturated(uint64_t a, uint64_t b) { return b > kTop - a ? kTop : a + b; }

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}
} // namespace

template <class A>
Tx_Result AbortingDownStreamRequestEndpoint<A>::access(DownstreamRequest<A>* request, bool) {
    TransactionPayload* p = request->payload;
    if (p->beat_responses)
        for (uint32_t i = 0; i < p->beats; ++i) p->beat_responses[i] = tx::Error;
    // The burst counts as fully answered, though no data moved.
    p->beat_index = p->beats;
    return Tx_Result(tx::Error);
}

template class AbortingDownStreamRequestEndpoint<AccessRead>;
template class AbortingDownStreamRequestEndpoint<AccessWrite>;

// ---- mappings ----

BusDecoder::BusMapping::BusMapping(BusDecoder* owner, std::string name, uint64_t base, uint64_t end,
                                   uint64_t remapBase, uint64_t windowSize, bool isDefault)
    : owner_(owner), name_(std::move(name)), base_(base), end_(end), remap_base_(remapBase), window_(windowSize),
      default_(isDefault) {
    busMapChanged.bindMember<&BusMapping::onBusMapChanged>(this);
}

// The change arrives in downstream addresses; the owner translates it, since it alone knows which
// other mappings hide parts of this one.
void BusDecoder::BusMapping::onBusMapChanged(uint64_t start, uint64_t size) { owner_->mapChanged(this, start, size); }

// ---- the decoder ----

BusDecoder::BusDecoder(const std::string& name, kestel::SimulationContext* context)
    : kestel::Component(name, context), legacy_(&pvbus_s_, name, this) {
    pvbus_s_.doReadAccess.bindMember<&BusDecoder::doReadAccess>(this);
    pvbus_s_.doWriteAccess.bindMember<&BusDecoder::doWriteAccess>(this);
    pvbus_s_.read.bindMember<&LegacySlaveAdapter::read>(&legacy_);
    pvbus_s_.write.bindMember<&LegacySlaveAdapter::write>(&legacy_);
    pvbus_s_.debugRead.bindMember<&LegacySlaveAdapter::debugRead>(&legacy_);
    pvbus_s_.debugWrite.bindMember<&LegacySlaveAdapter::debugWrite>(&legacy_);
    control_.mapRange.bindMember<&BusDecoder::mapRange>(this);
    control_.unmapRange.bindMember<&BusDecoder::unmapRange>(this);
    control_.mapDefault.bindMember<&BusDecoder::mapDefault>(this);
    publishPeerPort("pvbus_m_range", &control_);
    publishPeerPort("pvbus_s", &pvbus_s_);
}

BusDecoder::~BusDecoder() {
    // The list holds owning raw pointers, so its mappings are deleted by hand; deleting an emptied
    // slot does nothing.
    while (!mappings_.empty()) {
        delete mappings_.back();
        mappings_.pop_back();
    }
    default_.reset();
    retired_.clear();
}

void BusDecoder::refuse(const std::string& text) { emitComponentMessage(getHierarchicalName() + ": " + text, -1); }

kestel::Port* BusDecoder::mapRange(uint64_t base, uint64_t last, uint64_t remapBase, uint64_t remapLast) {
    // last is inclusive and the stored end is last + 1, which would wrap to 0 at the top. The
    // topmost byte is given up instead, so a range that starts there is refused as empty.
    if (last == kTop) last = kTop - 1;
    if (last < base) {
        refuse("mapRange: the range [" + hex(base) + ".." + hex(last) + "] is empty or reversed; nothing mapped");
        return nullptr;
    }
    const uint64_t end = last + 1;
    uint64_t window = end - base;
    // A remapLast of 0 or all ones states no window, which then equals the range. A window shorter
    // than the range repeats: range [0x0..0x3FFF] with window [0x8000..0x8FFF] shows the same
    // 0x1000 bytes four times.
    if (remapLast != 0 && remapLast != kTop) {
        if (remapLast < remapBase) {
            refuse("mapRange: the window [" + hex(remapBase) + ".." + hex(remapLast) +
                   "] is empty or reversed; nothing mapped");
            return nullptr;
        }
        window = remapLast + 1 - remapBase;
    }
    std::string name = "pvbus_m_range[" + hex(base) + ".." + hex(last) + "]";
    if (remapBase != 0 || remapLast != 0) name += "=>[" + hex(remapBase) + ".." + hex(remapLast) + "]";
    // The decoder owns the mapping; the returned port is valid until it is unmapped or the decoder
    // is destroyed.
    auto* m = new BusMapping(this, name, base, end, remapBase, window, false);
    mappings_.push_back(m);
    // Set before the announcement, so that a route made from inside it already sees the new
    // mapping.
    segments_stale_ = true;
    pvbus_s_.announceBusMapChanged(base, end - base);
    return m;
}

kestel::Port* BusDecoder::mapDefault() {
    std::unique_ptr<BusMapping> old = std::move(default_);
    default_ = std::make_unique<BusMapping>(this, "pvbus_m_range[default]", 0, kTop, 0, kTop, true);
    // A request may still be below the old default during a walk, so it is then parked and not
    // destroyed.
    if (old) {
        if (depth_)
            retired_.push_back(std::move(old));
        else
            old.reset();
    }
    // The segments need no rebuild: they record just that no range wins, and the default is read
    // at each lookup.
    announceWholeSpace();
    return default_.get();
}

void BusDecoder::unmapRange(kestel::Port* port) {
    if (!port) return;
    if (default_ && port == default_.get()) {
        // Routes to the old default must go, like those of any other mapping.
        std::unique_ptr<BusMapping> old = std::move(default_);
        announceWholeSpace();
        // Without a walk in progress, the old default is destroyed on return, after its routes
        // were withdrawn.
        if (depth_)
            retired_.push_back(std::move(old));
        return;
    }
    std::size_t i = 0;
    while (i < mappings_.size() && mappings_[i] != port) ++i;
    if (i == mappings_.size()) {
        refuse("unmapRange: the port is not a mapping of this decoder; nothing unmapped");
        return;
    }
    BusMapping* m = mappings_[i];
    // Removal keeps the order of the others, so precedence among the
    // remaining overlapping mappings never changes.
    if (depth_) {
        // Walks step through the list by index, so the slot is emptied in place and the others do
        // not shift; leaveWalk() closes the gap.
        mappings_[i] = nullptr;
        holes_ = true;
    } else {
        mappings_.remove(m);
    }
    segments_stale_ = true;
    // Announced while m still exists: its bounds are read here, and routes through it have to go
    // before it is deleted.
    pvbus_s_.announceBusMapChanged(m->base(), m->end() - m->base());
    if (depth_)
        retired_.emplace_back(m);
    else
        delete m;
}

void BusDecoder::announceWholeSpace() {
    // A size cannot state the whole space: the last byte goes on its own.
    pvbus_s_.announceBusMapChanged(0, kTop);
    pvbus_s_.announceBusMapChanged(kTop, 1);
}

void BusDecoder::leaveWalk() {
    // Walks nest, for example when a map change is announced while a request is below; the
    // clean-up waits for the outermost one.
    if (--depth_ != 0) return;
    if (holes_) {
        mappings_.removeAll(nullptr);
        holes_ = false;
        // Closing gaps shifts the indexes that the segments store as winners.
        segments_stale_ = true;
    }
    retired_.clear();
}

std::vector<BusDecoder::BusMapping*> BusDecoder::mappings() const {
    std::vector<BusMapping*> out;
    for (BusMapping* m : mappings_)
        if (m) out.push_back(m);
    return out;
}

// Mapping 0 at [0x1000, 0x5000) and mapping 1 at [0x2000, 0x3000) give: none up to 0xFFF, 0 up to
// 0x1FFF, 1 up to 0x2FFF, 0 up to 0x4FFF, then none up to the top.
void BusDecoder::rebuildSegments() {
    segments_stale_ = false;
    segments_.clear();
    // A sweep over every range's start and end; the latest mapping among
    // those covering a stretch takes it.
    struct Edge {
        uint64_t at;
        std::size_t index;
        bool starts;
    };
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < mappings_.size(); ++i)
        if (const BusMapping* m = mappings_[i]) {
            edges.push_back({m->base(), i, true});
            edges.push_back({m->end(), i, false});
        }
    // Edges at one address may come in any order, because all of them are applied before a winner
    // is picked. A mapping's start lies below its end, so it is inserted before it is erased.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::set<std::size_t> active;
    const std::size_t none = mappings_.size();
    uint64_t cur = 0;
    std::size_t k = 0;
    for (;;) {
        for (; k < edges.size() && edges[k].at == cur; ++k) {
            if (edges[k].starts)
                active.insert(edges[k].index);
            else
                active.erase(edges[k].index);
        }
        const bool last = k == edges.size();
        // The next edge lies above cur here, so subtracting 1 cannot wrap.
        const uint64_t high = last ? kTop : edges[k].at - 1;
        // The set is sorted by index, so its last element is the latest mapping.
        const std::size_t winner = active.empty() ? none : *active.rbegin();
        // Stretches with the same winner are joined, so an edge hidden under a later mapping does
        // not split a segment and narrow routes without need.
        if (!segments_.empty() && segments_.back().winner == winner)
            segments_.back().high = high;
        else
            segments_.push_back({cur, high, winner});
        if (last) break;
        cur = edges[k].at;
    }
}

const BusDecoder::Segment& BusDecoder::segmentAt(uint64_t address) {
    if (segments_stale_) rebuildSegments();
    // Finds the first segment that starts above the address; the one before it holds the address.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), address,
                               [](uint64_t a, const Segment& s) { return a < s.low; });
    return *(it - 1); // the first segment starts at 0
}

BusDecoder::BusMapping* BusDecoder::lookup(uint64_t address) {
    const std::size_t i = winnerIndex(address);
    // An index equal to the count means that no range wins; the result is then the default, or
    // null if there is none.
    return i < mappings_.size() ? mappings_[i] : default_.get();
}

// The decision reads the address and the not-address-routed flag only, and
// the route is narrowed to the block it holds for, so the master may cache it
// under any attributes; a change of the map withdraws it by announcing the
// changed range.
template <class A>
Tx_Result BusDecoder::route(DownstreamRequest<A>* r) {
    if constexpr (std::is_same_v<A, AccessRead>) {
        // While a probe is under way, the read serves to report the topology and is answered
        // without being routed.
        if (node_.probeCheck()) {
            discover();
            return Tx_Result(tx::Success);
        }
    }
    Channel<A>* channel = r->channel;
    const TransactionAttributes& at = channel->attributes();
    // The two endpoints differ in type, so the choice has to be made at compile time for both
    // returns to fit.
    AbortingDownStreamRequestEndpoint<A>& abort = [this]() -> AbortingDownStreamRequestEndpoint<A>& {
        if constexpr (std::is_same_v<A, AccessRead>) return abort_read_; else return abort_write_;
    }();
    const uint64_t a = r->address;
    const uint64_t page = a & ~uint64_t(0xFFF);
    if (at.flags & attr::NotAddressRouted) {
        // A request with a nonzero atomic class is aborted just the same, but without the message.
        if (at.atomicClass() == 0)
            error() << getHierarchicalName()
                    << ": received a request that is marked as not being routed based on the address\n"
                    << "field of the transaction.  However, this component routes based on address.\n"
                    << "Typically this indicates a topological error where the bus has been connect to somewhere\n"
                    << "it shouldn't have." << std::endl;
        channel->narrow(page, page | 0xFFF, page, page | 0xFFF);
        channel->addHandler(&abort);
        return abort.access(r, at.isDebug());
    }

    enterWalk(); // a mapping unmapped while the request is below it lives until we are back
    const Segment segment = segmentAt(a);
    const bool ranged = segment.winner < mappings_.size();
    BusMapping* m = ranged ? mappings_[segment.winner] : default_.get();

    // The block around the address that the winning mapping translates
    // linearly: within the page, the stretch it wins (inside its range and
    // clear of every mapping that takes precedence), and one repetition of
    // the window.
    uint64_t lo = std::max(page, segment.low), hi = std::min(page | 0xFFF, segment.high);
    uint64_t d = a;
    if (ranged) {
        // Start of the window repetition that holds the address. With base 0x1000, window 0x1000
        // and remap base 0x8000, address 0x3010 gives rep 0x3000 and goes down as 0x8010.
        const uint64_t rep = m->base() + ((a - m->base()) / m->windowSize()) * m->windowSize();
        lo = std::max(lo, rep);
        hi = std::min(hi, addSaturated(rep, m->windowSize() - 1));
        d = m->remapBase() + (a - rep);
    }
    const uint64_t dLow = d - (a - lo);
    // The length less one, so 0 still covers one byte; it is cut where the downstream block would
    // pass the top address.
    const uint64_t span = std::min(hi - lo, kTop - dLow);
    Tx_Result result;
    if (m) {
        channel->narrow(lo, lo + span, dLow, dLow + span);
        // The request carries the downstream address from here on; it is not restored after the
        // access.
        r->address = d;
        result = doAccess(*m, r);
    } else {
        // The abort holds just for the part of the page that no range wins, so mapped neighbours
        // in that page keep their own routes.
        channel->narrow(lo, hi, lo, hi);
        channel->addHandler(&abort);
        result = abort.access(r, at.isDebug());
    }
    leaveWalk();
    return result;
}

template Tx_Result BusDecoder::route(DownstreamRequest<AccessRead>*);
template Tx_Result BusDecoder::route(DownstreamRequest<AccessWrite>*);

void BusDecoder::discover() {
    enterWalk();
    const std::string name = getHierarchicalName();
    uint32_t count = 0;
    for (std::size_t i = 0; i < mappings_.size(); ++i) {
        BusMapping* m = mappings_[i];
        if (!m) continue;
        if (BusLink* link = node_.visit(*m, name.c_str())) {
            link->base = m->base();
            link->end = m->end();
            link->remap_base = m->remapBase();
        }
    }
    // Counted after the visits, so slots emptied during them are left out. The default is not in
    // this list.
    for (BusMapping* m : mappings_) count += m ? 1 : 0;
    node_.ports = count;
    node_.setName(name, false);
    leaveWalk();
}

void BusDecoder::mapChanged(BusMapping* m, uint64_t start, uint64_t size) {
    if (pvbus_s_.busMapChanged.isUnbound()) return;
    // A listener may change the map while it is being told, so the list and m have to survive
    // until the end.
    enterWalk();
    uint64_t first, limit, offLow = 0, offHigh = 0;
    bool whole = true;
    if (m->isDefault()) {
        first = start;
        limit = addSaturated(start, size);
    } else {
        const uint64_t windowEnd = addSaturated(m->remapBase(), m->windowSize());
        const uint64_t lo = std::max(start, m->remapBase());
        const uint64_t hi = std::min(addSaturated(start, size), windowEnd);
        // A change wholly outside the window cannot be seen through this mapping.
        if (lo >= hi) {
            leaveWalk();
            return;
        }
        offLow = lo - m->remapBase();
        offHigh = hi - m->remapBase();
        // If the whole window changed, so did every repetition, and the range can be announced in
        // one piece.
        whole = lo == m->remapBase() && hi == windowEnd;
        first = m->base() + offLow;
        if (whole) {
            limit = m->end();
        } else {
            const uint64_t w = m->windowSize();
            const uint64_t last = m->base() + w * ((m->end() - m->base()) / w);
            // Ends at the last changed byte that is visible. With base 0x1000, end 0x4800 and
            // window 0x1000, offsets [0x100, 0x200) give 0x4200; offsets [0x900, 0xA00) lie past
            // the cut last repetition and give 0x3A00.
            limit = m->end() < last + offLow ? last + offHigh - w : std::min(m->end(), last + offHigh);
        }
    }
    // Mappings after m take precedence over it; for the default, every one does.
    std::size_t mine = 0;
    if (!m->isDefault())
        while (mine < mappings_.size() && mappings_[mine] != m) ++mine;
    const std::size_t firstLater = m->isDefault() ? 0 : mine + 1;
    uint64_t cur = first;
    while (cur < limit) {
        uint64_t segEnd = limit;
        bool shadowed = false;
        for (std::size_t i = mappings_.size(); i-- > firstLater;) {
            const BusMapping* n = mappings_[i];
            if (!n || n == m) continue;
            if (n->base() <= cur && cur < n->end()) {
                // The scan starts again from the new position, since another later mapping may
                // cover it too.
                cur = n->end();
                shadowed = true;
                break;
            }
            // A later mapping that begins further on ends the visible stretch.
            if (cur < n->base() && n->base() < segEnd) segEnd = n->base();
        }
        if (shadowed) continue;
        announceSegment(m, cur, segEnd, whole, offLow, offHigh);
        cur = segEnd;
    }
    leaveWalk();
}

void BusDecoder::announceSegment(BusMapping* m, uint64_t from, uint64_t to, bool whole, uint64_t offLow,
                                 uint64_t offHigh) {
    if (whole) {
        pvbus_s_.announceBusMapChanged(from, to - from);
        return;
    }
    const uint64_t w = m->windowSize();
    uint64_t rep = m->base() + ((from - m->base()) / w) * w;
    for (;;) {
        // Base and window 0x1000, offsets [0x100, 0x200) and the stretch [0x1100, 0x2200) give two
        // announcements: [0x1100, 0x1200) and [0x2100, 0x2200).
        const uint64_t a = std::max(from, rep + offLow);
        const uint64_t b = std::min(to, rep + offHigh);
        if (a < b) pvbus_s_.announceBusMapChanged(a, b - a);
        // The first test stops the loop before rep + w can wrap.
        if (rep > kTop - w || rep + w >= to) break;
        rep += w;
    }
}

} // namespace pv
