/* Reads a byte, sends "xyz[" while the next bytes arrive, then sends back the four bytes it
   reads after them and "]\n", and exits with status 0. */
#include "board.h"

int main(void) {
    uart_getc();
    uart_puts("xyz[");
    for (int i = 0; i < 4; i++)
        uart_putc((char)uart_getc());
    uart_puts("]\n");
    board_exit(0);
}
