#include "standins/krunmodel/native_block.h"

#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#define KRUN_NATIVE 1
#endif

namespace krun {

#ifdef KRUN_NATIVE

namespace {

// Host registers. The arguments stay where the calling convention puts them: rdi the guest
// register file, rsi the budget, rdx the context. rax, rcx and r11 are scratch.
enum Reg : uint8_t { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R8, R9, R10, R11, R12, R13, R14, R15 };
constexpr Reg kGuestHomes[] = {R8, R9, R10, RBX, RBP, R12, R13, R14, R15};
constexpr unsigned kHomes = sizeof kGuestHomes / sizeof kGuestHomes[0];
constexpr bool calleeSaved(Reg r) { return r == RBX || r == RBP || r >= R12; }

// x86 condition codes.
enum Cond : uint8_t { CB = 2, CAE = 3, CE = 4, CNE = 5, CBE = 6, CL = 12, CGE = 13 };

// Writes through the buffer's writable view. Jumps within the buffer are relative, so they are
// the same in the view that runs; the only address of code it hands out is the block's start.
class Emitter {
public:
    explicit Emitter(uint8_t* p) : start_(p), p_(p) {}
    size_t size() const { return size_t(p_ - start_); }
    uint8_t* here() const { return p_; }

    void byte(uint8_t b) { *p_++ = b; }
    void u32(uint32_t v) { std::memcpy(p_, &v, 4), p_ += 4; }
    void u64(uint64_t v) { std::memcpy(p_, &v, 8), p_ += 8; }
    void rex(bool w, unsigned reg, unsigned rm, bool force = false) {
        const uint8_t r = uint8_t(0x40 | (w << 3) | ((reg >> 3) << 2) | (rm >> 3));
        if (r != 0x40 || force)
            byte(r);
    }
    // op r/m32, r32 (or op r32, r/m32 by the opcode's direction), both registers.
    void rr(uint8_t op, unsigned reg, unsigned rm, bool w = false) {
        rex(w, reg, rm);
        byte(op);
        byte(uint8_t(0xC0 | ((reg & 7) << 3) | (rm & 7)));
    }
    void rr2(uint8_t op2, unsigned reg, unsigned rm) { // 0F-prefixed
        rex(false, reg, rm);
        byte(0x0F), byte(op2);
        byte(uint8_t(0xC0 | ((reg & 7) << 3) | (rm & 7)));
    }
    // op reg, [base + disp32]; base is neither rsp nor r12.
    void mem(uint8_t op, unsigned reg, unsigned base, int32_t disp, bool w = false) {
        rex(w, reg, base);
        byte(op);
        byte(uint8_t(0x80 | ((reg & 7) << 3) | (base & 7)));
        u32(uint32_t(disp));
    }
    void movImm(unsigned r, uint32_t v) {
        if (v == 0)
            return rr(0x31, r, r); // xor r, r
        rex(false, 0, r);
        byte(uint8_t(0xB8 | (r & 7)));
        u32(v);
    }
    // add/or/and/sub/xor/cmp r32, imm (the /digit of group 1)
    void aluImm(unsigned digit, unsigned r, int32_t v) {
        rex(false, 0, r);
        if (v >= -128 && v <= 127) {
            byte(0x83), byte(uint8_t(0xC0 | (digit << 3) | (r & 7))), byte(uint8_t(v));
        } else {
            byte(0x81), byte(uint8_t(0xC0 | (digit << 3) | (r & 7))), u32(uint32_t(v));
        }
    }
    void shiftImm(unsigned digit, unsigned r, uint8_t n) {
        rex(false, 0, r);
        byte(0xC1), byte(uint8_t(0xC0 | (digit << 3) | (r & 7))), byte(n);
    }
    void shiftCl(unsigned digit, unsigned r) {
        rex(false, 0, r);
        byte(0xD3), byte(uint8_t(0xC0 | (digit << 3) | (r & 7)));
    }
    void push(unsigned r) { rex(false, 0, r), byte(uint8_t(0x50 | (r & 7))); }
    void pop(unsigned r) { rex(false, 0, r), byte(uint8_t(0x58 | (r & 7))); }
    // jcc/jmp rel32 to a place not known yet; returns the field to patch.
    uint8_t* jcc(Cond c) {
        byte(0x0F), byte(uint8_t(0x80 | c));
        u32(0);
        return p_ - 4;
    }
    uint8_t* jmp() {
        byte(0xE9);
        u32(0);
        return p_ - 4;
    }
    void jmpTo(const uint8_t* target) {
        byte(0xE9);
        u32(uint32_t(int32_t(target - (p_ + 4))));
    }
    static void patch(uint8_t* field, const uint8_t* target) {
        const int32_t rel = int32_t(target - (field + 4));
        std::memcpy(field, &rel, 4);
    }

private:
    uint8_t* start_;
    uint8_t* p_;
};

// Jump fields and exits of one block, without allocating: each instruction has at most one exit.
template <class T, unsigned N> struct List {
    T items[N];
    unsigned size = 0;
    void push_back(const T& t) { items[size++] = t; }
    T* begin() { return items; }
    T* end() { return items + size; }
    bool empty() const { return size == 0; }
};
using Fields = List<uint8_t*, 8>;

enum Group1 : uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
enum Shift : uint8_t { ROR = 1, SHL = 4, SHR = 5, SAR = 7 };

bool isLoad(Op op) { return op == Op::Lb || op == Op::Lh || op == Op::Lw || op == Op::Lbu || op == Op::Lhu; }
bool isStore(Op op) { return op == Op::Sb || op == Op::Sh || op == Op::Sw; }
bool isBranch(Op op) { return op >= Op::Beq && op <= Op::Bgeu; }
bool readsRs1(Op op) { return op != Op::Lui && op != Op::Auipc && op != Op::Fence && op != Op::Jal; }
bool regForm(Op op) { return op >= Op::Add && op <= Op::Remu; }
unsigned accessSize(Op op) {
    switch (op) {
    case Op::Lb: case Op::Lbu: case Op::Sb: return 1;
    case Op::Lh: case Op::Lhu: case Op::Sh: return 2;
    default: return 4;
    }
}

#ifdef MFD_EXEC
constexpr unsigned kExecutableObject = MFD_EXEC;
#else
constexpr unsigned kExecutableObject = 0x10;
#endif

// A shared memory object of `size` bytes for code, or -1. It asks to be executable where the
// kernel knows the flag, so that a default of non-executable objects does not apply.
int codeObject(size_t size) {
    int fd = memfd_create("krun-code", MFD_CLOEXEC | kExecutableObject);
    if (fd < 0 && errno == EINVAL)
        fd = memfd_create("krun-code", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

uint8_t* view(int fd, size_t size, int protection) {
    void* p = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

} // namespace

// Both views are shared mappings, which a forked child would share with its parent, each then
// overwriting the other's code. So the child gets its own copy, run at the same addresses.
struct NativeCode::Forks {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static NativeCode*& head() {
        static NativeCode* h = nullptr;
        return h;
    }
    static void add(NativeCode* c) {
        static const bool registered = pthread_atfork(prepare, parent, child) == 0;
        (void)registered;
        std::lock_guard lock(mutex());
        c->next_ = head();
        if (head())
            head()->prev_ = c;
        head() = c;
    }
    static void remove(NativeCode* c) {
        std::lock_guard lock(mutex());
        (c->prev_ ? c->prev_->next_ : head()) = c->next_;
        if (c->next_)
            c->next_->prev_ = c->prev_;
    }
    static void prepare() { mutex().lock(); }
    static void parent() { mutex().unlock(); }
    static void child() {
        for (NativeCode* c = head(); c; c = c->next_)
            c->copyForChild();
        mutex().unlock();
    }
};

NativeCode::NativeCode() {
    const int fd = codeObject(kSize);
    if (fd < 0)
        return; // without it blocks are interpreted
    write_ = view(fd, kSize, PROT_READ | PROT_WRITE);
    run_ = view(fd, kSize, PROT_READ | PROT_EXEC);
    close(fd); // the mappings keep the object
    if (write_ && run_)
        Forks::add(this);
    else
        unmap();
}

NativeCode::~NativeCode() {
    if (run_)
        Forks::remove(this);
    unmap();
}

void NativeCode::unmap() {
    if (write_)
        munmap(write_, kSize);
    if (run_)
        munmap(const_cast<uint8_t*>(run_), kSize);
    write_ = nullptr, run_ = nullptr;
}

// In the child, the only thread: a new object with the code so far, its run view moved over the
// old one so that the blocks' addresses stay valid.
void NativeCode::copyForChild() {
    if (!write_)
        return; // runs its copy already, translates nothing
    const int fd = codeObject(kSize);
    uint8_t* w = fd < 0 ? nullptr : view(fd, kSize, PROT_READ | PROT_WRITE);
    uint8_t* x = w ? view(fd, kSize, PROT_READ | PROT_EXEC) : nullptr;
    if (fd >= 0)
        close(fd);
    if (x) {
        std::memcpy(w, write_, used_);
        if (mremap(x, kSize, kSize, MREMAP_MAYMOVE | MREMAP_FIXED, run_) != MAP_FAILED) {
            munmap(write_, kSize);
            write_ = w;
            return;
        }
        munmap(x, kSize);
    }
    if (w)
        munmap(w, kSize);
    // No other object: a private copy to run, and no more translation in this process.
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        std::memcpy(p, write_, used_);
        if (mprotect(p, kSize, PROT_READ | PROT_EXEC) != 0 ||
            mremap(p, kSize, kSize, MREMAP_MAYMOVE | MREMAP_FIXED, run_) == MAP_FAILED)
            munmap(p, kSize);
    }
    munmap(write_, kSize);
    write_ = nullptr;
}

bool NativeCode::supported(Op op) {
    switch (op) {
    case Op::Lui: case Op::Auipc: case Op::Fence: case Op::Jal: case Op::Jalr:
    case Op::Beq: case Op::Bne: case Op::Blt: case Op::Bge: case Op::Bltu: case Op::Bgeu:
    case Op::Lb: case Op::Lh: case Op::Lw: case Op::Lbu: case Op::Lhu: case Op::Sb: case Op::Sh: case Op::Sw:
    case Op::Addi: case Op::Slti: case Op::Sltiu: case Op::Xori: case Op::Ori: case Op::Andi:
    case Op::Slli: case Op::Srli: case Op::Srai:
    case Op::Add: case Op::Sub: case Op::Sll: case Op::Slt: case Op::Sltu: case Op::Xor: case Op::Srl:
    case Op::Sra: case Op::Or: case Op::And: case Op::Mul:
    case Op::Mulh: case Op::Mulhsu: case Op::Mulhu: case Op::Div: case Op::Divu: case Op::Rem: case Op::Remu:
        return true;
    default:
        return false;
    }
}

NativeBlockFn NativeCode::translate(const NativeInsn* insns, unsigned n, const uint8_t* remaining, unsigned endEntry,
                                    uint32_t start, unsigned count, bool loop, const NativeLayout& layout,
                                    uint32_t firstEntry, NativeChain* chains) {
    if (!write_ || n > kMaxInsns || !roomFor(n))
        return nullptr;
    // The prefix: supported instructions whose registers fit the host's, cut at an entry start.
    int8_t home[33];
    std::memset(home, -1, sizeof home);
    bool written[33] = {};
    unsigned homes = 0, end = 0, stopEntry = endEntry;
    bool loops = false;
    auto fits = [&](unsigned g, unsigned& extra, uint32_t& seen) {
        if (g == 0 || g == kSinkReg || home[g] >= 0 || (seen >> g & 1))
            return;
        seen |= 1u << g;
        ++extra;
    };
    for (; end < n; ++end) {
        const Insn& d = insns[end].d;
        bool ok = supported(d.op);
        unsigned extra = 0;
        uint32_t seen = 0;
        if (ok) {
            fits(d.rd, extra, seen);
            if (readsRs1(d.op))
                fits(d.rs1, extra, seen);
            if (regForm(d.op) || isBranch(d.op) || isStore(d.op))
                fits(d.rs2, extra, seen);
            ok = homes + extra <= kHomes && (!(isLoad(d.op) || isStore(d.op)) || insns[end].startsEntry);
        }
        if (!ok) {
            while (end > 0 && !insns[end].startsEntry)
                --end; // the entry this one is part of runs whole in the interpreter
            stopEntry = insns[end].entry;
            break;
        }
        auto claim = [&](unsigned g) {
            if (g != 0 && g != kSinkReg && home[g] < 0)
                home[g] = int8_t(kGuestHomes[homes++]);
        };
        claim(d.rd);
        if (readsRs1(d.op))
            claim(d.rs1);
        if (regForm(d.op) || isBranch(d.op) || isStore(d.op))
            claim(d.rs2);
        if (d.rd != kSinkReg && d.rd != 0) // instructions without a destination have the sink
            written[d.rd] = true;
        if (loop && (isBranch(d.op) || d.op == Op::Jal) && insns[end].pc + uint32_t(d.imm) == start)
            loops = true;
    }
    // Even a short prefix pays: chained exits and indirect jumps reach it without the interpreter.
    if (end == 0)
        return nullptr;
    // Registers only claimed by instructions cut off again are harmless: loaded, maybe stored.

    uint8_t* const code = write_ + used_;
    Emitter e(code);
    // Every block saves the same registers, so that a chained jump can skip it and the last
    // block's return restore them.
    for (Reg r : kGuestHomes)
        if (calleeSaved(r))
            e.push(r);
    for (unsigned g = 1; g < 32; ++g)
        if (home[g] >= 0)
            e.mem(0x8B, unsigned(home[g]), RDI, int32_t(4 * g)); // mov home, [rdi + 4g]
    uint8_t* const top = e.here();

    struct Exit {
        uint8_t* field;
        uint64_t info;
        bool self; // a taken branch to the start: loops when it may
        uint8_t refund;
        int entry = -1; // of a taken exit that may chain
    };
    List<Exit, kMaxInsns + 1> exits;
    List<uint8_t*, kMaxInsns + 2> toEpilogue, toChain;
    auto toEax = [&](unsigned g) {
        if (g == 0)
            e.rr(0x31, RAX, RAX);
        else
            e.rr(0x89, unsigned(home[g]), RAX);
    };
    auto fromEax = [&](unsigned g) {
        if (g != 0 && g != kSinkReg)
            e.rr(0x89, RAX, unsigned(home[g]));
    };
    // op eax, guest register (0x01 add, 0x09 or, 0x21 and, 0x29 sub, 0x31 xor, 0x39 cmp)
    auto opEax = [&](uint8_t op, unsigned g) {
        if (g == 0)
            e.aluImm(op >> 3, RAX, 0);
        else
            e.rr(op, unsigned(home[g]), RAX);
    };
    auto exitAt = [&](uint8_t* field, unsigned entry) {
        exits.push_back({field, uint64_t(firstEntry + entry) << 2, false, 0});
    };
    auto taken = [&](uint32_t target, unsigned entry) {
        return uint64_t(target) << 32 | uint64_t(firstEntry + entry) << 2 | 1;
    };

    // The address eax lies in region r for an access of `size` bytes: rcx = offset, r11 = host
    // base. Jumps to the fields returned when it does not.
    auto regionCheck = [&](const NativeLayout::Region& r, unsigned size, Fields& misses) {
        e.rr(0x89, RAX, RCX);                      // mov ecx, eax
        e.mem(0x2B, RCX, RDX, r.base);             // sub ecx, [base]
        if (size > 1) {
            e.byte(0xF6), e.byte(0xC1), e.byte(uint8_t(size - 1)); // test cl, size - 1
            misses.push_back(e.jcc(CNE));
        }
        e.mem(0x8B, R11, RDX, r.size);             // mov r11d, [size]
        e.rr(0x29, RCX, R11);                      // sub r11d, ecx
        misses.push_back(e.jcc(CBE));              // size <= offset
        if (size > 1) {
            e.aluImm(CMP, R11, int32_t(size));
            misses.push_back(e.jcc(CB));
        }
        e.mem(0x8B, R11, RDX, r.host, true);       // mov r11, [host]
    };
    auto access = [&](const Insn& d) {
        // [r11 + rcx]: SIB 0x0B, REX.B for r11
        switch (d.op) {
        case Op::Lb: e.byte(0x41), e.byte(0x0F), e.byte(0xBE), e.byte(0x04), e.byte(0x0B); break;
        case Op::Lbu: e.byte(0x41), e.byte(0x0F), e.byte(0xB6), e.byte(0x04), e.byte(0x0B); break;
        case Op::Lh: e.byte(0x41), e.byte(0x0F), e.byte(0xBF), e.byte(0x04), e.byte(0x0B); break;
        case Op::Lhu: e.byte(0x41), e.byte(0x0F), e.byte(0xB7), e.byte(0x04), e.byte(0x0B); break;
        case Op::Lw: e.byte(0x41), e.byte(0x8B), e.byte(0x04), e.byte(0x0B); break;
        case Op::Sb: toEax(d.rs2), e.byte(0x41), e.byte(0x88), e.byte(0x04), e.byte(0x0B); break;
        case Op::Sh: toEax(d.rs2), e.byte(0x66), e.byte(0x41), e.byte(0x89), e.byte(0x04), e.byte(0x0B); break;
        case Op::Sw: toEax(d.rs2), e.byte(0x41), e.byte(0x89), e.byte(0x04), e.byte(0x0B); break;
        default: break;
        }
        if (isLoad(d.op))
            fromEax(d.rd);
    };

    for (unsigned i = 0; i < end; ++i) {
        const Insn& d = insns[i].d;
        const uint32_t pc = insns[i].pc;
        const int32_t imm = d.imm;
        switch (d.op) {
        case Op::Fence: break;
        case Op::Lui:
            if (d.rd != kSinkReg && d.rd != 0)
                e.movImm(unsigned(home[d.rd]), uint32_t(imm));
            break;
        case Op::Auipc:
            if (d.rd != kSinkReg && d.rd != 0)
                e.movImm(unsigned(home[d.rd]), pc + uint32_t(imm));
            break;
        case Op::Addi: case Op::Xori: case Op::Ori: case Op::Andi:
            toEax(d.rs1);
            e.aluImm(d.op == Op::Addi ? ADD : d.op == Op::Xori ? XOR : d.op == Op::Ori ? OR : AND, RAX, imm);
            fromEax(d.rd);
            break;
        case Op::Slli: case Op::Srli: case Op::Srai:
            toEax(d.rs1);
            e.shiftImm(d.op == Op::Slli ? SHL : d.op == Op::Srli ? SHR : SAR, RAX, uint8_t(imm & 31));
            fromEax(d.rd);
            break;
        case Op::Slti: case Op::Sltiu: case Op::Slt: case Op::Sltu:
            toEax(d.rs1);
            if (d.op == Op::Slti || d.op == Op::Sltiu)
                e.aluImm(CMP, RAX, imm);
            else
                opEax(0x39, d.rs2);
            e.byte(0x0F), e.byte(uint8_t(0x90 | (d.op == Op::Slti || d.op == Op::Slt ? CL : CB))), e.byte(0xC0);
            e.byte(0x0F), e.byte(0xB6), e.byte(0xC0); // movzx eax, al
            fromEax(d.rd);
            break;
        case Op::Add: case Op::Sub: case Op::Xor: case Op::Or: case Op::And:
            toEax(d.rs1);
            opEax(d.op == Op::Add ? 0x01 : d.op == Op::Sub ? 0x29 : d.op == Op::Xor ? 0x31 : d.op == Op::Or ? 0x09 : 0x21,
                  d.rs2);
            fromEax(d.rd);
            break;
        case Op::Sll: case Op::Srl: case Op::Sra:
            toEax(d.rs1);
            if (d.rs2 == 0)
                e.rr(0x31, RCX, RCX);
            else
                e.rr(0x89, unsigned(home[d.rs2]), RCX);
            e.shiftCl(d.op == Op::Sll ? SHL : d.op == Op::Srl ? SHR : SAR, RAX); // the host masks by 31 too
            fromEax(d.rd);
            break;
        case Op::Mul:
            toEax(d.rs1);
            if (d.rs2 == 0)
                e.rr(0x31, RAX, RAX);
            else
                e.rr2(0xAF, RAX, unsigned(home[d.rs2])); // imul eax, r
            fromEax(d.rd);
            break;
        case Op::Mulh: case Op::Mulhsu: case Op::Mulhu: {
            // The 64-bit product of the operands extended as the operation says; its high half.
            auto extended = [&](unsigned g, unsigned to, bool sign) {
                if (g == 0)
                    e.rr(0x31, to, to);
                else if (sign)
                    e.rr(0x63, to, unsigned(home[g]), true); // movsxd to, home
                else
                    e.rr(0x89, unsigned(home[g]), to);       // mov to32, home (zero-extends)
            };
            extended(d.rs1, RAX, d.op != Op::Mulhu);
            extended(d.rs2, RCX, d.op == Op::Mulh);
            e.byte(0x48), e.byte(0x0F), e.byte(0xAF), e.byte(0xC1); // imul rax, rcx
            e.byte(0x48), e.byte(0xC1), e.byte(0xE8), e.byte(32);   // shr rax, 32
            fromEax(d.rd);
            break;
        }
        case Op::Div: case Op::Divu: case Op::Rem: case Op::Remu: {
            const bool sign = d.op == Op::Div || d.op == Op::Rem, rem = d.op == Op::Rem || d.op == Op::Remu;
            toEax(d.rs1);
            if (d.rs2 == 0)
                e.rr(0x31, RCX, RCX);
            else
                e.rr(0x89, unsigned(home[d.rs2]), RCX);
            Fields finished;
            e.byte(0x85), e.byte(0xC9);                         // test ecx, ecx
            uint8_t* byZero = e.jcc(CE);
            uint8_t* plain[2] = {nullptr, nullptr};
            if (sign) { // the most negative number by -1 overflows: the quotient is the dividend
                e.aluImm(CMP, RCX, -1);
                plain[0] = e.jcc(CNE);
                e.aluImm(CMP, RAX, int32_t(0x80000000u));
                plain[1] = e.jcc(CNE);
                if (rem)
                    e.rr(0x31, RAX, RAX);
                finished.push_back(e.jmp());
            }
            for (uint8_t* f : plain)
                if (f)
                    Emitter::patch(f, e.here());
            e.byte(0x49), e.byte(0x89), e.byte(0xD3);           // mov r11, rdx: the context
            if (sign)
                e.byte(0x99), e.byte(0xF7), e.byte(0xF9);       // cdq; idiv ecx
            else
                e.byte(0x31), e.byte(0xD2), e.byte(0xF7), e.byte(0xF1); // xor edx, edx; div ecx
            if (rem)
                e.byte(0x89), e.byte(0xD0);                     // mov eax, edx
            e.byte(0x4C), e.byte(0x89), e.byte(0xDA);           // mov rdx, r11
            finished.push_back(e.jmp());
            Emitter::patch(byZero, e.here());
            if (!rem)
                e.movImm(RAX, ~0u);                             // by zero: all ones, or the dividend
            for (uint8_t* f : finished)
                Emitter::patch(f, e.here());
            fromEax(d.rd);
            break;
        }
        case Op::Beq: case Op::Bne: case Op::Blt: case Op::Bge: case Op::Bltu: case Op::Bgeu: {
            toEax(d.rs1);
            opEax(0x39, d.rs2);
            const Cond c = d.op == Op::Beq ? CE : d.op == Op::Bne ? CNE : d.op == Op::Blt ? CL
                         : d.op == Op::Bge ? CGE : d.op == Op::Bltu ? CB : CAE;
            const uint32_t target = pc + uint32_t(imm);
            const unsigned entry = insns[i].entry;
            exits.push_back({e.jcc(c), taken(target, entry), loops && target == start, remaining[entry], int(entry)});
            break;
        }
        case Op::Jal: {
            if (d.rd != kSinkReg && d.rd != 0)
                e.movImm(unsigned(home[d.rd]), pc + insns[i].len);
            const uint32_t target = pc + uint32_t(imm);
            exits.push_back({e.jmp(), taken(target, insns[i].entry), loops && target == start, 0, insns[i].entry});
            break;
        }
        case Op::Jalr: { // rax = the target and the flags, straight to the epilogue
            toEax(d.rs1);
            e.aluImm(ADD, RAX, imm);
            e.aluImm(AND, RAX, -2);
            if (d.rd != kSinkReg && d.rd != 0)
                e.movImm(unsigned(home[d.rd]), pc + insns[i].len);
            // The target's block from the interpreter's entry cache, on the terms of its jump
            // there: current, within the budget, no stop requested, and with host code.
            Fields miss;
            e.rr(0x89, RAX, RCX);                                                      // mov ecx, eax
            e.shiftImm(SHR, RCX, 1);
            e.aluImm(AND, RCX, int32_t(layout.entryCacheSize - 1));
            e.shiftImm(SHL, RCX, 4);                                                   // 16 bytes an entry
            e.byte(0x3B), e.byte(0x84), e.byte(0x0A), e.u32(uint32_t(layout.entryCache)); // cmp eax, [rdx + rcx + pc]
            miss.push_back(e.jcc(CNE));
            e.byte(0x44), e.byte(0x8B), e.byte(0x9C), e.byte(0x0A), e.u32(uint32_t(layout.entryCache + 4)); // epoch
            e.mem(0x3B, R11, RDX, layout.epoch);                                       // cmp r11d, [epoch]
            miss.push_back(e.jcc(CNE));
            e.byte(0x80), e.byte(0xBA), e.u32(uint32_t(layout.stop)), e.byte(0);      // cmp byte [rdx + stop], 0
            miss.push_back(e.jcc(CNE));
            e.byte(0x44), e.byte(0x8B), e.byte(0x9C), e.byte(0x0A), e.u32(uint32_t(layout.entryCache + 8)); // link
            e.shiftImm(SHR, R11, 8);
            e.shiftImm(SHL, R11, 4);                                                   // its block's slot
            e.byte(0x48), e.byte(0xB9), e.u64(reinterpret_cast<uintptr_t>(chains));   // mov rcx, chains
            e.byte(0x4C), e.byte(0x01), e.byte(0xD9);                                  // add rcx, r11
            e.byte(0x48), e.byte(0x83), e.byte(0x39), e.byte(0);                       // cmp qword [rcx], 0
            miss.push_back(e.jcc(CE));
            e.byte(0x48), e.byte(0x3B), e.byte(0x71), e.byte(8);                       // cmp rsi, [rcx + 8]
            miss.push_back(e.jcc(CB));
            e.byte(0x48), e.byte(0x2B), e.byte(0x71), e.byte(8);                       // sub rsi, [rcx + 8]
            e.byte(0x48), e.byte(0x8B), e.byte(0x01);                                  // mov rax, [rcx]
            toChain.push_back(e.jmp());
            for (uint8_t* f : miss)
                Emitter::patch(f, e.here());
            e.byte(0x48), e.byte(0xC1), e.byte(0xE0), e.byte(32);                     // shl rax, 32
            e.byte(0x48), e.byte(0x0D), e.u32((firstEntry + insns[i].entry) << 2 | 3); // or rax, flags
            toEpilogue.push_back(e.jmp());
            break;
        }
        default: { // loads and stores
            const unsigned size = accessSize(d.op);
            const NativeLayout::Region* regions[2] = {isLoad(d.op) ? &layout.read[0] : &layout.write,
                                                      isLoad(d.op) ? &layout.read[1] : nullptr};
            Fields done;
            for (const NativeLayout::Region* r : regions) {
                if (!r)
                    continue;
                toEax(d.rs1);
                e.aluImm(ADD, RAX, imm);
                Fields misses;
                regionCheck(*r, size, misses);
                access(d);
                done.push_back(e.jmp());
                for (uint8_t* m : misses)
                    Emitter::patch(m, e.here());
            }
            exitAt(e.jmp(), insns[i].entry); // no region: the interpreter's slow path
            for (uint8_t* f : done)
                Emitter::patch(f, e.here());
            break;
        }
        }
    }
    const Op lastOp = insns[end - 1].d.op;
    if (end < n)
        exitAt(e.jmp(), stopEntry);
    else if (lastOp != Op::Jal && lastOp != Op::Jalr) // falls through to the next block
        exits.push_back({e.jmp(), taken(insns[n - 1].pc + insns[n - 1].len, endEntry), false, 0, int(endEntry)});

    // Exits: rax = info, then the common epilogue.
    for (const Exit& x : exits) {
        Emitter::patch(x.field, e.here());
        if (x.self) {
            // Another pass when the budget covers it and no stop is requested, as the
            // interpreter's link would.
            e.byte(0x80), e.byte(0xBA), e.u32(uint32_t(layout.stop)), e.byte(0); // cmp byte [rdx + stop], 0
            uint8_t* stop = e.jcc(CNE);
            e.byte(0x48), e.byte(0x8D), e.byte(0x86), e.u32(x.refund);              // lea rax, [rsi + refund]
            e.byte(0x48), e.byte(0x3D), e.u32(count);                               // cmp rax, count
            uint8_t* shortOf = e.jcc(CB);
            e.byte(0x48), e.byte(0x8D), e.byte(0xB0), e.u32(uint32_t(-int32_t(count))); // lea rsi, [rax - count]
            e.jmpTo(top);
            Emitter::patch(stop, e.here());
            Emitter::patch(shortOf, e.here());
        } else if (x.entry >= 0) {
            // Straight into the linked block's host code on the terms of the interpreter's link:
            // it fits the budget and no stop is requested.
            NativeChain* slot = &chains[firstEntry + unsigned(x.entry)];
            slot->code = nullptr;
            e.byte(0x48), e.byte(0xB9), e.u64(reinterpret_cast<uintptr_t>(slot));       // mov rcx, slot
            e.byte(0x48), e.byte(0x8B), e.byte(0x01);                                   // mov rax, [rcx]
            e.byte(0x48), e.byte(0x85), e.byte(0xC0);                                   // test rax, rax
            uint8_t* unlinked = e.jcc(CE);
            e.byte(0x80), e.byte(0xBA), e.u32(uint32_t(layout.stop)), e.byte(0);        // cmp byte [rdx + stop], 0
            uint8_t* stop = e.jcc(CNE);
            e.byte(0x4C), e.byte(0x8D), e.byte(0x9E), e.u32(x.refund);                  // lea r11, [rsi + refund]
            e.byte(0x4C), e.byte(0x3B), e.byte(0x59), e.byte(8);                        // cmp r11, [rcx + 8]
            uint8_t* shortOf = e.jcc(CB);
            e.byte(0x4C), e.byte(0x2B), e.byte(0x59), e.byte(8);                        // sub r11, [rcx + 8]
            e.byte(0x4C), e.byte(0x89), e.byte(0xDE);                                   // mov rsi, r11
            toChain.push_back(e.jmp());
            for (uint8_t* f : {unlinked, stop, shortOf})
                Emitter::patch(f, e.here());
        }
        e.byte(0x48), e.byte(0xB8), e.u64(x.info); // mov rax, info
        toEpilogue.push_back(e.jmp());
    }
    auto writeBack = [&] {
        for (unsigned g = 1; g < 32; ++g)
            if (written[g] && home[g] >= 0)
                e.mem(0x89, unsigned(home[g]), RDI, int32_t(4 * g)); // mov [rdi + 4g], home
    };
    if (!toChain.empty()) {
        for (uint8_t* f : toChain)
            Emitter::patch(f, e.here());
        writeBack();
        e.byte(0xFF), e.byte(0xE0); // jmp rax
    }
    for (uint8_t* f : toEpilogue)
        Emitter::patch(f, e.here());
    writeBack();
    for (unsigned i = kHomes; i-- > 0;)
        if (calleeSaved(kGuestHomes[i]))
            e.pop(kGuestHomes[i]);
    e.byte(0x48), e.byte(0x89), e.byte(0xF2); // mov rdx, rsi
    e.byte(0xC3);
    used_ += (e.size() + 15) & ~size_t(15);
    return reinterpret_cast<NativeBlockFn>(const_cast<uint8_t*>(run_ + (code - write_)));
}

#else

NativeCode::NativeCode() = default;
NativeCode::~NativeCode() = default;
void NativeCode::copyForChild() {}
bool NativeCode::supported(Op) { return false; }
NativeBlockFn NativeCode::translate(const NativeInsn*, unsigned, const uint8_t*, unsigned, uint32_t, unsigned, bool,
                                    const NativeLayout&, uint32_t, NativeChain*) {
    return nullptr;
}

#endif

} // namespace krun
