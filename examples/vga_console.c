/* vga_console: text on the display's console and a picture in its frame buffer. Bytes written
   at the start of the display's memory window become console characters (a newline ends a
   line); words written 0x100000 bytes further on are RGB444 pixels of a 512 x 128 frame, at
   byte offset (y << 11) | (x << 2). The program writes a few lines of text and draws four
   filled squares (red, green, blue, white) side by side, keeps them on the screen for two
   seconds of simulated time and exits with status 0. Meant for the window: run it with the
   visualisation shown. */
#include "board.h"

#define SQUARE 32

static const uint16_t colours[4] = {0xF00, 0x0F0, 0x00F, 0xFFF};

static void console_puts(const char *s) {
    while (*s)
        REG32(VGA_CONSOLE) = (uint8_t)*s++;
}

int main(void) {
    console_puts("Orvel-Q5 VGA console\n");
    console_puts("Four squares: red, green, blue, white\n");
    for (int i = 0; i < 4; i++)
        for (int y = 0; y < SQUARE; y++)
            for (int x = 0; x < SQUARE; x++)
                REG32(VGA_PIXEL(16 + i * (SQUARE + 16) + x, 16 + y)) = colours[i];
    uart_puts("vga: console text and squares drawn\n");
    hold_picture();
    board_exit(0);
}
