/* Writes a line on UART0 and a host file, opens the host file "hold.fifo" and reads a line from
   it: when that is a FIFO whose writer does not write, the read does not come back until it
   does, so a stop request finds the core inside it. */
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
    if (held == NULL) {
        uart_puts("hold.fifo could not be opened\n");
        board_exit(1);
    }
    uart_puts("hold.fifo is open\n");
    char line[64];
    if (fgets(line, sizeof line, held) == NULL) {
        uart_puts("the read failed\n");
        board_exit(1);
    }
    uart_puts("read: ");
    uart_puts(line);
    board_exit(0);
}
