/*
 * Serves bus reads and writes to one 4 KiB page, from host memory or through the slave's device
 * callbacks. A channel's request enters MemoryPageHandler::access, which tries a one-beat shortcut
 * and otherwise calls serve; that cuts the request into pieces lying in one sub-page, and perform
 * then moves the beats. Table entries hold host pointers, access modes and flags per sub-page, and
 * splitting makes them finer. Pointers given out are flagged there, so that a revocation can find
 * the routes still using them.
 */
#include "bus/memory_page.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "bus/bus_slave.h"

namespace pv {

namespace far_atomic {
FarAtomicPayload::~FarAtomicPayload() = default;
} // namespace far_atomic

namespace {

// Class index by ACE operation: non-shareable row, then inner/outer shareable row.
constexpr uint8_t kClassIndex[2][24] = {
    {0, 0, 0, 0, 0, 0, 6, 7, 8, 21, 21, 11, 11, 11, 11, 11, 11, 21, 18, 19, 20, 21, 22, 23},
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
};
// An operation outside the table belongs to no served class.
constexpr uint32_t kUnknownClass = 31;

constexpr uint8_t kZeros[16] = {};

inline void copyBeat(uint8_t* to, const uint8_t* from, uint32_t bytes) {
    // Fixed sizes compile to single moves on the common widths.
    switch (bytes) {
    case 1: std::memcpy(to, from, 1); break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    case 16: std::memcpy(to, from, 16); break;
    default: std::memcpy(to, from, bytes); break;
    }
}

template <class A>
constexpr bool isRead = std::is_same_v<A, AccessRead>;

template <class A>
bool plainBeat(const PlainMemoryView& v, uint64_t a, uint8_t* data, int32_t log2) {
    if constexpr (isRead<A>) return v.read(a, data, log2); else return v.write(a, data, log2);
}

// Byte i of the result comes from position i, or from the mirrored position for big-endian: the
// bytes 12 34 (hex) load as 0x3412 little-endian and 0x1234 big-endian.
uint64_t loadValue(const uint8_t* p, uint32_t size, bool bigEndian) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t byte = bigEndian ? size - 1 - i : i;
        v |= uint64_t(p[byte]) << (8 * i);
    }
    return v;
}

// The reverse of loadValue. Bits above size bytes are dropped, which makes a narrow ADD wrap: one
// byte 0xFF plus 1 gives 0x100 and stores 0x00.
void storeValue(uint8_t* p, uint64_t v, uint32_t size, bool bigEndian) {
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t byte = bigEndian ? size - 1 - i : i;
        p[byte] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Moves the value's top bit to bit 63 and shifts back arithmetically: 0x80 with size 1 is shifted
// by 56 and becomes -128. The size must be 1 to 8, since 0 would shift by 64.
int64_t signExtend(uint64_t v, uint32_t size) {
    const unsigned shift = 64 - 8 * size;
    return static_cast<int64_t>(v << shift) >> shift;
}

} // namespace

// The result is a bit number in the slave's served_classes mask. Shareability domains 1 and 2 take
// the second row and other values the first, so operation 0 is class 1 in domain 1 but class 0 in
// domain 0.
uint32_t accessClassIndex(uint32_t op, uint32_t flags) {
    if (op >= 24) return kUnknownClass;
    const uint32_t domain = (flags & attr::ShareabilityMask) >> attr::ShareabilityShift;
    return kClassIndex[(domain == 1 || domain == 2) ? 1 : 0][op];
}

// Updates memory in place and returns false, with memory untouched, for a size or operation it
// does not handle. The old value is not kept, so a caller that must return it copies it out first,
// as atomicInMemory does.
bool performFarAtomic(uint8_t* memory, far_atomic::FarAtomicPayload& fa) {
    using namespace far_atomic;
    const uint32_t size = fa.size;
    if (size == 16) {
        if (fa.operation != CAS) return false;
        if (std::memcmp(memory, fa.operand, 16) == 0) std::memcpy(memory, fa.operand + 16, 16);
        return true;
    }
    if ((size != 1 && size != 2 && size != 4 && size != 8) || fa.operation > CAS) return false;
    // Arithmetic and comparisons follow the target's byte order; a one-byte
    // value has none, and signed operations sign-extend every width.
    const bool be = fa.big_endian != 0 && size > 1;
    const uint64_t m = loadValue(memory, size, be);
    const uint64_t a = loadValue(fa.operand, size, be);
    uint64_t r = m;
    switch (fa.operation) {
    case ADD: r = m + a; break;
    case CLEAR: r = m & ~a; break;
    case EOR: r = m ^ a; break;
    case SET: r = m | a; break;
    case SMAX: r = signExtend(m, size) >= signExtend(a, size) ? m : a; break;
    case SMIN: r = signExtend(m, size) <= signExtend(a, size) ? m : a; break;
    case UMAX: r = std::max(m, a); break;
    case UMIN: r = std::min(m, a); break;
    case SWAP: r = a; break;
    // The operand holds the expected value in its first size bytes and the new value in the next
    // size bytes. On a mismatch the old value is stored back.
    case CAS: r = (m == a) ? loadValue(fa.operand + size, size, be) : m; break;
    default: return false;
    }
    storeValue(memory, r, size, be);
    return true;
}

// ---- handler ----

template <class A>
MemoryPageHandler<A>::~MemoryPageHandler() {
    // Routes that still lead here must not reach a page that is gone.
    ++nesting_;
    // With nesting_ raised, a channelInvalidated call arriving during this loop nulls a slot
    // instead of shifting the list under the index. The slot is emptied and the observer removed
    // first, so the handler is already detached when the channel is invalidated.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Channel<A>* c = channels_[i];
        if (!c) continue;
        channels_[i] = nullptr;
        c->removeObserver(this);
        c->invalidate();
    }
    channels_.clear();
}

template <class A>
Tx_Result MemoryPageHandler<A>::access(DownstreamRequest<A>* request, bool debug) {
    // The common case first: one plain beat of memory inside one sub-page.
    TransactionPayload* p = request->payload;
    // Whatever needs more than moving one beat goes to serve: debug accesses, bursts, zero-beat
    // requests, grants, user payloads and non-default operations.
    if (!debug && p->beats == 1 && p->ace_operation == Default && !p->user_payload && !p->grant_requested &&
        request->channel->plainAccess()) [[likely]] {
        if (plainBeat<A>(page_->view_, request->address, p->data, p->log2_beat_size)) [[likely]] {
            if constexpr (isRead<A>)
                p->read_served = 1;
            else
                p->write_served = 1;
            if (p->beat_responses) p->beat_responses[p->beat_index] = tx::Success;
            return Tx_Result(tx::Success);
        }
        // The next most common: one register beat for the device.
        if (page_->deviceServesBeat(request)) return page_->deviceBeat(request);
    }
    return page_->serve(request, debug);
}

// The list holds a channel once, and registers as its observer once, however often it is served.
// The lane gets the address of the page's view, not a copy: split changes that view in place, so
// the pointer stays good.
template <class A>
void MemoryPageHandler<A>::serveChannel(Channel<A>* channel) {
    if (!channels_.contains(channel)) {
        channels_.push_back(channel);
        channel->addObserver(this);
    }
    channel->addHandler(this);
    channel->openPlainLane(&page_->view_);
}

// Outside a walk the channel leaves the list at once. During one, removal would shift the entries
// under the walker's index, so the slot is nulled and the outermost endWalk squeezes it out.
template <class A>
void MemoryPageHandler<A>::channelInvalidated(Channel<A>* channel) {
    if (nesting_ == 0) {
        channels_.remove(channel);
        return;
    }
    for (auto& c : channels_)
        if (c == channel) {
            c = nullptr;
            dirty_ = true;
        }
}

template <class A>
void MemoryPageHandler<A>::endWalk() {
    if (--nesting_ == 0 && dirty_) {
        channels_.removeAll(nullptr);
        dirty_ = false;
    }
}

template <class A>
void MemoryPageHandler<A>::revoke(uint64_t low, uint64_t high) {
    ++nesting_;
    // Size and slot are read afresh on each round, so the loop stays valid if a callback nulls an
    // entry or a new channel makes the list move its storage.
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (Channel<A>* c = channels_[i]) c->revoke(low, high);
    endWalk();
}

template <class A>
void MemoryPageHandler<A>::slaveReset() {
    for (Channel<A>* c : channels_)
        if (c) c->incrementSlaveReset();
}

template <class A>
std::size_t MemoryPageHandler<A>::channelCount() const {
    std::size_t n = 0;
    for (Channel<A>* c : channels_) n += c ? 1 : 0;
    return n;
}

template class MemoryPageHandler<AccessRead>;
template class MemoryPageHandler<AccessWrite>;

// ---- page tables ----

MemoryPage::MemoryPage(BusSlave* slave, uint64_t base)
    : slave_(slave), base_(base), read_handler_(this), write_handler_(this) {
    // An unsplit page needs no heap table: its one entry lives in the page object. The view must
    // point to it before the apply calls, which fill the entries. Storage goes first, and entries
    // added by a mode split then inherit its pointers.
    view_.table = &inline_;
    setFastWidthLimit(slave->fastWidthLimit());
    applyStorage(true);
    applyReadModes();
    applyWriteModes();
}

MemoryPage::~MemoryPage() = default;

// Gives the coarsest sub-page size that puts each boundary on a sub-page edge. A boundary at
// 0x8400 in the page at 0x8000 has ten trailing zero bits, so 1 KiB sub-pages; with none inside,
// the answer stays 12. Starting above base_ also keeps zero, for which the builtin is undefined,
// out of the count.
template <class Map>
int32_t MemoryPage::neededShift(const Map& map) const {
    // Every boundary strictly inside the page is an interval start and the
    // end + 1 of the interval before it.
    int32_t s = 12;
    for (auto it = map.upper_bound(base_); it != map.end() && it->first < base_ + 0x1000; ++it)
        s = std::min<int32_t>(s, __builtin_ctzll(it->first));
    return s;
}

// Makes the table finer, never coarser. Going from shift 12 to 10 gives 4 entries, child m reading
// at the parent's pointer plus m * 0x400. Flags are copied too, so a pointer handed out for the
// parent is still found through its children. A PageEntry reference taken before a split must not
// be used after it, because the table is replaced.
void MemoryPage::split(int32_t newShift) {
    if (newShift >= view_.shift) return;
    const uint32_t n = 1u << (12 - newShift);
    const uint32_t per = 1u << (view_.shift - newShift);
    auto table = std::make_unique<PageEntry[]>(n);
    for (uint32_t i = 0; i < entryCount(); ++i) {
        const PageEntry& parent = entry(i);
        for (uint32_t m = 0; m < per; ++m) {
            PageEntry& child = table[i * per + m];
            const uint64_t step = uint64_t(m) << newShift;
            child.read = parent.read ? parent.read + step : nullptr;
            child.write = parent.write ? parent.write + step : nullptr;
            child.flags = parent.flags;
        }
    }
    entries_ = std::move(table);
    view_.table = entries_.get();
    view_.shift = newShift;
    view_.sub_mask = (uint64_t(1) << newShift) - 1;
}

void MemoryPage::applyStorage(bool fresh) {
    const auto& map = slave_->storageMap().intervals();
    const uint8_t* fill = slave_->fillStorage();
    const int32_t need = neededShift(map);
    // The single entry gets the fill pointer before the split, so each child inherits it advanced
    // to its own offset and the default case below can leave it.
    if (fresh && need < 12) {
        inline_.read = fill;
        inline_.flags |= PageEntry::SharesFill;
    }
    split(need);
    const uint64_t sub = subPageSize();
    for (uint32_t i = 0; i < entryCount(); ++i) {
        PageEntry& e = entry(i);
        const uint64_t first = base_ + (uint64_t(i) << view_.shift);
        const StorageRecord& rec = slave_->storageMap().at(first);
        const uint8_t* host = reinterpret_cast<const uint8_t*>(first + rec.host_offset);
        const uint8_t* newRead = e.read;
        uint8_t* newWrite = e.write;
        uint16_t flags = e.flags;
        // Kind 1 provides memory for reads, 2 for writes and 3 for both. The direction not
        // provided keeps its pointer, so a sub-page can read from one place and write to another.
        switch (rec.kind) {
        case 1:
            newRead = host;
            flags &= ~PageEntry::SharesFill;
            break;
        case 2:
            newWrite = const_cast<uint8_t*>(host);
            flags &= ~PageEntry::OwnStorage;
            break;
        case 3:
            newRead = host;
            newWrite = const_cast<uint8_t*>(host);
            flags &= ~(PageEntry::SharesFill | PageEntry::OwnStorage);
            break;
        default:
            // No provided storage: the sub-page's own memory keeps its content;
            // otherwise it reads the fill pattern until it is written.
            if (flags & PageEntry::OwnStorage) {
                newRead = e.write;
                flags &= ~PageEntry::SharesFill;
            } else if (fresh && need < 12 && e.read) {
                break; // already the fill pattern, advanced by the split
            } else {
                newRead = fill + (first - base_);
                newWrite = nullptr;
                flags |= PageEntry::SharesFill;
            }
            break;
        }
        // Done while the entry still describes the old pointers, whose holders must let go of
        // them. Sub-pages with unchanged pointers keep their grants.
        if (!fresh && (newRead != e.read || newWrite != e.write)) {
            revokeRead(first, first + sub - 1);
            revokeWrite(first, first + sub - 1);
        }
        e.read = newRead;
        e.write = newWrite;
        // The three grant flags come from e.flags as it is now, not from the copy taken above: a
        // revocation may have cleared them since, and the copy would bring them back.
        e.flags = (e.flags & (PageEntry::ReadHandedOut | PageEntry::WriteHandedOut | PageEntry::TellWrites)) |
                  (flags & ~(PageEntry::ReadHandedOut | PageEntry::WriteHandedOut | PageEntry::TellWrites));
    }
}

// Splitting first puts each sub-page inside one mode interval, so the mode at its first address
// holds for all of it. Splits are not undone, so the page keeps the finest size it has ever
// needed.
void MemoryPage::applyReadModes() {
    const auto& map = slave_->readModes();
    split(neededShift(map.intervals()));
    for (uint32_t i = 0; i < entryCount(); ++i) entry(i).setReadMode(map.at(base_ + (uint64_t(i) << view_.shift)));
}

void MemoryPage::applyWriteModes() {
    const auto& map = slave_->writeModes();
    split(neededShift(map.intervals()));
    for (uint32_t i = 0; i < entryCount(); ++i) entry(i).setWriteMode(map.at(base_ + (uint64_t(i) << view_.shift)));
}

// The limit is the first address past the sub-page, set even when null is returned: with 1 KiB
// sub-pages, 0x8450 gives 0x8800 and a pointer 0x50 into the sub-page. Flagging the entry is
// essential, since revokeHandedOut passes over sub-pages without the flag.
const uint8_t* MemoryPage::readPointer(uint64_t local, uint64_t* limit) {
    PageEntry& e = entryAt(local);
    const uint64_t sub = subPageSize();
    if (limit) *limit = (local & ~(sub - 1)) + sub;
    if (!e.read) return nullptr;
    e.flags |= PageEntry::ReadHandedOut;
    return e.read + (local & (sub - 1));
}

uint8_t* MemoryPage::writePointer(uint64_t local, uint64_t* limit) {
    const uint32_t index = static_cast<uint32_t>((local & 0xFFF) >> view_.shift);
    PageEntry& e = entry(index);
    const uint64_t sub = subPageSize();
    if (limit) *limit = (local & ~(sub - 1)) + sub;
    // A sub-page without write storage gets its own here, where readPointer would return null. The
    // flag is set afterwards, because ensureOwnStorage may revoke write grants and clear it.
    if (!e.write) ensureOwnStorage(e, index);
    e.flags |= PageEntry::WriteHandedOut;
    return e.write + (local & (sub - 1));
}

// Called when a write needs memory and the sub-page has none. The own block mirrors the page, so
// sub-page 3 at shift 10 uses its bytes from 0xC00.
void MemoryPage::ensureOwnStorage(PageEntry& e, uint32_t index) {
    if (e.write) return;
    // One block serves every sub-page of the page, each at its own offset, so
    // a finely split page still costs one block.
    if (!own_block_) own_block_ = slave_->allocateStorage();
    const uint64_t sub = subPageSize();
    const uint64_t offset = uint64_t(index) << view_.shift;
    uint8_t* mine = own_block_ + offset;
    const uint64_t first = base_ + offset;
    // The fill pattern is shared, so it is copied before the first write, and bytes not yet
    // written keep reading as the pattern. Read pointers into the pattern are revoked first, as
    // they would not show the new data.
    if (e.flags & PageEntry::SharesFill) {
        revokeRead(first, first + sub - 1);
        revokeWrite(first, first + sub - 1);
        std::memcpy(mine, e.read, sub);
        e.read = mine;
        e.flags &= ~PageEntry::SharesFill;
    }
    // Where reads come from other memory, the read pointer stays and writes to the own block do
    // not show in reads.
    if (!e.read) e.read = mine;
    e.write = mine;
    e.flags |= PageEntry::OwnStorage;
    if (e.flags & PageEntry::TellWrites) revokeRead(first, first + sub - 1);
}

void MemoryPage::revokeRead(uint64_t low, uint64_t high) {
    // A read grant also ends the holder's wish to hear of writes.
    revokeHandedOut(low, high, PageEntry::ReadHandedOut, PageEntry::ReadHandedOut | PageEntry::TellWrites);
}

void MemoryPage::revokeWrite(uint64_t low, uint64_t high) {
    revokeHandedOut(low, high, PageEntry::WriteHandedOut, PageEntry::WriteHandedOut);
}

// Tells the routes through both handlers, but just for sub-pages whose flag shows a pointer was
// given out, which keeps the call cheap on a page without grants. The flag is cleared before the
// handlers run, so a nested call for the same sub-page finds nothing to do.
void MemoryPage::revokeHandedOut(uint64_t low, uint64_t high, uint16_t handedOut, uint16_t clears) {
    const uint64_t sub = subPageSize();
    const uint64_t top = base_ + 0xFFF;
    if (high < base_ || low > top) return;
    const uint64_t lo = std::max(low, base_), hi = std::min(high, top);
    if (view_.shift == 12) {
        if (!(inline_.flags & handedOut)) return;
        inline_.flags &= ~clears;
        read_handler_.revoke(base_, top);
        write_handler_.revoke(base_, top);
        return;
    }
    for (uint32_t i = static_cast<uint32_t>((lo - base_) >> view_.shift); i <= ((hi - base_) >> view_.shift); ++i) {
        PageEntry& e = entry(i);
        if (!(e.flags & handedOut)) continue;
        e.flags &= ~clears;
        const uint64_t s = base_ + (uint64_t(i) << view_.shift);
        const uint64_t a = std::max(lo, s), b = std::min(hi, s + sub - 1);
        // A read request can carry a write grant and the reverse, so both
        // directions' routes hear of it.
        read_handler_.revoke(a, b);
        write_handler_.revoke(a, b);
    }
}

void MemoryPage::slaveReset() {
    read_handler_.slaveReset();
    write_handler_.slaveReset();
}

// ---- serving ----

template <class A>
Tx_Result MemoryPage::serve(DownstreamRequest<A>* r, bool debug) {
    // Oversized beats go to serveWide, which comes back here with beats of the slave's width. What
    // crosses a sub-page goes to servePieces, and the rest straight to servePiece.
    TransactionPayload* p = r->payload;
    if (p->log2_beat_size > slave_->splitWidthCode()) [[unlikely]]
        return serveWide(r, debug);
    const uint64_t off = r->address & 0xFFF;
    const uint64_t subEnd = ((off >> view_.shift) + 1) << view_.shift;
    // Nothing may be served past the sub-page's storage: a longer access is
    // served piece by piece, into the next page where it runs on.
    if (p->totalBytes() > subEnd - off) [[unlikely]]
        return servePieces(r, debug);
    return servePiece(r, debug);
}

// Turns each wide beat into a burst of narrower ones by rewriting the caller's payload, which is
// restored at the end. A 64-byte beat (code 6) on an 8-byte slave (code 3) becomes 1 << 3 = 8
// beats. Beats above 4 KiB are refused, as partResponses has 4096 slots.
template <class A>
Tx_Result MemoryPage::serveWide(DownstreamRequest<A>* r, bool debug) {
    TransactionPayload* p = r->payload;
    const int32_t maxCode = slave_->maxWidthCode();
    if (maxCode > 4 || p->log2_beat_size > 12) return Tx_Result(tx::Error);
    // Each beat wider than the slave is served as the beats of its width.
    const uint32_t parts = 1u << (p->log2_beat_size - maxCode);
    const SavedBeats saved(*p);
    uint8_t* const data0 = saved.data;
    const uint32_t beats0 = saved.beats;
    uint8_t* const resp0 = saved.responses;
    const uint64_t addr0 = r->address;
    const uint32_t bytes = p->beatBytes();
    uint8_t overall = 0;
    for (uint32_t b = 0; b < std::max<uint32_t>(beats0, 1); ++b) {
        // Up to 4096 one-byte parts of a 4 KiB beat.
        uint8_t partResponses[1u << 12];
        std::memset(partResponses, 0, parts);
        p->data = data0 + uint64_t(b) * bytes;
        p->beats = parts;
        p->log2_beat_size = maxCode;
        p->beat_responses = partResponses;
        p->beat_index = 0;
        r->address = addr0 + uint64_t(b) * bytes;
        const Tx_Result res = serve(r, debug);
        // The highest code among the parts becomes the beat's response: 1, 1, 2 reports 2. Parts
        // that left their slot at 0 count as 1.
        uint8_t beat = 1;
        for (uint32_t k = 0; k < parts; ++k) beat = std::max(beat, partResponses[k]);
        if (resp0) resp0[b] = beat;
        overall = b == 0 ? static_cast<uint8_t>(res.code) : foldResponse(overall, static_cast<uint8_t>(res.code));
    }
    saved.restore();
    r->address = addr0;
    return Tx_Result(overall);
}

// Each round serves what fits in the current sub-page, then moves on. Eight 8-byte beats at 0xFE0
// in an unsplit page go as four beats up to the page end and four more from 0x1000. Payload and
// address are rewritten each round and put back at the end.
template <class A>
Tx_Result MemoryPage::servePieces(DownstreamRequest<A>* r, bool debug) {
    TransactionPayload* p = r->payload;
    const SavedBeats saved(*p);
    uint8_t* const data0 = saved.data;
    const int32_t log0 = saved.log2;
    uint8_t* const resp0 = saved.responses;
    const uint8_t grant0 = p->grant_requested;
    const uint64_t addr0 = r->address;
    const uint32_t bytes = p->beatBytes();
    const uint64_t total = p->totalBytes();
    const bool aligned = (addr0 & (bytes - 1)) == 0;
    const uint64_t size = slave_->size();

    p->grant_requested = 0; // a grant covers the first sub-page only, given below
    uint8_t overall = 0;
    bool first = true;
    uint8_t beatAcc = 1;
    for (uint64_t done = 0; done < total;) {
        // Asked again for each piece. The room is also cut at the slave's end, so a request
        // running past it continues wherever the slave maps the next address; a size of 0 sets no
        // such limit.
        const uint64_t cur = slave_->localAddress(addr0 + done);
        MemoryPage& page = ((cur & ~uint64_t(0xFFF)) == base_) ? *this : slave_->pageFor(cur);
        const uint64_t sub = page.subPageSize();
        uint64_t room = ((cur & 0xFFF) & ~(sub - 1)) + sub - (cur & 0xFFF);
        if (size && size - cur < room) room = size - cur;
        uint8_t pieceResponse = 0;
        uint64_t moved;
        // An aligned beat can also fail to fit: 8 bytes on 4-byte sub-pages take the byte path
        // too.
        if (aligned && bytes <= room) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room / bytes, (total - done) / bytes));
            p->data = data0 + done;
            p->beats = n;
            p->log2_beat_size = log0;
            p->beat_responses = resp0 ? resp0 + done / bytes : nullptr;
            p->beat_index = 0;
            r->address = cur;
            pieceResponse = static_cast<uint8_t>(page.servePiece(r, debug).code);
            moved = uint64_t(n) * bytes;
        } else {
            // Unaligned across a boundary: byte by byte, each request beat's
            // response rebuilt from its bytes'.
            uint8_t byteResponse = 0;
            p->data = data0 + done;
            p->beats = 1;
            p->log2_beat_size = 0;
            p->beat_responses = &byteResponse;
            p->beat_index = 0;
            r->address = cur;
            pieceResponse = static_cast<uint8_t>(page.servePiece(r, debug).code);
            // servePiece can return before any beat is answered, for instance for a class that is
            // not served; the slot is then still 0 and the returned code stands in for it.
            byteResponse = byteResponse ? byteResponse : pieceResponse;
            beatAcc = (done % bytes == 0) ? byteResponse : foldResponse(beatAcc, byteResponse);
            if (resp0 && (done + 1) % bytes == 0) resp0[done / bytes] = beatAcc;
            moved = 1;
        }
        overall = first ? pieceResponse : foldResponse(overall, pieceResponse);
        first = false;
        done += moved;
    }
    saved.restore();
    p->grant_requested = grant0;
    r->address = addr0;
    // The entry is looked up after the pieces were served, because a device callback may have
    // split the page or changed its mode. No pointer is given out while tracking, which would miss
    // accesses made through it.
    if (grant0) {
        const uint32_t index = static_cast<uint32_t>((addr0 & 0xFFF) >> view_.shift);
        const PageEntry& e = entry(index);
        if ((isRead<A> ? e.readMode() : e.writeMode()) == ACCESSMODE_MEMORY && !slave_->config().tracking)
            grant(r, index);
    }
    return Tx_Result(overall);
}

namespace {

// A device callback's request takes the address and payload of the channel's request as one
// block: set field by field, g++ stores the words one by one and then copies the request into
// the call's arguments with a wider load, which has to wait for those stores to complete.
template <class T, class A>
[[gnu::always_inline]] inline void copyAddressAndPayload(T& to, const DownstreamRequest<A>& from) {
    static_assert(offsetof(T, address) == 0 && offsetof(T, payload) == 8 && offsetof(T, attributes) == 16);
    static_assert(offsetof(DownstreamRequest<A>, address) == 0 && offsetof(DownstreamRequest<A>, payload) == 8);
    std::memcpy(static_cast<void*>(&to), &from, 16);
}

} // namespace

// Repeats, without side effects, the checks that serve and servePiece make for a plain beat, so
// that access may call deviceBeat directly. A check added there belongs here as well. A false
// answer just sends the beat down the full path.
template <class A>
bool MemoryPage::deviceServesBeat(const DownstreamRequest<A>* r) const {
    const TransactionPayload* p = r->payload;
    const int32_t log2 = p->log2_beat_size;
    if (log2 < 0 || log2 > slave_->splitWidthCode()) return false;
    const uint64_t sub = subPageSize();
    if ((r->address & (sub - 1)) + (uint64_t(1) << log2) > sub) return false;
    if (!((slave_->config().served_classes >> accessClassIndex(Default, r->channel->attributes().flags)) & 1))
        return false;
    const PageEntry& e = view_.table[(r->address & 0xFFF) >> view_.shift];
    return (isRead<A> ? e.readMode() : e.writeMode()) == ACCESSMODE_DEVICE;
}

template <class A>
Tx_Result MemoryPage::deviceBeat(DownstreamRequest<A>* r) {
    TransactionPayload* p = r->payload;
    const TransactionAttributes& at = r->channel->attributes();
    const uint64_t local = r->address;
    Tx_Result res;
    // The device may change the page's tables: the entry is looked up again after it.
    if constexpr (isRead<A>) {
        ReadTransaction t;
        copyAddressAndPayload(t, *r);
        t.attributes = &at;
        res = slave_->device().read(t);
        if (p->grant_requested && p->granted_read) markDeviceGrant(p, local, false);
        if (entryAt(local).readMode() == ACCESSMODE_MEMORY && !slave_->config().tracking) p->read_served = 1;
    } else {
        WriteTransaction t;
        copyAddressAndPayload(t, *r);
        t.attributes = &at;
        res = slave_->device().write(t);
        if (p->grant_requested && p->granted_write) markDeviceGrant(p, local, true);
        if (entryAt(local).writeMode() == ACCESSMODE_MEMORY) p->write_served = 1;
    }
    if (p->beat_responses && p->beats) p->beat_responses[p->beat_index] = static_cast<uint8_t>(res.code);
    return res;
}

// The access must lie within one sub-page of this page; serve and servePieces see to that. The
// order matters: unserved classes drop out before a grant can be made, and the grant comes before
// the data, so that a zero-beat request can ask for a pointer alone.
template <class A>
Tx_Result MemoryPage::servePiece(DownstreamRequest<A>* r, bool debug) {
    TransactionPayload* p = r->payload;
    const slave_config_t& cfg = slave_->config();
    const TransactionAttributes& at = r->channel->attributes();
    if (!((cfg.served_classes >> accessClassIndex(p->ace_operation, at.flags)) & 1)) return Tx_Result(tx::Success);
    if (p->user_payload) [[unlikely]] {
        // Only the far-atomic record is understood; any other payload kind
        // is not supported.
        if (!far_atomic::asFarAtomic(p->user_payload)) return Tx_Result(tx::NotSupported);
        if (!(cfg.atomics_to_device || (cfg.atomics_in_memory && at.atomicClass() == attr::AtomicClassFar)))
            return Tx_Result(tx::NotSupported);
    }
    const uint32_t index = static_cast<uint32_t>((r->address & 0xFFF) >> view_.shift);
    PageEntry& e = entry(index);
    const bool memory = (isRead<A> ? e.readMode() : e.writeMode()) == ACCESSMODE_MEMORY && !cfg.tracking;
    if (p->grant_requested && memory) grant(r, index);
    if (p->beats == 0 && !p->user_payload && at.atomicClass() == 0) {
        if (memory) return Tx_Result(tx::Success);
        if (!cfg.zero_beats_continue) return Tx_Result(tx::NotSupported);
    }
    return perform(r, debug, e);
}

// Widens the grant to the longest run of neighbours in memory mode whose host pointers follow on,
// since the holder gets a single pointer for the range. With 1 KiB sub-pages reading at H, H +
// 0x400, H + 0x800 and a fourth elsewhere, a request in the second is granted base_ to base_ +
// 0xBFF.
template <class A>
void MemoryPage::grant(DownstreamRequest<A>* r, uint32_t index) {
    TransactionPayload* p = r->payload;
    const uint64_t sub = subPageSize();
    const uint32_t n = entryCount();
    auto own = [](PageEntry& e) -> const uint8_t* {
        if constexpr (isRead<A>) return e.read; else return e.write;
    };
    auto other = [](PageEntry& e) -> const uint8_t* {
        if constexpr (isRead<A>) return e.write; else return e.read;
    };
    auto ownMode = [](PageEntry& e) { return isRead<A> ? e.readMode() : e.writeMode(); };
    auto otherMode = [](PageEntry& e) { return isRead<A> ? e.writeMode() : e.readMode(); };
    PageEntry& at = entry(index);
    // A sub-page still on the fill pattern has no write pointer, so no write grant is made until
    // storage has been allocated for it.
    if (!own(at)) return;
    uint32_t lo = index, hi = index;
    while (lo > 0 && ownMode(entry(lo - 1)) == ACCESSMODE_MEMORY && own(entry(lo - 1)) &&
           own(entry(lo - 1)) + sub == own(entry(lo)))
        --lo;
    while (hi + 1 < n && ownMode(entry(hi + 1)) == ACCESSMODE_MEMORY && own(entry(hi + 1)) &&
           own(entry(hi)) + sub == own(entry(hi + 1)))
        ++hi;
    const uint64_t runLow = base_ + (uint64_t(lo) << view_.shift);
    const uint64_t runHigh = base_ + (uint64_t(hi + 1) << view_.shift) - 1;
    const StorageRecord* rec = nullptr;
    if (slave_->hasLatency()) rec = &slave_->storageMap().at(r->address);
    p->granted_low = runLow;
    p->granted_high = runHigh;
    p->granting_object = this;
    const uint16_t ownBit = isRead<A> ? PageEntry::ReadHandedOut : PageEntry::WriteHandedOut;
    const uint16_t otherBit = isRead<A> ? PageEntry::WriteHandedOut : PageEntry::ReadHandedOut;
    if constexpr (isRead<A>) {
        // The pointer belongs to granted_low, the start of the run, not to the address requested.
        p->granted_read = own(entry(lo));
        p->read_served = 1;
        p->read_grant_timing = rec ? rec->read_latency : 0;
    } else {
        p->granted_write = const_cast<uint8_t*>(own(entry(lo)));
        p->write_served = 1;
        p->write_grant_timing = rec ? rec->write_latency : 0;
    }
    for (uint32_t i = lo; i <= hi; ++i) entry(i).flags |= ownBit;
    if (isRead<A> && p->grant_option) {
        // The holder must see every later write: no write grant, and writes
        // revoke this read grant.
        revokeWrite(runLow, runHigh);
        for (uint32_t i = lo; i <= hi; ++i) entry(i).flags |= PageEntry::TellWrites;
        return;
    }
    // An earlier holder wants to hear of writes. A write pointer handed out here would let writes
    // bypass writeBeat, which does the telling.
    if (isRead<A> && (at.flags & PageEntry::TellWrites)) return;
    // The other direction is added if the whole run is in memory mode and contiguous there as
    // well; returning early leaves the first grant standing.
    for (uint32_t i = lo; i <= hi; ++i) {
        PageEntry& e = entry(i);
        if (otherMode(e) != ACCESSMODE_MEMORY || !other(e)) return;
        if (i > lo && other(entry(i - 1)) + sub != other(e)) return;
    }
    if constexpr (isRead<A>) {
        p->granted_write = const_cast<uint8_t*>(other(entry(lo)));
        p->write_served = 1;
        p->write_grant_timing = rec ? rec->write_latency : 0;
    } else {
        p->granted_read = other(entry(lo));
        p->read_grant_timing = rec ? rec->read_latency : 0;
    }
    for (uint32_t i = lo; i <= hi; ++i) entry(i).flags |= otherBit;
}

// Moves a burst with one copy, once perform has ruled out beats that need treatment of their own.
// The first address is rounded down to the beat size, as in the beat-wise path: 0x13 with 8-byte
// beats starts at 0x10.
template <class A>
Tx_Result MemoryPage::burstFromMemory(DownstreamRequest<A>* r, PageEntry& e) {
    TransactionPayload* p = r->payload;
    const uint32_t bytes = p->beatBytes();
    const uint64_t total = p->totalBytes();
    const uint64_t off = (r->address & (subPageSize() - 1)) & ~uint64_t(bytes ? bytes - 1 : 0);
    uint64_t latency = 0;
    if (slave_->hasLatency()) {
        const StorageRecord& rec = slave_->storageMap().at(r->address);
        latency = isRead<A> ? rec.read_latency : rec.write_latency;
    }
    if constexpr (isRead<A>) {
        if (e.read)
            std::memcpy(p->data, e.read + off, total);
        else
            std::memset(p->data, 0, total);
        p->read_served = 1;
    } else {
        if (!e.write) ensureOwnStorage(e, static_cast<uint32_t>((r->address & 0xFFF) >> view_.shift));
        std::memcpy(e.write + off, p->data, total);
        p->write_served = 1;
        if (e.flags & PageEntry::TellWrites)
            revokeRead(r->address & ~(subPageSize() - 1), (r->address | (subPageSize() - 1)));
    }
    p->latency += total * latency;
    if (p->beat_responses) std::memset(p->beat_responses + p->beat_index, tx::Success, p->beats - p->beat_index);
    p->beat_index = p->beats;
    return Tx_Result(tx::Success);
}

// A single beat is answered directly, a burst on plain memory goes to burstFromMemory, and the
// rest runs beat by beat. The loop moves r->address along and resets it, as the request belongs to
// the caller. With zero beats it still runs once.
template <class A>
Tx_Result MemoryPage::perform(DownstreamRequest<A>* r, bool debug, PageEntry& e) {
    TransactionPayload* p = r->payload;
    // The entry is looked up again for every beat: a device callback may
    // change the page's tables (and split it) in between.
    auto beat = [&]() {
        const uint32_t i = static_cast<uint32_t>((r->address & 0xFFF) >> view_.shift);
        if constexpr (isRead<A>) return readBeat(r, debug, entry(i), i); else return writeBeat(r, debug, entry(i), i);
    };
    if (p->beats <= 1 && !debug) {
        const Tx_Result res = beat();
        if (p->beat_responses && p->beats) p->beat_responses[p->beat_index] = static_cast<uint8_t>(res.code);
        return res;
    }
    const TransactionAttributes& at = r->channel->attributes();
    const int32_t mode = isRead<A> ? e.readMode() : e.writeMode();
    if (mode == ACCESSMODE_MEMORY && !slave_->config().tracking && !at.isExclusive() && at.atomicClass() == 0 &&
        !p->user_payload && !aceOperationHasNoData(p->ace_operation) && p->beat_index == 0)
        return burstFromMemory(r, e);
    const uint64_t addr0 = r->address;
    const uint32_t bytes = p->beatBytes();
    uint8_t overall = 0;
    bool first = true;
    for (;;) {
        const Tx_Result res = beat();
        overall = first ? static_cast<uint8_t>(res.code) : foldResponse(overall, static_cast<uint8_t>(res.code));
        first = false;
        r->address += bytes;
        if (p->beats == 0 || !p->stepBeat(static_cast<uint8_t>(res.code))) break;
    }
    r->address = addr0;
    return Tx_Result(overall);
}

// Answers one beat by the mode of its sub-page: memory, device, abort, or by default reading as
// zero. After a device call e may refer to a replaced table, so the lambda looks the entry up
// again through entryAt.
Tx_Result MemoryPage::readBeat(DownstreamRequest<AccessRead>* r, bool debug, PageEntry& e, uint32_t index) {
    TransactionPayload* p = r->payload;
    const TransactionAttributes& at = r->channel->attributes();
    const slave_config_t& cfg = slave_->config();
    const uint64_t local = r->address;
    auto device = [&]() -> Tx_Result {
        const ReadTransaction t{local, p, &at};
        const Tx_Result res = debug ? slave_->device().debugRead(t) : slave_->device().read(t);
        if (p->grant_requested && p->granted_read) markDeviceGrant(p, local, false);
        if (entryAt(local).readMode() == ACCESSMODE_MEMORY && !cfg.tracking && !at.isExclusive()) p->read_served = 1;
        return res;
    };
    far_atomic::FarAtomicPayload* fa =
        p->user_payload ? far_atomic::asFarAtomic(p->user_payload) : nullptr;
    switch (e.readMode()) {
    case ACCESSMODE_MEMORY: {
        if (at.atomicClass() != 0) [[unlikely]] {
            // An atomic also writes, so both modes must be memory. NotSupported is returned even
            // after it was carried out: the outcome travels in the record's done and response
            // fields.
            if (at.atomicClass() == attr::AtomicClassFar && fa && e.writeMode() == ACCESSMODE_MEMORY &&
                cfg.atomics_in_memory)
                atomicInMemory(r, e, index, fa);
            return Tx_Result(tx::NotSupported);
        }
        if (at.isExclusive()) [[unlikely]] {
            if (cfg.exclusives_to_device) return device();
            if (slave_->trace()) slave_->unmonitored_exclusive_trace.fire(local, at.isNonSecure(), 1);
            return Tx_Result(tx::ExclusiveFailed);
        }
        if (aceOperationHasNoData(p->ace_operation)) [[unlikely]]
            return device();
        const uint32_t bytes = p->beatBytes();
        p->read_served = 1;
        if (slave_->hasLatency()) [[unlikely]]
            p->latency += uint64_t(bytes) * slave_->storageMap().at(local).read_latency;
        if (cfg.tracking) [[unlikely]]
            trackRead(local, bytes);
        const uint64_t off = (local & (subPageSize() - 1)) & ~uint64_t(bytes ? bytes - 1 : 0);
        if (bytes) copyBeat(p->data, e.read ? e.read + off : kZeros, bytes);
        return Tx_Result(tx::Success);
    }
    case ACCESSMODE_DEVICE:
        if (at.atomicClass() != 0 && !cfg.atomics_to_device) return Tx_Result(tx::NotSupported);
        return device();
    case ACCESSMODE_ABORT:
        if (at.atomicClass() == attr::AtomicClassFar && fa) {
            fa->response = tx::Error;
            fa->done = 1;
            return Tx_Result(tx::NotSupported);
        }
        return Tx_Result(tx::Error);
    default:
        // An ignored atomic counts as done and successful, with zeros as the loaded value.
        if (at.atomicClass() == attr::AtomicClassFar && fa) {
            if (fa->return_loaded) {
                std::memset(fa->loaded, 0, sizeof fa->loaded);
                fa->loaded_present = 1;
            }
            fa->response = tx::Success;
            fa->done = 1;
            return Tx_Result(tx::NotSupported);
        }
        if (p->log2_beat_size < 0) return Tx_Result(tx::Success);
        {
            const ReadTransaction t{local, p, &at};
            return slave_->maxWidthCode() == 3 ? t.storeTransactionData64(0) : t.storeTransactionData32(0);
        }
    }
}

// The counterpart of readBeat. Atomics on memory are refused here, as atomicInMemory is reached
// from the read side.
Tx_Result MemoryPage::writeBeat(DownstreamRequest<AccessWrite>* r, bool debug, PageEntry& e, uint32_t index) {
    TransactionPayload* p = r->payload;
    const TransactionAttributes& at = r->channel->attributes();
    const slave_config_t& cfg = slave_->config();
    const uint64_t local = r->address;
    auto device = [&]() -> Tx_Result {
        const WriteTransaction t{local, p, &at};
        const Tx_Result res = debug ? slave_->device().debugWrite(t) : slave_->device().write(t);
        if (p->grant_requested && p->granted_write) markDeviceGrant(p, local, true);
        if (entryAt(local).writeMode() == ACCESSMODE_MEMORY && !at.isExclusive()) p->write_served = 1;
        return res;
    };
    switch (e.writeMode()) {
    case ACCESSMODE_MEMORY: {
        if (at.atomicClass() != 0) [[unlikely]]
            return Tx_Result(tx::NotSupported);
        if (at.isExclusive()) [[unlikely]] {
            if (cfg.exclusives_to_device) return device();
            if (slave_->trace()) slave_->unmonitored_exclusive_trace.fire(local, at.isNonSecure(), 0);
            return Tx_Result(tx::ExclusiveFailed);
        }
        if (aceOperationHasNoData(p->ace_operation)) [[unlikely]]
            return device();
        if (!e.write) [[unlikely]]
            ensureOwnStorage(e, index);
        const uint32_t bytes = p->beatBytes();
        if (cfg.tracking) [[unlikely]]
            trackWrite(local, bytes);
        const uint64_t sub = subPageSize();
        const uint64_t off = (local & (sub - 1)) & ~uint64_t(bytes ? bytes - 1 : 0);
        if (bytes) copyBeat(e.write + off, p->data, bytes);
        p->write_served = 1;
        if (slave_->hasLatency()) [[unlikely]]
            p->latency += uint64_t(bytes) * slave_->storageMap().at(local).write_latency;
        // Comes after the copy, so a holder that reads again on being revoked finds the new data.
        if (e.flags & PageEntry::TellWrites) [[unlikely]]
            revokeRead(local & ~(sub - 1), local | (sub - 1));
        return Tx_Result(tx::Success);
    }
    case ACCESSMODE_DEVICE:
        if (at.atomicClass() != 0 && !cfg.atomics_to_device) return Tx_Result(tx::NotSupported);
        return device();
    case ACCESSMODE_ABORT:
        return Tx_Result(tx::Error);
    default:
        return Tx_Result(tx::Success);
    }
}

// Works on the memory behind the write pointer and reports through fa; the return value is
// NotSupported on each path. done is set before the checks, so a rejected atomic also counts as
// answered.
Tx_Result MemoryPage::atomicInMemory(DownstreamRequest<AccessRead>* r, PageEntry& e, uint32_t index,
                                     far_atomic::FarAtomicPayload* fa) {
    const uint64_t local = r->address;
    const uint64_t sub = subPageSize();
    const uint32_t size = fa->size;
    const uint64_t off = (local & (sub - 1)) & ~uint64_t(size ? size - 1 : 0);
    fa->done = 1;
    const bool widthOk = size == 1 || size == 2 || size == 4 || size == 8 || size == 16;
    // Rounding down to size is not enough where sub-pages are smaller: 8 bytes on 4-byte sub-pages
    // would run past the storage.
    if (!widthOk || off + size > sub) {
        fa->response = tx::Error;
        return Tx_Result(tx::NotSupported);
    }
    if (!e.write) ensureOwnStorage(e, index);
    uint8_t* mem = e.write + off;
    if (fa->return_loaded) {
        std::memcpy(fa->loaded, mem, size);
        fa->loaded_present = 1;
    }
    const bool ok = performFarAtomic(mem, *fa);
    fa->response = ok ? tx::Success : tx::Error;
    if (ok) {
        if (slave_->config().tracking) trackWrite(local, size);
        if (e.flags & PageEntry::TellWrites) revokeRead(local & ~(sub - 1), local | (sub - 1));
    }
    if (slave_->trace()) {
        const TransactionAttributes& at = r->channel->attributes();
        const bool cas = fa->operation == far_atomic::CAS;
        using Bytes = kestel::size_and_pointer<16>;
        // For CAS the new value is the second part of the operand and the expected one the first;
        // other operations have no expected value, so its size is 0. mem already holds the result.
        slave_->atomic_trace.fire(at.master_id, local, at.isNonSecure(),
                                  static_cast<far_atomic::far_atomic_op_t>(fa->operation), 0,
                                  Bytes{size, cas ? fa->operand + size : fa->operand},
                                  Bytes{cas ? size : 0u, fa->operand}, Bytes{fa->loaded_present ? size : 0u, fa->loaded},
                                  Bytes{size, mem});
    }
    return Tx_Result(tx::NotSupported);
}

// One bit per byte of the page, 4096 / 8 = 512 bytes, with 1 meaning not yet written. It is
// created on first use with all bits set.
uint8_t* MemoryPage::trackingBits() {
    if (!tracking_) {
        tracking_ = std::make_unique<uint8_t[]>(512);
        std::memset(tracking_.get(), 0xFF, 512);
    }
    return tracking_.get();
}

// The mask has 0xFF in the lane of each byte read before tracking saw it written: a 4-byte read
// with just byte 1 unwritten gives 0xFF00. Lanes exist for the first eight bytes, which keeps the
// shift below 64.
void MemoryPage::trackRead(uint64_t local, uint32_t bytes) {
    const uint8_t* bits = trackingBits();
    const uint32_t off = static_cast<uint32_t>(local & 0xFFF) & ~(bytes - 1);
    uint64_t mask = 0;
    for (uint32_t i = 0; i < bytes && off + i < 0x1000; ++i)
        if ((bits[(off + i) >> 3] >> ((off + i) & 7)) & 1) mask |= i < 8 ? (uint64_t(0xFF) << (8 * i)) : 0;
    if (mask && slave_->trace())
        slave_->uninitialized_trace.fire(base_ + off, static_cast<uint8_t>(bytes * 8), mask);
}

// Clears the bit of each byte written; offset 0x13 is bit 3 of byte 2.
void MemoryPage::trackWrite(uint64_t local, uint32_t bytes) {
    uint8_t* bits = trackingBits();
    const uint32_t off = static_cast<uint32_t>(local & 0xFFF) & ~(bytes - 1);
    for (uint32_t i = 0; i < bytes && off + i < 0x1000; ++i)
        bits[(off + i) >> 3] &= static_cast<uint8_t>(~(1u << ((off + i) & 7)));
}

// Records a grant that the device itself put in the payload. It is ignored unless its range
// contains the address served, and is clipped to this page.
void MemoryPage::markDeviceGrant(const TransactionPayload* p, uint64_t local, bool isWrite) {
    if (p->grantRangeEmpty() || p->granted_low > local || p->granted_high < local) return;
    const uint64_t lo = std::max(p->granted_low, base_);
    const uint64_t hi = std::min(p->granted_high, base_ + 0xFFF);
    // The page is split so that a later revocation reaches exactly this range.
    int32_t need = 12;
    // In the page at 0x8000, a grant of 0x8400 to 0x87FF has 10 trailing zeros at its start and 11
    // at its end + 1, so the page is split at 10. The page's own edges need no split.
    if (lo != base_) need = std::min<int32_t>(need, __builtin_ctzll(lo));
    if (hi != base_ + 0xFFF) need = std::min<int32_t>(need, __builtin_ctzll(hi + 1));
    split(need);
    const uint16_t bit = isWrite ? PageEntry::WriteHandedOut : PageEntry::ReadHandedOut;
    for (uint64_t i = (lo - base_) >> view_.shift; i <= ((hi - base_) >> view_.shift); ++i)
        entry(static_cast<uint32_t>(i)).flags |= bit;
}

template Tx_Result MemoryPage::serve(DownstreamRequest<AccessRead>*, bool);
template Tx_Result MemoryPage::serve(DownstreamRequest<AccessWrite>*, bool);

} // namespace pv
