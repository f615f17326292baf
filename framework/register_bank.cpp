/*
 * Serves reads and writes by offset against a table of registers whose values live in one word
 * array. The constructor checks the table and builds the look-up data; an access then resolves its
 * offset to a register index and a bit shift, and busRead, peekValue or store applies the access
 * mode and the hooks. Bus accesses that reach a register are reported through announce, debug
 * reads are not. An index is the register's position in the table, also for hooks, so sorting is
 * done on separate index lists.
 */
#include "framework/register_bank.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestel {

std::string RegisterBankCore::hexText(uint32_t v) {
    // The longest text is "0x" with eight digits and the terminator, 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
    return text;
}

namespace {

// Word slots of the fast look-up; registers beyond it are found by search.
constexpr uint64_t kMaxSlots = 16384;
// The storage covers offset 0 to the last register; a register map is a few KiB.
constexpr uint64_t kMaxWindow = uint64_t(1) << 20;

bool validWidth(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8; }

// Each width is its own bit in the mask: 5 allows 1 and 4 bytes. The width is checked first
// because 3, for one, would match the bits of both 1 and 2.
bool sizeIn(uint8_t sizes, unsigned bytes) { return validWidth(bytes) && (sizes & bytes) != 0; }

} // namespace

RegisterBankCore::RegisterBankCore(std::vector<Info> infos, BankOptions options)
    : infos_(std::move(infos)), options_(options) {
    // A table is program data: a broken one is refused at once, naming the register.
    std::vector<std::size_t> order(infos_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (const Info& r : infos_) {
        if (r.bytes != 1 && r.bytes != 2 && r.bytes != 4)
            throw std::invalid_argument(std::string("register ") + r.name + ": width must be 8, 16 or 32 bits");
        if (r.offset % r.bytes != 0)
            throw std::invalid_argument(std::string("register ") + r.name + ": offset not aligned to its width");
        // In a 16-bit register a field at lsb 12 may be 4 bits wide, ending at 16; 5 bits would
        // end at 17 and be refused.
        for (const FieldDef& f : r.fields)
            if (f.width == 0 || unsigned{f.lsb} + f.width > 8u * r.bytes)
                throw std::invalid_argument(std::string("register ") + r.name + ": field " + f.name +
                                            " lies outside the register");
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return infos_[a].offset < infos_[b].offset; });
    // After sorting, comparing neighbours is enough. A 4-byte register at 0x10 ends at 0x14, so a
    // next one at 0x12 is refused and one at 0x14 is accepted.
    for (std::size_t k = 1; k < order.size(); ++k) {
        const Info& a = infos_[order[k - 1]];
        const Info& b = infos_[order[k]];
        if (uint64_t{a.offset} + a.bytes > b.offset)
            throw std::invalid_argument(std::string("registers ") + a.name + " and " + b.name + " overlap");
    }
    uint64_t words = 0;
    uint64_t end = 0;
    for (const Info& r : infos_) {
        // Only 32-bit registers get slots; narrower ones are left to the search in indexOf.
        if (r.bytes == 4) words = std::max<uint64_t>(words, r.offset / 4 + 1);
        end = std::max<uint64_t>(end, uint64_t{r.offset} + r.bytes);
    }
    if (end > kMaxWindow)
        throw std::invalid_argument("register window beyond 1 MiB: registers lie too far apart for one bank");
    // Rounds up to whole words: a last register ending at byte 6 needs 2 words.
    window_.assign((end + 3) / 4, 0);
    slots_.assign(std::min(words, kMaxSlots), -1);
    plain_.resize(infos_.size());
    for (std::size_t i = 0; i < infos_.size(); ++i) {
        const Info& r = infos_[i];
        if (r.bytes == 4 && r.offset / 4 < slots_.size()) slots_[r.offset / 4] = static_cast<int16_t>(i);
        // Plain means that a bus read just returns the stored value. WO is left out because it
        // reads as 0, RC because reading clears it. A write hook does not matter here.
        plain_[i] = !r.hasRead && !r.sideEffects && (r.access == RegAccess::RW || r.access == RegAccess::RO ||
                                                     r.access == RegAccess::W1C);
    }
    // Has to come after window_ is sized, since it stores into it.
    reset();
}

// Stores directly, past access modes, write masks and write hooks, so even read-only registers get
// their reset value.
void RegisterBankCore::reset() {
    for (const Info& r : infos_) storeValue(r, r.reset & widthMask(r.bytes));
}

std::vector<RegisterBankCore::Range> RegisterBankCore::plainRanges() const {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < infos_.size(); ++i)
        if (plain_[i]) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return infos_[a].offset < infos_[b].offset; });
    std::vector<Range> out;
    for (std::size_t i : order) {
        const uint64_t base = infos_[i].offset;
        const uint64_t top = base + infos_[i].bytes;
        // Touching registers merge, and top is exclusive: 4-byte registers at 0, 4 and 12 give the
        // ranges 0 to 8 and 12 to 16.
        if (!out.empty() && out.back().top == base)
            out.back().top = top;
        else
            out.push_back({base, top});
    }
    return out;
}

int RegisterBankCore::indexOf(uint64_t offset) const {
    // Any byte of a 32-bit register hits its slot: offset 10 gives slot 2, the register at 8. An
    // empty slot falls through to the search, which also finds narrow registers.
    if (offset < slots_.size() * 4 && slots_[offset >> 2] >= 0) return slots_[offset >> 2];
    for (std::size_t i = 0; i < infos_.size(); ++i)
        if (offset >= infos_[i].offset && offset < uint64_t{infos_[i].offset} + infos_[i].bytes)
            return static_cast<int>(i);
    return -1;
}

int RegisterBankCore::indexOf(const char* name) const {
    for (std::size_t i = 0; i < infos_.size(); ++i)
        if (std::strcmp(infos_[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// index and shift are set only on Ok. A byte at 0x13 in a 32-bit register at 0x10 gives shift 24.
// An 8-byte access never gets Ok, as registers are at most 4 bytes wide.
BankResult RegisterBankCore::locate(uint64_t offset, unsigned bytes, std::size_t& index, unsigned& shift) const {
    if (!validWidth(bytes) || offset % bytes != 0) return BankResult::Refused;
    const int i = indexOf(offset);
    if (i < 0) return BankResult::Unmapped;
    const Info& r = infos_[i];
    if (offset + bytes > uint64_t{r.offset} + r.bytes) return BankResult::Refused;  // wider than the register
    index = static_cast<std::size_t>(i);
    shift = static_cast<unsigned>(offset - r.offset) * 8;
    return BankResult::Ok;
}

uint32_t RegisterBankCore::busRead(std::size_t i) {
    const Info& r = infos_[i];
    const uint32_t stored = load(r);
    uint32_t v = r.access == RegAccess::WO ? 0 : stored;
    if (r.hasRead) v = readHook_(*this, i, stored);
    // Clearing comes after the hook, so a value the hook stores in this register is overwritten
    // with 0.
    if (r.access == RegAccess::RC) storeValue(r, 0);
    return v & widthMask(r.bytes);
}

// Reads without consequences for the bank's state: an RC register is not cleared, and a read hook
// marked as having side effects is passed over in favour of the stored value.
uint32_t RegisterBankCore::peekValue(std::size_t i) {
    const Info& r = infos_[i];
    const uint32_t stored = load(r);
    uint32_t v = r.access == RegAccess::WO ? 0 : stored;
    if (r.hasPeek) v = peekHook_(*this, i, stored);
    else if (r.hasRead && !r.sideEffects) v = readHook_(*this, i, stored);
    return v & widthMask(r.bytes);
}

int RegisterBankCore::startingAt(uint64_t offset) const {
    const int i = indexOf(offset);
    return i >= 0 && infos_[i].offset == offset ? i : -1;
}

template <bool Debug>
BankResult RegisterBankCore::readAs(uint64_t offset, unsigned bytes, uint64_t& data) {
    data = 0;
    if (!sizeIn(options_.readSizes, bytes)) return BankResult::Refused;
    std::size_t i;
    unsigned shift;
    BankResult result = BankResult::Ok;
    if (options_.anyAccess) {
        // The offset is rounded down to its word and a register must start exactly there: 0x12
        // looks for one at 0x10 and takes its value from bit 16 up.
        const int at = startingAt(offset & ~uint64_t{3});
        if (at < 0) result = BankResult::Unmapped;
        i = static_cast<std::size_t>(at);
        shift = bytes >= 4 ? 0 : static_cast<unsigned>(offset & 3) * 8;
    } else {
        result = locate(offset, bytes, i, shift);
        if (result == BankResult::Unmapped && bytes <= 4 && wordHook_ != nullptr) {
            uint32_t word = 0;
            // The hook answers for the whole word and the addressed bytes are cut out of it. If it
            // returns false, the access stays Unmapped.
            if (wordHook_(*this, offset & ~uint64_t{3}, false, word)) {
                data = (word >> ((offset & 3) * 8)) & widthMask(bytes);
                return BankResult::Ok;
            }
        }
    }
    if (result == BankResult::Unmapped && !Debug) announce(offset, false, 0, false);
    // When anyAccess finds nothing, i holds a converted -1, so this return must come before i is
    // used.
    if (result != BankResult::Ok) return result;
    const uint32_t v = Debug ? peekValue(i) : busRead(i);
    if (!Debug) announce(infos_[i].offset, false, v, true);
    data = (v >> shift) & widthMask(bytes);
    return BankResult::Ok;
}

BankResult RegisterBankCore::read(uint64_t offset, unsigned bytes, uint64_t& data) { return readAs<false>(offset, bytes, data); }
BankResult RegisterBankCore::debugRead(uint64_t offset, unsigned bytes, uint64_t& data) {
    return readAs<true>(offset, bytes, data);
}

void RegisterBankCore::store(std::size_t i, uint32_t v, uint32_t lanes) {
    const Info& r = infos_[i];
    const uint32_t previous = load(r);
    // Without keepBytes the unaddressed bytes arrive as 0 and are written as such. For an RW
    // register with a full write mask holding 0x11223344, byte 0xAA at offset 1 gives 0x1122AA44
    // with keepBytes and 0x0000AA00 without.
    if (r.keepBytes) v = (previous & ~lanes) | (v & lanes);
    uint32_t next = previous;
    switch (r.access) {
    case RegAccess::RO:
    // Leaves before the write hook; the bus write still reports Ok.
    case RegAccess::RC: return;
    case RegAccess::RW:
    case RegAccess::WO: next = (previous & ~r.writeMask) | (v & r.writeMask); break;
    // A full-width write of binary 0010 over 1011 leaves 1001, provided the mask covers that bit.
    case RegAccess::W1C: next = previous & ~(v & r.writeMask); break;
    }
    next &= widthMask(r.bytes);
    // Stored before the hook runs, so a hook that reads the register back sees the new value. The
    // hook also runs when the value is unchanged.
    storeValue(r, next);
    if (r.hasWrite) writeHook_(*this, i, next, previous);
}

BankResult RegisterBankCore::write(uint64_t offset, unsigned bytes, uint64_t data) {
    if (!sizeIn(options_.writeSizes, bytes)) return BankResult::Refused;
    std::size_t i;
    unsigned shift;
    if (options_.anyAccess) {
        const uint32_t lanes = widthMask(bytes);
        // Unlike a read in this mode, the offset is not rounded down: it must be a register's
        // first byte, and the data goes in from bit 0.
        const int at = startingAt(offset);
        announce(offset, true, static_cast<uint32_t>(data) & lanes, at >= 0);
        if (at < 0) return BankResult::Unmapped;
        store(static_cast<std::size_t>(at), static_cast<uint32_t>(data) & lanes, lanes);
        return BankResult::Ok;
    }
    if (options_.wordAlignedWrites && offset % 4 != 0) return BankResult::Refused;
    const BankResult result = locate(offset, bytes, i, shift);
    if (result == BankResult::Unmapped && bytes <= 4 && wordHook_ != nullptr) {
        // The data is moved to its place in the word: byte 0x5A at offset 0x103 reaches the hook
        // as 0x5A000000 for 0x100. The hook is not told the access width.
        uint32_t word = static_cast<uint32_t>(data << ((offset & 3) * 8));
        if (wordHook_(*this, offset & ~uint64_t{3}, true, word)) return BankResult::Ok;
    }
    if (result == BankResult::Unmapped) announce(offset, true, static_cast<uint32_t>(data), false);
    if (result != BankResult::Ok) return result;
    // Announced before store, so the report precedes whatever the write hook does.
    announce(offset, true, static_cast<uint32_t>(data), true);
    const uint32_t lanes = widthMask(bytes) << shift;
    store(i, static_cast<uint32_t>(data << shift) & lanes, lanes);
    return BankResult::Ok;
}

// Takes the same path as a full-width bus write, with access mode, write mask and hook, but
// without the size checks and without an announcement.
void RegisterBankCore::writeRegister(std::size_t i, uint32_t v) {
    const uint32_t lanes = widthMask(infos_[i].bytes);
    store(i, v & lanes, lanes);
}

} // namespace kestel
