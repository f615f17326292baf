// An RV32IMAC hart with machine and user mode, its core-private interrupt controller and timer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "standins/krunmodel/decoder.h"
#include "standins/krunmodel/memory_interface.h"
#include "standins/krunmodel/native_block.h"

namespace krun {

class Semihosting;

enum class StopReason : uint8_t {
    Budget,           // the instruction budget is spent
    WaitForInterrupt, // wfi with nothing pending; run again once an input changed
    Breakpoint,       // stopped before an instruction at a program breakpoint
    StopRequest,      // requestStop() landed on an instruction boundary
    Lockup,           // a trap handler faulted on its first instruction; only reset helps
    Exit,             // the program exited through semihosting
};

const char* stopReasonName(StopReason r);

enum class Mode : uint8_t { User = 0, Machine = 3 };
// Whether a saved mode is one the hart has.
constexpr bool isMode(uint8_t mode) {
    return mode == static_cast<uint8_t>(Mode::User) || mode == static_cast<uint8_t>(Mode::Machine);
}

// Outputs of the hart the platform wires to its ports.
class HartSignals {
public:
    virtual ~HartSignals() = default;
    virtual void sleeping(bool asleep) { (void)asleep; }
    virtual void lockup(bool locked) { (void)locked; }
    virtual void resetRequest() {}
};

namespace csr {
constexpr uint16_t mstatus = 0x300, misa = 0x301, mie = 0x304, mtvec = 0x305, mcounteren = 0x306;
constexpr uint16_t mstatush = 0x310;
constexpr uint16_t mscratch = 0x340, mepc = 0x341, mcause = 0x342, mtval = 0x343, mip = 0x344;
constexpr uint16_t mcycle = 0xB00, minstret = 0xB02, mcycleh = 0xB80, minstreth = 0xB82;
constexpr uint16_t cycle = 0xC00, instret = 0xC02, cycleh = 0xC80, instreth = 0xC82;
constexpr uint16_t mvendorid = 0xF11, marchid = 0xF12, mimpid = 0xF13, mhartid = 0xF14;
// Security attribute of every transaction: bit 0 set = non-secure. Machine mode only.
constexpr uint16_t msecure = 0x7C0;
} // namespace csr

namespace cause {
constexpr uint32_t InstructionAccessFault = 1, IllegalInstruction = 2, Breakpoint = 3;
constexpr uint32_t LoadMisaligned = 4, LoadAccessFault = 5, StoreMisaligned = 6, StoreAccessFault = 7;
constexpr uint32_t UserEcall = 8, MachineEcall = 11;
constexpr uint32_t Interrupt = 0x80000000u;
constexpr uint32_t Nmi = Interrupt | 0, MachineSoftware = Interrupt | 3, MachineTimer = Interrupt | 7,
                   MachineExternal = Interrupt | 11;
} // namespace cause

constexpr uint32_t kMstatusMie = 1u << 3, kMstatusMpie = 1u << 7, kMstatusMpp = 3u << 11;
// MPRV: machine-mode loads and stores take the privilege in MPP. TW: wfi in user mode traps.
constexpr uint32_t kMstatusMprv = 1u << 17, kMstatusTw = 1u << 21;
// The bits mstatus holds: MPP only ever machine or user mode, the modes that exist.
constexpr uint32_t legalMstatus(uint32_t v) {
    const uint32_t mpp = (v & kMstatusMpp) == kMstatusMpp ? kMstatusMpp : 0;
    return (v & (kMstatusMie | kMstatusMpie | kMstatusMprv | kMstatusTw)) | mpp;
}
constexpr uint32_t kMipMsip = 1u << 3, kMipMtip = 1u << 7, kMipMeip = 1u << 11;
// User mode may read cycle and instret (and their high halves); there is no time CSR.
constexpr uint32_t kMcounteren = (1u << 0) | (1u << 2);

// Core-private peripherals: handled inside the hart, never issued on the bus.
constexpr uint32_t kPrivateBase = 0xE0000000u;
constexpr uint32_t kPrivateSize = 0x00100000u;
constexpr uint32_t kTimerOffset = 0x00000, kSysCtlOffset = 0x01000, kIntcOffset = 0x10000;
constexpr unsigned kIrqLines = 128;

// Blocks: predecoded blocks with fused pairs, chained jumps and base-and-bound data access.
// Reference: one predecoded instruction at a time; it also runs what blocks leave out (code
// outside direct memory, system instructions, slow data accesses, the last instructions of a budget).
enum class Interpreter : uint8_t { Blocks, Reference };

// What the next instruction of a hart depends on: the architectural state, the core-private
// interrupt controller and timer, the input levels and the counts. A checkpoint holds this.
struct HartState {
    uint32_t x[32] = {};
    uint32_t pc = 0;
    uint8_t mode = 3; // Mode
    uint32_t mstatus = 0, mie = 0, mtvec = 0, mepc = 0, mcause = 0, mtval = 0, mscratch = 0, msecure = 0;
    uint64_t cycle = 0, instret = 0; // the counter CSRs
    uint64_t cycles = 0, instructions = 0; // the hart's own counts (cycleCount(), instructionCount())
    uint32_t irqLevel[kIrqLines / 32] = {}, irqEnable[kIrqLines / 32] = {}, irqClaimed[kIrqLines / 32] = {};
    bool nmiLevel = false, nmiPending = false, msip = false;
    uint64_t mtime = 0, mtimecmp = ~0ull;
    bool sleeping = false, lockedUp = false, exited = false;
    int32_t exitCode = 0;
    bool reserved = false;
    uint32_t reservation = 0;
    uint32_t lastTrapTarget = 0;
    // The count at the last trap as minstret reads it: the hart's own count less what writes to
    // minstret have taken off it (~0: no trap yet).
    uint64_t lastTrapInstret = ~0ull;
};

struct HartConfig {
    uint32_t resetVector = 0;
    uint32_t hartId = 0;
    Interpreter interpreter = Interpreter::Blocks;
    // With blocks: straight-line code runs as host code where the host allows it (x86-64).
    bool hostCode = true;
};

class Hart {
public:
    explicit Hart(MemoryInterface& memory, const HartConfig& config = {});
    ~Hart();
    Hart(const Hart&) = delete;
    Hart& operator=(const Hart&) = delete;

    void setSemihosting(Semihosting* semihosting) { semihosting_ = semihosting; }
    void setSignals(HartSignals* signals) { signals_ = signals ? signals : &noSignals_; }
    void setResetVector(uint32_t address) { config_.resetVector = address; }

    // Architectural reset: pc at the reset vector, machine mode, counters and caches cleared.
    void reset();

    // Between runs only. A state the hart cannot be in (an unknown mode) is refused with false
    // and changes nothing; otherwise the next run goes on from it, with every cache dropped.
    HartState saveState() const;
    bool restoreState(const HartState& state);

    // Executes up to `budget` instructions (a trapping instruction counts as one).
    StopReason run(uint64_t budget);
    StopReason step() { return run(1); }
    // Thread-safe; the running hart stops at the next instruction boundary it checks.
    void requestStop() { stopRequest_.store(true, std::memory_order_relaxed); }
    // Between runs: drops a request that the last run ended before it reached.
    void withdrawStopRequest() { stopRequest_.store(false, std::memory_order_relaxed); }

    uint32_t pc() const { return pc_; }
    void setPc(uint32_t pc) { pc_ = pc & ~1u; }
    uint32_t reg(unsigned i) const { return i < 32 ? x_[i] : 0; }
    void setReg(unsigned i, uint32_t v) {
        if (i && i < 32)
            x_[i] = v;
    }
    Mode mode() const { return mode_; }
    // Debugger view of the CSRs with machine privilege; false for an unknown number or a read-only CSR.
    bool readCsr(uint16_t number, uint32_t& value) const;
    bool writeCsr(uint16_t number, uint32_t value);

    // The hart's own counts since its reset. Writes to mcycle and minstret change what the CSRs
    // read from then on, not these.
    uint64_t instructionCount() const { return instret_ + instretWritten_; }
    uint64_t cycleCount() const { return cycle_ + cycleWritten_; }
    bool sleeping() const { return sleeping_; }
    bool lockedUp() const { return lockedUp_; }
    bool exited() const { return exited_; }
    int exitCode() const { return exitCode_; }

    // Program breakpoints, checked before each instruction. The instruction a run() starts at
    // is not checked, so that continuing from a breakpoint moves on; the first instruction of
    // a handler the run traps to before it is (an interrupt taken at the run's start).
    void addBreakpoint(uint32_t address);
    bool removeBreakpoint(uint32_t address);
    void clearBreakpoints();

    // Inputs. Call from the thread that runs the hart (between runs or from a memory callback).
    // reset() and setPc() are for between runs only.
    void setIrq(unsigned line, bool asserted);
    void setNmi(bool asserted);
    void tickTimer(uint64_t ticks); // ticks of the timer's reference clock
    uint64_t mtime() const { return mtime_; }

    // Memory access with the hart's current data attributes (used by semihosting and loaders).
    bool readMemory(uint32_t address, void* data, size_t size);
    bool writeMemory(uint32_t address, const void* data, size_t size);

    // Drops direct host pointers overlapping [base, base + size).
    void revokeDirect(uint32_t base, uint64_t size);
    // Forgets predecoded instructions, e.g. after code was written behind the hart's back.
    void flushCode();

    // Times the block interpreter looked for a data region its regions did not cover, by every
    // hart of the process so far: a measure of how well the regions fit a program's working set.
    static uint64_t dataRegionRefills() { return dataRefills_.load(std::memory_order_relaxed); }
    // Blocks translated to host code, by every hart of the process so far.
    static uint64_t hostCodeBlocks() { return hostCodeBlocks_.load(std::memory_order_relaxed); }

private:
    struct TlbEntry {
        uint32_t tag;
        uintptr_t delta; // host address minus target address
    };
    static constexpr unsigned kTlbSize = 256, kCodeCacheSize = 64;
    static constexpr uint32_t kNoPage = 0xFFFFFFFFu;
    static constexpr uint32_t kLastPage = 0xFFFFFu; // never in a data region: its end would wrap
    static constexpr unsigned kSlotsPerPage = 2048;
    struct Block {
        uint8_t* host = nullptr;
        Insn slots[kSlotsPerPage + 1];
        void clear();
    };
    struct CodeEntry {
        uint32_t tag;
        Block* block;
    };
    struct PrivateRegister;
    static const PrivateRegister kPrivateRegisters[];

    // At an instruction boundary inside a run: consumes a stop request (false, with the reason)
    // or takes a pending interrupt, with the counters brought up to date first by `sync`.
    // `first` says the next instruction is exempt from its breakpoint (the one a run resumes
    // at); a trap taken here moves on to the handler, whose breakpoint is checked even then.
    template <class Sync> bool boundary(StopReason& reason, bool& first, Sync&& sync) {
        if (stopRequest_.load(std::memory_order_relaxed)) {
            stopRequest_.store(false, std::memory_order_relaxed);
            reason = StopReason::StopRequest;
            return false;
        }
        if (irqCheck_) {
            irqCheck_ = false;
            sync();
            if (takeInterrupt())
                first = false;
        }
        return true;
    }
    // Counts what a run spent since the last call as retired (a trap gives its instruction back).
    void account(uint64_t spent, uint64_t& synced) {
        cycle_ += spent - synced;
        instret_ += spent - synced;
        synced = spent;
    }
    // The reference loop; `used` receives the budget it spent.
    template <bool kBreakpoints> StopReason runLoop(uint64_t budget, uint64_t& used);

    // The block interpreter (block_loop.cpp). A block is a run of entries in the arena, at most
    // kMaxBlock instructions within one code page, entered only at its first entry; a conditional
    // branch leaves it early. A link names a block: arena index << 8 | its instruction count.
    struct Exec {
        const void* handler;
        uint32_t pc;           // of the entry's first instruction
        int32_t imm;           // immediate; the target of a branch, jump or block end; auipc's result
        int32_t imm2;          // the second instruction's immediate or branch target; a jump's link value
        uint8_t rd, rs1, rs2;
        uint8_t remaining;     // instructions after this entry in its block: refunded on an early exit
        uint8_t rd2, rs3, rs4; // the second instruction's registers
        uint8_t len;           // length in bytes of the first instruction
        uint32_t link;         // the successor block in the same page once resolved, else 0
    };
    static_assert(sizeof(Exec) == 32, "a constant stride of half a cache line");
    struct EntryCache {
        uint32_t pc, epoch, link, unused;
    };
    struct CodePage {
        uint8_t* host;
        uint32_t epoch; // of the attributes the grant was last confirmed for
    };
    struct BlockRef {
        uint32_t link;
        bool breakpoint; // the block starts at a breakpoint: never entered by a chained jump
    };
    // Directly accessible data memory for base-and-bound checks; empty when size is 0.
    struct Region {
        uint32_t base = 0, size = 0;
        uint8_t* host = nullptr;
    };
    struct Handlers;
    static constexpr unsigned kArenaSize = 1u << 16, kMaxBlock = 64, kEntryCacheSize = 1024;

    template <bool kBreakpoints> StopReason blockLoop(uint64_t budget);
    uint32_t findCode(uint32_t pc, bool& breakpoint, const Handlers& handlers);
    BlockRef buildBlock(uint32_t pc, const uint8_t* page, const Handlers& handlers);
    void flushBlocks();
    NativeLayout nativeLayout() const;
    bool refillData(uint32_t address, unsigned size, bool write);
    void clearRegions(uint32_t base, uint64_t size);
    bool isBreakpoint(uint32_t address) const {
        return std::binary_search(breakpoints_.begin(), breakpoints_.end(), address);
    }
    uint8_t* codePage(uint32_t pc); // host address of pc's page when code there may run directly

    // The privilege of loads and stores: machine mode with MPRV set takes the one in MPP.
    Mode dataMode() const {
        return mode_ == Mode::Machine && (mstatus_ & kMstatusMprv) ? Mode((mstatus_ & kMstatusMpp) >> 11) : mode_;
    }
    Attributes dataAttributes() const { return {dataMode() == Mode::Machine, false, false, (msecure_ & 1) != 0}; }
    Attributes fetchAttributes() const { return {mode_ == Mode::Machine, true, false, (msecure_ & 1) != 0}; }
    Block* findBlock(uint32_t pc);
    bool fetchSlow(uint32_t pc, Insn& insn, uint32_t& faultAddress);
    bool peekCode(uint32_t address, uint32_t& word);
    bool fillTlb(uint32_t address);
    void flushTlb();
    void attributesChanged();
    // Calls attributesChanged() when the fetch or data privilege differs from the one given.
    void privilegeChanged(Mode fetchBefore, Mode dataBefore) {
        if (mode_ != fetchBefore || dataMode() != dataBefore)
            attributesChanged();
    }

    // Slow data paths; false means an access fault.
    bool loadSlow(uint32_t address, unsigned size, uint32_t& value);
    bool storeSlow(uint32_t address, unsigned size, uint32_t value);
    bool privateAccess(uint32_t address, unsigned size, bool write, uint32_t& value);
    // The core's one record of its load reservation (a checkpoint holds it): no store reaches
    // the reserved page through direct memory, so every store to the reserved word clears it.
    void reserve(uint32_t address);
    bool overlapsReservation(uint32_t address, unsigned size) const {
        return reserved_ && address < reservation_ + 4 && address + size > reservation_;
    }

    // CSR instruction semantics; false raises an illegal-instruction exception.
    bool csrInstruction(const Insn& in);
    bool csrRead(uint16_t number, uint32_t& value) const;
    bool csrWrite(uint16_t number, uint32_t value);

    uint32_t mip() const;
    bool wakeable() const { return (mip() & mie_) != 0 || nmiPending_; }
    bool takeInterrupt();
    void trap(uint32_t cause, uint32_t tval);
    // The instruction at pc_, counted as run, faults: it does not retire and the trap is taken;
    // false when it faulted on the first instruction of the handler it trapped to (lock-up).
    bool fault(uint32_t cause, uint32_t tval);
    void mret();
    uint32_t claim();

    MemoryInterface& mem_;
    HartConfig config_;
    Semihosting* semihosting_ = nullptr;
    HartSignals noSignals_;
    HartSignals* signals_ = &noSignals_;

    uint32_t x_[33] = {}; // x_[32] is the sink for writes to x0
    uint32_t pc_ = 0;
    Mode mode_ = Mode::Machine;
    uint32_t mstatus_ = 0, mie_ = 0, mtvec_ = 0, mepc_ = 0, mcause_ = 0, mtval_ = 0, mscratch_ = 0;
    uint32_t msecure_ = 0;
    uint64_t cycle_ = 0, instret_ = 0; // the counter CSRs, which the run counts on
    // What writes to the counter CSRs took off the hart's own counts (modulo 2^64).
    uint64_t cycleWritten_ = 0, instretWritten_ = 0;
    static void writeCounter(uint64_t& counter, uint64_t& written, uint64_t value) {
        written += counter - value;
        counter = value;
    }

    uint32_t irqLevel_[kIrqLines / 32] = {}, irqEnable_[kIrqLines / 32] = {}, irqClaimed_[kIrqLines / 32] = {};
    bool nmiLevel_ = false, nmiPending_ = false, msip_ = false;
    uint64_t mtime_ = 0, mtimecmp_ = ~0ull;

    bool sleeping_ = false, lockedUp_ = false, exited_ = false;
    int exitCode_ = 0;
    bool irqCheck_ = true;
    bool reserved_ = false;
    uint32_t reservation_ = 0;
    uint32_t lastTrapTarget_ = 0;
    static constexpr uint64_t kNoTrap = ~0ull;
    uint64_t lastTrapInstret_ = kNoTrap; // instructionCount() at that trap
    std::atomic<bool> stopRequest_{false};
    std::vector<uint32_t> breakpoints_; // sorted

    TlbEntry readTlb_[kTlbSize];
    TlbEntry writeTlb_[kTlbSize];
    CodeEntry codeCache_[kCodeCacheSize];
    std::unordered_map<uint32_t, std::unique_ptr<Block>> blocks_;
    Insn slow_[3]; // an instruction fetched outside direct memory, followed by page-end sentinels

    std::unique_ptr<Exec[]> arena_;
    uint32_t arenaUsed_ = 1; // index 0 is no block
    const void* arenaOwner_ = nullptr; // the handlers the arena's entries point into
    uint32_t codeGeneration_ = 0;      // counts flushes of the arena
    uint32_t epoch_ = 1;               // counts changes of the fetch attributes; 0 is never current
    EntryCache entryCache_[kEntryCacheSize] = {};
    NativeCode native_; // host code of the blocks in the arena
    std::unique_ptr<NativeChain[]> chains_; // per arena entry; a block's first holds its own code
    std::unordered_map<uint32_t, CodePage> codePages_;
    std::unordered_map<uint32_t, BlockRef> blockIndex_;
    Region read_[2], write_; // the last two readable regions used, the last writable one
    // The last page whose data accesses the memory would not grant (a device's registers), so
    // that each access there goes straight to the memory; dropped with the regions.
    uint32_t refusedPage_ = kNoPage;
    static std::atomic<uint64_t> dataRefills_, hostCodeBlocks_;
};

} // namespace krun
