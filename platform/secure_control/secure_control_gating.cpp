// The secure control block's filter path: the route decision for each request by the rules
// of its address's region, and the flash and SRAM gates behind it.
#include "platform/secure_control/secure_control.h"

#include <algorithm>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace scb {

namespace {

constexpr Region kBrisaRegions[] = {
    {0x00000000, 0x007FFFFF, 1, 0},  {0x00800000, 0x0FFFFFFF, 1, 13}, {0x10000000, 0x107FFFFF, 0, 0},
    {0x10800000, 0x1FFFFFFF, 0, 13}, {0x20000000, 0x207FFFFF, 1, 1},  {0x20800000, 0x20FFFFFF, 1, 13},
    {0x21000000, 0x21FFFFFF, 1, 2},  {0x22000000, 0x23FFFFFF, 1, 13}, {0x24000000, 0x2400FFFF, 1, 3},
    {0x24010000, 0x2FFFFFFF, 1, 13}, {0x30000000, 0x307FFFFF, 0, 1},  {0x30800000, 0x3FFFFFFF, 0, 13},
    {0x40000000, 0x4000FFFF, 1, 4},  {0x40010000, 0x4001FFFF, 1, 6},  {0x40020000, 0x4002FFFF, 1, 5},
    {0x40030000, 0x401FFFFF, 1, 13}, {0x40200000, 0x402FFFFF, 1, 7},  {0x40300000, 0x40FFFFFF, 1, 13},
    {0x41000000, 0x4100FFFF, 1, 8},  {0x41010000, 0x410FFFFF, 1, 13}, {0x41100000, 0x4113FFFF, 1, 8},
    {0x41140000, 0x48006FFF, 1, 13}, {0x48007000, 0x48007FFF, 1, 12}, {0x48008000, 0x4FFFFFFF, 1, 13},
    {0x50000000, 0x5000FFFF, 0, 4},  {0x50010000, 0x5001FFFF, 0, 6},  {0x50020000, 0x5002FFFF, 0, 5},
    {0x50030000, 0x501FFFFF, 0, 13}, {0x50200000, 0x502FFFFF, 0, 7},  {0x50300000, 0x50FFFFFF, 0, 13},
    {0x51000000, 0x5100FFFF, 0, 8},  {0x51010000, 0x510FFFFF, 1, 13}, {0x51100000, 0x5113FFFF, 0, 8},
    {0x51140000, 0x57FFFFFF, 0, 13}, {0x58000000, 0x5800FFFF, 0, 9},  {0x58010000, 0x5FFFFFFF, 0, 13},
    {0x60000000, 0x6FFFFFFF, 1, 13}, {0x70000000, 0x7FFFFFFF, 0, 13}, {0x80000000, 0x8FFFFFFF, 1, 13},
    {0x90000000, 0x9FFFFFFF, 0, 13}, {0xA0000000, 0xAFFFFFFF, 1, 13}, {0xB0000000, 0xBFFFFFFF, 0, 13},
    {0xC0000000, 0xCFFFFFFF, 1, 13}, {0xD0000000, 0xDFFFFFFF, 0, 13}, {0xE0000000, 0xEFFFFFFF, 1, 13},
    {0xF0000000, 0xF00FFFFF, 1, 12}, {0xF0100000, 0xF01FFFFF, 1, 13}, {0xF0200000, 0xF0213FFF, 1, 10},
    {0xF0214000, 0xFFFFFFFF, 1, 13},
};

constexpr Region kOtherRegions[] = {
    {0x00000000, 0x007FFFFF, 1, 0},  {0x00800000, 0x0FFFFFFF, 1, 13}, {0x10000000, 0x107FFFFF, 0, 0},
    {0x10800000, 0x1FFFFFFF, 0, 13}, {0x20000000, 0x2001FFFF, 1, 1},  {0x20020000, 0x23FFFFFF, 1, 13},
    {0x24000000, 0x2400FFFF, 1, 3},  {0x24010000, 0x27FFFFFF, 1, 13}, {0x28000000, 0x283FFFFF, 1, 1},
    {0x28400000, 0x2FFFFFFF, 1, 13}, {0x30000000, 0x3001FFFF, 1, 1},  {0x30020000, 0x33FFFFFF, 1, 13},
    {0x34000000, 0x3400FFFF, 1, 3},  {0x34010000, 0x37FFFFFF, 1, 13}, {0x38000000, 0x383FFFFF, 1, 1},
    {0x38400000, 0x3FFFFFFF, 1, 13}, {0x40000000, 0x40004FFF, 0, 4},  {0x40005000, 0x4001EFFF, 0, 13},
    {0x4001F000, 0x40020FFF, 0, 12}, {0x40021000, 0x4002EFFF, 0, 13}, {0x4002F000, 0x4002FFFF, 0, 4},
    {0x40030000, 0x4007FFFF, 0, 13}, {0x40080000, 0x40080FFF, 0, 12}, {0x40081000, 0x40081FFF, 0, 4},
    {0x40082000, 0x400FFFFF, 0, 13}, {0x40100000, 0x4FFFFFFF, 0, 4},  {0x50000000, 0x50004FFF, 1, 4},
    {0x50005000, 0x5000FFFF, 1, 13}, {0x50010000, 0x50010FFF, 1, 12}, {0x50011000, 0x5001EFFF, 1, 13},
    {0x5001F000, 0x5002DFFF, 1, 12}, {0x5002E000, 0x5002FFFF, 1, 4},  {0x50030000, 0x5007FFFF, 1, 13},
    {0x50080000, 0x50080FFF, 1, 12}, {0x50081000, 0x50081FFF, 1, 4},  {0x50082000, 0x50086FFF, 1, 12},
    {0x50087000, 0x50087FFF, 1, 13}, {0x50088000, 0x50089FFF, 1, 11}, {0x5008A000, 0x500FFFFF, 1, 13},
    {0x50100000, 0x5FFFFFFF, 1, 4},  {0x60000000, 0x6FFFFFFF, 1, 13}, {0x70000000, 0x7FFFFFFF, 0, 13},
    {0x80000000, 0x80FFFFFF, 1, 1},  {0x81000000, 0x8FFFFFFF, 1, 13}, {0x90000000, 0x9FFFFFFF, 0, 13},
    {0xA0000000, 0xAFFFFFFF, 1, 13}, {0xB0000000, 0xBFFFFFFF, 0, 13}, {0xC0000000, 0xCFFFFFFF, 1, 13},
    {0xD0000000, 0xDFFFFFFF, 0, 13}, {0xE0000000, 0xEFFFFFFF, 1, 13}, {0xF0000000, 0xF0000FFF, 0, 12},
    {0xF0001000, 0xFFFFFFFF, 0, 13},
};

// Register blocks that the composites map at a secure address only (no non-secure alias, or
// CPU identity and system information, whose 0x4 alias stays open). A core that checks the
// security of its own accesses would never send a non-secure one there; ours does not check,
// so the filter refuses them, whatever the gating.
constexpr SecureView kBrisaSecureViews[] = {{0x58000000, 0x5800FFFF}};
constexpr SecureView kOtherSecureViews[] = {
    {0x5001F000, 0x5002EFFF},  // CPU identity, system information and control, power units, slow watchdog
    {0x50080000, 0x50081FFF},  // secure control, secure watchdog
    {0x50083000, 0x50086FFF},  // internal SRAM protection controllers
    {0x58007000, 0x58009FFF},  // expansion SRAM protection controllers
};

constexpr Region kBrisaPsram{0x22000000, 0x22FFFFFF, 1, 2};
constexpr Region kOtherPsram{0x81000000, 0x81FFFFFF, 1, 2};
constexpr Region kBeyond{0x100000000ull, ~uint64_t(0), 0, kUnmapped};

} // namespace

std::span<const Region> regionTable(bool otherPlatform) {
    if (otherPlatform) return kOtherRegions;
    return kBrisaRegions;
}

const Region& extraPsramRegion(bool otherPlatform) { return otherPlatform ? kOtherPsram : kBrisaPsram; }

bool secureView(bool otherPlatform, uint64_t address) {
    const std::span<const SecureView> views = otherPlatform ? std::span<const SecureView>(kOtherSecureViews)
                                                            : std::span<const SecureView>(kBrisaSecureViews);
    return std::any_of(views.begin(), views.end(),
                       [address](const SecureView& v) { return v.start <= address && address <= v.end; });
}

} // namespace scb

using D = Component__Brisa_SecureCtrl;
using namespace scb;

namespace {
constexpr uint32_t kMemorySize = 0x400000;
}

// ------------------------------------------------------------ the gates

// A block is "non-secure" when the gate's enabled mechanisms all mark it so. A non-secure
// access may reach only non-secure blocks through the non-secure alias; a secure one reaches
// secure blocks through the secure alias and non-secure blocks through the non-secure alias.
bool D::BrisaMemGating::isViolation(bool nonSecure, uint8_t alias, bool nonSecureBlock) {
    if (nonSecure) return alias == 0 || !nonSecureBlock;
    return alias == 1 && !nonSecureBlock;
}

bool D::BrisaMemGating::isAllowed(bool nonSecure, uint8_t alias, bool nonSecureBlock) {
    if (nonSecure || alias == 1) return alias == 1 && nonSecureBlock;
    return !nonSecureBlock;
}

void D::BrisaMemGating::reportViolation(pv::RemapRequest*, bool, uint8_t, bool) {
    owner_->boardSecure.set(kSecErrState, owner_->boardSecure.get(kSecErrState) | (1u << bit_));
    owner_->pulseSecureError();
}

void D::configureGate(unsigned g) {
    const uint32_t base = g == 0 ? kFlashGate : kSramGate;
    const uint32_t ctrl = boardSecure.get(base + kGateCTRL);
    const bool watermark = (ctrl & 2u) && (g == 0 ? FLASH_WATERMARK_SUPPORTED : SRAM_WATERMARK_SUPPORTED);
    const uint32_t c = std::min<uint32_t>(g == 0 ? FLASH_BLOCK_CFG : SRAM_BLOCK_CFG, 12);
    BrisaMemGating& gate = g == 0 ? flashGate : sramGate;
    gate.setBitmapCheck(ctrl & 1u);
    gate.setRangeCheck(watermark, boardSecure.get(base + kGateWMK_RBAR), boardSecure.get(base + kGateWMK_RLAR));
    gate.errorResponse = (ctrl & 0x10u) != 0;
    gate.setAliasSize(kMemorySize);
    gate.setBlockSize(1u << (c + 5));
    gate.sizeBitmap(0);  // kept words keep their values, new ones are secure
}

void D::applyGating() {
    configureGate(0);
    configureGate(1);
    configured_ = true;
    mapperControl_.allBusMapChanging();
}

void D::pulseSecureError() {
    SecureErrorIRQ.setValue(kestel::Signal::Set);
    SecureErrorIRQ.setValue(kestel::Signal::Clear);
}

// ------------------------------------------------------------ the route decision

const Region* D::lookUp(uint64_t address) const {
    const bool other = platform_type != 0;
    if (extra_psram) {
        const Region& r = extraPsramRegion(other);
        if (r.start <= address && address <= r.end) return &r;
    }
    const std::span<const Region> table = regionTable(other);
    auto it = std::upper_bound(table.begin(), table.end(), address,
                               [](uint64_t a, const Region& r) { return a < r.start; });
    if (it == table.begin()) return nullptr;
    --it;
    return address <= it->end ? &*it : nullptr;
}

uint32_t D::response(uint32_t kind, bool nonSecure) const {
    bool error;
    if (platform_type != 0)
        error = subsystemSecure.get(kSECRESPCFG) != 0;
    else if (kind == kFlash || kind == kSram)
        error = (boardSecure.get((kind == kFlash ? kFlashGate : kSramGate) + kGateCTRL) & 0x10u) || !nonSecure;
    else
        error = (boardSecure.get(kCTRL) & (1u << 16)) != 0;
    return error ? pv::RemapAbort : pv::RemapIgnore;
}

// A non-secure access to a secure view is refused whatever the gating; a debugger is served.
// On the other platform types SECRESPCFG bit 0 chooses the answer; the board's own views have
// no such register, so they abort.
uint32_t D::secureViewRoute(const pv::RemapRequest& request) const {
    const pv::TransactionAttributes& a = request.getAttributes();
    if (a.isDebug() || !a.isNonSecure() || !secureView(platform_type != 0, request.getAddress())) return 0;
    const bool error = platform_type == 0 || (subsystemSecure.get(kSECRESPCFG) & 1u);
    return error ? pv::RemapAbort : pv::RemapIgnore;
}

uint32_t D::secureViewRemap(pv::RemapRequest& request) {
    request.setIdentityTranslation();
    return secureViewRoute(request);
}

// A refusal on record: the access is decided afresh each time, so each one is recorded.
uint32_t D::violation(pv::RemapRequest& request, int secErrBit, uint32_t kind, bool nonSecure) {
    if (secErrBit >= 0) boardSecure.set(kSecErrState, boardSecure.get(kSecErrState) | (1u << secErrBit));
    pulseSecureError();
    request.setInvalidateRoute();
    return response(kind, nonSecure);
}

// The 4 KiB slots of a peripheral range (bit k of the slot words) and the AHB ranges under
// bit 16: the slot must be non-secure for a non-secure access or one through the non-secure
// alias, and an unprivileged access needs the slot's bit in the privilege word of its world.
uint32_t D::slotRule(pv::RemapRequest& request, uint32_t kind, unsigned bit, bool nonSecure, bool alias,
                     bool privileged) {
    const bool apb = kind == kApbSlots;
    const int errBit = apb ? 5 : 4;
    if (nonSecure && !alias) return violation(request, errBit, kind, nonSecure);
    const uint32_t select = boardSecure.get(apb ? kAPBSELCTRL0 : kAHBSELCTRL0);
    const uint32_t privilege = nonSecure ? boardNonSecure.get(apb ? kAPBNSAPCTRL0 : kAHBNSAPCTRL0)
                                         : boardSecure.get(apb ? kAPBSAPCTRL0 : kAHBSAPCTRL0);
    if ((alias || nonSecure) && !(select & (1u << bit))) return violation(request, errBit, kind, nonSecure);
    if (privileged || (privilege & (1u << bit))) return 0;
    return violation(request, errBit, kind, nonSecure);
}

// Reads of the request: its address, whether it reads, and its non-secure, privileged and
// debug bits. The master keeps a route under the access's whole attribute set and per
// direction, and every change of the rules withdraws the kept ones.
uint32_t D::remap(pv::RemapRequest& request) {
    // The gates pass addresses unchanged and every change of their rules withdraws the
    // routes kept through them, so a route they let through may hand out direct memory for
    // stores as well as loads.
    request.setIdentityTranslation();
    if (const uint32_t refused = secureViewRoute(request)) return refused;
    if (DISABLE_GATING) return 0;
    const pv::TransactionAttributes& a = request.getAttributes();
    if (a.isDebug()) return 0;
    if (!configured_) {
        // The gates have no configuration before the first reset: nothing passes them.
        request.setInvalidateRoute();
        return pv::RemapAbort;
    }
    const uint64_t address = request.getAddress();
    const Region* region = lookUp(address);
    const Region& r = region ? *region : kBeyond;
    const bool nonSecure = a.isNonSecure();
    const bool privileged = a.isPrivileged();
    const bool alias = r.alias != 0;
    switch (r.kind) {
    case kFlash:
    case kSram: {
        if (platform_type != 0) return 0;
        const uint32_t ctrl = boardSecure.get((r.kind == kFlash ? kFlashGate : kSramGate) + kGateCTRL);
        if (!request.isRead() && (ctrl & 0x20u)) return response(r.kind, nonSecure);
        BrisaMemGating& gate = r.kind == kFlash ? flashGate : sramGate;
        return gate.routeCheck(&request, address & 0xFFFFFFFFu, nonSecure, alias ? 1 : 0);
    }
    case kApbSlots:
    case kAhbSlots:
        if (platform_type != 0) return 0;
        return slotRule(request, r.kind, static_cast<unsigned>((address >> 12) & 0xF), nonSecure, alias, privileged);
    case kAhbPrivBit: return slotRule(request, kAhbSlots, 16, nonSecure, alias, privileged);
    case kAhbOneBit:
        if (nonSecure && !alias) return violation(request, 4, r.kind, nonSecure);
        if (alias || nonSecure)
            return (boardSecure.get(kAHBSELCTRL0) & (1u << 17)) ? 0 : violation(request, 4, r.kind, nonSecure);
        return 0;
    case kUnmapped:
        if (!nonSecure) return pv::RemapAbort;
        if (alias) return response(r.kind, nonSecure);
        return violation(request, -1, r.kind, nonSecure);
    default: return 0;
    }
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
