/* Firmware that measures as benchmark code does: it rewrites the core's cycle and instruction
   counters before it measures. Three equal rounds of work: before the first rewrite (both
   counters to 0), between it and the second (both counters to one below the wrap), and after
   that. It prints what the counters read just after each rewrite and, once the second has
   wrapped, its high half, then a checksum of the work; it exits with 0. */
#include "board.h"

#define BYTES 1024

static uint8_t buffer[BYTES];
static uint32_t seed = 0x2545F491u;

static uint32_t work(uint32_t crc) {
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < BYTES; i++) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            buffer[i] = (uint8_t)seed;
        }
        crc = ~crc;
        for (int i = 0; i < BYTES; i++) {
            crc ^= buffer[i];
            for (int k = 0; k < 8; k++)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc = ~crc;
    }
    return crc;
}

/* Writes both halves of both counters, runs three nops, and reads the low halves: the counts
   since the writes (a written counter takes the written value in place of its writer's
   increment), 5 cycles and 4 instructions on from the value written. */
#define REWRITE(low, high, cycles, instructions)                                                  \
    __asm__ volatile("csrw mcycle, %2\n\tcsrw mcycleh, %3\n\tcsrw minstret, %2\n\tcsrw minstreth, %3\n\t" \
                     "nop\n\tnop\n\tnop\n\tcsrr %0, mcycle\n\tcsrr %1, minstret"                  \
                     : "=&r"(cycles), "=&r"(instructions)                                         \
                     : "r"(low), "r"(high))

int main(void) {
    uint32_t cycles, instructions;
    uint32_t sum = work(0);
    REWRITE(0u, 0u, cycles, instructions);
    uart_printf("from 0: mcycle %lu minstret %lu\n", (unsigned long)cycles, (unsigned long)instructions);
    sum = work(sum);
    REWRITE(0xFFFFFFF0u, 0xFFFFFFFFu, cycles, instructions);
    uart_printf("from the wrap: mcycle 0x%08lx minstret 0x%08lx\n", (unsigned long)cycles,
                (unsigned long)instructions);
    sum = work(sum);
    uart_printf("wrapped: mcycleh %lu minstreth %lu\n", (unsigned long)csr_read(mcycleh),
                (unsigned long)csr_read(minstreth));
    uart_printf("checksum %08lx\n", (unsigned long)sum);
    board_exit(0);
}
