/* Writes a line on UART0, then runs on until something outside ends the run (a signal, a
   limit). */
#include "board.h"

int main(void) {
    uart_puts("running on\n");
    for (;;) {
    }
}
