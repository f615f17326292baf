/* echo: a program that waits for a person at UART0's terminal. It greets, then sends back every
   character typed (Enter starts a new line) until Ctrl+D (EOT), and then exits with status 0. */
#include "board.h"

#define EOT 0x04

int main(void) {
    uart_puts("Type something; Ctrl+D ends the run.\r\n");
    for (;;) {
        const int c = uart_getc();
        if (c == EOT)
            break;
        if (c == '\r')
            uart_puts("\r\n");
        else if (c != '\n' && c != 0)
            uart_putc((char)c);
    }
    uart_puts("\r\nbye\r\n");
    board_exit(0);
}
