/* Prints the Ethernet controller's MAC address as firmware reads it: the individual address
   registers, bank 1 offsets 4 to 9 of the controller at 0x40200000. */
#include "board.h"

#include <stdint.h>

#define ETH8(off) (*(volatile uint8_t *)(0x40200000u + (off)))

int main(void) {
    ETH8(14) = 1; /* bank select */
    uint8_t mac[6];
    for (unsigned i = 0; i < 6; ++i) mac[i] = ETH8(4 + i);
    uart_printf("mac %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    board_exit(0);
}
