/*
 * Executes RISC-V instructions against a MemoryInterface and models the hart's traps, CSRs, timer,
 * interrupt controller and address caches. run settles lock-up, exit, stop requests and sleep,
 * then gives the budget to an interpreter loop, of which runLoop is the one defined here. Ordinary
 * loads and stores use host pages cached by fillTlb, while misses, private registers and pages
 * under reservation go through loadSlow and storeSlow. Decoded instructions are kept per page in
 * blocks, which are flushed when code, grants or breakpoints change. Code that alters interrupt
 * state sets irqCheck_, and the counters are current only after the loop's sync.
 */
#include "standins/krunmodel/hart.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "standins/krunmodel/hart_ops.h"
#include "standins/krunmodel/semihosting.h"

namespace krun {

namespace {

// One bit per extension letter, counted from A, plus bit 30 for a 32-bit hart: A is bit 0, C 2, I
// 8, M 12 and U 20, which gives 0x40101105.
constexpr uint32_t kMisa = (1u << 30) | (1u << ('A' - 'A')) | (1u << ('C' - 'A')) | (1u << ('I' - 'A')) |
                           (1u << ('M' - 'A')) | (1u << ('U' - 'A'));
constexpr uint32_t kSemihostEntry = 0x01F01013; // slli x0,x0,0x1f
constexpr uint32_t kSemihostExit = 0x40705013;  // srai x0,x0,7

// One comparison covers both ends: an address below the base wraps to a large unsigned number and
// fails it.
bool isPrivate(uint32_t address) { return address - kPrivateBase < kPrivateSize; }

} // namespace

const char* stopReasonName(StopReason r) {
    switch (r) {
    case StopReason::Budget: return "budget spent";
    case StopReason::WaitForInterrupt: return "waiting for interrupt";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::StopRequest: return "stop request";
    case StopReason::Lockup: return "lock-up";
    case StopReason::Exit: return "exit";
    }
    return "?";
}

// One register of the core-private peripherals: `count` consecutive words from `offset`.
struct Hart::PrivateRegister {
    uint32_t offset;
    unsigned count;
    const char* name;
    // A read may change state: reading CLAIM marks a line as claimed.
    uint32_t (*read)(Hart&, unsigned index);
    void (*write)(Hart&, unsigned index, uint32_t value); // null: writes are ignored
};

// privateAccess searches this table by offset. The 64-bit timer values are written one half at a
// time and keep the other half: with mtime_ at 0x100000005, writing 7 to MTIME gives 0x100000007.
// Between the two writes the combined value is a mixture, and the timer comparison in mip sees it.
const Hart::PrivateRegister Hart::kPrivateRegisters[] = {
    {kTimerOffset + 0x00, 1, "MTIME", [](Hart& h, unsigned) { return uint32_t(h.mtime_); },
     [](Hart& h, unsigned, uint32_t v) { h.mtime_ = (h.mtime_ & ~0xFFFFFFFFull) | v; }},
    {kTimerOffset + 0x04, 1, "MTIMEH", [](Hart& h, unsigned) { return uint32_t(h.mtime_ >> 32); },
     [](Hart& h, unsigned, uint32_t v) { h.mtime_ = (h.mtime_ & 0xFFFFFFFFull) | (uint64_t(v) << 32); }},
    {kTimerOffset + 0x08, 1, "MTIMECMP", [](Hart& h, unsigned) { return uint32_t(h.mtimecmp_); },
     [](Hart& h, unsigned, uint32_t v) { h.mtimecmp_ = (h.mtimecmp_ & ~0xFFFFFFFFull) | v; }},
    {kTimerOffset + 0x0C, 1, "MTIMECMPH", [](Hart& h, unsigned) { return uint32_t(h.mtimecmp_ >> 32); },
     [](Hart& h, unsigned, uint32_t v) { h.mtimecmp_ = (h.mtimecmp_ & 0xFFFFFFFFull) | (uint64_t(v) << 32); }},
    {kTimerOffset + 0x10, 1, "MSIP", [](Hart& h, unsigned) { return uint32_t(h.msip_); },
     [](Hart& h, unsigned, uint32_t v) { h.msip_ = v & 1; }},
    {kSysCtlOffset + 0x00, 1, "RESETREQ", [](Hart&, unsigned) { return 0u; },
     [](Hart& h, unsigned, uint32_t v) {
         if (v & 1)
             h.signals_->resetRequest();
     }},
    {kIntcOffset + 0x000, kIrqLines / 32, "PENDING", [](Hart& h, unsigned i) { return h.irqLevel_[i]; }, nullptr},
    {kIntcOffset + 0x080, kIrqLines / 32, "ENABLE", [](Hart& h, unsigned i) { return h.irqEnable_[i]; },
     [](Hart& h, unsigned i, uint32_t v) { h.irqEnable_[i] = v; }},
    {kIntcOffset + 0x100, 1, "CLAIM", [](Hart& h, unsigned) { return h.claim(); },
     [](Hart& h, unsigned, uint32_t id) { // completes a claimed line
         // Ids are line numbers plus one, so id 33 clears bit 0 of word 1. Zero, which a claim
         // returns when nothing is ready, and ids past the last line are ignored.
         if (id >= 1 && id <= kIrqLines)
             h.irqClaimed_[(id - 1) / 32] &= ~(1u << ((id - 1) % 32));
     }},
    {kIntcOffset + 0x104, 1, "NMI", [](Hart& h, unsigned) { return uint32_t(h.nmiLevel_); }, nullptr},
};

// Cleared slots are decoded when first dispatched, in op_Decode. The one extra slot past the page
// is a sentinel: an instruction that ends exactly at the page end steps onto it, and op_PageEnd
// then looks up the next page.
void Hart::Block::clear() {
    for (auto& s : slots)
        s = Insn{};
    slots[kSlotsPerPage].op = Op::PageEnd;
}

Hart::Hart(MemoryInterface& memory, const HartConfig& config)
    : mem_(memory), config_(config), arena_(std::make_unique_for_overwrite<Exec[]>(kArenaSize)),
      chains_(std::make_unique_for_overwrite<NativeChain[]>(kArenaSize)) { // a slot is cleared when its code is made
    // slow_[0] holds an instruction fetched through the interface. It is one or two slots long, so
    // stepping past it lands on one of these sentinels and returns to lookup.
    slow_[1].op = slow_[2].op = Op::PageEnd;
    reset();
}

Hart::~Hart() = default;

void Hart::reset() {
    std::memset(x_, 0, sizeof x_);
    pc_ = config_.resetVector & ~1u;
    mode_ = Mode::Machine;
    mstatus_ = mie_ = mtvec_ = mepc_ = mcause_ = mtval_ = mscratch_ = msecure_ = 0;
    cycle_ = instret_ = cycleWritten_ = instretWritten_ = 0;
    std::memset(irqEnable_, 0, sizeof irqEnable_);
    std::memset(irqClaimed_, 0, sizeof irqClaimed_);
    nmiPending_ = msip_ = false; // input levels stay as the board drives them
    mtime_ = 0;
    // The timer interrupt is pending while mtime_ >= mtimecmp_, so the largest value keeps it
    // quiet until firmware sets a compare value.
    mtimecmp_ = ~0ull;
    // The outside is told only when a state really ends, which is why both flags are tested before
    // they are cleared below.
    if (sleeping_)
        signals_->sleeping(false);
    if (lockedUp_)
        signals_->lockup(false);
    sleeping_ = lockedUp_ = exited_ = false;
    exitCode_ = 0;
    irqCheck_ = true;
    reserved_ = false;
    lastTrapInstret_ = kNoTrap;
    stopRequest_.store(false, std::memory_order_relaxed);
    // The caches may hold grants and decoded code obtained under the old mode and security state,
    // so both go.
    flushTlb();
    flushCode();
}

void Hart::flushTlb() {
    for (auto& e : readTlb_)
        e = {kNoPage, 0};
    for (auto& e : writeTlb_)
        e = {kNoPage, 0};
    // The regions and the refused page are remembered answers from memory as well, and would
    // otherwise outlive the entries cleared above.
    read_[0] = read_[1] = write_ = Region{};
    refusedPage_ = kNoPage;
}

void Hart::flushCode() {
    for (auto& e : codeCache_)
        e = {kNoPage, nullptr};
    for (auto& [page, block] : blocks_) {
        (void)page;
        // A null host makes lookup go through findBlock, which asks for the page again, sees a
        // different host pointer and clears the decoded slots.
        block->host = nullptr;
    }
    flushBlocks();
}

// Grants may depend on privilege and security, so they are asked again after a change.
void Hart::attributesChanged() {
    flushTlb();
    // Unlike flushCode, this leaves each block's host pointer alone. If the page is granted again
    // at the same host address, findBlock keeps its decoded instructions.
    for (auto& e : codeCache_)
        e = {kNoPage, nullptr};
    if (++epoch_ == 0) { // entries of an old epoch must never match again
        epoch_ = 1;
        flushBlocks();
    }
}

void Hart::revokeDirect(uint32_t base, uint64_t size) {
    // last is exclusive and rounded up, so a page touched in part counts too. Base 0x1800 with
    // size 0x1000 gives first 1 and last 3, which covers pages 1 and 2. The 64-bit sum allows a
    // range that ends at 2^32.
    const uint64_t first = base >> 12, last = (uint64_t(base) + size + 0xFFF) >> 12;
    auto inRange = [&](uint32_t page) { return page != kNoPage && page >= first && page < last; };
    for (auto& e : readTlb_)
        if (inRange(e.tag))
            e = {kNoPage, 0};
    for (auto& e : writeTlb_)
        if (inRange(e.tag))
            e = {kNoPage, 0};
    for (auto& e : codeCache_)
        if (inRange(e.tag))
            e = {kNoPage, nullptr};
    for (auto& [page, block] : blocks_)
        if (inRange(page))
            block->host = nullptr;
    clearRegions(base, size);
    for (const auto& [page, code] : codePages_) {
        (void)code;
        if (inRange(page)) {
            // One flush covers the whole set of pages, so the search ends at the first hit.
            flushBlocks();
            break;
        }
    }
}

// Returns the host address of the whole 4 KiB page around pc, or null when the code must be
// fetched through the interface. A region that covers the page only in part is turned down,
// because a block reads its instructions from anywhere in the page.
uint8_t* Hart::codePage(uint32_t pc) {
    if (isPrivate(pc))
        return nullptr;
    const uint32_t pageBase = pc & ~0xFFFu;
    DirectRegion r;
    if (!mem_.direct(pc, fetchAttributes(), r) || !r.readable || !r.host || pageBase < r.base ||
        uint64_t(pageBase) + 4096 > uint64_t(r.base) + r.size)
        return nullptr;
    return r.host + (pageBase - r.base);
}

// Finds or makes the block for pc's page and enters it in codeCache_. Null sends the caller to the
// slow fetch. Blocks are owned through pointers, so the addresses held in codeCache_ stay valid
// while blocks_ grows.
Hart::Block* Hart::findBlock(uint32_t pc) {
    uint8_t* host = codePage(pc);
    if (!host)
        return nullptr;
    const uint32_t pageBase = pc & ~0xFFFu;
    auto& block = blocks_[pageBase >> 12];
    if (!block) {
        block = std::make_unique<Block>();
        block->clear();
    }
    // A different host address means other bytes may stand behind the page, so what was decoded
    // before no longer counts.
    if (block->host != host) {
        block->clear();
        block->host = host;
    }
    codeCache_[(pc >> 12) % kCodeCacheSize] = {pc >> 12, block.get()};
    return block.get();
}

// Fetches halfword by halfword, so a 16-bit instruction at the very end of accessible memory does
// not touch what follows it. When the second half fails, faultAddress is pc + 2 while the trap
// still names pc as the instruction.
bool Hart::fetchSlow(uint32_t pc, Insn& insn, uint32_t& faultAddress) {
    const Attributes attrs = fetchAttributes();
    uint32_t low = 0, high = 0;
    if (isPrivate(pc) || mem_.fetch(pc, 2, low, attrs) == BusResult::Abort) {
        faultAddress = pc;
        return false;
    }
    if (instructionLength(low) == 2) {
        insn = decode(low & 0xFFFF, 2);
        return true;
    }
    if (isPrivate(pc + 2) || mem_.fetch(pc + 2, 2, high, attrs) == BusResult::Abort) {
        faultAddress = pc + 2;
        return false;
    }
    insn = decode((low & 0xFFFF) | (high << 16), 4);
    return true;
}

// Reads a word of code as two halfwords, since instructions need only 2-byte alignment. word is
// written only on success. The ebreak handler uses this to look at the instructions on either
// side.
bool Hart::peekCode(uint32_t address, uint32_t& word) {
    uint32_t lo, hi;
    const Attributes attrs = fetchAttributes();
    if (isPrivate(address) || mem_.fetch(address, 2, lo, attrs) == BusResult::Abort ||
        mem_.fetch(address + 2, 2, hi, attrs) == BusResult::Abort)
        return false;
    word = (lo & 0xFFFF) | (hi << 16);
    return true;
}

bool Hart::fillTlb(uint32_t address) {
    if (isPrivate(address) || address >> 12 == refusedPage_)
        return false;
    DirectRegion r;
    const uint32_t pageBase = address & ~0xFFFu;
    if (!mem_.direct(address, dataAttributes(), r) || !r.host) {
        // Remembers one page, the last one refused, so that repeated accesses to a device skip the
        // question. flushTlb forgets it.
        refusedPage_ = address >> 12;
        return false;
    }
    if (pageBase < r.base || uint64_t(pageBase) + 4096 > uint64_t(r.base) + r.size)
        return false;
    // delta is chosen so that delta + address is the host address. With r.base 0x20000000, address
    // 0x20000010 lands on byte 16 of r.host, with no need to keep the base.
    const TlbEntry e{address >> 12, uintptr_t(r.host) - uintptr_t(r.base)};
    if (r.readable)
        readTlb_[e.tag % kTlbSize] = e;
    // A page that holds the reservation is kept out of the write cache. Its stores then reach
    // storeSlow, which can see that they overlap the reserved word; a cached entry would let them
    // pass unseen.
    if (r.writable && !(reserved_ && e.tag == reservation_ >> 12))
        writeTlb_[e.tag % kTlbSize] = e;
    // True says that some access was granted, not the kind the caller wants, so loadSlow and
    // storeSlow check the tag of their own table afterwards.
    return r.readable || r.writable;
}

// Serves aligned words; other sizes, misaligned addresses and offsets with no register return
// false, which the interpreter turns into an access fault. A write to a register without a write
// function succeeds and changes nothing.
bool Hart::privateAccess(uint32_t address, unsigned size, bool write, uint32_t& value) {
    if (size != 4 || (address & 3))
        return false;
    const uint32_t offset = address - kPrivateBase;
    for (const auto& reg : kPrivateRegisters) {
        if (offset < reg.offset || offset >= reg.offset + 4 * reg.count)
            continue;
        const unsigned index = (offset - reg.offset) / 4;
        if (!write)
            value = reg.read(*this, index);
        else if (reg.write)
            reg.write(*this, index, value);
        // Set for reads as well, because a claim changes which lines are still pending.
        irqCheck_ = true;
        return true;
    }
    return false;
}

// Takes over when the interpreter's own page check misses, and also serves readMemory. False means
// an access fault.
bool Hart::loadSlow(uint32_t address, unsigned size, uint32_t& value) {
    if (isPrivate(address))
        return privateAccess(address, size, false, value);
    const uint32_t page = address >> 12;
    // A device's registers are the refused page: asked of the bus at once, without the call.
    if (page != refusedPage_ && fillTlb(address) && readTlb_[page % kTlbSize].tag == page) {
        // The copy stays inside the page because callers pass naturally aligned accesses: the
        // interpreter traps misaligned ones first, and readMemory uses aligned words or single
        // bytes.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(readTlb_[page % kTlbSize].delta + address);
        value = 0;
        std::memcpy(&value, p, size);
        return true;
    }
    return mem_.load(address, size, value, dataAttributes()) != BusResult::Abort;
}

// Dropping the cached write access to this page, along with write_, sends the next store there to
// storeSlow. Without that, a store to the reserved word could go straight to host memory and leave
// the reservation standing.
void Hart::reserve(uint32_t address) {
    reserved_ = true;
    reservation_ = address;
    write_ = Region{};
    TlbEntry& e = writeTlb_[(address >> 12) % kTlbSize];
    if (e.tag == address >> 12)
        e = {kNoPage, 0};
}

bool Hart::storeSlow(uint32_t address, unsigned size, uint32_t value) {
    if (isPrivate(address))
        return privateAccess(address, size, true, value);
    if (overlapsReservation(address, size)) {
        // The reservation ends before the store is made, so it is gone even if the store aborts.
        // Later stores may then have the page cached for writing again.
        reserved_ = false;
        return mem_.store(address, size, value, dataAttributes()) != BusResult::Abort;
    }
    const uint32_t page = address >> 12;
    if (page != refusedPage_ && fillTlb(address) && writeTlb_[page % kTlbSize].tag == page) {
        std::memcpy(reinterpret_cast<uint8_t*>(writeTlb_[page % kTlbSize].delta + address), &value, size);
        return true;
    }
    return mem_.store(address, size, value, dataAttributes()) != BusResult::Abort;
}

// Whole aligned words where possible, so that the private registers can be reached too.
bool Hart::readMemory(uint32_t address, void* data, size_t size) {
    auto* out = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < size;) {
        const uint32_t a = uint32_t(address + i);
        const unsigned n = (a & 3) == 0 && size - i >= 4 ? 4 : 1;
        uint32_t v;
        // On failure the bytes copied so far stay in the caller's buffer. A read of private
        // registers has its usual effects, so reading the claim register claims a line.
        if (!loadSlow(a, n, v))
            return false;
        std::memcpy(out + i, &v, n);
        i += n;
    }
    return true;
}

bool Hart::writeMemory(uint32_t address, const void* data, size_t size) {
    const auto* in = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size;) {
        const uint32_t a = uint32_t(address + i);
        const unsigned n = (a & 3) == 0 && size - i >= 4 ? 4 : 1;
        uint32_t v = 0;
        std::memcpy(&v, in + i, n);
        // Going through storeSlow ends an overlapping reservation just as the hart's own store
        // would. Bytes written before a failure remain written.
        if (!storeSlow(a, n, v))
            return false;
        i += n;
    }
    return true;
}

// Computed afresh from the levels and the timer, so no pending bit is stored that could go stale.
// The external bit is set while at least one line is asserted, enabled and not yet claimed.
uint32_t Hart::mip() const {
    uint32_t m = 0;
    if (msip_)
        m |= kMipMsip;
    if (mtime_ >= mtimecmp_)
        m |= kMipMtip;
    for (unsigned i = 0; i < kIrqLines / 32; ++i)
        if (irqLevel_[i] & irqEnable_[i] & ~irqClaimed_[i])
            m |= kMipMeip;
    return m;
}

uint32_t Hart::claim() {
    for (unsigned i = 0; i < kIrqLines / 32; ++i) {
        const uint32_t ready = irqLevel_[i] & irqEnable_[i] & ~irqClaimed_[i];
        if (ready) {
            const unsigned bit = unsigned(__builtin_ctz(ready));
            irqClaimed_[i] |= 1u << bit;
            return i * 32 + bit + 1;
        }
    }
    return 0;
}

void Hart::setIrq(unsigned line, bool asserted) {
    if (line >= kIrqLines)
        return;
    const uint32_t bit = 1u << (line % 32);
    irqLevel_[line / 32] = asserted ? (irqLevel_[line / 32] | bit) : (irqLevel_[line / 32] & ~bit);
    irqCheck_ = true;
}

void Hart::setNmi(bool asserted) {
    if (asserted && !nmiLevel_)
        nmiPending_ = true; // taken once per rising edge
    // The level is kept to recognise the next rising edge. Releasing the input does not withdraw
    // an interrupt that is already pending.
    nmiLevel_ = asserted;
    irqCheck_ = true;
}

void Hart::tickTimer(uint64_t ticks) {
    mtime_ += ticks;
    irqCheck_ = true;
}

// Blocks are split at breakpoints, so they are built again when the set changes.
void Hart::addBreakpoint(uint32_t address) {
    // The list stays sorted and free of duplicates, which the binary searches here and in
    // removeBreakpoint need. Adding an address twice leaves the blocks untouched.
    auto it = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
    if (it == breakpoints_.end() || *it != address) {
        breakpoints_.insert(it, address);
        flushBlocks();
    }
}

bool Hart::removeBreakpoint(uint32_t address) {
    auto it = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
    if (it == breakpoints_.end() || *it != address)
        return false;
    breakpoints_.erase(it);
    flushBlocks();
    return true;
}

void Hart::clearBreakpoints() {
    if (!breakpoints_.empty()) {
        breakpoints_.clear();
        flushBlocks();
    }
}


// Enters the machine-mode handler for an exception or interrupt. pc_ must already be the address
// to return to: the trapping instruction for an exception, the next one to run for an interrupt.
void Hart::trap(uint32_t cause, uint32_t tval) {
    const Mode fetchBefore = mode_, dataBefore = dataMode();
    mepc_ = pc_;
    mcause_ = cause;
    mtval_ = tval;
    // MIE moves to MPIE and the old mode to MPP, which starts at bit 11. This has to come before
    // MIE is cleared and mode_ is overwritten, or the return state would be lost.
    mstatus_ = (mstatus_ & ~(kMstatusMpie | kMstatusMpp)) | ((mstatus_ & kMstatusMie) ? kMstatusMpie : 0) |
               (uint32_t(mode_) << 11);
    mstatus_ &= ~kMstatusMie;
    mode_ = Mode::Machine;
    privilegeChanged(fetchBefore, dataBefore); // MPP has changed too, which MPRV may apply
    const uint32_t base = mtvec_ & ~3u;
    // In vectored mode interrupts get a slot of their own, while exceptions go to the base. With
    // mtvec_ 0x1001, interrupt code 7 goes to 0x1000 + 28 = 0x101C.
    pc_ = ((mtvec_ & 3) == 1 && (cause & cause::Interrupt)) ? base + 4 * (cause & 0x7FFFFFFF) : base;
    // fault compares against this pair to notice an exception on the handler's first instruction.
    lastTrapTarget_ = pc_;
    lastTrapInstret_ = instructionCount();
}

void Hart::mret() {
    // Both modes are taken before mstatus_ changes, because the data mode may depend on MPP and
    // MPRV.
    const Mode fetchBefore = mode_, dataBefore = dataMode();
    // Only the value 3 in MPP returns to machine mode; other values lead to user mode.
    const Mode target = (mstatus_ & kMstatusMpp) == kMstatusMpp ? Mode::Machine : Mode::User;
    mstatus_ = (mstatus_ & ~(kMstatusMie | kMstatusMpp)) | ((mstatus_ & kMstatusMpie) ? kMstatusMie : 0) |
               kMstatusMpie; // MPP becomes user mode, the least privileged
    // MPRV must not stay in force once the hart has left machine mode.
    if (target != Mode::Machine)
        mstatus_ &= ~kMstatusMprv;
    pc_ = mepc_;
    mode_ = target;
    privilegeChanged(fetchBefore, dataBefore);
    irqCheck_ = true;
}

// Takes at most one interrupt and returns whether it did. The NMI goes first and looks at neither
// mie_ nor MIE. Clearing its pending flag means that an input held high does not trap again.
bool Hart::takeInterrupt() {
    if (nmiPending_) {
        nmiPending_ = false;
        trap(cause::Nmi, 0);
        return true;
    }
    const uint32_t pending = mip() & mie_;
    // MIE holds interrupts back in machine mode only; in user mode an enabled one is taken
    // whatever MIE says.
    if (!pending || (mode_ == Mode::Machine && !(mstatus_ & kMstatusMie)))
        return false;
    // Standard priority: external, then software, then timer.
    const uint32_t c = (pending & kMipMeip) ? cause::MachineExternal
                       : (pending & kMipMsip) ? cause::MachineSoftware
                                              : cause::MachineTimer;
    trap(c, 0);
    return true;
}

// Returns the stored counters as they are; csrInstruction corrects them for the instruction in
// progress. False means there is no such CSR.
bool Hart::csrRead(uint16_t n, uint32_t& v) const {
    switch (n) {
    case csr::mstatus: v = mstatus_; return true;
    case csr::misa: v = kMisa; return true;
    case csr::mcounteren: v = kMcounteren; return true;
    case csr::mstatush: v = 0; return true; // little-endian only
    case csr::mie: v = mie_; return true;
    case csr::mip: v = mip(); return true;
    case csr::mtvec: v = mtvec_; return true;
    case csr::mscratch: v = mscratch_; return true;
    case csr::mepc: v = mepc_; return true;
    case csr::mcause: v = mcause_; return true;
    case csr::mtval: v = mtval_; return true;
    case csr::msecure: v = msecure_; return true;
    case csr::mcycle: case csr::cycle: v = uint32_t(cycle_); return true;
    case csr::mcycleh: case csr::cycleh: v = uint32_t(cycle_ >> 32); return true;
    case csr::minstret: case csr::instret: v = uint32_t(instret_); return true;
    case csr::minstreth: case csr::instreth: v = uint32_t(instret_ >> 32); return true;
    case csr::mvendorid: case csr::marchid: case csr::mimpid: v = 0; return true;
    case csr::mhartid: v = config_.hartId; return true;
    default: return false;
    }
}

bool Hart::csrWrite(uint16_t n, uint32_t v) {
    switch (n) {
    case csr::mstatus: {
        // A write may change MPRV or MPP, and with them the mode that data accesses use, even
        // though mode_ stays the same.
        const Mode dataBefore = dataMode();
        mstatus_ = legalMstatus(v);
        privilegeChanged(mode_, dataBefore);
        irqCheck_ = true;
        return true;
    }
    // Accepted and ignored: returning true keeps firmware that writes them from getting an
    // illegal-instruction trap.
    case csr::misa: case csr::mip: case csr::mcounteren: case csr::mstatush: return true; // nothing writable
    case csr::mie: mie_ = v & (kMipMsip | kMipMtip | kMipMeip); irqCheck_ = true; return true;
    // Only direct (0) and vectored (1) modes can be stored: writing 0x1003 leaves 0x1000.
    case csr::mtvec: mtvec_ = (v & 3) == 1 ? v : (v & ~3u); return true;
    case csr::mscratch: mscratch_ = v; return true;
    case csr::mepc: mepc_ = v & ~1u; return true;
    case csr::mcause: mcause_ = v; return true;
    case csr::mtval: mtval_ = v; return true;
    case csr::msecure:
        // Only a real change of bit 0 flushes the caches; rewriting the same value costs nothing.
        if ((v & 1) != (msecure_ & 1)) {
            msecure_ = v & 1;
            attributesChanged();
        }
        return true;
    case csr::mcycle: writeCounter(cycle_, cycleWritten_, (cycle_ & ~0xFFFFFFFFull) | v); return true;
    case csr::mcycleh: writeCounter(cycle_, cycleWritten_, (cycle_ & 0xFFFFFFFFull) | (uint64_t(v) << 32)); return true;
    case csr::minstret: writeCounter(instret_, instretWritten_, (instret_ & ~0xFFFFFFFFull) | v); return true;
    case csr::minstreth:
        writeCounter(instret_, instretWritten_, (instret_ & 0xFFFFFFFFull) | (uint64_t(v) << 32));
        return true;
    default: return false;
    }
}

bool Hart::readCsr(uint16_t number, uint32_t& value) const { return csrRead(number, value); }

bool Hart::writeCsr(uint16_t number, uint32_t value) {
    // CSR numbers whose top two bits are set are read-only: 0xC00 >> 10 is 3.
    if ((number >> 10) == 3)
        return false;
    return csrWrite(number, value);
}

// Runs with the counters synchronised; the current instruction is already counted.
bool Hart::csrInstruction(const Insn& in) {
    const uint16_t n = uint16_t(in.imm);
    const bool isImm = in.op == Op::Csrrwi || in.op == Op::Csrrsi || in.op == Op::Csrrci;
    // In the immediate forms the rs1 field is itself the operand, not a register number.
    const uint32_t src = isImm ? in.rs1 : x_[in.rs1];
    // csrrs and csrrc with a zero rs1 field only read, so they are allowed on read-only CSRs. The
    // test is on the field: a nonzero register that happens to hold 0 still counts as a write.
    const bool isWrite = in.op == Op::Csrrw || in.op == Op::Csrrwi || in.rs1 != 0;
    const bool readsValue = !((in.op == Op::Csrrw || in.op == Op::Csrrwi) && in.rd == kSinkReg);
    // Bits 8 and 9 of the number give the lowest privilege allowed: 0x300 needs machine mode,
    // while 0xC00 is open to user mode.
    if (mode_ == Mode::User && ((n >> 8) & 3) != 0)
        return false; // not a user-level CSR
    if (isWrite && (n >> 10) == 3)
        return false; // read-only CSR
    uint32_t old = 0;
    if (!csrRead(n, old))
        return false;
    // Counters read the count before this instruction retires.
    if (n == csr::mcycle || n == csr::cycle || n == csr::minstret || n == csr::instret) {
        old -= 1;
    } else if (n == csr::mcycleh || n == csr::cycleh) {
        // The subtraction is done on all 64 bits so that the borrow reaches the high half: a count
        // of 0x100000000 reads as high word 0, not 1.
        old = uint32_t((cycle_ - 1) >> 32);
    } else if (n == csr::minstreth || n == csr::instreth) {
        old = uint32_t((instret_ - 1) >> 32);
    }
    if (isWrite) {
        uint32_t v = src;
        if (in.op == Op::Csrrs || in.op == Op::Csrrsi)
            v = old | src;
        else if (in.op == Op::Csrrc || in.op == Op::Csrrci)
            v = old & ~src;
        // A written counter takes the written value instead of this instruction's increment
        // (the hart's own count keeps it).
        if (n == csr::mcycle || n == csr::mcycleh)
            writeCounter(cycle_, cycleWritten_, cycle_ - 1);
        else if (n == csr::minstret || n == csr::minstreth)
            writeCounter(instret_, instretWritten_, instret_ - 1);
        // The counter was stepped back by one just above, so the half not being written also lacks
        // this instruction. After minstret is set to 100, a read by the next instruction counts
        // itself, takes that off again and returns 100.
        if (!csrWrite(n, v))
            return false;
    }
    // The register is written last, after src was taken, so rd and rs1 may be the same register.
    if (readsValue)
        x_[in.rd] = old;
    return true;
}

// Runs at most budget instructions and says why it stopped. Lock-up and exit are reported again on
// each call until reset.
StopReason Hart::run(uint64_t budget) {
    if (lockedUp_)
        return StopReason::Lockup;
    if (exited_)
        return StopReason::Exit;
    // The exchange consumes the request, so one request ends one run. It comes before the wake-up,
    // so a stopped hart that was asleep stays asleep.
    if (stopRequest_.exchange(false, std::memory_order_relaxed))
        return StopReason::StopRequest; // also while asleep: that is a boundary too
    if (sleeping_) {
        if (!wakeable())
            return StopReason::WaitForInterrupt;
        sleeping_ = false;
        signals_->sleeping(false);
    }
    irqCheck_ = true;
    // Tested after the wake-up, so a run with no budget can still bring the hart out of sleep.
    if (budget == 0)
        return StopReason::Budget;
    if (config_.interpreter == Interpreter::Reference) {
        uint64_t used = 0;
        // The breakpoint test is compiled in only when breakpoints exist, so a run without them
        // does not pay for it at each dispatch.
        return breakpoints_.empty() ? runLoop<false>(budget, used) : runLoop<true>(budget, used);
    }
    return breakpoints_.empty() ? blockLoop<false>(budget) : blockLoop<true>(budget);
}

// Turns a failed instruction into a trap, or into lock-up when it returns false. The counters must
// be synchronised first, since the instruction is taken off a count that has to include it
// already.
bool Hart::fault(uint32_t cause, uint32_t tval) {
    --instret_; // it does not retire
    // Nothing retired since the trap that entered this handler: by the hart's own count, which
    // firmware cannot set back as it can minstret.
    if (pc_ == lastTrapTarget_ && instructionCount() == lastTrapInstret_) {
        lockedUp_ = true;
        signals_->lockup(true);
        return false;
    }
    trap(cause, tval);
    return true;
}

// Executes decoded slots by jumping from one instruction's code straight to the next through
// labels. Work that could change the mode, the mapping or the pending interrupts goes back to
// lookup, where pc_ is valid and the block is found again. Between such points the position is
// held in `in`, and pc_ is stale.
template <bool kBreakpoints> StopReason Hart::runLoop(uint64_t budget, uint64_t& used) {
    // Dispatch table in the order of Op.
    static const void* const labels[] = {
        &&op_Decode, &&op_PageEnd, &&op_Illegal,
        &&op_Lui, &&op_Auipc, &&op_Jal, &&op_Jalr,
        &&op_Beq, &&op_Bne, &&op_Blt, &&op_Bge, &&op_Bltu, &&op_Bgeu,
        &&op_Lb, &&op_Lh, &&op_Lw, &&op_Lbu, &&op_Lhu, &&op_Sb, &&op_Sh, &&op_Sw,
        &&op_Addi, &&op_Slti, &&op_Sltiu, &&op_Xori, &&op_Ori, &&op_Andi, &&op_Slli, &&op_Srli, &&op_Srai,
        &&op_Add, &&op_Sub, &&op_Sll, &&op_Slt, &&op_Sltu, &&op_Xor, &&op_Srl, &&op_Sra, &&op_Or, &&op_And,
        &&op_Mul, &&op_Mulh, &&op_Mulhsu, &&op_Mulhu, &&op_Div, &&op_Divu, &&op_Rem, &&op_Remu,
        &&op_Atomic, &&op_Atomic, &&op_Atomic, &&op_Atomic, &&op_Atomic, &&op_Atomic, &&op_Atomic,
        &&op_Atomic, &&op_Atomic, &&op_Atomic, &&op_Atomic,
        &&op_Fence, &&op_FenceI, &&op_Ecall, &&op_Ebreak, &&op_Mret, &&op_Wfi,
        &&op_Csr, &&op_Csr, &&op_Csr, &&op_Csr, &&op_Csr, &&op_Csr,
    };
    // Checks the number of labels, not their order: an operation added to Op needs its label at
    // the same position here.
    static_assert(sizeof labels / sizeof labels[0] == size_t(Op::Count));

    uint32_t* const x = x_;
    // left falls at dispatch, before the instruction has done its work, so budget - left includes
    // the current one.
    uint64_t left = budget, synced = 0;
    Insn* in = nullptr;
    Insn* slots = nullptr;
    // A slot stands for a halfword from base on. page is what JUMP compares with, to tell whether
    // the target lies in the same block.
    uint32_t base = 0, page = kNoPage;
    uint32_t excCause = 0, excTval = 0;
    bool first = true; // the next dispatch is not checked for a breakpoint
    (void)first;
    StopReason reason = StopReason::Budget;

    // Brings the hart's counters up to the instructions dispatched so far; between calls they lag
    // behind.
    auto sync = [&] { account(budget - left, synced); };

// Slot 3 of a block at 0x1000 is address 0x1006.
#define PC() (base + uint32_t(in - slots) * 2)
// The order matters: a spent budget stops before the breakpoint test, and both leave before left
// is charged, so an instruction that did not start is not counted. first lets a run begin on a
// breakpoint address without stopping there at once.
#define DISPATCH()                                                                                  \
    do {                                                                                            \
        if (__builtin_expect(left == 0, 0))                                                         \
            goto out_of_budget;                                                                     \
        if constexpr (kBreakpoints) {                                                               \
            if (!first && isBreakpoint(PC()))                                                       \
                goto hit_breakpoint;                                                                \
            first = false;                                                                          \
        }                                                                                           \
        --left;                                                                                     \
        goto* labels[uint8_t(in->op)];                                                              \
    } while (0)
// Steps over one slot for a 16-bit instruction and two for a 32-bit one, without visiting the
// boundary at lookup.
#define NEXT()                                                                                      \
    do {                                                                                            \
        in += in->slots;                                                                            \
        DISPATCH();                                                                                 \
    } while (0)
// A jump within the page stays in the block. The stop request is tested here because a loop that
// fits in one page might otherwise not reach lookup before its budget runs out.
#define JUMP(target)                                                                                \
    do {                                                                                            \
        const uint32_t t_ = (target);                                                               \
        if ((t_ >> 12) == page && !stopRequest_.load(std::memory_order_relaxed)) {                  \
            in = slots + ((t_ & 0xFFF) >> 1);                                                       \
            DISPATCH();                                                                             \
        }                                                                                           \
        pc_ = t_;                                                                                   \
        goto lookup;                                                                                \
    } while (0)
#define RAISE(c, tval)                                                                              \
    do {                                                                                            \
        pc_ = PC();                                                                                 \
        excCause = (c);                                                                             \
        excTval = (tval);                                                                           \
        goto exception;                                                                             \
    } while (0)
#define BRANCH(cond)                                                                                \
    do {                                                                                            \
        if (cond)                                                                                   \
            JUMP(PC() + uint32_t(in->imm));                                                         \
        NEXT();                                                                                     \
    } while (0)
// The conversion through int32_t extends by the type's own sign: a byte of 0x80 becomes 0xFFFFFF80
// as int8_t and 0x80 as uint8_t. A miss ends at lookup instead of the next slot, because the
// access may have reached a private register and changed what is pending.
#define LOAD(type, size)                                                                            \
    do {                                                                                            \
        const uint32_t a = x[in->rs1] + uint32_t(in->imm);                                          \
        if (a & (size - 1))                                                                         \
            RAISE(cause::LoadMisaligned, a);                                                        \
        const TlbEntry& e = readTlb_[(a >> 12) % kTlbSize];                                         \
        if (__builtin_expect(e.tag == (a >> 12), 1)) {                                              \
            type v;                                                                                 \
            std::memcpy(&v, reinterpret_cast<const void*>(e.delta + a), size);                      \
            x[in->rd] = uint32_t(int32_t(v));                                                       \
            NEXT();                                                                                 \
        }                                                                                           \
        pc_ = PC();                                                                                 \
        uint32_t v;                                                                                 \
        if (!loadSlow(a, size, v))                                                                  \
            RAISE(cause::LoadAccessFault, a);                                                       \
        x[in->rd] = uint32_t(int32_t(type(v)));                                                     \
        pc_ += in->slots * 2;                                                                       \
        goto lookup;                                                                                \
    } while (0)
// Misalignment is raised before memory is touched. The slow path synchronises the counters first,
// since the store may reach a register or device outside the loop. Stores to a page under
// reservation come this way too, as reserve removed its cached entry.
#define STORE(size)                                                                                 \
    do {                                                                                            \
        const uint32_t a = x[in->rs1] + uint32_t(in->imm);                                          \
        if (a & (size - 1))                                                                         \
            RAISE(cause::StoreMisaligned, a);                                                       \
        const uint32_t v = x[in->rs2];                                                              \
        const TlbEntry& e = writeTlb_[(a >> 12) % kTlbSize];                                        \
        if (__builtin_expect(e.tag == (a >> 12), 1)) {                                              \
            std::memcpy(reinterpret_cast<void*>(e.delta + a), &v, size);                            \
            NEXT();                                                                                 \
        }                                                                                           \
        pc_ = PC();                                                                                 \
        sync();                                                                                     \
        if (!storeSlow(a, size, v))                                                                 \
            RAISE(cause::StoreAccessFault, a);                                                      \
        pc_ += in->slots * 2;                                                                       \
        goto lookup;                                                                                \
    } while (0)

lookup: // at an instruction boundary, pc_ valid
    if (left == 0) { // before any fetch: nothing beyond the budget reaches the bus
        reason = StopReason::Budget;
        goto out;
    }
    // False ends the run with reason filled in. pc_ is read only after this call.
    if (!boundary(reason, first, sync))
        goto out;
    {
        const uint32_t p = pc_ >> 12;
        const CodeEntry& ce = codeCache_[p % kCodeCacheSize];
        // A matching tag is not enough: flushCode and revokeDirect leave a block in place with a
        // null host, and findBlock must then ask for the page again.
        Block* block = ce.tag == p && ce.block->host ? ce.block : findBlock(pc_);
        if (block) {
            slots = block->slots;
            base = p << 12;
            page = p;
            in = slots + ((pc_ & 0xFFF) >> 1);
            DISPATCH();
        }
    }
slow_fetch: // no direct memory for the code: fetch through the interface every time
    {
        uint32_t fault = 0;
        if (!fetchSlow(pc_, slow_[0], fault)) {
            if (left == 0) {
                reason = StopReason::Budget;
                goto out;
            }
            if constexpr (kBreakpoints) { // before the instruction, though there is none to fetch
                if (!first && isBreakpoint(pc_)) {
                    reason = StopReason::Breakpoint;
                    goto out;
                }
            }
            --left; // a failed fetch still takes a cycle
            first = false; // and is this run's instruction: the handler's breakpoint is checked
            excCause = cause::InstructionAccessFault;
            excTval = fault;
            goto exception;
        }
        // With base at pc_ and the instruction in slot 0, PC() gives its address. kNoPage makes
        // jumps leave through lookup, so no target is looked for in this small buffer.
        slots = in = slow_;
        base = pc_;
        page = kNoPage;
        DISPATCH();
    }

// Replaces the slot by its decoded instruction, so later visits go straight to the operation. Only
// slots inside a Block are left undecoded, which is why the enclosing block can be recovered from
// the slots pointer.
op_Decode: {
    const size_t index = size_t(in - slots);
    Block* block = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(slots) - offsetof(Block, slots));
    uint16_t low;
    std::memcpy(&low, block->host + index * 2, 2);
    if (instructionLength(low) == 2) {
        *in = decode(low, 2);
    } else if (index + 1 < kSlotsPerPage) {
        // The test above keeps this 4-byte read inside the page. A 32-bit instruction in the last
        // slot, at page offset 0xFFE, has its second half elsewhere and is fetched through the
        // interface instead.
        uint32_t w;
        std::memcpy(&w, block->host + index * 2, 4);
        *in = decode(w, 4);
    } else { // crosses into the next page: not cached
        // Gives back the unit charged by the dispatch that led here, because the slow path
        // dispatches the instruction once more.
        ++left;
        pc_ = PC();
        first = true; // fetched and dispatched again: its breakpoint was checked on the way here
        goto slow_fetch;
    }
    // Jumps directly instead of using DISPATCH, which would charge the budget a second time.
    goto* labels[uint8_t(in->op)];
}
op_PageEnd:
    ++left; // not an instruction
    pc_ = PC();
    goto lookup;
op_Illegal:
    RAISE(cause::IllegalInstruction, in->raw);

op_Lui: x[in->rd] = uint32_t(in->imm); NEXT();
op_Auipc: x[in->rd] = PC() + uint32_t(in->imm); NEXT();
op_Jal: {
    const uint32_t pc = PC();
    x[in->rd] = pc + in->slots * 2;
    JUMP(pc + uint32_t(in->imm));
}
op_Jalr: {
    // Computed before the link is written, because rd and rs1 may be the same register. Bit 0 of
    // the sum is dropped.
    const uint32_t target = (x[in->rs1] + uint32_t(in->imm)) & ~1u;
    x[in->rd] = PC() + in->slots * 2;
    JUMP(target);
}
// Each list expands to one label per operation, and these labels must exist under the names used
// in the dispatch table. The list of ALU operations covers register and immediate forms alike,
// picking the second operand by the TakesImm constant.
#define X(name, condition) op_##name: BRANCH(ops::name(x[in->rs1], x[in->rs2]));
    KRUN_BRANCHES(X)
#undef X
#define X(name, type) op_##name: LOAD(type, sizeof(type));
    KRUN_LOADS(X)
#undef X
#define X(name, type) op_##name: STORE(sizeof(type));
    KRUN_STORES(X)
#undef X
#define X(name, form, result)                                                                       \
    op_##name:                                                                                      \
    x[in->rd] = ops::name(x[in->rs1], ops::name##TakesImm ? uint32_t(in->imm) : x[in->rs2]);        \
    NEXT();
    KRUN_ALU_OPS(X)
#undef X

op_Atomic: {
    // Covers lr.w, sc.w and the read-modify-write operations. r starts as Abort, so an address
    // among the private registers ends in an access fault without a bus access.
    const uint32_t a = x[in->rs1];
    const bool isLoad = in->op == Op::LrW;
    if (a & 3)
        RAISE(isLoad ? cause::LoadMisaligned : cause::StoreMisaligned, a);
    pc_ = PC();
    sync();
    Attributes attrs = dataAttributes();
    BusResult r = BusResult::Abort;
    uint32_t v = 0;
    if (!isPrivate(a)) {
        if (isLoad) {
            attrs.exclusive = true;
            r = mem_.loadExclusive(a, v, attrs);
            // Only an exclusive answer sets a reservation. With a plain Ok the value is still
            // loaded, but a store-conditional finds no new reservation to rely on.
            if (r == BusResult::ExclusiveOk)
                reserve(a);
        } else if (in->op == Op::ScW) {
            // Without the reservation the store-conditional fails here, storing nothing.
            const bool held = reserved_ && reservation_ == a;
            // Cleared whether or not the store succeeds, so a second store-conditional needs a new
            // load-reserved first.
            reserved_ = false;
            attrs.exclusive = true;
            r = held ? mem_.storeExclusive(a, x[in->rs2], attrs) : BusResult::Ok;
            // The result register gets 0 for success and 1 for failure. Without the reservation r
            // is a plain Ok, which counts as failure but not as a fault.
            v = r == BusResult::ExclusiveOk ? 0 : 1;
        } else {
            static constexpr AmoOp ops[] = {AmoOp::Swap, AmoOp::Add, AmoOp::Xor, AmoOp::And, AmoOp::Or,
                                            AmoOp::Min,  AmoOp::Max, AmoOp::MinU, AmoOp::MaxU};
            if (overlapsReservation(a, 4)) // a store to the reserved word, as a plain store is
                reserved_ = false;
            // The index is the distance from AmoSwap, so the table above has to list the
            // operations in the same order as Op does.
            r = mem_.atomic(a, ops[uint8_t(in->op) - uint8_t(Op::AmoSwap)], x[in->rs2], v, attrs);
        }
    }
    if (r == BusResult::Abort) {
        excCause = isLoad ? cause::LoadAccessFault : cause::StoreAccessFault;
        excTval = a;
        goto exception;
    }
    x[in->rd] = v;
    // These instructions have no 16-bit form, so the length is fixed.
    pc_ += 4;
    goto lookup;
}

op_Fence: NEXT();
op_FenceI:
    // The address is taken before the flush, since the slot that `in` points to belongs to the
    // code being thrown away.
    pc_ = PC() + 4;
    flushCode();
    goto lookup;
op_Ecall:
    // The cause tells the handler which mode made the call, and tval is 0.
    RAISE(mode_ == Mode::User ? cause::UserEcall : cause::MachineEcall, 0);
op_Ebreak: {
    pc_ = PC();
    uint32_t before = 0, after = 0;
    // A semihosting call is an uncompressed ebreak between two marker instructions. The conditions
    // are tested in this order, so without semihosting, or outside machine mode, the neighbours
    // are not fetched at all.
    if (semihosting_ && mode_ == Mode::Machine && in->slots == 2 && peekCode(pc_ - 4, before) &&
        before == kSemihostEntry && peekCode(pc_ + 4, after) && after == kSemihostExit) {
        sync();
        const Semihosting::Outcome done = semihosting_->call(*this);
        if (done == Semihosting::Outcome::Interrupted) {
            // Let go before it did anything, for a stop: the instruction gives back its cycle and
            // is the next one, which makes the call again.
            ++left;
            reason = StopReason::StopRequest;
            goto out;
        }
        // Goes on at the closing marker, which shifts into x0 and so runs as an ordinary
        // instruction without effect.
        pc_ += 4;
        if (done == Semihosting::Outcome::Exited) {
            exited_ = true;
            exitCode_ = semihosting_->exitCode();
            reason = StopReason::Exit;
            goto out;
        }
        goto lookup;
    }
    // An ebreak that is not such a call becomes a breakpoint trap with its own address as tval.
    excCause = cause::Breakpoint;
    excTval = pc_;
    goto exception;
}
op_Mret:
    if (mode_ != Mode::Machine)
        RAISE(cause::IllegalInstruction, in->raw);
    sync();
    mret();
    goto lookup;
op_Wfi:
    if (mode_ == Mode::User && (mstatus_ & kMstatusTw))
        RAISE(cause::IllegalInstruction, in->raw);
    // The address moves on before sleeping, so execution resumes after the wfi and does not repeat
    // it.
    pc_ = PC() + 4;
    sync();
    // If a reason to wake is already there, the hart does not sleep and no sleeping signal is
    // sent.
    if (wakeable())
        goto lookup;
    sleeping_ = true;
    signals_->sleeping(true);
    reason = StopReason::WaitForInterrupt;
    goto out;
op_Csr:
    pc_ = PC();
    sync();
    // Needs the pc_ and counters set just above: the counter CSRs are read with this instruction
    // included and then corrected.
    if (!csrInstruction(*in)) {
        excCause = cause::IllegalInstruction;
        excTval = in->raw;
        goto exception;
    }
    pc_ += 4;
    // A write may have enabled an interrupt that was already waiting, and it should be seen before
    // the next instruction.
    irqCheck_ = true;
    goto lookup;

exception: // pc_ is the trapping instruction
    // fault takes the trapping instruction off instret_, so it must have been added by now. It
    // keeps its cycle.
    sync();
    if (!fault(excCause, excTval)) {
        reason = StopReason::Lockup;
        goto out;
    }
    goto lookup;

hit_breakpoint: __attribute__((unused));
    pc_ = PC();
    reason = StopReason::Breakpoint;
    goto out;

out_of_budget:
    // The instruction at this address was not dispatched, so the next run starts with it.
    pc_ = PC();
    reason = StopReason::Budget;

out:
    // The paths that end the run meet here, so the counters are current when the caller looks at
    // them and used matches what was charged.
    sync();
    used = budget - left;
    return reason;

#undef PC
#undef DISPATCH
#undef NEXT
#undef JUMP
#undef RAISE
#undef BRANCH
#undef LOAD
#undef STORE
}

// The loop's body is visible only in this source file, so both variants are instantiated here for
// code elsewhere to link against.
template StopReason Hart::runLoop<false>(uint64_t, uint64_t&);
template StopReason Hart::runLoop<true>(uint64_t, uint64_t&);

} // namespace krun
