/* gpio_test: GPIO 0 driving the board's test lines. With the board parameter GPIO_test_enable
   set, the sixteen outputs of GPIO 0 are copied onto test lines; line 15 is the board's
   non-maskable interrupt. The program makes the pins outputs, writes a pattern and reads it
   back, then raises output 15 and waits a while for the interrupt. It prints what it saw:
   "test lines: NMI taken" with the parameter set, "test lines: no NMI" without it, and exits
   with status 0 in both cases when the read-back matched. */
#include "board.h"

static volatile uint32_t nmi_count;

static void test_line_nmi(void) { nmi_count++; }

int main(void) {
    nmi_attach(test_line_nmi);
    REG32(GPIO0_BASE + GPIO_OUTENSET) = 0xFFFFu;
    REG32(GPIO0_BASE + GPIO_DATAOUT) = 0x0A5Au;
    const uint32_t read_back = REG32(GPIO0_BASE + GPIO_DATAOUT) & 0xFFFFu;
    uart_printf("gpio0 out: 0x%04lx\n", (unsigned long)read_back);

    REG32(GPIO0_BASE + GPIO_DATAOUT) = 0x8000u | 0x0A5Au;
    for (volatile int i = 0; i < 20000 && nmi_count == 0; i++)
        ;
    REG32(GPIO0_BASE + GPIO_DATAOUT) = 0;
    uart_puts(nmi_count ? "test lines: NMI taken\n" : "test lines: no NMI\n");
    board_exit(read_back == 0x0A5Au ? 0 : 1);
}
