/* Writes a line on UART0 and a host file, then opens the host file "hold.fifo" for reading: when
   that is a FIFO nobody writes, the host call does not come back, so a stop request finds the
   core inside it and the run cannot end as it should. */
#include <stdio.h>

#include "board.h"

int main(void) {
    uart_puts("before the host call\n");
    FILE *written = fopen("written.txt", "w");
    if (written != NULL) {
        fputs("written through the host\n", written);
        fclose(written);
    }
    FILE *held = fopen("hold.fifo", "r");
    uart_puts(held != NULL ? "the host call came back\n" : "hold.fifo could not be opened\n");
    board_exit(0);
}
