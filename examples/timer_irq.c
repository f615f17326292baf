/* timer_irq: interrupts from the board's timer 0. The timer counts down from a reload value at
   25 MHz and raises its line (8) at each zero; the handler clears it and counts. After ten
   interrupts the program prints the count and exits with status 0; the counter is also kept at
   the symbol tick_count, which a memory dump can read. */
#include "board.h"

#define TICKS_WANTED 10
#define RELOAD 25000 /* 1 ms at 25 MHz */

volatile uint32_t tick_count;

static void timer0_handler(unsigned line) {
    (void)line;
    REG32(TIMER0_BASE + TIMER_INTCLR) = 1;
    tick_count++;
}

int main(void) {
    irq_attach(IRQ_TIMER0, timer0_handler);
    irq_enable(IRQ_TIMER0);
    interrupts_on();

    REG32(TIMER0_BASE + TIMER_RELOAD) = RELOAD;
    REG32(TIMER0_BASE + TIMER_VALUE) = RELOAD;
    REG32(TIMER0_BASE + TIMER_CTRL) = TIMER_CTRL_EN | TIMER_CTRL_IRQEN;

    while (tick_count < TICKS_WANTED)
        wait_for_interrupt();
    REG32(TIMER0_BASE + TIMER_CTRL) = 0;
    uart_printf("timer interrupts: %lu\n", (unsigned long)tick_count);
    board_exit(0);
}
