/* A core that locks up at once: its trap vector where the plain board maps nothing, and a trap
 * taken to it. The fetch there faults, which traps to the same address again. */
    .section .text
    .globl _start
_start:
    li t0, 0xF0000000
    csrw mtvec, t0
    ecall
