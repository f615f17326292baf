/* ethernet_loopback: a small driver of our own for the board's Ethernet controller at
   0x40200000. It puts the controller in internal loopback, allocates a packet in its memory,
   writes a 61-byte frame into it, queues it for transmission, waits for the frame to come back
   in the receive FIFO, reads it out, releases the memory and prints whether the frame came back
   intact with a status of 0. Exit status 0 when it did. The controller answers only when it is
   enabled: run with -C tolv_brisa.smsc_91c111.enabled=1; without it the program says so and
   exits with status 1. */
#include "board.h"

#include <stdint.h>

#define ETH 0x40200000u
#define ETH8(off) (*(volatile uint8_t *)(ETH + (off)))
#define ETH16(off) (*(volatile uint16_t *)(ETH + (off)))
#define ETH32(off) (*(volatile uint32_t *)(ETH + (off)))

/* The four banks share one 16-byte window; the bank select register is at offset 14. */
static void bank(unsigned b) { ETH8(14) = (uint8_t)b; }

/* An MMU command (bank 2, offset 0, bits 7..5); bit 0 stays set while it is busy. */
static void mmu_command(unsigned code) {
    bank(2);
    ETH8(0) = (uint8_t)(code << 5);
    while (ETH8(0) & 1) {
    }
}

enum { FRAME_BYTES = 61 };

int main(void) {
    /* The bank select register's high byte reads 0x33 on the controller; a disabled one reads 0. */
    if (ETH8(15) != 0x33) {
        uart_puts("ethernet loopback: the Ethernet controller is not enabled "
                  "(-C tolv_brisa.smsc_91c111.enabled=1)\n");
        board_exit(1);
    }

    uint8_t frame[FRAME_BYTES];
    for (unsigned i = 0; i < FRAME_BYTES; ++i) frame[i] = (uint8_t)(i < 6 ? 0xFF : i * 7 + 1);

    bank(0);
    ETH16(0) = 0x2001; /* transmit control: internal loopback, transmitter on */

    mmu_command(1); /* allocate */
    bank(2);
    const uint8_t result = ETH8(3);
    if (result & 0x80) {
        uart_puts("ethernet loopback: allocation failed\n");
        board_exit(1);
    }
    const uint8_t packet = result & 0x3F;

    /* The frame as the controller wants it: status word, byte count, data, control byte
       (0x20: odd length, the last data byte sits beside it). */
    ETH8(2) = packet;
    ETH16(6) = 0x4000; /* pointer: transmit area, auto-increment */
    ETH32(8) = (uint32_t)((FRAME_BYTES + 6) & ~1u) << 16;
    for (unsigned i = 0; i < FRAME_BYTES; ++i) ETH8(8) = frame[i];
    ETH8(8) = 0x20;
    mmu_command(6); /* enqueue for transmission */

    /* The frame comes back in the receive FIFO (high byte of the FIFO ports; 0x80: empty). */
    unsigned waited = 0;
    bank(2);
    while ((ETH16(4) >> 8) == 0x80) {
        if (++waited == 1000000) {
            uart_puts("ethernet loopback: nothing came back\n");
            board_exit(1);
        }
    }

    ETH16(6) = 0xC000; /* pointer: receive area, auto-increment */
    const uint16_t status = ETH16(8);
    const uint16_t count = ETH16(8);
    unsigned mismatches = 0;
    for (unsigned i = 0; i < FRAME_BYTES; ++i)
        if (ETH8(8) != frame[i]) ++mismatches;
    mmu_command(4); /* remove the frame from the receive FIFO and release its memory */

    /* The byte count covers status, count and control words; status bit 12 marks an odd frame. */
    const unsigned bytes = (unsigned)count - 6u + ((status & 0x1000u) ? 1u : 0u);
    uart_printf("ethernet loopback: %u bytes back, status 0x%04x, %u mismatches\n", bytes,
                (unsigned)(status & ~0x1000u), mismatches);
    board_exit((status & ~0x1000u) == 0 && mismatches == 0 ? 0 : 1);
}
