/* Benchmark workload: CRC, matrix multiply, sorting and string formatting. */
#include <string.h>
#include "krun_test.h"

#ifndef ROUNDS
/* Repeats rounds of checksumming, matrix multiplication, sorting and formatting over static
   buffers. One seed runs on through all the rounds, so the input changes from round to round yet
   is the same in every run. Each stage feeds sum, which is printed last, so the result depends on
   all of them and on ROUNDS. */
#define ROUNDS 8
#endif

static uint8_t data[4096];
static int32_t ma[24][24], mb[24][24], mc[24][24];
static int32_t keys[600];
static char text[4096];

/* Inverts crc on entry and exit, so passing an earlier result continues that checksum over more
   bytes. */
static uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

static int cmp(const void *a, const void *b) {
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    /* Compares rather than subtracts, because x - y can overflow for keys spanning the full
       int32_t range. */
    return (x > y) - (x < y);
}

int main(void) {
    uint32_t seed = 12345, sum = 0;
    for (int round = 0; round < ROUNDS; round++) {
        for (size_t i = 0; i < sizeof data; i++)
            data[i] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
        sum ^= crc32(data, sizeof data, sum);

        for (int i = 0; i < 24; i++)
            for (int j = 0; j < 24; j++) {
                /* The shift leaves values from -2048 to 2047, so 24 products add up to at most 24
                   * 2^22, which fits in acc. */
                ma[i][j] = (int32_t)(seed = seed * 1103515245u + 12345u) >> 20;
                mb[i][j] = (int32_t)(seed = seed * 1103515245u + 12345u) >> 20;
            }
        for (int i = 0; i < 24; i++)
            for (int j = 0; j < 24; j++) {
                int32_t acc = 0;
                for (int k = 0; k < 24; k++)
                    acc += ma[i][k] * mb[k][j];
                mc[i][j] = acc;
            }
        sum += (uint32_t)mc[round % 24][(round * 7) % 24];

        for (int i = 0; i < 600; i++)
            keys[i] = (int32_t)(seed = seed * 1103515245u + 12345u);
        qsort(keys, 600, sizeof keys[0], cmp);
        for (int i = 1; i < 600; i++)
            CHECK(keys[i - 1] <= keys[i]);
        sum += (uint32_t)keys[300];

        size_t len = 0;
        /* An entry takes at most 17 characters, such as "99:", eight hex digits and ":item;", so
           100 entries fit well below the limit. */
        for (int i = 0; i < 100 && len < sizeof text - 64; i++)
            len += (size_t)snprintf(text + len, sizeof text - len, "%d:%08x:%s;", i, (unsigned)keys[i], "item");
        sum = crc32((const uint8_t *)text, strlen(text), sum);
    }
    printf("workload %08lx\n", (unsigned long)sum);
    return 0;
}
