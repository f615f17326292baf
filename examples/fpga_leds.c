/* fpga_leds: the FPGA system control block's LEDs and counters. The program counts on the
   FPGA LEDs and the user LEDs of the display's register window, and reads the FPGA's cycle
   counter and its "100 Hz" counter (250 steps per simulated second on this board) before and
   after a busy wait, so the window shows the LEDs change while the counters move. It prints
   the counts it read and keeps them at the symbol fpga_counts (counter before, counter after,
   100 Hz before, 100 Hz after) for a memory dump. Exit status 0 when the cycle counter
   advanced. */
#include "board.h"

volatile uint32_t fpga_counts[4];

int main(void) {
    fpga_counts[0] = REG32(FPGA_BASE + FPGA_COUNTER);
    fpga_counts[2] = REG32(FPGA_BASE + FPGA_100HZ);
    for (uint32_t step = 0; step < 256; step++) {
        REG32(FPGA_BASE + FPGA_LED) = step & 0xFFu;
        REG32(VGA_REGS_BASE + VGA_LEDS) = (step >> 4) & 0xFFu;
        for (volatile int i = 0; i < 200; i++)
            ;
    }
    fpga_counts[1] = REG32(FPGA_BASE + FPGA_COUNTER);
    fpga_counts[3] = REG32(FPGA_BASE + FPGA_100HZ);
    /* Leave a pattern that a screenshot can find. */
    REG32(FPGA_BASE + FPGA_LED) = 0x55u;
    REG32(VGA_REGS_BASE + VGA_LEDS) = 0xAAu;
    uart_printf("fpga counter: %lu -> %lu, 100 Hz: %lu -> %lu\n", (unsigned long)fpga_counts[0],
                (unsigned long)fpga_counts[1], (unsigned long)fpga_counts[2], (unsigned long)fpga_counts[3]);
    board_exit(fpga_counts[1] != fpga_counts[0] ? 0 : 1);
}
