/* How long the runtime's hold_picture holds, in milliseconds of the core's machine time
   (MTIME, 25 kHz). */
#include "board.h"

int main(void) {
    const uint32_t start = REG32(MTIME);
    hold_picture();
    const uint32_t ticks = REG32(MTIME) - start;
    uart_printf("held for %lu ms\n", (unsigned long)(ticks / 25u));
    board_exit(0);
}
