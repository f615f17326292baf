/* Reads a line, then sends a prompt right after a partial match of it ("PassPassword: "),
   then sends back what it reads until EOT and exits with status 0. An input file that waits
   for the prompt gives the rest of itself only once it sees the prompt. */
#include "board.h"

int main(void) {
    while (uart_getc() != '\n')
        ;
    /* The input file's command line is read while "> " goes out, before the prompt. */
    uart_puts("> PassPassword: ");
    for (int c; (c = uart_getc()) != 0x04;)
        uart_putc((char)c);
    uart_puts("bye\n");
    board_exit(0);
}
