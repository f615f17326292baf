/*
 * Decides whether an access may reach gated memory, once for a whole route or again on each
 * access. The setters fix alias size, block size, range and bitmap; regionTest turns an address
 * into a gate bit, and the derived gate's isViolation and isAllowed judge it. routeCheck answers a
 * remap request, and on a page with mixed bits it attaches an intermediary whose handlers bring
 * later transactions to check. Set the alias and block size before sizeBitmap, which computes its
 * length from both.
 */
#include "bus/mem_gating.h"

#include <algorithm>
#include <cstring>

MemGating::MemGating() = default;
MemGating::~MemGating() = default;

bool MemGating::setAliasSize(uint32_t size) {
    if (size == 0) return false;
    alias_size_ = size;
    return true;
}

bool MemGating::setBlockSize(uint32_t bytes) {
    // The upper bound keeps 32 * bytes within 32 bits: the largest size accepted, 0x7FFFFFF, gives
    // 0xFFFFFFE0 bytes per word.
    if (bytes == 0 || bytes > 0xFFFFFFFFu / 32) return false;
    block_size_ = bytes;
    bytes_per_word_ = 32u * bytes;
    return true;
}

void MemGating::setRangeCheck(bool enabled, uint32_t base, uint32_t limit) {
    range_enabled_ = enabled;
    range_base_ = base;
    range_limit_ = limit;
}

// Both divisions round up: a 0x10000 alias with 0x1000 blocks gives 16 blocks and one word. An
// alias size of zero covers 4 GiB. Words already present keep their value.
void MemGating::sizeBitmap(uint32_t fill) {
    const uint64_t span = alias_size_ ? alias_size_ : (uint64_t(1) << 32);
    const uint64_t blocks = (span + block_size_ - 1) / block_size_;
    bitmap_.resize(static_cast<std::size_t>((blocks + 31) / 32), fill);
}

bool MemGating::blockBit(uint64_t block) const {
    const uint64_t word = block / 32;
    if (word >= bitmap_.size()) return false;
    return (bitmap_[static_cast<std::size_t>(word)] >> (block % 32)) & 1u;
}

// With both checks on, an address must lie in the range, limit included, and have its bitmap bit
// set. With neither, the answer is false.
bool MemGating::regionTest(uint64_t address) const {
    const uint64_t a = reduce(address);
    if (range_enabled_ && (a < range_base_ || a > range_limit_)) return false;
    if (bitmap_enabled_) return blockBit(a / block_size_);
    return range_enabled_;
}

bool MemGating::pageUniform(uint64_t address) const {
    const uint64_t s = reduce(address) & ~uint64_t(0xFFF);
    uint64_t e = s + 0xFFF;
    if (range_enabled_ && e >= range_base_ && range_limit_ >= s && (s < range_base_ || range_limit_ < e))
        return false;
    if (!bitmap_enabled_ || block_size_ >= 4096) return true;
    // A page past the end of the alias wraps to its start: only its bytes
    // below the alias size are its own.
    if (alias_size_ && e >= alias_size_) e = alias_size_ - 1;
    const uint64_t first = s / block_size_, last = e / block_size_;
    const bool bit = blockBit(first);
    for (uint64_t b = first + 1; b <= last; ++b) {
        // Whole words at once where the page covers them.
        if (b % 32 == 0 && b + 31 <= last) {
            // With 64-byte blocks, page 0 has its blocks 1 to 31 compared singly and 32 to 63 as
            // one word. The 31 added below and the loop's own step make 32.
            const uint64_t w = b / 32;
            const uint32_t word = w < bitmap_.size() ? bitmap_[static_cast<std::size_t>(w)] : 0u;
            if (word != (bit ? 0xFFFFFFFFu : 0u)) return false;
            b += 31;
            continue;
        }
        if (blockBit(b) != bit) return false;
    }
    return true;
}

uint32_t MemGating::routeCheck(pv::RemapRequest* request, uint64_t address, bool nonSecure, uint8_t path) {
    const bool g = regionTest(address);
    if (isViolation(nonSecure, path, g)) {
        if (request) request->setInvalidateRoute();
        reportViolation(request, nonSecure, path, g);
    } else if (isAllowed(nonSecure, path, g)) {
        if (request && !pageUniform(address)) request->setIntermediary(&intermediary(path));
        return 0;
    } else if (request && !pageUniform(address)) {
        // A refusal holds for this access only where the rest of its page may be let through.
        request->setInvalidateRoute();
    }
    return respondWithError(nonSecure) ? pv::RemapAbort : pv::RemapIgnore;
}

pv::Tx_Result MemGating::refuse(bool nonSecure, const pv::TransactionPayload* p, bool isRead) {
    if (respondWithError(nonSecure)) return pv::Tx_Result(pv::tx::Error);
    // The caller is told Success, so without zeroing, the buffer's old content would pass for data
    // read.
    if (isRead && p && p->data) std::memset(p->data, 0, p->totalBytes());
    return pv::Tx_Result(pv::tx::Success);
}

// A burst may run past the block where it starts: every block it touches is checked, and a
// burst that reaches a refused block is refused whole, so no beat enters that block.
template <class T>
void MemGating::check(pv::Tx_Result& result, uint64_t address, const T& data,
                      pv::RemapTransactionIntermediary::Continuation<T>& next, uint8_t path, bool isRead) {
    const bool ns = data.attributes && data.attributes->isNonSecure();
    const uint64_t bytes = data.payload ? data.payload->totalBytes() : 0;
    const uint64_t last = bytes > 1 ? address + (bytes - 1) : address;
    // Steps to the start of the next block: 16 bytes at 0xFF8 with 0x1000 blocks test 0xFF8 and
    // 0x1000, then stop because the last byte, 0x1007, is in that block.
    for (uint64_t a = address;; a = (a / block_size_ + 1) * block_size_) {
        const bool g = regionTest(a);
        if (isViolation(ns, path, g)) {
            // Set before the report, because the null request leaves checkedAccess() as the way to
            // learn the address.
            checked_ = {a, data.attributes};
            reportViolation(nullptr, ns, path, g);
            result = refuse(ns, data.payload, isRead);
            return;
        }
        if (!isAllowed(ns, path, g)) {
            result = refuse(ns, data.payload, isRead);
            return;
        }
        if (last / block_size_ <= a / block_size_) break;
    }
    next.forward(result, address, data);
}

void MemGating::RemapTransactionIntermediary::handleRead(pv::Tx_Result& result, uint64_t address,
                                                         const pv::ReadTransaction& data,
                                                         Continuation<pv::ReadTransaction>& next) {
    gate_->check(result, address, data, next, path_, true);
}

void MemGating::RemapTransactionIntermediary::handleWrite(pv::Tx_Result& result, uint64_t address,
                                                          const pv::WriteTransaction& data,
                                                          Continuation<pv::WriteTransaction>& next) {
    gate_->check(result, address, data, next, path_, false);
}
