/* benchmark: a compute workload for measuring the board's speed. It runs rounds of a bitwise
   CRC-32 over a buffer, an integer matrix product, a sort and text formatting, all in static
   RAM, prints one checksum over UART0 and exits with status 0. Its only device access is that
   final line, so it runs unchanged on the bare core. The number of rounds is the word at the
   symbol benchmark_rounds (6 as built), which sits with the code; a longer measurement loads
   another value over it before the run. */
#include <stdio.h>
#include <string.h>

#include "board.h"

#define BYTES 2048
#define N 20
#define KEYS 500

static uint8_t buffer[BYTES];
static int32_t a[N][N], b[N][N], c[N][N];
static int32_t keys[KEYS];
static char text[2048];
static uint32_t seed = 0x2545F491u;
/* Read-only, so it stays where it is loaded (data is copied to RAM at start-up); read through a
   volatile access so that the compiler does not fold the built value in. */
const uint32_t benchmark_rounds = 6;

static uint32_t next(void) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

static uint32_t crc32_bits(const uint8_t *p, size_t n, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* Shell sort with the gaps 1, 4, 13, 40, ... */
static void sort(int32_t *v, int n) {
    int gap = 1;
    while (gap < n / 3)
        gap = 3 * gap + 1;
    for (; gap > 0; gap /= 3)
        for (int i = gap; i < n; i++) {
            const int32_t x = v[i];
            int j = i;
            for (; j >= gap && v[j - gap] > x; j -= gap)
                v[j] = v[j - gap];
            v[j] = x;
        }
}

int main(void) {
    uint32_t sum = 0;
    const int rounds = (int)*(const volatile uint32_t *)&benchmark_rounds;
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < BYTES; i++)
            buffer[i] = (uint8_t)next();
        sum = crc32_bits(buffer, BYTES, sum);

        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                a[i][j] = (int32_t)(next() >> 22);
                b[i][j] = (int32_t)(next() >> 22);
            }
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                int32_t acc = 0;
                for (int k = 0; k < N; k++)
                    acc += a[i][k] * b[k][j];
                c[i][j] = acc;
            }
        sum += (uint32_t)c[round % N][(round * 3) % N];

        for (int i = 0; i < KEYS; i++)
            keys[i] = (int32_t)next();
        sort(keys, KEYS);
        for (int i = 1; i < KEYS; i++)
            if (keys[i - 1] > keys[i])
                board_exit(1);
        sum += (uint32_t)keys[KEYS / 2];

        size_t len = 0;
        for (int i = 0; i < 60 && len < sizeof text - 48; i++)
            len += (size_t)snprintf(text + len, sizeof text - len, "[%d %08lx]", i, (unsigned long)keys[i * 8]);
        sum = crc32_bits((const uint8_t *)text, len, sum);
    }
    uart_printf("benchmark checksum %08lx\n", (unsigned long)sum);
    board_exit(0);
}
