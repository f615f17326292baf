/* One uart_printf of a 300-character line and a number, then exit with status 0. */
#include "board.h"

int main(void) {
    char line[301];
    for (int i = 0; i < 300; i++)
        line[i] = (char)('a' + i % 26);
    line[300] = 0;
    uart_printf("%s|%d\n", line, 12345);
    board_exit(0);
}
