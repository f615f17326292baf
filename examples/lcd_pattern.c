/* lcd_pattern: colour bars on the 320 x 240 LCD, sent byte by byte through the synchronous
   serial port. The LCD controller takes a start byte (0x70: an index follows, 0x72: data
   follows) under chip select, which the FPGA system control block drives. The program sets the
   drawing window to the whole screen and writes pixel memory (index 0x22) as eight vertical
   bars of RGB565 colours, keeps them on the screen for two seconds of simulated time and exits
   with status 0. Meant for the window: run it with the visualisation shown. */
#include "board.h"

#define LCD_WIDTH 320
#define LCD_HEIGHT 240

static const uint16_t bars[8] = {0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, 0x0000};

static void ssp_send(uint8_t b) {
    while ((REG32(SSP_BASE + SSP_SR) & 2u) == 0) /* transmit FIFO not full */
        ;
    REG32(SSP_BASE + SSP_DR) = b;
}

static void lcd_select(int on) { REG32(FPGA_BASE + FPGA_MISC) = FPGA_MISC_LCD_RUN | (on ? FPGA_MISC_LCD_CS : 0); }

static void lcd_index(uint8_t index) {
    lcd_select(1);
    ssp_send(0x70);
    ssp_send(0x00);
    ssp_send(index);
    lcd_select(0);
}

static void lcd_register(uint8_t index, uint16_t value) {
    lcd_index(index);
    lcd_select(1);
    ssp_send(0x72);
    ssp_send((uint8_t)(value >> 8));
    ssp_send((uint8_t)value);
    lcd_select(0);
}

/* The window registers take one byte each: high bytes at 2/4/6/8, low bytes at 3/5/7/9. */
static void lcd_window(uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1) {
    const uint16_t values[4] = {x0, x1, y0, y1};
    for (int i = 0; i < 4; i++) {
        lcd_index((uint8_t)(2 + 2 * i));
        lcd_select(1);
        ssp_send(0x72);
        ssp_send((uint8_t)(values[i] >> 8));
        lcd_select(0);
        lcd_index((uint8_t)(3 + 2 * i));
        lcd_select(1);
        ssp_send(0x72);
        ssp_send((uint8_t)values[i]);
        lcd_select(0);
    }
}

int main(void) {
    REG32(SSP_BASE + SSP_CR0) = 7;       /* 8-bit frames */
    REG32(SSP_BASE + SSP_CR1) = 1u << 1; /* enabled */
    lcd_select(0);
    lcd_register(0x01, 0);
    lcd_window(0, LCD_WIDTH - 1, 0, LCD_HEIGHT - 1);

    lcd_index(0x22);
    lcd_select(1);
    ssp_send(0x72);
    /* Each pixel is its high byte then its low byte; the controller completes a pixel on
       each high byte with the low byte before it. */
    for (int y = 0; y < LCD_HEIGHT; y++)
        for (int x = 0; x < LCD_WIDTH; x++) {
            const uint16_t c = bars[x / (LCD_WIDTH / 8)];
            ssp_send((uint8_t)(c >> 8));
            ssp_send((uint8_t)c);
        }
    lcd_select(0);
    uart_puts("lcd: colour bars drawn\n");
    hold_picture();
    board_exit(0);
}
