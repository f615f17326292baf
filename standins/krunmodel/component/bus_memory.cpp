#include "standins/krunmodel/component/bus_memory.h"

#include "standins/krunmodel/component/plugin_host.h"

#include <algorithm>
#include <cstring>

namespace krunmodel {

namespace {

constexpr uint64_t kPage = 0x1000;

int32_t log2Of(unsigned size) { return size == 4 ? 2 : size == 2 ? 1 : 0; }

} // namespace

BusMemory::~BusMemory() { detach(); }

void BusMemory::detach() {
    if (probe_ != nullptr) probe_->setBusMasterObserver(nullptr);
    probe_ = nullptr;
    for (Lane* lane : {&fetch_, &data_, &exclusive_, &debug_}) *lane = Lane{};
    for (Grant& g : grants_) g = Grant{};
    for (Refusal& r : refusals_) r = Refusal{};
    channels_ = nullptr;
}

void BusMemory::attach(pv::BusMaster& master, krun::Hart* hart, uint32_t masterId) {
    hart_ = hart;
    masterId_ = masterId;
    for (Lane* lane : {&fetch_, &data_, &exclusive_, &debug_})
        lane->generator = static_cast<pv::TransactionGeneratorImpl*>(master.createTransactionGenerator());
    probe_ = master.createRandomContextTransactionGenerator();
    channels_ = &master.channelBusMaster();
    probe_->setBusMasterObserver(this);
}

pv::TransactionAttributes BusMemory::attributesOf(const krun::Attributes& a) const {
    pv::TransactionAttributes t;
    t.flags = (a.privileged ? pv::attr::Privileged : 0u) | (a.instruction ? pv::attr::InstructionFetch : 0u) |
              (a.exclusive ? pv::attr::Exclusive : 0u) | (a.nonSecure ? pv::attr::NonSecure : 0u);
    t.master_id = masterId_;
    return t;
}

krun::BusResult BusMemory::read(Lane& lane, uint32_t address, unsigned size, uint32_t& value,
                                const krun::Attributes& a) {
    uint8_t buffer[8] = {};
    if (!lane.with(attributesOf(a)).read(address, log2Of(size), buffer, false, nullptr)) return krun::BusResult::Abort;
    // Loads of a constant width: no call of the library copy for a few bytes.
    if (size == 4) {
        std::memcpy(&value, buffer, 4);
    } else if (size == 2) {
        uint16_t half;
        std::memcpy(&half, buffer, 2);
        value = half;
    } else {
        value = 0;
        std::memcpy(&value, buffer, size);
    }
    return krun::BusResult::Ok;
}

krun::BusResult BusMemory::write(Lane& lane, uint32_t address, unsigned size, uint32_t value,
                                 const krun::Attributes& a) {
    uint8_t buffer[8] = {};
    std::memcpy(buffer, &value, size);
    if (!lane.with(attributesOf(a)).write(address, log2Of(size), buffer, false, nullptr)) return krun::BusResult::Abort;
    return krun::BusResult::Ok;
}

krun::BusResult BusMemory::fetch(uint32_t address, unsigned size, uint32_t& value, const krun::Attributes& a) {
    // A 4-byte fetch at a 2-byte boundary is two halves: the bus serves aligned beats.
    if (size == 4 && (address & 2) != 0) {
        uint32_t low = 0, high = 0;
        if (read(fetch_, address, 2, low, a) != krun::BusResult::Ok ||
            read(fetch_, address + 2, 2, high, a) != krun::BusResult::Ok)
            return krun::BusResult::Abort;
        value = low | high << 16;
        return krun::BusResult::Ok;
    }
    return read(fetch_, address, size, value, a);
}

void BusMemory::observe(uint32_t address, unsigned size, bool write, const krun::Attributes& a) {
    const uint64_t attribute = (a.privileged ? 1u : 0u) | (a.nonSecure ? 2u : 0u) | (a.exclusive ? 4u : 0u);
    observer_->dataAccess(address, size, write, attribute);
}

krun::BusResult BusMemory::load(uint32_t address, unsigned size, uint32_t& value, const krun::Attributes& a) {
    if (observer_ != nullptr) observe(address, size, false, a);
    return read(data_, address, size, value, a);
}

krun::BusResult BusMemory::store(uint32_t address, unsigned size, uint32_t value, const krun::Attributes& a) {
    if (observer_ != nullptr) observe(address, size, true, a);
    return write(data_, address, size, value, a);
}

krun::BusResult BusMemory::loadExclusive(uint32_t address, uint32_t& value, const krun::Attributes& a) {
    if (observer_ != nullptr) observe(address, 4, false, a);
    if (read(exclusive_, address, 4, value, a) != krun::BusResult::Ok) return krun::BusResult::Abort;
    return krun::BusResult::ExclusiveOk;
}

// The hart asks only while it holds the reservation; the bus's exclusive monitor decides.
krun::BusResult BusMemory::storeExclusive(uint32_t address, uint32_t value, const krun::Attributes& a) {
    if (observer_ != nullptr) observe(address, 4, true, a);
    uint8_t buffer[8] = {};
    std::memcpy(buffer, &value, 4);
    pv::TransactionGeneratorImpl& g = exclusive_.with(attributesOf(a));
    if (g.write(address, 2, buffer, false, nullptr)) return krun::BusResult::ExclusiveOk;
    // A monitor that refused the store answers ExclusiveFailed: not stored, no fault.
    return g.lastResult().code == pv::tx::ExclusiveFailed ? krun::BusResult::Ok : krun::BusResult::Abort;
}

krun::BusResult BusMemory::atomic(uint32_t address, krun::AmoOp op, uint32_t operand, uint32_t& old,
                                  const krun::Attributes& a) {
    // One access to the observer: the store below reports it.
    if (read(data_, address, 4, old, a) != krun::BusResult::Ok) return krun::BusResult::Abort;
    return store(address, 4, krun::amoApply(op, old, operand), a);
}

bool BusMemory::peekCode(uint32_t address, uint32_t& word, bool& compressed) {
    word = 0;
    const krun::Attributes fetch{true, true, false, false};
    krun::DirectRegion r;
    uint16_t low = 0, high = 0;
    auto inRegion = [&](uint32_t a) { return r.readable && a >= r.base && uint64_t(a) + 2 <= r.base + r.size; };
    const bool direct = this->direct(address, fetch, r) && inRegion(address);
    if (direct)
        std::memcpy(&low, r.host + (address - r.base), 2);
    else if (!debugRead(address, reinterpret_cast<uint8_t*>(&low), 2))
        return false;
    compressed = (low & 3) != 3;
    word = low;
    if (compressed) return true;
    if (direct && inRegion(address + 2))
        std::memcpy(&high, r.host + (address + 2 - r.base), 2);
    else if (!debugRead(address + 2, reinterpret_cast<uint8_t*>(&high), 2))
        return false;
    word |= uint32_t(high) << 16;
    return true;
}

bool BusMemory::direct(uint32_t address, const krun::Attributes& a, krun::DirectRegion& region) {
    if (probe_ == nullptr || (observer_ != nullptr && !a.instruction)) return false;
    // The hart asks again whenever it has let a region go; what the bus granted stands until
    // the bus revokes it, so it is answered from here.
    const uint32_t page = address >> 12;
    const uint8_t key = keyOf(a);
    Grant& cached = grants_[page % kGrants];
    if (cached.page == page && cached.key == key) {
        region = cached.region;
        return true;
    }
    // A refusal stands as a grant does: the same answer until the bus revokes the range.
    const Refusal& refused = refusals_[page % kRefusals];
    if (refused.key == key && refused.page == page && refused.low <= address && address <= refused.high)
        return false;
    if (!probeDirect(address, a, region)) {
        rememberRefusal(address, a);
        return false;
    }
    cached = {page, key, region};
    return true;
}

// Only a refusal on a route that the master keeps is remembered: that route's invalidation is
// what tells this memory the answer may change. An answer given without a kept route (one a
// decider would not let be cached) is asked again next time.
void BusMemory::rememberRefusal(uint32_t address, const krun::Attributes& a) {
    if (channels_ == nullptr) return;
    const pv::Channel<pv::AccessRead>* route = channels_->readSet().mapFor(attributesOf(a)).find(address);
    if (route == nullptr) return;
    const uint64_t pageLow = address & ~(kPage - 1);
    const uint32_t page = address >> 12;
    refusals_[page % kRefusals] = {page, keyOf(a), uint32_t(std::max<uint64_t>(route->low(), pageLow)),
                                   uint32_t(std::min<uint64_t>(route->high(), pageLow + kPage - 1))};
}

bool BusMemory::probeDirect(uint32_t address, const krun::Attributes& a, krun::DirectRegion& region) {
    const pv::TransactionAttributes attributes = attributesOf(a);
    pv::MemoryRegionGrant readGrant;
    if (!probe_->probe(false, attributes, nullptr, address, &readGrant) || !readGrant.valid()) return false;
    // Whole pages inside the grant only, and within the 32-bit address space.
    const uint64_t low = (readGrant.low + kPage - 1) & ~(kPage - 1);
    const uint64_t end = std::min<uint64_t>((readGrant.high + 1) & ~(kPage - 1), uint64_t(1) << 32);
    if (readGrant.high == ~uint64_t(0)) return false;
    if (!(low <= address && address < end)) return false;
    region.host = readGrant.pointer + (low - readGrant.low);
    region.base = static_cast<uint32_t>(low);
    region.size = end - low;
    region.readable = true;
    region.writable = false;
    if (!a.instruction) {
        // Writes may take another route (a monitor watching stores): only a write grant of
        // the same storage makes the region writable.
        pv::MemoryRegionGrant writeGrant;
        if (probe_->probe(true, attributes, nullptr, address, &writeGrant) && writeGrant.valid() &&
            writeGrant.low == readGrant.low && writeGrant.high == readGrant.high &&
            writeGrant.pointer == readGrant.pointer)
            region.writable = true;
    }
    return true;
}

// Debug accesses in aligned words where they fit, bytes elsewhere: slaves serve aligned beats,
// and a device's registers see exactly these. Where the debug generator keeps the address's
// route and the bus says it ends at plain memory, the rest of that memory's sub-page is copied
// at once; an address whose route is not kept yet takes one word the whole way, which keeps it.
template <class FromMemory, class Access>
static bool debugAccess(uint64_t address, uint32_t size, FromMemory fromMemory, Access access) {
    for (uint32_t i = 0; i < size;) {
        if (const uint32_t n = fromMemory(address + i, size - i, i)) {
            i += n;
            continue;
        }
        const bool word = ((address + i) & 3) == 0 && size - i >= 4;
        if (!access(address + i, word ? 2 : 0, i)) return false;
        i += word ? 4 : 1;
    }
    return true;
}

bool BusMemory::debugRead(uint64_t address, uint8_t* data, uint32_t size) {
    if (debug_.generator == nullptr) return false;
    pv::TransactionGeneratorImpl& g = debug_.with(attributesOf({}));
    return debugAccess(
        address, size, [&](uint64_t a, uint32_t n, uint32_t i) { return g.debugReadFromMemory(a, data + i, n); },
        [&](uint64_t a, int32_t log2, uint32_t i) { return g.read(a, log2, data + i, true, nullptr); });
}

bool BusMemory::debugWrite(uint64_t address, const uint8_t* data, uint32_t size) {
    if (debug_.generator == nullptr) return false;
    pv::TransactionGeneratorImpl& g = debug_.with(attributesOf({}));
    return debugAccess(
        address, size, [&](uint64_t a, uint32_t n, uint32_t i) { return g.debugWriteToMemory(a, data + i, n); },
        [&](uint64_t a, int32_t log2, uint32_t i) { return g.write(a, log2, data + i, true, nullptr); });
}

void BusMemory::revoke(uint64_t low, uint64_t high) {
    // A change the bus could not name a range for may have moved any route.
    for (Refusal& r : refusals_)
        if (r.key != 0 && (high < low || (r.low <= high && r.high >= low))) r = Refusal{};
    if (high < low || low > 0xFFFFFFFFull) return;
    const uint64_t last = std::min<uint64_t>(high, 0xFFFFFFFFull);
    for (Grant& g : grants_)
        if (g.key != 0 && g.region.base <= last && g.region.base + g.region.size - 1 >= low) g = Grant{};
    if (hart_ == nullptr) return;
    hart_->revokeDirect(static_cast<uint32_t>(low), last - low + 1);
}

} // namespace krunmodel
