/* Writes a line on UART0, then lines on standard output through the host without end: when
   nobody reads the program's standard output, the host call that writes them holds the core. */
#include <stdio.h>

#include "board.h"

int main(void) {
    uart_puts("before the flood\n");
    for (unsigned i = 0;; ++i)
        printf("line %u of a flood that nobody reads\n", i);
}
