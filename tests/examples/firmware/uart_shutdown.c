/* Prints a line ending in a tag, then sends EOT (0x04), then runs on for ever: only the UART's
   shutdown_tag or shutdown_on_eot ends the run before its time limit. */
#include "board.h"

int main(void) {
    uart_puts("stop here\n");
    uart_putc(0x04);
    for (;;)
        ;
}
