/* Timer 0 at TIMER_RATE_HZ while the program is busy (no wfi) for 100 ms of simulated time as
   the core's machine timer (MTIME, 25 kHz) counts it; then it prints how many interrupts it
   took. Every expiry taken gives TIMER_RATE_HZ / 10. With TIMER_RATE_ASLEEP it sleeps in wfi
   between the interrupts instead, with the machine timer's interrupt enabled (its compare value
   stays all ones, which MTIME never reaches), so that the core may wake for it too.
   The timer starts just after MTIME steps, that is at the start of one of the core's slices:
   a device takes the time of the slice's start for what the core does later in the slice. */
#include "board.h"

#define WINDOW_MTIME_TICKS 2500u /* 100 ms at 25 kHz */

static volatile uint32_t interrupts;

static void timer0_handler(unsigned line) {
    (void)line;
    REG32(TIMER0_BASE + TIMER_INTCLR) = 1;
    interrupts++;
}

int main(void) {
    irq_attach(IRQ_TIMER0, timer0_handler);
    irq_enable(IRQ_TIMER0);
    interrupts_on();
    const uint32_t reload = 25000000u / TIMER_RATE_HZ;
    REG32(TIMER0_BASE + TIMER_RELOAD) = reload;
    REG32(TIMER0_BASE + TIMER_VALUE) = reload;
    const uint32_t before = REG32(MTIME);
    uint32_t start;
    while ((start = REG32(MTIME)) == before)
        ;
#ifdef TIMER_RATE_ASLEEP
    csr_set(mie, 1u << 7);
#endif
    REG32(TIMER0_BASE + TIMER_CTRL) = TIMER_CTRL_EN | TIMER_CTRL_IRQEN;
    while (REG32(MTIME) - start < WINDOW_MTIME_TICKS) {
#ifdef TIMER_RATE_ASLEEP
        wait_for_interrupt();
#endif
    }
    REG32(TIMER0_BASE + TIMER_CTRL) = 0;
    const uint32_t taken = interrupts;
    uart_printf("timer interrupts in 100 ms: %lu\n", (unsigned long)taken);
    board_exit(0);
}
