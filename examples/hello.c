/* hello: the smallest program for the board. It prints a greeting on UART0, which the board
   passes to its first telnet terminal (and to standard output with UART0.out_file=-), and exits
   with status 0 through the host. */
#include "board.h"

int main(void) {
    uart_puts("Hello from the Orvel-Q5 board\n");
    board_exit(0);
}
