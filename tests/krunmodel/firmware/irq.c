/* Timer, external, software and non-maskable interrupts; priority order; vectored mode. */
#include "krun_test.h"

static volatile int timer_hits, ext_hits, nmi_hits, vec_timer_hits, vec_ext_hits;
static volatile uint32_t order[8], norder, last_claim;

static void timer_far(void) {
    REG32(MTIMECMPH) = 0xFFFFFFFFu;
    REG32(MTIMECMP) = 0xFFFFFFFFu;
}

static void timer_in(uint32_t ticks) {
    uint32_t now = REG32(MTIME);
    REG32(MTIMECMPH) = 0xFFFFFFFFu;
    REG32(MTIMECMP) = now + ticks;
    REG32(MTIMECMPH) = REG32(MTIMEH) + (now + ticks < now);
}

static void complete_external(void) {
    uint32_t id = REG32(INTC_CLAIM);
    last_claim = id;
    REG32(TESTDEV_RELEASE) = id - 1;
    REG32(INTC_CLAIM) = id;
}

static void __attribute__((interrupt("machine"), aligned(4))) handler(void) {
    uint32_t cause = csr_read(mcause);
    if (norder < 8)
        order[norder++] = cause & 0xFF;
    if (cause == 0x80000007u) {
        timer_hits++;
        timer_far();
    } else if (cause == 0x8000000Bu) {
        ext_hits++;
        complete_external();
    } else if (cause == 0x80000003u) {
        REG32(MSIP) = 0;
    } else if (cause == 0x80000000u) {
        nmi_hits++;
        REG32(TESTDEV_NMI) = 0;
    } else {
        exit(90);
    }
}

void __attribute__((interrupt("machine"), aligned(4))) v_timer(void) {
    vec_timer_hits++;
    timer_far();
}
void __attribute__((interrupt("machine"), aligned(4))) v_ext(void) {
    vec_ext_hits++;
    complete_external();
}
void __attribute__((interrupt("machine"), aligned(4))) v_other(void) { exit(91); }

/* Vector table: one 4-byte jump per cause, so compressed jumps are off here. */
__asm__(".pushsection .text.vtable,\"ax\",@progbits\n"
        ".option push\n.option norvc\n"
        ".balign 64\n"
        "vtable:\n"
        ".rept 7\nj v_other\n.endr\n"
        "j v_timer\n"
        ".rept 3\nj v_other\n.endr\n"
        "j v_ext\n"
        ".option pop\n.popsection\n");
extern char vtable[];

int main(void) {
    csr_write(mtvec, (uint32_t)handler);

    /* The timer wakes a wfi; the interrupt returns after it. */
    timer_in(100);
    csr_set(mie, MIE_MTIE);
    csr_set(mstatus, MSTATUS_MIE);
    while (timer_hits == 0)
        __asm__ volatile("wfi");
    CHECK(timer_hits == 1 && (csr_read(mip) & MIE_MTIE) == 0);

    /* An enabled external line interrupts right after the store that raises it. */
    REG32(INTC_ENABLE(1)) = 1u << (37 - 32);
    csr_set(mie, MIE_MEIE);
    REG32(TESTDEV_ASSERT) = 37;
    CHECK(ext_hits == 1 && last_claim == 38);

    /* A line that is not enabled stays pending without interrupting. */
    REG32(TESTDEV_ASSERT) = 40;
    CHECK(ext_hits == 1 && (REG32(INTC_PENDING(1)) & (1u << 8)) && REG32(INTC_CLAIM) == 0);
    REG32(TESTDEV_RELEASE) = 40;
    CHECK((REG32(INTC_PENDING(1)) & (1u << 8)) == 0);

    /* With all three pending: external, then software, then timer. */
    csr_clear(mstatus, MSTATUS_MIE);
    norder = 0;
    timer_in(0);
    REG32(TESTDEV_ASSERT) = 37;
    REG32(MSIP) = 1;
    csr_set(mie, MIE_MSIE);
    CHECK((csr_read(mip) & (MIE_MSIE | MIE_MTIE | MIE_MEIE)) == (MIE_MSIE | MIE_MTIE | MIE_MEIE));
    csr_set(mstatus, MSTATUS_MIE);
    CHECK(norder == 3 && order[0] == 11 && order[1] == 3 && order[2] == 7);

    /* The non-maskable line interrupts with interrupts disabled. */
    csr_clear(mstatus, MSTATUS_MIE);
    REG32(TESTDEV_NMI) = 1;
    CHECK(nmi_hits == 1 && REG32(INTC_NMI) == 0);

    /* Vectored mode: each interrupt enters at base + 4 * cause. */
    csr_write(mtvec, (uint32_t)vtable | 1u);
    CHECK(csr_read(mtvec) == ((uint32_t)vtable | 1u));
    timer_in(0);
    REG32(TESTDEV_ASSERT) = 37;
    csr_set(mstatus, MSTATUS_MIE);
    CHECK(vec_timer_hits == 1 && vec_ext_hits == 1);
    csr_clear(mstatus, MSTATUS_MIE);

    printf("irq ok\n");
    return 0;
}
