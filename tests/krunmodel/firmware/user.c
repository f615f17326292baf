/* A user-mode task trapping back to machine mode. */
#include <setjmp.h>
#include "krun_test.h"

static jmp_buf back;
static volatile uint32_t causes[8], tvals[8], ntraps, user_cycle, ecall_arg;

static void resume_machine(void) { longjmp(back, 1); }

static void __attribute__((interrupt("machine"), aligned(4))) handler(void) {
    uint32_t cause = csr_read(mcause), epc = csr_read(mepc);
    if (ntraps < 8) {
        causes[ntraps] = cause;
        tvals[ntraps] = csr_read(mtval);
        ntraps++;
    }
    if (cause == 8) { /* ecall from user mode: continue in machine mode */
        csr_set(mstatus, MSTATUS_MPP);
        csr_write(mepc, (uint32_t)resume_machine);
    } else if (cause == 2 || cause == 11) {
        csr_write(mepc, epc + 4);
    } else {
        exit(92);
    }
}

static void __attribute__((noinline)) user_task(void) {
    uint32_t s;
    __asm__ volatile("csrr %0, mstatus" : "=r"(s)); /* machine CSR: illegal here */
    user_cycle = csr_read(cycle);                     /* user view of the counter */
    __asm__ volatile(".option push\n.option norvc\nmret\n.option pop"); /* illegal here */
    register uint32_t a0 __asm__("a0") = 42;
    __asm__ volatile("ecall" ::"r"(a0));
    for (;;)
        ;
}

int main(void) {
    csr_write(mtvec, (uint32_t)handler);
    if (setjmp(back) == 0) {
        csr_clear(mstatus, MSTATUS_MPP);
        csr_write(mepc, (uint32_t)user_task);
        __asm__ volatile("mret");
    }
    CHECK(ntraps == 3);
    CHECK(causes[0] == 2 && (tvals[0] & 0xFFFFF07Fu) == 0x30002073u);
    CHECK(user_cycle != 0);
    CHECK(causes[1] == 2 && tvals[1] == 0x30200073u);
    CHECK(causes[2] == 8 && tvals[2] == 0);
    /* Back in machine mode: machine CSRs read without trapping; mret left MPP at user. */
    CHECK((csr_read(mstatus) & MSTATUS_MPP) == 0 && ntraps == 3);

    __asm__ volatile("ecall");
    CHECK(ntraps == 4 && causes[3] == 11);
    printf("user ok\n");
    return 0;
}
