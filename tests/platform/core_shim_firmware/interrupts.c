/* External, timer and non-maskable interrupts, and sleeping in wfi until one wakes the core.
   Exits 0 when every step saw what it expects; the status names the first that did not. */
#include <stdio.h>
#include <stdlib.h>

#include "board.h"

static volatile unsigned externals[4], timers, nmis;

static void __attribute__((interrupt("machine"), aligned(4))) handler(void) {
    uint32_t cause = csr_read(mcause);
    if (cause == 0x80000000u) {
        ++nmis;
        REG32(DRIVER_NMI) = 0;
    } else if (cause == 0x8000000Bu) {
        uint32_t line;
        while ((line = REG32(INTC_CLAIM)) != 0) {
            ++externals[(line - 1) & 3];
            REG32(DRIVER_RELEASE) = line - 1;
            REG32(INTC_CLAIM) = line;
        }
    } else if (cause == 0x80000007u) {
        ++timers;
        REG32(MTIMECMPH) = 0xFFFFFFFFu;
        REG32(MTIMECMP) = 0xFFFFFFFFu;
    } else {
        exit(90);
    }
}

static uint64_t mtime(void) {
    uint32_t hi, lo;
    do {
        hi = REG32(MTIMEH);
        lo = REG32(MTIME);
    } while (hi != REG32(MTIMEH));
    return (uint64_t)hi << 32 | lo;
}

int main(void) {
    csr_write(mtvec, (uint32_t)(uintptr_t)handler);
    REG32(INTC_ENABLE0) = 0xF;
    csr_write(mie, MIE_MEIE | MIE_MTIE);
    csr_set(mstatus, MSTATUS_MIE);

    /* An external line raised by a store is taken at once. */
    REG32(DRIVER_ASSERT) = 1;
    if (externals[1] != 1) return 11;

    /* The timer of the 1 MHz reference clock, while the core sleeps. */
    uint64_t start = mtime();
    REG32(MTIMECMPH) = 0xFFFFFFFFu;
    REG32(MTIMECMP) = (uint32_t)(start + 200);
    REG32(MTIMECMPH) = (uint32_t)((start + 200) >> 32);
    while (timers == 0) __asm__ volatile("wfi");
    if (mtime() < start + 200) return 12;

    /* Asleep with only the external line enabled: the driver's clock wakes the core. */
    csr_write(mie, MIE_MEIE);
    REG32(DRIVER_DELAY) = 50;
    while (externals[2] == 0) __asm__ volatile("wfi");
    if (externals[2] != 1) return 13;

    /* The non-maskable line, with interrupts disabled. */
    csr_write(mstatus, 0);
    REG32(DRIVER_NMI) = 1;
    if (nmis != 1) return 14;

    printf("interrupts: external %u, timer %u, nmi %u\n", externals[1] + externals[2], timers, nmis);
    return 0;
}
