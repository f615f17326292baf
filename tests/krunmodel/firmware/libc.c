/* Strings, formatted output of every conversion, and non-local jumps. */
#include <ctype.h>
#include <setjmp.h>
#include <string.h>
#include "krun_test.h"

/* Exercises string and number functions, then formatted output through FMT, then a jump out of
   nested calls, and ends with a line on each output stream. A failed comparison leaves through
   CHECK, so the closing lines appear only when everything before them held. */
static jmp_buf env;
static volatile int depth;

/* Recurses from 0 to 5, then jumps back to main with the value 50, abandoning six active calls.
   The bound of 100 is not reached when the jump works. */
static void dive(int n) {
    depth = n;
    if (n == 5)
        longjmp(env, n * 10);
    if (n < 100)
        dive(n + 1);
}

/* The return value is checked along with the text. snprintf returns the untruncated length, so it
   must equal the expected length as well. */
#define FMT(expect, ...)                                                    \
    do {                                                                    \
        char b_[128];                                                       \
        int n_ = snprintf(b_, sizeof b_, __VA_ARGS__);                      \
        if (strcmp(b_, expect) != 0 || n_ != (int)strlen(expect)) {         \
            printf("got [%s] want [%s]\n", b_, expect);                     \
            CHECK(0);                                                       \
        }                                                                   \
    } while (0)

int main(void) {
    char buf[64];
    CHECK(strlen("hello") == 5);
    CHECK(strcmp("abc", "abd") < 0 && strcmp("b", "a") > 0 && strcmp("x", "x") == 0);
    CHECK(strncmp("abcdef", "abcxyz", 3) == 0);
    strcpy(buf, "0123456789");
    /* Source and destination overlap, so a plain front-to-back byte copy would overwrite bytes
       before reading them and repeat "01". The second move goes downwards to cover the other
       direction. */
    memmove(buf + 2, buf, 8);
    CHECK(memcmp(buf, "0101234567", 10) == 0);
    memmove(buf, buf + 3, 5);
    CHECK(memcmp(buf, "1234534567", 10) == 0);
    memset(buf, 'z', 4);
    CHECK(memcmp(buf, "zzzz534567", 10) == 0);
    CHECK(strstr("needle in haystack", "hay") != NULL && strchr("abc", 'c') != NULL);
    CHECK(strrchr("a/b/c", '/')[1] == 'c');
    CHECK(strtol("-0x7f", NULL, 16) == -127 && strtoul("4294967295", NULL, 10) == 4294967295u);
    CHECK(atoi("  42x") == 42 && toupper('q') == 'Q');

    FMT("42|-42|   42|42   |00042", "%d|%i|%5d|%-5d|%05d", 42, -42, 42, 42, 42);
    FMT("4294967295|37777777777|ffffffff|FFFFFFFF", "%u|%o|%x|%X", -1u, -1u, -1u, -1u);
    FMT("0x1f|017|+5| 5", "%#x|%#o|%+d|% d", 31, 15, 5, 5);
    FMT("-9223372036854775808|18446744073709551615", "%lld|%llu", (long long)INT64_MIN, -1ULL);
    FMT("c|str|  str|st", "%c|%s|%5s|%.2s", 'c', "str", "str", "str");
    FMT("%|0x1000", "%%|%p", (void *)0x1000);
    /* %g turns to exponent form once the exponent reaches the precision, 6 by default, so 1e6
       prints as 1e+06 while 1e-4 stays fixed. */
    FMT("3.141593|3.14|1.000000e+03|1e+06|0.0001", "%f|%.2f|%e|%g|%g", 3.1415926, 3.14159, 1000.0, 1e6, 1e-4);
    FMT("-1.5|  2.50|0x1p+0", "%.1f|%6.2f|%a", -1.5, 2.5, 1.0);
    FMT("7|65535|-1", "%hhd|%hu|%ld", (signed char)7, (unsigned short)65535, -1L);
    FMT("  ab|12", "%*s|%.*d", 4, "ab", 2, 12);

    /* Returns 0 when first called and 50 when dive jumps back, so the branch below runs once. */
    int v = setjmp(env);
    if (v == 0) {
        dive(0);
        CHECK(0);
    }
    CHECK(v == 50 && depth == 5);

    printf("libc ok %d %s\n", 7, "done");
    fprintf(stderr, "to stderr\n");
    return 0;
}
