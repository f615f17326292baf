/* Reads its standard input the ways firmware does: a character at a time through the host
   (READC), a read of one byte from the console (READ), then two lines with fgets, and then both
   calls once more, which must find the end of input. Each result goes to standard output. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { kOpen = 0x01, kRead = 0x06, kReadC = 0x07 };

static int32_t host(uint32_t op, const void *arg) {
    register uint32_t a0 __asm__("a0") = op;
    register const void *a1 __asm__("a1") = arg;
    __asm__ volatile(".option push\n\t.option norvc\n\t"
                     "slli x0, x0, 0x1f\n\tebreak\n\tsrai x0, x0, 7\n\t"
                     ".option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    return (int32_t)a0;
}

static void show(const char *what, int c) {
    if (c < 0) printf("%s: end of input\n", what);
    else printf("%s: '%c'\n", what, c);
}

int main(void) {
    show("readc", host(kReadC, 0));
    show("readc", host(kReadC, 0));

    const uint32_t open[3] = {(uint32_t)(uintptr_t) ":tt", 0, 3};
    const int32_t console = host(kOpen, open);
    char byte = 0;
    const uint32_t read[3] = {(uint32_t)console, (uint32_t)(uintptr_t)&byte, 1};
    const int32_t left = host(kRead, read);
    show("read of 1", left == 0 ? (unsigned char)byte : -1);

    /* Two lines; the examples' C library takes its characters through READC, which it cannot
       tell from a 0xFF byte at the end of input: the end is asked for directly. */
    char line[64];
    for (int i = 0; i < 2 && fgets(line, sizeof line, stdin) != NULL; ++i) {
        line[strcspn(line, "\n")] = 0;
        printf("fgets: \"%s\"\n", line);
    }
    show("readc", host(kReadC, 0));
    show("read of 1", host(kRead, read) == 0 ? (unsigned char)byte : -1);
    return 0;
}
