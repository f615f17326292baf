/* Integer arithmetic, including division corner cases and 64-bit arithmetic through libgcc. */
#include <limits.h>
#include "krun_test.h"

/* Runs division, high multiplication, shifts and 64-bit arithmetic and compares them with results
   worked out beforehand. The operands are volatile, so the compiler cannot fold the expressions
   and the hart has to compute them. Inline assembly names the exact instruction where C has no
   operator for it or leaves the result undefined. The first mismatch ends the program with a
   failing status. */
static volatile int32_t vs[] = {0, 1, -1, 7, -7, INT_MIN, INT_MAX, 3};
static volatile uint32_t vu[] = {0, 1, 0xFFFFFFFFu, 7, 0x80000000u, 0x7FFFFFFFu};

int main(void) {
    /* Division by zero and overflow have defined results on this hart. */
    int32_t zero = vs[0], minus1 = vs[2], imin = vs[5];
    int32_t q, r;
    /* Dividing by zero does not trap: the quotient has all bits set and the remainder is the
       dividend, here -7. */
    __asm__ volatile("div %0,%1,%2" : "=r"(q) : "r"(vs[3]), "r"(zero));
    CHECK(q == -1);
    __asm__ volatile("rem %0,%1,%2" : "=r"(r) : "r"(vs[4]), "r"(zero));
    CHECK(r == -7);
    /* The true quotient, 2^31, does not fit in 32 bits, so it wraps to INT_MIN with remainder 0. */
    __asm__ volatile("div %0,%1,%2" : "=r"(q) : "r"(imin), "r"(minus1));
    CHECK(q == INT_MIN);
    __asm__ volatile("rem %0,%1,%2" : "=r"(r) : "r"(imin), "r"(minus1));
    CHECK(r == 0);
    uint32_t uq, ur;
    __asm__ volatile("divu %0,%1,%2" : "=r"(uq) : "r"(vu[3]), "r"(vu[0]));
    CHECK(uq == 0xFFFFFFFFu);
    __asm__ volatile("remu %0,%1,%2" : "=r"(ur) : "r"(vu[3]), "r"(vu[0]));
    CHECK(ur == 7);

    /* Truncating division towards zero. */
    CHECK(vs[4] / vs[7] == -2 && vs[4] % vs[7] == -1);
    /* The remainder takes the dividend's sign: -2 * -3 + 1 = 7. */
    CHECK(vs[3] / -vs[7] == -2 && vs[3] % -vs[7] == 1);
    CHECK(vu[2] / vu[3] == 613566756u && vu[2] % vu[3] == 3u);

    /* High halves of products. */
    int32_t h;
    uint32_t uh;
    /* (-2^31)^2 is 2^62, whose high word is 2^30. */
    __asm__ volatile("mulh %0,%1,%2" : "=r"(h) : "r"(imin), "r"(imin));
    CHECK(h == 0x40000000);
    __asm__ volatile("mulhu %0,%1,%2" : "=r"(uh) : "r"(vu[2]), "r"(vu[2]));
    CHECK(uh == 0xFFFFFFFEu);
    /* Signed -1 times unsigned 2^32 - 1 is -2^32 + 1, whose high word is -1. */
    __asm__ volatile("mulhsu %0,%1,%2" : "=r"(h) : "r"(minus1), "r"(vu[2]));
    CHECK(h == -1);
    CHECK((int32_t)(vs[6] * vs[6]) == 1);

    /* Shifts use the low five bits of the amount. */
    volatile uint32_t amt = 33;
    CHECK((vu[1] << amt) == 2u);
    CHECK(((int32_t)vu[4] >> (amt + 30)) == -1);
    CHECK((vu[4] >> 31) == 1u);

    /* 64-bit arithmetic through libgcc. */
    volatile int64_t a = -1234567890123456789LL, b = 987654321LL;
    volatile uint64_t ua = 0xFEDCBA9876543210ULL, ub = 0x123456789ULL;
    CHECK(a / b == -1249999988LL && a % b == -725308641LL);
    CHECK(ua / ub == 3758096384ULL && ua % ub == 2522100240ULL);
    CHECK(a * b == (int64_t)0x3802DC1162E7387BULL);
    CHECK((ua >> 36) == 0xFEDCBA9ULL && (ua << 40) == 0x5432100000000000ULL);
    /* The arithmetic shift rounds down: a / 2^60 is about -1.07 and gives -2. */
    CHECK((a >> 60) == -2);
    volatile int64_t m = INT64_MIN, mm1 = -1;
    CHECK(m / 1 == INT64_MIN && m % mm1 == 0);
    printf("arith ok\n");
    return 0;
}
