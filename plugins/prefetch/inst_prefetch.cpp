#include "plugins/prefetch/inst_prefetch.h"

std::uint32_t InstPrefetchHandler::instructionSize(std::int32_t codeType) {
    static constexpr std::uint32_t kSizes[] = {4, 2, 1, 2, 4, 2};
    return codeType >= 0 && codeType < 6 ? kSizes[codeType] : 0;
}

std::uint64_t InstPrefetchHandler::align(std::uint64_t address, std::int32_t codeType) {
    const std::uint32_t low = instructionSize(codeType) - 1u;  // 32-bit on purpose: size 0 keeps the upper half
    return address & ~static_cast<std::uint64_t>(low);
}

std::uint64_t InstPrefetchHandler::run(std::uint64_t s) {
    core_->prefetch(s, passThrough_);
    const std::uint64_t limit = s + static_cast<std::uint32_t>(lineSize_ * depth_);
    std::uint64_t x = s + lineSize_;
    // A line size of 0 would never leave s; a wrap past the top would never reach the limit.
    if (lineSize_ == 0 || limit < s) return s;
    for (; x <= limit && x > s; x += lineSize_)
        if (!core_->lookup(x, passThrough_)) core_->prefetch(x, passThrough_);
    return x;
}

void InstPrefetchHandler::instructionFetch(std::uint64_t address, std::int32_t codeType, std::uint64_t nextAddress,
                                           std::int32_t nextCodeType, bool nextKnown, bool extraFlag,
                                           std::uint32_t extraValue) {
    const std::uint64_t cur = align(address, codeType);
    const std::uint64_t nxt = align(nextAddress, nextCodeType);

    // Before the first fetch nothing is expected, so there is nothing to catch up on.
    if (started_ && lineSize_ != 0 && next_ <= cur) {
        std::uint64_t s = next_;
        const std::uint64_t span = kMaxCatchUpLines * lineSize_;
        if (cur - s > span) s = cur - span;
        while (s <= cur) {
            std::uint64_t after = core_->lookup(s, passThrough_) ? s + lineSize_ : run(s) + lineSize_;
            if (after <= s) break;  // wrapped past the top of the address space
            s = after;
        }
    }

    started_ = true;
    current_ = cur;
    currentType_ = codeType;
    next_ = nxt;
    nextType_ = nextCodeType;
    nextKnown_ = nextKnown;
    extraFlag_ = extraFlag;
    extraValue_ = extraValue;
    if (!nextKnown_) next_ = current_ + instructionSize(currentType_);

    if (!core_->lookup(next_, passThrough_)) run(next_);
}
