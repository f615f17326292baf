/*
 * Streams the bytes of an address window to a reader, block by block. The window is covered by a
 * sorted list of regions, made as they are needed; a region shrinks to one page when it gets a
 * direct grant or a copy buffer, and nextRegion() fills the gaps this leaves. seek() sets the
 * position and must come before nextBlock(), also after a change of window, attributes or mode,
 * since that drops the list. Regions watch the channel they read through, so that a withdrawn
 * grant is not used again.
 */
#include "bus/streaming_transaction_generator.h"

#include <algorithm>

namespace pv {

namespace ws = kestel::WriteSnooper_MT_AS;

namespace {
constexpr uint64_t kPage = 4096;
constexpr uint64_t kPageMask = ~(kPage - 1);
} // namespace

// ---- buffer ----

void PrefetchBuffer::releaseBuffer() {
    // Only an own copy is deleted; a granted page belongs to someone else. The function ends with
    // a null buffer of kind OwnCopy, so a second call does nothing.
    if (kind_ == OwnCopy) delete[] buffer_;
    if (registered_ && !ws::guardChanged(token_)) ws::releasePage(reinterpret_cast<const void*>(token_.page));
    registered_ = false;
    token_ = ws::makeValidNullGuard(0);
    buffer_ = nullptr;
    kind_ = OwnCopy;
}

// ---- region ----

PrefetchRegion::PrefetchRegion(StreamingTransactionGeneratorImpl* owner, uint64_t low, uint64_t high)
    : PrefetchBuffer(low, high), owner_(owner), route_(owner->channels_) {
    // The attributes are taken here only, which is why setAttributes() has to drop the regions.
    route_.sync(owner->attributes_);
}

// Takes the region off its channel, which would otherwise keep a pointer to a dead observer.
PrefetchRegion::~PrefetchRegion() { observe(nullptr); }

void PrefetchRegion::observe(Channel<AccessRead>* channel) {
    if (channel == observed_) return;
    if (observed_) {
        observed_->removeObserver(this);
        observed_->removeBusMasterObserver(this);
    }
    observed_ = channel;
    if (channel) {
        channel->addObserver(this);
        channel->addBusMasterObserver(this);
    }
}

void PrefetchRegion::channelInvalidated(Channel<AccessRead>* channel) {
    // The channel already dropped us from its observers.
    channel->removeBusMasterObserver(this);
    // Cleared directly, because observe(nullptr) would remove the observer a second time. An own
    // copy is kept, as it does not point into granted memory.
    observed_ = nullptr;
    if (kind_ == GrantedPage) {
        releaseBuffer();
        refetch_ = 1;
    }
}

void PrefetchRegion::revoke(uint64_t low, uint64_t high) {
    // Both ranges include their ends. For a page 0x1000 to 0x1FFF, revoking from 0x1800 drops it,
    // while revoking from 0x2000 does not.
    if (kind_ == GrantedPage && low <= high_ && low_ <= high) {
        releaseBuffer();
        refetch_ = 1;
    }
}

uint64_t PrefetchRegion::limit() const {
    // A region must not grow into the next one: with high_ 0xFFFF and a next region at 0x3000 the
    // limit is 0x2FFF. The test for 0 keeps the subtraction from wrapping.
    return next && next->low_ != 0 && next->low_ - 1 < high_ ? next->low_ - 1 : high_;
}

Tx_Result PrefetchRegion::access(uint64_t address, TransactionPayload* payload) {
    const bool hasData = payload->log2_beat_size >= 0;
    // Latency is carried from one data read to the next through the owner; a grant probe has a
    // negative beat size and leaves it alone.
    if (hasData) payload->latency = owner_->latency_;
    Tx_Result r = route_.access(address, payload);
    if (hasData) owner_->latency_ = payload->latency;
    observe(route_.channelFor(address));
    return r;
}

bool PrefetchRegion::tryGrant(uint64_t address) {
    const bool option = owner_->prefetch_ != 0 && !ws::isWriteSnooperEnabled();
    TransactionPayload p;
    p.ace_operation = Default;
    p.beats = 0;
    p.log2_beat_size = -1;
    p.grant_requested = 1;
    p.grant_option = option ? 1 : 0;
    const Tx_Result r = access(address, &p);
    // Accepts just one whole page behind a page-aligned pointer. The first comparison on
    // granted_low keeps its sum with 0xFFF from wrapping.
    if (!r.isOK() || !p.grant_requested || p.granted_read == nullptr || p.granted_low > ~uint64_t(0) - (kPage - 1) ||
        p.granted_high != p.granted_low + (kPage - 1) || (reinterpret_cast<uintptr_t>(p.granted_read) & (kPage - 1)) != 0)
        return false;

    // The page is cut to the region before low_ and high_ change, since limit() reads high_. A
    // region from 0x1800 granted 0x1000 to 0x1FFF serves 0x1800 to 0x1FFF, with buffer_ 0x800 into
    // the page.
    const uint64_t newLow = std::max(p.granted_low, low_);
    const uint64_t newHigh = std::min(p.granted_high, limit());
    releaseBuffer();
    // The grant's pointer addresses granted_low; the page is read, never
    // written, through it.
    buffer_ = const_cast<uint8_t*>(p.granted_read) + (newLow - p.granted_low);
    kind_ = GrantedPage;
    low_ = newLow;
    high_ = newHigh;
    refetch_ = 0;
    if (ws::isWriteSnooperEnabled()) {
        token_ = ws::snoopPage(p.granted_read);
        registered_ = true;
    } else {
        // With a stale guard the page serves one block, and the next call to block() asks for a
        // grant again.
        token_ = option ? ws::makeValidNullGuard(0) : ws::makeStaleNullGuard(0);
    }
    return true;
}

bool PrefetchRegion::fill(uint64_t address, uint64_t wanted, uint64_t& length) {
    uint64_t last = std::min(address | (kPage - 1), high_);
    // A wanted of 0 means up to the page end. At 0x1F80, wanted 0x40 gives last 0x1FBF, while
    // 0x200 stops at 0x1FFF.
    if (wanted != 0 && wanted - 1 < last - address) last = address + wanted - 1;
    if (buffer_ == nullptr || kind_ == GrantedPage) {
        releaseBuffer();
        low_ = std::max(address & kPageMask, low_);
        high_ = std::min(address | (kPage - 1), limit());
        last = std::min(last, high_);
        buffer_ = new uint8_t[kPage];
        kind_ = OwnCopy;
        token_ = ws::makeStaleNullGuard(0); // the copy serves one block only
    }
    TransactionPayload p;
    p.ace_operation = Default;
    p.log2_beat_size = 0;
    p.beats = static_cast<uint32_t>(last - address + 1);
    // The copy starts at address, not at low_, so block() hands out buffer_ without an offset.
    p.data = buffer_;
    const Tx_Result r = access(address, &p);
    length = last - address + 1;
    return r.isOK();
}

bool PrefetchRegion::block(uint64_t address, uint64_t wanted, const uint8_t*& data, uint64_t& length,
                           bool& fetched) {
    auto serveFromPage = [&] {
        // An empty or foreign range offers nothing, rather than a length
        // that wraps past the page.
        if (address < low_ || address > high_) {
            data = nullptr;
            length = 0;
        } else {
            data = buffer_ + (address - low_);
            length = high_ - address + 1;
        }
    };
    // Cheapest source first: the page already held, then a new grant, then a read into the copy.
    // The first leaves fetched as the caller set it.
    if (kind_ == GrantedPage && buffer_ != nullptr && !ws::guardChanged(token_)) {
        serveFromPage();
        return true;
    }
    if (tryGrant(address)) {
        fetched = true;
        serveFromPage();
        return true;
    }
    uint64_t filled = 0;
    if (fill(address, wanted, filled)) {
        fetched = true;
        data = buffer_;
        length = filled;
        return true;
    }
    data = nullptr;
    length = 0;
    return false;
}

// ---- generator ----

StreamingTransactionGeneratorImpl::StreamingTransactionGeneratorImpl(BusMaster* factory, ChannelBusMaster* channels)
    : StreamingTransactionGenerator(factory, channels) {}

StreamingTransactionGeneratorImpl::~StreamingTransactionGeneratorImpl() {
    factory_->forget(this);
    deleteRegions();
}

void StreamingTransactionGeneratorImpl::deleteRegions() {
    while (first_) {
        PrefetchRegion* r = first_;
        first_ = r->next;
        delete r;
    }
    current_ = nullptr;
    block_valid_ = 0;
}

void StreamingTransactionGeneratorImpl::setWindow(uint64_t base, uint64_t size) {
    // A window may end at the very last address: base 0xFFFFFFFFFFFFF000 with size 0x1000 passes,
    // one byte more wraps and counts as empty. Empty is stored as low 1, high 0.
    const bool wraps = size != 0 && size - 1 > ~base;
    const bool empty = size == 0 || wraps;
    if (empty ? windowEmpty() : (low_ == base && high_ == base + size - 1)) return;
    deleteRegions();
    if (empty) {
        low_ = 1;
        high_ = 0;
    } else {
        low_ = base;
        high_ = base + size - 1;
    }
}

void StreamingTransactionGeneratorImpl::setAttributes(const TransactionAttributes& attributes) {
    attributes_ = attributes;
    deleteRegions();
}

void StreamingTransactionGeneratorImpl::setPrefetchMode(bool noGrantOption) {
    prefetch_ = noGrantOption ? 0 : 1;
    // Held pages carry guards chosen under the old mode, so they go too.
    deleteRegions();
}

PrefetchRegion* StreamingTransactionGeneratorImpl::nextRegion(PrefetchRegion* region) {
    // Tested first so that high() + 1 cannot wrap.
    if (region->high() >= high_) return region->next; // reaches the window's end: nothing follows
    const uint64_t start = region->high() + 1;
    PrefetchRegion* next = region->next;
    if (next && next->low() == start) return next;
    // Between a region ending at 0x1FFF and one at 0x5000, the gap becomes 0x2000 to 0x4FFF.
    const uint64_t end = next ? next->low() - 1 : high_;
    auto* gap = new PrefetchRegion(this, start, end);
    gap->next = next;
    region->next = gap;
    return gap;
}

void StreamingTransactionGeneratorImpl::seek(uint64_t address) {
    if (windowEmpty() || address < low_ || address > high_) {
        current_ = nullptr;
        return;
    }
    // Reading on after the seek, even at the same address, then gets its bytes anew.
    if (current_ && block_valid_) current_->releaseBuffer();
    if (!first_) first_ = new PrefetchRegion(this, low_, high_);
    // The first region may have shrunk to a page above the window's start, so the part below it
    // needs a region again.
    if (address < first_->low()) {
        auto* below = new PrefetchRegion(this, low_, first_->low() - 1);
        below->next = first_;
        first_ = below;
    }
    address_ = address;
    block_valid_ = 0;
    PrefetchRegion* r = first_;
    while (r && address > r->high()) r = nextRegion(r);
    current_ = r && address >= r->low() ? r : nullptr;
}

// On entry *length is the most the caller wants, on return what it got. The next call may
// overwrite or delete the block, so its bytes must be used before that.
bool StreamingTransactionGeneratorImpl::nextBlock(const uint8_t** data, uint64_t* length) {
    if (!current_) {
        *data = nullptr;
        *length = 0;
        block_valid_ = 0;
        return false;
    }
    bool fetched = block_valid_ != 0;
    const uint8_t* block = nullptr;
    uint64_t offered = 0;
    // When this fails the position stays, and the next call tries the same address again.
    if (current_->block(address_, *length, block, offered, fetched)) {
        const uint64_t n = std::min(*length, offered);
        *data = block;
        *length = n;
        const uint64_t was = address_;
        address_ += n;
        // A block that ends at the last 64-bit address moves address_ to 0, which the comparisons
        // with the bounds alone could miss.
        const bool wrapped = address_ < was;
        if (wrapped || address_ > current_->high() || address_ > high_ || address_ < current_->low()) {
            current_ = wrapped || address_ > high_ ? nullptr : nextRegion(current_);
            block_valid_ = 0;
        } else if (fetched) {
            block_valid_ = 1;
        }
    } else {
        *data = nullptr;
        *length = 0;
    }
    return fetched;
}

} // namespace pv
