/*
 * Implements a bus slave that answers accesses from 4 KiB pages, each made when it is first
 * needed. Interval maps hold the access mode and the storage supplied for address ranges, and the
 * pages carry out the accesses. doAccess answers discovery probes itself; otherwise it converts
 * the address to a local one, narrows the route to one page and lets that page serve the request.
 * Control calls update the slave's maps or settings first and then bring the existing pages into
 * line. Storage blocks belong to the slave and are freed after the pages.
 */
#include "bus/bus_slave.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "engine/component_with_scheduler_access.h"
#include "framework/value_conversion.h"


// ---- ports ----

VP_DEFINE_BEHAVIOUR_PORT(pv::Device, Device, PVDevice, "Veyra::pv.PVDevice")
VP_DEFINE_BEHAVIOUR_PORT(pv::BusSlaveControl, BusSlaveControl, PVBusSlaveControl, "")

namespace pv {

// ---- interval map ----

template <class V>
void IntervalMap<V>::assign(uint64_t base, uint64_t last, const V& value) {
    // A key marks where a value starts, and it holds up to the next key. With 0 everywhere,
    // assigning 5 to 0x1000..0x1FFF leaves 5 at key 0x1000 and 0 at key 0x2000. An inverted range
    // does nothing.
    if (last < base) return;
    const bool toTop = last == ~uint64_t(0);
    // Read before the erase, because the key that gives the value beyond last may lie inside the
    // range being replaced. At the top of the address space last + 1 would wrap to 0, so that case
    // is kept apart.
    const V after = toTop ? value : at(last + 1);
    map_.erase(map_.lower_bound(base), toTop ? map_.end() : map_.upper_bound(last));
    if (!toTop) {
        // If the range above already has the same value, a key between them would mark no change,
        // so it is removed and the two ranges merge.
        if (after == value)
            map_.erase(last + 1);
        else
            map_[last + 1] = after;
    }
    // A boundary only where the value changes.
    if (base == 0 || !(at(base - 1) == value))
        map_[base] = value;
}

// The template's body is in this source file, so each value type used elsewhere must be
// instantiated here.
template class IntervalMap<int32_t>;
template class IntervalMap<StorageRecord>;

// ---- environment ----

bool parseAlignmentMix(const char* text, AlignmentMix* mix, std::string* message) {
    // Null counts as empty text, which fails like any other item without a key and a number. On
    // failure mix is left untouched.
    const std::string value = text ? text : "";
    const std::string header = "Failed to parse environment variable PELORUN_BUS_SLAVE_UNALIGNED:-\n    " + value + "\n";
    bool haveHost = false;
    uint64_t host = 0, kib = 0;
    std::size_t start = 0;
    // Takes one "key=number" item per round, with blanks allowed around both parts. A trailing
    // comma leaves an empty last item and is refused; when a key is repeated, the last value wins.
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t eq = item.find('=');
        const std::string key = eq == std::string::npos ? std::string() : kestel::trimSpace(item.substr(0, eq));
        const std::string number = eq == std::string::npos ? std::string() : kestel::trimSpace(item.substr(eq + 1));
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = number.empty() ? 0 : std::strtoull(number.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the value, so the sign is refused by hand. The
        // end pointer rejects trailing characters and errno rejects overflow. Base 0 also admits
        // hexadecimal and octal numbers.
        const bool numberOk = !number.empty() && number[0] != '-' && errno == 0 && end && *end == '\0' &&
                              n <= 0xFFFFFFFFull;
        if (key.empty() || !numberOk || (key != "percent_aligned_host_page" && key != "percent_aligned_1KiB")) {
            if (message) *message = header;
            return false;
        }
        if (key == "percent_aligned_host_page") {
            host = n;
            haveHost = true;
        } else {
            kib = n;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Without a host-page share, that share takes what the other leaves: 1 KiB at 30 gives 70 and
    // a cumulative 100. With host page 60 alone, the cumulative value is 60 and the remaining 40
    // percent are unaligned.
    if (!haveHost) host = kib <= 100 ? 100 - kib : 0;
    mix->percent_host_page = static_cast<uint32_t>(host);
    mix->percent_cumulative = static_cast<uint32_t>(host + kib);
    if (message) {
        message->clear();
        // A sum over 100 is reported through the message only; the function still succeeds and the
        // caller goes on with the values.
        if (host + kib > 100)
            *message = header + "Total percentages add up to more than 100!\n    percent_aligned_host_page  = " +
                       std::to_string(host) + "\n    percent_aligned_1KiB       = " + std::to_string(kib) + "\n";
    }
    return true;
}

// ---- trace sources ----

void atomic_slave_access_trace_t::defineFields() {
    setNameIfEmpty("ATOMIC_SLAVE_ACCESS");
    setDescription("Information on the atomic operation at slave side.");
    declareField("MASTER", "ID of master which initiated the transaction", kestel::FIELD_UNSIGNED, 4);
    declareField("PADDR", "Physical address", kestel::FIELD_UNSIGNED, 8);
    declareField("NS", "Transaction is Non-Secure", kestel::FIELD_BOOL, 1);
    declareField("OPERATION",
                 TraceFieldDef("Type of atomic operation")
                     .addValueName(0, "ADD")
                     .addValueName(1, "CLR")
                     .addValueName(2, "EOR")
                     .addValueName(3, "SET")
                     .addValueName(4, "SMAX")
                     .addValueName(5, "SMIN")
                     .addValueName(6, "UMAX")
                     .addValueName(7, "UMIN")
                     .addValueName(8, "SWAP")
                     .addValueName(9, "CAS"),
                 kestel::FIELD_ENUM, 1);
    declareField("ACCESS_RESULT",
                 TraceFieldDef("Result of atomic access")
                     .addValueName(0, "SUCCESS")
                     .addValueName(1, "READ_FAIL")
                     .addValueName(2, "WRITE_FAIL"),
                 kestel::FIELD_ENUM, 4);
    declareField("OPERAND_VALUE", "Incoming operand value provided by core", kestel::FIELD_UNSIGNED, 0, 16);
    declareField("COMPARE_VALUE", "Value to be compared with memory by CAS", kestel::FIELD_UNSIGNED, 0, 16);
    declareField("LOAD_VALUE", "Value to be loaded from memory as a result of atomic operation",
                 kestel::FIELD_UNSIGNED, 0, 16);
    declareField("STORE_VALUE", "Value to be stored to memory as a result of atomic operation",
                 kestel::FIELD_UNSIGNED, 0, 16);
}

void uninitialized_data_read_trace_t::defineFields() {
    setNameIfEmpty("ArchMsg.Warning.uninitialized_data_read");
    // The placeholders refer to the fields declared below by name, so a renamed field must be
    // renamed in this text too.
    setDescription("Unwritten data read warning for ACCESSMODE_TRACKED_MEMORY.\nDISPLAY At %{PADDR:x}, %{WIDTH:d}bit "
                   "read contains uninitialized bytes in position %{MASK:x}");
    declareField("PADDR", "Physical address", kestel::FIELD_UNSIGNED, 8);
    declareField("WIDTH", "Bit width of access", kestel::FIELD_UNSIGNED, 1);
    declareField("MASK", "Set bits indicate uninitialized data", kestel::FIELD_UNSIGNED, 8);
}

void unmonitored_exclusive_access_trace_t::defineFields() {
    setNameIfEmpty("ArchMsg.Warning.unmonitored_exclusive_access");
    setDescription("Exclusive access to address not covered by an exclusive monitor.\nDISPLAY Exclusive "
                   "%{NS:(|non-}secure %{DIRECTION:(write to|read from)} physical address %{PADDR:x} not covered "
                   "by an exclusive monitor");
    declareField("PADDR", "Physical address", kestel::FIELD_UNSIGNED, 8);
    declareField("NS", "Transaction is Non-Secure", kestel::FIELD_BOOL, 1);
    // Value 0 is write and 1 is read, the same order in which the display text lists its two
    // alternatives.
    declareField("DIRECTION",
                 TraceFieldDef("Access direction (read/write)").addValueName(0, "write").addValueName(1, "read"),
                 kestel::FIELD_ENUM, 4);
}

// ---- the slave ----

BusSlave::BusSlave(const std::string& name, kestel::SimulationContext* context, uint64_t size, int32_t maxWidthCode)
    : kestel::Component(name, context),
      size_(size),
      max_width_(maxWidthCode),
      split_code_(maxWidthCode >= 0 && maxWidthCode <= 4 ? maxWidthCode : 12),
      legacy_(&pvbus_s_, name, this) {
    // A slave built without a simulation context has no trace_ and registers no sources.
    if (context) {
        trace_ = std::make_unique<kestel::ComponentTrace>(nullptr);
        trace_->registerSource(&atomic_trace);
        trace_->registerSource(&uninitialized_trace);
        trace_->registerSource(&unmonitored_exclusive_trace);
    }
    if (const char* env = std::getenv("PELORUN_BUS_SLAVE_UNALIGNED")) {
        std::string message;
        if (!parseAlignmentMix(env, &mix_, &message)) {
            // A mistyped value is the user's error, not the program's: no core dump.
            std::fputs(message.c_str(), stderr);
            std::fflush(stderr);
            std::exit(1);
        }
        if (!message.empty()) std::fputs(message.c_str(), stderr);
        const uint32_t kib = mix_.percent_cumulative - mix_.percent_host_page;
        // The share is clamped at zero because the unsigned subtraction would wrap when the total
        // exceeds 100.
        const uint32_t rest = mix_.percent_cumulative <= 100 ? 100 - mix_.percent_cumulative : 0;
        std::printf("PELORUN_BUS_SLAVE_UNALIGNED:-\n    percent_aligned_host_page  = %u\n    percent_aligned_1KiB "
                    "      = %u\n    percent_unaligned_1KiB     = %u\n",
                    mix_.percent_host_page, kib, rest);
        std::fflush(stdout);
    }

    // The two access behaviours go straight to the slave, while the older transaction calls pass
    // through the legacy adapter.
    pvbus_s_.doReadAccess.bindMember<&BusSlave::doReadAccess>(this);
    pvbus_s_.doWriteAccess.bindMember<&BusSlave::doWriteAccess>(this);
    pvbus_s_.read.bindMember<&LegacySlaveAdapter::read>(&legacy_);
    pvbus_s_.write.bindMember<&LegacySlaveAdapter::write>(&legacy_);
    pvbus_s_.debugRead.bindMember<&LegacySlaveAdapter::debugRead>(&legacy_);
    pvbus_s_.debugWrite.bindMember<&LegacySlaveAdapter::debugWrite>(&legacy_);
    device_.revokePrefetch.bindMember<&BusSlave::revokePrefetch>(this);
    reset_.setValue.bindMember<&BusSlave::onReset>(this);
    control_.setFillPattern.bindMember<&BusSlave::setFillPattern>(this);
    control_.setAccess.bindMember<&BusSlave::setAccess>(this);
    control_.getReadStorage.bindMember<&BusSlave::getReadStorage>(this);
    control_.getWriteStorage.bindMember<&BusSlave::getWriteStorage>(this);
    control_.getRegionIterHandle.bindMember<&BusSlave::getRegionIterHandle>(this);
    control_.getNextRegionInfo.bindMember<&BusSlave::getNextRegionInfo>(this);
    control_.closeRegionIterHandle.bindMember<&BusSlave::closeRegionIterHandle>(this);
    control_.provideReadStorage.bindMember<&BusSlave::provideReadStorage>(this);
    control_.provideReadStorageEx.bindMember<&BusSlave::provideReadStorageEx>(this);
    control_.provideWriteStorage.bindMember<&BusSlave::provideWriteStorage>(this);
    control_.provideWriteStorageEx.bindMember<&BusSlave::provideWriteStorageEx>(this);
    control_.provideReadWriteStorage.bindMember<&BusSlave::provideReadWriteStorage>(this);
    control_.provideReadWriteStorageEx.bindMember<&BusSlave::provideReadWriteStorageEx>(this);
    control_.configure.bindMember<&BusSlave::configure>(this);
    control_.reset.bindMember<&BusSlave::reset>(this);

    refreshFastPath();
    // Allocates the fill page, so it must come after the alignment mix has been read:
    // allocateStorage uses that mix.
    setFillPattern(0, 0);
    publishPeerPort("pvbus_s", &pvbus_s_);
    publishPeerPort("device", &device_);
    publishPeerPort("control", &control_);
    publishPeerPort("reset", &reset_);
}

BusSlave::~BusSlave() {
    // Pages first: their handlers invalidate the routes that still lead here.
    pages_.clear();
    // These are the addresses that posix_memalign returned, not the possibly offset storage inside
    // them; only the former may be passed to free.
    for (void* b : blocks_) std::free(b);
}

// Advances a 48-bit linear congruential state twice per draw. Bits 17 to 47 of the first state
// form the low 31 bits, and bit 31 of the second becomes the top bit. The sequence depends only on
// the starting state.
uint32_t BusSlave::drawRandom() {
    auto step = [this] { lcg_ = (lcg_ * 0x5DEECE66Dull + 11) & ((uint64_t(1) << 48) - 1); };
    step();
    const uint32_t low = static_cast<uint32_t>((lcg_ >> 17) & 0x7FFFFFFFu);
    step();
    return low | (static_cast<uint32_t>((lcg_ >> 31) & 1u) << 31);
}

// Returns 4096 zeroed bytes whose alignment follows the configured mix. With a host share of 60
// and a cumulative 90, draws 0 to 59 give a page-aligned block, 60 to 89 a 1 KiB step and 90 to 99
// any byte offset. At a host share of 100 or more nothing is drawn.
uint8_t* BusSlave::allocateStorage() {
    void* block = nullptr;
    uint8_t* storage = nullptr;
    const uint32_t r = mix_.percent_host_page >= 100 ? 0 : drawRandom() % 100;
    if (r < mix_.percent_host_page) {
        if (posix_memalign(&block, 4096, 4096) != 0) throw std::bad_alloc();
        storage = static_cast<uint8_t*>(block);
    } else {
        // A block of two pages holds the storage at a 1 KiB step or any byte offset.
        if (posix_memalign(&block, 4096, 8192) != 0) throw std::bad_alloc();
        const uint32_t s = drawRandom();
        // The step is 1024, 2048 or 3072, never 0, so this share is never page-aligned. The
        // largest byte offset is 4095, and 4095 + 4096 still fits in the 8192 bytes.
        storage = static_cast<uint8_t*>(block) + (r < mix_.percent_cumulative ? 1024 * (s % 3 + 1) : s % 4096);
    }
    blocks_.push_back(block);
    std::memset(storage, 0, 4096);
    return storage;
}

// Looks up without creating: null means that the page has not been needed yet. pageFor is the
// variant that makes it.
MemoryPage* BusSlave::findPage(uint64_t local) const {
    auto it = pages_.find(local & ~uint64_t(0xFFF));
    return it == pages_.end() ? nullptr : it->second.get();
}

MemoryPage& BusSlave::pageFor(uint64_t local) {
    const uint64_t base = local & ~uint64_t(0xFFF);
    auto it = pages_.find(base);
    if (it != pages_.end()) return *it->second;
    return *pages_.emplace(base, std::make_unique<MemoryPage>(this, base)).first->second;
}

// The start is rounded down so that a page covered only in part is included, while top is
// exclusive. Passing the highest address as top still reaches the last page, whose base lies below
// it.
template <class F>
void BusSlave::forPagesIn(uint64_t base, uint64_t top, F f) {
    for (auto it = pages_.lower_bound(base & ~uint64_t(0xFFF)); it != pages_.end() && it->first < top; ++it)
        f(*it->second);
}

template <class A>
Tx_Result BusSlave::doAccess(DownstreamRequest<A>* r) {
    // A probe must be answered before anything else, so that discovery creates no page and narrows
    // no route.
    if (node_.probeCheck()) {
        node_.size = size_;
        node_.setName(getHierarchicalName(), false);
        return Tx_Result(tx::Success);
    }
    const uint64_t a = r->address;
    const uint64_t local = localAddress(a);
    const uint64_t pageLocal = local & ~uint64_t(0xFFF);
    // The route covers the addresses that this page answers linearly: at most
    // the page, and never past the slave's end where addresses wrap.
    uint64_t length = 0x1000;
    // With a size of 0x1800, an access at local 0x1404 lies in the page at 0x1000, and length
    // shrinks to 0x800. The route then covers 0x1000 to 0x17FF. A size of 0 means no such limit.
    if (size_ && size_ - pageLocal < length) length = size_ - pageLocal;
    const uint64_t inLow = a - (local & 0xFFF);
    // Both ends of the route are inclusive, hence length - 1; the minimum keeps inLow + span from
    // wrapping past the highest address.
    const uint64_t span = std::min<uint64_t>(length - 1, ~uint64_t(0) - inLow);
    r->channel->narrow(inLow, inLow + span, pageLocal, pageLocal + span);
    r->address = local;
    MemoryPage& page = pageFor(local);
    if constexpr (std::is_same_v<A, AccessRead>) {
        page.readHandler().serveChannel(r->channel);
    } else {
        page.writeHandler().serveChannel(r->channel);
    }
    return page.serve(r, r->channel->attributes().isDebug());
}

void BusSlave::setFillPattern(uint32_t fill1, uint32_t fill2) {
    // Allocated once and then rewritten in place, so sub-pages that share the fill page see a new
    // pattern without being touched.
    if (!fill_) fill_ = allocateStorage();
    for (int i = 0; i < 512; ++i) {
        // The 512 rounds of 8 bytes fill the page with the two words in turn. memcpy is needed
        // because the fill page itself may start at any byte offset.
        std::memcpy(fill_ + 8 * i, &fill1, 4);
        std::memcpy(fill_ + 8 * i + 4, &fill2, 4);
    }
}

// top is exclusive, except that the highest address means up to and including the last byte. So
// 0x1000 and 0x3000 give a last address of 0x2FFF. Empty ranges and unknown types change nothing.
void BusSlave::setAccess(uint64_t base, uint64_t top, int32_t type, int32_t mode) {
    const bool toEnd = top == ~uint64_t(0);
    if (!toEnd && top <= base) return;
    const uint64_t last = toEnd ? top : top - 1;
    const bool reads = type == ACCESSTYPE_READ || type == ACCESSTYPE_RW;
    const bool writes = type == ACCESSTYPE_WRITE || type == ACCESSTYPE_RW;
    if (!reads && !writes) return;
    // The maps change first: the apply calls below receive no mode, so the pages depend on the
    // slave already holding the new one. Pointers handed out for the range are revoked after that.
    if (reads) read_modes_.assign(base, last, mode);
    if (writes) write_modes_.assign(base, last, mode);
    forPagesIn(base, toEnd ? ~uint64_t(0) : top, [&](MemoryPage& page) {
        if (reads) {
            page.applyReadModes();
            page.revokeRead(base, last);
        }
        if (writes) {
            page.applyWriteModes();
            page.revokeWrite(base, last);
        }
    });
}

void BusSlave::provide(uint64_t base, uint64_t top, int32_t kind, const uint8_t* p, double readLatency,
                       double writeLatency) {
    const bool toEnd = top == ~uint64_t(0);
    if (!toEnd && top <= base) return;
    const uint64_t last = toEnd ? top : top - 1;
    StorageRecord rec;
    rec.kind = p ? kind : 0;
    // Storing the distance between host and local address lets one record describe the whole
    // range. With p at 0x7000 and base 0x2000 the offset is 0x5000, so local 0x2010 is found at
    // 0x7010. A null pointer makes the range kind 0, without supplied storage.
    rec.host_offset = p ? reinterpret_cast<uint64_t>(p) - base : 0;
    rec.read_latency = kestel::secondsToTicks(readLatency, simulationContext());
    rec.write_latency = kestel::secondsToTicks(writeLatency, simulationContext());
    // One range with a latency switches the fast path off for the whole slave, not just for that
    // range.
    if (rec.read_latency || rec.write_latency) {
        has_latency_ = true;
        refreshFastPath();
    }
    storage_.assign(base, last, rec);
    forPagesIn(base, toEnd ? ~uint64_t(0) : top, [](MemoryPage& page) { page.applyStorage(false); });
}

// Kind 1 stands for reads, 2 for writes and 3 for both; the latency of the direction not provided
// is passed as 0.
void BusSlave::provideReadStorageEx(uint64_t base, uint64_t top, const uint8_t* p, double latency) {
    provide(base, top, 1, p, latency, 0);
}
void BusSlave::provideWriteStorageEx(uint64_t base, uint64_t top, uint8_t* p, double latency) {
    provide(base, top, 2, p, 0, latency);
}
void BusSlave::provideReadWriteStorageEx(uint64_t base, uint64_t top, uint8_t* p, double readLatency,
                                         double writeLatency) {
    provide(base, top, 3, p, readLatency, writeLatency);
}

const uint8_t* BusSlave::getReadStorage(uint64_t address, uint64_t* limit) {
    const uint64_t local = localAddress(address);
    uint64_t end = 0;
    const uint8_t* p = pageFor(local).readPointer(local, &end);
    // The page reports its end as a local address, and the distance is added to the caller's own
    // address. For address 0x5010, local 0x1010 and end 0x2000 the limit is 0x6000. Asking creates
    // the page if it is not there yet.
    if (limit) *limit = address + (end - local);
    return p;
}

uint8_t* BusSlave::getWriteStorage(uint64_t address, uint64_t* limit) {
    const uint64_t local = localAddress(address);
    uint64_t end = 0;
    uint8_t* p = pageFor(local).writePointer(local, &end);
    if (limit) *limit = address + (end - local);
    return p;
}

// Takes a snapshot of the regions, so later changes to the pages do not alter a listing in
// progress. Entries without a read pointer are left out.
uint32_t BusSlave::getRegionIterHandle() {
    const uint32_t handle = next_handle_++;
    std::vector<PVBusSlaveRegionInfo>& list = handles_[handle];
    // Listing reads no storage into being: sub-pages that still share the
    // fill pattern are listed with it and cost nothing until written.
    for (auto& [base, page] : pages_) {
        (void)base;
        const uint64_t sub = page->subPageSize();
        for (uint32_t i = 0; i < page->entryCount(); ++i) {
            if (!page->entry(i).read) continue;
            // Entry i starts i sub-pages into its page: with a shift of 10, entry 2 starts at
            // offset 0x800. The end stored with it is exclusive.
            const uint64_t start = page->base() + (uint64_t(i) << page->shift());
            list.push_back({start, start + sub});
        }
    }
    return handle;
}

// Regions come from the back of the list, so the highest addresses are first. The call that finds
// the list empty also drops the handle; a caller that stops earlier has to close it. A null info
// still uses up a region.
bool BusSlave::getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return false;
    if (it->second.empty()) {
        handles_.erase(it);
        return false;
    }
    if (info) *info = it->second.back();
    it->second.pop_back();
    return true;
}

void BusSlave::closeRegionIterHandle(uint32_t handle) { handles_.erase(handle); }

void BusSlave::configure(const slave_config_t* config) {
    if (!config) return;
    // Compared before config_ is overwritten, since only the change from off to on requires the
    // revocation.
    const bool trackingStarts = !config_.tracking && config->tracking;
    config_ = *config;
    refreshFastPath();
    // Direct pointers would bypass the tracking of never-written bytes.
    if (trackingStarts) revokePrefetch(nullptr, {0, ~uint64_t(0)});
}

void BusSlave::refreshFastPath() {
    const bool plainServed = (config_.served_classes >> accessClassIndex(Default, 0)) & 1;
    // The limit is a width code: 3 stands for 8 bytes and -1 turns the fast path off. A slave with
    // split code 4 or 12 gets 3, one with code 2 keeps 2. Whoever changes the configuration or
    // has_latency_ must call this again, so that existing pages follow.
    fast_limit_ = (plainServed && !config_.tracking && !has_latency_) ? std::min(split_code_, 3) : -1;
    for (auto& [base, page] : pages_) {
        (void)base;
        page->setFastWidthLimit(fast_limit_);
    }
}

void BusSlave::reset() {
    for (auto& [base, page] : pages_) {
        (void)base;
        page->slaveReset();
    }
}

// With a page as target, only the given range is revoked there. With null, every page is revoked
// in full and the range is ignored, which is what configure relies on.
void BusSlave::revokePrefetch(RevokeTransaction* t, kestel::range_t<uint64_t> range) {
    // Only pages are revocation targets.
    if (auto* page = static_cast<MemoryPage*>(t)) {
        page->revokeRead(range.low, range.high);
        page->revokeWrite(range.low, range.high);
        return;
    }
    for (auto& [base, p] : pages_) {
        p->revokeRead(base, base + 0xFFF);
        p->revokeWrite(base, base + 0xFFF);
    }
}

// The code is the base-two logarithm of the width, so 8 bytes give 3. Any other width gives 255,
// which lies outside 0 to 4 and makes the constructor choose split code 12, a full 4096-byte page.
int32_t BusSlaveFactory::widthCode(uint64_t bytes) {
    switch (bytes) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 255;
    }
}

std::unique_ptr<BusSlave> BusSlaveFactory::instantiate(const std::string& name, kestel::SimulationContext* context,
                                                       const kestel::Params& params) {
    // These values stand unless getU64 overwrites them: no size limit and accesses of up to 8
    // bytes.
    uint64_t size = 0, width = 8;
    params.getU64("size", size);
    params.getU64("max_access_width", width);
    return std::make_unique<BusSlave>(name, context, size, widthCode(width));
}

} // namespace pv
