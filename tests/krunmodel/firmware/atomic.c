/* LR/SC and AMO sequences. */
#include "krun_test.h"

/* Applies atomic builtins and AMO instructions to two shared words, checking both the old value
   returned and what memory holds afterwards. The steps form a chain: word goes 10, 15, 3, 0xF3,
   0x30, 0xCF, 77, 78, so moving or dropping one changes what the later checks must expect. */
static volatile uint32_t word = 10;
static volatile int32_t sword = -5;

int main(void) {
    CHECK(__atomic_fetch_add(&word, 5, __ATOMIC_SEQ_CST) == 10 && word == 15);
    CHECK(__atomic_exchange_n(&word, 3, __ATOMIC_ACQ_REL) == 15 && word == 3);
    CHECK(__atomic_fetch_or(&word, 0xF0, __ATOMIC_RELAXED) == 3 && word == 0xF3);
    CHECK(__atomic_fetch_and(&word, 0x3C, __ATOMIC_RELAXED) == 0xF3 && word == 0x30);
    CHECK(__atomic_fetch_xor(&word, 0xFF, __ATOMIC_RELAXED) == 0x30 && word == 0xCF);

    int32_t old;
    __asm__ volatile("amomin.w %0,%2,(%1)" : "=r"(old) : "r"(&sword), "r"(-9) : "memory");
    CHECK(old == -5 && sword == -9);
    __asm__ volatile("amomax.w %0,%2,(%1)" : "=r"(old) : "r"(&sword), "r"(4) : "memory");
    CHECK(old == -9 && sword == 4);
    /* The unsigned forms see -1 as 0xFFFFFFFF, so 4 stays the minimum here, and the maximum below
       stores -1. */
    __asm__ volatile("amominu.w %0,%2,(%1)" : "=r"(old) : "r"(&sword), "r"(-1) : "memory");
    CHECK(old == 4 && sword == 4);
    __asm__ volatile("amomaxu.w %0,%2,(%1)" : "=r"(old) : "r"(&sword), "r"(-1) : "memory");
    CHECK(old == 4 && sword == -1);

    /* Compare-and-swap is an LR/SC loop. */
    uint32_t expected = 0xCF;
    CHECK(__atomic_compare_exchange_n(&word, &expected, 77, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    CHECK(word == 77);
    expected = 1;
    /* On a mismatch the builtin stores nothing in word and writes the value it found, 77, into
       expected. */
    CHECK(!__atomic_compare_exchange_n(&word, &expected, 5, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    CHECK(expected == 77 && word == 77);

    /* A store-conditional without a reservation fails and stores nothing. */
    uint32_t v, fail;
    __asm__ volatile("lr.w %0,(%1)" : "=r"(v) : "r"(&word) : "memory");
    __asm__ volatile("sc.w %0,%2,(%1)" : "=r"(fail) : "r"(&word), "r"(v + 1) : "memory");
    CHECK(fail == 0 && word == 78);
    /* The successful sc.w above used up the reservation, so this one must report failure and leave
       78. */
    __asm__ volatile("sc.w %0,%2,(%1)" : "=r"(fail) : "r"(&word), "r"(1) : "memory");
    CHECK(fail != 0 && word == 78);

    printf("atomic ok\n");
    return 0;
}
