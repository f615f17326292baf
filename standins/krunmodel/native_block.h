// Host code for the straight-line part of a block (x86-64 only): the guest registers the block
// uses live in host registers while it runs, and a branch back to the block's start loops in
// host code while the budget covers another pass. Anything it does not translate — system and
// CSR instructions, atomics, data accesses that miss the regions — is left to the block
// interpreter at the entry where it begins, with every register written back first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "standins/krunmodel/decoder.h"

namespace krun {

// Where the translated code finds the hart's state, as byte offsets from the context pointer
// it is called with: the data regions (base, size, host pointer), the stop request flag, and the
// interpreter's entry cache (entries of pc, epoch, link and a spare word; a power of two of them)
// with the current epoch.
struct NativeLayout {
    struct Region {
        int32_t base, size, host;
    };
    Region read[2], write;
    int32_t stop;
    int32_t entryCache, epoch;
    uint32_t entryCacheSize;
};

// One instruction of the block, with the interpreter entry it belongs to.
struct NativeInsn {
    Insn d;
    uint32_t pc;
    uint8_t len;        // in bytes
    uint8_t entry;      // index of its entry in the block
    bool startsEntry;   // it is its entry's first instruction
};

// `info`: bit 0 set when a branch or jump was taken, bit 1 when that jump was indirect, bits 2-17
// the arena index of the entry to continue at (the taken branch's or jump's entry, or the first
// entry not run), bits 32-63 the target.
// `left`: the budget after what ran.
struct NativeResult {
    uint64_t info, left;
};
using NativeBlockFn = NativeResult (*)(uint32_t* x, uint64_t left, void* context);

// Where a taken exit of host code continues without returning: the host code of the block it
// links to (its chain entry) and that block's instruction count. One per arena entry; empty
// (null) until the interpreter has linked the entry. The slot of a block's first entry holds
// that block's own host code, or null, for indirect jumps.
struct NativeChain {
    const void* code;
    uint64_t count;
};

// An executable code buffer, filled block by block and emptied with the hart's block arena.
// It is never writable and executable through the same mapping: one shared memory object is
// mapped twice, written through one view and run through the other. Where the host cannot
// provide that, there is no buffer and blocks are interpreted.
class NativeCode {
public:
    NativeCode();
    ~NativeCode();
    NativeCode(const NativeCode&) = delete;
    NativeCode& operator=(const NativeCode&) = delete;

    void clear() { used_ = 0; }
    // Room for another block of at most `instructions`; always, without a buffer to fill.
    bool roomFor(unsigned instructions) const {
        return !write_ || used_ + kMaxBytesPerInsn * (instructions + 4) <= kSize;
    }

    // Translates the longest prefix of `insns` it can; nullptr when that is not worth a call.
    // `remaining[e]` is entry e's count of instructions after it in the block, `count` the
    // block's instruction count, `endEntry` the entry after the last instruction's. A taken
    // branch to `start` loops when `loop` is set.
    // Entry e of the block is arena entry `firstEntry` + e; its chain slot is `chains[firstEntry + e]`.
    NativeBlockFn translate(const NativeInsn* insns, unsigned n, const uint8_t* remaining, unsigned endEntry,
                            uint32_t start, unsigned count, bool loop, const NativeLayout& layout,
                            uint32_t firstEntry, NativeChain* chains);
    // The entry point of translated code for a chained jump: past the saving of host registers.
    static const void* chainEntry(NativeBlockFn fn) { return reinterpret_cast<const uint8_t*>(fn) + kSaveBytes; }

    static bool supported(Op op);
    static constexpr unsigned kMaxInsns = 64; // in a block

private:
    static constexpr size_t kSize = size_t(8) << 20;
    static constexpr unsigned kMaxBytesPerInsn = 256;
    static constexpr unsigned kSaveBytes = 10; // push rbx, rbp, r12-r15
    struct Forks;
    void unmap();
    void copyForChild();
    uint8_t* write_ = nullptr;     // the buffer as written: readable and writable
    const uint8_t* run_ = nullptr; // the same memory as run: readable and executable
    size_t used_ = 0;
    NativeCode* prev_ = nullptr;   // the process's buffers, for a child process to copy its own
    NativeCode* next_ = nullptr;
};

} // namespace krun
