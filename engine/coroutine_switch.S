// Context switch of kestel::Coroutine for x86-64 System V.
//
// A suspended context is pushed on its own stack: the six callee-saved
// general registers, then MXCSR and the x87 control word (both callee-saved
// in this calling convention). Only the stack pointer is stored outside.

    .text

// Pushes the suspended context and stores the stack pointer at (%rdi).
.macro SUSPEND_INTO_RDI
    pushq   %rbp
    pushq   %rbx
    pushq   %r12
    pushq   %r13
    pushq   %r14
    pushq   %r15
    subq    $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw  (%rsp)
    movq    %rsp, (%rdi)
.endm

// void* vp_coro_switch(void** save_sp, void* load_sp, void* pass)
// Suspends the caller into *save_sp and resumes the context at load_sp.
// The resumed context sees `pass` as the result of the call that suspended it.
    .globl  vp_coro_switch
    .hidden vp_coro_switch
    .type   vp_coro_switch, @function
    .p2align 4
vp_coro_switch:
    .cfi_startproc
    SUSPEND_INTO_RDI
    movq    %rsi, %rsp
    fldcw   (%rsp)
    ldmxcsr 8(%rsp)
    addq    $16, %rsp
    popq    %r15
    popq    %r14
    popq    %r13
    popq    %r12
    popq    %rbx
    popq    %rbp
    movq    %rdx, %rax
    // An indirect jump rather than ret: the return stack predictor knows
    // nothing of the other stack, so ret would be mispredicted every time.
    popq    %r8
    jmpq    *%r8
    .cfi_endproc
    .size   vp_coro_switch, .-vp_coro_switch

// void* vp_coro_start(void** save_sp, void* stack_top, void* a, void* b,
//                     void (*entry)(void* a, void* b))
// Suspends the caller exactly as vp_coro_switch does, then calls entry(a, b)
// on the fresh stack whose 16-byte aligned top is stack_top. entry never
// returns; a null return address ends every unwind and backtrace there.
    .globl  vp_coro_start
    .hidden vp_coro_start
    .type   vp_coro_start, @function
    .p2align 4
vp_coro_start:
    .cfi_startproc
    SUSPEND_INTO_RDI
    movq    %rsi, %rsp
    movq    %rdx, %rdi
    movq    %rcx, %rsi
    xorl    %ebp, %ebp
    pushq   $0
    jmpq    *%r8
    .cfi_endproc
    .size   vp_coro_start, .-vp_coro_start

    .section .note.GNU-stack,"",@progbits
