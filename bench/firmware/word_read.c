/* word_read: reads one 32-bit word in a loop, for measuring what a single load from firmware
   costs. The word's address and the number of reads are the two words at word_read_loop,
   which sit with the code; a measurement loads its own values over them before the run. */
#include "board.h"

const struct {
    uint32_t address;
    uint32_t reads;
} word_read_loop = {SSRAM2_BASE, 1000};

int main(void) {
    const volatile uint32_t *setting = (const volatile uint32_t *)&word_read_loop;
    const uintptr_t address = setting[0];
    const uint32_t reads = setting[1];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < reads; i++)
        sum += REG32(address);
    board_exit(sum == 0x12345678u ? 1 : 0);
}
