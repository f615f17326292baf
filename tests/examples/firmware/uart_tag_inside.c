/* Sends "the BOOK is read" in three writes ("the BO", "O", "K is read"), then runs on for ever:
   a shutdown tag such as "OK" or "BOOK" ends the run only if it is found after the partial
   match "O" breaks and across the writes. */
#include "board.h"

int main(void) {
    uart_puts("the BO");
    uart_putc('O');
    uart_puts("K is read\n");
    for (;;)
        ;
}
