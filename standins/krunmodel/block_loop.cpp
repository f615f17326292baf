// The hart's block interpreter: blocks of predecoded entries at a constant stride, each holding
// its handler's address; the budget, stop request and interrupts are looked at once per block.
// Whatever a block cannot do fast is handed to the reference loop one instruction at a time, so
// that system instructions, traps and slow memory paths have one implementation.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/hart_ops.h"

namespace krun {

namespace {

bool isPrivate(uint32_t address) { return address - kPrivateBase < kPrivateSize; }

// Pairs fused into one entry, chosen from the profile of the benchmark workload: register
// operations followed by another (a CRC bit step is three such pairs), by a conditional branch,
// or after a load. The list is written twice because a macro cannot expand inside itself.
#define KRUN_FUSED_ALU(X, P)                                                                       \
    X(P, Addi) X(P, Andi) X(P, Add) X(P, Sub) X(P, Xor) X(P, And) X(P, Or) X(P, Slli) X(P, Srli)    \
    X(P, Slt) X(P, Sltu) X(P, Mul)
#define KRUN_FUSED_ALU_2(X, P)                                                                     \
    X(P, Addi) X(P, Andi) X(P, Add) X(P, Sub) X(P, Xor) X(P, And) X(P, Or) X(P, Slli) X(P, Srli)    \
    X(P, Slt) X(P, Sltu) X(P, Mul)
#define KRUN_FUSED_LOADS(X, P) X(P, Lw) X(P, Lbu)
#define KRUN_BRANCHES_2(X, P) X(P, Beq) X(P, Bne) X(P, Blt) X(P, Bge) X(P, Bltu) X(P, Bgeu)

#define KRUN_COUNT(P, name) +1
constexpr unsigned kFusedAlu = 0 KRUN_FUSED_ALU(KRUN_COUNT, _);
constexpr unsigned kFusedLoads = 0 KRUN_FUSED_LOADS(KRUN_COUNT, _);
constexpr unsigned kBranches = 0 KRUN_BRANCHES_2(KRUN_COUNT, _);
#undef KRUN_COUNT

// Position of an operation in a fused list, or -1.
#define KRUN_INDEX(P, name)                                                                        \
    if (op == Op::name)                                                                            \
        return i;                                                                                  \
    ++i;
constexpr int fusedAluIndex(Op op) {
    int i = 0;
    KRUN_FUSED_ALU(KRUN_INDEX, _)
    return -1;
}
constexpr int fusedLoadIndex(Op op) {
    int i = 0;
    KRUN_FUSED_LOADS(KRUN_INDEX, _)
    return -1;
}
constexpr int branchIndex(Op op) {
    int i = 0;
    KRUN_BRANCHES_2(KRUN_INDEX, _)
    return -1;
}
#undef KRUN_INDEX

constexpr bool takesImm(Op op) {
    switch (op) {
#define X(name, form, result) case Op::name: return ops::name##TakesImm;
        KRUN_ALU_OPS(X)
#undef X
    default: return false;
    }
}

enum class Kind : uint8_t { Alu, Branch, Load, Store, Lui, Auipc, Jal, Jalr, Nop, Other };

constexpr Kind kindOf(Op op) {
    switch (op) {
#define X(name, ...) case Op::name:
        KRUN_ALU_OPS(X) return Kind::Alu;
        KRUN_BRANCHES(X) return Kind::Branch;
        KRUN_LOADS(X) return Kind::Load;
        KRUN_STORES(X) return Kind::Store;
#undef X
    case Op::Lui: return Kind::Lui;
    case Op::Auipc: return Kind::Auipc;
    case Op::Jal: return Kind::Jal;
    case Op::Jalr: return Kind::Jalr;
    case Op::Fence: return Kind::Nop; // one hart, in order: nothing to wait for
    default: return Kind::Other;
    }
}

constexpr unsigned kSlowChunk = 256; // instructions per hand-over when code is not directly accessible

} // namespace

// Label addresses of one instantiation of the loop, filled on its first call.
struct Hart::Handlers {
    const void* single[size_t(Op::Count)];
    // The last index says which operand of the second instruction is the first one's result:
    // 0 neither (read from the registers), 1 its first, 2 its second.
    const void* aluPair[kFusedAlu][kFusedAlu][3];
    const void* aluBranch[kFusedAlu][kBranches][3];
    const void* loadAlu[kFusedLoads][kFusedAlu][3];
    const void* constant; // lui, auipc, either with a following addi
    const void* blockEnd;
    const void* handOver;
    const void* native; // a block's host code, in an entry before its first
};

void Hart::flushBlocks() {
    arenaUsed_ = 1;
    native_.clear();
    ++codeGeneration_;
    codePages_.clear();
    blockIndex_.clear();
    for (auto& e : entryCache_)
        e = EntryCache{};
}

void Hart::clearRegions(uint32_t base, uint64_t size) {
    const uint64_t end = uint64_t(base) + size;
    if (refusedPage_ != kNoPage && uint64_t(refusedPage_) << 12 < end && (uint64_t(refusedPage_) + 1) << 12 > base)
        refusedPage_ = kNoPage;
    for (Region* r : {&read_[0], &read_[1], &write_})
        if (r->size && r->base < end && uint64_t(r->base) + r->size > base)
            *r = Region{};
}

std::atomic<uint64_t> Hart::dataRefills_{0}, Hart::hostCodeBlocks_{0};

// Makes [address, address + size) reachable through read_[0] or write_; false if it cannot be.
// A page the memory granted before comes from the hart's table of granted pages, so that a
// loop over more pages than there are regions does not ask the memory again.
bool Hart::refillData(uint32_t address, unsigned size, bool write) {
    const uint32_t page = address >> 12;
    if (isPrivate(address) || (address & (size - 1)) || page == refusedPage_)
        return false;
    auto use = [&](const Region& region) {
        if (write) {
            write_ = region;
        } else {
            read_[1] = read_[0];
            read_[0] = region;
        }
    };
    const TlbEntry& known = (write ? writeTlb_ : readTlb_)[page % kTlbSize];
    if (known.tag == page && page != kLastPage) {
        const uint32_t base = page << 12;
        use({base, 0x1000, reinterpret_cast<uint8_t*>(known.delta + base)});
        return true;
    }
    dataRefills_.fetch_add(1, std::memory_order_relaxed);
    DirectRegion r;
    if (!mem_.direct(address, dataAttributes(), r) || !r.host) {
        refusedPage_ = page;
        return false;
    }
    uint64_t base = r.base, end = uint64_t(r.base) + r.size;
    // The private peripherals are never reached through memory; a region is below 4 GiB.
    if (address < kPrivateBase)
        end = std::min<uint64_t>(end, kPrivateBase);
    else
        base = std::max<uint64_t>(base, uint64_t(kPrivateBase) + kPrivateSize);
    end = std::min<uint64_t>(end, uint64_t(kLastPage) << 12);
    if (address < base || uint64_t(address) + size > end)
        return false;
    // The page, whole inside the region (its edges are page edges), for the next time.
    const TlbEntry entry{page, uintptr_t(r.host) - uintptr_t(r.base)};
    if (r.readable)
        readTlb_[page % kTlbSize] = entry;
    if (r.writable && !(reserved_ && reservation_ >> 12 == page))
        writeTlb_[page % kTlbSize] = entry;
    if (!(write ? r.writable : r.readable))
        return false;
    // Stores to the reserved page take the reference loop's path, which can see the reservation.
    if (write && reserved_ && reservation_ >= base && reservation_ < end)
        return false;
    use({uint32_t(base), uint32_t(end - base), r.host + (base - r.base)});
    return true;
}

// The block at pc, built if need be; 0 when the code there does not run directly.
uint32_t Hart::findCode(uint32_t pc, bool& breakpoint, const Handlers& handlers) {
    breakpoint = false;
    if (isPrivate(pc))
        return 0;
    if (arenaUsed_ + kMaxBlock + 2 > kArenaSize || !native_.roomFor(kMaxBlock))
        flushBlocks();
    const uint32_t page = pc >> 12;
    auto it = codePages_.find(page);
    if (it == codePages_.end() || it->second.epoch != epoch_) {
        uint8_t* host = codePage(pc);
        if (!host)
            return 0; // the page keeps its blocks for when it is granted again
        if (it != codePages_.end() && it->second.host != host) {
            flushBlocks(); // other memory behind the page now: links into it are stale
            it = codePages_.end();
        }
        if (it == codePages_.end())
            it = codePages_.emplace(page, CodePage{host, epoch_}).first;
        else
            it->second.epoch = epoch_;
    }
    BlockRef ref;
    if (auto b = blockIndex_.find(pc); b != blockIndex_.end()) {
        ref = b->second;
    } else {
        ref = buildBlock(pc, it->second.host, handlers);
        if (!ref.link)
            return 0;
        blockIndex_.emplace(pc, ref);
    }
    breakpoint = ref.breakpoint;
    if (!breakpoint)
        entryCache_[(pc >> 1) % kEntryCacheSize] = {pc, epoch_, ref.link, 0};
    return ref.link;
}

NativeLayout Hart::nativeLayout() const {
    auto at = [this](const void* field) {
        return int32_t(static_cast<const char*>(field) - reinterpret_cast<const char*>(this));
    };
    auto region = [&](const Region& r) { return NativeLayout::Region{at(&r.base), at(&r.size), at(&r.host)}; };
    static_assert(sizeof(EntryCache) == 16 && (kEntryCacheSize & (kEntryCacheSize - 1)) == 0);
    return {{region(read_[0]), region(read_[1])}, region(write_), at(&stopRequest_), at(&entryCache_[0]), at(&epoch_),
            kEntryCacheSize};
}

Hart::BlockRef Hart::buildBlock(uint32_t start, const uint8_t* page, const Handlers& h) {
    Exec* const out = arena_.get() + arenaUsed_ + 1; // out[-1] is for the block's host code
    static_assert(kMaxBlock <= NativeCode::kMaxInsns);
    NativeInsn insns[kMaxBlock];
    uint8_t done[kMaxBlock + 1]; // instructions up to the end of each entry
    unsigned n = 0, count = 0;
    bool open = true;      // the block falls through at its end
    bool fusable = false;  // the last entry is a single instruction another may join
    Op lastOp = Op::Illegal;
    uint32_t pc = start;
    const bool breakpoints = !breakpoints_.empty();

    while (count < kMaxBlock) {
        const unsigned offset = pc & 0xFFF;
        if (pc != start && (offset == 0 || (breakpoints && isBreakpoint(pc))))
            break;
        uint16_t low;
        std::memcpy(&low, page + offset, 2);
        const unsigned len = instructionLength(low);
        if (len == 4 && offset == 0xFFE)
            break; // crosses into the next page: the reference loop fetches it
        uint32_t bits = low;
        if (len == 4)
            std::memcpy(&bits, page + offset, 4);
        const Insn d = decode(bits, len);
        const Kind kind = kindOf(d.op);
        Exec* prev = n ? &out[n - 1] : nullptr;
        bool joined = false;
        // Which operand of this instruction, if any, is the previous one's result.
        const unsigned uses = !prev ? 0
                              : d.rs1 == prev->rd ? 1
                              : d.rs2 == prev->rd && (kind == Kind::Branch || !takesImm(d.op)) ? 2
                                                                                              : 0;
        if (fusable && kind == Kind::Alu && fusedAluIndex(d.op) >= 0) {
            const int b = fusedAluIndex(d.op);
            if (fusedAluIndex(lastOp) >= 0)
                prev->handler = h.aluPair[fusedAluIndex(lastOp)][b][uses], joined = true;
            else if (fusedLoadIndex(lastOp) >= 0)
                prev->handler = h.loadAlu[fusedLoadIndex(lastOp)][b][uses], joined = true;
            if (joined) {
                prev->rd2 = d.rd, prev->rs3 = d.rs1, prev->rs4 = d.rs2;
                prev->imm2 = d.imm;
            }
        } else if (fusable && kind == Kind::Branch && fusedAluIndex(lastOp) >= 0) {
            prev->handler = h.aluBranch[fusedAluIndex(lastOp)][branchIndex(d.op)][uses];
            prev->rs3 = d.rs1, prev->rs4 = d.rs2;
            prev->imm2 = int32_t(pc + uint32_t(d.imm));
            joined = true;
        } else if (fusable && (lastOp == Op::Lui || lastOp == Op::Auipc) && d.op == Op::Addi && d.rd == prev->rd &&
                   d.rs1 == prev->rd) {
            prev->imm = int32_t(uint32_t(prev->imm) + uint32_t(d.imm));
            joined = true;
        }
        insns[count] = {d, pc, uint8_t(len), uint8_t(joined ? n - 1 : n), !joined};
        if (joined) {
            done[n - 1] = uint8_t(++count);
            fusable = false;
            pc += len;
            continue;
        }

        Exec& e = out[n];
        e = Exec{};
        e.pc = pc;
        e.len = uint8_t(len);
        e.rd = d.rd, e.rs1 = d.rs1, e.rs2 = d.rs2;
        e.imm = d.imm;
        e.handler = h.single[size_t(d.op)];
        fusable = true;
        switch (kind) {
        case Kind::Alu: case Kind::Load: case Kind::Store: case Kind::Nop: break;
        case Kind::Branch: e.imm = int32_t(pc + uint32_t(d.imm)); fusable = false; break;
        case Kind::Lui: e.handler = h.constant; break;
        case Kind::Auipc: e.handler = h.constant, e.imm = int32_t(pc + uint32_t(d.imm)); break;
        case Kind::Jal:
            e.imm = int32_t(pc + uint32_t(d.imm));
            e.imm2 = int32_t(pc + len);
            open = false;
            break;
        case Kind::Jalr: e.imm2 = int32_t(pc + len), open = false; break;
        case Kind::Other: e.handler = h.handOver, open = false; break;
        }
        lastOp = d.op;
        done[n++] = uint8_t(++count);
        pc += len;
        if (!open)
            break;
    }
    if (count == 0)
        return {0, false};
    if (open) { // falls through to the block at pc
        Exec& e = out[n];
        e = Exec{};
        e.handler = h.blockEnd;
        e.pc = out[n - 1].pc; // in this block's page, for linking
        e.imm = int32_t(pc);
        done[n++] = uint8_t(count);
    }
    uint8_t remaining[kMaxBlock + 1];
    for (unsigned i = 0; i < n; ++i)
        out[i].remaining = remaining[i] = uint8_t(count - done[i]);
    const bool breakpoint = breakpoints && isBreakpoint(start);
    uint32_t first = arenaUsed_ + 1;
    // A chained loop back to a breakpoint must stop there, so such a block does not loop in host code.
    const unsigned last = insns[count - 1].entry;
    if (const NativeBlockFn fn = !config_.hostCode ? nullptr
                                 : native_.translate(insns, count, remaining, last + 1, start, count, !breakpoint,
                                                     nativeLayout(), arenaUsed_ + 1, chains_.get())) {
        Exec& e = out[-1];
        e = Exec{};
        e.handler = h.native;
        e.pc = start;
        const uint64_t address = reinterpret_cast<uintptr_t>(fn);
        e.imm = int32_t(uint32_t(address)), e.imm2 = int32_t(uint32_t(address >> 32));
        first = arenaUsed_;
        chains_[first] = {NativeCode::chainEntry(fn), count};
        hostCodeBlocks_.fetch_add(1, std::memory_order_relaxed);
    } else {
        chains_[first] = {nullptr, 0};
    }
    arenaUsed_ += n + 1;
    return {(first << 8) | count, breakpoint};
}

template <bool kBreakpoints> StopReason Hart::blockLoop(uint64_t budget) {
    static Handlers h;
    static std::atomic<bool> ready{false};
    static std::mutex fill;
    if (!ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(fill);
        if (!ready.load(std::memory_order_relaxed)) {
            for (auto& s : h.single)
                s = &&hand_over_one;
#define X(name, ...) h.single[size_t(Op::name)] = &&b_##name;
            KRUN_ALU_OPS(X)
            KRUN_BRANCHES(X)
            KRUN_LOADS(X)
            KRUN_STORES(X)
#undef X
            h.single[size_t(Op::Jal)] = &&b_Jal;
            h.single[size_t(Op::Jalr)] = &&b_Jalr;
            h.single[size_t(Op::Fence)] = &&b_Nop;
            unsigned i = 0, j = 0;
#define VARIANTS(table, label) table[i][j][0] = &&label##_0, table[i][j][1] = &&label##_1, table[i][j++][2] = &&label##_2;
#define PAIR(A, B) VARIANTS(h.aluPair, p_##A##_##B)
#define ROW(P, A) j = 0; KRUN_FUSED_ALU_2(PAIR, A) ++i;
            KRUN_FUSED_ALU(ROW, _)
#undef ROW
#undef PAIR
#define PAIR(A, C) VARIANTS(h.aluBranch, q_##A##_##C)
#define ROW(P, A) j = 0; KRUN_BRANCHES_2(PAIR, A) ++i;
            i = 0;
            KRUN_FUSED_ALU(ROW, _)
#undef ROW
#undef PAIR
#define PAIR(L, A) VARIANTS(h.loadAlu, r_##L##_##A)
#define ROW(P, L) j = 0; KRUN_FUSED_ALU(PAIR, L) ++i;
            i = 0;
            KRUN_FUSED_LOADS(ROW, _)
#undef ROW
#undef PAIR
#undef VARIANTS
            h.constant = &&b_Constant;
            h.blockEnd = &&b_BlockEnd;
            h.handOver = &&hand_over_one;
            h.native = &&b_Native;
            ready.store(true, std::memory_order_release);
        }
    }
    if (arenaOwner_ != &h) { // entries of the other instantiation point into its code
        flushBlocks();
        arenaOwner_ = &h;
    }

    uint32_t* const x = x_;
    Exec* const arena = arena_.get();
    uint64_t left = budget, synced = 0, chunk = 0, used = 0;
    Exec* in = nullptr;
    Exec* linkFrom = nullptr; // an entry whose successor is being looked up
    uint32_t linkGeneration = 0, linkTarget = 0;
    uint32_t jumpTarget = 0; // of an indirect jump
    bool first = true;
    (void)first;
    StopReason reason = StopReason::Budget;

    auto sync = [&] { account(budget - left, synced); };

#define NEXT()                                                                                      \
    do {                                                                                            \
        ++in;                                                                                       \
        goto* in->handler;                                                                          \
    } while (0)
// Continues in the block `l` at `target`: straight there when it is linked and fits the budget.
#define ENTER(l, target)                                                                            \
    do {                                                                                            \
        const uint32_t l_ = (l);                                                                    \
        if (__builtin_expect(l_ != 0 && (l_ & 0xFF) <= left, 1) &&                                  \
            !stopRequest_.load(std::memory_order_relaxed)) {                                        \
            left -= l_ & 0xFF;                                                                      \
            in = arena + (l_ >> 8);                                                                 \
            goto* in->handler;                                                                      \
        }                                                                                           \
        pc_ = (target);                                                                             \
        if (!l_) {                                                                                  \
            linkFrom = in;                                                                          \
            linkGeneration = codeGeneration_;                                                       \
            linkTarget = pc_;                                                                       \
        }                                                                                           \
        goto lookup;                                                                                \
    } while (0)
#define TAKEN(target)                                                                               \
    do {                                                                                            \
        left += in->remaining;                                                                      \
        ENTER(in->link, target);                                                                    \
    } while (0)
#define OPERAND(name) (ops::name##TakesImm ? uint32_t(in->imm) : x[in->rs2])
#define OPERAND2(name) (ops::name##TakesImm ? uint32_t(in->imm2) : x[in->rs4])
// p = host address of [a, a + sizeof(T)) in a readable (writable) region, else goto `miss`.
// The page the memory last refused (a device's registers) goes to `miss` without a refill call.
#define SHIFT(T) std::countr_zero(sizeof(T))
#define IN_REGION(r, a, T) (std::rotr(uint32_t((a) - (r).base), SHIFT(T)) < ((r).size >> SHIFT(T)))
#define READ_PTR(p, a, T, miss)                                                                     \
    do {                                                                                            \
        if (__builtin_expect(IN_REGION(read_[0], a, T), 1))                                         \
            p = read_[0].host + ((a) - read_[0].base);                                              \
        else if (IN_REGION(read_[1], a, T))                                                         \
            p = read_[1].host + ((a) - read_[1].base);                                              \
        else if (((a) >> 12) != refusedPage_ && refillData(a, sizeof(T), false))                    \
            p = read_[0].host + ((a) - read_[0].base);                                              \
        else                                                                                        \
            goto miss;                                                                              \
    } while (0)
#define WRITE_PTR(p, a, T, miss)                                                                    \
    do {                                                                                            \
        if (__builtin_expect(IN_REGION(write_, a, T), 1) ||                                         \
            (((a) >> 12) != refusedPage_ && refillData(a, sizeof(T), true)))                        \
            p = write_.host + ((a) - write_.base);                                                  \
        else                                                                                        \
            goto miss;                                                                              \
    } while (0)
#define LOAD_INTO(dest, name, miss)                                                                 \
    do {                                                                                            \
        using T = ops::name##Type;                                                                  \
        const uint32_t a = x[in->rs1] + uint32_t(in->imm);                                          \
        const uint8_t* p;                                                                           \
        READ_PTR(p, a, T, miss);                                                                    \
        T v;                                                                                        \
        std::memcpy(&v, p, sizeof v);                                                               \
        dest = uint32_t(int32_t(v));                                                                \
    } while (0)

lookup: // at an instruction boundary, pc_ valid
    if (left == 0) {
        reason = StopReason::Budget;
        goto out;
    }
    if (!boundary(reason, first, sync))
        goto out;
    {
        bool breakpoint = false;
        const EntryCache& e = entryCache_[(pc_ >> 1) % kEntryCacheSize];
        const uint32_t link = e.pc == pc_ && e.epoch == epoch_ ? e.link : findCode(pc_, breakpoint, h);
        if (linkFrom) {
            if (link && !breakpoint && linkGeneration == codeGeneration_ && pc_ == linkTarget &&
                (pc_ >> 12) == (linkFrom->pc >> 12))
                linkFrom->link = link;
            linkFrom = nullptr;
        }
        if constexpr (kBreakpoints) {
            if (!first && (link ? breakpoint : isBreakpoint(pc_))) {
                reason = StopReason::Breakpoint;
                goto out;
            }
            first = false;
        }
        if (!link) {
            chunk = std::min<uint64_t>(left, kSlowChunk);
            goto hand_over;
        }
        if ((link & 0xFF) > left) { // the last few instructions of the budget
            chunk = left;
            goto hand_over;
        }
        left -= link & 0xFF;
        in = arena + (link >> 8);
        goto* in->handler;
    }

slow_first: // the entry's first instruction runs in the reference loop; a fused second one waits
    left += 1;
hand_over_one:
    left += in->remaining + 1;
    pc_ = in->pc;
    chunk = 1;
hand_over: // the reference loop runs `chunk` instructions from pc_; it checks no breakpoint at pc_
    sync();
    reason = runLoop<kBreakpoints>(chunk, used);
    left -= used;
    synced += used;
    if (reason != StopReason::Budget)
        goto out;
    goto lookup;

b_Native: {
    const auto fn = reinterpret_cast<NativeBlockFn>(uintptr_t(uint32_t(in->imm)) | uintptr_t(uint32_t(in->imm2)) << 32);
    const NativeResult r = fn(x, left, this);
    left = r.left;
    in = arena + ((r.info >> 2) & 0xFFFF);
    if (r.info & 2) {
        jumpTarget = uint32_t(r.info >> 32);
        goto jump_indirect;
    }
    if (r.info & 1) {
        // Once the interpreter has linked the exit, the host code follows the link itself.
        if (const uint32_t l = in->link; l && chains_[l >> 8].code)
            chains_[in - arena] = chains_[l >> 8];
        TAKEN(uint32_t(r.info >> 32));
    }
    goto* in->handler;
}
b_Constant: x[in->rd] = uint32_t(in->imm); NEXT();
b_Nop: NEXT();
b_BlockEnd: ENTER(in->link, uint32_t(in->imm));
b_Jal:
    x[in->rd] = uint32_t(in->imm2);
    ENTER(in->link, uint32_t(in->imm));
b_Jalr:
    jumpTarget = (x[in->rs1] + uint32_t(in->imm)) & ~1u;
    x[in->rd] = uint32_t(in->imm2);
jump_indirect: {
    const uint32_t t = jumpTarget;
    const EntryCache& e = entryCache_[(t >> 1) % kEntryCacheSize];
    if (e.pc == t && e.epoch == epoch_ && (e.link & 0xFF) <= left && !stopRequest_.load(std::memory_order_relaxed)) {
        left -= e.link & 0xFF;
        in = arena + (e.link >> 8);
        goto* in->handler;
    }
    pc_ = t;
    goto lookup;
}

#define X(name, form, result) b_##name: x[in->rd] = ops::name(x[in->rs1], OPERAND(name)); NEXT();
    KRUN_ALU_OPS(X)
#undef X
#define X(name, condition)                                                                          \
    b_##name:                                                                                       \
    if (ops::name(x[in->rs1], x[in->rs2]))                                                          \
        TAKEN(uint32_t(in->imm));                                                                   \
    NEXT();
    KRUN_BRANCHES(X)
#undef X
// A load that no region reaches (a device's register) goes to the memory from here; the block
// is left after it, as after every access that may change what the core sees. `unrun` is 1 when
// a fused second instruction is left for the next block. Misaligned and core-private addresses
// go to the reference loop, which raises or serves them.
#define LOAD_THROUGH_MEMORY(name, unrun, handOver)                                                  \
    do {                                                                                            \
        using T = ops::name##Type;                                                                  \
        const uint32_t a = x[in->rs1] + uint32_t(in->imm);                                          \
        if ((a & (sizeof(T) - 1)) || isPrivate(a))                                                  \
            goto handOver;                                                                          \
        left += in->remaining + (unrun);                                                            \
        pc_ = in->pc;                                                                               \
        uint32_t v;                                                                                 \
        if (!loadSlow(a, sizeof(T), v)) {                                                           \
            sync();                                                                                 \
            if (!fault(cause::LoadAccessFault, a)) {                                                \
                reason = StopReason::Lockup;                                                        \
                goto out;                                                                           \
            }                                                                                       \
            goto lookup;                                                                            \
        }                                                                                           \
        x[in->rd] = uint32_t(int32_t(T(v)));                                                        \
        pc_ = in->pc + in->len;                                                                     \
        goto lookup;                                                                                \
    } while (0)
#define X(name, type)                                                                               \
    b_##name:                                                                                       \
    LOAD_INTO(x[in->rd], name, m_##name);                                                           \
    NEXT();                                                                                         \
    m_##name:                                                                                       \
    LOAD_THROUGH_MEMORY(name, 0, hand_over_one);
    KRUN_LOADS(X)
#undef X
#define X(name, type)                                                                               \
    b_##name: {                                                                                     \
        using T = ops::name##Type;                                                                  \
        const uint32_t a = x[in->rs1] + uint32_t(in->imm);                                          \
        uint8_t* p;                                                                                 \
        WRITE_PTR(p, a, T, hand_over_one);                                                          \
        const T v = T(x[in->rs2]);                                                                  \
        std::memcpy(p, &v, sizeof v);                                                               \
        NEXT();                                                                                     \
    }
    KRUN_STORES(X)
#undef X

// Fused pairs. t is the first instruction's result; D names the second's operand that is t
// (0: none), so that the value does not make a round trip through the register file.
#define SECOND_A(D) ((D) == 1 ? t : x[in->rs3])
#define SECOND_B(name, D) ((D) == 2 ? t : OPERAND2(name))
#define PAIR_D(A, B, D)                                                                             \
    p_##A##_##B##_##D: {                                                                            \
        const uint32_t t = ops::A(x[in->rs1], OPERAND(A));                                          \
        x[in->rd] = t;                                                                              \
        x[in->rd2] = ops::B(SECOND_A(D), SECOND_B(B, D));                                           \
        NEXT();                                                                                     \
    }
#define PAIR(A, B) PAIR_D(A, B, 0) PAIR_D(A, B, 1) PAIR_D(A, B, 2)
#define ROW(P, A) KRUN_FUSED_ALU_2(PAIR, A)
    KRUN_FUSED_ALU(ROW, _)
#undef ROW
#undef PAIR
#undef PAIR_D
#define PAIR_D(A, C, D)                                                                             \
    q_##A##_##C##_##D: {                                                                            \
        const uint32_t t = ops::A(x[in->rs1], OPERAND(A));                                          \
        x[in->rd] = t;                                                                              \
        if (ops::C(SECOND_A(D), (D) == 2 ? t : x[in->rs4]))                                         \
            TAKEN(uint32_t(in->imm2));                                                              \
        NEXT();                                                                                     \
    }
#define PAIR(A, C) PAIR_D(A, C, 0) PAIR_D(A, C, 1) PAIR_D(A, C, 2)
#define ROW(P, A) KRUN_BRANCHES_2(PAIR, A)
    KRUN_FUSED_ALU(ROW, _)
#undef ROW
#undef PAIR
#undef PAIR_D
#define PAIR_D(L, A, D)                                                                             \
    r_##L##_##A##_##D: {                                                                            \
        uint32_t t;                                                                                 \
        LOAD_INTO(t, L, m_##L##_first);                                                             \
        x[in->rd] = t;                                                                              \
        x[in->rd2] = ops::A(SECOND_A(D), SECOND_B(A, D));                                           \
        NEXT();                                                                                     \
    }
#define PAIR(L, A) PAIR_D(L, A, 0) PAIR_D(L, A, 1) PAIR_D(L, A, 2)
#define ROW(P, L) KRUN_FUSED_ALU(PAIR, L)
    KRUN_FUSED_LOADS(ROW, _)
#undef ROW
#undef PAIR
#undef PAIR_D
// The load of a fused pair through the memory; its second instruction starts the next block.
#define FIRST(P, L)                                                                                 \
    m_##L##_first:                                                                                  \
    LOAD_THROUGH_MEMORY(L, 1, slow_first);
    KRUN_FUSED_LOADS(FIRST, _)
#undef FIRST
#undef LOAD_THROUGH_MEMORY
#undef SECOND_A
#undef SECOND_B

out:
    sync();
    return reason;

#undef NEXT
#undef ENTER
#undef TAKEN
#undef OPERAND
#undef OPERAND2
#undef SHIFT
#undef IN_REGION
#undef READ_PTR
#undef WRITE_PTR
#undef LOAD_INTO
}

template StopReason Hart::blockLoop<false>(uint64_t);
template StopReason Hart::blockLoop<true>(uint64_t);

} // namespace krun
