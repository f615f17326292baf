/*
 * Runs small coroutine bodies on the test's own thread and checks what must stay private to each
 * one across a switch: callee-saved registers, SSE and x87 control words, and exception state. A
 * HostContext stands for the thread itself; the host starts one body, the bodies pass control
 * among themselves by explicit switches, and one of them finally leaves for the host, where the
 * results are compared. Bodies that name each other go through a pointer that must be filled
 * before the first start. The last tests cover stack limits: overflow, a tiny request and a
 * mapping that fails.
 */
#include "engine/coroutine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>

#include <cfenv>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

using kestel::Coroutine;

namespace {

// A coroutine running a test body; the body ends by leaving for good.
class Body : public Coroutine {
public:
    Body(const char* name, std::function<void(Body&)> fn, uint32_t stack = 64 * 1024)
        : Coroutine(name, stack), fn_(std::move(fn)) {}
    // Passes the Body itself, so that a lambda can name the coroutine it runs on as the side being
    // left in a switch.
    void run() override { fn_(*this); }

private:
    std::function<void(Body&)> fn_;
};

// Stands for the thread already running, so it asks for no stack and has an empty run(): it is the
// side being left in start(), never the one started.
class HostContext : public Coroutine {
public:
    HostContext() : Coroutine("host", 0) {}
    void run() override {}
};

} // namespace

extern "C" {
// Loads fixed patterns into rbx, rbp and r12-r15, calls fn(arg) and answers a
// bit mask of the registers whose pattern did not survive the call.
uint64_t vp_test_keep_callee_saved(void (*fn)(void*), void* arg);
// Loads other patterns into the same registers, calls fn(arg), restores them.
void vp_test_clobber_callee_saved(void (*fn)(void*), void* arg);
}

// On entry rsp is 8 bytes off a 16-byte boundary; the six pushes (48 bytes) and subq $8 bring it
// back to a multiple of 16, as the ABI wants at a call. The mask adds one bit per lost register:
// losing r12 and r15 gives 4 + 32 = 36. It is built in rax only after the call, since rax carries
// fn until then.
asm(R"(
    .text

// Saves the callee-saved registers, keeps the stack aligned for the call, and moves fn to
// rax and arg to rdi.
.macro SAVE_AND_TAKE_FN
    .irp reg, rbp, rbx, r12, r13, r14, r15
    pushq %\reg
    .endr
    subq $8, %rsp
    movq %rdi, %rax
    movq %rsi, %rdi
.endm

.macro RESTORE_AND_RETURN
    addq $8, %rsp
    .irp reg, r15, r14, r13, r12, rbx, rbp
    popq %\reg
    .endr
    ret
.endm

// Sets bit in rax unless reg still holds pattern.
.macro MARK_IF_LOST reg, pattern, bit
    movabsq $\pattern, %rdx
    cmpq %rdx, %\reg
    je 1f
    orq $\bit, %rax
1:
.endm

    .globl vp_test_keep_callee_saved
    .type vp_test_keep_callee_saved, @function
vp_test_keep_callee_saved:
    SAVE_AND_TAKE_FN
    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x3333333333333333, %r12
    movabsq $0x4444444444444444, %r13
    movabsq $0x5555555555555555, %r14
    movabsq $0x6666666666666666, %r15
    callq *%rax
    xorl %eax, %eax
    MARK_IF_LOST rbx, 0x1111111111111111, 1
    MARK_IF_LOST rbp, 0x2222222222222222, 2
    MARK_IF_LOST r12, 0x3333333333333333, 4
    MARK_IF_LOST r13, 0x4444444444444444, 8
    MARK_IF_LOST r14, 0x5555555555555555, 16
    MARK_IF_LOST r15, 0x6666666666666666, 32
    RESTORE_AND_RETURN
    .size vp_test_keep_callee_saved, .-vp_test_keep_callee_saved

    .globl vp_test_clobber_callee_saved
    .type vp_test_clobber_callee_saved, @function
vp_test_clobber_callee_saved:
    SAVE_AND_TAKE_FN
    movq $-1, %rbx
    movq $-2, %rbp
    movq $-3, %r12
    movq $-4, %r13
    movq $-5, %r14
    movq $-6, %r15
    callq *%rax
    RESTORE_AND_RETURN
    .size vp_test_clobber_callee_saved, .-vp_test_clobber_callee_saved
    .section .note.GNU-stack,"",@progbits
    .text
)");

namespace {

// Both ends of a switch in one object, because the assembly helpers pass their callee a single
// pointer.
struct Pair {
    Coroutine* self;
    Coroutine* other;
};

void switchOver(void* p) {
    auto* pair = static_cast<Pair*>(p);
    Coroutine::switchTo(pair->self, pair->other);
}

// Bits 10 and 11 (0x0C00) of this word select the x87 rounding mode; 00 is to nearest and 01 is
// down.
uint16_t x87ControlWord() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void setX87ControlWord(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

} // namespace

// Control goes host, a, b, a, host. Each switch returns in the coroutine being resumed and yields
// the one that resumed it, so a gets b and the host gets a.
TEST(Coroutine, SwitchReturnsTheCoroutineThatResumedIt) {
    HostContext host;
    Coroutine* seenByA = nullptr;
    Coroutine* seenByB = nullptr;
    Body* bp = nullptr;
    Body a("a", [&](Body& self) {
        seenByA = Coroutine::start(&self, bp); // b runs at once and switches back
        Coroutine::leaveFor(&self, &host);
    });
    Body b("b", [&](Body& self) {
        seenByB = Coroutine::switchTo(&self, &a);
        Coroutine::leaveFor(&self, &host);
    });
    // The body of a was written before b existed and reads bp only when it runs, so this must come
    // before the start below.
    bp = &b;
    Coroutine* back = Coroutine::start(&host, &a);
    EXPECT_EQ(back, &a);
    EXPECT_EQ(seenByA, &b);
    EXPECT_EQ(seenByB, nullptr) << "b is never resumed";
    EXPECT_STREQ(a.name(), "a");
}

TEST(Coroutine, CalleeSavedRegistersAndControlWordsSurviveSwitches) {
    HostContext host;
    Body* bp = nullptr;
    Pair toB{nullptr, nullptr}, toA{nullptr, nullptr};
    // Begins with all bits set, so the check for 0 also fails if a never gets back from the
    // assembly call.
    uint64_t lostInA = ~0ull;
    unsigned mxcsrInB = 0;
    uint16_t x87InB = 0;

    Body a("a", [&](Body& self) {
        Coroutine::start(&self, bp); // b suspends at once with the default control words
        _MM_SET_ROUNDING_MODE(_MM_ROUND_TOWARD_ZERO);
        // Clears both rounding bits, then sets 01: a word of 0x037F becomes 0x077F.
        const uint16_t cwA = static_cast<uint16_t>((x87ControlWord() & ~0x0C00) | 0x0400); // round down
        setX87ControlWord(cwA);
        toB = {&self, bp};
        // The switch happens inside the helper, while the patterns are in the registers. Before b
        // switches back it fills the same registers with other values, so a sees its patterns
        // again only if the switch saved and restored them.
        lostInA = vp_test_keep_callee_saved(&switchOver, &toB);
        EXPECT_EQ(_MM_GET_ROUNDING_MODE(), _MM_ROUND_TOWARD_ZERO);
        EXPECT_EQ(x87ControlWord(), cwA);
        Coroutine::leaveFor(&self, &host);
    });
    Body b("b", [&](Body& self) {
        Coroutine::switchTo(&self, &a);
        // By now a has changed both rounding modes, so reading round-to-nearest here shows that b
        // got its own control words back.
        mxcsrInB = _MM_GET_ROUNDING_MODE();
        x87InB = x87ControlWord() & 0x0C00;
        _MM_SET_ROUNDING_MODE(_MM_ROUND_UP);
        toA = {&self, &a};
        // a leaves for the host after this switch, so b stays suspended inside the helper.
        vp_test_clobber_callee_saved(&switchOver, &toA);
        Coroutine::leaveFor(&self, &host);
    });
    bp = &b;
    const unsigned hostRounding = _MM_GET_ROUNDING_MODE();
    const uint16_t hostCw = x87ControlWord();
    Coroutine::start(&host, &a);
    EXPECT_EQ(lostInA, 0u) << "bit mask of rbx, rbp, r12, r13, r14, r15 that were lost";
    EXPECT_EQ(mxcsrInB, static_cast<unsigned>(_MM_ROUND_NEAREST));
    EXPECT_EQ(x87InB, 0) << "b keeps its own x87 rounding";
    EXPECT_EQ(_MM_GET_ROUNDING_MODE(), hostRounding);
    EXPECT_EQ(x87ControlWord(), hostCw);
}

namespace {
// Switches away while it is destroyed during stack unwinding.
struct SwitchInDestructor {
    Coroutine* self;
    Coroutine* other;
    int* uncaughtSeen;
    // Runs while the exception is still in flight, so the count is 1 here. Switching away at this
    // point would let b see that 1 if both shared one counter.
    ~SwitchInDestructor() {
        *uncaughtSeen = std::uncaught_exceptions();
        Coroutine::switchTo(self, other);
    }
};
} // namespace

// The hand-overs put a and b inside their catch blocks at the same time, let each rethrow, and
// then suspend a in the middle of unwinding while b looks at its own count.
TEST(Coroutine, CaughtAndInFlightExceptionsArePerCoroutine) {
    HostContext host;
    Body* bp = nullptr;
    std::string aSeesAfterSwitch, bSeesAfterSwitch;
    bool bHadNoCurrent = false;
    // -1 is no possible count, so a line that was never reached fails its check.
    int uncaughtInB = -1, uncaughtInA = -1, uncaughtInADestructor = -1;

    Body a("a", [&](Body& self) {
        Coroutine::start(&self, bp); // b waits for the first hand-over
        try {
            throw std::runtime_error("from a");
        } catch (const std::runtime_error&) {
            Coroutine::switchTo(&self, bp); // b throws and catches its own, then comes back inside its catch
            try {
                // A bare throw raises what the runtime holds as the current exception. b is inside
                // its own catch at this moment, so shared state would give "from b" here.
                throw;
            } catch (const std::runtime_error& again) {
                aSeesAfterSwitch = again.what();
            }
        }
        Coroutine::switchTo(&self, bp); // let b leave its catch block
        try {
            // Declared before the throw, so that unwinding the try block destroys it and makes the
            // switch.
            SwitchInDestructor guard{&self, bp, &uncaughtInADestructor};
            throw std::logic_error("unwinding in a");
        } catch (const std::logic_error&) {
            uncaughtInA = std::uncaught_exceptions();
        }
        Coroutine::leaveFor(&self, &host);
    });
    Body b("b", [&](Body& self) {
        Coroutine::switchTo(&self, &a);
        bHadNoCurrent = std::current_exception() == nullptr;
        try {
            throw std::runtime_error("from b");
        } catch (const std::runtime_error&) {
            Coroutine::switchTo(&self, &a);
            try {
                throw;
            } catch (const std::runtime_error& again) {
                bSeesAfterSwitch = again.what();
            }
        }
        Coroutine::switchTo(&self, &a); // a now switches from a destructor run by unwinding
        uncaughtInB = std::uncaught_exceptions();
        Coroutine::switchTo(&self, &a);
        Coroutine::leaveFor(&self, &host);
    });
    bp = &b;
    Coroutine::start(&host, &a);
    EXPECT_TRUE(bHadNoCurrent);
    EXPECT_EQ(aSeesAfterSwitch, "from a");
    EXPECT_EQ(bSeesAfterSwitch, "from b");
    EXPECT_EQ(uncaughtInADestructor, 1);
    EXPECT_EQ(uncaughtInB, 0);
    EXPECT_EQ(uncaughtInA, 0);
    EXPECT_EQ(std::current_exception(), nullptr);
}

namespace {
// Sums n down to 0, so touchDown(3) is 6. The volatile array holds at least 512 bytes at each
// level, and reading it after the inner call keeps the recursion from becoming a loop.
int touchDown(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    return n == 0 ? frame[0] : touchDown(n - 1) + frame[0];
}
} // namespace

// 1001 levels of at least 512 bytes need over 500000 bytes on a 16384-byte stack. The overflow
// happens in the child process of the death test.
TEST(CoroutineDeathTest, OverflowHitsTheGuardPage) {
    EXPECT_DEATH(
        {
            HostContext host;
            Body deep("deep", [](Body&) { touchDown(1000); }, 16 * 1024);
            Coroutine::start(&host, &deep);
        },
        "");
}

TEST(Coroutine, TinyStackRequestStillRunsOrdinaryCallDepth) {
    // A thread may ask for a few hundred bytes; the stack it gets must still hold real calls.
    HostContext host;
    int sum = -1;
    Body small("small", [&](Body& self) {
        // 41 levels of 512 bytes take at least 20992 bytes, far more than the 100 requested.
        sum = touchDown(40);
        Coroutine::leaveFor(&self, &host);
    }, 100);
    Coroutine::start(&host, &small);
    EXPECT_EQ(sum, 40 * 41 / 2);
    EXPECT_EQ(small.stackSize(), 100u) << "the request is still what the thread reports";
}

#if !defined(VP_ASAN) && !defined(VP_TSAN)
namespace {
// Lowers the limit for the whole process, hard limit included, so it belongs in a death test's
// child. 512u << 20 is 536870912 bytes against a limit of 64 MiB. Exit code 3 means the expected
// exception came, 0 that the stack was mapped after all.
[[noreturn]] void mapStackUnderSmallAddressSpace() {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 64u << 20;
    setrlimit(RLIMIT_AS, &limit);
    try {
        Body huge("huge", [](Body&) {}, 512u << 20);
    } catch (const std::runtime_error& e) {
        std::fputs(e.what(), stderr);
        std::_Exit(3);
    }
    std::_Exit(0);
}
} // namespace

TEST(CoroutineDeathTest, StackThatCannotBeMappedIsReported) {
    EXPECT_EXIT(mapStackUnderSmallAddressSpace(), testing::ExitedWithCode(3),
                "Coroutine::Coroutine\\(name=huge\\): cannot allocate a stack of 536870912 bytes");
}
#endif
