/* watchdog: feeding and not feeding the watchdog. The watchdog counts down at 25 MHz; at zero it
   raises its interrupt, which the board delivers as the non-maskable interrupt, and when the
   interrupt is still set at the next zero it requests a reset, which system control records
   in RESETINFO (bit 1). First the program feeds the watchdog well before each zero, for longer
   than several periods, and sees no interrupt; then it stops feeding, takes the non-maskable
   interrupt and, leaving it set, sees the reset request recorded. Exit status 0 when both
   halves behave so, 1 otherwise. */
#include "board.h"

/* 10 ms at 25 MHz: well above the core's quantum (10000 instructions), between whose ends the
   watchdog's count is seen to move. */
#define PERIOD 250000

static volatile uint32_t nmi_count;

/* The interrupt stays set (the line interrupts once per rising edge), so the next zero
   requests the reset. */
static void watchdog_nmi(void) { nmi_count++; }

/* A write of the load value restarts the count. */
static void feed(void) { REG32(WATCHDOG_BASE + WDOG_LOAD) = PERIOD; }

int main(void) {
    nmi_attach(watchdog_nmi);
    REG32(WATCHDOG_BASE + WDOG_LOCK) = WDOG_UNLOCK;
    REG32(WATCHDOG_BASE + WDOG_LOAD) = PERIOD;
    REG32(WATCHDOG_BASE + WDOG_CTRL) = WDOG_CTRL_INTEN | WDOG_CTRL_RESEN;

    /* Fed: reload at half the period, for five periods. */
    for (int i = 0; i < 10; i++) {
        while (REG32(WATCHDOG_BASE + WDOG_VALUE) > PERIOD / 2)
            ;
        feed();
    }
    const uint32_t fed_nmis = nmi_count;
    uart_printf("fed: %lu watchdog interrupts\n", (unsigned long)fed_nmis);

    /* Not fed: the interrupt comes, then the reset request. */
    while (nmi_count == 0)
        ;
    uart_printf("not fed: watchdog interrupt taken\n");
    while ((REG32(SYSCTRL_BASE + SYSCTRL_RESETINFO) & 2u) == 0)
        ;
    uart_printf("not fed: reset request recorded\n");
    REG32(WATCHDOG_BASE + WDOG_CTRL) = 0;
    REG32(WATCHDOG_BASE + WDOG_LOCK) = 0;
    board_exit(fed_nmis == 0 ? 0 : 1);
}
