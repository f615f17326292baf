/* A program whose every executed instruction is known: a loop of 1000 rounds of mul, c.addi,
 * addi and bnez, one instruction that traps (its handler steps over it), then the semihosting
 * exit. The board test gives these classes their own CPI and checks the exact cycle total. */
    .option norvc
    .option norelax
    .section .text
    .globl _start
_start:
    la t4, handler          /* auipc, addi */
    csrw mtvec, t4
    li t0, 1000             /* addi */
    li t2, 3                /* addi */
loop:
    mul t1, t1, t2
    .option rvc
    c.addi t1, 1
    .option norvc
    addi t0, t0, -1
    bnez t0, loop
    .word 0xc0001073        /* writes the read-only cycle counter: traps once */
    li a0, 0x18             /* addi: the exit call */
    li a1, 0x20026          /* lui, addi: the application's normal end */
    .balign 4
    slli x0, x0, 0x1f
    ebreak
    srai x0, x0, 7

    .balign 4
handler:
    csrr t3, mepc
    addi t3, t3, 4          /* addi */
    csrw mepc, t3
    mret
