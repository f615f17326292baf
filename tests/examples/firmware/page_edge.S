/* A loop whose 32-bit addi straddles two pages (it sits at page offset 0xFFE): a debugger puts
 * a breakpoint on it, then steps and continues. s0 counts the straddling addi by 2, s1 the
 * rest of each lap by 1. */
    .option norvc
    .option norelax
    .section .text
    .globl _start
_start:
    li s0, 0
    li s1, 0
    j loop

    .org 0xFF0
loop:
    addi s1, s1, 1
    addi s1, s1, 1
    addi s1, s1, 1
    .option rvc
    c.addi s1, 1
    .option norvc
straddle:
    addi s0, s0, 2
    j loop
